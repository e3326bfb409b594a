// zel-create-db --home DIR [--force]
//
// Creates the checkout database DIR/DADOS/ZELOFF.FDB from the script built
// into the program, with its seed rows. An existing database is kept unless
// --force is given. Also writes DIR/DADOS/$ZELOFF.FDB, the reference the
// database updater (rivoldt) brings an older ZELOFF.FDB up to: made from
// the same script, it is replaced on every run so that it always matches
// the programs built with it. Run by root on a folder that belongs to
// another account (an installed store, its cashier's), it runs as that
// account.

#include "common/app/home.h"
#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/table_columns.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage()
{
    std::cerr << "usage: zel-create-db [--home DIR] [--force]\n"
                 "Creates DIR/DADOS/ZELOFF.FDB, the checkout database, with its seed rows,\n"
                 "and DIR/DADOS/$ZELOFF.FDB, the database updater's reference.\n";
    return 2;
}

// `cmake --install` again as root, to update a store: what root's engine
// made there (the reference, the lock files) would be out of the reach of
// the account that owns the folder, and lock its programs out.
bool runAsOwnerOf(const std::filesystem::path &folder)
{
    struct stat info {};
    if (::geteuid() != 0 || ::stat(folder.c_str(), &info) != 0 || info.st_uid == 0)
        return true;
    const passwd *pw = ::getpwuid(info.st_uid);
    const gid_t gid = pw ? pw->pw_gid : info.st_gid;
    const bool groups = pw ? ::initgroups(pw->pw_name, gid) == 0 : ::setgroups(0, nullptr) == 0;
    if (!groups || ::setgid(gid) != 0 || ::setuid(info.st_uid) != 0) {
        std::cerr << "zel-create-db: cannot run as the owner of " << folder.string() << ": " << std::strerror(errno)
                  << "\n";
        return false;
    }
    // Root's runtime folder is not that account's, nor maybe root's own
    // temporary folder (pam_tmpdir, a runner's TMPDIR): the engine makes its
    // lock folder there, so one the account cannot write gives way to /tmp.
    ::unsetenv("XDG_RUNTIME_DIR");
    if (const char *temp = std::getenv("TMPDIR"); temp && *temp && ::access(temp, W_OK | X_OK) != 0)
        ::unsetenv("TMPDIR");
    if (pw && pw->pw_dir)
        ::setenv("HOME", pw->pw_dir, 1);
    std::cout << "zel-create-db: running as " << (pw ? pw->pw_name : std::to_string(info.st_uid))
              << ", the owner of " << folder.string() << "\n";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") == 0)
            force = true;
        else
            return usage();
    }

    const std::filesystem::path folder = zel::homeFolder() / "DADOS";
    const std::filesystem::path file = folder / "ZELOFF.FDB";
    const std::filesystem::path reference = folder / "$ZELOFF.FDB";
    if (!runAsOwnerOf(std::filesystem::exists(folder) ? folder : zel::homeFolder()))
        return 1;
    try {
        // A folder made here is the owner's and its group's to read,
        // whatever the umask: it holds the customers' data.
        if (std::filesystem::create_directories(folder))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec);
        zel::db::createCheckoutDatabase(reference, true).close();
        std::cout << "zel-create-db: wrote the reference " << reference.string() << "\n";
        const bool existed = std::filesystem::exists(file);
        if (existed && !force) {
            std::cout << "zel-create-db: " << file.string() << " already exists; kept (use --force to replace it)\n";
            return 0;
        }
        zel::db::Connection connection = zel::db::createCheckoutDatabase(file, force);
        auto tables = zel::db::tableNames(connection);
        auto version = connection.execute("SELECT FIRST 1 VERSAO FROM VERSAO ORDER BY ID DESC").getString(0);
        connection.close();
        std::cout << "zel-create-db: " << (existed ? "replaced " : "created ") << file.string() << " with "
                  << tables.size() << " tables, version " << version << "\n";
        return 0;
    } catch (const zel::db::DatabaseError &e) {
        std::cerr << "zel-create-db: " << e.what() << "\n";
        if (!e.statement().empty())
            std::cerr << e.statement() << "\n";
    } catch (const std::exception &e) {
        std::cerr << "zel-create-db: " << e.what() << "\n";
    }
    return 1;
}

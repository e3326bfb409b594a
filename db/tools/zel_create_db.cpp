// zel-create-db --home DIR [--force]
//
// Creates the checkout database DIR/DADOS/ZELOFF.FDB from the script built
// into the program, with its seed rows. An existing database is kept unless
// --force is given. Also writes DIR/DADOS/$ZELOFF.FDB, the reference the
// database updater (rivoldt) brings an older ZELOFF.FDB up to: made from
// the same script, it is replaced on every run so that it always matches
// the programs built with it.

#include "common/app/home.h"
#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/table_columns.h"

#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: zel-create-db [--home DIR] [--force]\n"
                 "Creates DIR/DADOS/ZELOFF.FDB, the checkout database, with its seed rows,\n"
                 "and DIR/DADOS/$ZELOFF.FDB, the database updater's reference.\n";
    return 2;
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

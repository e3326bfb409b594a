#include "common/db/firebird_root.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::db {

namespace fs = std::filesystem;

namespace {

// What the root's firebird.conf says. Only the server mode differs from
// the defaults: SuperClassic lets several processes attach one file.
constexpr const char *kFirebirdConf =
    "# Written by the Zel programs: embedded engines of several processes\n"
    "# share one database file.\n"
    "ServerMode = SuperClassic\n"
    "RemoteBindAddress = localhost\n"
    "UdfAccess = None\n";

// Entries of the system folder the root links to.
constexpr const char *kLinkedEntries[] = {"firebird.msg", "plugins", "plugins.conf", "lib", "UDF",
                                          "fbtrace.conf", "databases.conf"};

[[noreturn]] void fail(const std::string &what, const fs::path &path, int error)
{
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// Makes the folder if missing, and checks it is a real folder owned by us
// and not writable by others (it sits in a shared temporary folder).
void ensurePrivateFolder(const fs::path &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create the Firebird folder", folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        fail("cannot inspect the Firebird folder", folder, errno);
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error("the Firebird folder " + folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("the Firebird folder " + folder.string() + " belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw std::runtime_error("the Firebird folder " + folder.string() + " is writable by others");
}

// Each entry is made under a unique temporary name and renamed into place,
// which replaces atomically: two processes laying out the root at once both
// succeed and leave the same content.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    return ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

void placeSymlink(const fs::path &target, const fs::path &link)
{
    std::error_code ec;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target)
        return;
    fs::path temp = link;
    temp += uniqueSuffix();
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        fail("cannot link", temp, errno);
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail("cannot place", link, error);
    }
}

bool fileHolds(const fs::path &file, const std::string &content)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string read(content.size() + 1, '\0');
    ssize_t n = ::read(fd, read.data(), read.size());
    ::close(fd);
    return n == static_cast<ssize_t>(content.size()) && read.compare(0, content.size(), content) == 0;
}

void placeFile(const fs::path &file, const std::string &content)
{
    if (fileHolds(file, content))
        return;
    fs::path temp = file;
    temp += uniqueSuffix();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot write", temp, errno);
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail("cannot write", file, error);
    }
}

void placeCopy(const fs::path &source, const fs::path &file)
{
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && !fs::is_symlink(file, ec) &&
        fs::file_size(file, ec) == fs::file_size(source, ec) && !ec)
        return;
    fs::path temp = file;
    temp += uniqueSuffix();
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec || ::rename(temp.c_str(), file.c_str()) != 0) {
        int error = ec ? ec.value() : errno;
        ::unlink(temp.c_str());
        fail("cannot copy", file, error);
    }
}

// The character-set library must lie as a file inside the root: reached
// through a link to the system's folder, the engine loads it but then
// reports every character set other than UTF8, NONE and OCTETS as "not
// installed". Its configuration files are linked.
void placeIntlFolder(const fs::path &system, const fs::path &folder)
{
    std::error_code ec;
    if (fs::is_symlink(folder, ec) && ::unlink(folder.c_str()) != 0 && errno != ENOENT)
        fail("cannot replace", folder, errno);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        fail("cannot create the Firebird folder", folder, errno);
    for (const auto &entry : fs::directory_iterator(system)) {
        const fs::path name = entry.path().filename();
        if (entry.path().extension() == ".so")
            placeCopy(entry.path(), folder / name);
        else
            placeSymlink(entry.path(), folder / name);
    }
}

} // namespace

fs::path layOutFirebirdRoot(const fs::path &root)
{
    const fs::path system = systemFirebirdFolder();
    if (!fs::exists(system / "plugins"))
        throw std::runtime_error("the Firebird engine is not installed under " + system.string());
    ensurePrivateFolder(root);
    for (const char *entry : kLinkedEntries) {
        std::error_code ec;
        if (fs::exists(system / entry, ec))
            placeSymlink(system / entry, root / entry);
    }
    if (std::error_code ec; fs::is_directory(system / "intl", ec))
        placeIntlFolder(system / "intl", root / "intl");
    placeFile(root / "firebird.conf", kFirebirdConf);
    // The lock files through which the engines of several processes agree.
    ensurePrivateFolder(root / "lock");
    return root;
}

fs::path systemFirebirdFolder()
{
    if (const char *env = std::getenv("ZEL_FIREBIRD_SYSTEM_ROOT"); env && *env)
        return env;
    return "/usr/lib/x86_64-linux-gnu/firebird/3.0";
}

fs::path firebirdRootFolder()
{
    if (const char *env = std::getenv("ZEL_FIREBIRD_ROOT"); env && *env)
        return env;
    // Test runs: every process tree gets a root of its own, so a test that is
    // killed while the engine holds its lock table cannot stall the others.
    // The chosen root is exported, so child processes share it.
    if (const char *perProcess = std::getenv("ZEL_FIREBIRD_ROOT_PER_PROCESS"); perProcess && *perProcess == '1') {
        fs::path root = fs::temp_directory_path() /
                        ("zel-firebird-" + std::to_string(::geteuid()) + "-p" + std::to_string(::getpid()));
        ::setenv("ZEL_FIREBIRD_ROOT", root.c_str(), 1);
        return root;
    }
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime))
        return fs::path{runtime} / "zel-firebird";
    return fs::path{"/tmp"} / ("zel-firebird-" + std::to_string(::geteuid()));
}

fs::path prepareFirebirdRoot()
{
    static std::mutex mutex;
    static fs::path prepared;
    std::lock_guard lock{mutex};
    if (!prepared.empty())
        return prepared;
    fs::path root = layOutFirebirdRoot(firebirdRootFolder());
    ::setenv("FIREBIRD", root.c_str(), 1);
    ::setenv("FIREBIRD_LOCK", (root / "lock").c_str(), 1);
    prepared = root;
    return prepared;
}

} // namespace zel::db

// LeakSanitizer scans every thread at exit; the embedded engine's own threads
// are still running then and make that scan crash now and then. A process
// that loaded the engine skips the exit scan (sanitized builds only look at
// this hook; other builds never call it).
extern "C" int __lsan_is_turned_off()
{
    const char *root = std::getenv("FIREBIRD");
    return root && *root ? 1 : 0;
}

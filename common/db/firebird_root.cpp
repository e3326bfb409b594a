#include "common/db/firebird_root.h"

#include "common/app/home.h"
#include "common/db/database_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// When this process started, in clock ticks since boot (the 22nd field of
// /proc/self/stat); empty when it cannot be read.
std::string ownStartTime()
{
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    const std::string stat(buffer, static_cast<std::size_t>(n));
    // After the name (which may hold spaces and parentheses): the state,
    // then 18 fields, then the start time.
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return {};
    for (int field = 0; field < 20; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos)
            return {};
    }
    const std::size_t end = stat.find(' ', at + 1);
    const std::string start = stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (start.empty() || !std::all_of(start.begin(), start.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return start;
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
    // The name carries the process's id and start time: whoever clears a
    // run's roots tells a live process's from one whose id was reused.
    if (const char *perProcess = std::getenv("ZEL_FIREBIRD_ROOT_PER_PROCESS"); perProcess && *perProcess == '1') {
        const std::string start = ownStartTime();
        fs::path root = fs::temp_directory_path() / ("zel-firebird-" + std::to_string(::geteuid()) + "-p" +
                                                     std::to_string(::getpid()) + (start.empty() ? "" : "-" + start));
        ::setenv("ZEL_FIREBIRD_ROOT", root.c_str(), 1);
        return root;
    }
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime))
        return fs::path{runtime} / "zel-firebird";
    return fs::path{"/tmp"} / ("zel-firebird-" + std::to_string(::geteuid()));
}

namespace {

// Function-local: programs attach databases from static initialisers too.
struct Prepared {
    std::mutex mutex;
    fs::path root;
    fs::path lockFolder;
};

Prepared &prepared()
{
    static Prepared state;
    return state;
}

// A root named by the environment (tests, the demonstration store) is one
// process tree's: its own lock folder serves everything that tree opens.
bool rootChosenByEnvironment()
{
    const char *root = std::getenv("ZEL_FIREBIRD_ROOT");
    return root && *root;
}

fs::path chooseLockFolder(const fs::path &root, const fs::path &dataFolder)
{
    if (!rootChosenByEnvironment()) {
        const fs::path data = dataFolder.empty() ? homeFolder() / "DADOS" : dataFolder;
        if (std::error_code ec; fs::is_directory(data, ec))
            return sharedSubfolder(data, ".firebird-lock");
    }
    return root / "lock";
}

} // namespace

fs::path prepareFirebirdRoot(const fs::path &dataFolder)
{
    Prepared &state = prepared();
    std::lock_guard lock{state.mutex};
    if (!state.root.empty())
        return state.root;
    // The root (settings and links) may be the account's own; the lock
    // folder is where every engine that opens a database agrees on who holds
    // which page, so it is the database folder's, whoever started the
    // program and from which session.
    // Root's engine would re-own the lock files and make root's files in
    // the folder of the account that owns it, locking that account out.
    const fs::path data = dataFolder.empty() ? homeFolder() / "DADOS" : dataFolder;
    if (const std::string refusal = RootOnAnotherAccountsFolder(data); !refusal.empty())
        throw std::runtime_error(refusal);
    fs::path root = layOutFirebirdRoot(firebirdRootFolder());
    const fs::path lockFolder = chooseLockFolder(root, dataFolder);
    ::setenv("FIREBIRD", root.c_str(), 1);
    ::setenv("FIREBIRD_LOCK", lockFolder.c_str(), 1);
    state.lockFolder = lockFolder;
    state.root = root;
    return state.root;
}

fs::path firebirdLockFolder()
{
    prepareFirebirdRoot();
    std::lock_guard lock{prepared().mutex};
    return prepared().lockFolder;
}

namespace {

// Room an attachment may need in the lock folder for tables the engine makes
// then: the lock table (LockMemSize, 1 MiB by default), the event and
// monitoring tables, and their first growth.
constexpr std::uint64_t kLockFolderRoom = 8ull << 20;
// Blocks kept beyond the end of each lock table for its growth.
constexpr off_t kLockTableGrowth = 1 << 20;

// A database of this process has been opened: the program is past its start.
std::atomic<bool> g_databaseOpened{false};

// The engine's tables this process has seen in its lock folder after its
// attachments, by name, with the largest size each had. When the last
// attachment of the folder's databases ends, the engine removes them; the
// next attachment makes them anew, and on a full disk their pages would
// have no block. So a table seen before and gone now is room the next
// attachment needs.
struct SeenTables {
    std::mutex mutex;
    std::map<std::string, off_t> sizes;
};

SeenTables &seenTables()
{
    static SeenTables state;
    return state;
}

// Where a folder's file system is mounted, to name the disk in a message.
fs::path mountPointOf(const fs::path &folder)
{
    std::error_code ec;
    fs::path at = fs::weakly_canonical(folder, ec);
    if (ec)
        return folder;
    struct stat own {};
    if (::stat(at.c_str(), &own) != 0)
        return folder;
    while (at.has_parent_path() && at.parent_path() != at) {
        struct stat up {};
        if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != own.st_dev)
            break;
        at = at.parent_path();
    }
    return at;
}

[[noreturn]] void diskFull(const fs::path &folder, std::uint64_t freeBytes)
{
    throw DatabaseError("O disco de " + mountPointOf(folder).string() + " está cheio (" +
                        std::to_string(freeBytes / 1024) + " KiB livres): a pasta de travas do banco de dados, " +
                        folder.string() + ", precisa de espaço para abrir o banco. Libere espaço nesse disco e "
                        "tente de novo.");
}

// The mark beside a database cannot be written: its disk has no room.
[[noreturn]] void markDiskFull(const fs::path &mark)
{
    struct statvfs disk {};
    const std::uint64_t freeBytes = ::statvfs(mark.parent_path().c_str(), &disk) == 0
                                        ? static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize
                                        : 0;
    throw DatabaseError("O disco de " + mountPointOf(mark.parent_path()).string() + " está cheio (" +
                        std::to_string(freeBytes / 1024) + " KiB livres): a marca do banco de dados, " +
                        mark.string() + ", não pôde ser gravada. Libere espaço nesse disco e tente de novo.");
}

} // namespace

void noteDatabaseOpened()
{
    g_databaseOpened.store(true);
}

void reserveLockTables(const fs::path &folder, bool refuseWhenFull)
{
    // The engine maps its lock, event and monitoring tables and writes them
    // through the mapping: a page of a file that has no block on a full disk
    // kills the process with SIGBUS, holding the table's mutex, and every
    // other program on the database hangs. So every page of each table is
    // given its block here, before this process maps it, and an attachment
    // that might have to make a new table on a full disk is refused.
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;   // the engine says what is wrong with the folder
    // A lock folder shared with its group (a data folder two accounts of a
    // store share): the tables this account's engine made, also before the
    // folder was shared, are the group's too.
    struct stat shared {};
    const bool groupShared = ::stat(folder.c_str(), &shared) == 0 && (shared.st_mode & S_IWGRP);
    bool full = false;
    std::map<std::string, off_t> present;
    while (const dirent *entry = ::readdir(dir)) {
        // The engine's files: fb_lock_<database>, fb12_monitor_<database>,
        // fb12_trace, fb_event_..., the trace sessions' and fb_init.
        const std::string name = entry->d_name;
        if (!name.starts_with("fb"))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;   // not ours to write: its owner reserves it
        struct stat st {};
        if (groupShared && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_gid != shared.st_gid || (st.st_mode & 0660) != 0660)) {
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), shared.st_gid);
            ::fchmod(fd, (st.st_mode & 07777) | 0660);
        }
        // (Empty ones, the trace sessions' among them, each under a name
        // of its own, need no room.)
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            present[name] = st.st_size;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            if (static_cast<off_t>(st.st_blocks) * 512 < st.st_size && ::fallocate(fd, 0, 0, st.st_size) != 0 &&
                errno == ENOSPC)
                full = true;
            if (name.starts_with("fb_lock_"))
                [[maybe_unused]] const int kept = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, kLockTableGrowth);
        }
        ::close(fd);
    }
    ::closedir(dir);
    SeenTables &seen = seenTables();
    std::unique_lock lock{seen.mutex};
    if (!refuseWhenFull) {
        for (const auto &[name, size] : present)
            seen.sizes[name] = std::max(seen.sizes[name], size);
        return;
    }
    // What the engine will have to make again: the tables of this process's
    // earlier attachments that are gone (each lock table with its growth).
    std::uint64_t remade = 0;
    for (const auto &[name, size] : seen.sizes)
        if (!present.contains(name))
            remade += static_cast<std::uint64_t>(size) + (name.starts_with("fb_lock_") ? kLockTableGrowth : 0);
    lock.unlock();
    // The room kept for a start is no reason to stop a program that is
    // already open: it refuses only when the tables it will map lack
    // blocks, or cannot get them.
    if (g_databaseOpened.load() && !full && remade == 0)
        return;
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return;
    const std::uint64_t freeBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    const std::uint64_t needed = g_databaseOpened.load() ? remade : kLockFolderRoom;
    if (full || freeBytes < needed)
        diskFull(folder, freeBytes);
}

namespace {

// One open guard file per database file, shared by this process's
// connections to it; closing the last lets go of the lock.
struct Guard {
    int fd = -1;
    fs::path path;
    ~Guard()
    {
        if (fd < 0)
            return;
        // The last one out takes the mark away (a backup or a copy of the
        // folder carries none). Anyone who opened it meanwhile finds, once
        // it holds the lock, that the name no longer leads to its file, and
        // opens it anew.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
};

struct Guards {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Guard>> byFile;
};

Guards &guards()
{
    static Guards state;
    return state;
}

std::string readGuard(int fd)
{
    char buffer[4096];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

bool writeGuard(int fd, const std::string &text)
{
    const std::string line = text + "\n";
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}

} // namespace

std::shared_ptr<void> holdDatabaseGuard(const fs::path &database)
{
    if (database.empty())
        return nullptr;   // the engine says what is wrong with the name
    const std::string mine = firebirdLockFolder().string();
    reserveLockTables(mine);
    std::error_code ec;
    fs::path file = fs::absolute(database, ec);
    if (ec)
        return nullptr;
    if (fs::path canonical = fs::weakly_canonical(file, ec); !ec)
        file = canonical;
    Guards &all = guards();
    std::lock_guard lock{all.mutex};
    if (auto held = all.byFile[file.string()].lock())
        return held;

    fs::path guardPath = file;
    guardPath += ".lock";
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto guard = std::make_shared<Guard>();
        guard->path = guardPath;
        guard->fd = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (guard->fd < 0) {
            // A folder this account cannot write (a read-only copy): nothing
            // can change the file there either.
            if (errno == EACCES || errno == EROFS || errno == ENOENT)
                return nullptr;
            fail("cannot open", guardPath, errno);
        }
        // Shared with the group exactly as the database file is.
        struct stat db {};
        struct stat own {};
        if (::stat(file.c_str(), &db) == 0 && ::fstat(guard->fd, &own) == 0 && own.st_uid == ::geteuid() &&
            (db.st_mode & S_IWGRP)) {
            if (own.st_gid != db.st_gid)
                [[maybe_unused]] const int ignored = ::fchown(guard->fd, static_cast<uid_t>(-1), db.st_gid);
            ::fchmod(guard->fd, 0660);
        }
        const bool alone = ::flock(guard->fd, LOCK_EX | LOCK_NB) == 0;
        if (!alone && ::flock(guard->fd, LOCK_SH) != 0)
            fail("cannot lock", guardPath, errno);
        // The last holder of another file of that name took it away while
        // we opened it: open the name again.
        struct stat named {};
        if (::fstat(guard->fd, &own) != 0 || ::stat(guardPath.c_str(), &named) != 0 || own.st_ino != named.st_ino ||
            own.st_dev != named.st_dev) {
            ::flock(guard->fd, LOCK_UN);
            continue;
        }
        if (alone) {
            // Nobody else has the database open: ours is the lock folder.
            if (!writeGuard(guard->fd, mine)) {
                const int error = errno;
                if (error == ENOSPC || error == EDQUOT)
                    markDiskFull(guardPath);
                fail("cannot write", guardPath, error);
            }
            ::flock(guard->fd, LOCK_SH);
        }
        // The change from exclusive to shared is not atomic: read what
        // stands now, under the shared lock.
        const std::string theirs = readGuard(guard->fd);
        if (theirs == mine) {
            all.byFile[file.string()] = guard;
            return guard;
        }
        ::flock(guard->fd, LOCK_UN);
        if (!theirs.empty())
            throw DatabaseError("O banco de dados " + file.string() +
                                " já está aberto por outro programa, que usa a pasta de travas " + theirs +
                                "; este usa " + mine +
                                ". Dois controles de travas no mesmo banco perderiam dados: feche o outro "
                                "programa ou inicie este com a mesma pasta de dados.");
        ::usleep(2000);
    }
    throw DatabaseError("O banco de dados " + file.string() + " não pôde ser reservado (" + guardPath.string() + ").");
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

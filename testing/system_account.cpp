#include "testing/system_account.h"

#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zel::testing {

namespace fs = std::filesystem;

namespace {

std::string uniqueName(const std::string &prefix)
{
    std::string name = prefix + randomText(6);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The folders above the running test program that other accounts may not
// search (a checkout of the project in a private folder): an account the
// test runs its programs as could not reach the build otherwise.
std::vector<fs::path> closedFoldersAboveThisProgram()
{
    std::vector<fs::path> closed;
    std::error_code ec;
    const auto program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return closed;
    for (auto dir = program.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            closed.push_back(dir);
    }
    return closed;
}

// --- The record of what the tests made, shared by every test process ---
//
// Several test processes (ctest -j, and scripts/pass_through.sh) make
// accounts and add access entries at once, and any of them may be killed.
// Each writes, before it makes anything, a record in a root-only folder:
// its process id and start time, the account or group, the uid of its
// entries and every folder it holds an entry on (with whether that folder
// had an access mask before the first holder came). Every change to the
// records and to those folders' lists is made under one lock. A record
// whose process is gone is undone by the next one to take the lock.

const fs::path &stateFolder()
{
    static const fs::path folder = "/var/lib/zel-testing";
    return folder;
}

// The folder, made root's and closed when missing; false when it is not a
// root-owned folder that only root may enter (then nothing is recorded).
bool stateFolderSound()
{
    ::mkdir(stateFolder().parent_path().c_str(), 0755);
    ::mkdir(stateFolder().c_str(), 0700);
    ::mkdir((stateFolder() / "holds").c_str(), 0700);
    for (const fs::path &dir : {stateFolder(), stateFolder() / "holds"}) {
        struct stat info {};
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & 077) != 0)
            return false;
    }
    return true;
}

class StateLock {
public:
    StateLock()
    {
        if (!stateFolderSound())
            return;
        m_fd = ::open((stateFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StateLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct HeldFolder {
    bool hadMask = false;
    fs::path path;
};

struct Hold {
    std::string id; // the record's file name
    pid_t pid = 0;
    std::string start;
    std::string account, group;
    uid_t uid = static_cast<uid_t>(-1); // of its entries
    std::vector<HeldFolder> folders;

    bool alive() const { return pid > 0 && !start.empty() && processStart(pid) == start; }
    bool holds(const fs::path &dir) const
    {
        for (const HeldFolder &f : folders)
            if (f.path == dir)
                return true;
        return false;
    }
};

std::vector<Hold> readHolds()
{
    std::vector<Hold> holds;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(stateFolder() / "holds", ec)) {
        if (entry.path().filename().string().starts_with("."))
            continue;
        Hold h;
        h.id = entry.path().filename().string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "pid")
                fields >> h.pid;
            else if (kind == "start")
                fields >> h.start;
            else if (kind == "account")
                fields >> h.account;
            else if (kind == "group")
                fields >> h.group;
            else if (kind == "uid")
                fields >> h.uid;
            else if (kind == "folder") {
                HeldFolder f;
                int mask = 0;
                fields >> mask;
                std::string rest;
                std::getline(fields, rest);
                if (!rest.empty() && rest.front() == ' ')
                    rest.erase(0, 1);
                f.hadMask = mask != 0;
                f.path = rest;
                if (!rest.empty())
                    h.folders.push_back(f);
            }
        }
        holds.push_back(std::move(h));
    }
    return holds;
}

// Written whole under a private name, then renamed over the record.
void writeHold(const Hold &h)
{
    std::ostringstream text;
    text << "pid " << h.pid << "\nstart " << h.start << "\n";
    if (!h.account.empty())
        text << "account " << h.account << "\n";
    if (!h.group.empty())
        text << "group " << h.group << "\n";
    if (h.uid != static_cast<uid_t>(-1))
        text << "uid " << h.uid << "\n";
    for (const HeldFolder &f : h.folders)
        text << "folder " << (f.hadMask ? 1 : 0) << " " << f.path.string() << "\n";
    const fs::path temp = stateFolder() / "holds" / ("." + h.id + "." + randomText(6));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string bytes = text.str();
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fsync(fd);
    ::close(fd);
    if (!written || ::rename(temp.c_str(), (stateFolder() / "holds" / h.id).c_str()) != 0)
        ::unlink(temp.c_str());
}

void dropHold(const Hold &h)
{
    ::unlink((stateFolder() / "holds" / h.id).c_str());
}

struct Acl {
    bool read = false;
    std::string mask;  // "r-x", empty when the list has none
    std::string group; // the owning group's entry
    std::vector<std::string> named; // "user:1001", "group:50"
};

Acl aclOf(const fs::path &dir)
{
    Acl acl;
    const auto r = runProgram({"/usr/bin/getfacl", "-cpn", dir.string()});
    if (r.exitCode != 0)
        return acl;
    acl.read = true;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto tab = line.find_first_of("\t #"); tab != std::string::npos)
            line.erase(tab);
        const auto last = line.rfind(':');
        if (last == std::string::npos)
            continue;
        const std::string who = line.substr(0, last), rights = line.substr(last + 1);
        if (who == "mask:")
            acl.mask = rights;
        else if (who == "group:")
            acl.group = rights;
        else if ((who.starts_with("user:") || who.starts_with("group:")) && who.back() != ':')
            acl.named.push_back(who);
    }
    return acl;
}

bool hasEntry(const Acl &acl, uid_t uid)
{
    for (const std::string &e : acl.named)
        if (e == "user:" + std::to_string(uid))
            return true;
    return false;
}

// Adds the search entry of `uid` to `dir` for `self` (its record written
// first), never widening any other entry: the mask is never recalculated;
// a folder without one gets the owning group's own rights plus search
// (which only bounds entries, the group's own included, by what they
// already have), and a folder whose mask withholds search is left as it is.
// An entry for the uid already there is shared only when another record
// holds it; one nobody recorded is not ours to keep or take away.
void addSearchEntry(Hold &self, const std::vector<Hold> &others, const fs::path &dir)
{
    const Acl acl = aclOf(dir);
    if (!acl.read || (!acl.mask.empty() && acl.mask.size() == 3 && acl.mask[2] != 'x'))
        return;
    bool recorded = false, hadMask = !acl.mask.empty();
    for (const Hold &o : others)
        for (const HeldFolder &f : o.folders)
            if (f.path == dir) {
                hadMask = f.hadMask;
                recorded = recorded || o.uid == self.uid;
            }
    const bool present = hasEntry(acl, self.uid);
    if (present && !recorded)
        return;
    self.folders.push_back({hadMask, dir});
    writeHold(self);
    if (present)
        return;
    std::string entries = "u:" + std::to_string(self.uid) + ":x";
    if (acl.mask.empty()) {
        std::string mask = acl.group.size() == 3 ? acl.group : std::string("---");
        mask[2] = 'x';
        entries += ",m::" + mask;
    }
    if (runProgram({"/usr/bin/setfacl", "-n", "-m", entries, dir.string()}).exitCode != 0) {
        self.folders.pop_back();
        writeHold(self);
    }
}

// Takes `self`'s entry off `dir` unless another record holds the same one;
// the last holder out takes off the mask the first one made, when no
// named entry is left. Every other entry stays as it is.
void release(const Hold &self, const std::vector<Hold> &others, const HeldFolder &folder)
{
    bool shared = false, folderHeld = false;
    for (const Hold &o : others) {
        if (o.id == self.id || !o.holds(folder.path))
            continue;
        folderHeld = true;
        shared = shared || o.uid == self.uid;
    }
    Acl acl = aclOf(folder.path);
    if (!acl.read)
        return;
    if (!shared && hasEntry(acl, self.uid)) {
        runProgram({"/usr/bin/setfacl", "-n", "-x", "u:" + std::to_string(self.uid), folder.path.string()});
        acl = aclOf(folder.path);
    }
    if (!folderHeld && !folder.hadMask && !acl.mask.empty() && acl.named.empty())
        runProgram({"/usr/bin/setfacl", "-n", "-x", "m::", folder.path.string()});
}

std::vector<fs::path> temporaryFolders()
{
    std::vector<fs::path> folders{"/tmp"};
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec && temp != "/tmp")
        folders.push_back(temp);
    return folders;
}

bool ownedFolder(const fs::path &path, uid_t uid)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid;
}

// The engine's roots ("zel-firebird-<uid>", "zel-firebird-<uid>-p<pid>")
// and the runtime folder ("runtime-<name>") that the programs run as an
// account leave in the temporary folders, when they are that uid's.
void removeFoldersOf(uid_t uid, const std::string &name)
{
    if (uid == 0 || uid == static_cast<uid_t>(-1))
        return;
    const std::string engine = "zel-firebird-" + std::to_string(uid);
    for (const fs::path &temp : temporaryFolders()) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(temp, ec)) {
            const std::string file = entry.path().filename().string();
            if ((file == engine || file.starts_with(engine + "-p") || (!name.empty() && file == "runtime-" + name)) &&
                ownedFolder(entry.path(), uid)) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
    }
}

// What deleted accounts left in the temporary folders: an engine root or a
// runtime folder whose owner no longer has an account.
void removeOrphanFolders()
{
    for (const fs::path &temp : temporaryFolders()) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(temp, ec)) {
            const std::string file = entry.path().filename().string();
            const bool engine = file.starts_with("zel-firebird-"), runtime = file.starts_with("runtime-zeltst");
            if (!engine && !runtime)
                continue;
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid == 0 ||
                ::getpwuid(info.st_uid) != nullptr)
                continue;
            if (engine) {
                // Named for its owner: zel-firebird-<uid>[-p<pid>].
                const std::string owner = std::to_string(info.st_uid);
                const std::string rest = file.substr(std::string("zel-firebird-").size());
                if (rest != owner && !rest.starts_with(owner + "-p"))
                    continue;
            }
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// The processes still running as `uid` (a killed test's programs).
std::vector<pid_t> processesOf(uid_t uid)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == uid)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

bool removeAccount(const std::string &name, uid_t uid, bool endItsProcesses)
{
    const passwd *pw = ::getpwnam(name.c_str());
    if (!pw)
        return true;
    if (pw->pw_uid != uid && uid != static_cast<uid_t>(-1))
        return true; // another account now has the name: not ours
    const uid_t own = pw->pw_uid;
    if (endItsProcesses) {
        // Only the throwaway account's own processes: its test is gone.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (auto left = processesOf(own); !left.empty() && std::chrono::steady_clock::now() < end;
             left = processesOf(own)) {
            for (pid_t p : left)
                ::kill(p, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Before the uid is free for another account.
    removeFoldersOf(own, name);
    return runProgram({"userdel", name}).exitCode == 0;
}

// The useradd or groupadd processes naming `name` (one a killed test
// started goes on after it: a child outlives its parent).
bool beingMade(const std::string &name)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), {});
        bool tool = false, named = false;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t end = std::min(line.find('\0', at), line.size());
            const std::string arg = line.substr(at, end - at);
            const std::string base = fs::path(arg).filename().string();
            tool = tool || base == "useradd" || base == "groupadd";
            named = named || arg == name;
            at = end + 1;
        }
        if (tool && named)
            return true;
    }
    return false;
}

// Waits, a minute at most, for what is still making `name`: the account or
// group is then there to remove, or was never made. False when it still runs
// (the record stays for the next sweep).
bool settled(const std::string &name)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (beingMade(name)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A name the tests give their throwaway accounts and groups.
bool throwawayName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::islower(static_cast<unsigned char>(name[i])) && !std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Throwaway accounts and groups that no record names: made after their
// record was undone (by a sweep that did not wait for the killed test's
// useradd). Every live test's own is recorded before it is made, under the
// lock this runs under.
void removeUnrecorded(const std::vector<Hold> &holds)
{
    auto recorded = [&](const std::string &name) {
        for (const Hold &h : holds)
            if (h.account == name || h.group == name)
                return true;
        return false;
    };
    std::vector<std::string> accounts, groups;
    ::setpwent();
    while (const passwd *pw = ::getpwent())
        if (throwawayName(pw->pw_name, "zeltst"))
            accounts.emplace_back(pw->pw_name);
    ::endpwent();
    ::setgrent();
    while (const group *gr = ::getgrent())
        if (throwawayName(gr->gr_name, "zeltst") || throwawayName(gr->gr_name, "zelgrp"))
            groups.emplace_back(gr->gr_name);
    ::endgrent();
    for (const std::string &name : accounts)
        if (!recorded(name) && settled(name))
            removeAccount(name, static_cast<uid_t>(-1), true);
    for (const std::string &name : groups)
        if (!recorded(name) && ::getpwnam(name.c_str()) == nullptr && ::getgrnam(name.c_str()) && settled(name))
            runProgram({"groupdel", name});
}

// Undoes every record whose process is gone: its entries, its account or
// group, the folders its account left. Under the lock.
void sweepLeftovers()
{
    std::vector<Hold> holds = readHolds();
    for (std::size_t i = 0; i < holds.size();) {
        const Hold h = holds[i];
        if (h.alive() || (!h.account.empty() && !settled(h.account)) || (!h.group.empty() && !settled(h.group))) {
            ++i;
            continue;
        }
        for (const HeldFolder &f : h.folders)
            release(h, holds, f);
        bool gone = true;
        if (!h.account.empty())
            gone = removeAccount(h.account, h.uid, true);
        if (!h.group.empty() && ::getgrnam(h.group.c_str()))
            gone = runProgram({"groupdel", h.group}).exitCode == 0 && gone;
        if (gone) {
            dropHold(h);
            holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    removeUnrecorded(holds);
    removeOrphanFolders();
}

Hold newHold(const std::string &name)
{
    Hold h;
    h.pid = ::getpid();
    h.start = processStart(h.pid);
    h.id = name + "-" + std::to_string(h.pid);
    return h;
}

} // namespace

void SweepTestLeftovers()
{
    if (::geteuid() != 0)
        return;
    StateLock lock;
    if (lock.held())
        sweepLeftovers();
}

SystemAccount::SystemAccount(const std::string &extraGroup) : m_name(uniqueName("zeltst"))
{
    StateLock lock;
    const bool recorded = lock.held();
    Hold self = newHold(m_name);
    if (recorded) {
        sweepLeftovers();
        self.account = m_name;
        writeHold(self); // before the account exists: a kill from here on leaves a record
    }
    std::vector<std::string> args{"useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin"};
    if (!extraGroup.empty())
        args.insert(args.end(), {"--groups", extraGroup});
    args.push_back(m_name);
    const auto r = runProgram(args);
    m_made = r.exitCode == 0;
    m_why = r.output;
    if (!m_made) {
        if (recorded)
            dropHold(self);
        return;
    }
    self.uid = uid();
    // Whatever an earlier account of this uid left is not this one's.
    removeFoldersOf(self.uid, m_name);
    if (!recorded || !std::filesystem::exists("/usr/bin/setfacl"))
        return;
    writeHold(self);
    const std::vector<Hold> others = readHolds();
    for (const auto &dir : closedFoldersAboveThisProgram())
        addSearchEntry(self, others, dir);
    for (const HeldFolder &f : self.folders)
        m_letThrough.push_back(f.path);
}

SystemAccount::~SystemAccount()
{
    if (!m_made)
        return;
    StateLock lock;
    std::vector<Hold> holds = lock.held() ? readHolds() : std::vector<Hold>{};
    const Hold *self = nullptr;
    for (const Hold &h : holds)
        if (h.account == m_name && h.pid == ::getpid())
            self = &h;
    if (self)
        for (const HeldFolder &f : self->folders)
            release(*self, holds, f);
    if (removeAccount(m_name, self ? self->uid : static_cast<uid_t>(-1), false) && self)
        dropHold(*self);
}

uid_t SystemAccount::uid() const
{
    const passwd *pw = ::getpwnam(m_name.c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

gid_t SystemAccount::gid() const
{
    const passwd *pw = ::getpwnam(m_name.c_str());
    return pw ? pw->pw_gid : static_cast<gid_t>(-1);
}

SystemGroup::SystemGroup() : m_name(uniqueName("zelgrp"))
{
    StateLock lock;
    Hold self = newHold(m_name);
    if (lock.held()) {
        sweepLeftovers();
        self.group = m_name;
        writeHold(self);
    }
    m_made = runProgram({"groupadd", m_name}).exitCode == 0;
    if (!m_made && lock.held())
        dropHold(self);
}

SystemGroup::~SystemGroup()
{
    if (!m_made)
        return;
    StateLock lock;
    if (runProgram({"groupdel", m_name}).exitCode == 0 && lock.held())
        for (const Hold &h : readHolds())
            if (h.group == m_name && h.pid == ::getpid())
                dropHold(h);
}
gid_t SystemGroup::gid() const
{
    const group *gr = ::getgrnam(m_name.c_str());
    return gr ? gr->gr_gid : static_cast<gid_t>(-1);
}

std::string AccountsUnavailable()
{
    if (::geteuid() != 0)
        return "making accounts and running programs as them needs root";
    for (const char *tool : {"/usr/bin/setpriv", "/usr/sbin/useradd", "/usr/sbin/groupadd"})
        if (!std::filesystem::exists(tool))
            return std::string(tool) + " is not installed";
    return {};
}

GroupOfTwo::GroupOfTwo() : m_why(AccountsUnavailable())
{
    if (!m_why.empty())
        return;
    m_group.emplace();
    if (!m_group->made()) {
        m_why = "cannot make a group";
        return;
    }
    m_first.emplace(m_group->name());
    m_second.emplace(m_group->name());
    if (!m_first->made() || !m_second->made())
        m_why = "cannot make the accounts: " + m_first->why() + m_second->why();
}

std::vector<std::string> clearedEnvironment()
{
    return {"/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS", "-u", "FIREBIRD",
            "-u", "FIREBIRD_LOCK", "-u", "XDG_RUNTIME_DIR", "-u", "ZEL_RUNTIME_DIR", "-u", "ZEL_HOME", "-u", "TMPDIR"};
}

std::vector<std::string> runAsAccount(const std::string &account, std::vector<std::string> args,
                                      std::vector<std::string> env)
{
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=" + account, "--regid=" + account, "--init-groups",
                                  "--"};
    const auto cleared = clearedEnvironment();
    line.insert(line.end(), cleared.begin(), cleared.end());
    line.insert(line.end(), {"-u", "ZEL_NFE_SCHEMAS", "QT_QPA_PLATFORM=offscreen", "HOME=/tmp"});
    line.insert(line.end(), env.begin(), env.end());
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

std::vector<std::string> notOwnedBy(const std::filesystem::path &folder, uid_t uid)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && info.st_uid != uid)
            found.push_back(it->path().string() + " (uid " + std::to_string(info.st_uid) + ")");
    }
    return found;
}

} // namespace zel::testing

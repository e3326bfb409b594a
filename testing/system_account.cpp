#include "testing/system_account.h"

#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace zel::testing {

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
std::vector<std::filesystem::path> closedFoldersAboveThisProgram()
{
    std::vector<std::filesystem::path> closed;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return closed;
    for (auto dir = program.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            closed.push_back(dir);
    }
    return closed;
}

} // namespace

SystemAccount::SystemAccount(const std::string &extraGroup) : m_name(uniqueName("zeltst"))
{
    std::vector<std::string> args{"useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin"};
    if (!extraGroup.empty())
        args.insert(args.end(), {"--groups", extraGroup});
    args.push_back(m_name);
    const auto r = runProgram(args);
    m_made = r.exitCode == 0;
    m_why = r.output;
    if (!m_made || !std::filesystem::exists("/usr/bin/setfacl"))
        return;
    for (const auto &dir : closedFoldersAboveThisProgram()) {
        const auto before = runProgram({"/usr/bin/getfacl", "-p", dir.string()});
        if (before.exitCode == 0 &&
            runProgram({"/usr/bin/setfacl", "-m", "u:" + m_name + ":x", dir.string()}).exitCode == 0)
            m_letThrough.emplace_back(dir, before.output);
    }
}

SystemAccount::~SystemAccount()
{
    if (!m_made)
        return;
    for (const auto &[dir, list] : m_letThrough) {
        const TempDir saved("zel-acl");
        const auto file = saved.path() / "acl";
        writeFile(file, list);
        if (runProgram({"/usr/bin/setfacl", "--restore=" + file.string()}).exitCode != 0)
            runProgram({"/usr/bin/setfacl", "-x", "u:" + m_name, dir.string()});
    }
    if (const passwd *pw = ::getpwnam(m_name.c_str())) {
        std::error_code ec;
        std::filesystem::remove_all("/tmp/zel-firebird-" + std::to_string(pw->pw_uid), ec);
    }
    runProgram({"userdel", m_name});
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
    m_made = runProgram({"groupadd", m_name}).exitCode == 0;
}

SystemGroup::~SystemGroup()
{
    if (m_made)
        runProgram({"groupdel", m_name});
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

std::vector<std::string> runAsAccount(const std::string &account, std::vector<std::string> args,
                                      std::vector<std::string> env)
{
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=" + account, "--regid=" + account, "--init-groups",
                                  "--",
                                  "/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS",
                                  "-u", "FIREBIRD", "-u", "FIREBIRD_LOCK", "-u", "XDG_RUNTIME_DIR", "-u",
                                  "ZEL_RUNTIME_DIR", "-u", "ZEL_HOME", "-u", "ZEL_NFE_SCHEMAS",
                                  "QT_QPA_PLATFORM=offscreen", "HOME=/tmp"};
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

#include "common/app/home.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <cerrno>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

std::mutex g_homeMutex;
std::filesystem::path g_home;

// Both variables exist from the start (while the process is still single
// threaded), so that publishing a choice later replaces a value in place
// and never moves the environment under a thread reading it. An inherited
// value is left as it is: its process id is not ours.
const bool g_processVariablesReserved = [] {
    ::setenv(kProcessHomeVariable, "", 0);
    ::setenv(kProcessLogNameVariable, "", 0);
    return true;
}();

} // namespace

std::string processChoice(const char *variable)
{
    // "<pid>:<value>": a child process inherits the variable but not the
    // choice, since its process id differs.
    const char *env = std::getenv(variable);
    if (!env)
        return {};
    const std::string text = env;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.substr(0, colon) != std::to_string(::getpid()))
        return {};
    return text.substr(colon + 1);
}

void publishProcessChoice(const char *variable, const std::string &value)
{
    // Replaced, never removed: see g_processVariablesReserved.
    ::setenv(variable, (std::to_string(::getpid()) + ":" + value).c_str(), 1);
}

std::filesystem::path executableFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path homeFolder()
{
    {
        std::lock_guard lock{g_homeMutex};
        if (!g_home.empty())
            return g_home;
    }
    if (const std::string chosen = processChoice(kProcessHomeVariable); !chosen.empty())
        return std::filesystem::path{chosen};
    if (const char *env = std::getenv("ZEL_HOME"); env && *env)
        return std::filesystem::path{env};
    return executableFolder();
}

void setHomeFolder(const std::filesystem::path &folder)
{
    std::lock_guard lock{g_homeMutex};
    g_home = folder.empty() ? folder : std::filesystem::absolute(folder);
    publishProcessChoice(kProcessHomeVariable, g_home.string());
}

namespace {

std::string accountName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid); gr && gr->gr_name && *gr->gr_name)
        return gr->gr_name;
    return std::to_string(gid);
}

} // namespace

std::string NotSharedWithThisAccount(const std::filesystem::path &path)
{
    struct stat info {}, up {};
    const bool known = ::lstat(path.c_str(), &info) == 0;
    const bool folder = known && S_ISDIR(info.st_mode);
    const std::string owner = known ? accountName(info.st_uid) : std::string("outro usuário");
    std::string text = std::string(folder ? "A pasta " : "O arquivo ") + path.string() + " pertence " +
                       (known ? "ao usuário " + owner : std::string("a outro usuário")) + " e não é " +
                       (folder ? "compartilhada" : "compartilhado") + " com este (" + accountName(::geteuid()) + ")";
    // Only a folder shared with its group has a group to share this with.
    if (!known || ::stat(path.parent_path().c_str(), &up) != 0 || !(up.st_mode & S_IWGRP) || (up.st_mode & S_IRWXO))
        return text + ": grupo e permissões " + (folder ? "da pasta." : "do arquivo.");
    const std::string group = groupName(up.st_gid), where = path.string();
    text += ", do grupo " + group + " da pasta " + path.parent_path().string() + ": " + (folder ? "foi criada" : "foi criado") +
            " antes de a pasta passar ao grupo. Abra o programa uma vez como " + owner + ", que " + (folder ? "a" : "o") +
            " passa ao grupo, ou, como root: ";
    if (folder)
        return text + "chgrp -R " + group + " " + where + "; chmod -R g=u,o= " + where + "; chmod 2770 " + where;
    return text + "chgrp " + group + " " + where + "; chmod 660 " + where;
}

std::string RootOnAnotherAccountsFolder(const std::filesystem::path &folder)
{
    if (::geteuid() != 0)
        return {};
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid == 0)
        return {};
    std::string account = std::to_string(info.st_uid);
    if (const passwd *pw = ::getpwuid(info.st_uid); pw && pw->pw_name && *pw->pw_name)
        account = pw->pw_name;
    std::string program = executableFolder().string();
    std::error_code ec;
    if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec)
        program = exe.string();
    return "A pasta " + folder.string() + " pertence ao usuário " + account +
           ": execute este programa como esse usuário (runuser -u " + account + " -- " + program +
           " ...), não como root. O que root deixasse nela (banco, travas, pastas) ficaria fora do alcance de " +
           account + ".";
}

std::filesystem::path sharedSubfolder(const std::filesystem::path &parent, const std::string &name)
{
    const std::filesystem::path folder = parent / name;
    if (const std::string refusal = RootOnAnotherAccountsFolder(parent); !refusal.empty())
        throw std::runtime_error(refusal);
    struct stat up {};
    if (::stat(parent.c_str(), &up) != 0)
        throw std::runtime_error("Pasta " + parent.string() + ": " + std::strerror(errno));
    const bool shared = (up.st_mode & S_IWGRP) != 0;
    const mode_t mode = shared ? 02770 : 0700;
    const auto share = [&] {
        // The group first, then the mode: chown may clear the set-group bit.
        if (shared && up.st_gid != ::getegid())
            [[maybe_unused]] const int ignored = ::chown(folder.c_str(), static_cast<uid_t>(-1), up.st_gid);
        ::chmod(folder.c_str(), mode);
    };
    if (::mkdir(folder.c_str(), 0700) == 0)
        share();
    else if (errno != EEXIST)
        throw std::runtime_error("Não foi possível criar a pasta " + folder.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw std::runtime_error("Pasta " + folder.string() + ": " + std::strerror(errno));
    // Made by this account before the parent was shared with its group:
    // the other accounts of the store need it too.
    if (shared && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        ((info.st_mode & 07777) != mode || info.st_gid != up.st_gid)) {
        share();
        ::lstat(folder.c_str(), &info);
    }
    // A link or a folder anybody may write would let another account take
    // the locks and sockets kept there.
    if (!S_ISDIR(info.st_mode) || (info.st_mode & S_IWOTH))
        throw std::runtime_error("A pasta " + folder.string() + " não é uma pasta protegida (link ou gravável por todos).");
    if (info.st_uid != ::geteuid() && ::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        throw std::runtime_error(NotSharedWithThisAccount(folder));
    return folder;
}

bool takeHomeOption(int &argc, char **argv)
{
    bool found = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
            setHomeFolder(argv[++i]);
            found = true;
            continue;
        }
        if (std::strncmp(argv[i], "--home=", 7) == 0) {
            setHomeFolder(argv[i] + 7);
            found = true;
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return found;
}

} // namespace zel

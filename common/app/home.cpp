#include "common/app/home.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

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

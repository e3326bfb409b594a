#include "common/app/home.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace zel {

namespace {

std::mutex g_homeMutex;
std::filesystem::path g_home;

} // namespace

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
    if (const char *env = std::getenv("ZEL_HOME"); env && *env)
        return std::filesystem::path{env};
    return executableFolder();
}

void setHomeFolder(const std::filesystem::path &folder)
{
    std::lock_guard lock{g_homeMutex};
    g_home = folder.empty() ? folder : std::filesystem::absolute(folder);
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

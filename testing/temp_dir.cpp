#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zel::testing {

TempDir::TempDir(const std::string &prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string randomText(int length)
{
    std::random_device device;
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text;
    for (int i = 0; i < length; ++i)
        text += kAlphabet[device() % (sizeof kAlphabet - 1)];
    return text;
}

std::filesystem::path sharedFolder()
{
    if (const char *env = std::getenv("ZEL_SHARED_DIR"); env && *env)
        return env;
#ifdef ZEL_SHARED_DIR
    return std::filesystem::weakly_canonical(ZEL_SHARED_DIR);
#else
    return std::filesystem::current_path() / ".." / "shared";
#endif
}

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in{file, std::ios::binary};
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string readFolder(const std::filesystem::path &folder)
{
    std::string all;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return all;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        all += readFile(entry.path());
    return all;
}

std::string readTail(const std::filesystem::path &file, std::size_t bytes)
{
    std::string text;
    try {
        text = readFile(file);
    } catch (...) {
        return {};
    }
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

void writeFile(const std::filesystem::path &file, const std::string &bytes)
{
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream out{file, std::ios::binary | std::ios::trunc};
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out << bytes;
}

} // namespace zel::testing

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zel::testing {

namespace {

namespace fs = std::filesystem;

// The notes of who made each folder: a folder of the account's own beside
// them, "zel-temp-owners-<uid>", a file per folder named as the folder,
// holding "<pid> <start>". None (nothing noted, nothing swept) when what
// is there is not a folder only this account may write.
std::optional<fs::path> ownersFolder(const fs::path &temp)
{
    const fs::path dir = temp / ("zel-temp-owners-" + std::to_string(::geteuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0)
        return std::nullopt;
    return dir;
}

// The note made whole or not at all under its name (O_EXCL: a name another
// folder's note holds is not taken).
bool writeNote(const fs::path &note, const std::string &text)
{
    const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        ::unlink(note.c_str());
    return written;
}

// Whether the note's process is still there. A note still being written
// (empty, a moment old) counts as a live one.
bool noteAlive(const fs::path &note)
{
    const int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[128] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    struct stat info {};
    const bool fresh = ::fstat(fd, &info) == 0 && ::time(nullptr) - info.st_mtime < 60;
    ::close(fd);
    long pid = 0;
    char start[64] = {};
    if (n <= 0 || std::sscanf(buffer, "%ld %63s", &pid, start) != 2 || pid <= 0)
        return fresh;
    const std::string now = processStart(static_cast<pid_t>(pid));
    return !now.empty() && now == start;
}

void sweepIn(const fs::path &temp, const fs::path &owners)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(owners, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.' || noteAlive(entry.path()))
            continue;
        // A link put in the folder's place is taken away, never followed.
        std::error_code ignored;
        fs::remove_all(temp / name, ignored);
        ::unlink(entry.path().c_str());
    }
}

} // namespace

TempDir::TempDir(const std::string &prefix)
{
    const fs::path temp = fs::temp_directory_path();
    const std::optional<fs::path> owners = ownersFolder(temp);
    if (owners)
        sweepIn(temp, *owners);
    const std::string self = std::to_string(::getpid()) + " " + processStart(::getpid()) + "\n";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "-" + randomText(6);
        fs::path note;
        // Noted before it exists: a kill from here on leaves a note the
        // next sweep finds.
        if (owners) {
            note = *owners / name;
            if (!writeNote(note, self))
                continue;
        }
        if (::mkdir((temp / name).c_str(), 0700) == 0) {
            m_path = temp / name;
            m_note = note;
            return;
        }
        const int error = errno;
        if (!note.empty())
            ::unlink(note.c_str());
        if (error != EEXIST)
            throw std::runtime_error("cannot create a temporary folder in " + temp.string() + ": " +
                                     std::strerror(error));
    }
    throw std::runtime_error("cannot create a temporary folder in " + temp.string() + " named " + prefix + "-*");
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (!m_note.empty())
        ::unlink(m_note.c_str());
}

void SweepTempDirs()
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return;
    if (const auto owners = ownersFolder(temp))
        sweepIn(temp, *owners);
}

std::string processStart(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    // After the name: state, then 18 fields, then the start time.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    return field;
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

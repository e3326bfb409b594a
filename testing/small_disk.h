#pragma once

// A small file system for a test's folder: a tmpfs mounted there for the
// test (root only) and unmounted at its end, whatever happened; and the
// filling of it down to a given room.

#include "testing/run_program.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zel::testing {

class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path &at, const std::string &size = "64m") : m_at(at)
    {
        std::filesystem::create_directories(at);
        const auto r = runProgram({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "zel-disco", at.string()});
        m_mounted = r.exitCode == 0;
        m_why = r.output;
    }
    ~SmallDisk()
    {
        if (m_mounted && runProgram({"umount", m_at.string()}).exitCode != 0)
            runProgram({"umount", "-l", m_at.string()});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }
    const std::string &why() const { return m_why; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    std::string m_why;
};

/// The bytes an unprivileged writer may still put on the disk of `folder`.
inline std::uint64_t freeBytes(const std::filesystem::path &folder)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return 0;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

/// Writes `file` until its disk has at most `room` bytes left (0: no block
/// left at all). False when the file cannot be written.
inline bool fillDisk(const std::filesystem::path &file, std::uint64_t room = 0)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> chunk(1 << 20, 'x');
    for (std::size_t size = chunk.size(); size >= 512; size /= 2)
        while (freeBytes(file.parent_path()) >= room + size &&
               ::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::close(fd);
    return true;
}

} // namespace zel::testing

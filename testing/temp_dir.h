#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace zel::testing {

/// A fresh folder under the system's temporary folder, removed with its
/// content when the object goes away. A test killed outright (SIGKILL,
/// ctest's time-out) never reaches the destructor: each folder is noted,
/// before it is made, with the process that made it, and the next TempDir
/// made by the same account removes the folders whose process is gone
/// (SweepTempDirs). A folder of a test still running is never touched.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "zel");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const noexcept { return m_path; }
    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_note; // who made it, for the sweep
};

/// Removes the temporary folders that TempDirs of processes now gone left
/// (the calling account's own), and their notes.
void SweepTempDirs();

/// When the process started (clock ticks since boot, from /proc), empty
/// when it is gone: with its id, a process that cannot be mistaken for a
/// later one under the same id.
std::string processStart(pid_t pid);

/// The shared folder beside the project (schemas, fixtures, certificates).
std::filesystem::path sharedFolder();

/// Reads a whole file as bytes; throws std::runtime_error when it cannot.
std::string readFile(const std::filesystem::path &file);

/// Every file directly in a folder, one after another; empty when the
/// folder does not exist.
std::string readFolder(const std::filesystem::path &folder);

/// The last `bytes` bytes of a file, for an error message; empty when the
/// file cannot be read.
std::string readTail(const std::filesystem::path &file, std::size_t bytes);

/// `length` random letters and digits (no look-alikes): passwords and keys
/// of throwaway stores.
std::string randomText(int length);

/// Writes bytes to a file, creating its folder.
void writeFile(const std::filesystem::path &file, const std::string &bytes);

} // namespace zel::testing

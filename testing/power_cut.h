#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A power cut after a program was killed: what it wrote under a folder and
// never flushed to the disk is dropped. The program runs with
// libzel_unsynced_shim.so preloaded (PowerCutEnvironment), which notes
// each flush; a file keeps its content only when it was flushed after its
// last write, and its name only when its folder was flushed after the
// name was made (created or renamed there). Files the program did not
// touch stay as they were.
namespace zel::testing {

struct FileState {
    std::uint64_t inode = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
};
using FolderSnapshot = std::map<std::filesystem::path, FileState>;

/// The files under `folder` as they are now (taken before the program runs).
FolderSnapshot Snapshot(const std::filesystem::path &folder);

/// The shim's path (built beside the tests).
std::filesystem::path UnsyncedShim();
/// The environment that preloads the shim with its journal (the sanitizers'
/// runtime then does not come first, which they are told to accept).
std::vector<std::pair<std::string, std::string>> PowerCutEnvironment(const std::filesystem::path &journal);

/// Drops under `folder` what was not flushed since `before`, by the flushes
/// noted in `journal`: a file whose name was not made durable is removed,
/// one whose content was not is emptied. Answers the files dropped, one
/// per line, "removed <path>" or "emptied <path>".
std::string PowerCut(const std::filesystem::path &folder, const FolderSnapshot &before,
                     const std::filesystem::path &journal);

} // namespace zel::testing

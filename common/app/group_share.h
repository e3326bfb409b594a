#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

// Two accounts of one store (one per shift, say) share the checkout's
// folder through a group: the folder is the group's to write (02770) and
// nothing is left for others. What the programs make in such a folder is
// the group's too; anywhere else it stays its owner's.
namespace zel {

/// True when this process's account is in `group` (effective or
/// supplementary).
bool InGroup(gid_t group);

/// The group a folder is shared with: set when the folder is writable by
/// its group, closed to others and this account is one of that group;
/// nullopt otherwise (and for a folder that cannot be inspected).
std::optional<gid_t> SharedGroup(const struct stat &folder);
std::optional<gid_t> SharedGroup(const std::filesystem::path &folder);

/// What the rule of a key file (the database's key, the store's key) says
/// of one open for reading.
enum class KeyFileState {
    Fine,             ///< as it must be
    MadeGroups,       ///< one of this account's, made the folder group's (0640) now
    OthersMayRead,    ///< readable (or writable) beyond what the rule allows
    AnotherAccounts,  ///< belongs to another account and is not the group's key
};

/// The mode of a key file: 0640 in a folder shared with its group, else
/// 0600.
constexpr mode_t KeyFileMode(bool groups) { return groups ? 0640 : 0600; }

/// The key file rule. In a folder shared with its group (`sharedGroup`) the
/// key is the group's to read: owner and that group only (0640, the folder's
/// group), and one of this account's left 0600 or with another group (made
/// before the folder was shared, copied in as the owner's) is made so here.
/// Anywhere else it is its owner's alone (0600). `file` is the file's
/// stat, refreshed when this changes the file; `groups` tells which of the
/// two the file is held to.
KeyFileState CheckKeyFile(int fd, struct stat &file, std::optional<gid_t> sharedGroup, bool *groups = nullptr);

} // namespace zel

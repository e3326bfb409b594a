#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

/// What kept ReadSharedFile from reading a file.
enum class SharedFileFault {
    Open,     ///< it could not be opened (the error says why; ELOOP: a link)
    NotPlain, ///< it is not a plain file
    Read,     ///< reading it failed (the error says why)
    TooLarge, ///< it holds more than the caller reads
};

/// A file of a folder that may be shared with its group, read whole and
/// still open, so that the caller can hold it to the key file rule.
class SharedFile {
public:
    SharedFile(int fd, const struct stat &st, std::optional<gid_t> group, std::string text);
    SharedFile(SharedFile &&other) noexcept;
    SharedFile &operator=(SharedFile &&) = delete;
    SharedFile(const SharedFile &) = delete;
    ~SharedFile();

    int fd() const { return m_fd; }
    struct stat &stat() { return m_stat; }
    /// The group the file's folder is shared with (SharedGroup).
    std::optional<gid_t> group() const { return m_group; }
    std::string &text() { return m_text; }

private:
    int m_fd;
    struct stat m_stat;
    std::optional<gid_t> m_group;
    std::string m_text;
};

/// Reads `file` whole, never through a link and only from a plain file (a
/// FIFO left in its name never holds the reader), refusing one of more than
/// `most` bytes. nullopt when there is no such name. Otherwise throws
/// std::runtime_error with what `why` says of the fault (the error is
/// errno, 0 when there is none); when the file was refused (EACCES) in a
/// folder shared with its group, that is followed by the group's rule:
/// `opener` is what puts the file right on opening, `fix` how else.
std::optional<SharedFile> ReadSharedFile(const std::filesystem::path &file, std::size_t most,
                                         const std::function<std::string(SharedFileFault, int error)> &why,
                                         std::string_view opener, std::string_view fix);

} // namespace zel

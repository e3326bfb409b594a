#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zel {

/// A folder reached by OpenFolderNoFollow or WalkToLastName, held open;
/// the descriptor is closed with it. Names are made and opened in it with
/// the *at calls, so that nothing swapped on the way meanwhile is used.
class WalkedFolder {
public:
    WalkedFolder() = default;
    WalkedFolder(int fd, const struct stat &info, const struct stat &parent, bool made, std::filesystem::path shown);
    ~WalkedFolder();
    WalkedFolder(WalkedFolder &&other) noexcept;
    WalkedFolder &operator=(WalkedFolder &&other) noexcept;
    WalkedFolder(const WalkedFolder &) = delete;
    WalkedFolder &operator=(const WalkedFolder &) = delete;

    /// Open for reading where this account may list it (fchmod, fsync),
    /// else O_PATH (enough to make and open names in it).
    int fd() const { return m_fd; }
    const struct stat &info() const { return m_info; }
    /// The folder it was found in.
    const struct stat &parentInfo() const { return m_parent; }
    /// Made by this call.
    bool made() const { return m_made; }
    /// The path it was reached by, for messages.
    const std::filesystem::path &path() const { return m_shown; }

private:
    int m_fd = -1;
    struct stat m_info {};
    struct stat m_parent {};
    bool m_made = false;
    std::filesystem::path m_shown;
};

/// Opens `folder` from "/" one name at a time, each folder opened from the
/// one before it without following a link (O_NOFOLLOW), so that a folder
/// on the way swapped for a link by another account is never entered.
/// A link is followed only where nobody but root can change it or the way
/// to it: every folder before it root's and written by no one else, or
/// sticky (as /tmp is) with the next entry root's; so the links of
/// /dev/serial/by-id are, and one in a folder shared with a group, or in a
/// cashier's folder, is refused ("path: é um link; não é aberto."). A
/// relative path starts at the current folder's absolute path.
/// `make`: what is missing is made, the last with `mode` (under the umask;
/// made() tells), the others as create_directories would. Throws
/// std::runtime_error "path: reason".
WalkedFolder OpenFolderNoFollow(const std::filesystem::path &folder, bool make = false, mode_t mode = 0777);

/// The folder holding the last name of `path`, reached as OpenFolderNoFollow
/// does, and that name: a link at it that nobody but root can change is
/// followed to what it names (so the folder and the name may be others);
/// any other is left for the caller to refuse by opening the name with
/// O_NOFOLLOW. Throws std::runtime_error "path: reason".
struct LastName {
    WalkedFolder folder;
    std::string name;
};
LastName WalkToLastName(const std::filesystem::path &path);

/// The message a refused link gets: "path: é um link; não é aberto."
std::string LinkRefused(const std::filesystem::path &path);

} // namespace zel

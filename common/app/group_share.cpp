/*
 * Decides whether a folder is shared with a group this process belongs to, and reads files kept in
 * such folders. ReadSharedFile looks up the folder's group, opens and reads the file, and returns
 * a SharedFile that still owns the open descriptor. The caller can then pass its fd, stat and
 * group to CheckKeyFile, which judges owner and mode and may adjust them through that same
 * descriptor.
 */
#include "common/app/group_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zel {

bool InGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
    // With size 0 the call only tells how many groups there are. Should the second call fail, n is
    // -1 and the loop does not run.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int n = ::getgroups(count, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

std::optional<gid_t> SharedGroup(const struct stat &folder)
{
    if (!S_ISDIR(folder.st_mode) || !(folder.st_mode & S_IWGRP) || (folder.st_mode & S_IRWXO) || !InGroup(folder.st_gid))
        return std::nullopt;
    return folder.st_gid;
}

std::optional<gid_t> SharedGroup(const std::filesystem::path &folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    return SharedGroup(st);
}

KeyFileState CheckKeyFile(int fd, struct stat &file, std::optional<gid_t> sharedGroup, bool *groups)
{
    const bool own = file.st_uid == ::geteuid();
    bool groupsKey = sharedGroup && file.st_gid == *sharedGroup;
    KeyFileState made = KeyFileState::Fine;
    // One of ours, private, in the shared folder: the other accounts of the
    // group need to read it.
    if (sharedGroup && own && (file.st_mode & 07777) == 0600) {
        // The group changes before the mode: with 0640 set first, the file's old group could read
        // the key.
        if (!groupsKey && ::fchown(fd, static_cast<uid_t>(-1), *sharedGroup) == 0)
            groupsKey = true;
        if (groupsKey && ::fchmod(fd, 0640) == 0)
            made = KeyFileState::MadeGroups;
        ::fstat(fd, &file);
    }
    if (groups)
        *groups = groupsKey;
    if (!own && !groupsKey)
        return KeyFileState::AnotherAccounts;
    // The bits refused are 0037 for the group's key and 0077 otherwise, so 0640 passes in the
    // first case (0640 & 0037 is 0) but not in the second (040 is left).
    if (file.st_mode & (S_IRWXO | (groupsKey ? (S_IWGRP | S_IXGRP) : S_IRWXG)))
        return KeyFileState::OthersMayRead;
    return made;
}

SharedFile::SharedFile(int fd, const struct stat &st, std::optional<gid_t> group, std::string text)
    : m_fd(fd), m_stat(st), m_group(group), m_text(std::move(text))
{
}

// The source keeps -1, which the destructor skips, so the descriptor is closed once.
SharedFile::SharedFile(SharedFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_stat(other.m_stat), m_group(other.m_group),
      m_text(std::move(other.m_text))
{
}

SharedFile::~SharedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<SharedFile> ReadSharedFile(const std::filesystem::path &file, std::size_t most,
                                         const std::function<std::string(SharedFileFault, int error)> &why,
                                         std::string_view opener, std::string_view fix)
{
    const std::optional<gid_t> group = SharedGroup(file.parent_path());
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        std::string message = why(SharedFileFault::Open, error);
        if (error == EACCES && group)
            message += " (numa pasta compartilhada com o grupo o arquivo é do grupo da pasta, modo 0640: a conta dona "
                       "o ajusta ao abrir " + std::string(opener) + ", ou " + std::string(fix) + ")";
        throw std::runtime_error(message);
    }
    struct stat st {};
    // From here the object owns fd, so the throws below close it.
    SharedFile read(fd, st, group, {});
    if (::fstat(fd, &read.stat()) != 0 || !S_ISREG(read.stat().st_mode))
        throw std::runtime_error(why(SharedFileFault::NotPlain, 0));
    std::string &text = read.text();
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(why(SharedFileFault::Read, errno));
        // Checked before appending: a file of exactly `most` bytes is accepted, one byte more is
        // refused.
        if (text.size() + static_cast<std::size_t>(n) > most)
            throw std::runtime_error(why(SharedFileFault::TooLarge, 0));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return read;
}

} // namespace zel

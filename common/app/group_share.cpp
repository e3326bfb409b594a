#include "common/app/group_share.h"

#include <unistd.h>

#include <vector>

namespace zel {

bool InGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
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
    if (file.st_mode & (S_IRWXO | (groupsKey ? (S_IWGRP | S_IXGRP) : S_IRWXG)))
        return KeyFileState::OthersMayRead;
    return made;
}

} // namespace zel

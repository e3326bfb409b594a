#include "common/util/folder_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zel {

WalkedFolder::WalkedFolder(int fd, const struct stat &info, const struct stat &parent, bool made,
                           std::filesystem::path shown)
    : m_fd(fd), m_info(info), m_parent(parent), m_made(made), m_shown(std::move(shown))
{
}

WalkedFolder::~WalkedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

WalkedFolder::WalkedFolder(WalkedFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_info(other.m_info), m_parent(other.m_parent), m_made(other.m_made),
      m_shown(std::move(other.m_shown))
{
}

WalkedFolder &WalkedFolder::operator=(WalkedFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_info = other.m_info;
        m_parent = other.m_parent;
        m_made = other.m_made;
        m_shown = std::move(other.m_shown);
    }
    return *this;
}

std::string LinkRefused(const std::filesystem::path &path)
{
    return path.string() + ": é um link; não é aberto.";
}

namespace {

// As the kernel allows.
constexpr int kMaxLinks = 40;

/// One folder of the way, from "/" down: the walk's own descriptors, so
/// that ".." goes back to the folder it came from, never to a name.
struct Level {
    int fd = -1;
    struct stat info {};
    // Nobody but root can change the way to it.
    bool rootsWay = false;
    bool made = false;
    std::filesystem::path shown;
};

/// Whether only root can change which entry `folder` holds under the name
/// of `entry`: the folder's way is root's, the folder root's, and no one
/// else writes in it, or it is sticky and the entry root's.
bool onlyRootChanges(const Level &folder, const struct stat &entry)
{
    if (!folder.rootsWay || folder.info.st_uid != 0)
        return false;
    if ((folder.info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (folder.info.st_mode & S_ISVTX) != 0 && entry.st_uid == 0;
}

[[noreturn]] void fail(const std::filesystem::path &shown, int erro)
{
    throw std::runtime_error(shown.string() + ": " + std::strerror(erro));
}

class Walk {
public:
    Walk() { backToRoot(); }
    ~Walk()
    {
        for (Level &l : m_levels)
            ::close(l.fd);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    void backToRoot()
    {
        for (Level &l : m_levels)
            ::close(l.fd);
        m_levels.clear();
        Level root;
        root.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root.fd < 0 || ::fstat(root.fd, &root.info) != 0)
            fail("/", errno);
        root.rootsWay = true;
        root.shown = "/";
        m_levels.push_back(std::move(root));
    }

    Level &top() { return m_levels.back(); }

    void up()
    {
        if (m_levels.size() > 1) {
            ::close(m_levels.back().fd);
            m_levels.pop_back();
        }
    }

    /// Goes into the folder `name` of the top one; `readable`: opened for
    /// reading where this account may.
    void into(const std::string &name, bool readable, bool made)
    {
        Level &from = top();
        const std::filesystem::path shown = from.shown / name;
        constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(from.fd, name.c_str(), (readable ? O_RDONLY : O_PATH) | kFlags);
        if (fd < 0 && readable && errno == EACCES)
            fd = ::openat(from.fd, name.c_str(), O_PATH | kFlags);
        if (fd < 0) {
            const int erro = errno;
            struct stat st {};
            // Swapped for a link since it was looked at.
            if (erro == ELOOP ||
                (erro == ENOTDIR && ::fstatat(from.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode)))
                throw std::runtime_error(LinkRefused(shown));
            fail(shown, erro);
        }
        Level next;
        next.fd = fd;
        if (::fstat(fd, &next.info) != 0) {
            const int erro = errno;
            ::close(fd);
            fail(shown, erro);
        }
        next.rootsWay = onlyRootChanges(from, next.info);
        next.made = made;
        next.shown = shown;
        m_levels.push_back(std::move(next));
    }

    /// Replaces the link `name` of the top folder, which only root can
    /// change, by its target's names at the front of `names`.
    void follow(const std::string &name, std::deque<std::string> &names)
    {
        const std::filesystem::path shown = top().shown / name;
        if (++m_links > kMaxLinks)
            fail(shown, ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(top().fd, name.c_str(), target.data(), target.size());
        if (n < 0)
            fail(shown, errno);
        if (static_cast<std::size_t>(n) >= target.size())
            fail(shown, ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path to(target);
        std::vector<std::string> parts;
        for (const auto &p : to.relative_path())
            if (!p.empty() && p != ".")
                parts.push_back(p.string());
        names.insert(names.begin(), parts.begin(), parts.end());
        if (to.is_absolute())
            backToRoot();
    }

    /// The top folder, taken out of the walk.
    WalkedFolder take()
    {
        Level &t = top();
        const struct stat parent = m_levels.size() > 1 ? m_levels[m_levels.size() - 2].info : t.info;
        WalkedFolder folder(std::exchange(t.fd, -1), t.info, parent, t.made, t.shown);
        m_levels.pop_back();
        return folder;
    }

private:
    std::vector<Level> m_levels;
    int m_links = 0;
};

std::deque<std::string> namesOf(const std::filesystem::path &path)
{
    std::deque<std::string> names;
    // Empty names and "." are left out, so that the last name is the
    // folder's own ("/x/PDF/" is PDF).
    for (const auto &p : std::filesystem::absolute(path).relative_path())
        if (!p.empty() && p != ".")
            names.push_back(p.string());
    return names;
}

/// Walks `names` from "/"; with `keepLast`, the last name (after any link
/// only root can change) is left unopened and answered.
std::string walk(Walk &w, std::deque<std::string> names, bool keepLast, bool make, mode_t mode)
{
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name == "..") {
            w.up();
            continue;
        }
        struct stat st {};
        bool made = false;
        if (::fstatat(w.top().fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int erro = errno;
            if (erro == ENOENT && last && keepLast)
                return name;
            if (erro != ENOENT || !make)
                fail(w.top().shown / name, erro);
            made = ::mkdirat(w.top().fd, name.c_str(), last ? mode : 0777) == 0;
            if (!made && errno != EEXIST)
                fail(w.top().shown / name, errno);
            if (::fstatat(w.top().fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                fail(w.top().shown / name, errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (onlyRootChanges(w.top(), st)) {
                w.follow(name, names);
                continue;
            }
            if (last && keepLast)
                return name;
            throw std::runtime_error(LinkRefused(w.top().shown / name));
        }
        if (last && keepLast)
            return name;
        w.into(name, last, made);
    }
    return {};
}

} // namespace

WalkedFolder OpenFolderNoFollow(const std::filesystem::path &folder, bool make, mode_t mode)
{
    Walk w;
    walk(w, namesOf(folder), false, make, mode);
    return w.take();
}

LastName WalkToLastName(const std::filesystem::path &path)
{
    Walk w;
    std::string name = walk(w, namesOf(path), true, false, 0);
    if (name.empty())
        throw std::runtime_error(path.string() + ": " + std::strerror(EISDIR));
    return LastName{w.take(), std::move(name)};
}

} // namespace zel

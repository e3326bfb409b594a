/*
 * Lets the programs of one checkout exclude and detect each other through entries in a common
 * runtime folder. An instance lock is a file held with flock, so the kernel frees it when its
 * holder dies. Presence is a listening Unix socket served by a background thread, and asking for
 * it means trying to connect: success alone is the answer, and no data is exchanged. Both kinds of
 * entry take their group and mode from the folder, so that accounts sharing it can open them.
 */
#include "common/app/presence.h"

#include "common/app/home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel::presence {

namespace {

// Locks and sockets are shared with the folder's group when the folder is.
// An entry of ours gets the folder's group and mode: one made while the
// folder was still private has this account's own group, which the other
// accounts of the store are not in.
void shareEntry(int fd, const std::filesystem::path &path, const std::filesystem::path &folder)
{
    struct stat up {};
    if (::stat(folder.c_str(), &up) != 0)
        return;
    // The folder's group write bit decides: a folder with mode 0770 gives entries 0660, one with
    // 0750 gives 0600. The mode is set explicitly afterwards because the umask may have narrowed
    // the one given at creation.
    const mode_t mode = (up.st_mode & S_IWGRP) ? 0660 : 0600;
    if (fd >= 0) {
        if (mode == 0660)
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), up.st_gid);
        ::fchmod(fd, mode);
        return;
    }
    if (mode == 0660)
        [[maybe_unused]] const int ignored = ::chown(path.c_str(), static_cast<uid_t>(-1), up.st_gid);
    ::chmod(path.c_str(), mode);
}

std::runtime_error systemError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un socketAddress(const std::filesystem::path &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108-byte sun_path the longest path accepted
    // is 107 bytes.
    if (text.size() >= sizeof(address.sun_path))
        throw std::runtime_error("Caminho longo demais para o socket de presença: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool answers(const std::filesystem::path &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = socketAddress(path);
    // The kernel completes the connection from the listen queue, before the server accepts it. A
    // socket file whose process died refuses it.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::filesystem::path RuntimeFolder()
{
    const char *own = std::getenv("ZEL_RUNTIME_DIR");
    if (!own || !*own) {
        // One folder per home, whatever the session: a program started from
        // cron, sudo or another login must see the same locks and sockets as
        // the cashier's.
        return sharedSubfolder(homeFolder(), ".run");
    }
    const std::filesystem::path folder = own;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw systemError("Não foi possível criar a pasta " + folder.string());
    struct stat info {};
    // lstat looks at the entry itself, so a link fails the folder test below even when it leads to
    // a folder of this user.
    if (::lstat(folder.c_str(), &info) != 0)
        throw systemError("Pasta " + folder.string());
    // Another user's folder (or a link planted in /tmp) must not take our
    // locks and sockets.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::runtime_error("A pasta " + folder.string() + " não pertence a este usuário.");
    return folder;
}

std::optional<InstanceLock> InstanceLock::Acquire(const std::string &name)
{
    const std::filesystem::path folder = RuntimeFolder();
    const std::filesystem::path path = folder / name;
    // O_CLOEXEC matters to the lock: a flock belongs to the open file, and a child program
    // inheriting the descriptor would keep it held after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Another account's lock, made before the folder was the group's.
        const int error = errno;
        struct stat info {};
        if (error == EACCES && ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid())
            throw std::runtime_error("Não foi possível abrir " + path.string() + ": " + NotSharedWithThisAccount(path));
        // The lstat above may have changed errno, which systemError reads.
        errno = error;
        throw systemError("Não foi possível abrir " + path.string());
    }
    struct stat info {};
    // Only the owner may change the entry's mode, so a lock file made by another account is used
    // as it stands.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid())
        shareEntry(fd, path, folder);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock()
{
    // Closing the descriptor releases the lock. The file stays, for the next Acquire to open.
    if (m_fd >= 0)
        ::close(m_fd);
}

InstanceLock::InstanceLock(InstanceLock &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        // The source must give up the descriptor, or its destructor would close it and drop the
        // lock now held here.
        other.m_fd = -1;
    }
    return *this;
}

PresenceServer::PresenceServer(const std::string &name) : m_path(RuntimeFolder() / name)
{
    const sockaddr_un address = socketAddress(m_path);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw systemError("socket");
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // A socket file left by a killed process answers nobody: take it over.
        if (errno != EADDRINUSE || answers(m_path)) {
            ::close(m_fd);
            throw std::runtime_error("O nome " + name + " já está em uso.");
        }
        ::unlink(m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            const auto error = systemError("bind " + m_path.string());
            ::close(m_fd);
            throw error;
        }
    }
    // The path is passed instead of the descriptor: fchmod on a socket's descriptor does not reach
    // the file that bind created.
    shareEntry(-1, m_path, m_path.parent_path());
    if (::listen(m_fd, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        const auto error = systemError("listen " + m_path.string());
        ::close(m_fd);
        ::unlink(m_path.c_str());
        throw error;
    }
    // Started last, since serve() reads m_fd and m_wake without a lock; they do not change until
    // the thread has been joined.
    m_thread = std::thread([this] { serve(); });
}

PresenceServer::~PresenceServer()
{
    if (m_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    }
    // The thread must be finished before the descriptors it polls are closed.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    ::unlink(m_path.c_str());
}

void PresenceServer::serve()
{
    while (true) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the connections, so a stop request wins over waiting clients.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                ::close(client);
        }
    }
}

bool IsPresent(const std::string &name)
{
    try {
        return answers(RuntimeFolder() / name);
    } catch (const std::exception &) {
        // A folder that cannot be used or a path that is too long counts as not present.
        return false;
    }
}

} // namespace zel::presence

/*
 * Connects to a device over TCP and serves the socket as a PortConnection. OpenTcpPort resolves
 * the host and tries its addresses in order until ConnectWithin returns a connected socket, which
 * TcpPort then owns and closes. The socket stays non-blocking after the connection, so time limits
 * are kept by the poll calls in ReadFd and WriteFd.
 */
#include "module/device/zar_device.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::device {

namespace {

class TcpPort : public PortConnection {
public:
    explicit TcpPort(int fd) : m_fd(fd) {}
    ~TcpPort() override { ::close(m_fd); }
    // The true selects send with MSG_NOSIGNAL, so a connection closed by the peer gives an error
    // and not a SIGPIPE that could end the process.
    void Write(std::string_view bytes) override { WriteFd(m_fd, bytes, 30000, true); }
    std::string Read(std::size_t count, int terminator, int timeoutMs, std::size_t cap) override
    {
        // The true makes a closed connection raise when no byte has come, which tells it apart
        // from a device that is merely silent.
        return ReadFd(m_fd, count, terminator, timeoutMs, cap, true);
    }
    void Purge() override { PurgeFd(m_fd); }

private:
    int m_fd;
};

// Connects without blocking longer than the time-out; -1 and errno on failure.
int ConnectWithin(const addrinfo *ai, int timeoutMs)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // The caller reads errno for its message, and close may change it.
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&pfd, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        // Poll only tells that the attempt has ended; SO_ERROR tells whether it succeeded, with 0
        // for a connection.
        int err = 0;
        socklen_t len = sizeof err;
        if (r == 0)
            err = ETIMEDOUT;
        else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    // Small commands leave at once, and an idle connection is probed. Neither is essential, so the
    // results are not looked at.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

} // namespace

std::unique_ptr<PortConnection> OpenTcpPort(const std::string &host, int port, int connectTimeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    // Resolver failures come as the return value and have their own texts in gai_strerror.
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
        throw EZarDeviceException("Endereço não encontrado: " + host + " (" + ::gai_strerror(rc) + ")");
    int fd = -1;
    int lastError = 0;
    // The time-out holds for each address: three silent ones at 5000 ms take about 15 s. The error
    // reported is that of the last address tried.
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ConnectWithin(ai, connectTimeoutMs);
        if (fd < 0)
            lastError = errno;
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        throw EZarDeviceException("Erro ao conectar em " + host + ":" + service + ": " + std::strerror(lastError));
    return std::make_unique<TcpPort>(fd);
}

} // namespace zel::device

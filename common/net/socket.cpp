/*
 * Wraps the system's stream sockets in an owning class that opens connections and listeners,
 * accepts peers and moves bytes with time-outs. A socket comes from connectTo, listenOn or an
 * accept; a secure channel may then be set on it before traffic starts, and from then on the
 * ordinary receive and send calls go through that channel instead of the descriptor. The try
 * variants hand back errno values without throwing, and accept and receive build on them to throw.
 * The time-outs are kept twice, in the kernel for clear links and in members for the secure
 * channel.
 */
#include "common/net/socket.h"

#include "common/net/store_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zel::net {

namespace {

[[noreturn]] void fail(const std::string &what, int error)
{
    throw SocketError(what + ": " + std::strerror(error));
}

struct AddrInfoDeleter {
    void operator()(addrinfo *info) const noexcept { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Asks for IPv4 and IPv6 alike, so callers walk a list. An empty host becomes null, which means
// the wildcard address when passive and loopback otherwise. getaddrinfo returns codes of its own,
// hence gai_strerror and not errno.
AddrInfoPtr resolve(const std::string &host, std::uint16_t port, bool passive)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo *result = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0)
        throw SocketError("Endereço " + host + " não encontrado: " + gai_strerror(rc));
    return AddrInfoPtr{result};
}

std::string addressText(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return text;
}

} // namespace

Socket::Socket(int fd) noexcept : m_fd(fd) {}

Socket::~Socket()
{
    // The channel works on m_fd, so it goes before the number is closed and free for the system to
    // give to another socket.
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

Socket::Socket(Socket &&other) noexcept
    : m_fd(other.m_fd), m_tls(std::move(other.m_tls)), m_receiveTimeout(other.m_receiveTimeout),
      m_sendTimeout(other.m_sendTimeout)
{
    // Leaves the source without a descriptor, so its destructor does not close the one now owned
    // here. The channel can move along, as the descriptor number does not change.
    other.m_fd = -1;
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    if (this != &other) {
        m_tls.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
        m_tls = std::move(other.m_tls);
        m_receiveTimeout = other.m_receiveTimeout;
        m_sendTimeout = other.m_sendTimeout;
    }
    return *this;
}

// Tries each resolved address in turn and returns the first that connects. The time-out applies to
// each address and not to the name lookup: with 500 ms, two silent addresses take about 1 s. A
// failed attempt's descriptor is closed as `s` leaves its scope, and the exception gives only the
// last error.
Socket Socket::connectTo(const std::string &host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    const AddrInfoPtr addresses = resolve(host, port, false);
    int lastError = ECONNREFUSED;
    for (const addrinfo *a = addresses.get(); a; a = a->ai_next) {
        Socket s{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol)};
        if (!s.valid()) {
            lastError = errno;
            continue;
        }
        int rc = ::connect(s.m_fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{s.m_fd, POLLOUT, 0};
            rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
            if (rc == 0) {
                lastError = ETIMEDOUT;
                continue;
            }
            // poll reports writable for a failed connect as well as for a finished one; SO_ERROR
            // tells which it was.
            int soError = 0;
            socklen_t length = sizeof soError;
            if (rc < 0 || ::getsockopt(s.m_fd, SOL_SOCKET, SO_ERROR, &soError, &length) < 0)
                soError = errno;
            if (soError != 0) {
                lastError = soError;
                continue;
            }
            rc = 0;
        }
        if (rc < 0) {
            lastError = errno;
            continue;
        }
        // Back to blocking, since the later reads and writes take EAGAIN as a time-out that
        // passed.
        const int flags = ::fcntl(s.m_fd, F_GETFL);
        ::fcntl(s.m_fd, F_SETFL, flags & ~O_NONBLOCK);
        const int one = 1;
        ::setsockopt(s.m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    fail("Falha ao conectar em " + host + ":" + std::to_string(port), lastError);
}

Socket Socket::listenOn(const std::string &bindAddress, std::uint16_t port, int backlog)
{
    const AddrInfoPtr addresses = resolve(bindAddress, port, true);
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo *a = addresses.get(); a; a = a->ai_next) {
        Socket s{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol)};
        if (!s.valid()) {
            lastError = errno;
            continue;
        }
        // Lets a restarted server bind its port while old connections on it are still in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(s.m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.m_fd, a->ai_addr, a->ai_addrlen) < 0 || ::listen(s.m_fd, backlog) < 0) {
            lastError = errno;
            continue;
        }
        return s;
    }
    fail("Falha ao escutar em " + bindAddress + ":" + std::to_string(port), lastError);
}

Socket Socket::accept(std::string &peerAddress)
{
    int error = 0;
    Socket socket = tryAccept(peerAddress, error);
    if (error != 0)
        fail("accept", error);
    return socket;
}

Socket Socket::tryAccept(std::string &peerAddress, int &error) noexcept
{
    error = 0;
    while (true) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peerAddress = addressText(address);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return Socket{fd};
        }
        switch (errno) {
        // On Linux, accept on a listener that was shut down fails with EINVAL; error stays 0 to
        // mark an orderly end.
        case EINVAL:
        case EBADF:
            return Socket{}; // shut down
        case EINTR:
        // Errors of the pending connection, not of the listener: Linux
        // reports the network errors of a connection through accept.
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            continue;
        // Shortages such as EMFILE end here. The connection is still queued, so calling again at
        // once fails the same way until something is freed.
        default:
            error = errno;
            return Socket{};
        }
    }
}

std::size_t Socket::receive(char *buffer, std::size_t size)
{
    int error = 0;
    const long n = tryReceive(buffer, size, error);
    if (n >= 0)
        return static_cast<std::size_t>(n);
    if (error == EAGAIN)
        throw SocketTimeout("Tempo de leitura esgotado");
    fail("Falha de leitura do socket", error);
}

long Socket::tryReceive(char *buffer, std::size_t size, int &error) noexcept
{
    error = 0;
    if (m_tls)
        return m_tls->read(buffer, size, m_receiveTimeout, error);
    return receiveWith(0, buffer, size, error);
}

void Socket::sendAll(std::string_view bytes)
{
    if (m_tls) {
        int error = 0;
        if (m_tls->writeAll(bytes, m_sendTimeout, error) == 0)
            return;
        if (error == EAGAIN)
            throw SocketTimeout("Tempo de envio esgotado: o outro lado não lê");
        fail("Falha de escrita no socket", error);
    }
    // send may take only part: of 100000 bytes it might take 65536, leaving 34464 for the next
    // round. The time-out restarts with each round, and after an exception the caller cannot tell
    // how much was sent.
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw SocketTimeout("Tempo de envio esgotado: o outro lado não lê");
            fail("Falha de escrita no socket", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

// A zero timeval tells the kernel to wait for ever, which is what zero or a negative value gives
// here. 1500 ms becomes 1 s and 500000 microseconds.
void setTimeout(int fd, int option, std::chrono::milliseconds timeout)
{
    timeval tv{};
    if (timeout.count() > 0) {
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    }
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) < 0)
        fail("setsockopt", errno);
}

} // namespace

void Socket::sendAllBy(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds stall)
{
    using namespace std::chrono;
    if (m_tls) {
        int error = 0;
        if (m_tls->writeAll(bytes, stall, error, deadline) == 0)
            return;
        if (error == EAGAIN)
            throw SocketTimeout(steady_clock::now() >= deadline
                                    ? "Tempo de envio esgotado: o outro lado não leu a resposta no prazo"
                                    : "Tempo de envio esgotado: o outro lado não lê");
        fail("Falha de escrita no socket", error);
    }
    while (!bytes.empty()) {
        // A peer that takes a few bytes now and then must not stretch the
        // send for ever: each wait is what is left of the whole.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        // Must stop before setTimeout, where zero would mean no limit. Rounding up keeps a
        // remainder of 0.4 ms at 1 ms, so only a deadline truly reached gives zero or less.
        if (left.count() <= 0)
            throw SocketTimeout("Tempo de envio esgotado: o outro lado não leu a resposta no prazo");
        // The shorter limit wins: with a 30 s stall and 12 s left, this send waits at most 12 s;
        // without a stall limit, it may use all that is left.
        setTimeout(m_fd, SO_SNDTIMEO, stall.count() > 0 ? std::min(stall, left) : left);
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Before the deadline it was the stall limit that ran out; after it, the top of
                // the loop throws.
                if (steady_clock::now() < deadline)
                    throw SocketTimeout("Tempo de envio esgotado: o outro lado não lê");
                continue; // the deadline's own message
            }
            fail("Falha de escrita no socket", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Socket::setReceiveTimeout(std::chrono::milliseconds timeout)
{
    setTimeout(m_fd, SO_RCVTIMEO, timeout);
    m_receiveTimeout = timeout;
}

void Socket::setSendTimeout(std::chrono::milliseconds timeout)
{
    setTimeout(m_fd, SO_SNDTIMEO, timeout);
    m_sendTimeout = timeout;
}

void Socket::startSecureClient(const StoreKey &key, std::chrono::milliseconds timeout)
{
    m_tls = std::make_unique<TlsChannel>(m_fd, TlsChannel::Role::Client, key, timeout);
}

void Socket::beginSecureServer(const StoreKey &key)
{
    // secure() is true from here on, before the handshake has finished.
    m_tls = std::make_unique<TlsChannel>(m_fd, TlsChannel::Role::Server, key);
}

void Socket::setBlocking(bool blocking)
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0)
        fail("fcntl", errno);
}

long Socket::receiveNow(char *buffer, std::size_t size, int &error) noexcept
{
    error = 0;
    // Reads the descriptor itself: on a secure link this would take encrypted bytes that the
    // channel then misses. MSG_DONTWAIT affects this call alone.
    return receiveWith(MSG_DONTWAIT, buffer, size, error);
}

long Socket::receiveWith(int flags, char *buffer, std::size_t size, int &error) noexcept
{
    while (true) {
        const ssize_t n = ::recv(m_fd, buffer, size, flags);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return -1;
    }
}

void Socket::shutdownBoth() noexcept
{
    // The descriptor is not closed here: another thread may still be in a call on it, and its
    // number could be reused at once.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::uint16_t Socket::localPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        fail("getsockname", errno);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    // Ports are stored in network order: on a little-endian machine 8080 (0x1F90) would read as
    // 36895 without ntohs.
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

} // namespace zel::net

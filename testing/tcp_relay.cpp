#include "testing/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zel::testing {

namespace {

sockaddr_in endereco(const std::string &address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("relay: not an IPv4 address: " + address);
    return a;
}

// Writes all of it; false when the other side has gone.
bool escreveTudo(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the test process.
        const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

TcpRelay::TcpRelay(const std::string &address, std::uint16_t port, std::uint16_t target) : m_target(target)
{
    if (::pipe(m_stop) != 0)
        throw std::runtime_error("relay: pipe failed");
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a = endereco(address, port);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 16) != 0) {
        // Saved first, since the closes below may overwrite errno.
        const int error = errno;
        if (m_listen >= 0)
            ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        throw std::runtime_error("relay: cannot listen on " + address + ": " + std::strerror(error));
    }
    // Asked back from the kernel because port 0 makes bind pick a free one.
    socklen_t size = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &size);
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay()
{
    // The byte is never read, so the pipe stays readable and this one write wakes the acceptor and
    // every pump.
    const char x = 'x';
    [[maybe_unused]] const auto n = ::write(m_stop[1], &x, 1);
    // Joined before the list is taken, so no thread can be added afterwards.
    m_acceptor.join();
    std::vector<std::thread> threads;
    {
        // Only the swap is under the lock: a pump may need the mutex to finish, and joining while
        // holding it would deadlock.
        std::lock_guard lock{m_mutex};
        threads.swap(m_threads);
    }
    for (std::thread &t : threads)
        t.join();
    ::close(m_listen);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

void TcpRelay::acceptLoop()
{
    while (true) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_accepted;
        std::lock_guard lock{m_mutex};
        // Decided at accept and copied into the thread, so a later cutNext does not alter
        // connections already running. After a count of 2, the next two accepted are cut and the
        // third passes.
        const bool cut = m_toCut > 0;
        if (cut)
            --m_toCut;
        m_threads.emplace_back([this, client, cut, how = m_how] { pump(client, cut, how); });
    }
}

void TcpRelay::cutNext(int count, Cut how)
{
    std::lock_guard lock{m_mutex};
    m_toCut = count;
    m_how = how;
}

void TcpRelay::pump(int client, bool cut, Cut how)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = endereco("127.0.0.1", m_target);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        ::close(client);
        return;
    }
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    char buffer[65536];
    bool open = true;
    while (open) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        for (int i = 0; i < 2 && open; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // Index 1 is the upstream side: the request has already been forwarded, and this first
            // piece of the reply is neither recorded nor passed on.
            if (cut && i == 1 && n > 0) {
                ++m_cut;
                if (how == Cut::Silence) {
                    // Held: whatever comes from either side goes nowhere.
                    while (true) {
                        pollfd held[2] = {{client, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                        if (::poll(held, 2, -1) < 0 && errno == EINTR)
                            continue;
                        if (held[1].revents || ::recv(client, buffer, sizeof buffer, 0) <= 0)
                            break;
                    }
                } else if (how == Cut::Reset) {
                    // Lingering on with zero seconds makes the close below send a reset instead of
                    // an orderly end.
                    const linger now{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                }
                open = false;
                break;
            }
            if (n > 0) {
                std::lock_guard lock{m_mutex};
                m_seen.append(buffer, static_cast<std::size_t>(n));
            }
            // 1 - i picks the opposite socket. End of stream or an error on either side ends both
            // directions.
            if (n <= 0 || !escreveTudo(fds[1 - i].fd, buffer, n))
                open = false;
        }
    }
    ::close(upstream);
    ::close(client);
}

} // namespace zel::testing

namespace zel::testing {

std::string TcpRelay::seen() const
{
    // Copied under the lock, as pumps may still be appending; both directions share the one string
    // in the order recorded.
    std::lock_guard lock{m_mutex};
    return m_seen;
}

} // namespace zel::testing

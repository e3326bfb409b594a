/*
 * Keeps a loopback server busy with idle or short connections and measures what a client still
 * gets from it. A ConnectionFlood starts one thread, which owns the sockets and replaces those
 * that close; its callers see that work through atomic counters and end it through a stop flag.
 * shortConnections and measureServed run in the caller's thread instead. measureServed collects
 * its timings in a ServedShare, which sums them up as a median, a worst case and a line of text.
 */
#include "testing/connection_flood.h"

#include "common/net/server_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace zel::testing {

using Clock = std::chrono::steady_clock;

ConnectionFlood::ConnectionFlood(std::uint16_t port, int count, std::string source, std::chrono::seconds longest,
                                 std::string hello)
    : m_port(port), m_count(count), m_source(std::move(source)), m_hello(std::move(hello))
{
    const auto until = Clock::now() + longest;
    // Started in the body, once the members that run reads have been initialised.
    m_thread = std::thread([this, until] { run(until); });
}

ConnectionFlood::~ConnectionFlood()
{
    // The thread sees the flag after at most one 20 ms poll, and closes its sockets before join
    // returns.
    m_stop = true;
    m_thread.join();
}

bool ConnectionFlood::waitHeld(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    // m_established never goes down, so it counts handshakes and not connections still open: with
    // a count of 100, 70 held and 30 already closed by the server also reach it.
    while (m_established < m_count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
}

int ConnectionFlood::openOne() noexcept
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Binding with port 0 fixes the source address and leaves the port to the system. EINPROGRESS
    // is the usual result of a non-blocking connect; run learns the outcome later.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    ++m_opened;
    return fd;
}

void ConnectionFlood::run(Clock::time_point until)
{
    // A connection waits for its handshake (POLLOUT), then for the server
    // to close it (POLLIN). A few handshakes at once: a burst past the
    // server's accept queue would leave connections the client counts and
    // the server never saw (SYN cookies), which hold nothing.
    constexpr std::size_t kConnectingAtOnce = 32;
    std::vector<pollfd> fds;
    std::size_t connecting = 0;
    const auto open = [&] {
        // connecting equals the number of entries still waiting for POLLOUT. With a count of 100
        // the first call opens 32; once ten of those finish, the next call opens ten more.
        while (static_cast<int>(fds.size()) < m_count && connecting < kConnectingAtOnce && !m_stop) {
            const int fd = openOne();
            if (fd < 0)
                return;
            fds.push_back(pollfd{fd, POLLOUT, 0});
            ++connecting;
        }
    };
    open();
    while (!m_stop && Clock::now() < until) {
        // On a timeout there may still be room to fill after a failed openOne; with no sockets at
        // all, poll is just a 20 ms pause between attempts.
        if (::poll(fds.data(), fds.size(), 20) <= 0) {
            open();
            continue;
        }
        for (pollfd &p : fds) {
            if (p.revents == 0)
                continue;
            if (p.events == POLLOUT) {
                --connecting;
                int error = 0;
                socklen_t length = sizeof error;
                // Writable says that the attempt ended, not that it succeeded; SO_ERROR tells
                // which.
                if (!(p.revents & (POLLERR | POLLHUP)) &&
                    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                    ++m_established;
                    p.events = POLLIN;
                    p.revents = 0;
                    // Small enough for the socket's buffer: all of it goes at once.
                    if (!m_hello.empty() && ::send(p.fd, m_hello.data(), m_hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                                                static_cast<ssize_t>(m_hello.size())) {
                        ::close(p.fd);
                        // Marks the entry for the erase_if below, as removing it here would upset
                        // the loop over fds.
                        p.fd = -1;
                    }
                    continue;
                }
            } else {
                // The server says nothing to a silent peer, and answers one
                // that opened its link: readable then means an answer, else
                // closed (or refused).
                char bytes[4096];
                // Zero (the peer closed) and an error both fall through to the close. Bytes beyond
                // 4096 stay readable for the next poll.
                if (::recv(p.fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
                    if (!m_hello.empty())
                        ++m_answered;
                    continue;
                }
            }
            ::close(p.fd);
            p.fd = -1;
        }
        // Erased before open, which compares fds.size() with m_count and would otherwise count
        // dead entries as held.
        std::erase_if(fds, [](const pollfd &p) { return p.fd < 0; });
        open();
    }
    for (const pollfd &p : fds)
        ::close(p.fd);
}

void shortConnections(std::uint16_t port, int count, const std::string &bytes, bool reset)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            if (!bytes.empty())
                (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (reset) {
                // Lingering on with a time of zero makes close send a reset and drop unsent data.
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
        }
        ::close(fd);
    }
}

double ServedShare::median() const
{
    if (milliseconds.empty())
        return 0;
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    // For an even number this is the upper of the middle two: 10, 20, 30 and 40 give 30.
    return sorted[sorted.size() / 2];
}

double ServedShare::worst() const
{
    return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
}

std::string ServedShare::text() const
{
    char line[160];
    std::snprintf(line, sizeof line, "served %d/%d (%.1f %%), latency median %.1f ms, worst %.1f ms", served, asked,
                  percent(), median(), worst());
    return line;
}

ServedShare measureServed(std::uint16_t port, const net::StoreKey &key, const std::string &command,
                          const std::string &payload, const std::string &reply, int requests,
                          std::chrono::milliseconds pause, std::chrono::milliseconds patience)
{
    ServedShare share;
    for (int i = 0; i < requests; ++i) {
        ++share.asked;
        const auto start = Clock::now();
        const auto deadline = start + patience;
        // Declared outside the link's block, because its callback refers to them and the result is
        // read after the link is gone.
        std::mutex mutex;
        std::condition_variable answered;
        bool got = false;
        Clock::time_point answeredAt;
        {
            net::TServerListener link;
            link.SetHost("127.0.0.1");
            link.SetPort(port);
            link.SetStoreKey(key);
            link.SetRetryPause(std::chrono::milliseconds{100});
            link.SetOnListener([&](const std::string &frame, const std::string &) {
                if (frame != reply)
                    return;
                std::lock_guard lock{mutex};
                answeredAt = Clock::now();
                got = true;
                answered.notify_all();
            });
            link.Start();
            // A request written while the link is down is lost, as at a
            // checkout: it is written again once the link is back.
            bool sent = false;
            // Connecting and sending use up the same patience as the reply. If the deadline passes
            // before a write succeeds, the wait below ends at once and the request counts as asked
            // but not served.
            while (!sent && Clock::now() < deadline) {
                if (link.IsConnected()) {
                    try {
                        link.Write(command, payload);
                        sent = true;
                        break;
                    } catch (const std::exception &) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds{2});
            }
            std::unique_lock lock{mutex};
            answered.wait_until(lock, deadline, [&] { return got; });
            link.Terminate();
        }
        if (got) {
            ++share.served;
            // Timed from before the link was made, so connecting is included; unanswered requests
            // add no entry and show up in the percentage alone.
            share.milliseconds.push_back(std::chrono::duration<double, std::milli>(answeredAt - start).count());
        }
        std::this_thread::sleep_for(pause);
    }
    return share;
}

} // namespace zel::testing

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

/// Makes a peer that listens on 127.0.0.1 only (the private Firebird server,
/// a store server) reachable at another loopback address: every connection
/// made to <address>:<port> is joined, both ways, to 127.0.0.1:<target>
/// until either side closes or the relay is destroyed. Port 0 takes a free
/// one (read it back with port()).
class TcpRelay {
public:
    TcpRelay(const std::string &address, std::uint16_t port, std::uint16_t target);
    /// Closes the listening socket and every relayed connection, and waits
    /// for their threads.
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    std::uint16_t port() const noexcept { return m_port; }

    /// How a cut link ends for the client: reset (RST), closed (end of
    /// stream), or silent (held open, nothing more forwarded).
    enum class Cut { Reset, Close, Silence };
    /// The next `count` connections are cut when the target first answers:
    /// the client's opening reaches the target, the answer never reaches
    /// the client (a link lost in the middle of a handshake).
    void cutNext(int count, Cut how);
    /// Connections cut so far.
    int cut() const noexcept { return m_cut; }
    /// Connections accepted so far.
    int accepted() const noexcept { return m_accepted; }
    /// Every byte that crossed the relay so far, both ways, in arrival order
    /// (what someone listening on the network would see).
    std::string seen() const;

private:
    void acceptLoop();
    void pump(int client, bool cut, Cut how);

    int m_listen = -1;
    int m_stop[2] = {-1, -1}; // a pipe: readable once the relay stops
    std::uint16_t m_port = 0;
    std::uint16_t m_target = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_cut{0};
    int m_toCut = 0; // under m_mutex
    Cut m_how = Cut::Reset;
    mutable std::mutex m_mutex;
    std::string m_seen;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace zel::testing

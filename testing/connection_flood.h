#pragma once

#include "common/net/store_link.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

/// A hostile neighbour on 127.0.0.1:<port>: holds `count` connections that
/// never send a byte, from its own source address ("127.0.0.2" looks like
/// another machine of the store's network), each one closed by the server
/// opened again at once while the flood lasts. With `hello`, each sends
/// those bytes once it is established (a frame that opens a clear link),
/// reads what comes back and stays silent. Ends when destroyed, or at
/// `longest` (a flood never outlives its test).
class ConnectionFlood {
public:
    ConnectionFlood(std::uint16_t port, int count, std::string source = "127.0.0.1",
                    std::chrono::seconds longest = std::chrono::seconds{120}, std::string hello = {});
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood &) = delete;
    ConnectionFlood &operator=(const ConnectionFlood &) = delete;

    /// Connections opened so far (the first ones and their replacements).
    long opened() const noexcept { return m_opened; }
    /// Waits until `count` connections were established (the server's side
    /// took them, whatever it did next), bounded by `timeout`.
    bool waitHeld(std::chrono::milliseconds timeout) const;
    /// Connections the server answered (their link opened), so far.
    long answered() const noexcept { return m_answered; }

private:
    int openOne() noexcept;
    void run(std::chrono::steady_clock::time_point until);

    std::uint16_t m_port;
    int m_count;
    std::string m_source;
    std::string m_hello;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_answered{0};
    std::atomic<long> m_opened{0};
    std::atomic<long> m_established{0};
    std::thread m_thread;
};

/// Opens `count` connections one after another from 127.0.0.1, sends
/// `bytes` on each and closes it; with `reset`, closes with a reset instead
/// of an orderly close.
void shortConnections(std::uint16_t port, int count, const std::string &bytes, bool reset);

/// What a real client got from a server while something else went on: how
/// many requests were answered, and how long each answered one took.
struct ServedShare {
    int asked = 0;
    int served = 0;
    std::vector<double> milliseconds; // of the answered ones
    double percent() const { return asked == 0 ? 0 : 100.0 * served / asked; }
    double median() const;
    double worst() const;
    /// "served 39/40 (97.5 %), latency median 12.3 ms, worst 80.1 ms"
    std::string text() const;
};

/// The checkout's side of a link (the command client, reconnecting for
/// every request, with the store's key when one is given): `requests`
/// requests of `command` with `payload`, each on a new link, each served
/// when a frame named `reply` comes back within `patience`.
ServedShare measureServed(std::uint16_t port, const net::StoreKey &key, const std::string &command,
                          const std::string &payload, const std::string &reply, int requests,
                          std::chrono::milliseconds pause = std::chrono::milliseconds{150},
                          std::chrono::milliseconds patience = std::chrono::seconds{10});

} // namespace zel::testing

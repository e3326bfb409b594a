#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::net {

class StoreKey;
class TlsChannel;

/// A failed socket call; the message names the call and the system's cause.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A receive or send that made no progress within the socket's time-out.
class SocketTimeout : public SocketError {
public:
    using SocketError::SocketError;
};

/// Owns one socket descriptor and closes it when it goes away. Only this
/// class and socket.cpp call the socket functions of the system.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept;
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;

    bool valid() const noexcept { return m_fd >= 0; }
    int fd() const noexcept { return m_fd; }

    /// Connects to host:port (a name or an address) within the time-out.
    static Socket connectTo(const std::string &host, std::uint16_t port, std::chrono::milliseconds timeout);
    /// Listens on the bind address ("127.0.0.1", "0.0.0.0", "::"); port 0
    /// takes any free port (see localPort).
    static Socket listenOn(const std::string &bindAddress, std::uint16_t port, int backlog = 64);

    /// Waits for a connection; an invalid socket when the listener was shut
    /// down. Errors that belong to one pending connection (it was reset,
    /// refused by a firewall, its network went away) are passed over; a
    /// shortage of descriptors or memory throws SocketError, and the
    /// pending connection stays queued for a later call.
    Socket accept(std::string &peerAddress);
    /// The same without throwing: an invalid socket with error 0 when shut
    /// down, with the errno value of the shortage otherwise.
    Socket tryAccept(std::string &peerAddress, int &error) noexcept;
    /// Receives up to size bytes; 0 when the peer closed. Throws SocketError,
    /// SocketTimeout when the receive time-out passed with nothing read.
    std::size_t receive(char *buffer, std::size_t size);
    /// The same without throwing: bytes read (0: the peer closed), or -1
    /// with the errno value in error (EAGAIN: the time-out passed).
    long tryReceive(char *buffer, std::size_t size, int &error) noexcept;
    /// Sends every byte (no SIGPIPE). Throws SocketError, SocketTimeout when
    /// the peer took no byte within the send time-out.
    void sendAll(std::string_view bytes);
    /// The same by a deadline: each send waits at most `stall` for the peer
    /// to take a byte, and all of them end by `deadline`; SocketTimeout when
    /// either passes. Leaves the socket's send time-out changed.
    void sendAllBy(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                   std::chrono::milliseconds stall);
    /// Time-outs of each receive and each send without progress (zero: none).
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    void setSendTimeout(std::chrono::milliseconds timeout);
    /// Ends reading and writing; a thread blocked in receive or accept
    /// returns. Safe to call from another thread while the socket is in use.
    void shutdownBoth() noexcept;

    std::uint16_t localPort() const;

    /// Turns the connection into the store's secure link (TLS keyed by the
    /// store key) within `timeout`; afterwards receive and send go through
    /// it. Throws SocketError when the server does not hold the key.
    void startSecureClient(const StoreKey &key, std::chrono::milliseconds timeout);
    /// The server's side: the link set up, its handshake left to the caller
    /// (secureChannel()->handshakeStep), so that nobody waits on one peer.
    void beginSecureServer(const StoreKey &key);
    TlsChannel *secureChannel() const noexcept { return m_tls.get(); }
    bool secure() const noexcept { return m_tls != nullptr; }

    /// Switches the descriptor between blocking and non-blocking calls.
    void setBlocking(bool blocking);
    /// Receives what has arrived, without waiting: bytes read (0: the peer
    /// closed), or -1 with the errno value in error (EAGAIN: nothing yet).
    /// Clear links only.
    long receiveNow(char *buffer, std::size_t size, int &error) noexcept;

private:
    /// recv with `flags`, EINTR retried: bytes read, or -1 with the errno
    /// value in `error` (EAGAIN: nothing within the time-out, or yet).
    long receiveWith(int flags, char *buffer, std::size_t size, int &error) noexcept;

    int m_fd = -1;
    std::unique_ptr<TlsChannel> m_tls;
    // The time-outs as set, for the secure link (which waits on its own).
    std::chrono::milliseconds m_receiveTimeout{0};
    std::chrono::milliseconds m_sendTimeout{0};
};

} // namespace zel::net

#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::net {

/// A failed socket call; the message names the call and the system's cause.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Owns one socket descriptor and closes it when it goes away. Only this
/// class and socket.cpp call the socket functions of the system.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : m_fd(fd) {}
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

    /// Waits for a connection; an invalid socket when the listener was shut down.
    Socket accept(std::string &peerAddress);
    /// Receives up to size bytes; 0 when the peer closed. Throws SocketError.
    std::size_t receive(char *buffer, std::size_t size);
    /// Sends every byte (no SIGPIPE). Throws SocketError.
    void sendAll(std::string_view bytes);
    /// Ends reading and writing; a thread blocked in receive or accept
    /// returns. Safe to call from another thread while the socket is in use.
    void shutdownBoth() noexcept;

    std::uint16_t localPort() const;

private:
    int m_fd = -1;
};

} // namespace zel::net

#include "testing/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zel::testing {

namespace {

// The lowest port of the kernel's range for outgoing connections and
// bind(0) (/proc/sys/net/ipv4/ip_local_port_range; Linux's default when
// unreadable).
int ephemeralLow()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    if (!(in >> low) || low < 1)
        return 32768;
    return low;
}

// Whether a listening socket could take 127.0.0.1:`port` now (the servers
// set SO_REUSEADDR too, so a port that only has connections in TIME_WAIT is
// free for them).
bool bindsNow(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::uint16_t freeLoopbackPort()
{
    // A port the kernel picks is one of its ephemeral range, which every
    // outgoing connection draws from too: with tests side by side, some
    // opening thousands of connections, a port picked there and let go is
    // often some connection's own by the time the server binds it. So the
    // pick is at random below that range, where only servers bind.
    constexpr int kLowest = 10000;
    const int low = ephemeralLow();
    if (low - 1 > kLowest + 1000) {
        std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()) ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> pick(kLowest, low - 1);
        for (int attempt = 0; attempt < 500; ++attempt) {
            const auto port = static_cast<std::uint16_t>(pick(random));
            if (bindsNow(port))
                return port;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("no free port on 127.0.0.1: ") + std::strerror(error));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool portAnswers(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace zel::testing

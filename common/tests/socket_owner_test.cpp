// Whose the other end of a loopback connection is, as the kernel says: only
// a live end is anyone's.
#include "common/net/socket_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using zel::net::LoopbackPeerOwner;
using zel::net::LoopbackServerOwner;

/// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

/// A listener on 127.0.0.1 and a client connected to it.
struct Pair {
    Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    Fd client{::socket(AF_INET, SOCK_STREAM, 0)};
    Pair()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 8), 0);
        EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
};

/// Whether `condition` comes true within a generous deadline: the kernel
/// takes a moment over a handshake or a close on a busy machine.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    return true;
}

TEST(SocketOwner, OnlyALiveEndIsAnyones)
{
    Pair pair;
    bool loopback = false;
    // The service's end still waits in its listener's queue: it is the
    // listener's account's.
    EXPECT_TRUE(eventually([&] { return LoopbackServerOwner(pair.client.get(), loopback) == ::geteuid(); }));
    EXPECT_TRUE(loopback);
    Fd accepted{::accept(pair.listener.get(), nullptr, nullptr)};
    ASSERT_GE(accepted.get(), 0);
    EXPECT_EQ(LoopbackPeerOwner(accepted.get(), loopback), ::geteuid());
    EXPECT_TRUE(loopback);
    EXPECT_EQ(LoopbackServerOwner(pair.client.get(), loopback), ::geteuid());

    // The client closes first: its end turns into a row the kernel writes
    // as root's, and is nobody's.
    pair.client.reset();
    EXPECT_TRUE(eventually([&] { return !LoopbackPeerOwner(accepted.get(), loopback); }));
    EXPECT_TRUE(loopback);
}

TEST(SocketOwner, AServerEndThatClosedIsNobodys)
{
    Pair pair;
    Fd accepted{::accept(pair.listener.get(), nullptr, nullptr)};
    ASSERT_GE(accepted.get(), 0);
    accepted.reset();
    bool loopback = false;
    EXPECT_TRUE(eventually([&] { return !LoopbackServerOwner(pair.client.get(), loopback); }));
    EXPECT_TRUE(loopback);
}

} // namespace

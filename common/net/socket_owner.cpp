#include "common/net/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zel::net {

namespace {

// The kernel answers while the request is sent; this bounds a wait that
// should never happen.
constexpr long kAnswerMicroseconds = 500'000;

bool onLoopback(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6)
        return false;
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

/// An address and port in the kernel's form of a connection's end.
void fillEnd(const sockaddr_storage &address, __be16 &port, __be32 (&words)[4])
{
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        port = in.sin_port;
        words[0] = in.sin_addr.s_addr;
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        port = in6.sin6_port;
        std::memcpy(words, &in6.sin6_addr, sizeof words);
    }
}

/// What the kernel holds of the peer's end of this connection.
struct PeerEnd {
    std::uint8_t state = 0;
    uid_t uid = 0;
    std::uint32_t inode = 0;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

/// Asks the kernel for the one socket whose local end is `theirs` and whose
/// remote end is `mine`; empty when there is none or it cannot be asked.
std::optional<PeerEnd> askKernel(const sockaddr_storage &mine, const sockaddr_storage &theirs)
{
    const Descriptor diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd() < 0)
        return std::nullopt;
    const timeval wait{0, kAnswerMicroseconds};
    ::setsockopt(diag.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump of the table
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = static_cast<std::uint8_t>(theirs.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1U << TCP_ESTABLISHED;
    fillEnd(theirs, request.id.idiag_sport, request.id.idiag_src);
    fillEnd(mine, request.id.idiag_dport, request.id.idiag_dst);
    request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    ssize_t received = 0;
    do
        received = ::recv(diag.fd(), answer, sizeof answer, 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;
    auto length = static_cast<unsigned>(received);
    for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) // an error (no such socket) or the end
            return std::nullopt;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        inet_diag_msg row;
        std::memcpy(&row, NLMSG_DATA(h), sizeof row);
        // The lookup falls back to a listener of their port: only the
        // connection itself answers.
        if (row.id.idiag_sport != request.id.idiag_sport || row.id.idiag_dport != request.id.idiag_dport)
            return std::nullopt;
        return PeerEnd{row.idiag_state, static_cast<uid_t>(row.idiag_uid), row.idiag_inode};
    }
    return std::nullopt;
}

std::optional<PeerEnd> loopbackPeerEnd(int fd, bool &loopback)
{
    loopback = false;
    sockaddr_storage mine{};
    sockaddr_storage theirs{};
    socklen_t mineSize = sizeof mine;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &mineSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &theirsSize) != 0 || !onLoopback(theirs) ||
        mine.ss_family != theirs.ss_family)
        return std::nullopt;
    loopback = true;
    const std::optional<PeerEnd> end = askKernel(mine, theirs);
    if (!end || end->state != TCP_ESTABLISHED)
        return std::nullopt;
    return end;
}

} // namespace

std::optional<uid_t> LoopbackPeerOwner(int fd, bool &loopback)
{
    const std::optional<PeerEnd> end = loopbackPeerEnd(fd, loopback);
    if (!end || end->inode == 0)
        return std::nullopt;
    return end->uid;
}

std::optional<uid_t> LoopbackServerOwner(int fd, bool &loopback)
{
    const std::optional<PeerEnd> end = loopbackPeerEnd(fd, loopback);
    if (!end)
        return std::nullopt;
    return end->uid;
}

} // namespace zel::net

#include "common/net/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace zel::net {

namespace {

/// An address and port as the kernel's table writes them: the address's
/// 32-bit words as stored, in hexadecimal, then the port.
std::string tableText(const sockaddr_storage &address)
{
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        std::uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      ntohs(in6.sin6_port));
    }
    return text;
}

bool onLoopback(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6)
        return false;
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

} // namespace

std::optional<uid_t> LoopbackPeerOwner(int fd, bool &loopback)
{
    loopback = false;
    sockaddr_storage mine{};
    sockaddr_storage theirs{};
    socklen_t mineSize = sizeof mine;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &mineSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &theirsSize) != 0 || !onLoopback(theirs))
        return std::nullopt;
    loopback = true;
    // Their row: their end as its local address, this end as its remote one.
    const std::string local = tableText(theirs);
    const std::string remote = tableText(mine);
    std::ifstream table(theirs.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues, timer, retransmits;
        long uid = -1;
        if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (from == local && to == remote && uid >= 0)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

} // namespace zel::net

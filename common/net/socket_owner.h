#pragma once

#include <sys/types.h>

#include <optional>

namespace zel::net {

/// Who holds the other end of a connected TCP socket, when that end is on
/// this machine's loopback: the kernel's table of TCP sockets
/// (/proc/net/tcp, /proc/net/tcp6) gives the account that owns each one,
/// and an accepted connection belongs to the account that opened the
/// listening socket. `loopback` says whether the peer is on the loopback at
/// all; the answer is empty when it is not, or when no socket matches (the
/// peer closed meanwhile).
std::optional<uid_t> LoopbackPeerOwner(int fd, bool &loopback);

} // namespace zel::net

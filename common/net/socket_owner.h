#pragma once

#include <sys/types.h>

#include <optional>

namespace zel::net {

/// Whose the other end of a connected TCP socket is, when that end is on
/// this machine's loopback: the kernel is asked about that one connection
/// (its socket-diagnostic netlink, looked up by the exact pair of
/// addresses and ports), so the answer costs the same however many sockets
/// the machine holds. Only an established end counts: a closed one (a
/// time-wait row, a half-closed or orphaned socket) is nobody's, and the
/// kernel would say uid 0 of it. `loopback` says whether the peer is on the
/// loopback at all; the answer is empty when it is not, when the kernel
/// cannot be asked, or when no live socket holds that end.
///
/// LoopbackPeerOwner is for a connection this process accepted: the
/// client's end must also be a socket a process holds (one with an inode).
/// Ask it once, when the connection is accepted, before anything of it is
/// read, and keep the answer: a client that closes first must not become
/// someone else's afterwards.
std::optional<uid_t> LoopbackPeerOwner(int fd, bool &loopback);

/// For a connection this process opened: the server's end, accepted or
/// still waiting in its listener's queue (then it has no inode yet, and is
/// the listener's account's).
std::optional<uid_t> LoopbackServerOwner(int fd, bool &loopback);

} // namespace zel::net

#pragma once

#include <chrono>
#include <cstddef>

namespace zel::net {

/// What one TServer lets its peers take of the machine. The services read
/// these from their settings; the defaults suit a store's network.
struct ServerLimits {
    /// Connections served at once: those that opened their link (the secure
    /// link's handshake done, or on a clear link the first frame's lines
    /// read). A link that opens while this many are served makes room: the
    /// link idle the longest among those past the idleKept oldest goes (one
    /// without the store's key before any with it), so that a crowd that
    /// opened its links and stays silent cannot keep a real client out. A
    /// link handling a request is never dropped; with every one busy or
    /// kept, the new link is closed.
    std::size_t maxConnections = 256;
    /// Connections still opening their link, held at once. They wait
    /// together on one thread, never in a serving slot; a new connection
    /// while this many wait drops one of them: one that never sent a byte
    /// (or already closed) before one on its way, and among those the one
    /// idle the longest, so a crowd of silent peers cannot keep a real
    /// client out.
    std::size_t maxOpening = 512;
    /// Connections one address may hold, opening or served (zero: no cap).
    /// Over it, room is made among that address's connections as above:
    /// one still opening, else its served link idle the longest; the new
    /// one is closed only when none may go. The address's real clients
    /// share the cap with whoever floods from it, so making room, not
    /// refusing, keeps them served. A service whose peers all share one
    /// address (the invoice service: every peer is this machine) sets zero.
    std::size_t maxPerPeer = 32;
    /// Time a new connection has to open its link before it is closed (no
    /// longer than idleTimeout when that is shorter).
    std::chrono::milliseconds openTimeout{std::chrono::seconds{5}};
    /// A connection that sends no byte for this long while the server waits
    /// for its next request is closed (zero: never). Clients that keep their
    /// link (TServerListener) connect again at once.
    std::chrono::milliseconds idleTimeout{std::chrono::minutes{10}};
    /// The oldest connections, up to this many, are never closed for being
    /// idle: a service whose few clients keep their link between requests
    /// keeps theirs, while a crowd of idle newcomers is still closed.
    std::size_t idleKept = 0;
    /// Request payload bytes all connections together may hold at once. A
    /// request whose payload would pass it waits, before its payload is
    /// read, until enough is free; one request alone is always admitted, so
    /// a payload as large as the frame limit is still served.
    std::size_t maxBytesInFlight = 256u * 1024 * 1024;
    /// A write to a peer that takes no byte for this long fails and the peer
    /// is dropped (zero: wait for ever).
    std::chrono::milliseconds sendTimeout{std::chrono::seconds{30}};
    /// Each reply, whatever the peer takes meanwhile, must be sent within
    /// sendTimeout plus its size at this rate (bytes per second), or the
    /// peer is dropped: a peer that reads a few bytes now and then would
    /// otherwise hold its thread for as long as it likes. Not applied when
    /// sendTimeout is zero.
    std::size_t sendBytesPerSecond = 64 * 1024;
};

} // namespace zel::net

#pragma once

#include <chrono>
#include <cstddef>

namespace zel::net {

/// What one TServer lets its peers take of the machine. The services read
/// these from their settings; the defaults suit a store's network.
struct ServerLimits {
    /// Connections served at once. A connection over the cap is accepted and
    /// closed at once (no frame is read or written on it).
    std::size_t maxConnections = 256;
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

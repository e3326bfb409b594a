#pragma once

#include <cstdint>

// Ports on 127.0.0.1 for the doubles and servers the tests start.
namespace zel::testing {

/// A port nothing listens on right now, picked at random below the kernel's
/// range for outgoing connections, so that no connection of another test
/// takes it before the server binds it (throws when none can be had).
std::uint16_t freeLoopbackPort();

/// Whether something accepts connections on 127.0.0.1:`port`.
bool portAnswers(std::uint16_t port);

} // namespace zel::testing

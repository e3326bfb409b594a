#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

// What the HTTPS doubles of outside peers (tax authority, banks) share.
namespace zel::testing {

/// Header names and the like, compared without regard to ASCII case.
bool EqualsNoCase(const std::string &a, const std::string &b);

/// The value of the first header of that name (any case) in a recorded
/// request, or nullptr.
const std::string *FindHeader(const std::vector<std::pair<std::string, std::string>> &headers,
                              const std::string &name);

/// The subject of the client certificate a TLS peer presented (RFC 2253
/// form), empty when it presented none.
std::string PeerSubject(const SSL *ssl);

/// Binds the server to a free port of 127.0.0.1, starts it listening on
/// the thread and waits until it runs (stop() reaches only a running
/// server). Throws std::runtime_error naming `who` when it cannot bind.
int ListenOnLoopback(httplib::SSLServer &server, std::thread &thread, const std::string &who);

} // namespace zel::testing

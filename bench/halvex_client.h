#pragma once

// A checkout's link to the store server as the benchmarks drive it.

#include "common/net/frame.h"
#include "common/net/socket.h"
#include "common/net/store_link.h"
#include "store_server/halvex_settings.h"
#include "testing/firebird_server.h"
#include "testing/store_key.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::bench {

/// The store server's cap on a reply's payload.
inline constexpr std::size_t kPayloadCap = 64u * 1024 * 1024;

/// One checkout's link (secure with the store's key, clear without): a
/// frame out, the frames in up to the echo. The
/// reply is kept as it came (deflated) and checked after the timing: the
/// checkouts do that work on their own machines, and here it would compete
/// with the store server for the cores (and lengthen the reference's turns).
class Client {
public:
    Client(std::uint16_t port, const net::StoreKey &key)
        : Client(net::Socket::connectTo("127.0.0.1", port, std::chrono::seconds(5)), key, std::chrono::seconds(120),
                 std::chrono::seconds(10))
    {
    }

    /// Over a link already connected (e.g. from an address of its own).
    Client(net::Socket socket, const net::StoreKey &key, std::chrono::seconds receiveTimeout,
           std::chrono::seconds handshakeTimeout)
        : m_socket(std::move(socket))
    {
        m_socket.setReceiveTimeout(receiveTimeout);
        if (!key.empty())
            m_socket.startSecureClient(key, handshakeTimeout);
    }

    /// The reply frame's payload (still deflated) of a command, or throws.
    std::string ask(const std::string &command)
    {
        m_socket.sendAll(net::encodeFrame(command, command));
        std::string reply;
        char buffer[65536];
        while (true) {
            const std::size_t n = m_socket.receive(buffer, sizeof buffer);
            if (n == 0)
                throw std::runtime_error("the store server closed the link");
            for (auto &frame : m_decoder.feed(std::string_view{buffer, n})) {
                if (frame.command == command)
                    return reply;
                reply = std::move(frame.payload);
            }
        }
    }

private:
    net::Socket m_socket;
    net::FrameDecoder m_decoder{net::FrameLimits{.maxLineBytes = 64 * 1024, .maxPayloadBytes = kPayloadCap}};
};

/// A store server on a free port of 127.0.0.1 with the store's key, serving
/// `bancos` of the private database server.
inline halvex::THalvexSettings storeServerSettings(const testing::FirebirdServer &server,
                                                   std::vector<std::string> bancos)
{
    halvex::THalvexSettings settings;
    settings.porta = 0;
    settings.endereco = "127.0.0.1";
    settings.bancos = std::move(bancos);
    settings.usuario = "SYSDBA";
    settings.senha = server.password();
    settings.chaveLoja = testing::testStoreKey();
    return settings;
}

} // namespace zel::bench

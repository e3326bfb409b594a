/*
 * Drives the fake invoice service over a real loopback socket and checks what comes back on the
 * wire. The test queues replies on the service, sends request frames through a small client, and
 * compares the decoded replies with a table in the same order. It relies on the service sending
 * two frames for a handled command, the scripted reply and then an echo of the request.
 */
#include "testing/fake_invoice_service.h"

#include "common/net/frame.h"
#include "common/net/socket.h"
#include "common/util/base64.h"
#include "common/util/zlib_codec.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

namespace {

using zel::testing::FakeInvoiceService;
using zel::testing::InvoiceReply;

/// A bare client: sends request frames and reads the inflated replies.
class Client {
public:
    explicit Client(std::uint16_t port)
        : m_socket(zel::net::Socket::connectTo("127.0.0.1", port, std::chrono::seconds(1)))
    {
        // A receive that waits five seconds gives up, so a missing reply fails the test instead of
        // hanging it.
        timeval tv{5, 0};
        ::setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void send(const std::string &command, const std::string &payload)
    {
        m_socket.sendAll(zel::net::encodeFrame(command, payload));
    }
    // Returns one frame per call, as command and inflated payload. A single receive may complete
    // several frames or none, so extra ones wait in m_frames for later calls, and the loop keeps
    // receiving while that queue is empty.
    std::pair<std::string, std::string> read()
    {
        while (m_frames.empty()) {
            char buffer[65536];
            const std::size_t n = m_socket.receive(buffer, sizeof buffer);
            if (n == 0)
                throw std::runtime_error("closed");
            for (auto &f : m_decoder.feed(std::string_view{buffer, n}))
                m_frames.push_back(std::move(f));
        }
        auto f = std::move(m_frames.front());
        m_frames.erase(m_frames.begin());
        return {f.command, zel::ZlibDecompress(f.payload, 1 << 26)};
    }

private:
    zel::net::Socket m_socket;
    zel::net::FrameDecoder m_decoder;
    std::vector<zel::net::ReceivedFrame> m_frames;
};

TEST(FakeInvoiceService, AnswersScriptedRepliesBeforeTheEcho)
{
    FakeInvoiceService service;
    service.script(InvoiceReply::Authorized("150"));
    service.script(InvoiceReply::Contingency());
    service.script(InvoiceReply::Rejected());
    service.script(InvoiceReply::Failure());
    Client client{service.port()};

    struct Expected { const char *cStat; int tipoEmissao; bool hasKey; };
    // The rows follow the order of the script() calls above. The contingency row, for example,
    // expects CStat "0" with TipoEmissao 8 and still a 44-character key, while the failure row
    // expects an empty CStat and no key.
    const Expected expected[] = {{"150", 0, true}, {"0", 8, true}, {"539", 0, true}, {"", 0, false}};
    for (const auto &e : expected) {
        client.send("envianfce", R"({"Id":7})");
        const auto [command, payload] = client.read();
        EXPECT_EQ(command, "DadosNotaEnviada");
        // The ordered variant keeps the members as they were sent; plain nlohmann::json sorts them
        // by name, which would defeat the order check below.
        const auto reply = nlohmann::ordered_json::parse(payload);
        std::vector<std::string> keys;
        for (const auto &item : reply.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"ChaveAcesso", "XmlNfe", "DigestValue", "MovimentoId", "TipoEmissao",
                                                  "IdLote", "CStat", "XMotivo", "NumeroRecibo", "DataAutorizacao",
                                                  "Protocolo"}));
        EXPECT_EQ(reply["CStat"], e.cStat);
        EXPECT_TRUE(reply["TipoEmissao"].is_number());
        EXPECT_EQ(reply["TipoEmissao"], e.tipoEmissao);
        EXPECT_TRUE(reply["IdLote"].is_number());
        EXPECT_EQ(reply["MovimentoId"], "7");
        EXPECT_EQ(reply["ChaveAcesso"].get<std::string>().size(), e.hasKey ? 44u : 0u);
        // Where char is signed, a byte above 0x7F is negative and would pass the comparison
        // without the cast.
        for (const char c : payload)
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "reply is pure ASCII";
        // The echo has to be read here, or the next round would take it for its scripted reply.
        EXPECT_EQ(client.read(), std::make_pair(std::string{"envianfce"}, std::string{R"({"Id":7})"}));
    }
    // The XML travels as the Base64 of its UTF-8 bytes.
    const auto authorized = nlohmann::json::parse(InvoiceReply::Authorized().toJson());
    EXPECT_NE(zel::DecodeBase64(authorized["XmlNfe"].get<std::string>()).find("São João"), std::string::npos);

    // With an argument the command is not handled: the echo alone.
    client.send("EnviaNFCe;x", "{}");
    EXPECT_EQ(client.read().first, "EnviaNFCe;x");
    // Five frames were sent but four requests are recorded: the one with an argument does not
    // count.
    EXPECT_EQ(service.requests().size(), 4u);
}

} // namespace

#pragma once

#include "common/net/server.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

namespace zel::testing {

/// The members of a "DadosNotaEnviada" reply. XmlNfe holds the XML text
/// itself; the reply carries the Base64 of its UTF-8 bytes.
struct InvoiceReply {
    std::string ChaveAcesso;
    std::string XmlNfe;
    std::string DigestValue;
    std::string MovimentoId; // empty: the request's "Id"
    int TipoEmissao = 0;
    int IdLote = 0;
    std::string CStat;
    std::string XMotivo;
    std::string NumeroRecibo;
    std::string DataAutorizacao; // "dd/mm/yyyy hh:nn"
    std::string Protocolo;

    /// The reply's JSON text: one compact, pure-ASCII object with the
    /// members in the service's order; TipoEmissao and IdLote are numbers.
    std::string toJson(const std::string &requestId = {}) const;

    static InvoiceReply Authorized(std::string cStat = "100");
    static InvoiceReply Contingency();
    static InvoiceReply Rejected(std::string cStat = "539", std::string xMotivo = "Rejeicao: Duplicidade de NF-e");
    /// A failure of the service itself: empty CStat, the reason in XMotivo.
    static InvoiceReply Failure(std::string xMotivo = "Erro ao validar dados JSON");
};

/// A stand-in for the invoice service on 127.0.0.1 and a free port: answers
/// each "EnviaNFCe" (any case) with the next scripted reply (Authorized when
/// none is left) before the server's echo, and records what it received.
class FakeInvoiceService {
public:
    FakeInvoiceService();
    ~FakeInvoiceService();

    std::uint16_t port() const noexcept { return m_server.Port(); }
    void script(InvoiceReply reply);
    /// Sends this text as the next reply payload instead of a scripted reply.
    void scriptRaw(std::string payload);

    /// Every command text received, "connected" and echoes' sources included.
    std::vector<std::string> commands() const;
    /// The payloads of the "EnviaNFCe" requests received.
    std::vector<std::string> requests() const;
    /// Waits until n "EnviaNFCe" requests have arrived; false on time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    /// From now on requests are recorded but not answered (a silent
    /// service) until releaseHeld() sends their replies.
    void holdReplies();
    /// Sends the held replies and answers at once again.
    void releaseHeld();

    void stop() { m_server.Stop(); }

private:
    void handle(const net::PClientStruct &client, const std::string &command, std::string &payload);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::deque<std::string> m_script; // reply payloads, JSON already built when scripted
    std::deque<std::optional<InvoiceReply>> m_replies;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_requests;
    bool m_hold = false;
    std::vector<std::pair<net::PClientStruct, std::string>> m_held;
    net::TServer m_server;
};

} // namespace zel::testing

/*
 * Answers invoice requests over a local server from a queue of prepared replies, and keeps what it
 * received for later inspection. Tests queue replies, wait for requests and read the records from
 * their own thread, while the server calls handle for incoming commands; one mutex guards what
 * both sides use. A reply is chosen and recorded under that mutex but written after it is
 * released. While replies are held they pile up with their clients until released.
 */
#include "testing/fake_invoice_service.h"

#include "common/util/base64.h"

#include <nlohmann/json.hpp>

#include <strings.h>

namespace zel::testing {

std::string InvoiceReply::toJson(const std::string &requestId) const
{
    // The ordered variant keeps the order of the assignments below; the plain json type would sort
    // the members by name.
    nlohmann::ordered_json j;
    j["ChaveAcesso"] = ChaveAcesso;
    j["XmlNfe"] = EncodeBase64(XmlNfe);
    j["DigestValue"] = DigestValue;
    j["MovimentoId"] = MovimentoId.empty() ? requestId : MovimentoId;
    j["TipoEmissao"] = TipoEmissao;
    j["IdLote"] = IdLote;
    j["CStat"] = CStat;
    j["XMotivo"] = XMotivo;
    j["NumeroRecibo"] = NumeroRecibo;
    j["DataAutorizacao"] = DataAutorizacao;
    j["Protocolo"] = Protocolo;
    return j.dump(-1, ' ', true);
}

namespace {

const char *const kKey = "35261211222333000181650010000000011000000010";
const char *const kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\"><NFe><infNFe "
                         "Id=\"NFe35261211222333000181650010000000011000000010\"><emit><xNome>Padaria São "
                         "João</xNome></emit></infNFe></NFe></nfeProc>";

} // namespace

InvoiceReply InvoiceReply::Authorized(std::string cStat)
{
    InvoiceReply r;
    r.ChaveAcesso = kKey;
    r.XmlNfe = kXml;
    r.DigestValue = "q1f8N0p1m4cTZRgrOFDdTSekc3c=";
    r.CStat = std::move(cStat);
    r.XMotivo = "Autorizado o uso da NF-e";
    r.NumeroRecibo = "351000012345678";
    r.DataAutorizacao = "16/12/2026 14:05";
    r.Protocolo = "135260000012345";
    return r;
}

InvoiceReply InvoiceReply::Contingency()
{
    InvoiceReply r;
    r.ChaveAcesso = kKey;
    r.XmlNfe = kXml;
    r.DigestValue = "q1f8N0p1m4cTZRgrOFDdTSekc3c=";
    r.TipoEmissao = 8;
    r.CStat = "0";
    return r;
}

InvoiceReply InvoiceReply::Rejected(std::string cStat, std::string xMotivo)
{
    InvoiceReply r;
    r.ChaveAcesso = kKey;
    r.XmlNfe = kXml;
    r.DigestValue = "q1f8N0p1m4cTZRgrOFDdTSekc3c=";
    r.CStat = std::move(cStat);
    r.XMotivo = std::move(xMotivo);
    r.NumeroRecibo = "351000012345678";
    return r;
}

// CStat, the key and the XML stay empty, which sets this reply apart from a rejection.
InvoiceReply InvoiceReply::Failure(std::string xMotivo)
{
    InvoiceReply r;
    r.XMotivo = std::move(xMotivo);
    return r;
}

FakeInvoiceService::FakeInvoiceService()
{
    m_server.SetBindAddress("127.0.0.1");
    // Port 0 lets the system choose a free one, so several instances can run side by side; port()
    // tells which. The handler is set before Start, so no command can arrive without it.
    m_server.SetPort(0);
    m_server.SetOnExecute([this](const net::PClientStruct &client, const std::string &command, std::string &payload) {
        handle(client, command, payload);
    });
    m_server.Start();
}

FakeInvoiceService::~FakeInvoiceService()
{
    m_server.Stop();
}

void FakeInvoiceService::script(InvoiceReply reply)
{
    std::lock_guard lock{m_mutex};
    m_replies.emplace_back(std::move(reply));
    // The two queues advance together, one entry in each per reply. The empty text here is a
    // placeholder that handle drops unread.
    m_script.emplace_back();
}

void FakeInvoiceService::scriptRaw(std::string payload)
{
    std::lock_guard lock{m_mutex};
    // The missing value tells handle to send the text from m_script as it stands.
    m_replies.emplace_back(std::nullopt);
    m_script.push_back(std::move(payload));
}

std::vector<std::string> FakeInvoiceService::commands() const
{
    std::lock_guard lock{m_mutex};
    return m_commands;
}

std::vector<std::string> FakeInvoiceService::requests() const
{
    std::lock_guard lock{m_mutex};
    return m_requests;
}

bool FakeInvoiceService::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock{m_mutex};
    return m_cv.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

void FakeInvoiceService::handle(const net::PClientStruct &client, const std::string &command, std::string &payload)
{
    std::string reply;
    bool answer = true;
    {
        std::lock_guard lock{m_mutex};
        m_commands.push_back(command);
        // Other commands are recorded and left without a reply from here; they neither use up a
        // scripted reply nor wake waitForRequests.
        if (::strcasecmp(command.c_str(), "EnviaNFCe") != 0)
            return;
        std::string requestId;
        // Parsing without exceptions: a broken payload gives a value that is no object, so
        // requestId stays empty and the scripted reply is still sent.
        const auto request = nlohmann::json::parse(payload, nullptr, false);
        if (request.is_object() && request.contains("Id") && request["Id"].is_number_integer())
            requestId = std::to_string(request["Id"].get<long long>());
        if (m_replies.empty()) {
            reply = InvoiceReply::Authorized().toJson(requestId);
        } else {
            reply = m_replies.front() ? m_replies.front()->toJson(requestId) : m_script.front();
            m_replies.pop_front();
            m_script.pop_front();
        }
        m_requests.push_back(payload);
        if (m_hold) {
            // The reply is fixed now, so its place in the script and its request id do not depend
            // on when it is released.
            m_held.emplace_back(client, reply);
            answer = false;
        }
    }
    // Waiters wake before the reply is written, so a return from waitForRequests does not mean the
    // client has its answer.
    m_cv.notify_all();
    if (answer)
        m_server.Write(client, "DadosNotaEnviada", reply);
}

void FakeInvoiceService::holdReplies()
{
    std::lock_guard lock{m_mutex};
    m_hold = true;
}

void FakeInvoiceService::releaseHeld()
{
    std::vector<std::pair<net::PClientStruct, std::string>> held;
    {
        std::lock_guard lock{m_mutex};
        m_hold = false;
        // Taken out under the lock and written outside it, so handle can go on with new requests
        // during the writes. Those are answered at once, perhaps before the held ones.
        held.swap(m_held);
    }
    for (const auto &[client, reply] : held)
        m_server.Write(client, "DadosNotaEnviada", reply);
}

} // namespace zel::testing

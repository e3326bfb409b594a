/*
 * Takes one card sale to a payment terminal through the POS Controle web service over HTTPS,
 * follows its status and cancels it. Inicia stores the sale and clears the earlier result; then
 * BuscaToken, BuscaIdProduto and EnviarVenda must run in that order, since each needs what the one
 * before left in m_auth. After that BuscaStatusVenda can be called repeatedly, and CancelaVenda
 * withdraws the order. The requests all go through envia, and their outcome lands in m_retorno,
 * which other threads read as a copy with Retorno. m_mutex guards the sale, the credentials and
 * the result, but is not held while a request is on the network.
 */
#include "checkout/payments/terminal_pagamento.h"

#include "common/log/log.h"

#include <QSettings>
#include <QString>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <memory>

namespace zel::checkout {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kAceita = "application/json, text/plain; q=0.9, text/html;q=0.8,";

/// A member as text, whether the service sent a text or a number.
std::string texto(const Json &j, const char *nome)
{
    // A failed non-throwing parse gives a value that is not an object, so callers may pass it
    // straight in and get an empty text.
    if (!j.is_object() || !j.contains(nome))
        return {};
    const Json &v = j.at(nome);
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    // A number becomes its JSON text, so a status sent as 21 or as "21" compares the same.
    return v.dump();
}

size_t escreveCorpo(char *dados, size_t tamanho, size_t n, void *destino)
{
    auto *corpo = static_cast<std::string *>(destino);
    // Answers are small; a runaway one is cut off.
    if (corpo->size() + tamanho * n > (4u << 20))
        return 0;
    corpo->append(dados, tamanho * n);
    return tamanho * n;
}

size_t leCabecalho(char *dados, size_t tamanho, size_t n, void *destino)
{
    const std::string linha(dados, tamanho * n);
    // "HTTP/1.1 500 Internal Server Error": the last status line wins.
    if (linha.rfind("HTTP/", 0) == 0) {
        auto *texto = static_cast<std::string *>(destino);
        texto->clear();
        // The text after the second space is kept: "HTTP/1.1 404 Not Found" gives "Not Found". A
        // status line without a reason leaves it empty, as happens with HTTP/2.
        const auto p1 = linha.find(' ');
        const auto p2 = p1 == std::string::npos ? p1 : linha.find(' ', p1 + 1);
        if (p2 != std::string::npos) {
            std::string t = linha.substr(p2 + 1);
            while (!t.empty() && (t.back() == '\r' || t.back() == '\n'))
                t.pop_back();
            *texto = t;
        }
    }
    return tamanho * n;
}

struct CurlGlobal {
    // Runs once, through the static in the TTerminalPagamento constructor, before any request can
    // create a curl handle.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

TPosControleConfig TPosControleConfig::Load(const std::filesystem::path &homeFolder)
{
    TPosControleConfig c;
    QSettings ini(QString::fromStdString((homeFolder / "Tessik.ini").string()), QSettings::IniFormat);
    ini.beginGroup("PosControle");
    c.Host = ini.value("Host").toString().trimmed().toStdString();
    // The request paths begin with a slash, so trailing ones here would double it.
    while (!c.Host.empty() && c.Host.back() == '/')
        c.Host.pop_back();
    // A missing, non-numeric or out-of-range value falls back to the default already in the struct
    // instead of being clamped: TempoConexao=50 is below 100 and is ignored.
    const auto numero = [&](const char *nome, long padrao, long minimo, long maximo) {
        bool ok = false;
        const long v = ini.value(nome).toString().toLong(&ok);
        return ok && v >= minimo && v <= maximo ? v : padrao;
    };
    c.TempoConexaoMs = numero("TempoConexao", c.TempoConexaoMs, 100, 120000);
    c.TempoRespostaMs = numero("TempoResposta", c.TempoRespostaMs, 100, 300000);
    c.IntervaloMs = numero("Intervalo", static_cast<long>(c.IntervaloMs), 100, 600000);
    c.ChavePadrao = ini.value("ChavePadrao").toString().trimmed().toStdString();
    c.CAFile = ini.value("CAFile").toString().trimmed().toStdString();
    return c;
}

std::string TextoStatusPos(const std::string &status)
{
    if (status == "01")
        return "01 Inserido";
    if (status == "11")
        return "11 Em Aberto";
    if (status == "21")
        return "21 Pago";
    // Any other code, including the empty status before the first answer, ends here.
    return "Sem Retorno";
}

std::string PrecoPos(double valor)
{
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a dot even on a Brazilian system:
    // 12.5 gives "12.5" and 10.0 gives "10".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, valor);
    return std::string(buffer, r.ptr);
}

TTerminalPagamento::TTerminalPagamento(TPosControleConfig config) : m_config(std::move(config))
{
    static CurlGlobal global;
}

// Starts a new sale. The token and product of the previous one are dropped too, so BuscaToken has
// to run again before the order is sent.
void TTerminalPagamento::Inicia(const TDadosPagto &dados)
{
    std::lock_guard lock(m_mutex);
    m_venda = dados;
    m_retorno = TDadosRetornoPos{};
    m_auth = TDadosAuth{};
}

TDadosRetornoPos TTerminalPagamento::Retorno() const
{
    std::lock_guard lock(m_mutex);
    return m_retorno;
}

void TTerminalPagamento::AlteraRetorno(const std::function<void(TDadosRetornoPos &)> &f)
{
    std::lock_guard lock(m_mutex);
    // f runs with m_mutex held, so it should be short and not call back into methods that take the
    // same lock.
    f(m_retorno);
}

// Makes one blocking request. It throws when the host is not https, when curl cannot start or when
// the transfer fails; an HTTP error status is returned normally, so callers must check Status.
TRespostaHttp TTerminalPagamento::envia(const std::string &metodo, const std::string &caminho,
                                        const std::string &corpo, const std::string &tipo, bool comToken,
                                        const std::string &aceita)
{
    if (m_config.Host.rfind("https://", 0) != 0)
        throw std::runtime_error("Endereço do serviço POS Controle não configurado (Tessik.ini [PosControle] Host).");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("Falha ao iniciar a conexão com o serviço POS Controle.");
    std::string chave, token;
    {
        // Copied under the lock and released before the transfer, so Retorno never waits for the
        // network.
        std::lock_guard lock(m_mutex);
        chave = vChavePrimaria;
        token = m_auth.Token;
    }
    curl_slist *cabecalhos = nullptr;
    cabecalhos = curl_slist_append(cabecalhos, ("Ocp-Apim-Subscription-Key: " + chave).c_str());
    if (comToken)
        cabecalhos = curl_slist_append(cabecalhos, ("Authorization: Bearer " + token).c_str());
    if (!tipo.empty())
        cabecalhos = curl_slist_append(cabecalhos, ("Content-Type: " + tipo).c_str());
    if (!aceita.empty()) {
        cabecalhos = curl_slist_append(cabecalhos, ("Accept: " + aceita).c_str());
        cabecalhos = curl_slist_append(cabecalhos, "Accept-Charset: utf-8, *;q=0.8");
    }
    // libcurl keeps only a pointer to the header list, so it has to live until the transfer has
    // ended.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guarda(cabecalhos, curl_slist_free_all);
    TRespostaHttp r;
    const std::string url = m_config.Host + caminho;
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is returned as its own status and counts as a failure, so the key and token
    // headers are not sent on to another address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Timeouts must not use signals, which are unsuitable when requests run on worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_config.CAFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_config.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m_config.TempoConexaoMs);
    // This limit covers the whole request, connection included, so a TempoResposta below
    // TempoConexao cuts the connection phase short as well.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m_config.TempoRespostaMs);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, escreveCorpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.Body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, leCabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.StatusText);
    if (metodo == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The body is not copied by libcurl; corpo belongs to the caller and outlives the
        // transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("Falha de comunicação com o serviço POS Controle: ") +
                                 curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.Status);
    return r;
}

// Records a failure and answers false so callers can return it directly. The caller must already
// hold m_mutex.
bool TTerminalPagamento::Falhou(std::string mensagem)
{
    m_retorno.Erro = true;
    m_retorno.Msg = std::move(mensagem);
    return false;
}

// Builds a text such as "500 / Internal Server Error - message", the last part coming from the
// "message" member of a JSON body.
std::string TTerminalPagamento::falha(const TRespostaHttp &r)
{
    std::string msg = std::to_string(r.Status) + " / " + r.StatusText;
    if (!r.Body.empty()) {
        const Json j = Json::parse(r.Body, nullptr, false);
        msg += " - " + texto(j, "message");
    }
    return msg;
}

bool TTerminalPagamento::BuscaToken()
{
    TDadosPagto venda;
    {
        std::lock_guard lock(m_mutex);
        venda = m_venda;
    }
    // Without credentials nothing is sent and m_retorno stays as it was, so this false comes
    // without a message.
    if (venda.UsuarioPos.empty() || venda.SenhaPos.empty())
        return false;
    {
        std::lock_guard lock(m_mutex);
        // Set before envia, which reads it for the subscription header; the sale's own key has
        // priority over the configured one.
        vChavePrimaria = venda.PkPos.empty() ? m_config.ChavePadrao : venda.PkPos;
    }
    try {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> esc(curl_easy_init(), curl_easy_cleanup);
        // Form encoding: a "&" in a password would otherwise start a new field, and is sent as
        // %26.
        const auto codifica = [&](const std::string &s) {
            char *e = curl_easy_escape(esc.get(), s.c_str(), static_cast<int>(s.size()));
            std::string r = e ? e : "";
            curl_free(e);
            return r;
        };
        const std::string corpo = "username=" + codifica(venda.UsuarioPos) + "&password=" + codifica(venda.SenhaPos);
        const TRespostaHttp r =
            envia("POST", "/v2/auth/token", corpo, "application/x-www-form-urlencoded", false, "");
        std::lock_guard lock(m_mutex);
        if (r.Status == 200) {
            m_auth.Token = texto(Json::parse(r.Body, nullptr, false), "jwt");
            // When the sale already carries a product id, BuscaIdProduto returns at once without a
            // request.
            m_auth.ProductId = venda.IdProdutoPos;
            return true;
        }
        return Falhou("Falha ao gerar Token: " + falha(r));
    } catch (const std::exception &e) {
        std::lock_guard lock(m_mutex);
        return Falhou(e.what());
    }
}

bool TTerminalPagamento::BuscaIdProduto()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_auth.ProductId.empty())
            return true;
    }
    try {
        const TRespostaHttp r = envia("GET", "/v2/products", "", "", true, kAceita);
        if (r.Status == 200) {
            const Json j = Json::parse(r.Body, nullptr, false);
            std::string id;
            // The first product listed is used, whatever else the service offers.
            if (j.is_object() && j.contains("Products") && j["Products"].is_array() && !j["Products"].empty())
                id = texto(j["Products"][0], "ProductID");
            if (id.empty()) {
                std::lock_guard lock(m_mutex);
                return Falhou("Falha ao buscar ProductId: nenhum produto cadastrado no serviço.");
            }
            {
                std::lock_guard lock(m_mutex);
                m_auth.ProductId = id;
            }
            // Called without the lock, so the handler may use Retorno.
            if (OnGravaIdProduto)
                OnGravaIdProduto(id);
            return true;
        }
        std::lock_guard lock(m_mutex);
        return Falhou("Falha ao buscar ProductId: " + falha(r));
    } catch (const std::exception &e) {
        std::lock_guard lock(m_mutex);
        return Falhou(e.what());
    }
}

// Builds the body for both sending and cancelling; the two differ only in "action". It takes
// m_mutex itself, so callers must not hold it.
std::string TTerminalPagamento::PedidoJson(bool excluir) const
{
    std::lock_guard lock(m_mutex);
    Json j;
    j["NumSerialPOS"] = m_venda.NumSerialPOS;
    // Point of sale 3 with sale "125" gives "3P125"; without a sale number it gives "3P0001".
    j["IDCobranca"] =
        std::to_string(m_venda.IdPontoVenda) + "P" + (m_venda.NumeroVenda.empty() ? "0001" : m_venda.NumeroVenda);
    j["IDPagamento"] = m_venda.Credito ? "2" : "1";
    j["QTParcelas"] = std::to_string(m_venda.QtdParcelas);
    j["Extras"] = Json{{"CPF", m_venda.CpfConsumidor}, {"Nome", m_venda.NomeConsumidor}};
    j["Itens"] = Json::array(
        {Json{{"ProductID", m_auth.ProductId}, {"Quantity", "1"}, {"price", PrecoPos(m_venda.ValorVenda)}}});
    if (excluir)
        j["action"] = "delete";
    j["typeREQ"] = 1;
    return j.dump();
}

bool TTerminalPagamento::EnviarVenda()
{
    try {
        const TRespostaHttp r = envia("POST", "/v3/pedidos/newitem", PedidoJson(false), "application/json", true,
                                      kAceita);
        std::lock_guard lock(m_mutex);
        if (r.Status == 200) {
            m_retorno.Erro = false;
            const Json j = Json::parse(r.Body, nullptr, false);
            std::string id;
            try {
                // Any missing level throws and leaves id empty, which is reported below as a
                // failure even though the status was 200.
                id = texto(j.at("data").at("Pedidos").at("Itens").at(0), "comandaHDID");
            } catch (const std::exception &) {
            }
            m_retorno.HDIDVenda = id;
            if (id.empty()) {
                return Falhou("O serviço não informou o número do pedido.");
            }
            WriteLogFmt("POS Controle: pedido %s enviado ao terminal %s.", id, m_venda.NumSerialPOS);
            return true;
        }
        return Falhou(falha(r));
    } catch (const std::exception &e) {
        // The lock taken inside the try block was released during unwinding, so it can be taken
        // again here.
        std::lock_guard lock(m_mutex);
        return Falhou(e.what());
    }
}

// Asks once for the state of the order sent. True means only that an answer was read; payment is
// told by PagtoConcluido. Unlike the other requests it catches no transport failure: the exception
// from envia reaches the caller and m_retorno stays unchanged.
bool TTerminalPagamento::BuscaStatusVenda()
{
    std::string pedido;
    {
        std::lock_guard lock(m_mutex);
        pedido = m_retorno.HDIDVenda;
    }
    const TRespostaHttp r = envia("POST", "/v3/pedidos/lstitem", Json{{"comandaHDID", pedido}}.dump(),
                                  "application/json", true, "");
    std::lock_guard lock(m_mutex);
    if (r.Status != 200) {
        return Falhou(falha(r));
    }
    const Json j = Json::parse(r.Body, nullptr, false);
    m_retorno.Erro = false;
    m_retorno.Msg = texto(j, "msg");
    // Stays null when the answer holds no order, and the texts read from it below are then empty.
    Json p;
    try {
        p = j.at("data").at("Pedido").at(0);
    } catch (const std::exception &) {
    }
    m_retorno.Status = texto(p, "comandaStatus");
    Json pag;
    if (p.is_object() && p.contains("Pagamentos") && p["Pagamentos"].is_array() && !p["Pagamentos"].empty())
        pag = p["Pagamentos"][0];
    const std::string pago = texto(pag, "PaidAmount");
    // With no amount, or one that is not a number, PaidAmount keeps its earlier value, while the
    // texts below are overwritten at each query.
    if (!pago.empty()) {
        try {
            m_retorno.PaidAmount = std::stod(pago);
        } catch (const std::exception &) {
        }
    }
    m_retorno.NameBase = texto(pag, "NameBase");
    m_retorno.Name = texto(pag, "Name");
    m_retorno.TEFType = texto(pag, "TEFType");
    m_retorno.TEFAutorizacao = texto(pag, "TEFAutorizacao");
    m_retorno.TEFRede = texto(pag, "TEFRede");
    m_retorno.TEFCartao = texto(pag, "TEFCartao");
    m_retorno.TEFRedeStr = texto(pag, "TEFRedeStr");
    m_retorno.TEFCartaoStr = texto(pag, "TEFCartaoStr");
    // Only "21" completes the payment; "11" or an empty status leaves it false.
    m_retorno.PagtoConcluido = m_retorno.Status == "21";
    return true;
}

// The order is identified by the fields of the stored sale, not by HDIDVenda, so Inicia must not
// have replaced that sale in between.
bool TTerminalPagamento::CancelaVenda(bool ACancelamentoInterno)
{
    try {
        const TRespostaHttp r = envia("POST", "/v3/pedidos/newitem", PedidoJson(true), "application/json", true,
                                      kAceita);
        std::lock_guard lock(m_mutex);
        if (r.Status == 200) {
            m_retorno.Erro = false;
            // An internal cancellation leaves Msg untouched; one by the operator is appended to
            // the last message and logged.
            if (!ACancelamentoInterno) {
                m_retorno.Msg += "\r\nCancelamento realizado pelo operador.";
                WriteLogFmt("POS Controle: pedido %s cancelado pelo operador.", m_retorno.HDIDVenda);
            }
            return true;
        }
        return Falhou(falha(r));
    } catch (const std::exception &e) {
        std::lock_guard lock(m_mutex);
        return Falhou(e.what());
    }
}

} // namespace zel::checkout

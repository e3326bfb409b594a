/*
 * Finds out from the store server how much credit a customer has left and compares it with the
 * amount to go on credit. CheckCreditLimit makes a TGetLimite for each query, sends the request
 * with GetLimit and waits in aguarda until Recebe, called on the link's thread, raises the flag.
 * LimitValue may be read only after ReturnLimit is true. Without an answer the credit is refused
 * and a message gives the reason. LoadLimiteSettings supplies the ports, waits and key, keeping
 * the default for each value it cannot use.
 */
#include "checkout/sale/credit_limit.h"

#include "checkout/sale/money_text.h"
#include "checkout/sale/sale_lifecycle.h"
#include "common/db/banco_retaguarda.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"

#include <QSettings>
#include <QString>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace zel::checkout {

namespace {

// Serves both ways: it opens the request and is how Recebe knows the answer.
constexpr const char *kComando = "consulta_limite";

struct TConfigAtivo {
    std::string IpServer;
    std::string PathBancoServer;
};

// The first active CONFIG row; none (or one without an ID) throws.
TConfigAtivo configAtivo(db::Connection &cx)
{
    auto rows = cx.execute("SELECT FIRST 1 ID, IPSERVER, PATHBANCOSERVER FROM CONFIG WHERE ATIVO = 'T' ORDER BY ID");
    if (rows.empty() || rows.isNull(0))
        throw std::runtime_error("Nenhuma configuração ativa (CONFIG) encontrada.");
    // NULL columns become empty strings; GetLimit tests the path for that before it asks.
    return {rows.isNull(1) ? std::string() : rows.getString(1), rows.isNull(2) ? std::string() : rows.getString(2)};
}

} // namespace

TGetLimite::TGetLimite(db::Connection &connection, const TLimiteSettings &settings)
    : m_connection(connection), m_settings(settings)
{
    configAtivo(m_connection);
    // The result is dropped because GetLimit connects again when the link is down. An unreachable
    // server so costs two waits, about 1 s with the default of 500 ms.
    ConnectServer();
}

TGetLimite::~TGetLimite()
{
    if (m_listener)
        m_listener->Terminate();
    // Reset here and not left to the members' destruction: m_limitValue and m_returnLimit are
    // declared after m_listener and would go first, while the link's handler still writes to them.
    m_listener.reset();
}

bool TGetLimite::ConnectServer()
{
    const TConfigAtivo config = configAtivo(m_connection);
    // The old link goes before the new one is made, since its handler writes to the same limit and
    // flag.
    if (m_listener) {
        m_listener->Terminate();
        m_listener.reset();
    }
    m_listener = std::make_unique<net::TServerListener>();
    m_listener->SetHost(config.IpServer);
    m_listener->SetPort(m_settings.Porta);
    m_listener->SetStoreKey(m_settings.ChaveLoja);
    m_listener->SetConnectTimeout(std::chrono::milliseconds(m_settings.EsperaConexaoMs));
    // Set before Start, so that no frame can arrive without a handler.
    m_listener->SetOnListener([this](const std::string &command, const std::string &payload) { Recebe(command, payload); });
    m_listener->Start();
    // The link's thread connects in real time; wait for it in slices.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.EsperaConexaoMs);
    while (!m_listener->IsConnected() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // On false the link object stays; if it comes up later, GetLimit uses it as it is.
    return m_listener->IsConnected();
}

// True means only that the request was written; the answer shows later in ReturnLimit.
bool TGetLimite::GetLimit(const std::string &_CodCliente, const std::string &_CodPDV)
{
    try {
        if ((!m_listener || !m_listener->IsConnected()) && !ConnectServer())
            return false;
        const TConfigAtivo config = configAtivo(m_connection);
        if (config.PathBancoServer.empty())
            return false;
        const std::string pedido = json::PairsToJson({{expr::TValue(std::string("CODPDV")), expr::TValue(_CodPDV)},
                                                      {expr::TValue(std::string("DBPATHSERVER")),
                                                       expr::TValue(db::NomeBancoRetaguarda(
                                                           config.IpServer, m_settings.PortaBanco,
                                                           config.PathBancoServer))},
                                                      {expr::TValue(std::string("CODCLIENTE")), expr::TValue(_CodCliente)}});
        // Lowered before the write: done after it, a quick answer could be wiped out and the wait
        // would run to its end.
        m_returnLimit.store(false, std::memory_order_release);
        m_listener->Write(std::string(kComando) + ";" + pedido);
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao consultar limite de crédito: ") + e.what());
        return false;
    }
}

void TGetLimite::Recebe(const std::string &command, const std::string &payload)
{
    // The answer comes under the bare command; the echo of the request
    // carries its argument, and the handshake's echo is "connected".
    if (::strcasecmp(command.c_str(), kComando) != 0 || payload.empty())
        return;
    // Stays 0 unless a usable number comes, so an error or unreadable answer counts as an answer
    // with no credit: any amount from 0.01 up is refused, while 0.00 still passes.
    double limite = 0;
    try {
        const auto json = json::StrToBasicJson(payload);
        const json::TBasicJson *dados = json->Find("dados");
        const json::TBasicJson *erro = dados ? dados->Find("erro") : nullptr;
        const json::TBasicJson *valor = dados ? dados->Find("ValorLimite") : nullptr;
        // A filled "erro" outweighs a limit sent beside it; a "ValorLimite" that is not a JSON
        // number, such as a quoted one, is ignored.
        if (erro && !erro->AsString().empty())
            limite = 0;
        else if (valor && valor->JsonType() == json::TJSonType::jtNumber)
            limite = valor->AsNumber();
    } catch (const std::exception &e) {
        WriteLog(std::string("Resposta de limite de crédito ilegível: ") + e.what());
        limite = 0;
    }
    m_limitValue = limite;
    // Raised after a failed answer too, so that aguarda ends at once and does not report a
    // time-out.
    m_returnLimit.store(true, std::memory_order_release);
}

TLimiteCredito::TLimiteCredito(TSaleLifecycle &pdv, Clock &clock, TLimiteSettings settings)
    : m_pdv(pdv), m_clock(clock), m_settings(settings)
{
}

// Waits on the calling thread, letting Processa run between looks at the flag, about every 10 ms.
bool TLimiteCredito::aguarda(const TGetLimite &consulta)
{
    // Processa may handle input while the check is still running; with the keys on, a key press
    // could act on the sale half way through closing.
    if (TeclasHabilitadas)
        TeclasHabilitadas(false);
    const std::int64_t limite = m_clock.steadyMs() + m_settings.EsperaRespostaMs;
    bool chegou = consulta.ReturnLimit();
    while (!chegou && m_clock.steadyMs() < limite) {
        if (Processa)
            Processa();
        m_clock.sleepMs(10);
        // Looked at again after the sleep, so an answer that comes during the last one still
        // counts although the time is up.
        chegou = consulta.ReturnLimit();
    }
    if (TeclasHabilitadas)
        TeclasHabilitadas(true);
    return chegou;
}

bool TLimiteCredito::CheckCreditLimit(const std::string &_CodCliente, double _ValorAPrazo, double &_ValorSaldoLimite,
                                      std::string &_MsgReturnServer)
{
    _MsgReturnServer.clear();
    try {
        auto cliente = m_pdv.Connection().execute(
            "SELECT FIRST 1 LIMITECREDITO FROM CLIENTE WHERE CODIGO = ? ORDER BY ID", {_CodCliente});
        // Caught below like any other failure: the caller gets "Falha de Conexão." and the real
        // reason goes to the log.
        if (cliente.empty())
            throw std::runtime_error("Cliente " + _CodCliente + " não encontrado.");
        // LIMITECREDITO works as a switch here: NULL, empty, "F" or "f" means the customer's
        // credit is not controlled. The server is not asked and `_ValorSaldoLimite` is left as the
        // caller set it.
        if (cliente.isNull(0) || cliente.getString(0).empty() || ::strcasecmp(cliente.getString(0).c_str(), "F") == 0)
            return true;
        // Local to the check, so the link is closed on every way out.
        TGetLimite consulta(m_pdv.Connection(), m_settings);
        if (!consulta.GetLimit(_CodCliente, m_pdv.vCodPontoVenda)) {
            _MsgReturnServer = "Falha de Conexão.";
            return false;
        }
        if (!aguarda(consulta)) {
            _MsgReturnServer = "Time Out de Conexão.";
            return false;
        }
        // From here on the message stays empty, even when the limit is too low; FechaVenda then
        // shows this balance instead.
        _ValorSaldoLimite = consulta.LimitValue();
        // Compared in whole cents, so equal amounts pass whatever their binary fractions: with a
        // limit of 150.00, 150.00 gives 15000 <= 15000 and passes, 150.01 gives 15001 and is
        // refused.
        return Centavos(_ValorAPrazo) <= Centavos(_ValorSaldoLimite);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao buscar limite de crédito: \r\n") + e.what());
        _MsgReturnServer = "Falha de Conexão.";
        return false;
    }
}

TLimiteSettings LoadLimiteSettings(const std::string &homeFolder)
{
    TLimiteSettings s;
    const auto file = std::filesystem::path(homeFolder) / "Tessik.ini";
    QSettings ini(QString::fromStdString(file.string()), QSettings::IniFormat);
    bool ok = false;
    const int porta = ini.value("Retaguarda/PortaLimite").toInt(&ok);
    // `ok` is false for a missing or non-numeric value. The range is checked before the cast,
    // which would wrap: 70000 would become port 4464.
    if (ok && porta > 0 && porta <= 65535)
        s.Porta = static_cast<std::uint16_t>(porta);
    const int conexao = ini.value("Retaguarda/EsperaConexaoLimite").toInt(&ok);
    // At most one minute for the link and, below, ten minutes for the answer; 0 and negative waits
    // are ignored.
    if (ok && conexao > 0 && conexao <= 60000)
        s.EsperaConexaoMs = conexao;
    const int resposta = ini.value("Retaguarda/EsperaLimite").toInt(&ok);
    if (ok && resposta > 0 && resposta <= 600000)
        s.EsperaRespostaMs = resposta;
    // The back office's Firebird port is the sync agent's setting: both name
    // the back office alike, and the store server knows it by that name.
    QSettings lumaro(QString::fromStdString((std::filesystem::path(homeFolder) / "Lumaro.ini").string()),
                     QSettings::IniFormat);
    const int banco = lumaro.value("Retaguarda/Porta").toInt(&ok);
    // Otherwise PortaBanco stays 0 and the default port applies in the back office's name.
    if (ok && banco > 0 && banco <= 65535)
        s.PortaBanco = static_cast<std::uint16_t>(banco);
    // A key that cannot be read does not discard the ports and waits already loaded.
    try {
        s.ChaveLoja = net::StoreKey::FromFolder(homeFolder);
    } catch (const std::exception &e) {
        // The query then goes clear, and a store server that asks for the
        // key refuses it: the limit shows as a failed connection.
        WriteLog(std::string("Chave da loja não usada: ") + e.what());
    }
    return s;
}

} // namespace zel::checkout

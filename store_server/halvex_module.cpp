#include "store_server/halvex_module.h"

#include "common/app/identidade_pdv.h"
#include "common/db/database_error.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "store_server/reply_json.h"

#include <stdexcept>

namespace zel::halvex {

namespace {

// A checkout's command line names its point of sale and back office: the
// whole of it fits, a peer's megabyte does not.
constexpr std::size_t kLoggedCommandBytes = 500;

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string textOf(const json::TBasicJson &root, std::string_view key)
{
    const json::TBasicJson *node = root.Find(key);
    return node ? node->AsString() : std::string{};
}

// A window of ids to check: one range, its last kIdsConferidos ids at most.
std::optional<retorno::TFaixaIds> janelaOf(const json::TBasicJson &root, std::string_view key)
{
    const json::TBasicJson *node = root.Find(key);
    if (!node || node->JsonType() != json::TJSonType::jtString)
        return std::nullopt;
    const auto faixas = retorno::LerFaixas(node->AsString(), 1);
    if (!faixas || faixas->empty())
        return std::nullopt;
    retorno::TFaixaIds janela = faixas->front();
    if (janela.ate - janela.de + 1 > retorno::kIdsConferidos)
        janela.de = janela.ate - retorno::kIdsConferidos + 1;
    return janela;
}

// What the checkout says of its sales window: its sent ranges, in order and
// apart, and the lowest id it may still send. Anything else claims nothing.
std::optional<retorno::TEnviadas> enviadasOf(const json::TBasicJson &root)
{
    const json::TBasicJson *faixas = root.Find(retorno::kMembroVendasEnviadas);
    if (!faixas || faixas->JsonType() != json::TJSonType::jtString)
        return std::nullopt;
    auto lidas = retorno::LerFaixas(faixas->AsString(), retorno::kFaixasEnviadas);
    if (!lidas)
        return std::nullopt;
    for (std::size_t i = 1; i < lidas->size(); ++i)
        if ((*lidas)[i].de <= (*lidas)[i - 1].ate)
            return std::nullopt;
    retorno::TEnviadas enviadas{std::move(*lidas), std::nullopt};
    if (const json::TBasicJson *pendente = root.Find(retorno::kMembroVendaPendente)) {
        if (pendente->JsonType() != json::TJSonType::jtString)
            return std::nullopt;
        enviadas.pendente = retorno::LerId(pendente->AsString());
        if (!enviadas.pendente)
            return std::nullopt;
    }
    return enviadas;
}

} // namespace

TRequisicao LerRequisicao(const std::string &command)
{
    TRequisicao requisicao;
    const std::size_t separator = command.find(';');
    if (separator == std::string::npos) {
        requisicao.comando = command;
        return requisicao;
    }
    requisicao.comando = command.substr(0, separator);
    const auto argument = json::StrToBasicJson(std::string_view{command}.substr(separator + 1));
    requisicao.codPdv = textOf(*argument, "CODPDV");
    requisicao.dbPathServer = textOf(*argument, "DBPATHSERVER");
    requisicao.codCliente = textOf(*argument, "CODCLIENTE");
    requisicao.confirmaCarga = textOf(*argument, "CONFIRMACARGA") == "T";
    requisicao.idCarga = textOf(*argument, "IDCARGA");
    requisicao.cargaEmPartes = textOf(*argument, "CARGAEMPARTES") == "T";
    requisicao.identidade = textOf(*argument, kMembroIdentidadePdv);
    requisicao.confereVendas = janelaOf(*argument, retorno::kMembroConfereVendas);
    requisicao.confereSessoes = janelaOf(*argument, retorno::kMembroConfereSessoes);
    if (requisicao.confereVendas)
        requisicao.enviadasVendas = enviadasOf(*argument);
    requisicao.marcas = SeparaMarcas(textOf(*argument, kMembroMarcasPdv));
    return requisicao;
}

void LogErroIntegracao(const std::string &message)
{
    WriteLog("\r\nErro na Integracao " + DataHoraLog() + "\r\n" + PeerText(message, kErrorTextLogBytes));
}

THalvexModule::THalvexModule(THalvexSettings settings) : m_settings(std::move(settings))
{
    if (!m_settings.pasta.empty())
        m_donos = std::make_unique<TDonosPdv>(m_settings.pasta);
}

THalvexModule::~THalvexModule()
{
    ServiceDestroy();
}

void THalvexModule::ServiceCreate()
{
    m_server = std::make_unique<TRemoteServer>();
    m_server->SetPort(m_settings.porta);
    m_server->SetBindAddress(m_settings.endereco);
    m_server->SetServerLimits(m_settings.limites);
    // Peers outside the allowed networks are closed before anything is read.
    m_server->SetPeerFilter([this](const std::string &peer) { return m_settings.redesPermitidas.Contains(peer); });
    // Only the store's own programs (they hold its key) get anything; the
    // clear link of checkouts not yet updated only when asked for.
    if (m_settings.chaveLoja.empty() && !m_settings.linkAberto)
        throw std::runtime_error(std::string("sem a chave da loja: crie o arquivo ") + net::StoreKey::kFileName +
                                 " na pasta do Halvex (veja o README), ou aceite o link aberto dos caixas antigos "
                                 "com [Servidor] LinkAberto=1 em Halvex.ini");
    net::StoreLinkPolicy link;
    link.key = m_settings.chaveLoja;
    link.allowClear = m_settings.linkAberto;
    link.warnClear = true;
    m_server->SetStoreLink(std::move(link));
    if (m_settings.linkAberto)
        WriteLog("AVISO: LinkAberto=1: caixas sem a chave da loja são atendidos em texto aberto (sem certificado, "
                 "senhas nem credenciais PIX e do terminal nas cargas)");
    m_server->SetOnExecute([this](const net::PClientStruct &client, const std::string &command, std::string &payload) {
        ServerExecute(client, command, payload);
    });
}

void THalvexModule::ServiceStart()
{
    if (!m_server)
        ServiceCreate();
    m_server->Start();
}

void THalvexModule::ServiceStop()
{
    if (m_server)
        m_server->Stop();
    m_pool->Limpar();
}

void THalvexModule::ServiceDestroy()
{
    m_server.reset();
}

void THalvexModule::ServerExecute(const net::PClientStruct &client, const std::string &command, std::string &payload)
{
    TRequisicao requisicao;
    try {
        requisicao = LerRequisicao(command);
    } catch (const json::EBasicJsonError &) {
        // The request fails and the connection closes, as for any peer that
        // breaks the protocol; the log says who sent it.
        WriteLogFmt("Comando com JSON inválido de %s; conexão encerrada: %s", client->IP, PeerText(command));
        throw;
    }
    // From here on the back office goes by the server's own entry for it:
    // attachments, locks and logs see one name however a client wrote it.
    if (std::string banco = m_settings.BancoServido(requisicao.dbPathServer); !banco.empty())
        requisicao.dbPathServer = std::move(banco);
    if (!requisicao.codPdv.empty())
        WriteLog("\r\nComunicação Ponto de Venda PV [" + PeerText(requisicao.codPdv) + "]" + "\r\n" +
                 "Entrou no Server, command = " + PeerText(command, kLoggedCommandBytes));

    const std::string word = lowerAscii(requisicao.comando);
    std::string reply;
    // A copy of a checkout (one disk image on two PCs) asking as a point of
    // sale another copy holds gets nothing: it would sell on with the
    // other's ids and numbers. The sales it made before it knew are the
    // store's all the same (the customers hold their notes): its upload goes
    // on as a copy's, and what becomes of each of its sales beside the
    // holder's is decided in one place (store_server/destino_venda.h); the
    // reply names the point of sale as a refusal does. Agents of the
    // previous release send no identity and are served as before.
    std::string pdvDeOutro;
    if (m_donos && !requisicao.codPdv.empty() && IdentidadeValida(requisicao.identidade) &&
        m_settings.Serves(requisicao.dbPathServer) &&
        !m_donos->Confere(requisicao.dbPathServer, requisicao.codPdv, requisicao.identidade, requisicao.marcas)) {
        if (word != "enviar_vendas_retaguarda") {
            RecusaPdvDeOutro(client, word, requisicao);
            return;
        }
        pdvDeOutro = requisicao.codPdv;
        WriteLogFmt("Ponto de venda %s: vendas enviadas pelo PDV de identidade %s (%s), uma cópia dele (outro PDV, "
                    "com a mesma configuração, já é esse ponto de venda): cada uma gravada uma vez ou recusada pelo "
                    "nome, sem tomar o lugar das vendas dele; a cópia segue recusada para cargas e para vender.",
                    PeerText(requisicao.codPdv), PeerText(requisicao.identidade), client->IP);
    }
    if (word == kComandoConferePdv) {
        // Only a checkout that sends its identity asks; it may sell.
        m_server->Write(client, word, R"({"dados":{"ok":"T"}})");
        return;
    }
    // Each load takes its turn on the back office itself, for the reading
    // only: building the reply's text and deflating it hold none.
    if (word == "atualizacao_completa") {
        if (requisicao.cargaEmPartes) {
            // Any catalogue fits: the parts go out as they are read, each a
            // frame of its own, and only an error comes back here.
            CargaCompleta(
                requisicao.codPdv, reply, requisicao.dbPathServer, client->Secure,
                [&](const std::string &parte) { m_server->Write(client, word, parte); }, requisicao.confereVendas,
                requisicao.confereSessoes, requisicao.enviadasVendas);
            if (!reply.empty())
                m_server->Write(client, word, reply);
        } else {
            CargaCompleta(requisicao.codPdv, reply, requisicao.dbPathServer, client->Secure);
            m_server->Write(client, word, reply);
        }
    } else if (word == "atualiza_promocao") {
        CargaPromocao(reply, requisicao.dbPathServer, client->Secure);
        m_server->Write(client, word, reply);
    } else if (word == "enviar_vendas_retaguarda") {
        if (m_gravaVendas)
            m_gravaVendas(*this, payload, client, requisicao.dbPathServer, pdvDeOutro);
        else
            WriteLogFmt("enviar_vendas_retaguarda de %s: o envio de vendas não está disponível neste servidor",
                        client->IP);
        // The echo carries the command word, not the uploaded sales.
        payload = "enviar_vendas_retaguarda";
    } else if (word == "atualiza_pontovenda") {
        CargaPontoVenda(reply, requisicao.dbPathServer, client->Secure);
        m_server->Write(client, word, reply);
    } else if (word == "atualizacao_alterados") {
        try {
            CargaAlterados(requisicao.codPdv, reply, requisicao.dbPathServer, requisicao.confirmaCarga,
                           client->Secure);
        } catch (const std::exception &e) {
            reply = ErroCarga("Erro na carga Alterados: Verificar Log !\r\n" + std::string(e.what()),
                              "Carga Alterados");
        }
        m_server->Write(client, word, reply);
    } else if (word == "confirma_alterados") {
        ConfirmaAlterados(requisicao.codPdv, requisicao.idCarga, reply, requisicao.dbPathServer);
        m_server->Write(client, word, reply);
    } else if (word == "consulta_limite") {
        ConsultaLimiteCredito(requisicao.codCliente, reply, requisicao.dbPathServer);
        m_server->Write(client, word, reply);
    }
}

void THalvexModule::RecusaPdvDeOutro(const net::PClientStruct &client, const std::string &word,
                                     const TRequisicao &requisicao)
{
    const std::string motivo = MensagemPdvDeOutro(requisicao.codPdv);
    WriteLogFmt("Ponto de venda %s recusado para o PDV de identidade %s (%s): outro PDV, com a mesma "
                "configuração, já é esse ponto de venda; comando %s. Se este substitui o antigo: halvex "
                "--libera-ponto-venda %s",
                PeerText(requisicao.codPdv), PeerText(requisicao.identidade), client->IP, PeerText(word),
                PeerText(requisicao.codPdv));
    // The reply each command's client reads as a failure, with the point of
    // sale named: a load or the checkout's question as the error object.
    std::string reply = "{\"dados\":{";
    reply += "\"erro\":";
    json::AppendJsonString(reply, motivo, true);
    reply += ",\"carga\":\"Ponto de Venda\",\"";
    reply += kMembroPdvDeOutro;
    reply += "\":";
    json::AppendJsonString(reply, requisicao.codPdv, true);
    reply += "}}";
    m_server->Write(client, word, reply);
}

bool THalvexModule::ConectaRetaguarda(std::unique_ptr<TDMConexao> &dm, const std::string &database,
                                      std::string *motivo)
{
    auto falha = [&](const std::string &texto) {
        WriteLog(texto);
        if (motivo)
            *motivo = texto;
        return false;
    };
    if (!m_settings.Serves(database))
        return falha("Erro na conexão com o banco retaguarda. O banco \"" + PeerText(database) +
                     "\" não está entre os bancos servidos (Halvex.ini, [Retaguarda] Bancos)");
    try {
        if (!dm) {
            db::ConnectionParams params;
            params.database = database;
            params.user = m_settings.usuario;
            params.password = m_settings.senha;
            dm = std::make_unique<TDMConexao>(std::move(params), m_pool);
        }
    } catch (const std::exception &e) {
        WriteLogFmt("Exception error details: %s", e.what());
    }
    if (!dm)
        return falha("Erro na conexão com o banco retaguarda " + PeerText(database));
    try {
        dm->Conectar();
        if (dm->ConexaoRetaguarda().isOpen())
            return true;
        return falha("Erro na conexão com o banco retaguarda " + PeerText(database));
    } catch (const db::DatabaseError &e) {
        return falha("Erro na conexão com o banco retaguarda. " + std::string(e.what()));
    } catch (const std::exception &e) {
        return falha(e.what());
    }
}

} // namespace zel::halvex

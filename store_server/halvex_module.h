#pragma once

#include "common/db/connection.h"
#include "common/net/server.h"
#include "common/retorno/ids_conferidos.h"
#include "store_server/cargas_pendentes.h"
#include "store_server/donos_pdv.h"
#include "store_server/halvex_settings.h"
#include "store_server/pool_retaguarda.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::halvex {

/// The store server's command server: `TServer` with the database
/// connection of the server object, which stays unset (every request opens
/// its own back-office connection).
class TRemoteServer : public net::TServer {
public:
    db::Connection *Connection() const noexcept { return m_connection; }
    void SetConnection(db::Connection *connection) noexcept { m_connection = connection; }

private:
    db::Connection *m_connection = nullptr;
};

/// The data module of one request: its back-office connection, whose
/// database is the request's and whose login is the server's setting.
class TDMConexao {
public:
    explicit TDMConexao(db::ConnectionParams params) : m_params(std::move(params)) {}
    /// With a pool, the attachment goes back to it when the data module
    /// ends (open and with no transaction running), and Conectar takes a
    /// kept one before attaching anew.
    TDMConexao(db::ConnectionParams params, std::shared_ptr<TPoolRetaguarda> pool)
        : m_params(std::move(params)), m_pool(std::move(pool))
    {
    }
    ~TDMConexao()
    {
        if (m_pool)
            m_pool->Devolver(m_params.database, std::move(m_connection));
    }
    TDMConexao(const TDMConexao &) = delete;
    TDMConexao &operator=(const TDMConexao &) = delete;

    db::ConnectionParams &ConexaoRetaguardaParams() { return m_params; }
    db::Connection &ConexaoRetaguarda() { return m_connection; }
    /// Opens the connection when it is not open (throws DatabaseError).
    void Conectar()
    {
        if (m_connection.isOpen())
            return;
        if (m_pool)
            if (auto kept = m_pool->Tomar(m_params.database)) {
                m_connection = std::move(*kept);
                return;
            }
        m_connection = db::Connection::open(m_params);
        // The loads run the same few statements over and over: they stay
        // prepared on the attachment, kept with it between requests.
        m_connection.setStatementCache(kComandosGuardados);
    }

    /// Statements an attachment keeps prepared.
    static constexpr std::size_t kComandosGuardados = 64;

private:
    db::ConnectionParams m_params;
    db::Connection m_connection;
    std::shared_ptr<TPoolRetaguarda> m_pool;
};

/// What a request's command text carries: the command word, and from the
/// JSON argument after the first ";" the point of sale, the back-office
/// database and the customer (missing keys read as empty text); for the
/// changed-only load whether the agent confirms it ("CONFIRMACARGA" "T"),
/// the load a confirmation names ("IDCARGA"), and whether the agent takes
/// its full load in parts ("CARGAEMPARTES" "T"), and the identity of the
/// copy of the checkout that asks ("IDPDV"; none from the previous release)
/// with the marks of its PC's own network cards ("MARCASPDV"; none from
/// the previous release);
/// for the full load, the windows of the checkout's latest sale and session
/// ids to check against the back office ("CONFEREVENDAS", "CONFERESESSOES":
/// "lo-hi"; one that is not such a range, or none, asks nothing, and a
/// wider one is cut to its last retorno::kIdsConferidos ids), and what the
/// checkout says of its sales window ("VENDASENVIADAS", "VENDAPENDENTE":
/// none from the previous release, or when either is not what it must be).
struct TRequisicao {
    std::string comando;
    std::string codPdv;
    std::string dbPathServer;
    std::string codCliente;
    bool confirmaCarga = false;
    std::string idCarga;
    bool cargaEmPartes = false;
    std::string identidade;
    std::optional<retorno::TFaixaIds> confereVendas;
    std::optional<retorno::TFaixaIds> confereSessoes;
    std::optional<retorno::TEnviadas> enviadasVendas;
    std::vector<std::string> marcas;
};
/// Splits at the first ";" only (a ";" inside a JSON value stays in it).
/// Throws json::EBasicJsonError when the argument is not JSON.
TRequisicao LerRequisicao(const std::string &command);

/// Writes "Erro na Integracao <date and time>" and the message (which may
/// quote a peer: escaped and cut, see PeerText) to the log.
void LogErroIntegracao(const std::string &message);

/// The store server (Halvex): one `TRemoteServer` and its dispatcher, which
/// routes the loads, the credit-limit query and the sales upload; every
/// request gets its own data module and back-office connection (one kept
/// from an earlier request when there is one).
class THalvexModule {
public:
    static constexpr const char *kServiceName = "halvexModule";
    static constexpr const char *kDisplayName = "ZEL - Server Integrador PDV";

    /// The sales upload ("enviar_vendas_retaguarda"): the request payload,
    /// the client (the handler writes its reply frame itself), the
    /// back-office database and, for a copy of a checkout whose point of
    /// sale another copy holds, that point of sale (empty otherwise).
    using TGravaVendasRetaguarda =
        std::function<void(THalvexModule &module, const std::string &payload, const net::PClientStruct &client,
                           const std::string &database, const std::string &pdvDeOutro)>;

    explicit THalvexModule(THalvexSettings settings);
    ~THalvexModule();
    THalvexModule(const THalvexModule &) = delete;
    THalvexModule &operator=(const THalvexModule &) = delete;

    // The service's life: create the server (port, bind address, peer
    // filter, dispatcher), start and stop it, free it.
    void ServiceCreate();
    void ServiceStart();
    void ServiceStop();
    void ServiceDestroy();

    TRemoteServer *Server() const noexcept { return m_server.get(); }
    /// The back-office attachments kept between requests.
    TPoolRetaguarda &PoolRetaguarda() noexcept { return *m_pool; }
    const THalvexSettings &Settings() const noexcept { return m_settings; }

    /// The dispatcher, run on the connection's thread for every frame.
    void ServerExecute(const net::PClientStruct &client, const std::string &command, std::string &payload);

    /// Opens the request's back-office connection, creating its data module
    /// when absent. Only the databases of the `Bancos` setting are served:
    /// any other is a failed connection, and nothing is attached. A failure
    /// is logged and, with `motivo`, told there too.
    bool ConectaRetaguarda(std::unique_ptr<TDMConexao> &dm, const std::string &database,
                           std::string *motivo = nullptr);

    /// Sends one part of a load sent in parts.
    using TEnviaParte = std::function<void(const std::string &parte)>;

    // The loads: the reply JSON goes into `reply`.
    /// The full load. With `enviaParte` it goes out in parts through it
    /// (Settings().tamanhoParteCarga bytes of JSON each) and `reply` gets
    /// only an error object, when the load fails; its last part then also
    /// names the ids of the windows `confereVendas` and `confereSessoes`
    /// that the back office lacks between those it holds of the point of
    /// sale (retorno::kMembroVendasFaltantes, kMembroSessoesFaltantes).
    /// The sales window is read above the range the back office found the
    /// point of sale's sales whole in before (TCONFERENCIAPDV); with
    /// `enviadasVendas` that range then grows by what this load found.
    void CargaCompleta(const std::string &pdv, std::string &reply, const std::string &database, bool linkSeguro = true,
                       const TEnviaParte &enviaParte = {},
                       const std::optional<retorno::TFaixaIds> &confereVendas = {},
                       const std::optional<retorno::TFaixaIds> &confereSessoes = {},
                       const std::optional<retorno::TEnviadas> &enviadasVendas = {});
    /// The changed-only load. `aConfirmar`: the flags it read stay raised
    /// until the agent confirms the load (ConfirmaAlterados) once its rows
    /// are committed; the reply then carries the load's id ("IDCARGA") when
    /// it read any flag. Otherwise they are cleared with the reading.
    /// `linkSeguro` false: a clear link, whose reply carries no secret.
    void CargaAlterados(const std::string &pdv, std::string &reply, const std::string &database,
                        bool aConfirmar = false, bool linkSeguro = true);
    /// Clears the flags the load `idCarga` of that point of sale read and
    /// that nobody raised again since.
    void ConfirmaAlterados(const std::string &pdv, const std::string &idCarga, std::string &reply,
                           const std::string &database);
    /// The changed-only loads awaiting their confirmation.
    const TCargasPendentes &CargasPendentes() const noexcept { return m_pendentes; }
    void CargaPromocao(std::string &reply, const std::string &database, bool linkSeguro = true);
    void CargaPontoVenda(std::string &reply, const std::string &database, bool linkSeguro = true);
    /// The customer's credit left: limit minus open receivables.
    void ConsultaLimiteCredito(const std::string &codCliente, std::string &reply, const std::string &database);

    /// Installs the sales upload (before ServiceStart, or while no request
    /// runs); without one the command is logged and answered by its echo only.
    void SetGravaVendasRetaguarda(TGravaVendasRetaguarda handler) { m_gravaVendas = std::move(handler); }

    /// Test hook: runs inside a changed-only load between its reads and the
    /// reset of its flags, with the point of sale (set it while no request runs).
    void SetAntesDeLimparFlags(std::function<void(const std::string &pdv)> hook) { m_antesDeLimparFlags = std::move(hook); }

private:
    THalvexSettings m_settings;
    std::unique_ptr<TRemoteServer> m_server;
    // Back-office attachments kept between requests.
    std::shared_ptr<TPoolRetaguarda> m_pool = std::make_shared<TPoolRetaguarda>();
    // Turns of the requests on the back office (the reply is deflated and
    // sent after the turn ends).
    TVezRetaguarda m_vez{m_settings.cargasSimultaneas};
    // Turns of their own for the short requests a cashier waits for (the
    // credit-limit query): they never queue behind long loads.
    TVezRetaguarda m_vezConsulta{m_settings.cargasSimultaneas};
    TGravaVendasRetaguarda m_gravaVendas;
    TCargasPendentes m_pendentes;
    std::function<void(const std::string &)> m_antesDeLimparFlags;
    // Which copy of a checkout holds each point of sale (none kept for
    // settings built in code).
    std::unique_ptr<TDonosPdv> m_donos;

    /// Answers a request of a copy whose point of sale another copy holds:
    /// nothing of it is done, and the reply names the point of sale. (Its
    /// sales upload is taken, see ServerExecute.)
    void RecusaPdvDeOutro(const net::PClientStruct &client, const std::string &word, const TRequisicao &requisicao);
};

} // namespace zel::halvex

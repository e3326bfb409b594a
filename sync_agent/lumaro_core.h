#pragma once

#include "common/app/identidade_pdv.h"

#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "common/entities/ponto_venda.h"
#include "common/util/clock.h"
#include "sync_agent/lumaro_settings.h"
#include "sync_agent/lumaro_view.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::net {
class TServerListener;
}

// The sync agent without its window: the link to the store server, the
// requests and the two sync loops, the handling of load and upload answers
// and the busy flags. The window (or a test) shows what it is told through
// ILumaroView; every wait goes through the clock.
namespace zel::lumaro {

inline constexpr const char *kVersaoExecutavel = db::kVersaoEstrutura;

/// Outcome of the version check at start.
struct TVersaoPdv {
    bool ok = false;
    std::string versaoBanco;
};

class TLumaroCore {
public:
    /// `local` reaches the checkout's database (each thread attaches on its
    /// own). `conexaoClock` paces only the wait for the link's handshake.
    TLumaroCore(db::ConnectionParams local, TLumaroSettings settings, Clock &clock, ILumaroView &view,
                Clock &conexaoClock = systemClock());
    /// Encerrar, if not done.
    ~TLumaroCore();
    TLumaroCore(const TLumaroCore &) = delete;
    TLumaroCore &operator=(const TLumaroCore &) = delete;

    // Start.
    /// Newest VERSAO row (Id > 0) against this program's version.
    TVersaoPdv VersaoPdv();
    /// Reads the active CONFIG row and its point of sale; false when there
    /// is no active configuration (the settings screen is due).
    bool CarregaConfiguracao();
    std::string Host() const;
    const TLumaroSettings &Settings() const { return m_settings; }
    /// The checkout's database.
    const db::ConnectionParams &Local() const { return m_local; }
    /// The back office as this agent reaches it: "ip[/port]:path".
    std::string BancoRetaguarda() const;
    std::string PathBancoServer() const;
    void SetHost(std::string host);
    bool TemPontoVenda() const;
    std::string CodigoPontoVenda() const;

    // The link.
    /// Replaces the listener by a new one towards host:port and waits (at
    /// most the setting's time) for its handshake; answers IsConnected.
    bool ConectaServicoServidor(const std::string &host, std::uint16_t port);
    bool Conectado() const;
    /// Why there is no link, when the agent knows: the store key differs
    /// from the server's, is too short or cannot be read; the last failure
    /// otherwise. Empty when nothing is known.
    std::string MotivoSemConexao() const;
    /// No store key: the link is the clear one, whose answers carry no
    /// secret the checkout takes.
    bool LinkAberto() const;

    // Requests.
    bool SendServerRequest(const std::string &command, const std::string &codigo);
    /// The same; `religado` after the link was made again for it, which
    /// happens once: a link that drops again at once fails the request.
    bool SendServerRequest(const std::string &command, const std::string &codigo, bool religado);
    /// Joins the running loops, then starts one per configured interval.
    void StartAutoSync();
    /// One pass (manual) or the loop (interval set) of each kind. False
    /// when a pass of that kind is still running (waiting for the link):
    /// it goes out when it can, and is never awaited here.
    bool SincVendas();
    bool SincAlterados();
    int LoopsVivos() const { return m_loopsVivos; }

    /// Manual actions of the communication screen; they answer the refusal
    /// text shown, empty when the action started.
    std::string CargaCompleta();
    std::string CargaAlterados();
    std::string EnviarVendas();
    /// A manual upload pass is still under way (its request or its answer).
    bool EnvioEmCurso();
    /// An upload's reply showed this checkout's database put back to an
    /// older copy (the back office holds other sales or sessions under its
    /// ids): a full load was asked for at once, and is still due until one
    /// is applied.
    bool CargaCompletaDevida() const { return m_cargaCompletaDevida; }
    std::string ImportaPontosVenda();
    bool IsProcessing() const { return FProcessando; }
    bool CheckoutRunning();

    // Answers, as the listener delivers them (tests call them directly).
    void OnFrame(const std::string &command, const std::string &payload);
    /// A load answer; an import when the last request was one.
    void Echo(const std::string &text);
    /// A load answer; `importacao` when it answers "atualiza_pontovenda",
    /// `alterados` when it answers "atualizacao_alterados".
    void Echo(const std::string &text, bool importacao, bool alterados);
    void EchoRetVendas(const std::string &text);

    /// Sets the closing flag, stops the listener, joins the loops, the
    /// workers and the watchdog. Idempotent.
    void Encerrar();

    std::atomic<bool> FProcessando{false};
    std::atomic<bool> FProcessandoVendas{false};
    std::atomic<bool> FProcessandoAlt{false};
    std::atomic<bool> FProcessandoCargaCompleta{false};
    std::atomic<bool> F_CargaPDV{false};
    std::atomic<bool> FAutoSync{false};
    std::atomic<bool> FAutoSyncAlt{false};

    void ShowOrLog(const std::string &text);
    /// The day the clock reads (what a full load stamps).
    TDate Hoje();

private:
    enum class Tipo { Vendas, Alterados, Completa };
    struct Intervalos {
        int vendas = 0;
        int alterados = 0;
    };
    Intervalos intervalos() const;
    void row(bool automatico, int n, bool erro, const std::string &text);
    void loopVendas(std::shared_ptr<std::atomic<bool>> parar);
    void loopAlterados(std::shared_ptr<std::atomic<bool>> parar);
    /// One request of a loop; a manual one shows the progress strip (the
    /// sales strip or the loads strip) and hides it again when it fails.
    void pedidoDoLaco(const char *comando, bool manual, bool faixaVendas);
    bool deveParar(const std::atomic<bool> &parar) const { return m_fechando || parar; }
    void paraLoops();
    void trabalhador(std::function<void()> body);
    void workerCarga(std::string text, bool importacao, bool alterados);
    /// One frame of a full load sent in parts (on the listener's thread):
    /// the first opens the load's transaction, each is applied as it comes,
    /// the last commits; anything out of turn drops the whole load.
    void parteCarga(const std::string &text);
    /// Rolls back a load in parts not yet whole (its link dropped, its
    /// answer late, an error in its place); true when there was one.
    bool abandonaPartes();
    // The steps a load answer shows, whole or in parts.
    /// The answer taken in; false (and the load ended) when it is no load.
    bool cargaRecebida(bool autoAlt, bool legivel, bool alterados);
    void cargaIlegivel(bool autoAlt);
    void cargaFalhou(bool autoAlt, const std::exception &e);
    void cargaConcluida(bool autoAlt, bool importacao, std::int64_t inicio);
    void fimCarga(bool alterados);
    void workerVendas(std::string text);
    /// The full load asked for by itself after a restore was seen: the
    /// catalogue of the older copy is brought up to date (the back office
    /// cleared the change flags of what that copy lacks).
    void cargaCompletaAutomatica();
    void enviado(Tipo tipo);
    void respondido(Tipo tipo);
    /// Writes a request awaited as `tipo`; `desfaz` undoes what was set for
    /// it when the write fails.
    void escreve(Tipo tipo, const std::function<void()> &write, const std::function<void()> &desfaz);
    /// The link `link` dropped (its thread): ends the requests awaited on it.
    void linkCaiu(const net::TServerListener *link);
    void perdeuRespostas();
    void vigia();
    /// Reads the key file again when it changed (the vigil, once a second);
    /// true when the key is another now.
    bool releChave();
    /// `membros`: more members of the request's argument (name, text).
    std::string requisicao(const std::string &command, const std::string &codigo, const std::string &banco,
                           const std::string &idCarga = {},
                           const std::vector<std::pair<std::string, std::string>> &membros = {}) const;
    /// Tells the store server that the changed-only load `idCarga` is
    /// committed here ("confirma_alterados"); nothing when it has no id.
    void confirmaCarga(db::Connection &conexao, const std::string &idCarga);
    std::shared_ptr<net::TServerListener> listener() const;
    std::string elapsed(std::int64_t desdeMs);

    db::ConnectionParams m_local;
    TLumaroSettings m_settings;
    Clock &m_clock;
    ILumaroView &m_view;
    Clock &m_conexaoClock;

    mutable std::mutex m_mutex; // host, point of sale, listener pointer, loop threads
    std::string m_host = "localhost";
    std::unique_ptr<entities::TPontoVenda> m_pontoVenda;
    Intervalos m_intervalos;
    std::string m_bancoRetaguarda;
    std::string m_pathBancoServer;
    std::shared_ptr<net::TServerListener> m_listener;
    // The store key in use and the reason a key file could not be used,
    // read again when the file changes; what the file looked like then.
    net::StoreKey m_chave;
    std::string m_erroChave;
    std::string m_assinaturaChave;
    bool m_religaPendente = false;
    std::atomic<bool> m_cargaCompletaDevida{false};
    /// Which copy of the checkout this agent serves, read when it is sent:
    /// cards come and go while the agent runs (none for settings built in
    /// code: nothing is sent).
    std::optional<TIdentidadePdv> identidade() const;
    /// A refusal of the store server that names the point of sale as held
    /// by another copy is kept for the checkout, which stops selling; any
    /// other answer to a request that named this copy is the store server
    /// taking it, and ends a kept refusal.
    void guardaRecusaPdv(const std::string &word, const std::string &payload);
    void esqueceRecusaPdv();
    /// The upload of such a copy is stored all the same: the kept refusal
    /// counts its sales the back office took (`enviadas` more); answers the
    /// message that says how many went and what is left to do.
    std::string contaVendasDaCopia(const std::string &codPdv, int enviadas, db::Connection &conexao);
    // The kept refusal is read and written again by the listener and the
    // upload workers.
    std::mutex m_recusaMutex;

    std::mutex m_loopsMutex;
    std::thread m_threadSincVendas;
    std::thread m_threadSincAlt;
    std::shared_ptr<std::atomic<bool>> m_fimSincVendas;
    std::shared_ptr<std::atomic<bool>> m_fimSincAlt;
    /// Whether the pass or loop held in `thread` still runs.
    bool passoPendente(const std::thread &thread, const std::shared_ptr<std::atomic<bool>> &fim);
    /// Starts body on `thread` unless the thread there still runs.
    bool iniciaLaco(std::thread &thread, std::shared_ptr<std::atomic<bool>> &fim,
                    std::function<void(std::shared_ptr<std::atomic<bool>>)> body);
    std::shared_ptr<std::atomic<bool>> m_pararLoops;
    std::atomic<int> m_loopsVivos{0};

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_workersMutex;
    std::vector<Worker> m_workers;

    /// A full load in parts being applied.
    struct CargaEmPartes;
    std::mutex m_partesMutex;
    std::unique_ptr<CargaEmPartes> m_partes;

    // Requests waiting for their answer: when each went out (steady ms, 0 none).
    std::atomic<std::int64_t> m_enviadoVendas{0};
    std::atomic<std::int64_t> m_enviadoAlterados{0};
    std::atomic<std::int64_t> m_enviadoCompleta{0};
    std::atomic<std::int64_t> m_inicioMs{0};
    /// Drops of the link so far.
    std::atomic<std::uint64_t> m_quedas{0};
    std::thread m_vigia;

    std::atomic<bool> m_fechando{false};
    std::atomic<bool> m_encerrado{false};
};

} // namespace zel::lumaro

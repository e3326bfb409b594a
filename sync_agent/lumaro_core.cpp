#include "sync_agent/lumaro_core.h"

#include "common/app/identidade_pdv.h"
#include "common/app/presence.h"
#include "common/fault/fault_point.h"
#include "common/datamodule/upload_queries.h"
#include "common/db/result_set_row_source.h"
#include "common/expr/text_format.h"
#include "common/json/basic_json.h"
#include "common/json/dataset_writer.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/net/socket.h"
#include "common/retorno/set_classes_retorno.h"
#include "common/util/datetime.h"
#include "sync_agent/aplica_carga.h"
#include "sync_agent/retorno_vendas.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zel::lumaro {

namespace {

constexpr const char *kCompleta = "atualizacao_completa";
constexpr const char *kAlterados = "atualizacao_alterados";
constexpr const char *kPontoVenda = "atualiza_pontovenda";
constexpr const char *kPromocao = "atualiza_promocao";
constexpr const char *kVendas = "enviar_vendas_retaguarda";
constexpr const char *kConfirma = "confirma_alterados";
constexpr const char *kSemManual = "A configuração atual não permite execução manual.";
constexpr const char *kAguarde = "Aguarde. Processando Dados de comunicação !!";
constexpr const char *kPdvAberto = "O PDV está aberto. Feche-o para continuar !!";
constexpr const char *kQuedaVendas =
    "A conexão com o servidor caiu antes da resposta do envio de vendas.\r\n"
    " Nenhuma venda se perdeu: as que não foram confirmadas vão no próximo envio.";
constexpr const char *kQuedaCarga = "A conexão com o servidor caiu antes da resposta da carga.\r\n"
                                    " Nada foi aplicado no PDV: repita a carga.";
constexpr const char *kSemResposta = "Conexão com o servidor perdida antes da resposta.";
// How a frame of a full load sent in parts begins.
constexpr std::string_view kInicioParte = "{\"PARTE\":";

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string agora(Clock &clock)
{
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", clock.now());
}

// Whole minutes between two times of day, as the loops compare them: across
// midnight the difference is large, so the next request goes out at once.
int minutosEntre(double a, double b)
{
    const double diff = std::fabs((a - std::floor(a)) - (b - std::floor(b)));
    return static_cast<int>(std::floor(diff * 1440.0 + 1e-7));
}

// The sales upload: the batch of the checkout's pending sales and everything
// that goes with it, read on the caller's own attachment.
std::string enviaVendas(db::Connection &conexao)
{
    db::ResultSet ids = conexao.execute(upload::kPendingBatchSql);
    std::string batch;
    for (bool more = !ids.empty(); more; more = ids.next()) {
        if (!batch.empty())
            batch += ", ";
        batch += std::to_string(ids.getInt64(std::size_t{0}));
    }
    std::vector<std::unique_ptr<json::TBasicJson>> lists;
    for (const upload::UploadQuery &query : upload::UploadQueries(batch)) {
        db::ResultSet rows = conexao.execute(query.sql);
        db::ResultSetRowSource source(rows);
        if (auto tree = json::DataSetToBasicJson(source, {}, false, std::string(query.name)))
            lists.push_back(std::move(tree));
    }
    json::TBasicObject root;
    root.SetValues("dados", json::NewBasicArray(std::move(lists)));
    return root.ToJson();
}

// What the key file looks like, to notice it changed: its size, time and
// contents' digest ("" when it is absent or there is no folder).
std::string assinaturaChave(const std::filesystem::path &pasta)
{
    if (pasta.empty())
        return {};
    struct stat st {};
    const std::filesystem::path arquivo = pasta / net::StoreKey::kFileName;
    if (::stat(arquivo.c_str(), &st) != 0)
        return {};
    std::ifstream in(arquivo, std::ios::binary);
    std::ostringstream texto;
    texto << in.rdbuf();
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(std::hash<std::string>{}(texto.str()));
}

// The reason for a link that failed, in the operator's words.
std::string motivoDaChave(const std::string &erroChave)
{
    if (erroChave.find("pelo menos") != std::string::npos)
        return std::string("A chave da loja (") + net::StoreKey::kFileName + ") é curta demais: são precisos pelo menos " +
               std::to_string(net::StoreKey::kMinimumLength) + " caracteres.";
    return std::string("A chave da loja (") + net::StoreKey::kFileName + ") não pôde ser usada: " + erroChave;
}

} // namespace

TLumaroCore::TLumaroCore(db::ConnectionParams local, TLumaroSettings settings, Clock &clock, ILumaroView &view,
                         Clock &conexaoClock)
    : m_local(std::move(local)), m_settings(settings), m_clock(clock), m_view(view), m_conexaoClock(conexaoClock)
{
    m_chave = m_settings.chaveLoja;
    m_erroChave = m_settings.erroChave;
    m_assinaturaChave = assinaturaChave(m_settings.pasta);
    m_vigia = std::thread([this] { vigia(); });
}

TLumaroCore::~TLumaroCore()
{
    Encerrar();
}

TDate TLumaroCore::Hoje()
{
    return TDate(std::floor(m_clock.now()));
}

TVersaoPdv TLumaroCore::VersaoPdv()
{
    TVersaoPdv versao;
    db::Connection conexao = db::Connection::open(m_local);
    db::ResultSet rows = conexao.execute("SELECT FIRST 1 VERSAO FROM VERSAO WHERE ID > 0 ORDER BY ID DESC");
    if (rows.empty())
        return versao;
    if (rows.isNull(std::size_t{0}) || rows.getString(std::size_t{0}).empty()) {
        versao.ok = true;
        return versao;
    }
    versao.versaoBanco = rows.getString(std::size_t{0});
    versao.ok = expr::SameTextAscii(versao.versaoBanco, kVersaoExecutavel);
    return versao;
}

bool TLumaroCore::CarregaConfiguracao()
{
    db::Connection conexao = db::Connection::open(m_local);
    entities::TConfig config(&conexao);
    config.Ativo = std::string("T");
    config.Open();
    if (!config.ID.GetHasValue() || config.Ativo.GetValue() != "T")
        return false;
    std::lock_guard lock{m_mutex};
    if (config.IpServer.GetHasValue())
        m_host = config.IpServer.GetValue();
    m_bancoRetaguarda = m_settings.BancoRetaguarda(config.IpServer.GetValue(), config.PathBancoServer.GetValue());
    m_pathBancoServer = config.PathBancoServer.GetValue();
    if (!config.PontoVendaId.GetHasValue())
        return true;
    auto pdv = std::make_unique<entities::TPontoVenda>(&conexao);
    pdv->UsingReference(false);
    pdv->Id = config.PontoVendaId.GetValue();
    pdv->Open();
    pdv->SetConnection(nullptr);
    m_intervalos.vendas = pdv->TempoAutoSinc.GetValue();
    m_intervalos.alterados = pdv->TempoAutoSincAlterados.GetValue();
    m_pontoVenda = std::move(pdv);
    return true;
}

std::string TLumaroCore::Host() const
{
    std::lock_guard lock{m_mutex};
    return m_host;
}

std::string TLumaroCore::BancoRetaguarda() const
{
    std::lock_guard lock{m_mutex};
    return m_bancoRetaguarda;
}

std::string TLumaroCore::PathBancoServer() const
{
    std::lock_guard lock{m_mutex};
    return m_pathBancoServer;
}

void TLumaroCore::SetHost(std::string host)
{
    std::lock_guard lock{m_mutex};
    m_host = std::move(host);
}

bool TLumaroCore::TemPontoVenda() const
{
    std::lock_guard lock{m_mutex};
    return m_pontoVenda && m_pontoVenda->Codigo.GetHasValue();
}

std::string TLumaroCore::CodigoPontoVenda() const
{
    std::lock_guard lock{m_mutex};
    return m_pontoVenda ? m_pontoVenda->Codigo.GetValue() : std::string();
}

TLumaroCore::Intervalos TLumaroCore::intervalos() const
{
    std::lock_guard lock{m_mutex};
    return m_intervalos;
}

std::shared_ptr<net::TServerListener> TLumaroCore::listener() const
{
    std::lock_guard lock{m_mutex};
    return m_listener;
}

bool TLumaroCore::Conectado() const
{
    auto l = listener();
    return l && l->IsConnected();
}

std::string TLumaroCore::MotivoSemConexao() const
{
    std::string falha;
    {
        std::lock_guard lock{m_mutex};
        if (!m_erroChave.empty())
            return motivoDaChave(m_erroChave);
        if (m_listener)
            falha = m_listener->LastError();
    }
    if (falha.find("chave da loja diferente") != std::string::npos)
        return std::string("A chave da loja (") + net::StoreKey::kFileName +
               ") é diferente da chave do servidor da loja.";
    return falha;
}

bool TLumaroCore::LinkAberto() const
{
    std::lock_guard lock{m_mutex};
    return m_chave.empty();
}

bool TLumaroCore::releChave()
{
    const std::string assinatura = assinaturaChave(m_settings.pasta);
    std::lock_guard lock{m_mutex};
    if (assinatura == m_assinaturaChave)
        return false;
    m_assinaturaChave = assinatura;
    net::StoreKey chave;
    std::string erro;
    try {
        chave = net::StoreKey::FromFolder(m_settings.pasta);
    } catch (const std::exception &e) {
        erro = e.what();
    }
    const bool outra = erro != m_erroChave || chave.empty() != m_chave.empty() ||
                       (!chave.empty() && chave.psk() != m_chave.psk());
    m_chave = std::move(chave);
    m_erroChave = std::move(erro);
    if (outra) {
        WriteLog(std::string("A chave da loja (") + net::StoreKey::kFileName + ") mudou: o link com o servidor é refeito." +
                 (m_erroChave.empty() ? std::string() : " " + motivoDaChave(m_erroChave)));
        m_religaPendente = true;
    }
    return outra;
}

bool TLumaroCore::ConectaServicoServidor(const std::string &host, std::uint16_t port)
{
    if (m_fechando)
        return false;
    net::StoreKey chave;
    {
        std::lock_guard lock{m_mutex};
        m_religaPendente = false;
        // A key file that cannot be used was meant for the secure link: no
        // clear one in its place.
        if (!m_erroChave.empty()) {
            if (m_listener)
                m_listener->Terminate();
            m_listener.reset();
            return false;
        }
        chave = m_chave;
    }
    auto novo = std::make_shared<net::TServerListener>();
    novo->SetHost(host);
    novo->SetPort(port);
    novo->SetStoreKey(chave);
    novo->SetOnListener([this](const std::string &command, const std::string &payload) { OnFrame(command, payload); });
    novo->SetOnDisconnect([this, link = novo.get()] { linkCaiu(link); });
    std::shared_ptr<net::TServerListener> antigo;
    {
        // Users of the old listener hold it shared; it ends when the last lets go.
        std::lock_guard lock{m_mutex};
        antigo = std::exchange(m_listener, novo);
    }
    if (antigo)
        antigo->Terminate();
    antigo.reset();
    novo->Start();
    const std::int64_t limite = m_conexaoClock.steadyMs() + m_settings.esperaConexaoMs;
    while (!novo->IsConnected() && m_conexaoClock.steadyMs() < limite && !m_fechando)
        m_conexaoClock.sleepMs(10);
    return novo->IsConnected();
}

void TLumaroCore::row(bool automatico, int n, bool erro, const std::string &text)
{
    if (!automatico)
        m_view.ShowProgressRow(n, erro, text);
}

void TLumaroCore::ShowOrLog(const std::string &text)
{
    if (!FAutoSync || F_CargaPDV)
        m_view.Mensagem(text);
    else
        WriteLog(text);
}

std::string TLumaroCore::requisicao(const std::string &command, const std::string &codigo,
                                    const std::string &banco, const std::string &idCarga,
                                    const std::vector<std::pair<std::string, std::string>> &membros) const
{
    std::vector<std::vector<expr::TValue>> pares{{expr::TValue(std::string("CODPDV")), expr::TValue(codigo)},
                                                 {expr::TValue(std::string("DBPATHSERVER")), expr::TValue(banco)}};
    // This agent confirms each changed-only load once its rows are
    // committed; until then the store server keeps the load's flags raised.
    if (lower(command) == kAlterados)
        pares.push_back({expr::TValue(std::string("CONFIRMACARGA")), expr::TValue(std::string("T"))});
    // A full load comes in parts applied as they arrive in one transaction:
    // no catalogue is too large for one frame, nor held whole here.
    if (lower(command) == kCompleta)
        pares.push_back({expr::TValue(std::string("CARGAEMPARTES")), expr::TValue(std::string("T"))});
    if (!idCarga.empty())
        pares.push_back({expr::TValue(std::string("IDCARGA")), expr::TValue(idCarga)});
    // The store server refuses a second copy of this checkout (one disk
    // image on two PCs) by this; one of the previous release ignores it.
    if (!codigo.empty())
        if (const auto id = identidade()) {
            pares.push_back({expr::TValue(std::string(kMembroIdentidadePdv)), expr::TValue(id->legado)});
            pares.push_back({expr::TValue(std::string(kMembroMarcasPdv)), expr::TValue(JuntaMarcas(id->marcas))});
        }
    for (const auto &[nome, valor] : membros)
        pares.push_back({expr::TValue(nome), expr::TValue(valor)});
    return command + ";" + json::PairsToJson(pares);
}

void TLumaroCore::confirmaCarga(db::Connection &conexao, const std::string &idCarga)
{
    if (idCarga.empty())
        return;
    // A load left unconfirmed keeps its flags raised at the store server,
    // and the next changed-only load sends its rows again.
    try {
        auto link = listener();
        if (!link || !link->IsConnected()) {
            WriteLog("Carga de alterados " + idCarga + " aplicada e não confirmada: sem ligação com o servidor.");
            return;
        }
        entities::TConfig config(&conexao);
        config.Ativo = std::string("T");
        config.Open();
        const std::string banco =
            m_settings.BancoRetaguarda(config.IpServer.GetValue(), config.PathBancoServer.GetValue());
        link->Write(requisicao(kConfirma, CodigoPontoVenda(), banco, idCarga));
    } catch (const std::exception &e) {
        WriteLog("Erro ao confirmar a carga de alterados " + idCarga + "\r\n" + e.what());
    }
}

bool TLumaroCore::SendServerRequest(const std::string &command, const std::string &codigo)
{
    return SendServerRequest(command, codigo, false);
}

bool TLumaroCore::SendServerRequest(const std::string &command, const std::string &codigo, bool religado)
{
    const std::string cmd = lower(command);
    auto link = listener();
    if (link && link->IsConnected()) {
        try {
            db::Connection conexao = db::Connection::open(m_local);
            F_CargaPDV = cmd == kPontoVenda;
            entities::TConfig config(&conexao);
            config.Ativo = std::string("T");
            config.Open();
            if (config.PathBancoServer.GetValue().empty()) {
                ShowOrLog("Caminho do Banco de Dados no servidor não informado. Verifique a configuração !!");
                if (!FAutoSync)
                    m_view.ResetLoading();
                return false;
            }
            // The back office as this agent reaches it, which is how the store
            // server lists the databases it serves.
            const std::string banco =
                m_settings.BancoRetaguarda(config.IpServer.GetValue(), config.PathBancoServer.GetValue());
            // A full load also asks which of this checkout's latest sales
            // and sessions the back office lacks (put back to an older
            // backup); a store server of the previous release ignores it.
            std::vector<std::pair<std::string, std::string>> membros;
            if (cmd == kCompleta)
                membros = JanelasConferidas(conexao);
            const std::string linha = requisicao(command, codigo, banco, {}, membros);
            if (cmd == kVendas) {
                const bool autom = FAutoSync;
                row(autom, 1, false, "");
                row(autom, 2, false, "Verificação dos dados à serem enviados.");
                const std::string vendas = enviaVendas(conexao);
                // Awaited before it goes out: the answer may come before
                // the write returns.
                if (autom)
                    FProcessandoVendas = true;
                escreve(Tipo::Vendas, [&] { link->Write(linha, vendas); }, [&] {
                    if (autom)
                        FProcessandoVendas = false;
                });
                // Sent and unanswered: the store server may commit the batch
                // while these sales stay unmarked here until the next upload.
                ZEL_FAULT_POINT("lumaro.upload-sent");
                row(autom, 3, false, "Carga enviada ao servidor.");
                row(autom, 4, false, "Inicio do processamento de dados no sevidor.");
            } else if (cmd == kAlterados) {
                const bool autom = FAutoSyncAlt;
                row(autom, 1, false, "");
                if (autom)
                    FProcessandoAlt = true;
                escreve(Tipo::Alterados, [&] {
                    link->Write(linha);
                    // Asked and unanswered: the answer is lost with this process.
                    ZEL_FAULT_POINT("lumaro.changed-load-requested");
                }, [&] {
                    if (autom)
                        FProcessandoAlt = false;
                });
                row(autom, 2, false, "Carga \"Somente Alterados\" Solicitada.");
            } else {
                row(false, 1, false, "");
                FProcessando = true;
                FProcessandoCargaCompleta = true;
                escreve(Tipo::Completa, [&] { link->Write(linha); }, [&] { FProcessandoCargaCompleta = false; });
                row(false, 2, false, "Carga \"Completa\" Solicitada.");
            }
            return true;
        } catch (const net::SocketError &e) {
            // The link failed as the request went out: said where the
            // request was asked for, not only in the log.
            const bool automatico = (cmd == kVendas && FAutoSync) || (cmd == kAlterados && FAutoSyncAlt);
            const std::string texto = "Problemas de Conexão com o Serviço no Servidor (" + Host() +
                                      "). Verifique !!\r\n" + e.what();
            WriteLog(texto + "\r\ncarga \"" + command + "\".");
            row(automatico, 3, true, "Problemas de Conexão com o Servidor");
            if (!automatico) {
                m_view.Mensagem(texto);
                if (cmd == kCompleta || cmd == kPontoVenda)
                    m_view.HabilitaImportacao();
            }
            return false;
        } catch (const std::exception &e) {
            WriteLog("Erro ao montar requisição de carga: " + command + "\r\n" + e.what());
            if (!((cmd == kVendas && FAutoSync) || (cmd == kAlterados && FAutoSyncAlt)))
                m_view.Mensagem("Erro ao montar requisição de carga: " + command + "\r\n" + e.what());
            return false;
        }
    }
    try {
        const std::string host = Host();
        if (!religado && !m_fechando && ConectaServicoServidor(host, m_settings.portaServidor))
            return SendServerRequest(command, codigo, true);
        const bool automatico = (cmd == kVendas && FAutoSync) || (cmd == kAlterados && FAutoSyncAlt);
        const std::string motivo = MotivoSemConexao();
        const std::string porque = motivo.empty() ? std::string() : "\r\n" + motivo;
        if (!automatico) {
            m_view.Mensagem("Problemas de Conexão com o Serviço no Servidor (" + host + "). Verifique !!" + porque);
            if (cmd == kCompleta || cmd == kPontoVenda)
                m_view.HabilitaImportacao();
        }
        row(automatico, 1, true, "Problemas de Conexão com o Servidor");
        WriteLog("Problemas de Conexão com o Serviço no Servidor (" + host + "), carga \"" + command + "\"." + porque);
    } catch (const std::exception &e) {
        WriteLog("Erro ao conectar com o servidor: " + command + "\r\n" + e.what());
    }
    return false;
}

void TLumaroCore::enviado(Tipo tipo)
{
    // 0 stands for "nothing awaited": a clock at its very start still marks.
    const std::int64_t agoraMs = std::max<std::int64_t>(1, m_clock.steadyMs());
    (tipo == Tipo::Vendas ? m_enviadoVendas : tipo == Tipo::Alterados ? m_enviadoAlterados : m_enviadoCompleta) =
        agoraMs;
}

void TLumaroCore::respondido(Tipo tipo)
{
    (tipo == Tipo::Vendas ? m_enviadoVendas : tipo == Tipo::Alterados ? m_enviadoAlterados : m_enviadoCompleta) = 0;
}

void TLumaroCore::escreve(Tipo tipo, const std::function<void()> &write, const std::function<void()> &desfaz)
{
    const std::uint64_t quedas = m_quedas;
    enviado(tipo);
    try {
        write();
    } catch (...) {
        respondido(tipo);
        desfaz();
        throw;
    }
    // A drop while it went out came before it was awaited.
    if (m_quedas != quedas)
        perdeuRespostas();
}

void TLumaroCore::linkCaiu(const net::TServerListener *link)
{
    {
        std::lock_guard lock{m_mutex};
        if (m_listener.get() != link)
            return; // a replaced link: what goes out now goes on the new one
    }
    ++m_quedas;
    perdeuRespostas();
}

// The answers awaited on a link that dropped will not come, even when the
// link comes back: the requests end now, with what that means. Nothing is
// lost: unmarked sales go in the next upload (the store server tells a sale
// it already holds), and a load is applied whole or not at all.
void TLumaroCore::perdeuRespostas()
{
    // What the person is told (the log line when automatic), the panel row
    // that fails, and the busy flag of a manual request.
    auto encerra = [this](bool autom, const char *texto, int linha) {
        WriteLog(agora(m_clock) + "\r\n" + texto);
        if (!autom)
            m_view.Mensagem(texto);
        row(autom, linha, true, kSemResposta);
        if (!autom) {
            m_view.ResetLoading();
            FProcessando = false;
        }
    };
    if (m_enviadoVendas.exchange(0) != 0) {
        encerra(FAutoSync, kQuedaVendas, 7);
        FProcessandoVendas = false;
    }
    const bool alterados = m_enviadoAlterados.exchange(0) != 0;
    const bool completa = m_enviadoCompleta.exchange(0) != 0;
    if (completa)
        abandonaPartes();
    // Each request lost lets go of its own flags only: a full load or an
    // import whose answer is already being applied keeps its own.
    if (alterados || completa) {
        encerra(!completa && FAutoSyncAlt, kQuedaCarga, 3);
        if (alterados)
            FProcessandoAlt = false;
        if (completa) {
            FProcessandoCargaCompleta = false;
            m_view.HabilitaImportacao();
        }
    }
}

// A request whose answer never comes (the store server lost the back
// office, or the answer was lost with the link) must not keep its busy
// flags set until the program restarts.
void TLumaroCore::vigia()
{
    while (!m_fechando) {
        m_clock.sleepMs(1000);
        // A key written anew (or mended) is taken without a restart: the
        // link is made again with it once no answer is awaited on the old.
        releChave();
        bool religa = false;
        {
            std::lock_guard lock{m_mutex};
            religa = m_religaPendente;
        }
        if (religa && !m_fechando && m_enviadoVendas == 0 && m_enviadoAlterados == 0 && m_enviadoCompleta == 0) {
            try {
                ConectaServicoServidor(Host(), m_settings.portaServidor);
            } catch (const std::exception &e) {
                WriteLog(e.what());
            }
        }
        const Intervalos iv = intervalos();
        const std::int64_t agoraMs = m_clock.steadyMs();
        auto limite = [&](int intervalo) {
            const std::int64_t minutos = std::max<std::int64_t>(2LL * intervalo, m_settings.tempoRespostaMin);
            return minutos * 60'000;
        };
        if (auto t = m_enviadoVendas.load(); t && agoraMs - t >= limite(iv.vendas) &&
                                              m_enviadoVendas.compare_exchange_strong(t, 0)) {
            FProcessandoVendas = false;
            FProcessando = false;
            WriteLog("Envio de vendas sem resposta do servidor no tempo limite: liberado para novo envio.");
        }
        if (auto t = m_enviadoAlterados.load(); t && agoraMs - t >= limite(iv.alterados) &&
                                                 m_enviadoAlterados.compare_exchange_strong(t, 0)) {
            FProcessandoAlt = false;
            if (!FProcessandoCargaCompleta)
                FProcessando = false;
            WriteLog("Carga de alterados sem resposta do servidor no tempo limite: liberada para nova carga.");
        }
        if (auto t = m_enviadoCompleta.load(); t && agoraMs - t >= limite(0) &&
                                                m_enviadoCompleta.compare_exchange_strong(t, 0)) {
            abandonaPartes();
            FProcessando = false;
            FProcessandoCargaCompleta = false;
            m_view.HabilitaImportacao();
            WriteLog("Carga completa sem resposta do servidor no tempo limite: liberada para nova carga.");
        }
    }
}

std::string TLumaroCore::elapsed(std::int64_t desdeMs)
{
    std::int64_t ms = std::max<std::int64_t>(0, m_clock.steadyMs() - desdeMs);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%03lld", static_cast<long long>(ms / 3'600'000),
                  static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

// ---- loops -----------------------------------------------------------------

void TLumaroCore::paraLoops()
{
    std::thread vendas, alterados;
    {
        // Taken out under the lock, awaited outside it: a loop that is
        // ending may still call on what takes the lock.
        std::lock_guard lock{m_loopsMutex};
        if (m_pararLoops)
            *m_pararLoops = true;
        m_pararLoops.reset();
        vendas = std::move(m_threadSincVendas);
        alterados = std::move(m_threadSincAlt);
    }
    if (vendas.joinable())
        vendas.join();
    if (alterados.joinable())
        alterados.join();
}

void TLumaroCore::StartAutoSync()
{
    paraLoops();
    const Intervalos iv = intervalos();
    FAutoSync = iv.vendas > 0;
    if (FAutoSync)
        SincVendas();
    FAutoSyncAlt = iv.alterados > 0;
    if (FAutoSyncAlt)
        SincAlterados();
}

bool TLumaroCore::iniciaLaco(std::thread &thread, std::shared_ptr<std::atomic<bool>> &fim,
                             std::function<void(std::shared_ptr<std::atomic<bool>>)> body)
{
    std::lock_guard lock{m_loopsMutex};
    if (m_fechando)
        return false;
    if (thread.joinable()) {
        // A manual pass waits for the link as long as it takes, and may be
        // showing something on the window: never awaited by a click.
        if (!*fim)
            return false;
        thread.join();
    }
    if (!m_pararLoops)
        m_pararLoops = std::make_shared<std::atomic<bool>>(false);
    fim = std::make_shared<std::atomic<bool>>(false);
    ++m_loopsVivos;
    thread = std::thread([this, body = std::move(body), parar = m_pararLoops, fim] {
        body(parar);
        --m_loopsVivos;
        *fim = true;
    });
    return true;
}

bool TLumaroCore::passoPendente(const std::thread &thread, const std::shared_ptr<std::atomic<bool>> &fim)
{
    std::lock_guard lock{m_loopsMutex};
    return thread.joinable() && fim && !*fim;
}

bool TLumaroCore::SincVendas()
{
    return iniciaLaco(m_threadSincVendas, m_fimSincVendas, [this](auto parar) { loopVendas(std::move(parar)); });
}

bool TLumaroCore::SincAlterados()
{
    return iniciaLaco(m_threadSincAlt, m_fimSincAlt, [this](auto parar) { loopAlterados(std::move(parar)); });
}

void TLumaroCore::loopVendas(std::shared_ptr<std::atomic<bool>> parar)
{
    double ultimo = m_clock.now();
    bool semLink = false;
    while (!deveParar(*parar)) {
        const int intervalo = intervalos().vendas;
        if (FAutoSync && intervalo > minutosEntre(m_clock.now(), ultimo)) {
            m_clock.sleepMs(100);
            continue;
        }
        if (!Conectado()) {
            // One line when the link goes down, not one per pass.
            if (!semLink)
                WriteLog("\r\nSem comunicação com o Servidor !");
            semLink = true;
            FProcessandoVendas = false;
            m_clock.sleepMs(100);
            ultimo = m_clock.now();
            continue;
        }
        semLink = false;
        if (FProcessandoVendas && FAutoSync) {
            m_clock.sleepMs(100);
            ultimo = m_clock.now();
            continue;
        }
        pedidoDoLaco(kVendas, !FAutoSync, true);
        if (intervalos().vendas <= 0 || !FAutoSync)
            break;
        ultimo = m_clock.now();
    }
}

void TLumaroCore::pedidoDoLaco(const char *comando, bool manual, bool faixaVendas)
{
    try {
        if (manual) {
            m_view.ResetLoading();
            FProcessando = true;
            m_view.ShowStrip(true, faixaVendas);
            m_view.LoadingIncrement(0);
        }
        const bool ok = SendServerRequest(comando, CodigoPontoVenda());
        if (!manual)
            return;
        if (ok) {
            m_view.LoadingIncrement(1);
            m_view.LoadingIncrement(2);
            m_inicioMs = m_clock.steadyMs();
        } else {
            m_view.ResetLoading();
            m_view.ShowStrip(false, faixaVendas);
            FProcessando = false;
        }
    } catch (const std::exception &e) {
        WriteLog(e.what());
    }
}

void TLumaroCore::loopAlterados(std::shared_ptr<std::atomic<bool>> parar)
{
    double ultimo = m_clock.now();
    while (!deveParar(*parar)) {
        if (!Conectado()) {
            FProcessandoAlt = false;
            m_clock.sleepMs(100);
            ultimo = m_clock.now();
            continue;
        }
        if ((FProcessandoAlt && FAutoSyncAlt) || FProcessandoCargaCompleta) {
            m_clock.sleepMs(200);
            ultimo = m_clock.now();
            continue;
        }
        if (FAutoSyncAlt && intervalos().alterados > minutosEntre(m_clock.now(), ultimo)) {
            m_clock.sleepMs(100);
            continue;
        }
        pedidoDoLaco(kAlterados, !FAutoSyncAlt, false);
        if (intervalos().alterados <= 0 || !FAutoSyncAlt)
            break;
        ultimo = m_clock.now();
    }
}

// ---- manual actions ----------------------------------------------------------

bool TLumaroCore::CheckoutRunning()
{
    if (!presence::IsPresent(presence::kCheckoutWindow))
        return false;
    m_view.Mensagem(kPdvAberto);
    return true;
}

std::string TLumaroCore::CargaCompleta()
{
    if (FProcessando) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    if (CheckoutRunning())
        return kPdvAberto;
    if (!TemPontoVenda())
        return "sem ponto de venda";
    m_view.PrepareProgressPanel(false);
    FProcessando = true;
    trabalhador([this] {
        m_view.ResetLoading();
        m_view.ShowStrip(true, false);
        m_view.LoadingIncrement(0);
        m_inicioMs = m_clock.steadyMs();
        if (!SendServerRequest(kCompleta, CodigoPontoVenda())) {
            FProcessando = false;
            m_view.ResetLoading();
            m_view.ShowStrip(false, false);
        }
    });
    return {};
}

std::string TLumaroCore::ImportaPontosVenda()
{
    if (FProcessando) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    m_view.PrepareProgressPanel(false);
    FProcessando = true;
    trabalhador([this] {
        m_inicioMs = m_clock.steadyMs();
        if (!SendServerRequest(kPontoVenda, ""))
            FProcessando = false;
    });
    return {};
}

std::string TLumaroCore::CargaAlterados()
{
    if (FProcessando) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    if (CheckoutRunning())
        return kPdvAberto;
    if (FAutoSyncAlt) {
        m_view.Mensagem(kSemManual);
        return kSemManual;
    }
    if (!TemPontoVenda())
        return "sem ponto de venda";
    if (passoPendente(m_threadSincAlt, m_fimSincAlt)) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    m_view.PrepareProgressPanel(false);
    SincAlterados();
    return {};
}

std::string TLumaroCore::EnviarVendas()
{
    if (intervalos().vendas > 0) {
        m_view.Mensagem(kSemManual);
        return kSemManual;
    }
    if (FProcessando) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    if (CheckoutRunning())
        return kPdvAberto;
    if (!TemPontoVenda())
        return "sem ponto de venda";
    if (passoPendente(m_threadSincVendas, m_fimSincVendas)) {
        m_view.Mensagem(kAguarde);
        return kAguarde;
    }
    m_view.PrepareProgressPanel(true);
    SincVendas();
    return {};
}

bool TLumaroCore::EnvioEmCurso()
{
    return FProcessando || passoPendente(m_threadSincVendas, m_fimSincVendas);
}

// ---- answers -------------------------------------------------------------------

void TLumaroCore::OnFrame(const std::string &command, const std::string &payload)
{
    // The echo frames carry the request's whole command line (with its ";"
    // argument) or the handshake; answers carry the bare command word.
    if (command.find(';') != std::string::npos || command == "connected")
        return;
    const std::string word = lower(command);
    guardaRecusaPdv(word, payload);
    if (word == kCompleta && payload.starts_with(kInicioParte)) {
        parteCarga(payload);
        return;
    }
    // A whole answer (an error object, say) in place of the parts that were coming.
    if (word == kCompleta && abandonaPartes())
        WriteLog(agora(m_clock) + "\r\nCarga completa em partes interrompida pelo servidor: nada foi aplicado.");
    // The answer is here: a drop of the link while it is being applied
    // loses nothing. Only its own request stops being awaited: a
    // changed-only answer that crosses a full load in parts leaves the full
    // load awaited.
    if (word == kVendas && !expr::SameTextAscii(payload, kVendas))
        respondido(Tipo::Vendas);
    else if (word == kAlterados)
        respondido(Tipo::Alterados);
    else if (word == kCompleta || word == kPontoVenda || word == kPromocao)
        respondido(Tipo::Completa);
    if (word == kVendas)
        EchoRetVendas(payload);
    else if (word == kCompleta || word == kAlterados || word == kPontoVenda || word == kPromocao)
        // The answer's own word says what it answers: another request may
        // have gone out since the import, and an import must never be
        // applied as a load (that empties the promotion table).
        Echo(payload, word == kPontoVenda, word == kAlterados);
    else if (word == kConfirma) {
        // Nothing waits for it: a refused confirmation leaves the flags
        // raised, and the next changed-only load sends those rows again.
        if (payload.find("\"erro\"") != std::string::npos)
            WriteLog("Confirmação da carga de alterados recusada pelo servidor: " + payload.substr(0, 300));
    } else
        WriteLog("Resposta do servidor com comando desconhecido ignorada: " + command.substr(0, 100));
}

std::optional<TIdentidadePdv> TLumaroCore::identidade() const
{
    if (m_settings.pasta.empty())
        return std::nullopt;
    try {
        return IdentidadeDaCopia(m_settings.pasta);
    } catch (const std::exception &e) {
        WriteLog(e.what());
        return std::nullopt;
    }
}

void TLumaroCore::guardaRecusaPdv(const std::string &word, const std::string &payload)
{
    if (m_settings.pasta.empty())
        return;
    // Only what answers a request (it names this copy): the echo of an
    // upload carries the bare command word.
    if (word != kVendas && word != kCompleta && word != kAlterados && word != kPontoVenda && word != kPromocao &&
        word != kConfirma)
        return;
    if (word == kVendas && expr::SameTextAscii(payload, kVendas))
        return;
    // A refusal, or any error, is a small object: a load's parts and a
    // large load are the store server serving this copy.
    if (payload.starts_with(kInicioParte) || payload.size() > 64 * 1024) {
        esqueceRecusaPdv();
        return;
    }
    try {
        const auto arvore = json::StrToBasicJson(payload);
        const json::TBasicJson *dados = arvore ? arvore->Find("dados") : nullptr;
        const bool objeto = dados && dados->JsonType() == json::TJSonType::jtObject;
        const json::TBasicJson *pdv = objeto ? dados->Find(kMembroPdvDeOutro) : nullptr;
        if (pdv && pdv->JsonType() == json::TJSonType::jtString && !pdv->AsString().empty()) {
            const auto id = identidade();
            if (!id)
                return;
            std::lock_guard lock{m_recusaMutex};
            // Kept already: what it counted of this copy's sales stays.
            if (const auto guardada = LeRecusaPdv(m_settings.pasta, *id);
                guardada && guardada->codPdv == pdv->AsString())
                return;
            WriteLog(agora(m_clock) + "\r\nO servidor recusou este PDV: o ponto de venda " + pdv->AsString() +
                     " é de outro computador. O PDV deixa de vender até o Suporte Técnico resolver.");
            GravaRecusaPdv(m_settings.pasta, *id, {pdv->AsString(), MensagemPdvDeOutro(pdv->AsString())});
            return;
        }
        // An error says nothing of this copy (the back office may be down).
        if (!objeto || !dados->Find("erro"))
            esqueceRecusaPdv();
    } catch (const std::exception &e) {
        WriteLog(std::string("Resposta do servidor ilegível: ") + e.what());
    }
}

std::string TLumaroCore::contaVendasDaCopia(const std::string &codPdv, int enviadas, db::Connection &conexao)
{
    TRecusaPdv recusa{codPdv, {}};
    if (const auto id = identidade()) {
        std::lock_guard lock{m_recusaMutex};
        if (const auto guardada = LeRecusaPdv(m_settings.pasta, *id); guardada && guardada->codPdv == codPdv)
            recusa.vendasEnviadas = guardada->vendasEnviadas;
        recusa.vendasEnviadas += enviadas;
        GravaRecusaPdv(m_settings.pasta, *id, recusa);
    } else {
        recusa.vendasEnviadas = enviadas;
    }
    const int pendentes = conexao.execute(upload::kPendingCountSql).getInt(std::size_t{0});
    const int recusadas = conexao.execute(kVendasRecusadasDaCopiaSql).getInt(std::size_t{0});
    const std::string mensagem = MensagemPdvDeOutro(codPdv, recusa.vendasEnviadas, pendentes, recusadas);
    WriteLog(agora(m_clock) + "\r\nVendas deste PDV, uma cópia do ponto de venda " + codPdv + ", gravadas na retaguarda: " +
             std::to_string(recusa.vendasEnviadas) + "; por enviar: " + std::to_string(pendentes) +
             "; recusadas de vez (ficam aqui para o Suporte Técnico): " + std::to_string(recusadas) + ".");
    return mensagem;
}

void TLumaroCore::esqueceRecusaPdv()
{
    std::lock_guard lock{m_recusaMutex};
    if (ApagaRecusaPdv(m_settings.pasta))
        WriteLog(agora(m_clock) + "\r\nO servidor aceitou este PDV como o seu ponto de venda: a recusa guardada "
                                  "acabou e o PDV volta a vender.");
}

void TLumaroCore::trabalhador(std::function<void()> body)
{
    std::lock_guard lock{m_workersMutex};
    if (m_encerrado)
        return;
    // Finished workers are joined here, so a long-running agent keeps none.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (*it->done) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([body = std::move(body), done] {
                             try {
                                 body();
                             } catch (const std::exception &e) {
                                 WriteLog(e.what());
                             }
                             *done = true;
                         }),
                         done});
}

void TLumaroCore::Echo(const std::string &text)
{
    // Without the answer's word: a load that is not an import answers the
    // changed-only request unless a full load is awaited.
    Echo(text, F_CargaPDV, !F_CargaPDV && !FProcessandoCargaCompleta);
}

void TLumaroCore::Echo(const std::string &text, bool importacao, bool alterados)
{
    const bool autoAlt = alterados && FProcessandoAlt;
    if (alterados && FProcessandoCargaCompleta) {
        // A changed-only answer that crossed a full load (or an import): the
        // full load brings those rows as they are now, and both applied at
        // once would wait on each other's locks. Left unconfirmed, so the
        // store server sends the rows again with the next changed-only load.
        WriteLog(agora(m_clock) + "\r\nCarga de alterados recebida durante uma carga completa: descartada "
                                  "(o servidor a envia de novo na próxima carga de alterados).");
        fimCarga(true);
        return;
    }
    if (text.empty()) {
        // The store server answers an import it could not serve with an
        // empty frame: the request failed, and must not stay pending.
        WriteLog(agora(m_clock) + "\r\nResposta vazia do servidor a uma requisição de carga.");
        row(autoAlt, 3, true, "Erro na requisição da carga.");
        if (!autoAlt)
            m_view.ResetLoading();
        fimCarga(alterados);
        return;
    }
    if (text.find("erro") != std::string::npos) {
        std::string erro;
        try {
            auto tree = json::StrToBasicJson(text);
            if (const json::TBasicJson *dados = tree ? tree->Find("dados") : nullptr)
                if (dados->JsonType() == json::TJSonType::jtObject)
                    if (const json::TBasicJson *e = dados->Find("erro"))
                        erro = e->AsString();
        } catch (const std::exception &) {
        }
        if (!erro.empty()) {
            if (!autoAlt)
                ShowOrLog("Ocorreu erro na requisição da carga! Verifique o log de erro. ");
            WriteLog(agora(m_clock) + "\r\nErro na requisição de carga.\r\n" + erro);
            if (!autoAlt)
                m_view.ResetLoading();
            row(autoAlt, 3, true, "Erro na requisição da carga.");
            fimCarga(alterados);
            return;
        }
    }
    trabalhador([this, text, importacao, alterados] { workerCarga(text, importacao, alterados); });
}

bool TLumaroCore::cargaRecebida(bool autoAlt, bool legivel, bool alterados)
{
    FProcessando = true;
    if (!autoAlt)
        m_view.LoadingIncrement(1);
    row(autoAlt, 3, false, "Carga recebida.");
    if (!legivel) {
        cargaIlegivel(autoAlt);
        fimCarga(alterados);
        return false;
    }
    row(autoAlt, 4, false, "Validação dos dados recebidos.");
    if (!autoAlt)
        m_view.LoadingIncrement(2);
    row(autoAlt, 5, false, "Início de inserção dos dados no PDV.");
    return true;
}

void TLumaroCore::cargaIlegivel(bool autoAlt)
{
    WriteLog(agora(m_clock) + "\r\nOcorreu erro ao carregar Json para Classe de dados");
    row(autoAlt, 3, true, "Erro: Json para Classe de dados.");
    if (!autoAlt) {
        m_view.ResetLoading();
        m_view.Mensagem("Ocorreu erro ao carregar Json para Classe de dados! Verifique o Log de Erros.");
    }
    // The store server has already cleared the flags of what it sent: an
    // automatic changed-only load that fails must not go unnoticed.
    if (autoAlt)
        m_view.NotifyIntegrationError(
            "Ocorreu erro ao aplicar a carga de dados alterados no PDV.\r\n Verifique o Log de Erros.");
}

void TLumaroCore::cargaFalhou(bool autoAlt, const std::exception &e)
{
    const auto *falha = dynamic_cast<const ECargaFalhou *>(&e);
    if (falha && falha->Etapa() == TEtapaCarga::VerificaPontosVenda) {
        WriteLog(agora(m_clock) + "\r\nOcorreu erro ao Verificar Dados dos Pontos de Venda\r\n" + e.what());
        row(autoAlt, 5, true, "Erro ao iniciar inserção de dados no banco.");
        if (!autoAlt) {
            m_view.ResetLoading();
            m_view.Mensagem("Ocorreu erro ao Verificar Dados dos Pontos de Venda! Verifique o Log de Erros.");
        }
    } else {
        WriteLog(agora(m_clock) + "\r\nOcorreu erro inserir dados no Tessik\r\n" + e.what());
        if (falha && !autoAlt)
            m_view.ResetLoading();
        row(autoAlt, 6, true, "Erro na inserção dos dados no PDV.");
        if (falha && !autoAlt)
            ShowOrLog("Ocorreu erro ao inserir dados no  Tessik! \r\n Verifique o Log de Erros.");
    }
    if (autoAlt)
        m_view.NotifyIntegrationError(
            "Ocorreu erro ao aplicar a carga de dados alterados no PDV.\r\n Verifique o Log de Erros.");
}

void TLumaroCore::cargaConcluida(bool autoAlt, bool importacao, std::int64_t inicio)
{
    row(autoAlt, 6, false, "Inserção de dados concluída.");
    if (!autoAlt)
        m_view.LoadingIncrement(3);
    row(autoAlt, 7, false, "Tempo de processamento: " + elapsed(inicio));
    row(autoAlt, 8, false, "Carga Finalizada.");
    if (importacao)
        m_view.Mensagem("Carga concluída com sucesso !!");
    else if (!autoAlt)
        ShowOrLog("Carga concluída com sucesso !!");
}

void TLumaroCore::fimCarga(bool alterados)
{
    // The flags last: whoever waits for them knows the worker has shown
    // everything. A full load under way keeps its own.
    if (alterados) {
        respondido(Tipo::Alterados);
        FProcessandoAlt = false;
        if (FProcessandoCargaCompleta)
            return;
        m_view.HabilitaImportacao();
        FProcessando = false;
        return;
    }
    m_view.HabilitaImportacao();
    respondido(Tipo::Completa);
    FProcessandoCargaCompleta = false;
    FProcessando = false;
}

void TLumaroCore::workerCarga(std::string text, bool importacao, bool alterados)
{
    const bool autoAlt = alterados && FProcessandoAlt;
    const std::int64_t inicio = m_clock.steadyMs();
    std::string idCarga;
    std::unique_ptr<TSetClasses> carga = TSetClasses::Ler(text, &idCarga);
    if (!cargaRecebida(autoAlt, carga != nullptr, alterados))
        return;

    TOpcoesCarga opcoes;
    opcoes.cargaPDV = importacao;
    opcoes.cargaCompleta = !alterados;
    opcoes.hoje = Hoje();
    opcoes.linkAberto = LinkAberto();
    try {
        db::Connection conexao = db::Connection::open(m_local);
        AplicaCarga(conexao, *carga, opcoes);
        if (!importacao)
            confirmaCarga(conexao, idCarga);
        if (!alterados && !importacao)
            m_cargaCompletaDevida = false;
    } catch (const std::exception &e) {
        cargaFalhou(autoAlt, e);
        fimCarga(alterados);
        return;
    }
    cargaConcluida(autoAlt, importacao, inicio);
    fimCarga(alterados);
}

struct TLumaroCore::CargaEmPartes {
    db::Connection conexao; // before the load, which ends first
    std::unique_ptr<TAplicacaoCarga> aplicacao;
    int proxima = 1;
    std::int64_t inicio = 0;
};

bool TLumaroCore::abandonaPartes()
{
    std::unique_ptr<CargaEmPartes> partes;
    {
        std::lock_guard lock{m_partesMutex};
        partes = std::move(m_partes);
    }
    return partes != nullptr; // rolled back as it goes
}

void TLumaroCore::parteCarga(const std::string &text)
{
    std::lock_guard lock{m_partesMutex};
    TParteCarga parte = TSetClasses::LerParte(text);
    if (parte.numero == 1) {
        if (m_partes) {
            m_partes.reset();
            WriteLog(agora(m_clock) + "\r\nCarga completa em partes recomeçada: a anterior não foi aplicada.");
        }
        const std::int64_t inicio = m_clock.steadyMs();
        if (!cargaRecebida(false, parte.carga != nullptr, false))
            return;
        TOpcoesCarga opcoes;
        opcoes.cargaCompleta = true;
        opcoes.hoje = Hoje();
        opcoes.linkAberto = LinkAberto();
        try {
            auto partes = std::make_unique<CargaEmPartes>();
            partes->conexao = db::Connection::open(m_local);
            partes->aplicacao = std::make_unique<TAplicacaoCarga>(partes->conexao, opcoes);
            partes->inicio = inicio;
            m_partes = std::move(partes);
        } catch (const std::exception &e) {
            cargaFalhou(false, e);
            fimCarga(false);
            return;
        }
    }
    if (!m_partes) {
        // The rest of a load already dropped (failed, late, its start lost).
        if (parte.fim)
            WriteLog(agora(m_clock) + "\r\nPartes de uma carga completa já encerrada descartadas.");
        return;
    }
    try {
        if (parte.numero != m_partes->proxima)
            throw ECargaFalhou(TEtapaCarga::Insercao, "parte " + std::to_string(parte.numero) + " da carga completa"
                                                          " recebida no lugar da parte " +
                                                          std::to_string(m_partes->proxima));
        if (!parte.carga) {
            m_partes.reset();
            cargaIlegivel(false);
            fimCarga(false);
            return;
        }
        ++m_partes->proxima;
        // Still coming: the wait for the answer starts again.
        if (m_enviadoCompleta != 0)
            enviado(Tipo::Completa);
        m_partes->aplicacao->Parte(*parte.carga);
        if (!parte.fim)
            return;
        m_partes->aplicacao->Faltantes(std::move(parte.vendasFaltantes), std::move(parte.sessoesFaltantes));
        m_partes->aplicacao->Conclui();
        m_cargaCompletaDevida = false;
    } catch (const std::exception &e) {
        m_partes.reset();
        cargaFalhou(false, e);
        fimCarga(false);
        return;
    }
    const std::int64_t inicio = m_partes->inicio;
    m_partes.reset();
    cargaConcluida(false, false, inicio);
    fimCarga(false);
}

void TLumaroCore::EchoRetVendas(const std::string &text)
{
    for (const char *word : {kVendas, kPromocao, kCompleta, kPontoVenda})
        if (expr::SameTextAscii(text, word))
            return;
    trabalhador([this, text] { workerVendas(text); });
}

void TLumaroCore::workerVendas(std::string text)
{
    const bool autom = FAutoSync;
    // The daily log, where the details of the failure are.
    const std::string log = LogFilePath(m_clock.now()).string();
    row(autom, 5, false, "Finalizado processamento pelo servidor.");
    row(autom, 6, false, "Processando dados de retorno.");
    std::unique_ptr<db::Connection> conexao;
    bool restaurado = false;
    try {
        auto retorno = LerRetornoVendas(text);
        if (!retorno)
            throw std::runtime_error("Retorno de integração ilegível");
        const TResultadoRetorno resultado = MarcaRetornoVendas(*retorno, [&]() -> db::Connection & {
            if (!conexao)
                conexao = std::make_unique<db::Connection>(db::Connection::open(m_local));
            return *conexao;
        });
        if (!autom)
            m_view.LoadingIncrement(3);
        // A copy refused as its point of sale sells no more: its catalogue
        // needs no full load.
        restaurado = retorno->PdvDeOutro.empty() && (resultado.vendasComNovoId > 0 || resultado.sessoesComNovoId > 0);
        if (!retorno->PdvDeOutro.empty()) {
            // Its sales went (or go with the next uploads), and it is told
            // how many and what is left to do.
            const std::string mensagem =
                contaVendasDaCopia(retorno->PdvDeOutro, resultado.vendasMarcadas, [&]() -> db::Connection & {
                    if (!conexao)
                        conexao = std::make_unique<db::Connection>(db::Connection::open(m_local));
                    return *conexao;
                }());
            WriteLog(agora(m_clock) + "\r\nEnvio de vendas de uma cópia do ponto de venda " + retorno->PdvDeOutro +
                     ": " + retorno->Erro);
            if (autom)
                m_view.NotifyIntegrationError(mensagem);
            else
                m_view.Mensagem(mensagem);
            row(autom, 7, true, "Ponto de venda de outro computador: este PDV não vende mais.");
            if (!autom)
                m_view.ResetLoading();
        } else if (resultado.comErro) {
            // The store server's reason, when it gave one: its log is not
            // on this machine.
            std::string motivo = retorno->Erro.empty() ? std::string() : retorno->Erro + "\r\n";
            if (resultado.vendasComNovoId > 0)
                motivo += std::to_string(resultado.vendasComNovoId) +
                          " venda(s) recebeu(ram) um novo ID e vai(ão) no próximo envio.\r\n";
            if (resultado.sessoesComNovoId > 0)
                motivo += std::to_string(resultado.sessoesComNovoId) +
                          " sessão(ões) de caixa recebeu(ram) um novo ID e vai(ão) no próximo envio.\r\n";
            if (!motivo.empty())
                WriteLog(agora(m_clock) + "\r\nErro na integração das vendas informado pelo servidor: " +
                         retorno->Erro);
            if (autom)
                m_view.NotifyIntegrationError("Ocorreram erros na Integração das Vendas do PDV.\r\n" + motivo +
                                              " Verifique o Log no terminal  e no servidor!! ");
            else
                m_view.Mensagem("Ocorreram erros na Integração.\r\n" + motivo + " Verifique o Log: \r\n" + log +
                                " !!");
            row(autom, 7, true, "Erro na integração, verifique o Log.");
            if (!autom)
                m_view.ResetLoading();
        } else {
            row(autom, 7, false, "Tempo de processamento: " + elapsed(m_inicioMs));
            row(autom, 8, false, "Integração de dados concluída.");
            std::string sucesso = "Integração realizada com Sucesso !!";
            if (resultado.vendasJaIntegradas > 0) {
                const std::string ja = std::to_string(resultado.vendasJaIntegradas) +
                                       " venda(s) já estava(m) no Retaguarda e não foi(ram) gravada(s) de novo.";
                WriteLog(agora(m_clock) + "\r\n" + ja);
                sucesso += "\r\n" + ja;
            }
            if (!autom)
                ShowOrLog(sucesso);
        }
    } catch (const std::exception &e) {
        WriteLog(e.what());
        if (!autom)
            m_view.Mensagem("Problema na leitura do Json de Retorno. \r\n Verifique o Log: \r\n" + log + " !!");
        row(autom, 7, true, "Problema na leitura do JSON de Retorno. Repita a Operação!");
        if (!autom)
            m_view.ResetLoading();
    }
    if ((restaurado || m_cargaCompletaDevida) && !m_fechando) {
        // Busy without a gap: whoever waits for this upload waits for the load.
        m_cargaCompletaDevida = true;
        FProcessandoVendas = false;
        respondido(Tipo::Vendas);
        cargaCompletaAutomatica();
        return;
    }
    FProcessando = false;
    FProcessandoVendas = false;
    respondido(Tipo::Vendas);
}

void TLumaroCore::cargaCompletaAutomatica()
{
    // Prices and products changed in the back office after that copy was
    // taken went out in changed-only loads it never got, whose flags the
    // back office cleared: only a full load brings them. It runs with the
    // checkout open, as the automatic loads do.
    WriteLog(agora(m_clock) + "\r\nO banco deste caixa voltou a uma cópia anterior (a retaguarda tem outras vendas"
                              " ou sessões com os IDs dele): carga completa pedida para trazer os preços e produtos"
                              " atuais.");
    FProcessando = true;
    m_inicioMs = m_clock.steadyMs();
    if (!SendServerRequest(kCompleta, CodigoPontoVenda())) {
        // Still due: the next upload's reply asks again, and the
        // operator's "Carga Completa" brings it too.
        WriteLog("Carga completa depois da cópia anterior não pedida: faça a \"Carga Completa\".");
        FProcessando = false;
    }
}

void TLumaroCore::Encerrar()
{
    if (m_encerrado.exchange(true))
        return;
    m_fechando = true;
    if (auto l = listener())
        l->Terminate();
    paraLoops();
    // A load in parts cut by the closing is not applied; dropped before the
    // workers are waited for, since one of them may wait for its turn.
    abandonaPartes();
    std::vector<Worker> workers;
    {
        std::lock_guard lock{m_workersMutex};
        workers.swap(m_workers);
    }
    for (Worker &w : workers)
        w.thread.join();
    if (m_vigia.joinable())
        m_vigia.join();

    std::shared_ptr<net::TServerListener> link;
    {
        std::lock_guard lock{m_mutex};
        link = std::move(m_listener);
    }
    // Its destructor waits for its thread, which may be in the dispatch.
    link.reset();
    // And one that began while the link closed.
    abandonaPartes();
}

} // namespace zel::lumaro

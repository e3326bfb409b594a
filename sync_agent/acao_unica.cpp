#include "sync_agent/acao_unica.h"

#include "common/app/presence.h"
#include "common/datamodule/upload_queries.h"
#include "common/db/connection.h"
#include "common/log/log.h"
#include "sync_agent/instancia_unica.h"

#include <QLocalSocket>

#include <algorithm>
#include <chrono>
#include <optional>
#include <iostream>
#include <thread>
#include <vector>

namespace zel::lumaro {

using namespace std::chrono_literals;

const char *PalavraAcao(TAcaoUnica acao)
{
    return acao == TAcaoUnica::CargaCompleta ? "carga-completa" : "enviar-vendas";
}

std::optional<TAcaoUnica> AcaoDaPalavra(const std::string &palavra)
{
    if (palavra == "carga-completa")
        return TAcaoUnica::CargaCompleta;
    if (palavra == "enviar-vendas")
        return TAcaoUnica::EnviarVendas;
    return std::nullopt;
}

void TAcaoUnicaView::ShowProgressRow(int row, bool isError, const std::string &text)
{
    {
        std::lock_guard lock{m_mutex};
        if (!text.empty())
            m_textos.push_back(text);
        if (m_fim)
            return;
        if (isError)
            m_fim = false;
        else if (row == 8)
            m_fim = true;
    }
    m_mudou.notify_all();
}

void TAcaoUnicaView::Mensagem(const std::string &text)
{
    {
        std::lock_guard lock{m_mutex};
        m_textos.push_back(text);
        // Before the last row a message is a refusal or a failure (the
        // success message comes after it); in a window it may stay open
        // for a person, so the outcome cannot wait for what follows it.
        if (!m_fim)
            m_fim = false;
        else if (*m_fim)
            m_resumo += (m_resumo.empty() ? "" : " ") + text;
    }
    m_mudou.notify_all();
}

void TAcaoUnicaView::NotifyIntegrationError(const std::string &text)
{
    {
        std::lock_guard lock{m_mutex};
        m_textos.push_back(text);
        if (!m_fim)
            m_fim = false;
    }
    m_mudou.notify_all();
}

bool TAcaoUnicaView::Aguarda(const std::function<bool()> &ocupado, std::int64_t limiteMs)
{
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
    bool viuOcupado = false;
    int ociosoSeguidos = 0;
    std::unique_lock lock{m_mutex};
    while (!m_fim) {
        if (std::chrono::steady_clock::now() > fim) {
            m_textos.push_back("Sem resposta do servidor no tempo limite.");
            return false;
        }
        lock.unlock();
        const bool agora = ocupado();
        lock.lock();
        if (agora) {
            viuOcupado = true;
            ociosoSeguidos = 0;
        } else if (viuOcupado && ++ociosoSeguidos > 10) {
            // Idle again without the last row: the action was dropped
            // (a refusal or a failure shown only as a message).
            return m_fim.value_or(false);
        }
        m_mudou.wait_for(lock, 20ms);
    }
    return *m_fim;
}

std::string TAcaoUnicaView::Resumo() const
{
    std::lock_guard lock{m_mutex};
    std::string resumo = m_resumo;
    for (char &c : resumo)
        if (c == '\r' || c == '\n')
            c = ' ';
    return resumo;
}

std::string TAcaoUnicaView::Erro() const
{
    std::lock_guard lock{m_mutex};
    std::string erro;
    for (const auto &t : m_textos)
        erro += (erro.empty() ? "" : " | ") + t;
    return erro;
}

void TAcaoUnicaView::Reinicia()
{
    std::lock_guard lock{m_mutex};
    m_fim.reset();
    m_textos.clear();
    m_resumo.clear();
}

std::string SemConexao(const TLumaroCore &core)
{
    const std::string servidor = core.Host() + ":" + std::to_string(core.Settings().portaServidor);
    const std::string motivo = core.MotivoSemConexao();
    return "sem conexão com o serviço no servidor (" + servidor + ")" + (motivo.empty() ? "" : ": " + motivo);
}

namespace {

/// One pass of the action, to its end.
bool umaPassagem(TLumaroCore &core, TAcaoUnicaView &view, TAcaoUnica acao, std::int64_t limiteMs,
                 std::string &erro)
{
    // The core's own refusals are shown in a message box that, in a window,
    // waits for a person: a script is answered before that, with the same
    // reasons.
    if (core.IsProcessing()) {
        erro = "Aguarde. Processando Dados de comunicação !!";
        return false;
    }
    if (presence::IsPresent(presence::kCheckoutWindow)) {
        erro = "O PDV está aberto. Feche-o para continuar !!";
        return false;
    }
    if (acao == TAcaoUnica::EnviarVendas && core.FAutoSync) {
        erro = "A configuração atual não permite execução manual.";
        return false;
    }
    if (!core.TemPontoVenda()) {
        erro = "sem ponto de venda";
        return false;
    }
    // A manual pass waits for a lost link without end; a script is told.
    if (!core.Conectado() && !core.ConectaServicoServidor(core.Host(), core.Settings().portaServidor)) {
        erro = SemConexao(core);
        return false;
    }
    const std::string recusa = acao == TAcaoUnica::CargaCompleta ? core.CargaCompleta() : core.EnviarVendas();
    if (!recusa.empty()) {
        erro = recusa;
        return false;
    }
    // A manual pass waits for a lost link without end (in a window someone
    // sees it); a script is told once the link stayed down for the time a
    // connection is given.
    std::optional<std::chrono::steady_clock::time_point> semLink;
    bool caiu = false;
    const bool ok = view.Aguarda(
        [&] {
            if (core.FProcessando.load() || core.FProcessandoCargaCompleta.load() || core.Conectado()) {
                semLink.reset();
                return true;
            }
            const auto agora = std::chrono::steady_clock::now();
            if (!semLink)
                semLink = agora;
            caiu = agora - *semLink > std::chrono::milliseconds(std::max(1000, core.Settings().esperaConexaoMs));
            return !caiu;
        },
        limiteMs);
    if (!ok) {
        erro = view.Erro();
        if (caiu)
            erro += (erro.empty() ? "" : " | ") + SemConexao(core);
    }
    return ok;
}

/// The ids of the next batch still pending (as the upload picks them).
std::vector<std::int64_t> lotePendente(db::Connection &conexao)
{
    std::vector<std::int64_t> ids;
    db::ResultSet rows = conexao.execute(upload::kPendingBatchSql);
    for (bool more = !rows.empty(); more; more = rows.next())
        ids.push_back(rows.getInt64(std::size_t{0}));
    return ids;
}

/// How many of `ids` the checkout holds as integrated.
int integradas(db::Connection &conexao, const std::vector<std::int64_t> &ids)
{
    if (ids.empty())
        return 0;
    std::string lista;
    for (const std::int64_t id : ids)
        lista += (lista.empty() ? "" : ", ") + std::to_string(id);
    return conexao.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T' AND ID IN (" + lista + ")")
        .getInt(std::size_t{0});
}

std::string vendasEnviadas(int n)
{
    return std::to_string(n) + " venda(s) enviada(s) ao Retaguarda.";
}

} // namespace

bool ExecutaAcaoUnica(TLumaroCore &core, TAcaoUnicaView &view, TAcaoUnica acao, std::int64_t limiteMs,
                      std::string &erro, std::string &resumo)
{
    if (acao != TAcaoUnica::EnviarVendas) {
        const bool ok = umaPassagem(core, view, acao, limiteMs, erro);
        if (ok)
            resumo = view.Resumo();
        return ok;
    }
    // One upload carries one batch: after an outage the backlog takes as
    // many passes as it has batches, each awaited before the next. A pass
    // that marks nothing would be sent again for ever: it ends the run.
    db::Connection conexao = db::Connection::open(core.Local());
    int enviadas = 0;
    std::string jaHaviam;
    for (bool primeira = true;; primeira = false) {
        const std::vector<std::int64_t> lote = lotePendente(conexao);
        if (lote.empty() && !primeira)
            break;
        view.Reinicia();
        const bool ok = umaPassagem(core, view, acao, limiteMs, erro);
        // The answer's handling ends just after its last row, with the
        // message of what the back office already held.
        const auto ocioso = std::chrono::steady_clock::now() + 30s;
        while (core.EnvioEmCurso() && std::chrono::steady_clock::now() < ocioso)
            std::this_thread::sleep_for(20ms);
        // The reply showed this database put back to an older copy and the
        // core asked for a full load by itself: applied before this run ends
        // (an unfinished one is rolled back, and the next upload asks again).
        const auto carga = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
        while (core.CargaCompletaDevida() && core.EnvioEmCurso() && std::chrono::steady_clock::now() < carga)
            std::this_thread::sleep_for(20ms);
        if (core.CargaCompletaDevida())
            erro += std::string(erro.empty() ? "" : " | ") +
                    "O banco do caixa voltou a uma cópia anterior: faça a carga completa (lumaro --carga-completa).";
        const int marcadas = integradas(conexao, lote);
        enviadas += marcadas;
        if (!ok) {
            if (enviadas > 0)
                erro += (erro.empty() ? "" : " | ") + vendasEnviadas(enviadas) + " As demais seguem pendentes.";
            return false;
        }
        if (const std::string r = view.Resumo(); !r.empty())
            jaHaviam += (jaHaviam.empty() ? "" : " ") + r;
        if (lote.empty())
            break;
        if (marcadas == 0) {
            erro = "o Retaguarda não confirmou nenhuma venda do lote; " + vendasEnviadas(enviadas) +
                   " As demais seguem pendentes.";
            return false;
        }
    }
    resumo = jaHaviam + (jaHaviam.empty() ? "" : " ") + vendasEnviadas(enviadas);
    return true;
}

std::int64_t LimiteAcaoMs(const TLumaroSettings &settings)
{
    return std::int64_t{std::max(1, settings.tempoRespostaMin)} * 60'000;
}

int AcaoUnicaSemAgente(TAcaoUnica acao, const db::ConnectionParams &local, const TLumaroSettings &settings)
{
    const std::string nome = PalavraAcao(acao);
    auto falha = [&](const std::string &texto) {
        WriteLog("lumaro --" + nome + ": " + texto);
        std::cerr << "lumaro --" << nome << ": " << texto << "\n";
        return 1;
    };
    TAcaoUnicaView view;
    TLumaroCore core(local, settings, systemClock(), view);
    std::string resumo;
    try {
        const TVersaoPdv versao = core.VersaoPdv();
        if (!versao.ok)
            return falha("a versão do banco (" + versao.versaoBanco + ") não é a do programa (" +
                         kVersaoExecutavel + ")");
        if (!core.CarregaConfiguracao())
            return falha("sem configuração ativa do PDV");
        if (!core.ConectaServicoServidor(core.Host(), settings.portaServidor))
            return falha(SemConexao(core));
        std::string erro;
        const bool ok = ExecutaAcaoUnica(core, view, acao, LimiteAcaoMs(settings), erro, resumo);
        core.Encerrar();
        if (!ok)
            return falha(erro);
    } catch (const std::exception &e) {
        core.Encerrar();
        return falha(e.what());
    }
    WriteLog("lumaro --" + nome + ": concluído." + (resumo.empty() ? "" : " " + resumo));
    std::cout << "lumaro --" << nome << ": concluído" << (resumo.empty() ? "" : ": " + resumo) << "\n";
    return 0;
}

int PedeAcaoAoAgente(TAcaoUnica acao, std::int64_t limiteMs)
{
    const std::string nome = PalavraAcao(acao);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((presence::RuntimeFolder() / presence::kAgentWindow).string()));
    if (!socket.waitForConnected(2000)) {
        std::cerr << "lumaro --" << nome << ": o agente em execução não respondeu\n";
        return 1;
    }
    socket.write((nome + "\n").c_str());
    socket.waitForBytesWritten(2000);
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
    while (!socket.canReadLine()) {
        if (std::chrono::steady_clock::now() > fim || socket.state() != QLocalSocket::ConnectedState) {
            std::cerr << "lumaro --" << nome << ": o agente em execução não concluiu a ação\n";
            return 1;
        }
        socket.waitForReadyRead(200);
    }
    const std::string resposta = socket.readLine(4096).trimmed().toStdString();
    if (resposta == "ok" || resposta.starts_with("ok ")) {
        std::cout << "lumaro --" << nome << ": concluído pelo agente em execução"
                  << (resposta.size() > 3 ? ": " + resposta.substr(3) : std::string()) << "\n";
        return 0;
    }
    std::cerr << "lumaro --" << nome << ": " << resposta << "\n";
    return 1;
}

} // namespace zel::lumaro

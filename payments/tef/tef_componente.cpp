/*
 * Carries card payments from the approved answers of a sale to printed and settled vouchers,
 * through one client per payment manager. Requests go to the current client, while confirming,
 * printing and deleting switch to the client each pending response came from. FinalizarCupom
 * closes the coupon and numbers the payments, ImprimirTransacoesPendentes prints the vouchers by
 * those numbers, and the cards are then confirmed or cancelled and the shared pending list is
 * emptied. Printer commands go out through host events, and a result of zero or less becomes an
 * EZarTEFDECF, the type the printing retries catch.
 */
#include "payments/tef/tef_componente.h"

#include "common/app/home.h"
#include "common/util/clock.h"
#include "common/util/format.h"
#include "common/util/numbers.h"
#include "common/util/text.h"
#include "payments/tef/tef_clisitef.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zel::tef {

namespace fs = std::filesystem;
using namespace valor;

namespace {

// Limits, in milliseconds and both inclusive, for the pause between polls that SetEsperaSleep
// accepts.
constexpr int kEsperaSleepMinimo = 10;
constexpr int kEsperaSleepMaximo = 500;
// Empty printer answers in a row that count as a printer that does not answer.
constexpr int kRespostasVaziasECF = 20;
// State changes FinalizarCupom follows before it gives up on a printer
// that never reaches "L".
constexpr int kPassosFinalizarCupom = 50;

const char *const kTextoEstadoInvalido =
    "Retorno de \"OnInfoEcf( ineEstadoECF, Retorno )\" deve ser:\r\n\"L\" = Livre\r\n\"V\" = Venda de "
    "Itens\r\n\"P\" - Pagamento (ou SubTotal efetuado)\r\n\"C\" ou \"R\" - CDC ou Cupom Vinculado\r\n\"G\" ou "
    "\"R\" - Relatório Gerencial\r\n\"N\" - Recebimento Não Fiscal\r\n\"O\" - Outro";

// Judges the result of a printer event. Callers preset ret to -1, so -1 means that no handler ran
// or that it left the value alone, and naoTratado is used; 0 or another negative number is a
// reported failure and uses erro. For example, 1 returns quietly, 0 throws erro and -1 throws
// naoTratado. The text is logged before the throw because callers may swallow the exception.
void verificarRetorno(int ret, const std::string &naoTratado, const std::string &erro, TZarTEFD &tefd)
{
    if (ret > 0)
        return;
    const std::string msg = ret == -1 ? naoTratado : erro;
    tefd.GravaLog(msg);
    throw EZarTEFDECF(msg);
}

} // namespace

// Clients receive a reference to this component while it is still being built, so their
// constructors must not count on the complete client list. No client is current yet: m_atual stays
// null until SetGPAtual finds one, and operations that need a client throw before that.
TZarTEFD::TZarTEFD(Clock &relogio) : m_relogio(relogio), m_respVazia(&relogio)
{
    const fs::path raiz = "/opt";
    m_clientes.push_back(std::make_unique<TZarTEFDDial>(*this, raiz));
    m_clientes.push_back(std::make_unique<TZarTEFDAuttar>(*this, raiz));
    m_clientes.push_back(std::make_unique<TZarTEFDCliSitefModular>(*this, raiz));
    m_clientes.push_back(std::make_unique<TZarTEFDCliSiTef>(*this));
}

// The cast has no run-time check. It holds as long as the constructor registers a TZarTEFDCliSiTef
// and no other client type reports gpCliSiTef; Cliente would otherwise yield null or an object of
// the wrong class.
TZarTEFDCliSiTef &TZarTEFD::TEFCliSiTef()
{
    return static_cast<TZarTEFDCliSiTef &>(*Cliente(TZarTEFDTipo::gpCliSiTef));
}

TZarTEFD::~TZarTEFD() = default;

// ----- settings -----

void TZarTEFD::SetAutoAtivarGP(bool v)
{
    m_autoAtivarGP = v;
    for (auto &c : m_clientes)
        c->AutoAtivarGP = v;
}

// Setting the same value again is accepted at any time, but a change is refused while responses
// are pending. FinalizarCupom reads this flag to decide whether it sends their payments to the
// printer, so switching it halfway could leave payments unsent or send them twice.
void TZarTEFD::SetAutoEfetuarPagamento(bool v)
{
    if (v != m_autoEfetuarPagamento && !m_pendentes.empty())
        throw EZarTEFDErro("Existem Respostas Pendentes. Não é possível alterar \"AutoEfetuarPagamento\"");
    m_autoEfetuarPagamento = v;
}

void TZarTEFD::SetAutoFinalizarCupom(bool v)
{
    if (v != m_autoFinalizarCupom && !m_pendentes.empty())
        throw EZarTEFDErro("Existem Respostas Pendentes. Não é possível alterar \"AutoFinalizarCupom\"");
    m_autoFinalizarCupom = v;
}

void TZarTEFD::SetMultiplosCartoes(bool v)
{
    if (v != m_multiplosCartoes && !m_pendentes.empty())
        throw EZarTEFDErro("Existem Respostas Pendentes. Não é possível alterar \"MultiplosCartoes\"");
    m_multiplosCartoes = v;
}

void TZarTEFD::SetEsperaSTS(int v)
{
    // Only clients that still hold the component's old value follow the change; one that was given
    // its own value keeps it. With the component at 7 and two text-file clients at 7 and 15,
    // setting 10 gives 10 and 15. m_esperaSTS must therefore be updated after the loop, since the
    // loop compares against the old value.
    for (auto &c : m_clientes)
        if (c->EhTXT() && c->EsperaSTS == m_esperaSTS)
            c->EsperaSTS = v;
    m_esperaSTS = v;
}

void TZarTEFD::SetEsperaSleep(int v)
{
    if (v < kEsperaSleepMinimo)
        throw EZarTEFDErro("Valor mínimo de EsperaSleep deve ser: " + std::to_string(kEsperaSleepMinimo));
    if (v > kEsperaSleepMaximo)
        throw EZarTEFDErro("Valor máximo de EsperaSleep deve ser: " + std::to_string(kEsperaSleepMaximo));
    m_esperaSleep = v;
}

void TZarTEFD::SetNumVias(int v)
{
    // Same rule as in SetEsperaSTS, here for clients of every kind: a client whose NumVias differs
    // from the component's old value is taken as set on its own and left alone.
    for (auto &c : m_clientes)
        if (c->NumVias == m_numVias)
            c->NumVias = v;
    m_numVias = v;
}

void TZarTEFD::SetArqLOG(const std::string &v)
{
    for (auto &c : m_clientes)
        if (c->ArqLOG == m_arqLog)
            c->ArqLOG = v;
    m_arqLog = v;
}

// Refused once the current client is initialized, so that the backup folder does not move under
// files it may already have there. Blanks around the path and one trailing separator are dropped,
// so " /dados/tef/ " is stored as "/dados/tef".
void TZarTEFD::SetPathBackup(const std::string &v)
{
    if (m_atual && m_atual->Inicializado())
        throw EZarTEFDErro("PathBackup não pode ser modificado com o ZarTEFD Inicializado");
    std::string t = Trim(v);
    if (!t.empty() && (t.back() == '\\' || t.back() == '/'))
        t.pop_back();
    m_pathBackup = t;
}

void TZarTEFD::SetRaizPadrao(const fs::path &raiz)
{
    for (auto &c : m_clientes)
        c->DefinirPadroes(raiz);
}

fs::path TZarTEFD::PastaBackup() const
{
    return m_pathBackup.empty() ? homeFolder() / "TEF" : fs::path(m_pathBackup);
}

// m_gpAtual and m_atual change together. A kind without a client leaves m_atual null, which
// exigirCliente later turns into an error. The early return is sound because the client list does
// not change after construction, so the pointer found earlier still fits.
void TZarTEFD::SetGPAtual(TZarTEFDTipo tipo)
{
    if (tipo == m_gpAtual)
        return;
    m_gpAtual = tipo;
    m_atual = Cliente(tipo);
}

// The pointer stays owned by m_clientes; callers must not delete it or use it after the component
// is gone.
TZarTEFDClass *TZarTEFD::Cliente(TZarTEFDTipo tipo)
{
    for (auto &c : m_clientes)
        if (c->Tipo() == tipo)
            return c.get();
    return nullptr;
}

// The event fires only on a real change and after the field is stored, so a handler that reads
// EstadoReq sees the new state. SetEstadoResp works the same way.
void TZarTEFD::SetEstadoReq(TZarTEFDReqEstado v)
{
    if (v == m_estadoReq)
        return;
    m_estadoReq = v;
    if (OnMudaEstadoReq)
        OnMudaEstadoReq(v);
}

void TZarTEFD::SetEstadoResp(TZarTEFDRespEstado v)
{
    if (v == m_estadoResp)
        return;
    m_estadoResp = v;
    if (OnMudaEstadoResp)
        OnMudaEstadoResp(v);
}

// With a current client the line goes to that client's log; the component's own event is used only
// before one is selected. The tratado answer is not looked at here.
void TZarTEFD::GravaLog(const std::string &linha)
{
    if (m_atual) {
        m_atual->GravaLog(linha);
        return;
    }
    bool tratado = false;
    if (OnGravarLog)
        OnGravarLog(m_gpAtual, linha, tratado);
}

// ----- operations -----

namespace {
TZarTEFDClass &exigirCliente(TZarTEFDClass *cliente)
{
    if (!cliente)
        throw EZarTEFDErro("Gerenciador Padrão não selecionado");
    return *cliente;
}
} // namespace

// Checks the required events first, then the backup folder, and only then starts clients. A given
// kind becomes the current client and must start; gpNenhum starts every client already enabled and
// selects none itself.
void TZarTEFD::Inicializar(TZarTEFDTipo gp)
{
    auto exigir = [](bool atribuido, const char *nome) {
        if (!atribuido)
            throw EZarTEFDErro(std::string("Evento \"") + nome + "\" não programado");
    };
    exigir(bool(OnExibeMsg), "OnExibeMsg");
    exigir(bool(OnComandaECF), "OnComandaECF");
    if (gp == TZarTEFDTipo::gpCliSiTef)
        exigir(bool(OnAguardaResp), "OnAguardaResp");
    exigir(bool(OnComandaECFAbreVinculado), "OnComandaECFAbreVinculado");
    exigir(bool(OnComandaECFImprimeVia), "OnComandaECFImprimeVia");
    exigir(bool(OnInfoECF), "OnInfoECF");

    const fs::path pasta = PastaBackup();
    // The error code keeps create_directories from throwing. The is_directory test decides
    // instead, so a folder that already exists passes and a path that could not be created, or
    // that names a plain file, is reported with its name.
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (!fs::is_directory(pasta, ec))
        throw EZarTEFDErro("Diretório de Backup não existente:\r\n" + pasta.string());

    if (gp != TZarTEFDTipo::gpNenhum) {
        SetGPAtual(gp);
        TZarTEFDClass &cliente = exigirCliente(m_atual);
        // Habilitado is set only after the client started, since CancelarTransacoesPendentes and a
        // start without a kind go by that flag. A failed start is undone with DesInicializar
        // before the original exception goes on to the caller.
        try {
            cliente.Inicializar();
            cliente.Habilitado = true;
        } catch (...) {
            cliente.DesInicializar();
            throw;
        }
        return;
    }
    // One client that fails does not keep the others from starting. The messages are gathered and
    // thrown together at the end, so an exception from here can still leave some clients
    // initialized.
    std::string erros;
    for (auto &c : m_clientes) {
        if (!c->Habilitado)
            continue;
        try {
            c->Inicializar();
        } catch (const std::exception &e) {
            erros += std::string(e.what()) + "\r\n";
        }
    }
    if (!erros.empty())
        throw EZarTEFDErro(erros);
}

bool TZarTEFD::CRT(double valor, const std::string &indiceFPG_ECF, const std::string &documentoVinculado, int moeda)
{
    return exigirCliente(m_atual).CRT(valor, indiceFPG_ECF, documentoVinculado, moeda);
}

bool TZarTEFD::ADM(TZarTEFDTipo gp)
{
    if (gp != TZarTEFDTipo::gpNenhum)
        SetGPAtual(gp);
    return exigirCliente(m_atual).ADM();
}

bool TZarTEFD::CDP(const std::string &entidadeCliente, std::string &resposta)
{
    return exigirCliente(m_atual).CDP(entidadeCliente, resposta);
}

void TZarTEFD::CNF(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
                   const std::string &documentoVinculado)
{
    exigirCliente(m_atual).CNF(rede, nsu, finalizacao, documentoVinculado);
}

// Each enabled client settles its own transactions. The first exception stops the loop and reaches
// the caller, but the pending list is emptied either way, so responses of a failed cancel are not
// printed or confirmed later from memory.
void TZarTEFD::CancelarTransacoesPendentes()
{
    try {
        for (auto &c : m_clientes)
            if (c->Habilitado)
                c->CancelarTransacoesPendentesClass();
    } catch (...) {
        m_pendentes.Clear();
        throw;
    }
    m_pendentes.Clear();
}

// Confirms the responses in list order, each through the client it came from. With
// apagarRespostasPendentes the files go right after each confirmation and the list is emptied at
// the end, even on failure. Without it both list and files stay, because
// ImprimirTransacoesPendentes still has to print from them.
void TZarTEFD::ConfirmarTransacoesPendentes(bool apagarRespostasPendentes)
{
    GravaLog("ConfirmarTransacoesPendentes");
    try {
        for (int i = 0; i < m_pendentes.Count(); ++i) {
            int falhas = 0;
            for (;;) {
                TZarTEFDResp &r = m_pendentes[i];
                try {
                    SetGPAtual(r.TipoGP);
                    TZarTEFDClass &cliente = exigirCliente(m_atual);
                    // A response already marked CNFEnviado skips the confirmation and goes
                    // straight to the file deletion. This lets a second call, or a retry after a
                    // failed delete, finish the work without sending the confirmation again.
                    if (!r.CNFEnviado) {
                        cliente.ConfirmarResposta(r);
                        // A backup that is kept must say the confirmation is
                        // done, so that a later settling takes it as confirmed.
                        if (!apagarRespostasPendentes && !r.ArqBackup.empty() && fs::exists(r.ArqBackup))
                            r.Conteudo.GravarArquivoSeguro(r.ArqBackup);
                    }
                    if (apagarRespostasPendentes) {
                        ApagarArquivo(r.ArqRespPendente);
                        ApagarArquivo(r.ArqBackup);
                    }
                    break;
                } catch (const std::exception &e) {
                    // Counts failures per response, with no pause between tries. With
                    // TentativasPendentes at 3, the first two failures loop again and the third
                    // calls desistir and rethrows; the responses after it in the list are then not
                    // tried.
                    if (++falhas >= TentativasPendentes) {
                        if (m_atual)
                            m_atual->desistir(r, "CNF", e);
                        throw;
                    }
                }
            }
        }
        // Called before the list is emptied so that the handler can still read the responses. It
        // runs only when every response got through, and an exception it raises is treated like a
        // failed confirmation by the outer catch.
        if (!m_pendentes.empty() && OnDepoisConfirmarTransacoes)
            OnDepoisConfirmarTransacoes(m_pendentes);
    } catch (...) {
        if (apagarRespostasPendentes)
            m_pendentes.Clear();
        throw;
    }
    if (apagarRespostasPendentes)
        m_pendentes.Clear();
}

void TZarTEFD::GuardarViasEntregues()
{
    if (!OnViasEntregues)
        return;
    try {
        OnViasEntregues();
    } catch (const std::exception &e) {
        GravaLog(std::string("OnViasEntregues: ") + e.what());
    }
}

// Deletes the files of the pending responses without sending any confirmation, so it fits only
// cards that were confirmed before, as ImprimirTransacoesPendentes uses it. Retries follow the
// same count as in ConfirmarTransacoesPendentes, and the list is emptied on success and on giving
// up.
void TZarTEFD::ApagarRespostasPendentes()
{
    GravaLog("ApagarRespostasPendentes");
    for (int i = 0; i < m_pendentes.Count(); ++i) {
        int falhas = 0;
        for (;;) {
            TZarTEFDResp &r = m_pendentes[i];
            try {
                SetGPAtual(r.TipoGP);
                ApagarArquivo(r.ArqRespPendente);
                ApagarArquivo(r.ArqBackup);
                break;
            } catch (const std::exception &e) {
                if (++falhas >= TentativasPendentes) {
                    if (m_atual)
                        m_atual->desistir(r, "Exclusão", e);
                    m_pendentes.Clear();
                    throw;
                }
            }
        }
    }
    m_pendentes.Clear();
}

// Adds up the responses that share both payment index and order. Responses (01, order 0, 50.00),
// (02, order 0, 30.00) and (01, order 0, 20.00) become the groups 01 with 70.00 and 02 with 30.00.
// The stable sort puts lower orders first and keeps groups of equal order in the sequence they
// were first seen.
void TZarTEFD::AgruparRespostasPendentes(TZarTEFDArrayGrupoRespostasPendentes &grupo)
{
    grupo.clear();
    for (int i = 0; i < m_pendentes.Count(); ++i) {
        const TZarTEFDResp &r = m_pendentes[i];
        auto it = std::find_if(grupo.begin(), grupo.end(), [&](const TZarTEFDGrupoRespostasPendentes &g) {
            return g.IndiceFPG_ECF == r.IndiceFPG_ECF && g.OrdemPagamento == r.OrdemPagamento;
        });
        if (it == grupo.end())
            grupo.push_back({r.IndiceFPG_ECF, r.OrdemPagamento, r.ValorTotal});
        else
            it->Total += r.ValorTotal;
    }
    std::stable_sort(grupo.begin(), grupo.end(),
                     [](const auto &a, const auto &b) { return a.OrdemPagamento < b.OrdemPagamento; });
}

// Brings the printer to 'L' or throws. A linked voucher or management report is simply closed; an
// open sale is finished only when comFinalizar is true, and otherwise ends in the exception, as
// does 'O'. The state is asked again at the end because a command that succeeded does not prove
// the printer is free.
void TZarTEFD::fecharAberto(bool comFinalizar)
{
    const char estado = EstadoECF();
    if (estado == 'L')
        return;
    if (estado == 'C')
        ComandarECF(TZarTEFDOperacaoECF::opeFechaVinculado);
    else if (estado == 'G' || estado == 'R')
        ComandarECF(TZarTEFDOperacaoECF::opeFechaGerencial);
    else if (comFinalizar && (estado == 'N' || estado == 'P' || estado == 'V'))
        FinalizarCupom(false);
    if (EstadoECF() != 'L')
        throw EZarTEFDECF("ECF não está LIVRE");
}

// Prints the vouchers and shows the texts of one response, and returns whether it opened a report
// or voucher, which the caller has to close. relatorioAberto and ultimaOrdem carry over between
// calls of one pass, so that responses can share an opened document. A null grupo means that the
// whole pass goes into one management report.
bool TZarTEFD::imprimirResposta(int indice, bool gerencial, bool &relatorioAberto, int &ultimaOrdem,
                                const TZarTEFDGrupoRespostasPendentes *grupo, std::string &autenticacao)
{
    TZarTEFDResp &r = m_pendentes[indice];
    SetGPAtual(r.TipoGP);
    const std::int64_t inicio = m_relogio.steadyMs();
    // The number of copies is cut to the images at hand. With NumVias at 2, a missing second image
    // gives 1, and a missing first image gives 0 even when a second one exists, so the order of
    // the two tests matters.
    int copias = m_atual ? m_atual->NumVias : m_numVias;
    if (r.ImagemComprovante2aVia.empty())
        copias = 1;
    if (r.ImagemComprovante1aVia.empty())
        copias = 0;
    const std::string &operador = r.TextoEspecialOperador;
    const std::string &cliente = r.TextoEspecialCliente;
    bool mostrou = false;
    // With nothing to print, both texts go into one dialog that the operator confirms. When
    // vouchers follow, the texts are shown as messages that stay up during printing and are taken
    // down by removerTextos.
    if (copias == 0) {
        if (!operador.empty() || !cliente.empty())
            DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK,
                       operador + (operador.empty() ? "" : "\r\n\r\n") + cliente);
    } else {
        if (!operador.empty()) {
            DoExibeMsg(TZarTEFDOperacaoMensagem::opmExibirMsgOperador, operador);
            mostrou = true;
        }
        if (!cliente.empty()) {
            DoExibeMsg(TZarTEFDOperacaoMensagem::opmExibirMsgCliente, cliente);
            mostrou = true;
        }
    }
    bool abriu = false;
    auto removerTextos = [&] {
        if (!mostrou)
            return;
        DoExibeMsg(TZarTEFDOperacaoMensagem::opmRemoverMsgOperador, "");
        DoExibeMsg(TZarTEFDOperacaoMensagem::opmRemoverMsgCliente, "");
    };
    try {
        if (copias > 0) {
            // ultimaOrdem starts at -1, so the first response of a group opens a document and
            // later ones with the same order print into it. The linked voucher is opened with the
            // total of the group, not with the value of the single response.
            if (grupo && r.OrdemPagamento != ultimaOrdem) {
                ultimaOrdem = r.OrdemPagamento;
                if (gerencial) {
                    ComandarECF(TZarTEFDOperacaoECF::opeAbreGerencial);
                    relatorioAberto = true;
                } else {
                    ECFAbreVinculado(r.DocumentoVinculado, grupo->IndiceFPG_ECF, grupo->Total);
                }
                abriu = true;
            } else if (!grupo && !relatorioAberto) {
                ComandarECF(TZarTEFDOperacaoECF::opeAbreGerencial);
                relatorioAberto = true;
                abriu = true;
            }
        }
        const bool ultimaResposta = indice == m_pendentes.Count() - 1;
        // Copies after the first all use the second image. After each copy the paper is advanced
        // and the operator is told to tear it off, except after the last copy of the last response
        // in m_pendentes: two responses with two copies each give three prompts.
        for (int i = 1; i <= copias; ++i) {
            ECFImprimeVia(gerencial ? TZarTEFDTipoRelatorio::trGerencial : TZarTEFDTipoRelatorio::trVinculado, i,
                          i == 1 ? r.ImagemComprovante1aVia : r.ImagemComprovante2aVia);
            if (!(i == copias && ultimaResposta)) {
                ComandarECF(TZarTEFDOperacaoECF::opePulaLinhas);
                DoExibeMsg(TZarTEFDOperacaoMensagem::opmDestaqueVia, Format("Destaque a %dª Via", i));
            }
        }
        if (mostrou) {
            // The time is counted from the start of this response, so the time spent printing is
            // part of the minimum and a slow printer adds no further wait.
            AguardarTempoMinimoDeExibicao(inicio, EsperaMinimaMensagemFinal);
            removerTextos();
            mostrou = false;
        }
        // The text for the last response is handed back through autenticacao instead of being
        // shown, so that ImprimirTransacoesPendentes can show it once printing and settling are
        // done. Earlier ones are shown at once and cleared, which keeps them from being repeated.
        if (ExibirMsgAutenticacao && !r.Autenticacao.empty()) {
            autenticacao = "Favor anotar no verso do Cheque:\r\n" + r.Autenticacao;
            if (!ultimaResposta) {
                DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK, autenticacao);
                autenticacao.clear();
            }
        }
    } catch (...) {
        // An error while removing the messages is dropped so that the printing error is the one
        // that reaches imprimirPassada, which needs its type to offer a retry.
        try {
            removerTextos();
        } catch (...) {
        }
        throw;
    }
    return abriu;
}

// Runs one attempt at all vouchers. Only an EZarTEFDECF counts as a failed attempt and returns
// false; other exceptions pass through and end the whole printing. The authentication text is
// handed over only on success, so a repeated pass does not show it twice.
bool TZarTEFD::imprimirPassada(bool gerencial, const TZarTEFDArrayGrupoRespostasPendentes &grupos,
                               std::vector<std::string> &textosAutenticacao)
{
    std::string autenticacao;
    try {
        bool relatorioAberto = false;
        int ultimaOrdem = -1;
        if (gerencial) {
            // A pass that failed may have left a linked voucher or report open, and it has to be
            // closed before a new report can start. An open sale is not finished here.
            fecharAberto(false);
            for (int i = 0; i < m_pendentes.Count(); ++i)
                imprimirResposta(i, true, relatorioAberto, ultimaOrdem, nullptr, autenticacao);
            if (relatorioAberto)
                ComandarECF(TZarTEFDOperacaoECF::opeFechaGerencial);
        } else {
            bool modoGerencial = false;
            bool abriuAlgum = false;
            for (const TZarTEFDGrupoRespostasPendentes &g : grupos) {
                // Order 999 is what FinalizarCupom gives to cheques meant for the management
                // report. The groups are sorted by order, so once this switches on, the groups
                // that follow belong in the report as well.
                if (g.OrdemPagamento > 998)
                    modoGerencial = true;
                // imprimirResposta stands to the left of the || on purpose: with the operands
                // swapped, short-circuiting would skip the printing as soon as abriuAlgum was
                // true.
                for (int i = 0; i < m_pendentes.Count(); ++i)
                    if (m_pendentes[i].OrdemPagamento == g.OrdemPagamento &&
                        m_pendentes[i].IndiceFPG_ECF == g.IndiceFPG_ECF)
                        abriuAlgum = imprimirResposta(i, modoGerencial, relatorioAberto, ultimaOrdem, &g,
                                                      autenticacao) ||
                                     abriuAlgum;
                if (abriuAlgum) {
                    if (relatorioAberto) {
                        ComandarECF(TZarTEFDOperacaoECF::opeFechaGerencial);
                        relatorioAberto = false;
                    } else {
                        ComandarECF(TZarTEFDOperacaoECF::opeFechaVinculado);
                    }
                }
            }
        }
    } catch (const EZarTEFDECF &e) {
        GravaLog(std::string("ImprimirTransacoesPendentes: ") + e.what());
        return false;
    }
    if (!autenticacao.empty())
        textosAutenticacao.push_back(autenticacao);
    return true;
}

void TZarTEFD::ImprimirTransacoesPendentes()
{
    if (m_pendentes.empty())
        return;
    GravaLog("ImprimirTransacoesPendentes");
    // Must come before the grouping, because FinalizarCupom, which this may call, gives the
    // responses the order numbers that the groups are built from.
    fecharAberto(true);
    // Confirms without deleting: the responses are still needed for printing, and their files stay
    // until ApagarRespostasPendentes below removes them.
    if (ConfirmarAntesDosComprovantes)
        ConfirmarTransacoesPendentes(false);
    TZarTEFDArrayGrupoRespostasPendentes grupos;
    AgruparRespostasPendentes(grupos);
    BloquearMouseTeclado(true);
    std::vector<std::string> autenticacoes;
    try {
        // Vouchers go first to the linked voucher of the payment, and on a
        // retry to a management report.
        bool gerencial = false;
        bool impresso = false;
        for (;;) {
            impresso = imprimirPassada(gerencial, grupos, autenticacoes);
            if (impresso)
                break;
            if (DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo, "Erro na impressão.\r\nDeseja tentar novamente ?") !=
                mrYes)
                break;
            gerencial = true;
        }
        // Printed: the host keeps the vouchers before the backups go and,
        // unless done before printing, the cards are confirmed.
        if (impresso)
            GuardarViasEntregues();
        // There are three endings. Cards confirmed beforehand only lose their files, whether or
        // not the printing worked. Printed cards are confirmed and their files deleted. Unprinted
        // ones are cancelled together with the coupon, and a failing coupon cancel is ignored so
        // that the cards are still cancelled.
        if (ConfirmarAntesDosComprovantes) {
            ApagarRespostasPendentes();
        } else if (impresso) {
            ConfirmarTransacoesPendentes(true);
        } else {
            try {
                ComandarECF(TZarTEFDOperacaoECF::opeCancelaCupom);
            } catch (...) {
            }
            CancelarTransacoesPendentes();
        }
    } catch (...) {
        BloquearMouseTeclado(false);
        m_pendentes.Clear();
        throw;
    }
    BloquearMouseTeclado(false);
    // Shown after the keyboard is released and the cards are settled, so an operator who leaves a
    // dialog open does not hold up a confirmation.
    for (const std::string &texto : autenticacoes)
        DoExibeMsg(TZarTEFDOperacaoMensagem::opmOK, texto);
    m_pendentes.Clear();
}

// Drives the printer from its present state to 'L', one step per state, asking for the state again
// after each step. On a printer error the operator may start over from the state found then; if
// they decline, the coupon and the pending transactions are cancelled.
void TZarTEFD::FinalizarCupom(bool desbloquearMouseTecladoNoTermino)
{
    GravaLog(std::string("FinalizarCupom") +
             (desbloquearMouseTecladoNoTermino ? ", DesbloquearMouseTecladoNoTermino" : ""));
    bool fechado = false;
    for (;;) {
        try {
            BloquearMouseTeclado(true);
            char estado = EstadoECF();
            // From 'N' the steps 'V', 'P' and 'N' are tried first, whatever state the printer
            // reports in between, unless it reaches 'L'. Only after these three does the reported
            // state choose the step. A failure in the tried 'V' or 'P' is ignored further down,
            // while one in the tried 'N' counts.
            std::string simulados = estado == 'N' ? "VPN" : "";
            std::size_t proximoSimulado = 0;
            int passos = 0;
            while (estado != 'L') {
                if (++passos > kPassosFinalizarCupom)
                    throw EZarTEFDECF("Erro ao obter Estado do ECF");
                const bool simulado = proximoSimulado < simulados.size();
                const char passo = simulado ? simulados[proximoSimulado++] : estado;
                bool parar = false;
                // Sends one payment per group that has no order yet and then numbers its
                // responses. Numbering starts after the highest order in use, leaving out 999:
                // with orders 1, 999, 0 and 0 the two new groups get 2 and 3. Because numbered
                // responses are no longer 0, a repeated 'P' step does not pay them again.
                auto pagar = [&] {
                    if (m_autoEfetuarPagamento)
                        return;
                    TZarTEFDArrayGrupoRespostasPendentes grupos;
                    AgruparRespostasPendentes(grupos);
                    int ordem = 0;
                    for (const auto &g : grupos)
                        ordem = std::max(ordem, g.OrdemPagamento == 999 ? 0 : g.OrdemPagamento);
                    for (const auto &g : grupos) {
                        if (g.OrdemPagamento != 0)
                            continue;
                        const int minhaOrdem = ++ordem;
                        if (InfoECFAsDouble(TZarTEFDInfoECF::ineSubTotal) > 0 && g.Total > 0)
                            ECFPagamento(g.IndiceFPG_ECF, g.Total);
                        for (int i = 0; i < m_pendentes.Count(); ++i) {
                            TZarTEFDResp &r = m_pendentes[i];
                            if (r.IndiceFPG_ECF != g.IndiceFPG_ECF || r.OrdemPagamento != 0)
                                continue;
                            // 999 takes the cheque out of the normal numbering and makes
                            // imprimirPassada print it in the management report.
                            if (r.Header == "CHQ" && CHQEmGerencial)
                                r.SetOrdemPagamento(999);
                            else
                                r.SetOrdemPagamento(minhaOrdem);
                        }
                    }
                };
                // Closes the coupon once ineSubTotal is no longer positive. While it is positive,
                // the payments are printed first, provided ineTotalAPagar is above zero, and the
                // subtotal is read again. Setting parar leaves the loop without an error: the
                // method counts as finished and cancels nothing, although the printer may not be
                // at 'L'.
                auto naoFiscal = [&] {
                    if (InfoECFAsDouble(TZarTEFDInfoECF::ineSubTotal) > 0) {
                        if (InfoECFAsDouble(TZarTEFDInfoECF::ineTotalAPagar) <= 0) {
                            parar = true;
                            return;
                        }
                        ComandarECF(TZarTEFDOperacaoECF::opeImprimePagamentos);
                        if (InfoECFAsDouble(TZarTEFDInfoECF::ineSubTotal) > 0) {
                            parar = true;
                            return;
                        }
                    }
                    ComandarECF(TZarTEFDOperacaoECF::opeFechaCupom);
                };
                try {
                    switch (passo) {
                    case 'O': throw EZarTEFDECF("Erro ao obter Estado do ECF");
                    case 'V': ECFSubtotaliza(m_pendentes.TotalDesconto()); break;
                    case 'P':
                        pagar();
                        naoFiscal();
                        break;
                    case 'N': naoFiscal(); break;
                    default: throw EZarTEFDErro("ECF deve estar em Venda ou Pagamento");
                    }
                } catch (...) {
                    if (!(simulado && (passo == 'V' || passo == 'P')))
                        throw;
                }
                if (parar)
                    break;
                estado = EstadoECF();
            }
            if (desbloquearMouseTecladoNoTermino)
                BloquearMouseTeclado(false);
            fechado = true;
            break;
        } catch (const EZarTEFDECF &) {
            // Answering yes runs the outer loop again, with the state read anew and the step count
            // back at zero.
            if (DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo, "Erro na impressão.\r\nDeseja tentar novamente ?") ==
                mrYes)
                continue;
            try {
                ComandarECF(TZarTEFDOperacaoECF::opeCancelaCupom);
            } catch (...) {
            }
            break;
        }
    }
    if (!fechado)
        CancelarTransacoesPendentes();
}

// ----- printer protocol -----

std::string TZarTEFD::InfoECFAsString(TZarTEFDInfoECF operacao)
{
    // Returns only a non-empty answer; EstadoECF relies on that. Up to 19 empty answers in a row
    // are each followed by a pause, about 4.75 seconds in all at the default 250 ms, and the 20th
    // throws into the catch just below. That catch also takes errors raised by the handler and
    // asks the operator: yes resets the count and goes on, anything else leaves as EZarTEFDECF.
    GravaLog("InfoECF: " + NomeDe(operacao));
    std::string ret;
    int vazias = 0;
    for (;;) {
        try {
            ret.clear();
            if (OnInfoECF)
                OnInfoECF(operacao, ret);
            if (!ret.empty())
                break;
            // A printer that keeps answering nothing is a printer that does
            // not answer: ask the operator instead of spinning.
            if (++vazias < kRespostasVaziasECF) {
                m_relogio.sleepMs(m_esperaSleep);
                continue;
            }
            throw EZarTEFDECF("Impressora não responde");
        } catch (const std::exception &e) {
            GravaLog((m_atual ? m_atual->Nome() : std::string{}) + "   Erro: " + e.what());
            if (DoExibeMsg(TZarTEFDOperacaoMensagem::opmYesNo, "Impressora não responde.\r\nDeseja continuar ?") !=
                mrYes)
                throw EZarTEFDECF(e.what());
            vazias = 0;
        }
    }
    GravaLog("    Ret: " + ret);
    return ret;
}

// Accepts comma or dot as decimal mark by taking the last one as the mark and dropping those
// before it: "1.234,56" becomes "1.234.56" and then 1234.56. A lone thousands separator is thus
// read as a decimal mark, so "1.234" gives 1.23. Empty text, trailing characters and non-finite
// values return valorPadrao.
double TZarTEFD::InfoECFAsDouble(TZarTEFDInfoECF operacao, double valorPadrao)
{
    std::string texto = Trim(InfoECFAsString(operacao));
    std::replace(texto.begin(), texto.end(), ',', '.');
    const auto ultimo = texto.rfind('.');
    if (ultimo != std::string::npos) {
        std::string semPontos;
        for (std::size_t i = 0; i < texto.size(); ++i)
            if (texto[i] != '.' || i == ultimo)
                semPontos += texto[i];
        texto = semPontos;
    }
    if (texto.empty())
        return valorPadrao;
    char *fim = nullptr;
    const double v = std::strtod(texto.c_str(), &fim);
    if (!fim || *fim != '\0' || !std::isfinite(v))
        return valorPadrao;
    return RoundValue(v, 2);
}

// Only the first character counts, in either case, so "venda" is read as 'V'. A letter outside the
// accepted set throws, which lets callers compare against the known states alone.
char TZarTEFD::EstadoECF()
{
    const std::string ret = InfoECFAsString(TZarTEFDInfoECF::ineEstadoECF);
    const char estado = static_cast<char>(std::toupper(static_cast<unsigned char>(ret.front())));
    if (std::string{"CGLNOPRV"}.find(estado) == std::string::npos)
        throw EZarTEFDECF(kTextoEstadoInvalido);
    return estado;
}

// Without a current client the handler gets the empty response, since it takes a reference and
// needs an object to bind to. A return from here means that the handler reported a value above
// zero.
int TZarTEFD::ComandarECF(TZarTEFDOperacaoECF operacao)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " ComandarECF: Oper: " + NomeDe(operacao));
    int ret = -1;
    if (OnComandaECF)
        OnComandaECF(operacao, m_atual ? m_atual->Resp() : m_respVazia, ret);
    verificarRetorno(ret, "Operação [" + NomeDe(operacao) + "] não tratada em \"OnComandaECF\"",
                     "Erro ao executar Operação: [" + NomeDe(operacao) + "]", *this);
    return ret;
}

// Without its own event this falls back to the plain subtotal command, which carries no amount.
// With the event, the payments are printed right after the subtotal succeeds.
int TZarTEFD::ECFSubtotaliza(double descAcres)
{
    GravaLog(" ECFSubtotaliza: DescAcres: " + FormataValor(descAcres));
    if (!OnComandaECFSubtotaliza)
        return ComandarECF(TZarTEFDOperacaoECF::opeSubTotalizaCupom);
    int ret = -1;
    OnComandaECFSubtotaliza(descAcres, ret);
    verificarRetorno(ret, "\"OnComandaECFSubtotaliza\" não tratada", "Erro ao executar \"OnComandaECFSubtotaliza\"",
                     *this);
    ComandarECF(TZarTEFDOperacaoECF::opeImprimePagamentos);
    return ret;
}

// Inicializar does not require this event, so a host that leaves it unset gets an EZarTEFDECF
// here, at the first payment that FinalizarCupom sends.
int TZarTEFD::ECFPagamento(const std::string &indice, double valor)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " ECFPagamento: Indice: " + indice +
             " Valor: " + FormataValor(valor));
    int ret = -1;
    if (OnComandaECFPagamento)
        OnComandaECFPagamento(indice, valor, ret);
    verificarRetorno(ret, "\"OnComandaECFPagamento\" não tratada", "Erro ao executar \"OnComandaECFPagamento\"", *this);
    return ret;
}

int TZarTEFD::ECFAbreVinculado(const std::string &coo, const std::string &indice, double valor)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " ECFAbreVinculado: COO: " + coo + " Indice: " + indice +
             " Valor: " + FormataValor(valor));
    int ret = -1;
    if (OnComandaECFAbreVinculado)
        OnComandaECFAbreVinculado(coo, indice, valor, ret);
    verificarRetorno(ret, "\"OnComandaECFAbreVinculado\" não tratado", "Erro ao executar \"OnComandaECFAbreVinculado\"",
                     *this);
    return ret;
}

int TZarTEFD::ECFImprimeVia(TZarTEFDTipoRelatorio tipoRelatorio, int via, const std::vector<std::string> &imagem)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " ECFImprimeVia: " + NomeDe(tipoRelatorio) +
             " Via: " + std::to_string(via));
    int ret = -1;
    if (OnComandaECFImprimeVia)
        OnComandaECFImprimeVia(tipoRelatorio, via, imagem, ret);
    verificarRetorno(ret, "\"OnComandaECFImprimeVia\" não tratado", "Erro ao executar \"OnComandaECFImprimeVia\"",
                     *this);
    return ret;
}

// ----- user dialogue -----

int TZarTEFD::DoExibeMsg(TZarTEFDOperacaoMensagem operacao, const std::string &mensagem, bool manterTempoMinimo)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " DoExibeMsg: Oper: " + NomeDe(operacao) +
             " Mensagem: " + mensagem);
    // A reference, so the assignment at the end updates the timestamp chosen here.
    // opmExibirMsgCliente has its own and the other operations share the operator's; -1 means that
    // no minimum time is running. A message shown with manterTempoMinimo therefore holds back the
    // next one on the same timestamp until its time has passed.
    std::int64_t &inicio =
        operacao == TZarTEFDOperacaoMensagem::opmExibirMsgCliente ? m_inicioMsgCliente : m_inicioMsgOperador;
    if (inicio >= 0)
        AguardarTempoMinimoDeExibicao(inicio, EsperaMinimaMensagemFinal);
    const bool dialogo =
        operacao == TZarTEFDOperacaoMensagem::opmOK || operacao == TZarTEFDOperacaoMensagem::opmYesNo;
    if (dialogo || operacao == TZarTEFDOperacaoMensagem::opmDestaqueVia)
        RestaurarFocoAplicacao();
    // A dialog needs an answer, so the lock is lifted around it and set again afterwards. The
    // decision is stored first because BloquearMouseTeclado(false) clears m_tecladoBloqueado.
    const bool desbloquear = m_tecladoBloqueado && dialogo;
    if (desbloquear)
        BloquearMouseTeclado(false);
    int resultado = 0;
    if (OnExibeMsg)
        OnExibeMsg(operacao, mensagem, resultado);
    if (desbloquear)
        BloquearMouseTeclado(true);
    inicio = manterTempoMinimo ? m_relogio.steadyMs() : -1;
    return resultado;
}

// The flag is stored even when no handler is set, as DoExibeMsg goes by it. Releasing also asks
// the host to clear the keyboard, so keys pressed during the lock do not answer the next dialog.
void TZarTEFD::BloquearMouseTeclado(bool bloqueia)
{
    m_tecladoBloqueado = bloqueia;
    GravaLog(std::string("BloquearMouseTeclado: ") + (bloqueia ? "SIM" : "NAO"));
    bool tratado = false;
    if (OnBloqueiaMouseTeclado)
        OnBloqueiaMouseTeclado(bloqueia, tratado);
    if (!bloqueia)
        LimparTeclado();
    // Without a handler nothing is blocked: a Linux desktop has no system
    // call that blocks one program's input, and the screen owns the focus.
}

void TZarTEFD::LimparTeclado()
{
    bool tratado = false;
    if (OnLimpaTeclado)
        OnLimpaTeclado(tratado);
}

void TZarTEFD::RestaurarFocoAplicacao()
{
    bool tratado = false;
    if (OnRestauraFocoAplicacao)
        OnRestauraFocoAplicacao(tratado);
}

void TZarTEFD::DoExibeQRCode(const std::string &dados)
{
    GravaLog((m_atual ? m_atual->Nome() : std::string{}) + " DoExibeQRCode: " + dados);
    if (OnExibeQRCode)
        OnExibeQRCode(dados);
}

// Whole seconds are compared, rounded down: with a start at 1000 ms and 5 seconds to wait, 5999 ms
// still counts as 4 and 6000 ms ends the wait. The host is called on every round through
// OnAguardaResp and can end the wait early; zero or fewer seconds return at once.
void TZarTEFD::AguardarTempoMinimoDeExibicao(std::int64_t inicioMs, int segundos)
{
    for (;;) {
        const std::int64_t decorridos = (m_relogio.steadyMs() - inicioMs) / 1000;
        if (decorridos >= segundos)
            break;
        GravaLog(" AguardarTempoMinimoDeExibicao: " + std::to_string(decorridos) + " segundos");
        bool interromper = false;
        if (OnAguardaResp)
            OnAguardaResp("TempoMinimoMensagemFinal", static_cast<int>(decorridos), interromper);
        if (interromper)
            break;
        m_relogio.sleepMs(m_esperaSleep);
    }
}

} // namespace zel::tef

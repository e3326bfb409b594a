#pragma once

#include "kit/msg_box.h"
#include "checkout/sale/module_gate.h"
#include "checkout/sale/sale_types.h"
#include "checkout/sale/sale_view.h"
#include "common/db/connection.h"
#include "common/entities/movimento.h"
#include "common/entities/ponto_venda.h"
#include "common/util/clock.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>

// The life of a sale at the sale screen, without widgets: the start
// routine with its checks (point of sale, database version, full load,
// invoice service, certificate, cash session, cash limit), the recovery of
// an interrupted sale, the sale numbers of both series, the cancel of the
// open sale, the switch between NFC-e sale and pre-sale, the payment
// booking and the look-ups the cash forms share. Main thread only.
namespace zel::checkout {

/// What later parts of the screen plug in; each may stay empty.
struct TSaleHooks {
    /// Opens the scale for the new or recovered sale.
    std::function<void()> AtivaBalanca;
    /// Shows the sale's customer and payment condition.
    std::function<void()> MostraClienteCondicao;
    /// Re-prices a recovered sale (price table or price rules).
    std::function<void()> RecalculaVenda;
    /// Shows the paid amount and change of the finished sale.
    std::function<void()> GetTroco;
    /// Finishes the sale in vMovimento, handed to the invoice service
    /// before the checkout stopped, through the closing road (sent again,
    /// its answer processed). Empty: such a sale waits for a start that has
    /// the road, and keeps its number.
    std::function<void()> RetomaVendaEnviada;
    /// The message when this copy of the checkout may not sell as its point
    /// of sale (another PC made from the same disk image holds it); none
    /// when it may. Empty: no such check.
    std::function<std::optional<std::string>()> PontoVendaDeOutro;
    /// Before the open sale of this id is cancelled: the PIX charges still
    /// live at the bank for it are ended there (a code on the customer's
    /// phone must not stay payable). One the customer paid first is booked
    /// on the sale, which then holds a settled payment and stays open; one
    /// the bank could not be asked about stays watched, the sale cancelled
    /// all the same. Empty: nothing to end.
    std::function<void(int)> EncerraPixDaVenda;
};

class TSaleLifecycle {
public:
    /// `connection` is the local database; `servicoConectado` tells whether
    /// the link to the invoice service is up; `databasePath` is handed to
    /// the module for its vouchers.
    TSaleLifecycle(db::Connection &connection, ISaleView &view, IMsgBox &msgBox, TModuleGate &module, Clock &clock,
                   std::function<bool()> servicoConectado, std::string databasePath);
    ~TSaleLifecycle();
    TSaleLifecycle(const TSaleLifecycle &) = delete;
    TSaleLifecycle &operator=(const TSaleLifecycle &) = delete;

    TSaleHooks Hooks;

    // --- Program-wide state of the screen
    std::unique_ptr<entities::TMovimento> vMovimento;
    bool vModoFiscal = true;
    /// The invoice service could not take a sale: the next sales are
    /// pre-sales until the operator switches back (F6), whatever the point
    /// of sale's mode says.
    bool vPreVendaForcada = false;
    bool vSairConfirmado = false;
    bool vSairSemLimpar = false;
    bool vPainelAberto = false;
    int vIdUsuarioLogado = 0;
    int vIdContaCaixa = 0;
    int vIdUsuarioSessao = 0;
    std::string vVersaoBase;
    std::string vCodPontoVenda;
    std::string vMotivoLiberacao;
    double vQuantidade = 1;
    int IdPdv = 0;
    bool vUsaTef = false;
    bool ValidaLimite = false;
    bool vSessaoAsCegas = false;
    bool vUsaAnimacao = false;
    int vModeloImpressoraTef = 0;

    /// Starts or recovers a sale. `vendaPaga`: the caller has taken the
    /// payment of the sale in vMovimento, which may be finished here.
    void IniciaVenda(bool vendaPaga = false);
    /// False, the sale left as it is, while it holds settled card or PIX
    /// payments (PagamentosLiquidados), which the operator is told.
    bool CancelaVendaAberta();
    /// The sale's settled card (TEF) and PIX payments, one line each ("" for none).
    std::string PagamentosLiquidados(int idVenda);
    void AlteraMovimentoPDV();

    /// The newest sale of this point of sale whose closing began and did
    /// not end (status "P" or "E"), 0 when none.
    int VendaEnviada();
    /// An open sale of this point of sale (status "I") that a bank already
    /// settled, its payment booked: a concluded PIX (with its E2eId) among
    /// payments that cover the sale. It is marked as closing ("P"), so that
    /// the start resumes it with its payments instead of reopening it and
    /// charging again; answers its id, 0 when none. Payments above the
    /// sale's total do not (no change for card or PIX money): it reopens.
    int MarcaVendaLiquidada();
    /// A PIX the bank concluded for the open sale `idVenda` (status "I")
    /// and that the checkout never booked (it stopped first): booked on it
    /// now as the payment screen books a paid charge, so that the recovery
    /// keeps it and the sale asks only the rest. False when the sale is not
    /// open or the payment form is gone (nothing written); raises when the
    /// entry cannot be written.
    bool LancaPixConcluido(int idVenda, const std::string &formaCodigo, double valor, const std::string &txid,
                           const std::string &e2eid);
    /// Whether a sale kept the card of this NSU (and of this linked
    /// document, the sale's id, when it has one): booked on a sale that is
    /// closing, handed off or finished. Such a card must end confirmed.
    bool CartaoMantido(const std::string &nsu, const std::string &documento);
    /// The closing of the sale in vMovimento begins (status "I" becomes
    /// "P", committed): it keeps its payments from here. Raises when it
    /// cannot be written: no card may be confirmed then.
    void MarcaFechamento();

    std::string GeraSequencialNumero(const std::string &CodigoPontoVenda);
    void AjustaSequencialNumero(const std::string &_CodigoPontoVenda, long long _UltimoNumero);
    void AltLastNum();

    bool VersaoPdv();
    bool CargaCompleta();
    bool VerificaServico();
    bool GetValidadeCertificado(const std::string &_Certificado, const std::string &_Senha, bool ADisablEditProd);
    /// True when every required field of the point of sale has a value;
    /// else `campo` names the first missing one.
    bool ValidaPontoVenda(const std::string &codigo, std::string &campo);

    int VerificaSessaoAberta(int _CodCaixa);
    bool VerificaSangria(const std::string &ATipo, double AValor, int ANumAviso, int &ANumAvisado);
    double ValorDinheiroCaixa();
    void AtualizaAvisoPontoVenda(bool AZeraAviso);
    int GetContaCaixa();
    /// 0 when no payment form of kind 1 (cash) exists.
    int GetFormaDinheiro();
    int GetClienteID(const std::string &_ClienteCodigo);
    bool TemNota(int IdVenda);
    TPontoVendaViasImpresso DadosNumeroViasImpresso();
    std::string GetNameUser(int AIdUser);
    bool EhSupervisor(int idUsuario);

    /// Opens the cash-session form: "A" opening, "S" withdrawal, "D" supply.
    bool SangriaSuprimentoCaixa(const std::string &_TipoOpCaixa);

    /// Writes one LANCAMENTO row; its Id, or 0 when writing failed (logged).
    int AddLancamento(const TDadosLancamento &DadosLancamento, const TDadosCheque &DadosCheque = {});
    /// The same, raising the failure (for callers that roll back).
    int GravaLancamento(const TDadosLancamento &DadosLancamento, const TDadosCheque &DadosCheque = {});

    /// True when the database holds sales of another point of sale than
    /// the active configuration names.
    bool InvalidDataInDbPdv();
    /// The exit question of the screen: true when the program may close.
    bool ClosePDV();
    /// What closing the screen does to the open sale.
    void LiberaVendaAoSair();
    /// Number of items of the open sale (in memory or written).
    int ItensVenda();

    /// Writes the open sale (insert the first time, update later).
    void PostaVenda();

    db::Connection &Connection() { return m_connection; }
    Clock &clock() { return m_clock; }
    IMsgBox &msgBox() { return m_msgBox; }
    TModuleGate &module() { return m_module; }
    const std::string &DatabasePath() const { return m_databasePath; }
    /// The point of sale of the active configuration (null when none).
    std::unique_ptr<entities::TPontoVenda> PontoVendaAtivo();
    std::unique_ptr<entities::TPontoVenda> PontoVendaPorCodigo(const std::string &codigo);

    /// How long VerificaServico waits for a link that is still connecting.
    static constexpr std::int64_t kEsperaServicoMs = 2000;
    /// How long after a sale the entry's prompt turns to "Venda Concluída".
    static constexpr std::int64_t kPausaConcluidaMs = 1000;
    /// "Venda Concluída" is still waiting for its moment.
    bool PromptConcluidaPendente() const { return m_concluida.pendente; }

private:
    enum class Inicio { Pronta, Repetir, Parar, Retomar };
    Inicio iniciaVendaUmaVez(bool &vendaPaga);
    Inicio etapasInicio();
    void finalizaVendaAnterior(bool vendaPaga);
    int VendaPendente();
    void RecuperaVenda(int idVenda);
    void carregaVenda(int idVenda);
    void mostraItens();
    std::string LastNumMov(const std::string &codigo, const std::string &serie, const std::string &U);
    void preparaNovaVenda(entities::TPontoVenda &pv, int sessaoId);
    void fechaPorCadastro(const std::string &mensagem, const std::string &prompt);
    void agendaPromptConcluida();
    void promptConcluidaVence(std::uint64_t vez);

    db::Connection &m_connection;
    ISaleView &m_view;
    IMsgBox &m_msgBox;
    TModuleGate &m_module;
    Clock &m_clock;
    std::function<bool()> m_servicoConectado;
    std::string m_databasePath;
    /// The late "Venda Concluída": the round it belongs to (a later sale
    /// replaces it), its moment on m_clock and the prompt shown when it was
    /// set, to tell whether another was set since.
    struct {
        bool pendente = false;
        std::uint64_t vez = 0;
        std::int64_t venceMs = 0;
        std::string promptAntes;
    } m_concluida;
    /// A handed-off sale was already resumed by this start: one try only.
    bool m_retomadaTentada = false;
};

/// MOVIMENTO status of a sale handed to the invoice service and not yet
/// finished: it keeps its number and its payments, and is resumed (sent
/// again) at the next start rather than reopened.
inline constexpr const char *kStatusEnviada = "E";
/// MOVIMENTO status of a sale whose closing began: its payments are being
/// confirmed (its cards with the TEF manager) and it is handed off next.
/// From here the sale keeps its payments: a stop resumes it, never reopens.
inline constexpr const char *kStatusFechando = "P";
/// MOVIMENTO status of a sale whose note was sent and may be at the tax
/// authority, which could not yet say: the sale is closed for the cashier,
/// keeps its number and its payments, is not uploaded, and is sent again
/// until the authority answers (TRetornoVenda::ConcluiAguardandoSefaz).
inline constexpr const char *kStatusAguardandoSefaz = "A";

/// The highest number of a series of NFC-e: nNF has nine digits at most.
inline constexpr long long kUltimoNumeroSerie = 999999999;

/// PONTOVENDA.ULTIMONUMEROALTERADO names the series whose stored last
/// number stands as it is (the next sale takes it plus one, no walk down to
/// the highest sale the checkout holds): "T" both, "1" the NFC-e series'
/// (ULTIMONUMERO) alone, "2" the pre-sale series' (ULTIMONUMERO2) alone,
/// anything else neither. A series' number stands until a sale of that
/// series is numbered; the other series keeps its own.
/// Whether `flag` holds the number of the NFC-e series (`fiscal`) or of the
/// pre-sale series as it stands.
bool NumeroMantido(const std::string &flag, bool fiscal);
/// `flag` once a sale of that series was numbered: the other series'
/// number still stands.
std::string NumeroMantidoSem(const std::string &flag, bool fiscal);

/// The NFC-e series of the point of sale has no number left: the next one
/// would pass kUltimoNumeroSerie. Its text names the series and the point
/// of sale, for the operator.
class TSerieSemNumero : public std::runtime_error {
public:
    TSerieSemNumero(const std::string &serie, const std::string &pontoVenda);
};

/// Version text the checkout sells with.
std::string VersaoExecutavel();

} // namespace zel::checkout

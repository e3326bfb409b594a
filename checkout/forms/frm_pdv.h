#pragma once

#include "kit/form.h"
#include "kit/msg_box.h"
#include "checkout/sale/closing.h"
#include "checkout/sale/credit_limit.h"
#include "checkout/sale/instalments.h"
#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/sale/item_entry.h"
#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"

#include <atomic>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPropertyAnimation;
class QStandardItemModel;
class QTimer;
class QWidget;

// The sale screen: one full-screen window over the sale's logic
// (TSaleLifecycle). It logs the operator in, starts the first sale, shows
// the items, totals, mode and clock, runs the keys Esc, F1, F6, F8 and F9
// and asks before it closes.
namespace zel::checkout {

class TAnimHook;
class TTefPagamento;
class TProvedorPagamento;
class TfrmRecebimentoVenda;
class TfrmSessaoFechamento;

struct TPdvContext {
    db::Connection &connection;
    TModuleGate &module;
    IMsgBox &msgBox;
    Clock &clock;
    std::function<bool()> servicoConectado;
    std::string databasePath;
    /// Shows the login and answers the user id (0: cancelled). Empty: the
    /// real login form.
    std::function<int()> login;
    /// The data module holding the link to the invoice service (null: an
    /// NFC-e sale is finished without its note).
    TDMConexao *dm = nullptr;
    /// The card, cheque, terminal and PIX payments (null: plain forms only).
    IProvedorPagamento *provedor = nullptr;
    /// "Tessik.ini": the wait for the invoice answer and for a new link.
    std::int64_t esperaNotaMs = 30000;
    std::int64_t esperaLinkMs = 2000;
    /// "Tessik.ini": where and how long the credit query waits.
    TLimiteSettings limite;
    /// The checkout's home folder: which copy of the checkout this is, asked
    /// to the store server at the start (empty: no such check).
    std::filesystem::path pastaPdv;
};

class TfrmPDV : public TFormKey, public ISaleView, public IItemEntryView {
    Q_OBJECT

public:
    explicit TfrmPDV(TPdvContext context, QWidget *parent = nullptr);
    ~TfrmPDV() override;

    TSaleLifecycle &Venda() { return *m_venda; }
    TItemEntry &Itens() { return *m_itemEntry; }
    TFechamentoVenda &Fechamento() { return *m_fechamento; }
    TRetornoVenda &Retorno() { return *m_retorno; }
    /// Closes the open sale through the payment screen; the next sale
    /// starts once this has returned.
    void FechaVenda(bool liberadoLimite = false);
    /// Shows the payment screen for the open sale; true when it finished it.
    /// Tests replace it to drive the screen.
    std::function<bool(TfrmRecebimentoVenda &)> ExecTelaPagamento;
    int IdPdv() const { return m_venda->IdPdv; }
    bool vLogado = false;

    // --- Customer, condition and instalments, consumer CPF, cash closing
    // (frm_pdv_cliente.cpp)
    TParcelamento &Parcelamento() { return *m_parcelamento; }
    TLimiteCredito &LimiteCredito() { return *m_limite; }
    /// Shows the cash-closing form and decides what follows it.
    void FechamentoSessao();
    /// Runs the closing form modally; tests replace it to drive the form.
    std::function<int(TfrmSessaoFechamento &)> ExecFechamentoSessao;
    /// Ctrl+F2: the TEF administrative functions (the card payments fill it).
    std::function<void()> TefAdministrativo;
    /// Ctrl+F7 with TEF and no CPF of 11 characters on the sale: the PIN-pad
    /// reading of the consumer's CPF (the card payments fill it).
    std::function<void()> LeCpfPinPad;

    // ISaleView
    void SetKeysEnabled(bool on) override;
    void ResetaTelaPDV() override;
    void SetEntryEnabled(bool on) override;
    bool EntryEnabled() const override;
    void SetEntryPrompt(const std::string &prompt) override;
    void FocusEntry() override;
    void RepintaTela() override;
    void LabelMovPDV(bool modoFiscal) override;
    void ShowLogo(const std::string &picture) override;
    void ClearItems() override;
    void AddItemRow(const TItemRow &row) override;
    bool ShowCashForm(const std::string &operacao) override;
    void OpenReleasePanel(const std::string &motivo, const std::string &texto) override;
    void CloseScreen() override;
    std::string EntryPrompt() const override;
    void SingleShot(std::int64_t ms, std::function<void()> fn) override;

    // IItemEntryView
    void SetEntryText(const std::string &text) override;
    void SetQuantidadeLabel(bool visible, const std::string &text) override;
    void CloseSearchList() override;
    bool SearchListOpen() const override;
    void ItemRowsChanged() override;
    void ShowTotals(const std::string &valorVenda, const std::string &valorDesconto, bool descontoVisivel) override;
    void SetDiscountField(const std::string &text) override;
    void CloseCancelPanel() override;
    void CloseDiscountPanel() override;
    void CloseReleasePanel() override;
    void FocusDiscountField() override;
    void FocusItemNumberField() override;

    // --- TEF: card payments, Ctrl+F2 and the PIN-pad CPF reading
    /// The program's card-payment provider (its one TEF object).
    TTefPagamento &Tef() { return *m_tef; }
    /// The message callback of the administrative functions.
    void ExibeMsgTef(const std::string &Mensagem, std::int32_t Operacao, std::int32_t &Result);
    /// Ctrl+F2: the TEF client's administrative functions.
    void AdministrativoTef();
    /// Reads the consumer's CPF on the PIN pad into edtCPFConsumidor.
    void LeituraCpfPinPad();

    /// The clock's text for a moment (pt-BR: "quinta-feira, 17 de dezembro 23:45").
    static QString TextoRelogio(const QDateTime &moment);

protected:
    void showEvent(QShowEvent *event) override;
    /// The screen is drawn for 1366 x 768 and scaled to the window's size.
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;

private:
    void ocupaTela();
    void FormShow();
    void Timer1Timer();
    void AbreLiberacao(const std::string &motivo);
    void AlternaMenu();
    void AsyncPesquisaProduto(const std::string &text);
    /// `confirmada`: the search Enter asked for, not one run as the cashier types.
    void FimPesquisa(const std::string &text, bool canceled, bool confirmada);
    void AddPesquisaRow(const entities::TProduto &p, const entities::TPromocaoItem &promocao);
    bool EntryKey(int &key, const QString &text);
    void AbreDescontoMov(bool desconto);
    void PesquisaUsuario(const QString &text);
    bool m_entryTextSet = false;
    bool m_pesquisaConfirmada = false;   // the entry's key being handled is Enter
    void criaAnimacoesPaineis();
    void ligaFechamento();
    bool mostraTelaPagamento();
    void mostraTroco();
    /// The consumer's CPF or CNPJ of the sale, in sight beside the items.
    void mostraCpfVenda();
    /// The totals, change and pending quantity sized to their texts.
    void cabeFiguras();
    void fechaVendaTecla();
    QPropertyAnimation *animacao(const char *name, QWidget *target, const QByteArray &property, int ms);
    void executaComando(int &key, Qt::KeyboardModifiers modifiers);

    // Customer panel (frm_pdv_cliente.cpp).
    void ligaCliente();
    void montaParcelas();
    void AbreCliente();
    void FechaCliente();
    void AbreCpfConsumidor();
    void FechaCpfConsumidor();
    void MostraClienteCondicao();
    void VisualizaLimiteCredito(bool AMudouCliente);
    void PreencheListViewParcelasFinan();
    void MostraPesquisa(const std::vector<TPesquisaLinha> &linhas, bool condicao);
    void FechaPesquisa();
    void edtCodClienteExit();
    void lvDuplicatasDblClick();
    bool ClienteKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text);
    void edtCodClienteKeyDown(int &key, const QString &text);
    void edtCodCondicaoPagtoKeyDown(int &key, const QString &text);
    void lvPesClienteKeyDown(int &key);
    void edtValorEntradaKeyDown(int &key);
    void edtCPFConsumidorKeyDown(int &key);
    void FechaVendaDoPainel(bool aplicaCondicao);

    TPdvContext m_context;
    std::unique_ptr<TSaleLifecycle> m_venda;
    std::unique_ptr<TTefPagamento> m_tef;
    std::unique_ptr<TProvedorPagamento> m_provedor;
    std::unique_ptr<TItemEntry> m_itemEntry;
    std::unique_ptr<TFechamentoVenda> m_fechamento;
    std::unique_ptr<TRetornoVenda> m_retorno;
    std::unique_ptr<TEnvioNota> m_envio;
    std::unique_ptr<TParcelamento> m_parcelamento;
    std::unique_ptr<TLimiteCredito> m_limite;
    std::string FOldCodCliente;
    bool m_pesquisaCondicao = false;
    /// The panel fields' focus-out handlers; they go before the screen does.
    std::vector<QObject *> m_filtrosFoco;
    // A closing is running; the invoice answer's next sale waits for it.
    bool m_fechandoVenda = false;
    bool m_proximaPendente = false;
    /// The running search's cancel state (the search may outlive the screen).
    std::shared_ptr<std::atomic<bool>> m_searchCancel;
    TAnimHook *m_animHook = nullptr;
    bool m_shown = false;

    QFrame *recToolTop = nullptr;
    QLabel *lblUsuarioLogado = nullptr;
    QLabel *lblTipoMovimento = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *imgLogoPrincipal = nullptr;
    QFrame *recProduto = nullptr;
    QLineEdit *edtPesProduto = nullptr;
    QLabel *lblQuantidadeProd = nullptr;
    QLabel *lblLegendaQuantidade = nullptr;
    QLabel *lblCpfVenda = nullptr;
    QListView *lvProdutos = nullptr;
    QStandardItemModel *m_itens = nullptr;
    QWidget *layoutTotalVenda = nullptr;
    QLabel *lblValorVenda = nullptr;
    QFrame *recDesconto = nullptr;
    QLabel *lblValorDesconto = nullptr;
    QWidget *layoutTroco = nullptr;
    QWidget *recTeclas = nullptr;
    QLabel *lblTotalPago = nullptr;
    QLabel *lblTotalTroco = nullptr;
    QWidget *layoutPesqProdutos = nullptr;
    QListView *lvPesProdutos = nullptr;
    QStandardItemModel *m_pesItens = nullptr;
    QLineEdit *edtNumItem = nullptr;
    QLabel *lblNomeProduto = nullptr;
    QLabel *lblDescontoMov = nullptr;
    QLineEdit *edtValorDesc = nullptr;
    QListView *lvPesUsuario = nullptr;
    QLabel *lblPesqProdutos = nullptr;
    QWidget *layoutMenuOpcoes = nullptr;
    QWidget *layoutCancelaItem = nullptr;
    QWidget *layoutDescMov = nullptr;
    QWidget *layoutPedeSenha = nullptr;
    QLabel *lblMotivoSenha = nullptr;
    QLineEdit *edtUsuario = nullptr;
    QLineEdit *edtSenhaUsuario = nullptr;
    QWidget *layoutPesUsuario = nullptr;
    QWidget *layoutCliente = nullptr;
    QWidget *layoutPescliente = nullptr;
    QWidget *layoutCPFConsumidor = nullptr;
    QLineEdit *edtCPFConsumidor = nullptr;
    QLabel *lblMsgTef = nullptr;
    QTimer *Timer1 = nullptr;
    QPropertyAnimation *animationMenu = nullptr;
};

} // namespace zel::checkout

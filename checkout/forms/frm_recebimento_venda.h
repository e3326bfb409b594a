#pragma once

#include "kit/form.h"
#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/sale/payment_session.h"

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QProgressBar;
class QStandardItemModel;
class QVariantAnimation;
class QWidget;

// The payment screen: takes the payments of the sale the sale screen has
// closed, books them, asks to finish, books the change and hands the sale
// over (NFC-e: to the invoice service; pre-sale: the plain document).
// Modal; OK when the sale has been finished, Cancel when it was left (its
// bookings undone). The logic is TSessaoPagamento's; this is its view.
namespace zel::checkout {

class TfrmRecebimentoVenda : public TFormKey {
    Q_OBJECT

public:
    /// `envio` may be null (no link to the invoice service: an NFC-e sale
    /// is finished without the note); `provedor` may be null (plain forms
    /// only).
    TfrmRecebimentoVenda(TSaleLifecycle &pdv, TRetornoVenda &retorno, TEnvioNota *envio,
                         IProvedorPagamento *provedor, QWidget *parent = nullptr);
    ~TfrmRecebimentoVenda() override;

    /// The screen while it exists (the invoice answer and the payment
    /// providers reach it through here); null otherwise.
    static TfrmRecebimentoVenda *Atual();

    /// The supervisor prompt for leaving with bookings (true: released).
    /// Empty: the real prompt.
    std::function<bool(const std::string &motivo)> PedeSupervisor;
    /// Rebuilds the sale's instalments after leaving undid its bookings.
    std::function<void()> MontaParcelas;

    /// Fills lvFormasPagto with the active payment forms and selects the
    /// first.
    void PreencheFormas();
    /// Hands the finished sale over.
    void ImprimeVenda();
    /// The invoice answer has been handled: stops the sending panel and
    /// closes with OK.
    void FimEnvioNota();
    /// Shows the printing panel (true) or the screen again (false).
    void ImpressaoVisivel(bool visible);

    /// Host panels the payment providers fill (card, SiTef steps, PIX).
    QWidget *LayoutTEF() const { return layoutTEF; }
    QWidget *LayoutSitefDll() const { return layoutSitefDll; }
    QWidget *LayoutPixCobranca() const { return layoutPixCobranca; }
    QWidget *LayoutEnviandoNFCe() const { return layoutEnviandoNFCe; }
    QWidget *LayoutRecebimento() const { return layoutRecebimento; }
    /// The amount edit (providers attach the same key rules to theirs).
    QLineEdit *ValorReceber() const { return edtValorReceber; }

    TSessaoPagamento *Sessao() const { return m_sessao.get(); }
    bool FProcessForma = false;
    bool FFinalizaVenda = false;
    double FValorJaPago() const { return m_sessao ? m_sessao->FValorJaPago : 0.0; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;

private:
    void valorDevido();
    void processaForma(double valor);
    void aplica(TSessaoPagamento::Resultado r);
    void mostraSessao();
    void escolheForma();
    void pesquisaForma();
    void valorKey(int &key, Qt::KeyboardModifiers modifiers, const QString &text);
    void sair();
    bool fechaTela();
    void naoEnviada(int idVenda);
    void aviso(const std::string &texto);
    void CreateItemFormaPagamento(const QString &nome, const QString &valor);

    TSaleLifecycle &m_pdv;
    TRetornoVenda &m_retorno;
    TEnvioNota *m_envio;
    IProvedorPagamento *m_provedor;
    std::unique_ptr<TSessaoPagamento> m_sessao;
    bool m_mostrado = false;

    QWidget *ScaledLayout = nullptr;
    QWidget *layoutRecebimento = nullptr;
    QListView *lvFormasPagto = nullptr;
    QStandardItemModel *m_formas = nullptr;
    QLineEdit *edtPesForma = nullptr;
    QLineEdit *edtSubTotal = nullptr;
    QLineEdit *edtRestante = nullptr;
    QLineEdit *edtTroco = nullptr;
    QLineEdit *edtValorReceber = nullptr;
    QLineEdit *edtCodForma = nullptr;
    QLabel *lblNomeForma = nullptr;
    QListWidget *lbFormasUsadas = nullptr;
    QWidget *layoutTEF = nullptr;
    QLabel *imgTEF = nullptr;
    QLabel *lblTEF = nullptr;
    QLabel *imgImpressora = nullptr;
    QLabel *lblImpressao = nullptr;
    QWidget *layoutSitefDll = nullptr;
    QWidget *layoutPixCobranca = nullptr;
    QWidget *layoutEnviandoNFCe = nullptr;
    QProgressBar *pbEnviandoNFCe = nullptr;
    QWidget *circleEnviando = nullptr;
    QVariantAnimation *FloatAnimation2 = nullptr;
};

} // namespace zel::checkout

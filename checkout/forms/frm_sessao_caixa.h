#pragma once

#include "kit/form.h"
#include "checkout/sale/cash_session.h"

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

// The cash-session form: the closed-cash screen that offers the opening,
// and the operation screen of an opening, a withdrawal or a supply. What
// an operation writes is TCashSession's; the form collects the amount and
// the history, and ends with OK once an operation was carried out.
namespace zel::checkout {

class TfrmSessaoCaixa : public TForm {
    Q_OBJECT

public:
    /// `vTipoOpCaixa`: "A", "S" or "D" (empty counts as "A").
    TfrmSessaoCaixa(TSaleLifecycle &pdv, const std::string &vTipoOpCaixa, QWidget *parent = nullptr);
    ~TfrmSessaoCaixa() override;

    /// The caller's choice of screen (the opening shows the closed-cash one).
    void MostraAbertura(bool abertura);
    const TCashSession &Sessao() const { return *m_sessao; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;

private:
    void FormShow();
    void AbreOperacao();
    void btnSalvarClick();
    void edtSessaoValorAberturaChange();
    void SetLayoutButton(QFrame *rect, QLabel *label, const char *color, bool enter);

    std::unique_ptr<TCashSession> m_sessao;
    bool m_shown = false;
    bool m_valido = true;

    QWidget *layoutAbertura = nullptr;
    QLabel *lblCaixaFechado = nullptr;
    QFrame *recBtnAbrirCaixa = nullptr;
    QLabel *lblBtnAbrirCaixa = nullptr;
    QLineEdit *edtBtnAbrirCaixa = nullptr;
    QFrame *recBtnSair = nullptr;
    QLabel *lblBtnSair = nullptr;
    QLineEdit *edtBtnSair = nullptr;

    QWidget *layoutSessaoCaixa = nullptr;
    QLabel *lblTituloSessao = nullptr;
    QLineEdit *edtNomeUsuario = nullptr;
    QLineEdit *edtContacaixa = nullptr;
    QLabel *lblSessaoAbertura = nullptr;
    QLineEdit *edtSessaoValorAbertura = nullptr;
    QFrame *recHistSangria = nullptr;
    QLabel *lblHistSangria = nullptr;
    QLineEdit *edtHistoricoSangria = nullptr;
    QFrame *recSessaoSalvarAbertura = nullptr;
    QLabel *btnSalvar = nullptr;
    QLineEdit *edtBtnSalvar = nullptr;
};

} // namespace zel::checkout

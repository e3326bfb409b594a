#pragma once

#include "kit/abs_tab_list.h"
#include "kit/form.h"
#include "checkout/sale/sale_lifecycle.h"
#include "checkout/sale/sale_types.h"

#include <memory>
#include <string>

class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QWidget;

// The card or cheque data typed in by hand: a card paid on a machine not
// wired to the checkout (NSU, authorization, instalments), or a cheque
// (bank with a search over BANCO, agency, account, number, due date,
// issuer, the issuer's CPF or CNPJ checked by the module library, phone).
namespace zel::checkout {

class TfrmDadosCartaoCheque : public TFormKey {
    Q_OBJECT

public:
    explicit TfrmDadosCartaoCheque(TSaleLifecycle &pdv, QWidget *parent = nullptr);
    ~TfrmDadosCartaoCheque() override;

    /// True: card mode; false: cheque mode. Set before showing.
    void SetECartao(bool cartao) { FECartao = cartao; }
    bool ECartao() const { return FECartao; }

    /// Card data on mrOk: the instalments as a number (the hidden field keeps 1).
    int Parcelas() const;
    /// Cheque data on mrOk.
    TDadosCheque DadosCheque() const;

    /// Puts the first BANCO row of that code into the bank field; false when none.
    bool GetBanco(const std::string &ArgPesquisa);
    /// Lists at most 40 banks whose name or code contains the text (ordered by
    /// name; all banks for an empty text).
    void PesquisaBanco(const std::string &texto);

    QWidget *layoutCartao = nullptr;
    QLineEdit *edtNSU = nullptr;
    QLineEdit *edtAutorizacao = nullptr;
    QLineEdit *edtParcela = nullptr;
    QLabel *lblParcelasCartao = nullptr;

    QWidget *layoutCheque = nullptr;
    QLineEdit *edtNumeroBanco = nullptr;
    QLineEdit *edtAgencia = nullptr;
    QLineEdit *edtConta = nullptr;
    QLineEdit *edtNumeroCheque = nullptr;
    QDateEdit *edtDataVencimento = nullptr;
    QLineEdit *edtEmitenteCheque = nullptr;
    QLineEdit *edtCGCEmitente = nullptr;
    QLineEdit *edtTelefoneEmitente = nullptr;

    QWidget *layoutPesBanco = nullptr;
    QListWidget *lvPesBanco = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void confirmaCartao();
    void confirmaCheque();
    void edtNumeroBancoKeyDown(int &key, Qt::KeyboardModifiers modifiers, const QString &text);
    void lvPesBancoKeyDown(int &key);
    void edtCGCEmitenteTyping();
    void escondePesquisa();
    void recusa(const std::string &mensagem, QWidget *campo);

    TSaleLifecycle &m_pdv;
    bool FECartao = true;
    std::shared_ptr<IAbsTabList> FTabList;
};

} // namespace zel::checkout

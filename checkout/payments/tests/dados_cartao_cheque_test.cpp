// The typed card and cheque data form, offscreen, with the module library's
// document check and the BANCO table of a real checkout database.

#include "checkout/payments/frm_dados_cartao_cheque.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tests/payments_test_support.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

namespace zel::checkout::paytest {
namespace {

using zel::testing::DialogDriver;

// Drives the card and cheque form with simulated keys and checks what a cashier would meet: which
// field has the focus, which message appears, how the form ends and which data it hands back. The
// fixture adds banks to the point of sale of its base class, and mostra brings a form up with the
// focus on a known field, since the keys typed next land wherever the focus is. SetECartao picks
// card or cheque mode before the form is shown. The last test reaches the form through
// TProvedorPagamento instead, filling it in from a hook while the provider's call is waiting.
class DadosCartaoCheque : public PagamentoFixture {
protected:
    void SetUp() override
    {
        PagamentoFixture::SetUp();
        // With the loop below, 46 names contain "ITA": ITAU UNIBANCO and 45 cooperatives. The
        // loop's codes run from 900 to 944, which leaves 999 free as the unknown bank of the
        // cheque test.
        cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (1, '001', 'BANCO DO BRASIL')");
        cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (2, '341', 'ITAU UNIBANCO')");
        cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (3, '237', 'BRADESCO')");
        cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (4, '033', 'SANTANDER')");
        // More "ITA" banks than the list shows.
        for (int i = 0; i < 45; ++i)
            cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (?, ?, ?)",
                       {100 + i, std::to_string(900 + i), std::string("COOPERATIVA ITAPEVA ") + (i < 10 ? "0" : "") + std::to_string(i)});
    }

    /// Shows the form (not modal) and waits until it has the focus.
    void mostra(TfrmDadosCartaoCheque &frm, QWidget *foco)
    {
        frm.show();
        // Qt gives keyboard focus only inside the active window, so the form is activated by hand
        // before the wait.
        QApplication::setActiveWindow(&frm);
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return frm.focusWidget() == foco; }));
    }
};

TEST_F(DadosCartaoCheque, DebitCardConfirmsInTheAuthorizationAndRequiresIt)
{
    TfrmDadosCartaoCheque frm(pdv);
    frm.SetECartao(true);
    // Hiding the instalments field is what makes this the debit case: the authorization becomes
    // the last field, so Enter there confirms. The label is expected to disappear with the field.
    frm.edtParcela->setVisible(false);
    mostra(frm, frm.edtNSU);
    EXPECT_TRUE(frm.layoutCartao->isVisible());
    EXPECT_FALSE(frm.layoutCheque->isVisible());
    EXPECT_FALSE(frm.lblParcelasCartao->isVisible());
    DialogDriver::Type(&frm, "123456");
    DialogDriver::Key(&frm, Qt::Key_Return);
    ASSERT_EQ(frm.focusWidget(), frm.edtAutorizacao);
    // Enter on the empty authorization must leave the form open with the focus unmoved, so that
    // the text typed next goes into the same field.
    DialogDriver::Key(&frm, Qt::Key_Return);
    EXPECT_EQ(msg.shown, (std::vector<std::string>{"Obrigatório informar número da autorização !!"}));
    EXPECT_TRUE(frm.isVisible());
    EXPECT_EQ(frm.focusWidget(), frm.edtAutorizacao);
    DialogDriver::Type(&frm, "AUT77");
    DialogDriver::Key(&frm, Qt::Key_Return);
    EXPECT_EQ(frm.result(), TfrmDadosCartaoCheque::mrOk);
    EXPECT_EQ(frm.edtNSU->text(), "123456");
    EXPECT_EQ(frm.Parcelas(), 1);
}

TEST_F(DadosCartaoCheque, CreditCardTakesWholeInstalmentsAndEscCancels)
{
    {
        TfrmDadosCartaoCheque frm(pdv);
        frm.SetECartao(true);
        mostra(frm, frm.edtNSU);
        EXPECT_TRUE(frm.lblParcelasCartao->isVisible());
        // The NSU is left empty on purpose: Enter passes over it, and the form still ends in mrOk
        // below.
        DialogDriver::Key(&frm, Qt::Key_Return);
        DialogDriver::Type(&frm, "AUT1");
        DialogDriver::Key(&frm, Qt::Key_Return);
        ASSERT_EQ(frm.focusWidget(), frm.edtParcela);
        // Selected so that the typed digit replaces whatever the field holds instead of being
        // joined to it.
        frm.edtParcela->selectAll();
        DialogDriver::Type(&frm, "x3a");
        EXPECT_EQ(frm.edtParcela->text(), "3");  // letters never get in
        DialogDriver::Key(&frm, Qt::Key_Return);
        EXPECT_EQ(frm.result(), TfrmDadosCartaoCheque::mrOk);
        EXPECT_EQ(frm.Parcelas(), 3);
    }
    {
        TfrmDadosCartaoCheque frm(pdv);
        frm.SetECartao(true);
        mostra(frm, frm.edtNSU);
        // Esc ends the form although the compulsory authorization is still empty.
        DialogDriver::Key(&frm, Qt::Key_Escape);
        EXPECT_EQ(frm.result(), TfrmDadosCartaoCheque::mrCancel);
    }
}

TEST_F(DadosCartaoCheque, BankSearchByNameOrCode)
{
    TfrmDadosCartaoCheque frm(pdv);
    frm.SetECartao(false);
    mostra(frm, frm.edtNumeroBanco);
    EXPECT_TRUE(frm.layoutCheque->isVisible());
    DialogDriver::Type(&frm, "ita");
    ASSERT_TRUE(frm.layoutPesBanco->isVisible());
    // 46 banks match, so a count of 40 shows the list being cut at its limit.
    ASSERT_EQ(frm.lvPesBanco->count(), 40);
    std::vector<QString> nomes;
    for (int i = 0; i < frm.lvPesBanco->count(); ++i)
        nomes.push_back(frm.lvPesBanco->item(i)->data(Qt::UserRole + 1).toString());
    EXPECT_TRUE(std::is_sorted(nomes.begin(), nomes.end()));
    for (const auto &n : nomes)
        EXPECT_TRUE(n.contains("ITA")) << n.toStdString();
    EXPECT_EQ(nomes.front().toStdString(), "COOPERATIVA ITAPEVA 00");

    // Narrowed to one, chosen with Down and Enter.
    frm.edtNumeroBanco->clear();
    // The fourth letter decides: "itau" leaves out every ITAPEVA name and keeps only ITAU
    // UNIBANCO.
    DialogDriver::Type(&frm, "itau");
    ASSERT_EQ(frm.lvPesBanco->count(), 1);
    DialogDriver::Key(&frm, Qt::Key_Down);
    EXPECT_EQ(frm.focusWidget(), frm.lvPesBanco);
    // Enter in the list puts the bank's code, not its name, in the field, then hides the list and
    // returns the focus.
    DialogDriver::Key(&frm, Qt::Key_Return);
    EXPECT_EQ(frm.edtNumeroBanco->text(), "341");
    EXPECT_FALSE(frm.layoutPesBanco->isVisible());
    EXPECT_EQ(frm.focusWidget(), frm.edtNumeroBanco);

    // "+" lists the names with a blank and is not typed.
    frm.edtNumeroBanco->clear();
    // 47 names have a blank, the 45 cooperatives, BANCO DO BRASIL and ITAU UNIBANCO, so the list
    // is again cut at 40.
    DialogDriver::Type(&frm, "+");
    EXPECT_EQ(frm.edtNumeroBanco->text(), "");
    EXPECT_EQ(frm.lvPesBanco->count(), 40);

    // An apostrophe is only text.
    frm.edtNumeroBanco->clear();
    // Calls the search directly. An apostrophe joined into the SQL text would break the statement,
    // whereas as a plain value it simply matches no bank.
    frm.PesquisaBanco("O'BRIEN");
    EXPECT_EQ(frm.lvPesBanco->count(), 0);
}

TEST_F(DadosCartaoCheque, ChequeChecksBankNumberDueDateAndDocument)
{
    TfrmDadosCartaoCheque frm(pdv);
    frm.SetECartao(false);
    mostra(frm, frm.edtNumeroBanco);
    // Confirms from the phone field, where Enter submits the cheque. Messages are cleared after
    // the focus has moved, so each check sees only what this Enter raised.
    const auto confirma = [&] {
        frm.edtTelefoneEmitente->setFocus();
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return frm.focusWidget() == frm.edtTelefoneEmitente; }));
        msg.shown.clear();
        DialogDriver::Key(&frm, Qt::Key_Return);
    };
    // The cheque number is empty too, yet only the bank is reported: checking stops at the first
    // failure. Each step below mends one field to reach the next check, in the order bank, cheque
    // number, due date, document.
    frm.edtNumeroBanco->setText("999");
    confirma();
    EXPECT_EQ(msg.shown, (std::vector<std::string>{"Banco Inválido. Verifique !!"}));
    EXPECT_EQ(frm.focusWidget(), frm.edtNumeroBanco);

    frm.edtNumeroBanco->setText("341");
    confirma();
    EXPECT_EQ(msg.shown, (std::vector<std::string>{"Obrigatório informar número do cheque!!"}));

    frm.edtNumeroCheque->setText("000123");
    frm.edtDataVencimento->setDate(QDate::currentDate().addDays(-1));
    confirma();
    EXPECT_EQ(msg.shown, (std::vector<std::string>{"Data de vencimento inválida !!"}));
    EXPECT_EQ(frm.focusWidget(), frm.edtDataVencimento);
    // Enter in the date editor moves on.
    DialogDriver::Key(&frm, Qt::Key_Return);
    EXPECT_EQ(frm.focusWidget(), frm.edtEmitenteCheque);

    // Today is the earliest date accepted; yesterday was refused above.
    frm.edtDataVencimento->setDate(QDate::currentDate());
    frm.edtCGCEmitente->setText("11222333000100");  // CNPJ with wrong check digits
    confirma();
    EXPECT_EQ(msg.shown, (std::vector<std::string>{"CPF / CNPJ inválido, verifique !!"}));
    EXPECT_EQ(frm.focusWidget(), frm.edtCGCEmitente);

    // 11 digits are a CPF, 14 a CNPJ: each valid one passes only as its kind.
    for (const char *doc : {"529.982.247-25", "11.222.333/0001-81"}) {
        // The first document closes the form with mrOk. Without the reset and the new show, the
        // second round could pass on that old result.
        frm.setResult(0);
        frm.show();
        frm.edtCGCEmitente->setText(doc);
        confirma();
        EXPECT_TRUE(msg.shown.empty()) << doc << ": " << ::testing::PrintToString(msg.shown);
        EXPECT_EQ(frm.result(), TfrmDadosCartaoCheque::mrOk) << doc;
    }
    // Read after the second round, so the document is the CNPJ, still with its punctuation, and
    // the cheque number keeps its leading zeros.
    const TDadosCheque c = frm.DadosCheque();
    EXPECT_EQ(c.CodigoBanco, "341");
    EXPECT_EQ(c.NumeroCheque, "000123");
    EXPECT_EQ(c.CnpjCpfCheque, "11.222.333/0001-81");
    EXPECT_EQ(c.DataVencimentoCheque.value, Date());
}

TEST_F(DadosCartaoCheque, TheDocumentMaskFollowsTheDigitCount)
{
    TfrmDadosCartaoCheque frm(pdv);
    frm.SetECartao(false);
    mostra(frm, frm.edtNumeroBanco);
    frm.edtCGCEmitente->setFocus();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return frm.focusWidget() == frm.edtCGCEmitente; }));
    DialogDriver::Type(&frm, "52998224725");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return frm.edtCGCEmitente->text() == "529.982.247-25"; }))
        << frm.edtCGCEmitente->text().toStdString();
    // A twelfth digit no longer fits a CPF, so the same digits are regrouped as an unfinished
    // CNPJ: 52.998.224/7251, without check digits yet.
    DialogDriver::Type(&frm, "1");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return frm.edtCGCEmitente->text() == "52.998.224/7251"; }))
        << frm.edtCGCEmitente->text().toStdString();
}

TEST_F(DadosCartaoCheque, TheProviderHandsTheTypedDataOver)
{
    TProvedorPagamento provedor(pdv, nullptr);
    provedor.OnDadosCartaoCheque = [](TfrmDadosCartaoCheque &frm) {
        // DadosCartao returns only once the form has ended, so the typing is queued to run from
        // the event loop while the form is open.
        QTimer::singleShot(0, &frm, [&frm] {
            frm.edtNSU->setText("555");
            frm.edtAutorizacao->setText("A1");
            frm.edtParcela->setText("4");
            // Enter confirms only from the last field, which is the instalments field here; from
            // an earlier one it would just move on.
            frm.edtParcela->setFocus();
            DialogDriver::WaitUntil([&] { return frm.focusWidget() == frm.edtParcela; });
            DialogDriver::Key(&frm, Qt::Key_Return);
        });
    };
    const auto c = provedor.DadosCartao(*forma("5"), 10.0, true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Nsu, "555");
    EXPECT_EQ(c->NumeroAutorizacao, "A1");
    EXPECT_EQ(c->NumeroParcelas, 4);
    // Without a TEF provider a TEF payment fails with the configuration message.
    EXPECT_FALSE(provedor.PagaTef(*forma("5"), 10.0, 0));
    EXPECT_TRUE(msg.saw("Erro ao Carregar Configuração do TEF"));
    EXPECT_FALSE(provedor.TemTef());
}

} // namespace
} // namespace zel::checkout::paytest

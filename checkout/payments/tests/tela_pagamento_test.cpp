// The payment screen with the composite provider, offscreen: PIX (the
// charge panel in the screen's layoutPixCobranca, the real module library
// and the fake bank, the clock moved by hand), the payment terminal (the
// fake terminal service) and typed cheque data.

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/payments/frm_dados_cartao_cheque.h"
#include "checkout/payments/frm_smart_pos.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tests/payments_test_support.h"

#include "common/util/switches.h"
#include "testing/fake_pos_controle.h"
#include "checkout/tests/payment_screen_keys.h"

#include <QDateEdit>
#include <QTimer>

#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include <gtest/gtest.h>

namespace zel::checkout::paytest {
namespace {

using zel::testing::DialogDriver;

/// Ends the screen when a driver step stopped at a failed assertion, so the
/// test fails instead of waiting for ever.
struct EncerraSeFalhar {
    // Must be the dialog itself, since the destructor casts it to QDialog without a check.
    QWidget *tela;
    // A step sets this just before the key that leaves the screen. From then on the screen ends by
    // itself, and a done() from here would change its result.
    bool concluido = false;
    // A failed ASSERT only returns from the driver's lambda, so exec() would go on running; this
    // destructor runs on that return too. The call is queued so that done() runs after the step
    // has unwound, and the lambda copies the pointer because the guard is gone by then.
    ~EncerraSeFalhar()
    {
        if (!concluido)
            QMetaObject::invokeMethod(
                tela, [t = tela] { static_cast<QDialog *>(t)->done(TBaseForm::mrNone); }, Qt::QueuedConnection);
    }
};

// Gives each test one stored sale of 50,00, opened as the point of sale's current one. The screen
// runs modally in exec(), so the tests register a driver step first and do their typing and
// reading inside it.
class TelaPagamento : public PagamentoFixture {
protected:
    void SetUp() override
    {
        PagamentoFixture::SetUp();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        pdv.vModoFiscal = false;
        pdv.vIdContaCaixa = 1;
        // The total of 50 is what the steps wait for as "50,00" in edtRestante before they type a
        // payment.
        cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA,"
                   " VALORBRUTO, VALORLIQUIDO) VALUES ('77', '1', 'I', 1, '001', 'F', 50, 50)");
        // The insert names no id, so the highest one is taken as that of the row just written;
        // entradas() and the tests' own queries filter by it.
        id = count("SELECT MAX(ID) FROM MOVIMENTO");
        pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
        pdv.vMovimento->UsingReference(false);
        pdv.vMovimento->Id.SetValue(id);
        pdv.vMovimento->Open();
    }
    static QString texto(QWidget *w, const char *nome) { return w->findChild<QLineEdit *>(nome)->text(); }
    /// The sale's entries: form, paid amount, authorization, instalment.
    std::vector<std::tuple<int, double, std::string, int>> entradas()
    {
        std::vector<std::tuple<int, double, std::string, int>> r;
        // Ordered by id, so that instalments come back in the order they were booked; the terminal
        // test compares entry i with instalment i + 1.
        auto q = cx.execute("SELECT FORMAPAGAMENTOID, VALORBAIXADO, NUMEROAUTORIZACAO, PARCELACARTAO FROM LANCAMENTO"
                            " WHERE MOVIMENTOID = ? ORDER BY ID",
                            {id});
        // The result already stands on its first row after execute, so the loop reads before it
        // calls next(). Calling next() first would lose the first entry.
        for (bool mais = !q.empty(); mais; mais = q.next())
            r.emplace_back(q.getInt(0), q.getDouble(1), q.isNull(2) ? "" : q.getString(2),
                           q.isNull(3) ? 0 : q.getInt(3));
        return r;
    }
    /// Pays, answers No to finishing, reads the entries, then leaves
    /// (undoing them) so the screen ends.
    std::vector<std::tuple<int, double, std::string, int>> pagaESai(TfrmRecebimentoVenda &tela, const QString &codigo,
                                                                    const QString &valor)
    {
        // Filled by the step while exec() runs. It stays empty when the step stops early, so a
        // caller checks the size before it looks at the entries.
        std::vector<std::tuple<int, double, std::string, int>> lidas;
        DialogDriver driver;
        driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
            EncerraSeFalhar guarda{w};
            // The screen has to show the amount due before a payment is typed, or the typing would
            // race with its loading.
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return texto(w, "edtRestante") == "50,00"; }));
            testsupport::PagaNaTela(w, codigo, valor);
            // The longer limit leaves room for a terminal payment, whose status queries run in
            // between while a timer moves the test clock.
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return msg.saw("Confirmar Finalizar Venda?"); }, 
                                                std::chrono::milliseconds(15000)))
                << ::testing::PrintToString(msg.shown);
            // Read before Escape, because leaving the screen undoes the entries.
            lidas = entradas();
            msg.answers = {dr::Yes};
            w->findChild<QLineEdit *>("edtValorReceber")->setFocus();
            guarda.concluido = true;
            DialogDriver::Key(w, Qt::Key_Escape);
        });
        // Stands below the step but takes effect before it, since the step only runs inside
        // exec(). This No is for the question about finishing the sale.
        msg.answers = {dr::No};
        // mrCancel shows that Escape ended the screen; the guard would have ended it with mrNone.
        EXPECT_EQ(tela.exec(), TBaseForm::mrCancel);
        EXPECT_EQ(driver.Pending(), 0);
        return lidas;
    }
    int id = 0;
    TRetornoVenda ret{pdv};
};

TEST_F(TelaPagamento, NoChangeWithPixThenPaidAtTheThirdQueryIsBookedAndAsksToFinish)
{
    // Two queries answer unpaid and the third paid, which gives the three panel messages checked
    // at the end.
    ambiente().banco.setPollsUntilPaid(2);
    TProvedorPagamento provedor(pdv, nullptr);
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, &provedor);
    tela.PreencheFormas();
    tela.PedeSupervisor = [](const std::string &) { return true; };
    DialogDriver driver;
    // These are filled inside the step and checked after exec(), because the panel is closed and
    // the booking undone by then.
    std::vector<std::string> mensagensPainel;
    std::vector<std::pair<std::string, std::string>> lancamentos;
    bool painelVisivel = false, recebimentoBloqueado = false;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        EncerraSeFalhar guarda{w};
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return texto(w, "edtRestante") == "50,00"; }));
        // More than is due: refused before anything reaches the bank.
        testsupport::PagaNaTela(w, "5", "60");
        // The refusal comes as a message, so the step waits for the first one and then checks that
        // the bank received no request at all.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !msg.shown.empty(); }));
        EXPECT_EQ(msg.shown[0], "Não é permitido Troco para transação com PIX. Verifique!");
        EXPECT_TRUE(ambiente().banco.requests().empty());
        // Emptied so that the checks below can't be met by the refusal just read.
        msg.shown.clear();

        testsupport::PagaNaTela(w, "5", "50");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return provedor.PainelPix().Ativo(); }))
            << ::testing::PrintToString(msg.shown) << logDoDia();
        TPixPagamento &painel = provedor.PainelPix();
        // Taken now because a widget only counts as visible while its window shows; after exec()
        // the answer would be false whatever happened here.
        painelVisivel = tela.LayoutPixCobranca()->isVisible() && painel.isVisible();
        recebimentoBloqueado = !tela.LayoutRecebimento()->isEnabled();
        // Esc while the QR code shows asks about the charge, never leaves the screen.
        msg.answers = {dr::No};
        // The No set above answers the question about the charge, so the panel stays active and
        // the screen stays open.
        DialogDriver::Key(w, Qt::Key_Escape);
        EXPECT_TRUE(msg.saw("Cancelar recebimento via PIX?")) << ::testing::PrintToString(msg.shown);
        EXPECT_TRUE(painel.Ativo());
        EXPECT_TRUE(w->isVisible());
        msg.answers = {dr::No};  // "Confirmar Finalizar Venda?" later
        // Each ten seconds of test time bring one query. The step waits for message n before it
        // moves the clock again, so that queries don't run together; a panel that closes early
        // also ends the wait.
        for (std::size_t n = 1; n <= 3; ++n) {
            clock.advanceMs(10000);
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return painel.Mensagens().size() >= n || !painel.Ativo(); }));
        }
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !painel.Ativo(); }));
        mensagensPainel = painel.Mensagens();
        // The booking has to be read here, while it exists: the Escape below undoes it.
        auto r = cx.execute("SELECT IDTRANSACAOPIX, ENDTOENDIDPIX FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id});
        for (bool mais = !r.empty(); mais; mais = r.next())
            lancamentos.emplace_back(r.getString(0), r.getString(1));
        // "Confirmar Finalizar Venda?" was answered No: leave, undoing the booking.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return msg.saw("Confirmar Finalizar Venda?"); }));
        msg.answers = {dr::Yes};
        guarda.concluido = true;
        DialogDriver::Key(w, Qt::Key_Escape);
    });
    msg.answers = {dr::No};
    EXPECT_EQ(tela.exec(), TBaseForm::mrCancel);
    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_TRUE(painelVisivel);
    EXPECT_TRUE(recebimentoBloqueado);
    const std::string ativa = "Cobrança está disponível, porém ainda não ocorreu pagamento!";
    ASSERT_EQ(mensagensPainel.size(), 3u);
    EXPECT_EQ(mensagensPainel[0], ativa);
    EXPECT_EQ(mensagensPainel[1], ativa);
    EXPECT_EQ(mensagensPainel[2], "Cobrança encontra-se paga!");
    // One charge makes one entry, and that entry carries both the transaction id and the
    // end-to-end id.
    ASSERT_EQ(lancamentos.size(), 1u);
    EXPECT_FALSE(lancamentos[0].first.empty());
    EXPECT_FALSE(lancamentos[0].second.empty());
    EXPECT_FALSE(tela.LayoutPixCobranca()->isVisible());
}

TEST_F(TelaPagamento, ATerminalPaymentInThreeInstalmentsIsBookedWithTheTerminalsAuthorization)
{
    zel::testing::FakePosControle servico;
    servico.setCredentials("loja01", kSenhaPos);
    // The first status query finds the order open and the second finds it paid.
    servico.setStatuses({"11", "21"});
    servico.setPayment("AUT-555", "50.00");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO, ATIVO,"
               " USAINTEGRACAOPOSCONTROLE, TERMINALPOSCONTROLE) VALUES (6, '6', 'SMART POS', 14, 3, 'T', 'T', 'SN-9')");
    // Puts the user and password the fake accepts on point of sale 1. The id is set before Open so
    // that Post writes to that row.
    entities::TPontoVenda pv(&cx);
    pv.UsingReference(false);
    pv.Id.SetValue(1);
    pv.Open();
    pv.UsuarioPosControle.SetValue("loja01");
    pv.SenhaPosControle.SetValue(kSenhaPos);
    pv.Post();
    TProvedorPagamento provedor(pdv, nullptr);
    // The fake answers over HTTPS with a certificate from the test CA, so the host and the CA file
    // have to be set together.
    provedor.ConfigPos.Host = servico.origin();
    provedor.ConfigPos.CAFile = zel::testing::testCertificates().caPem.string();
    provedor.ConfigPos.ChavePadrao = "0123456789abcdef0123456789abcdef";
    // Answers the instalment prompt with 3 in place of a dialog; the three entries below come from
    // this number.
    provedor.PerguntaTexto = [](const std::string &, const std::string &, const std::string &) {
        return std::optional<std::string>("3");
    };
    // Every 15 ms of real time count as ten seconds on the test clock, so the wait between queries
    // passes quickly. The timer belongs to the form and dies with it.
    provedor.OnTerminal = [this](TfrmSmartPos &frm) {
        auto *t = new QTimer(&frm);
        QObject::connect(t, &QTimer::timeout, &frm, [this] { clock.advanceMs(10000); });
        t->start(15);
    };
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, &provedor);
    tela.PreencheFormas();
    tela.PedeSupervisor = [](const std::string &) { return true; };
    const auto lidas = pagaESai(tela, "6", "50");
    ASSERT_EQ(lidas.size(), 3u);
    double soma = 0;
    for (std::size_t i = 0; i < lidas.size(); ++i) {
        EXPECT_EQ(std::get<0>(lidas[i]), 6);
        EXPECT_EQ(std::get<2>(lidas[i]), "AUT-555");
        EXPECT_EQ(std::get<3>(lidas[i]), static_cast<int>(i) + 1);
        soma += std::get<1>(lidas[i]);
    }
    // 50 doesn't divide into three equal amounts of whole cents, so only the sum is checked and
    // not each part.
    EXPECT_NEAR(soma, 50.0, 0.001);
}

TEST_F(TelaPagamento, ATypedChequeIsBookedWithItsData)
{
    cx.execute("INSERT INTO BANCO (ID, CODIGOBANCO, NOME) VALUES (1, '341', 'ITAU UNIBANCO')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, SOLICITACARTAOCHEQUE, ATIVO)"
               " VALUES (8, '8', 'CHEQUE', 2, 'T', 'T')");
    TProvedorPagamento provedor(pdv, nullptr);
    provedor.OnDadosCartaoCheque = [](TfrmDadosCartaoCheque &frm) {
        // The zero timer puts the typing off until the event loop runs, when the form is up and
        // can take focus and keys.
        QTimer::singleShot(0, &frm, [&frm] {
            frm.edtNumeroBanco->setText("341");
            frm.edtAgencia->setText("1234");
            frm.edtConta->setText("98765");
            frm.edtNumeroCheque->setText("000777");
            frm.edtEmitenteCheque->setText("FULANO");
            frm.edtCGCEmitente->setText("529.982.247-25");
            frm.edtTelefoneEmitente->setText("6133334444");
            frm.edtTelefoneEmitente->setFocus();
            // Return is sent only once the last field has the focus, so that it acts from there
            // and not from an earlier field.
            DialogDriver::WaitUntil([&] { return frm.focusWidget() == frm.edtTelefoneEmitente; });
            DialogDriver::Key(&frm, Qt::Key_Return);
        });
    };
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, &provedor);
    tela.PreencheFormas();
    tela.PedeSupervisor = [](const std::string &) { return true; };
    std::vector<std::string> cheque;
    DialogDriver driver;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        EncerraSeFalhar guarda{w};
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return texto(w, "edtRestante") == "50,00"; }));
        testsupport::PagaNaTela(w, "8", "50");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return msg.saw("Confirmar Finalizar Venda?"); }))
            << ::testing::PrintToString(msg.shown);
        auto q = cx.execute("SELECT CODIGOBANCO, CODIGOAGENCIA, CONTACORRENTE, NUMEROCHEQUE, NOMINALCHEQUE,"
                            " CNPJCPFCHEQUE, TELEFONECHEQUE FROM LANCAMENTO WHERE MOVIMENTOID = ?",
                            {id});
        // A null column becomes "<null>", so a field that wasn't stored shows up by its position
        // in the comparison below.
        if (!q.empty())
            for (int c = 0; c < 7; ++c)
                cheque.push_back(q.isNull(c) ? "<null>" : q.getString(c));
        msg.answers = {dr::Yes};
        w->findChild<QLineEdit *>("edtValorReceber")->setFocus();
        guarda.concluido = true;
        DialogDriver::Key(w, Qt::Key_Escape);
    });
    msg.answers = {dr::No};
    EXPECT_EQ(tela.exec(), TBaseForm::mrCancel);
    // Follows the column order of the SELECT. The cheque number keeps its leading zeros and the
    // CPF its punctuation, as both are stored as typed.
    EXPECT_EQ(cheque, (std::vector<std::string>{"341", "1234", "98765", "000777", "FULANO", "529.982.247-25",
                                                "6133334444"}));
}

} // namespace
} // namespace zel::checkout::paytest

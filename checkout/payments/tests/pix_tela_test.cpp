// PIX through the payment screen, offscreen: the composite provider hosts
// the charge panel in the screen's layoutPixCobranca; the real module
// library talks to the fake bank; the clock is moved by hand.

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tests/payments_test_support.h"

#include "common/util/switches.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include <gtest/gtest.h>

namespace zel::checkout::paytest {
namespace {

using zel::testing::DialogDriver;

// Seeds one open sale of 50, then operates the real receiving screen by keyboard from inside its
// modal loop. The test first offers more than is due and expects a refusal, then pays the exact
// amount and follows the charge until it is paid and booked. The fake bank's poll count, the
// hand-moved clock and the queued message answers steer the flow, so each has to be set before the
// step that uses it. What is true only while the screen is open is copied into locals and checked
// after exec returns.
class PixTela : public PagamentoFixture {
protected:
    void SetUp() override
    {
        PagamentoFixture::SetUp();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        pdv.vModoFiscal = false;
        pdv.vIdContaCaixa = 1;
        // Gross and net are both 50; the test later waits for the screen to show that amount as
        // "50,00" remaining.
        cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA,"
                   " VALORBRUTO, VALORLIQUIDO) VALUES ('77', '1', 'I', 1, '001', 'F', 50, 50)");
        // The row just inserted has the highest ID, which holds as long as nothing else inserts
        // into MOVIMENTO in between.
        id = count("SELECT MAX(ID) FROM MOVIMENTO");
        pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
        pdv.vMovimento->UsingReference(false);
        // Id is set before Open so that the sale is opened on the row inserted above.
        pdv.vMovimento->Id.SetValue(id);
        pdv.vMovimento->Open();
    }
    static QString texto(QWidget *w, const char *nome) { return w->findChild<QLineEdit *>(nome)->text(); }
    // Chooses a payment form by its code and enters an amount, by keyboard only. The selectAll
    // matters: typing over a selection replaces the text, so "60" is not appended to an amount
    // already in the field.
    static void paga(QWidget *w, const QString &codigo, const QString &valor)
    {
        w->findChild<QListView *>("lvFormasPagto")->setFocus();
        DialogDriver::Type(w, codigo);
        DialogDriver::Key(w, Qt::Key_Return);
        DialogDriver::Key(w, Qt::Key_Return);
        w->findChild<QLineEdit *>("edtValorReceber")->selectAll();
        DialogDriver::Type(w, valor);
        DialogDriver::Key(w, Qt::Key_Return);
    }
    int id = 0;
    TRetornoVenda ret{pdv};
};

TEST_F(PixTela, NoChangeWithPixThenPaidAtTheThirdQueryIsBookedAndAsksToFinish)
{
    // Two queries answer unpaid and the third answers paid, which is why the loop below makes
    // three clock steps.
    ambiente().banco.setPollsUntilPaid(2);
    TProvedorPagamento provedor(pdv, nullptr);
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, &provedor);
    tela.PreencheFormas();
    tela.PedeSupervisor = [](const std::string &) { return true; };
    DialogDriver driver;
    std::vector<std::string> mensagensPainel;
    std::vector<std::pair<std::string, std::string>> lancamentos;
    bool painelVisivel = false, recebimentoBloqueado = false;
    // exec blocks, so everything done to the open screen has to happen in this callback. A failed
    // ASSERT leaves only the lambda, not the test body.
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return texto(w, "edtRestante") == "50,00"; }));
        // More than is due: refused before anything reaches the bank.
        paga(w, "5", "60");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !msg.shown.empty(); }));
        EXPECT_EQ(msg.shown[0], "Não é permitido Troco para transação com PIX. Verifique!");
        // An empty request list shows that the refusal came before any charge was created.
        EXPECT_TRUE(ambiente().banco.requests().empty());
        msg.shown.clear();

        paga(w, "5", "50");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return provedor.PainelPix().Ativo(); }));
        TPixPagamento &painel = provedor.PainelPix();
        painelVisivel = tela.LayoutPixCobranca()->isVisible() && painel.isVisible();
        recebimentoBloqueado = !tela.LayoutRecebimento()->isEnabled();
        // One 10-second step per query. Waiting for message n before moving the clock again keeps
        // two steps from merging into one query; the second condition ends the wait if the panel
        // closes first.
        for (std::size_t n = 1; n <= 3; ++n) {
            clock.advanceMs(10000);
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return painel.Mensagens().size() >= n || !painel.Ativo(); }));
        }
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !painel.Ativo(); }));
        mensagensPainel = painel.Mensagens();
        // The booking has to be read here, because leaving the screen below undoes it.
        auto r = cx.execute("SELECT IDTRANSACAOPIX, ENDTOENDIDPIX FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id});
        // The result already stands on its first row, so the loop starts from !empty and calls
        // next only after reading.
        for (bool mais = !r.empty(); mais; mais = r.next())
            lancamentos.emplace_back(r.getString(0), r.getString(1));
        // "Confirmar Finalizar Venda?" was answered No: leave, undoing the booking.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return msg.saw("Confirmar Finalizar Venda?"); }));
        // The queued No was for the finish question; the question raised by Escape needs a Yes to
        // let the screen close.
        msg.answers = {dr::Yes};
        DialogDriver::Key(w, Qt::Key_Escape);
    });
    msg.answers = {dr::No};
    EXPECT_EQ(tela.exec(), TBaseForm::mrCancel);
    // Nothing pending means the callback was really run; otherwise its checks would have been
    // skipped unnoticed.
    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_TRUE(painelVisivel);
    EXPECT_TRUE(recebimentoBloqueado);
    const std::string ativa = "Cobrança está disponível, porém ainda não ocorreu pagamento!";
    ASSERT_EQ(mensagensPainel.size(), 3u);
    EXPECT_EQ(mensagensPainel[0], ativa);
    EXPECT_EQ(mensagensPainel[1], ativa);
    EXPECT_EQ(mensagensPainel[2], "Cobrança encontra-se paga!");
    ASSERT_EQ(lancamentos.size(), 1u);
    EXPECT_FALSE(lancamentos[0].first.empty());
    EXPECT_FALSE(lancamentos[0].second.empty());
    EXPECT_FALSE(tela.LayoutPixCobranca()->isVisible());
}

} // namespace
} // namespace zel::checkout::paytest

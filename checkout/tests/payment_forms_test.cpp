// The payment screen offscreen, over a real database, the scripted module
// and a scripted message box.

#include "checkout/forms/frm_pdv.h"
#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"
#include "checkout/tests/payment_screen_keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

class PaymentFormsTest : public ::testing::Test, public SaleFixture {
protected:
    TRetornoVenda ret{pdv};
    std::string gaveta = (home.path() / "gaveta").string();
    int id = 0;

    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        pdv.vCodPontoVenda = "001";
        pdv.vIdContaCaixa = 1;
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ? WHERE ID = 1", {gaveta});
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        id = pdv.vMovimento->Id.GetValue();
    }
    /// The sale screen in pre-sale mode with a sale of 100 posted; null
    /// when no sale came up.
    std::unique_ptr<TfrmPDV> telaComVendaDe100()
    {
        pdv.vMovimento.reset();
        auto tela = std::make_unique<TfrmPDV>(
            TPdvContext{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }});
        tela->show();
        if (!DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }))
            return nullptr;
        auto &v = tela->Venda();
        v.vModoFiscal = false;
        v.vMovimento->ValorBruto.SetValue(100);
        v.vMovimento->ValorLiquido.SetValue(100);
        v.PostaVenda();
        id = v.vMovimento->Id.GetValue();
        return tela;
    }
    /// The payment screen, when it comes for the 100 due, paid with `valor`
    /// in cash.
    static void esperaPagamento(DialogDriver &driver, const QString &valor)
    {
        driver.Expect("frmRecebimentoVenda", [valor](QWidget *w) {
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "100,00"; }));
            PagaNaTela(w, "1", valor);
        });
    }
    template <class T = QWidget>
    static T *child(QWidget *w, const char *name)
    {
        auto *c = w->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QString text(QWidget *w, const char *name) { return child<QLineEdit>(w, name)->text(); }
    static std::vector<std::pair<std::string, std::string>> lines(QWidget *w)
    {
        std::vector<std::pair<std::string, std::string>> out;
        auto *lb = child<QListWidget>(w, "lbFormasUsadas");
        for (int i = 0; i < lb->count(); ++i)
            out.emplace_back(lb->item(i)->data(Qt::UserRole + 1).toString().toStdString(),
                             lb->item(i)->data(Qt::UserRole + 2).toString().toStdString());
        return out;
    }
    /// Picks the list line of `codigo` and types the amount with Enter.
    std::vector<std::pair<double, double>> rows()
    {
        std::vector<std::pair<double, double>> out;
        auto r = cx.execute("SELECT VALORBAIXADO, VALORLANCAMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID",
                            {id});
        for (r.first(); !r.eof(); r.next())
            out.emplace_back(r.getDouble(0), r.getDouble(1));
        return out;
    }
    std::string status() { return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(0); }
};

// The forms are listed in the order of their codes as numbers, as the
// cashier types them (1, 2, 3, 14, 15), whatever order they were written in;
// codes that are not numbers follow.
TEST_F(PaymentFormsTest, FormsAreListedInTheOrderOfTheirCodes)
{
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (3, '14', 'PIX', 1, 'T')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (4, 'VL', 'VALE', 1, 'T')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (5, '3', 'CHEQUE', 1, 'T')");
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, nullptr);
    tela.PreencheFormas();
    auto *lista = tela.findChild<QListView *>("lvFormasPagto");
    QStringList vistas;
    for (int i = 0; i < lista->model()->rowCount(); ++i)
        vistas << lista->model()->index(i, 0).data().toString();
    EXPECT_EQ(vistas, (QStringList{"1 - DINHEIRO", "2 - DEBITO", "3 - CHEQUE", "14 - PIX", "VL - VALE"}));
    EXPECT_EQ(lista->currentIndex().row(), 0);
}

// Pre-sale: 150 in cash for 100, Yes: the change booked and shown, the
// drawer opened, the plain document printed, the sale finished.
TEST_F(PaymentFormsTest, CashWithChangeFinishesThePreSale)
{
    pdv.vModoFiscal = false;
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, nullptr);
    tela.PreencheFormas();
    DialogDriver driver;
    QString devido, focoInicial;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "100,00"; }));
        devido = text(w, "edtValorReceber");
        focoInicial = w->focusWidget() ? w->focusWidget()->objectName() : QString();
        PagaNaTela(w, "1", "150");
    });
    msg.answers = {dr::Yes};  // "Confirmar Finalizar Venda?"
    // The cashier sees the change to give before confirming.
    QString trocoNaPergunta;
    std::vector<std::pair<std::string, std::string>> linhasNaPergunta;
    msg.onShow = [&](const std::string &) {
        trocoNaPergunta = text(&tela, "edtTroco");
        linhasNaPergunta = lines(&tela);
    };

    EXPECT_EQ(tela.exec(), TBaseForm::mrOk);

    EXPECT_EQ(trocoNaPergunta, "50,00");
    EXPECT_EQ(linhasNaPergunta, (std::vector<std::pair<std::string, std::string>>{
                                    {"DINHEIRO", "150,00"}, {"Troco  -  DINHEIRO", "50,00"}}));
    EXPECT_EQ(devido, "100,00");
    EXPECT_EQ(focoInicial, "lvFormasPagto");
    EXPECT_EQ(text(&tela, "edtSubTotal"), "100,00");
    EXPECT_EQ(text(&tela, "edtTroco"), "50,00");
    EXPECT_EQ(text(&tela, "edtRestante"), "0,00");
    EXPECT_EQ(lines(&tela), (std::vector<std::pair<std::string, std::string>>{
                                {"DINHEIRO", "150,00"}, {"Troco  -  DINHEIRO", "50,00"}}));
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{150, 150}, {-50, 0}}));
    EXPECT_EQ(status(), "F");
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
    EXPECT_EQ(module.Calls("IprimirMov").size(), 1u);
    EXPECT_EQ(msg.shown, std::vector<std::string>{"Confirmar Finalizar Venda?"});
}

} // namespace


#include <QtTest/QTest>

namespace {

// F11 on the sale screen in pre-sale mode: the payment screen, 150 in cash
// for 100, Yes; the next sale is ready with the change shown and the focus
// back in the item entry.
TEST_F(PaymentFormsTest, SaleScreenClosesAPreSaleThroughThePaymentScreen)
{
    auto tela = telaComVendaDe100();
    ASSERT_NE(tela, nullptr);
    auto &v = tela->Venda();
    DialogDriver driver;
    esperaPagamento(driver, "150");
    msg.answers = {dr::Yes};
    QTest::keyClick(child(tela.get(), "edtPesProduto"), Qt::Key_F11);

    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_EQ(status(), "F");
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{150, 150}, {-50, 0}}));
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), id) << "the next sale is ready";
    EXPECT_EQ(child<QLabel>(tela.get(), "lblTotalTroco")->text(), "50,00");
    EXPECT_EQ(child<QLabel>(tela.get(), "lblTotalPago")->text(), "150,00");
    EXPECT_EQ(tela->focusWidget(), child(tela.get(), "edtPesProduto"));

    // "Venda Concluída" a second later on the screen's clock.
    auto *entrada = child<QLineEdit>(tela.get(), "edtPesProduto");
    EXPECT_NE(entrada->placeholderText(), "Venda Concluída");
    clock.advanceMs(TSaleLifecycle::kPausaConcluidaMs);
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return entrada->placeholderText() == "Venda Concluída"; }));
    v.vSairSemLimpar = true;
}

// The cashier rings up the next item right after Yes: nothing waited on
// the clock, the item is taken at once, and the late "Venda Concluída"
// leaves the new sale's entry alone.
TEST_F(PaymentFormsTest, NextItemDuringThePauseIsTakenAtOnce)
{
    cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (1, '100', 'ARROZ', 10, 'UN', 'T')");
    auto tela = telaComVendaDe100();
    ASSERT_NE(tela, nullptr);
    auto &v = tela->Venda();
    DialogDriver driver;
    esperaPagamento(driver, "100");
    msg.answers = {dr::Yes};
    auto *entrada = child<QLineEdit>(tela.get(), "edtPesProduto");
    const auto sonos = clock.sleeps();
    QTest::keyClick(entrada, Qt::Key_F11);
    ASSERT_EQ(status(), "F");
    EXPECT_EQ(clock.sleeps(), sonos) << "finishing the sale waited on the clock";
    EXPECT_TRUE(v.PromptConcluidaPendente());

    QTest::keyClicks(entrada, "100");
    QTest::keyClick(entrada, Qt::Key_Return);
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), id);
    EXPECT_EQ(v.vMovimento->Count(), 1u);
    EXPECT_EQ(child<QListView>(tela.get(), "lvProdutos")->model()->rowCount(), 1);
    const QString depoisDoItem = entrada->placeholderText();

    clock.advanceMs(TSaleLifecycle::kPausaConcluidaMs);
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !v.PromptConcluidaPendente(); }));
    EXPECT_EQ(entrada->placeholderText(), depoisDoItem);
    EXPECT_NE(entrada->placeholderText(), "Venda Concluída");
    EXPECT_EQ(v.vMovimento->Count(), 1u);
    v.vSairSemLimpar = true;
}

} // namespace

namespace {

// Esc with a payment booked on an operator's sale: the question, the real
// supervisor prompt, the bookings gone and the screen left with Cancel.
TEST_F(PaymentFormsTest, LeavingWithBookingsNeedsASupervisorAndUndoesThem)
{
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, nullptr);
    tela.PreencheFormas();
    DialogDriver driver;
    std::vector<std::pair<std::string, std::string>> antes;
    QString motivo;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "100,00"; }));
        PagaNaTela(w, "1", "40");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "60,00"; }));
        antes = lines(w);
        // The rest is offered and the list has the focus.
        EXPECT_EQ(text(w, "edtValorReceber"), "60,00");
        EXPECT_EQ(w->focusWidget()->objectName(), "lvFormasPagto");
        DialogDriver::Key(w, Qt::Key_Escape);
    });
    // A prompt inside the first action needs a driver of its own: a timer
    // does not fire again while its own slot runs.
    DialogDriver supervisor;
    supervisor.Expect("frmTemAcesso", [&](QWidget *w) {
        motivo = w->findChild<QLabel *>("lblMotivoSenha")->text();
        DialogDriver::Type(w, "ana");
        DialogDriver::Key(w, Qt::Key_Return);
        DialogDriver::Type(w, "abcdefghij");
        DialogDriver::Key(w, Qt::Key_Return);
    });
    msg.answers = {dr::Yes};  // "Existem lançamentos financeiros vinculados..."

    EXPECT_EQ(tela.exec(), TBaseForm::mrCancel);

    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_EQ(supervisor.Pending(), 0);
    EXPECT_EQ(antes, (std::vector<std::pair<std::string, std::string>>{{"DINHEIRO", "40,00"}}));
    EXPECT_EQ(motivo, "Cancelar Lançamentos Vinculados.");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(lines(&tela).empty());
    EXPECT_EQ(status(), "I");
    EXPECT_TRUE(msg.saw("Existem lançamentos financeiros vinculados. Deseja Cancelar e voltar para venda?"));
}

// Amounts the screen refuses, and a second Enter while one is applied.
TEST_F(PaymentFormsTest, RefusedAmountsAndNoAfterTheQuestion)
{
    TfrmRecebimentoVenda tela(pdv, ret, nullptr, nullptr);
    tela.PreencheFormas();
    DialogDriver driver;
    QString aposNao;
    bool somenteLeitura = false;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "100,00"; }));
        PagaNaTela(w, "1", "100000,01");
        PagaNaTela(w, "1", "0");
        // "." becomes ","; letters are dropped.
        PagaNaTela(w, "1", "100.0x0");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "0,00"; }));
        aposNao = text(w, "edtValorReceber");
        somenteLeitura = w->findChild<QLineEdit *>("edtValorReceber")->isReadOnly();
        DialogDriver::Key(w, Qt::Key_Return);  // asks again: Yes
    });
    msg.answers = {dr::No, dr::Yes};
    pdv.vModoFiscal = false;

    EXPECT_EQ(tela.exec(), TBaseForm::mrOk);

    EXPECT_EQ(msg.shown, (std::vector<std::string>{
                             "Valor de recebimento excede o limite para nota fiscal do consumidor.\r\nVerifique!",
                             "Valor de recebimento inválido.\r\nVerifique!", "Confirmar Finalizar Venda?",
                             "Confirmar Finalizar Venda?"}));
    EXPECT_EQ(aposNao, "0,00");
    EXPECT_TRUE(somenteLeitura);
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{100, 100}}));
    EXPECT_EQ(status(), "F");
}

// NFC-e mode: a total above the highest one without identification opens
// the consumer CPF panel instead of the payment screen.
TEST_F(PaymentFormsTest, SaleAboveTheLimitWithoutCpfOpensTheCpfPanel)
{
    pdv.vMovimento.reset();
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto &v = tela.Venda();
    v.vMovimento->ValorBruto.SetValue(10000.01);
    v.vMovimento->ValorLiquido.SetValue(10000.01);
    v.vMovimento->ClienteCodigo.SetValue("1");
    v.PostaVenda();
    bool pagamento = false;
    tela.ExecTelaPagamento = [&](TfrmRecebimentoVenda &) {
        pagamento = true;
        return false;
    };
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F11);
    EXPECT_FALSE(pagamento);
    EXPECT_TRUE(child(&tela, "layoutCPFConsumidor")->isVisible());
    ASSERT_FALSE(msg.shown.empty());
    EXPECT_EQ(msg.shown.back().rfind("Valor máximo da venda sem identificação do consumidor foi excedido.", 0), 0u);
    EXPECT_EQ(v.vMovimento->Status.GetValue(), "I");

    // 10000.00 opens it; Cancel leaves the sale open with its number.
    v.vMovimento->ValorLiquido.SetValue(10000.00);
    v.PostaVenda();
    v.vPainelAberto = false;
    child(&tela, "layoutCPFConsumidor")->hide();
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F11);
    EXPECT_TRUE(pagamento);
    EXPECT_EQ(v.vMovimento->Status.GetValue(), "I");
    EXPECT_FALSE(v.vMovimento->Numero.GetValue().empty());
    v.vSairSemLimpar = true;
}

} // namespace

namespace {

// F12 opens the drawer for a supervisor and asks an operator for the
// release "AG"; F10 reprints the last finished sale unless items are open.
TEST_F(PaymentFormsTest, DrawerAndReprintKeys)
{
    pdv.vMovimento.reset();
    cx.execute("UPDATE MOVIMENTO SET STATUS = 'F', NUMERO = '42' WHERE ID = ?", {id});
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto &v = tela.Venda();
    auto *entrada = child(&tela, "edtPesProduto");

    QTest::keyClick(entrada, Qt::Key_F12);
    EXPECT_TRUE(child(&tela, "layoutPedeSenha")->isVisible());
    EXPECT_EQ(child<QLabel>(&tela, "lblMotivoSenha")->text(), "Liberação para abrir gaveta de dinheiro !!");
    EXPECT_FALSE(std::filesystem::exists(gaveta));
    // JOSE releases it.
    child<QLineEdit>(&tela, "edtUsuario")->setText("JOSE");
    child<QLineEdit>(&tela, "edtSenhaUsuario")->setText("9999");
    child(&tela, "edtSenhaUsuario")->setFocus();
    QTest::keyClick(child(&tela, "edtSenhaUsuario"), Qt::Key_Return);
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
    EXPECT_FALSE(child(&tela, "layoutPedeSenha")->isVisible());

    std::filesystem::remove(gaveta);
    v.vIdUsuarioLogado = 2;  // JOSE, supervisor
    QTest::keyClick(entrada, Qt::Key_F12);
    EXPECT_TRUE(std::filesystem::exists(gaveta));
    EXPECT_FALSE(child(&tela, "layoutPedeSenha")->isVisible());

    QTest::keyClick(entrada, Qt::Key_F10);
    EXPECT_TRUE(msg.saw("A Venda 0000042 foi reimpressa !!"));
    EXPECT_EQ(module.Calls("IprimirMov").size(), 1u);
    EXPECT_FALSE(v.vPainelAberto);
    v.vSairSemLimpar = true;
}

} // namespace

namespace {

// F11 on a sale left open since yesterday: it is sold today and its
// instalments fall due one day later; a sale of value 0 is not closed.
TEST_F(PaymentFormsTest, F11DatesAnOldSaleTodayAndMovesItsDueDates)
{
    pdv.vMovimento.reset();
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto &v = tela.Venda();
    int telas = 0;
    tela.ExecTelaPagamento = [&](TfrmRecebimentoVenda &) {
        ++telas;
        return false;
    };
    v.vMovimento->ValorLiquido.SetValue(0);
    v.PostaVenda();
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F11);
    EXPECT_EQ(telas, 0) << "nothing to receive";

    const double hoje = DateOf(clock.now());
    v.vMovimento->ValorBruto.SetValue(100);
    v.vMovimento->ValorLiquido.SetValue(100);
    v.vMovimento->DataEmissao.SetValue(TDate(hoje - 1));
    v.PostaVenda();
    const int venda = v.vMovimento->Id.GetValue();
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
               " DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, 1, 1, 1, 100, ?, ?, 'A')",
               {venda, TDate(hoje - 1), TDate(hoje + 6)});
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F11);
    EXPECT_EQ(telas, 1);
    EXPECT_EQ(cx.execute("SELECT DATAEMISSAO FROM MOVIMENTO WHERE ID = ?", {venda}).getDate(0).value, hoje);
    EXPECT_EQ(cx.execute("SELECT DATAVENCIMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ?", {venda}).getDate(0).value,
              hoje + 7);
    v.vSairSemLimpar = true;
}

} // namespace

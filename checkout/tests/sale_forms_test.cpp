// The sale screen and the cash-session form, offscreen, over a real
// database, the scripted module and a scripted message box.

#include "checkout/forms/frm_pdv.h"
#include "checkout/forms/frm_sessao_caixa.h"
#include "checkout/sale/key_commands.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

class SaleFormsTest : public ::testing::Test, public SaleFixture {
protected:
    void SetUp() override
    {
        // Qt requires an application object before the first widget is constructed, so this comes
        // before any form is built.
        zel::testing::EnsureQtApplication();
        // These switches are free functions, so a value set by one test outlasts it; setting them
        // here gives each test the same start.
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        // The cash-session form works on the fixture's pdv, for which no sale start has filled in
        // the point of sale and cash account. TfrmPDV is built from a TPdvContext instead and is
        // reached through Venda().
        pdv.vCodPontoVenda = "001";
        pdv.vIdContaCaixa = 1;
    }
    template <class T = QWidget>
    static T *child(QWidget *w, const char *name)
    {
        // ASSERT macros cannot be used in a function that returns a value, so a missing widget is
        // recorded as a failure by name and null still goes back to the caller.
        auto *c = w->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

TEST_F(SaleFormsTest, OpeningFromTheClosedCashScreen)
{
    TfrmSessaoCaixa form(pdv, "A");
    form.MostraAbertura(true);
    DialogDriver driver;
    QString titulo, fechado;
    // The steps are registered before exec(), which blocks in its own event loop until the form
    // closes. The texts are copied inside the callback because the form changes while it is
    // driven: "A" leaves the closed-cash screen for the opening, and Return then submits the
    // amount.
    driver.Expect("frmSessaoCaixa", [&](QWidget *w) {
        fechado = child<QLabel>(w, "lblCaixaFechado")->text();
        DialogDriver::Type(w, "A");
        titulo = child<QLabel>(w, "lblTituloSessao")->text();
        DialogDriver::Type(w, "150");
        DialogDriver::Key(w, Qt::Key_Return);
    });
    // The confirmation appears while exec() is running, so its answer must already be queued.
    msg.answers.push_back(dr::OK);  // "Confirmar a operação? "

    EXPECT_EQ(form.exec(), TBaseForm::mrOk);

    EXPECT_EQ(fechado, "CAIXA FECHADO");
    EXPECT_EQ(titulo, "ABERTURA DE CAIXA");
    // The form is a local object that exec() has closed but not destroyed, so its fields can still
    // be read. The typed "150" has been rewritten with two decimals.
    EXPECT_EQ(child<QLineEdit>(&form, "edtSessaoValorAbertura")->text(), "150,00");
    EXPECT_EQ(child<QLineEdit>(&form, "edtContacaixa")->text(), "01 - CAIXA 01");
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXA WHERE STATUS = 'A' AND INTEGRADO = 'F'"), 1);
    // The opening amount is also an entry of its own and must be tied to a session.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE VALORBAIXADO = 150 AND SESSAOCAIXAOPERACAO = 'A'"
                    " AND SESSAOCAIXAID IS NOT NULL"),
              1);
    ASSERT_EQ(module.Calls("ImprimirSangriaSuprimento").size(), 1u);
    // Comparing the whole list also rules out any further message.
    EXPECT_EQ(msg.shown, std::vector<std::string>{"Confirmar a operação? "});
}

TEST_F(SaleFormsTest, ClosedCashScreenLeavesWithoutWriting)
{
    // Esc and S are equivalent ways out. Each round builds a new form, since the previous one has
    // already been closed.
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_S)}) {
        TfrmSessaoCaixa form(pdv, "A");
        form.MostraAbertura(true);
        DialogDriver driver;
        driver.Expect("frmSessaoCaixa", [key](QWidget *w) { DialogDriver::Key(w, key); });
        EXPECT_EQ(form.exec(), TBaseForm::mrCancel) << key;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO"), 0);
}

TEST_F(SaleFormsTest, WithdrawalAmountTakesOnlyDigitsAndTheSeparator)
{
    // A withdrawal needs an open session; this one starts with 100 in cash.
    openSession(100);
    TfrmSessaoCaixa form(pdv, "S");
    form.MostraAbertura(false);
    DialogDriver driver;
    QString digitado, historicoFocado, titulo;
    driver.Expect("frmSessaoCaixa", [&](QWidget *w) {
        titulo = child<QLabel>(w, "lblTituloSessao")->text();
        // The letters are dropped and the point is turned into the decimal comma, so "1x2.5a" ends
        // as "12,5".
        DialogDriver::Type(w, "1x2.5a");
        digitado = child<QLineEdit>(w, "edtSessaoValorAbertura")->text();
        // The first Return moves on to the history field instead of confirming; the second one,
        // after the text, submits the form. The focus is read between the two.
        DialogDriver::Key(w, Qt::Key_Return);
        historicoFocado = w->focusWidget() ? w->focusWidget()->objectName() : QString();
        DialogDriver::Type(w, "cofre");
        DialogDriver::Key(w, Qt::Key_Return);
    });
    msg.answers.push_back(dr::OK);
    EXPECT_EQ(form.exec(), TBaseForm::mrOk);
    EXPECT_EQ(titulo, "SANGRIA DE CAIXA");
    EXPECT_EQ(digitado, "12,5");
    EXPECT_EQ(historicoFocado, "edtHistoricoSangria");
    // A withdrawal is stored as a negative amount, so that adding up the entries gives the cash
    // left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE VALORBAIXADO = -12.5 AND HISTORICO = 'cofre'"), 1);
}

TEST_F(SaleFormsTest, SaleScreenStartsASaleSwitchesModeAndAsksBeforeLeaving)
{
    openSession(0);
    // The two callbacks replace the outside world: the first says that the invoice service is
    // running, the second is the login and answers the user's id, with 0 for a cancelled login.
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    // The sale is started from the event loop after show(), not inside it. The lines below
    // dereference vMovimento, so the test must stop if it does not appear.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto *tipo = child<QLabel>(&tela, "lblTipoMovimento");
    EXPECT_EQ(tipo->text(), "Venda NFCe");
    EXPECT_EQ(child<QLabel>(&tela, "lblUsuarioLogado")->text(), "MARIA");
    EXPECT_EQ(tela.Venda().vMovimento->Numero.GetValue(), "1");
    EXPECT_FALSE(child<QLabel>(&tela, "Label3")->text().isEmpty());

    // The key is sent to the product field, where the operator's focus normally is; the screen has
    // to act on it from there. The sale moves to series 2 and the top bar changes its colour.
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F6);
    EXPECT_EQ(tipo->text(), "Pré Venda");
    EXPECT_NE(child<QFrame>(&tela, "recToolTop")->styleSheet().indexOf("FFBA50"), -1);
    EXPECT_EQ(tela.Venda().vMovimento->Serie.GetValue(), "2");

    // Assigning the list replaces whatever is still queued, so the next question gets this answer.
    msg.answers = {dr::No};
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_Escape);
    EXPECT_TRUE(msg.saw("Confirmar Sair do PDV ?"));
    EXPECT_TRUE(tela.isVisible());

    msg.answers = {dr::Yes};
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_Escape);
    EXPECT_FALSE(tela.isVisible());
    // The second series' counter is the one to check, because F6 moved the sale to that series
    // before it was abandoned.
    EXPECT_EQ(pdvText("ULTIMONUMERO2"), "0") << "the unwritten sale gave its number back";
}

TEST_F(SaleFormsTest, WithdrawalKeyByAnOperatorOpensTheReleasePanel)
{
    openSession(0);
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    // User 1 is an operator, so F8 does not open the withdrawal directly: it asks for a release
    // and records the reason code "SC".
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F8);
    EXPECT_TRUE(child(&tela, "layoutPedeSenha")->isVisible());
    EXPECT_EQ(child<QLabel>(&tela, "lblMotivoSenha")->text(), "Liberação para sangria do caixa !!");
    EXPECT_EQ(tela.Venda().vMotivoLiberacao, "SC");
    // Esc from the user field abandons the release.
    QTest::keyClick(child(&tela, "edtUsuario"), Qt::Key_Escape);
    EXPECT_FALSE(child(&tela, "layoutPedeSenha")->isVisible());
    EXPECT_EQ(tela.Venda().vMotivoLiberacao, "");
    // The flag must drop together with the panel, since the screen refuses keys such as F8 while
    // it is set.
    EXPECT_FALSE(tela.Venda().vPainelAberto);
    EXPECT_TRUE(tela.isVisible());
    // Lets the screen be destroyed at the end of the test without releasing the open sale first.
    tela.Venda().vSairSemLimpar = true;
}

} // namespace

namespace {

TEST(SaleScreenClock, WeekdayDayMonthAndTimeInPortuguese)
{
    zel::testing::EnsureQtApplication();
    // The seconds are cut off, not rounded: 59 seconds past 23:45 still reads 23:45.
    EXPECT_EQ(TfrmPDV::TextoRelogio(QDateTime(QDate(2026, 12, 17), QTime(23, 45, 59))),
              "quinta-feira, 17 de dezembro 23:45");
    // One-digit days and hours are padded to two digits.
    EXPECT_EQ(TfrmPDV::TextoRelogio(QDateTime(QDate(2027, 3, 1), QTime(8, 5))), "segunda-feira, 01 de março 08:05");
}

TEST_F(SaleFormsTest, KeyMenuOpensAndEscClosesItWithoutLeaving)
{
    openSession(0);
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto *menu = child(&tela, "layoutMenuOpcoes");
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F1);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(tela.Venda().vPainelAberto);
    // The open menu sets vPainelAberto, and that blocks the other function keys.
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F8);
    EXPECT_FALSE(child(&tela, "layoutPedeSenha")->isVisible()) << "F8 needs no panel open";
    // The same Esc asks about leaving when no panel is open. Here it closes just the menu, which
    // the empty message list confirms.
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(tela.Venda().vPainelAberto);
    EXPECT_TRUE(msg.shown.empty());
    EXPECT_TRUE(tela.isVisible());
    tela.Venda().vSairSemLimpar = true;
}

} // namespace

namespace {

// Every figure of the sale screen has its caption, the keys the screen
// answers stay in sight with the menu's texts, and the one layout drawn for
// 1366 x 768 fills a smaller and a larger screen with no part cut off.
TEST_F(SaleFormsTest, FiguresHaveCaptionsKeysStayInSightAndTheLayoutScales)
{
    openSession(0);
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    // Only the first pair names its type; the other braces take theirs from it.
    for (const auto &[legenda, texto] : {std::pair{"lblLegendaTotal", "Total"}, {"lblLegendaDesconto", "Desconto"},
                                         {"lblLegendaPago", "Pago"}, {"lblLegendaTroco", "Troco"}})
        EXPECT_EQ(child<QLabel>(&tela, legenda)->text(), texto);
    auto *teclas = child(&tela, "recTeclas");
    EXPECT_TRUE(teclas->isVisible());
    for (const TItemMenu &item : kMenuOpcoes) {
        // Label names cannot hold the separators of a key combination, so spaces and plus signs
        // are removed: a key written "Ctrl + X" would give lblTeclaCtrlX.
        const QString nome = QString("lblTecla%1").arg(QString(item.Tecla).remove(' ').remove('+'));
        auto *l = teclas->findChild<QLabel *>(nome);
        // A hidden menu entry must have no label at all, not merely an invisible one.
        if (!item.Visivel) {
            EXPECT_EQ(l, nullptr) << nome.toStdString();
            continue;
        }
        ASSERT_NE(l, nullptr) << nome.toStdString();
        // The comparison skips the first two characters of the menu text, after decoding, so that
        // they count as characters and not bytes. The label holds HTML, so the expected text is
        // escaped in the same way.
        EXPECT_TRUE(l->text().contains(QString::fromUtf8(item.Texto).mid(2).toHtmlEscaped())) << l->text().toStdString();
    }
    // The size of the drawing comes last on purpose: the exact geometry checked after the loop
    // holds for that size, and shows that scaling down and up leaves no drift.
    for (const QSize tamanho : {QSize(1024, 768), QSize(1920, 1080), QSize(1366, 768)}) {
        tela.resize(tamanho);
        // The resize takes effect through events, so they must be handled before positions are
        // read.
        QApplication::processEvents();
        for (const char *nome : {"edtPesProduto", "lvProdutos", "lblValorVenda", "recTeclas", "layoutTroco"}) {
            auto *w = child(&tela, nome);
            // The widgets are nested, so their position is converted to the screen's coordinates
            // before the two rectangles are compared.
            const QRect r(w->mapTo(&tela, QPoint(0, 0)), w->size());
            EXPECT_TRUE(tela.rect().contains(r)) << nome << " at " << tamanho.width() << "x" << tamanho.height();
        }
        const QRect lista(child(&tela, "lvProdutos")->mapTo(&tela, QPoint(0, 0)), child(&tela, "lvProdutos")->size());
        EXPECT_GT(lista.right(), tamanho.width() * 9 / 10) << "the item list spans the screen's width";
    }
    // geometry() is relative to the parent widget, unlike the converted rectangles in the loop.
    EXPECT_EQ(child(&tela, "lvProdutos")->geometry(), QRect(0, 90, 1006, 406)) << "back to the drawing";
    tela.Venda().vSairSemLimpar = true;
}

TEST_F(SaleFormsTest, CancelledLoginOrForeignSalesCloseTheScreenWithoutASale)
{
    openSession(0);
    {
        TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 0; }};
        TfrmPDV tela(contexto);
        tela.show();
        // The screen is visible straight after show() and closes itself from the event loop, so
        // the wait really observes the closing.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !tela.isVisible(); }));
        EXPECT_EQ(tela.Venda().vMovimento, nullptr);
    }
    insertSale("9", "F");
    // Moves the stored sale to another point of sale than the one this database is configured for.
    cx.execute("UPDATE MOVIMENTO SET PONTOVENDAID = 2");
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !tela.isVisible(); }));
    EXPECT_EQ(tela.Venda().vMovimento, nullptr);
    // Both screens share the message box, so a count of one also shows that the cancelled login
    // closed without any message.
    ASSERT_EQ(msg.shown.size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(msg.shown[0].rfind("Existem vendas de outro ponto venda já inseridas neste banco de dados.", 0), 0u);
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "0");
}

} // namespace

// The item entry, item cancel, discount and release panels of the sale
// screen, offscreen, over a real database.

#include "checkout/forms/frm_pdv.h"
#include "checkout/sale/product_search.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QtTest/QTest>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

// Runs the real sale form on the fixture's database and drives it by widget name. contexto stands
// before tela, so it is destroyed after the form built from it.
class ItemFormsTest : public ::testing::Test, public SaleFixture {
protected:
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    std::unique_ptr<TfrmPDV> tela;

    void SetUp() override
    {
        // Qt needs its application object before any widget is created. Animations are off so that
        // a panel's visibility can be checked right after the key that opens or closes it.
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        openSession(0);
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (1, '100', 'ARROZ', 10, 'UN', 'T')");
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (2, '200', 'FEIJAO', 7, 'UN', 'T')");
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (3, '300', 'ARROZ INTEGRAL', 5, 'UN', 'T')");
        tela = std::make_unique<TfrmPDV>(contexto);
        tela->show();
        // The sale is not ready when show returns, so the events must run until it is; keys sent
        // earlier would find no sale.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
    }
    void TearDown() override
    {
        // A test may already have closed the form itself, so it can be null here.
        if (tela)
            tela->Venda().vSairSemLimpar = true;
        tela.reset();
        // Comes after the form is gone but before the fixture's database is, so no search is still
        // running on it.
        TProductSearch::WaitAll();
    }
    template <class T = QWidget>
    T *child(const char *name)
    {
        // A missing widget is reported under its name, which points to a renamed child of the
        // form.
        auto *c = tela->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Sends real key events one by one, so the form's handling runs for every character. Text is
    // added to what the field holds, and a finalKey of 0 leaves out the closing key.
    void typeIn(const char *name, const QString &text, int finalKey = Qt::Key_Return)
    {
        QWidget *w = child(name);
        w->setFocus();
        QTest::keyClicks(w, text);
        if (finalKey)
            QTest::keyClick(w, static_cast<Qt::Key>(finalKey));
    }
    // The cast holds as long as the form gives lvProdutos a QStandardItemModel.
    QStandardItemModel *itens() { return static_cast<QStandardItemModel *>(child<QListView>("lvProdutos")->model()); }
};

// Takes the cancellation through both panels: 10 + 7 + 5 is 22,00, and without item 2 it is 15,00.
TEST_F(ItemFormsTest, CancellingItemTwoOfThreeAfterARelease)
{
    for (const char *codigo : {"100", "200", "300"})
        typeIn("edtPesProduto", codigo);
    ASSERT_EQ(itens()->rowCount(), 3);
    EXPECT_EQ(child<QLabel>("lblValorVenda")->text(), "22,00");

    QTest::keyClick(child("edtPesProduto"), Qt::Key_F3);
    ASSERT_TRUE(child("layoutCancelaItem")->isVisible());
    typeIn("edtNumItem", "4");
    EXPECT_TRUE(msg.saw("Produto não encontrado. Verifique !!"));
    // The refused "4" is cleared first, otherwise the next number would be typed after it.
    child<QLineEdit>("edtNumItem")->clear();
    typeIn("edtNumItem", "2");
    ASSERT_TRUE(child("layoutPedeSenha")->isVisible());
    EXPECT_EQ(child<QLabel>("lblMotivoSenha")->text(), "Liberação para cancelar item da venda !!");

    typeIn("edtUsuario", "10");  // a supervisor's code becomes his name
    EXPECT_EQ(child<QLineEdit>("edtUsuario")->text(), "JOSE");
    typeIn("edtSenhaUsuario", "1234");
    EXPECT_TRUE(msg.saw("Usuário ou senha Inválidos / Sem acesso !!"));
    EXPECT_EQ(tela->Venda().vMotivoLiberacao, "CI");
    child<QLineEdit>("edtSenhaUsuario")->clear();
    typeIn("edtSenhaUsuario", "9999");

    EXPECT_FALSE(child("layoutPedeSenha")->isVisible());
    EXPECT_FALSE(child("layoutCancelaItem")->isVisible());
    // A cancelled item is not removed from the list but shown in another colour, so the numbering
    // stays as it was.
    ASSERT_EQ(itens()->rowCount(), 3);
    EXPECT_EQ(itens()->item(1)->foreground().color(), QColor(0xF4, 0x3D, 0x56));
    EXPECT_NE(itens()->item(0)->foreground().color(), QColor(0xF4, 0x3D, 0x56));
    EXPECT_EQ(child<QLabel>("lblValorVenda")->text(), "15,00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTOITEM WHERE STATUS = 'C'"), 1);
}

// Every panel that asks for a supervisor takes the keyboard when it opens
// (beside the panel it serves), and nothing typed for the release reaches
// the item entry; Esc gives the keyboard back.
TEST_F(ItemFormsTest, EveryReleasePanelTakesTheKeyboard)
{
    typeIn("edtPesProduto", "100");
    ASSERT_EQ(itens()->rowCount(), 1);
    // Function keys go to the item entry, which has the keyboard at the start of each case; the
    // checks at the end of the loop make sure it has it again.
    const auto tecla = [this](int key) { QTest::keyClick(child("edtPesProduto"), static_cast<Qt::Key>(key)); };
    // CI, DP and DS first open their own panel and ask for the release from there, so they name it
    // in servido. CV needs an OK prepared for its question before Esc is pressed.
    const struct {
        const char *motivo;
        std::function<void()> abre;
        const char *servido;  // the panel the release serves, if any
    } casos[] = {
        {"CI", [&] { tecla(Qt::Key_F3); typeIn("edtNumItem", "1"); }, "layoutCancelaItem"},
        {"DP", [&] { tecla(Qt::Key_F4); typeIn("edtValorDesc", "5"); }, "layoutDescMov"},
        {"DS", [&] { tecla(Qt::Key_F5); typeIn("edtValorDesc", "1"); }, "layoutDescMov"},
        {"SC", [&] { tecla(Qt::Key_F8); }, nullptr},
        {"DC", [&] { tecla(Qt::Key_F9); }, nullptr},
        {"AG", [&] { tecla(Qt::Key_F12); }, nullptr},
        {"CV", [&] { msg.answers = {dr::OK}; tecla(Qt::Key_Escape); }, nullptr},
    };
    auto *entrada = child<QLineEdit>("edtPesProduto");
    auto *usuario = child<QLineEdit>("edtUsuario");
    for (const auto &c : casos) {
        SCOPED_TRACE(c.motivo);
        c.abre();
        ASSERT_EQ(tela->Venda().vMotivoLiberacao, c.motivo);
        ASSERT_TRUE(child("layoutPedeSenha")->isVisible());
        // Asks the form for its focus widget and not the application, which works even when the
        // offscreen window is not the active one.
        EXPECT_EQ(tela->focusWidget(), usuario);
        if (c.servido)
            EXPECT_FALSE(child(c.servido)->geometry().intersects(child("layoutPedeSenha")->geometry()));
        // Types into whatever has the focus rather than into edtUsuario directly. Were the focus
        // still in the item entry, the letters would land there and the next two checks would
        // fail.
        QTest::keyClicks(tela->focusWidget(), "jose");
        EXPECT_EQ(usuario->text(), "JOSE");
        EXPECT_TRUE(entrada->text().isEmpty());
        QTest::keyClick(usuario, Qt::Key_Escape);
        EXPECT_FALSE(child("layoutPedeSenha")->isVisible());
        // The first Esc closes just the release; a panel it served is still open and needs a
        // second Esc before the item entry gets the keyboard back.
        if (c.servido)
            QTest::keyClick(tela->focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(tela->focusWidget(), entrada);
        EXPECT_TRUE(entrada->text().isEmpty());
    }
}

// Esc steps back one panel, to the discount with its amount intact, so Enter alone asks for the
// release again. Once granted, 5,00 off 10,00 leaves 5,00 payable.
TEST_F(ItemFormsTest, EscInADiscountReleaseReturnsToTheValue)
{
    typeIn("edtPesProduto", "100");
    QTest::keyClick(child("edtPesProduto"), Qt::Key_F4);
    ASSERT_TRUE(child("layoutDescMov")->isVisible());
    typeIn("edtValorDesc", "5");
    ASSERT_TRUE(child("layoutPedeSenha")->isVisible());  // MARIA has no discount limit
    EXPECT_EQ(tela->Venda().vMotivoLiberacao, "DP");
    QTest::keyClick(child("edtUsuario"), Qt::Key_Escape);
    EXPECT_FALSE(child("layoutPedeSenha")->isVisible());
    EXPECT_TRUE(child("layoutDescMov")->isVisible());
    EXPECT_EQ(tela->focusWidget(), child("edtValorDesc"));
    EXPECT_EQ(child<QLineEdit>("edtValorDesc")->text(), "5,00");  // kept, as left

    QTest::keyClick(child("edtValorDesc"), Qt::Key_Return);  // opens the release again
    typeIn("edtUsuario", "ANA");
    typeIn("edtSenhaUsuario", "abcdefghij");
    EXPECT_EQ(child<QLabel>("lblValorVenda")->text(), "5,00");
    EXPECT_TRUE(child<QWidget>("recDesconto")->isVisible());
}

TEST_F(ItemFormsTest, WordSearchFillsTheListAndEnterRingsUp)
{
    typeIn("edtPesProduto", "ARR", 0);
    auto *lista = child<QListView>("lvPesProdutos");
    auto *modelo = static_cast<QStandardItemModel *>(lista->model());
    // The search runs in the background, so the test waits for the rows: ARROZ and ARROZ INTEGRAL
    // match "ARR", FEIJAO does not.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return modelo->rowCount() == 2; }));
    EXPECT_EQ(modelo->item(0)->data(Qt::UserRole + 1).toString(), "100");  // "CodProduto"
    EXPECT_EQ(modelo->item(0)->data(Qt::UserRole + 5).toString(), "10,00");  // "PrecoProduto"
    // Down moves from the entry into the result list, and Enter there sells the selected row.
    QTest::keyClick(child("edtPesProduto"), Qt::Key_Down);
    QTest::keyClick(lista, Qt::Key_Return);
    ASSERT_EQ(itens()->rowCount(), 1);
    EXPECT_EQ(itens()->item(0)->data(Qt::UserRole + 2).toString(), "100 - ARROZ");  // "DescProduto"
    EXPECT_EQ(child<QLineEdit>("edtPesProduto")->text(), "");
}

// The third letter completes a code and rings up while its key is still being handled. The entry
// is emptied at that moment, and the letter must not be inserted afterwards.
TEST_F(ItemFormsTest, TheLetterThatRingsUpIsNotLeftInTheEntry)
{
    cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (4, 'XYZ', 'SAL', 2, 'UN', 'T')");
    typeIn("edtPesProduto", "XYZ", 0);
    ASSERT_EQ(itens()->rowCount(), 1);
    EXPECT_EQ(child<QLineEdit>("edtPesProduto")->text(), "");
    // The star works the same way: the 3 becomes the quantity, and neither character stays in the
    // field.
    QTest::keyClicks(child("edtPesProduto"), "3*");
    EXPECT_EQ(child<QLineEdit>("edtPesProduto")->text(), "");
    EXPECT_EQ(child<QLabel>("lblQuantidadeProd")->text(), "3,000");
}

TEST_F(ItemFormsTest, ASearchNeverReachesAClosedScreen)
{
    typeIn("edtPesProduto", "ARR", 0);
    tela->Venda().vSairSemLimpar = true;
    tela.reset();  // closed while its searches may still run
    // Lets the searches finish first, so that whatever they deliver is already waiting when the
    // events below are processed.
    TProductSearch::WaitAll();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // There is no value to compare: the test passes when late results arrive without touching the
    // destroyed form.
    SUCCEED();
}

} // namespace

// The payment screen offscreen, over a real database, the scripted module
// and a scripted message box.

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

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
    static void paga(QWidget *w, const QString &codigo, const QString &valor)
    {
        auto *lista = child<QListView>(w, "lvFormasPagto");
        lista->setFocus();
        DialogDriver::Type(w, codigo);
        DialogDriver::Key(w, Qt::Key_Return);  // edtPesForma: selects the line
        DialogDriver::Key(w, Qt::Key_Return);  // the list: takes the form
        child<QLineEdit>(w, "edtValorReceber")->selectAll();
        DialogDriver::Type(w, valor);
        DialogDriver::Key(w, Qt::Key_Return);
    }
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
        paga(w, "1", "150");
    });
    msg.answers = {dr::Yes};  // "Confirmar Finalizar Venda?"

    EXPECT_EQ(tela.exec(), TBaseForm::mrOk);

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

#include "checkout/forms/frm_pdv.h"

#include <QtTest/QTest>

namespace {

// F11 on the sale screen in pre-sale mode: the payment screen, 150 in cash
// for 100, Yes; the next sale is ready with the change shown and the focus
// back in the item entry.
TEST_F(PaymentFormsTest, SaleScreenClosesAPreSaleThroughThePaymentScreen)
{
    pdv.vMovimento.reset();
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    TfrmPDV tela(contexto);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto &v = tela.Venda();
    v.vModoFiscal = false;
    v.vMovimento->ValorBruto.SetValue(100);
    v.vMovimento->ValorLiquido.SetValue(100);
    v.PostaVenda();
    id = v.vMovimento->Id.GetValue();

    DialogDriver driver;
    driver.Expect("frmRecebimentoVenda", [&](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return text(w, "edtRestante") == "100,00"; }));
        paga(w, "1", "150");
    });
    msg.answers = {dr::Yes};
    QTest::keyClick(child(&tela, "edtPesProduto"), Qt::Key_F11);

    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_EQ(status(), "F");
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{150, 150}, {-50, 0}}));
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), id) << "the next sale is ready";
    EXPECT_EQ(child<QLabel>(&tela, "lblTotalTroco")->text(), "50,00");
    EXPECT_EQ(child<QLabel>(&tela, "lblTotalPago")->text(), "150,00");
    EXPECT_EQ(tela.focusWidget(), child(&tela, "edtPesProduto"));
    v.vSairSemLimpar = true;
}

} // namespace

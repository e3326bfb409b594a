// The cash-closing form offscreen over a real database.

#include "checkout/forms/frm_sessao_fechamento.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

// SaleFixture's constructor has finished before SetUp runs, and googletest builds a new object for
// each test, so no rows carry over between tests.
class SessionClosingFormTest : public ::testing::Test, public SaleFixture {
protected:
    int sessao = 0;
    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        // Must match the CONTACAIXAID that openSession writes.
        pdv.vIdContaCaixa = 1;
        sessao = openSession(100);
        // insertSale runs while the arguments are being evaluated, so the sale row exists before
        // the entry that points to it.
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO)"
                   " VALUES (1, ?, 1, ?, 'B', 50)",
                   {insertSale("1", "F"), sessao});
        // Amounts carry their own sign: cash is now 100 + 50 - 30 = 120.
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO,"
                   " SESSAOCAIXAOPERACAO) VALUES (-1, 1, ?, 'B', -30, 'S')",
                   {sessao});
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO)"
                   " VALUES (1, ?, 2, ?, 'B', 45)",
                   {insertSale("2", "F"), sessao});
        // Brings cash to 130. The debit form keeps its single 45, giving the two grid rows the
        // tests expect.
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO,"
                   " SESSAOCAIXAOPERACAO) VALUES (-1, 1, ?, 'B', 10, 'D')",
                   {sessao});
    }
    static QString cell(QTableView *grid, int row, int column)
    {
        return grid->model()->index(row, column).data().toString();
    }
};

TEST_F(SessionClosingFormTest, TypedAmountIsStoredAndSavedWithItsQuestion)
{
    TfrmSessaoFechamento form(pdv);
    auto *grid = form.findChild<QTableView *>("grdValoresSessao");
    // ASSERT stops the test here; the lines below dereference the pointer.
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(cell(grid, 1, 0), "DEBITO");
    EXPECT_EQ(cell(grid, 1, 1), "45,00");
    EXPECT_EQ(cell(grid, 0, 0), "DINHEIRO");
    EXPECT_EQ(cell(grid, 0, 1), "130,00");
    EXPECT_EQ(cell(grid, 0, 2), "0");
    // Counted minus expected: 0 - 130, since nothing has been typed yet.
    EXPECT_EQ(cell(grid, 0, 3), "-130,00");
    EXPECT_EQ(form.findChild<QLineEdit *>("edtValorAbertura")->text(), "100,00");
    // Movements without the opening amount, over both forms: 50 - 30 + 10 + 45 = 75. Adding the
    // opening 100 gives the 175 below.
    EXPECT_EQ(form.findChild<QLineEdit *>("edtValorCaixa")->text(), "75,00");
    EXPECT_EQ(form.findChild<QLineEdit *>("edtValorTotal")->text(), "175,00");

    DialogDriver driver;
    QString diferenca, cor, foco;
    int linha = -1;
    // exec() blocks until the dialog ends, so the keystrokes are set up before it. What they
    // produce is copied into locals and checked afterwards.
    driver.Expect("frmSessaoFechamento", [&](QWidget *w) {
        // "." types the decimal separator; Enter on the last row stores the
        // value and moves to the save button.
        w->activateWindow();
        // Keyboard focus depends on the window being active, and activation arrives through the
        // event loop.
        DialogDriver::WaitUntil([w] { return w->isActiveWindow(); }, std::chrono::milliseconds(2000));
        DialogDriver::Type(w, "1");  // the first key opens the cell's editor
        DialogDriver::Type(w, "25.0");
        DialogDriver::Key(w, Qt::Key_Return);
        // Enter moved to the next row's counted amount.
        linha = w->findChild<QTableView *>("grdValoresSessao")->currentIndex().row();
        // Equals the expected debit amount, so this row adds no difference.
        DialogDriver::Type(w, "4");
        DialogDriver::Type(w, "5");
        DialogDriver::Key(w, Qt::Key_Return);
        // Read before saving: (125 - 130) + (45 - 45) = -5.
        diferenca = w->findChild<QLineEdit *>("edtValorDiferenca")->text();
        cor = w->findChild<QLineEdit *>("edtValorDiferenca")->property("corDiferenca").toString();
        // With no focused widget the name stays empty and the comparison fails, instead of a null
        // pointer being followed.
        foco = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        DialogDriver::Key(w, Qt::Key_Return);  // on the save button: save
        // A form that did not end by now never will: end the test.
        QTimer::singleShot(2000, w, [w] { static_cast<QDialog *>(w)->done(99); });
    });
    // Queued before exec() because the question comes up while saving. Without it the scripted box
    // would decline.
    msg.answers = {dr::Yes};
    EXPECT_EQ(form.exec(), TBaseForm::mrOk);
    EXPECT_EQ(linha, 1);
    EXPECT_EQ(diferenca, "-5,00");
    EXPECT_EQ(cor, "#FF0000");
    EXPECT_EQ(foco, "edtBtnSalvar");
    // Comparing the whole list also proves that no other message appeared.
    EXPECT_EQ(msg.shown, std::vector<std::string>{"Existe Diferença de Valores no Fechamento do Caixa!! Deseja Concluir?"});
    // Ordering by id makes row 0 the cash form and row 1 the debit form.
    auto r = cx.execute("SELECT VALORFECHAMENTO, VALORDIFERENCA FROM SESSAOCAIXAFECHAMENTO WHERE SESSAOCAIXAID = ?"
                        " ORDER BY ID",
                        {sessao});
    // at(1, ...) reads the second row; getDouble below reads the first.
    EXPECT_DOUBLE_EQ(r.at(1, 0).asDouble(), 45);
    EXPECT_DOUBLE_EQ(r.at(1, 1).asDouble(), 0);
    EXPECT_DOUBLE_EQ(r.getDouble(0), 125);
    EXPECT_DOUBLE_EQ(r.getDouble(1), -5);
    EXPECT_EQ(cx.execute("SELECT STATUS FROM SESSAOCAIXA WHERE ID = ?", {sessao}).getString(0), "F");
    EXPECT_EQ(module.Calls("ImprimirFechamentoSessao").size(), 1u);
}

TEST_F(SessionClosingFormTest, BlindModeHidesTheExpectedAmountsAndEscLeaves)
{
    // Set before the form is built, because the hidden columns are checked without showing it.
    pdv.vSessaoAsCegas = true;
    TfrmSessaoFechamento form(pdv);
    auto *grid = form.findChild<QTableView *>("grdValoresSessao");
    EXPECT_TRUE(grid->isColumnHidden(TValoresSessaoModel::colValorCaixa));
    EXPECT_TRUE(grid->isColumnHidden(TValoresSessaoModel::colValorDiferenca));
    EXPECT_TRUE(grid->isColumnHidden(TValoresSessaoModel::colIndexObject));
    // The counted amount must stay visible, since the operator still types it in.
    EXPECT_FALSE(grid->isColumnHidden(TValoresSessaoModel::colValorApurado));

    DialogDriver driver;
    driver.Expect("frmSessaoFechamento", [](QWidget *w) {
        DialogDriver::Key(w, Qt::Key_Escape);
        // A fallback against hanging: 99 differs from mrCancel, so a form that ignored Esc fails
        // the check below. With `w` as context, the timer is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(2000, w, [w] { static_cast<QDialog *>(w)->done(99); });
    });
    EXPECT_EQ(form.exec(), TBaseForm::mrCancel);
    // Still the status openSession wrote, so leaving with Esc did not close the session.
    EXPECT_EQ(cx.execute("SELECT STATUS FROM SESSAOCAIXA WHERE ID = ?", {sessao}).getString(0), "A");
}

} // namespace

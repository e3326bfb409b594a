/*
 * Drives the login form and the supervisor prompt with typed keys against a temporary checkout
 * database, then checks the fields, messages, result codes and stored user. Each test hands its
 * steps to run, which queues them and blocks until the form closes. A message box opens in the
 * middle of those steps, so its answer has to be queued on a DialogDriver beforehand. What the
 * steps see is mostly kept in local variables and checked after the form has closed. The seed
 * supplies the users: MARIA (id 1) is an operator, JOSE (id 2) and ANA (id 4) are supervisors.
 */
#include "checkout/forms/frm_login.h"
#include "checkout/forms/frm_tem_acesso.h"
#include "checkout/login/verifica_usuario.h"
#include "common/util/switches.h"
#include "testing/checkout_seed.h"
#include "testing/qt/dialog_driver.h"
#include "testing/temp_database.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using zel::testing::DialogDriver;

namespace {

class LoginFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is created.
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        // Drops any instance set by an earlier test, since these tests answer the message boxes
        // with keys.
        MsgBox::SetInstance(nullptr);
        zel::testing::seed::PointOfSale(db.connection());
    }

    std::string lastUser()
    {
        return db.connection().execute("SELECT ULTIMOUSUARIOLOGADO FROM PONTOVENDA WHERE ID = 1").getString(0);
    }

    // Runs the form modally; `steps` act on it once it is up.
    template <class Form>
    int run(Form &form, std::function<void(Form &)> steps)
    {
        // Queued before exec because exec blocks; the zero timer fires once the form's event loop
        // runs. The lambda copies steps but refers to the form, which outlives the call. As the
        // timer's context object, the form also cancels the call if it is destroyed first.
        QTimer::singleShot(0, &form, [&form, steps] {
            DialogDriver::WaitUntil([&] { return form.isVisible() && form.focusWidget(); });
            (void)QTest::qWaitForWindowActive(&form);
            steps(form);
        });
        // Returns once the form is closed, so the last step is the one that closes it.
        return form.exec();
    }

    // Looks the field up by its Qt object name, so renaming a field in the form breaks these
    // tests. An unknown name gives a null pointer.
    static QLineEdit *edit(QWidget &form, const char *name) { return form.findChild<QLineEdit *>(name); }
    // Asks the form for its own focus child, which is known even when the window is not the active
    // one.
    static bool focused(QWidget &form, const char *name) { return form.focusWidget() == edit(form, name); }

    // GoogleTest builds a new fixture for each test, so changes to CONFIG or USUARIO stay within
    // one test.
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
};

} // namespace

TEST_F(LoginFormsTest, LoginPrefillsChecksAndRemembersTheUser)
{
    TfrmLogin form(db.connection());
    int terminated = 0;
    form.OnTerminate = [&] { ++terminated; };
    DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return);
    bool prefilled = false, passwordFocused = false, userRefocused = false;
    const int result = run<TfrmLogin>(form, [&](TfrmLogin &f) {
        // MARIA is the last user in the seed. With the name filled in, the form starts in the
        // password field.
        prefilled = edit(f, "edtUsuarioLogin")->text() == "MARIA";
        passwordFocused = focused(f, "edtUsuarioSenha");
        // This is JOSE's password: refused for MARIA here and accepted for JOSE below.
        DialogDriver::Type(&f, "9999");
        DialogDriver::Key(&f, Qt::Key_Return);  // wrong password: message, focus on the user
        userRefocused = focused(f, "edtUsuarioLogin");
        // The refused name is still in the field; selecting it makes the typing replace it.
        edit(f, "edtUsuarioLogin")->selectAll();
        DialogDriver::Type(&f, "jose");  // typed upper-cased
        DialogDriver::Key(&f, Qt::Key_Return);
        // Starts from an empty field so that only the newly typed password is checked.
        edit(f, "edtUsuarioSenha")->clear();
        DialogDriver::Type(&f, "9999");
        DialogDriver::Key(&f, Qt::Key_Return);
    });
    EXPECT_TRUE(prefilled);
    EXPECT_TRUE(passwordFocused);
    EXPECT_TRUE(userRefocused);
    // The list holds exactly one message, so the second attempt raised none.
    EXPECT_EQ(driver.Messages(), QStringList{"Usuário ou senha Inválidos !!"});
    EXPECT_EQ(result, TfrmLogin::mrOk);
    EXPECT_EQ(form.IdUsuario(), 2);
    EXPECT_EQ(lastUser(), "JOSE");
    EXPECT_EQ(terminated, 0);
}

TEST_F(LoginFormsTest, LoginTakesTheFirstTenCharactersAndEscAsksToLeave)
{
    // ANA's password is "abcdefghijkl": ten characters of it are enough.
    db.connection().execute("UPDATE PONTOVENDA SET ULTIMOUSUARIOLOGADO = NULL");
    TfrmLogin form(db.connection());
    int terminated = 0;
    form.OnTerminate = [&] { ++terminated; };
    DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return);  // "Confirmar Sair do PDV ?": No is the default
    bool emptyStart = false, backInUser = false;
    const int result = run<TfrmLogin>(form, [&](TfrmLogin &f) {
        // Without a stored last user the name is empty and the focus starts there, not in the
        // password.
        emptyStart = edit(f, "edtUsuarioLogin")->text().isEmpty() && focused(f, "edtUsuarioLogin");
        DialogDriver::Key(&f, Qt::Key_Escape);
        backInUser = focused(f, "edtUsuarioLogin") && f.isVisible();
        DialogDriver::Type(&f, "ana");
        DialogDriver::Key(&f, Qt::Key_Tab);  // Tab acts as Enter
        // Differs from the stored password in case and length, but both come down to ABCDEFGHIJ
        // before the digest is taken.
        DialogDriver::Type(&f, "ABCDEFGHIJ");
        DialogDriver::Key(&f, Qt::Key_Return);
    });
    EXPECT_TRUE(emptyStart);
    EXPECT_TRUE(backInUser);
    EXPECT_EQ(driver.Messages(), QStringList{"Confirmar Sair do PDV ?"});
    EXPECT_EQ(result, TfrmLogin::mrOk);
    EXPECT_EQ(form.IdUsuario(), 4);
    EXPECT_EQ(lastUser(), "ANA");
    EXPECT_EQ(terminated, 0);
}

TEST_F(LoginFormsTest, LoginWithoutActiveConfigStoresNothingAndLeavingEndsTheCheckout)
{
    // With no active configuration the form does not fill in the last user, yet the login below
    // still succeeds.
    db.connection().execute("UPDATE CONFIG SET ATIVO = 'F'");
    {
        TfrmLogin form(db.connection());
        form.OnTerminate = [] {};
        bool emptyStart = false;
        run<TfrmLogin>(form, [&](TfrmLogin &f) {
            emptyStart = edit(f, "edtUsuarioLogin")->text().isEmpty();
            DialogDriver::Type(&f, "maria");
            DialogDriver::Key(&f, Qt::Key_Return);
            DialogDriver::Type(&f, "1234");
            DialogDriver::Key(&f, Qt::Key_Return);
        });
        EXPECT_TRUE(emptyStart);
        EXPECT_EQ(form.IdUsuario(), 1);
        EXPECT_EQ(lastUser(), "MARIA");  // the seed's value, untouched
    }
    TfrmLogin form(db.connection());
    int terminated = 0;
    form.OnTerminate = [&] { ++terminated; };
    DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return, Qt::Key_Left);  // Yes
    const int result = run<TfrmLogin>(form, [&](TfrmLogin &f) { DialogDriver::Key(&f, Qt::Key_Escape); });
    // Confirming the exit closes the form with mrCancel and calls OnTerminate once; answering No,
    // as in the test before, does neither.
    EXPECT_EQ(result, TfrmLogin::mrCancel);
    EXPECT_EQ(terminated, 1);
}

TEST_F(LoginFormsTest, SupervisorPromptAcceptsOnlySupervisors)
{
    {
        TfrmTemAcesso prompt(db.connection());
        prompt.SetAcaoSenha("Cancelar Lançamentos Vinculados.");
        DialogDriver driver;
        driver.AnswerMessage(Qt::Key_Return);
        QString reason;
        const int result = run<TfrmTemAcesso>(prompt, [&](TfrmTemAcesso &f) {
            reason = f.findChild<QLabel *>("lblMotivoSenha")->text();
            // An operator with a valid password is refused.
            edit(f, "edtUsuario")->setText("MARIA");
            // setText does not move the focus, so the password field is focused by hand before
            // typing.
            edit(f, "edtSenhaUsuario")->setFocus();
            DialogDriver::Type(&f, "1234");
            DialogDriver::Key(&f, Qt::Key_Return);
            // A supervisor's code becomes the name; lower case digests alike.
            edit(f, "edtUsuario")->clear();
            // 10 is JOSE's code; Return replaces it with the name and moves on to the password.
            DialogDriver::Type(&f, "10");
            DialogDriver::Key(&f, Qt::Key_Return);
            if (edit(f, "edtUsuario")->text() != "JOSE" || !focused(f, "edtSenhaUsuario"))
                return;
            DialogDriver::Key(&f, Qt::Key_Escape);  // Esc in the password keeps the prompt
            if (!f.isVisible() || !focused(f, "edtUsuario"))
                return;
            // The name JOSE is still in place after Esc, so only the password is typed again.
            edit(f, "edtSenhaUsuario")->setFocus();
            edit(f, "edtSenhaUsuario")->clear();
            DialogDriver::Type(&f, "9999");
            DialogDriver::Key(&f, Qt::Key_Return);
        });
        EXPECT_EQ(reason, "Cancelar Lançamentos Vinculados.");
        EXPECT_EQ(driver.Messages(), QStringList{"Usuário ou senha Inválidos / Sem acesso !!"});
        EXPECT_EQ(result, TfrmTemAcesso::mrOk);
    }
    {
        TfrmTemAcesso prompt(db.connection());
        bool lowerAccepted = false;
        const int result = run<TfrmTemAcesso>(prompt, [&](TfrmTemAcesso &f) {
            DialogDriver::Type(&f, "ana");
            DialogDriver::Key(&f, Qt::Key_Return);
            DialogDriver::Type(&f, "abcdefghij");
            DialogDriver::Key(&f, Qt::Key_Return);
            // Read straight after Return, so it is the accepted password that closed the prompt.
            lowerAccepted = !f.isVisible();
        });
        EXPECT_TRUE(lowerAccepted);
        EXPECT_EQ(result, TfrmTemAcesso::mrOk);
    }
    {
        TfrmTemAcesso prompt(db.connection());
        // Here Esc is pressed in the user field and cancels the prompt, whereas in the password
        // field it only goes back to the user.
        const int result = run<TfrmTemAcesso>(prompt, [&](TfrmTemAcesso &f) { DialogDriver::Key(&f, Qt::Key_Escape); });
        EXPECT_EQ(result, TfrmTemAcesso::mrCancel);
    }
}

TEST_F(LoginFormsTest, SupervisorSearchListsAtMostFortyAndPicksWithTheKeys)
{
    // Adds 45 matching supervisors, ids 100 to 144, so that the search exceeds the row limit.
    for (int i = 0; i < 45; ++i)
        db.connection().execute("INSERT INTO USUARIO (ID, CODIGO, NOME, SENHA, SUPERVISOR) VALUES (?, ?, ?, '', 'T')",
                                {100 + i, 100 + i, "SUPERVISOR " + std::to_string(100 + i)});
    db.connection().execute("INSERT INTO USUARIO (ID, CODIGO, NOME, SENHA, SUPERVISOR) VALUES (200, 200, 'SUPER MARIO', '', 'F')");
    TfrmTemAcesso prompt(db.connection());
    // -1 is no possible row count, so the checks fail if the steps never run.
    int rows = -1, filteredRows = -1;
    QString picked;
    bool passwordFocused = false, enterOnNothing = false;
    run<TfrmTemAcesso>(prompt, [&](TfrmTemAcesso &f) {
        auto *list = f.findChild<QTreeWidget *>("lvPesUsuario");
        DialogDriver::Type(&f, "SUPER");
        rows = list->topLevelItemCount();
        // Leaves the list open with no current row, so Return has nothing to pick.
        list->setCurrentItem(nullptr);
        list->setFocus();
        DialogDriver::Key(&f, Qt::Key_Return);  // nothing chosen: nothing happens
        enterOnNothing = f.ListaAberta() && list->hasFocus();
        edit(f, "edtUsuario")->setFocus();
        edit(f, "edtUsuario")->clear();
        DialogDriver::Type(&f, "JO");
        filteredRows = list->topLevelItemCount();
        // Down goes from the edit field into the list, and Return then takes the only match.
        DialogDriver::Key(&f, Qt::Key_Down);
        DialogDriver::Key(&f, Qt::Key_Return);
        picked = edit(f, "edtUsuario")->text();
        passwordFocused = focused(f, "edtSenhaUsuario");
        // The test stops at the pick, so it closes the prompt itself without a password.
        f.done(TfrmTemAcesso::mrCancel);
    });
    EXPECT_EQ(rows, TfrmTemAcesso::kMaxRows);
    EXPECT_TRUE(enterOnNothing);
    EXPECT_EQ(filteredRows, 1);
    EXPECT_EQ(picked, "JOSE");
    EXPECT_TRUE(passwordFocused);
    EXPECT_FALSE(prompt.ListaAberta());
}

#pragma once

#include "kit/abs_tab_list.h"
#include "kit/form.h"
#include "kit/msg_box.h"
#include "common/db/connection.h"

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;

// The operator login, shown by the sale screen before the first sale. It
// checks user name and password digest against USUARIO and remembers the
// last operator of this point of sale. Closing it without a successful
// login ends the checkout.
namespace zel::checkout {

class TfrmLogin : public TForm {
    Q_OBJECT

public:
    explicit TfrmLogin(db::Connection &connection, IMsgBox &msgBox = MsgBox::Instance(), QWidget *parent = nullptr);

    /// The user who logged in; 0 until the login succeeds.
    int IdUsuario() const { return FIdUsuario; }
    /// The checkout's one user check (see checkout/login/verifica_usuario.h).
    static int VerificaUsuario(db::Connection &connection, const std::string &UserName, const std::string &UserPass,
                               bool Supervisor, int IdUser);

    /// What ends the checkout when the form closes without a login (by
    /// default the application's event loop is left).
    std::function<void()> OnTerminate;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    /// Drawn for 1366 x 768 and scaled to the screen it fills.
    void resizeEvent(QResizeEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override;

private:
    void FormShow();
    void Entrar();
    void SaveLastLoggedUser();

    db::Connection &m_connection;
    IMsgBox &m_msgBox;
    int FIdUsuario = 0;
    int FIdPontoVenda = 0;
    std::shared_ptr<IAbsTabList> FAbsTabList;
    bool m_shown = false;

    QLabel *imgUsuario = nullptr;
    QLabel *imgSenha = nullptr;
    QLabel *imgLogo = nullptr;
    QLineEdit *edtUsuarioLogin = nullptr;
    QLineEdit *edtUsuarioSenha = nullptr;
};

} // namespace zel::checkout

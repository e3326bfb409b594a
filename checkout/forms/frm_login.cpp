/*
 * Builds the login screen and turns a user name and password into a user id, which the caller
 * reads with IdUsuario after the dialog ends. The first show looks up the active point of sale and
 * fills in its last user. Enter in the password field runs Entrar, which checks the pair, stores
 * the name for next time and closes with mrOk. Any other result passed to done calls OnTerminate.
 * The point-of-sale id found at show time is reused by the save after login, so without it that
 * save does nothing.
 */
#include "checkout/forms/frm_login.h"

#include "checkout/forms/form_widgets.h"
#include "checkout/login/verifica_usuario.h"
#include "common/entities/ponto_venda.h"

#include "kit/scaled_layout.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>

namespace zel::checkout {

TfrmLogin::TfrmLogin(db::Connection &connection, IMsgBox &msgBox, QWidget *parent)
    : TForm(parent), m_connection(connection), m_msgBox(msgBox)
{
    setObjectName("frmLogin");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet("QDialog#frmLogin { background-color: white; }");
    resize(1366, 768);

    // The controls sit on an inner widget drawn at 1366 x 768. ScaleLayout in resizeEvent is given
    // the same size, so the two must change together.
    auto *layout = new QWidget(this);
    layout->setObjectName("ScaledLayout1");
    layout->setGeometry(0, 0, 1366, 768);

    imgLogo = new QLabel("ZEL Tessik", layout);
    imgLogo->setObjectName("imgLogo");
    imgLogo->setAlignment(Qt::AlignCenter);
    imgLogo->setStyleSheet("color: #00AFEF; font-size: 48pt; font-weight: bold;");
    imgLogo->setGeometry(383, 120, 600, 120);

    imgUsuario = new QLabel(layout);
    imgUsuario->setObjectName("imgUsuario");
    imgUsuario->setPixmap(QPixmap(PictureResource(MsgBoxIcon::Information)).scaled(40, 40));
    imgUsuario->setGeometry(470, 330, 40, 40);
    imgUsuario->setScaledContents(true);
    edtUsuarioLogin = new QLineEdit(layout);
    edtUsuarioLogin->setObjectName("edtUsuarioLogin");
    edtUsuarioLogin->setPlaceholderText("Usuário");
    edtUsuarioLogin->setGeometry(520, 330, 380, 40);
    edtUsuarioLogin->setStyleSheet("font-size: 20px;");
    MakeUpperCase(edtUsuarioLogin);

    imgSenha = new QLabel(layout);
    imgSenha->setObjectName("imgSenha");
    // No picture: the message box's warning triangle read as an error
    // beside an empty password field.
    imgSenha->setGeometry(470, 400, 40, 40);
    edtUsuarioSenha = new QLineEdit(layout);
    edtUsuarioSenha->setObjectName("edtUsuarioSenha");
    edtUsuarioSenha->setPlaceholderText("Senha");
    edtUsuarioSenha->setEchoMode(QLineEdit::Password);
    edtUsuarioSenha->setGeometry(520, 400, 380, 40);
    edtUsuarioSenha->setStyleSheet("font-size: 20px;");
    // The password turns to upper case as it is typed, so the digest in Entrar is made from
    // upper-case text.
    MakeUpperCase(edtUsuarioSenha);

    for (QLabel *picture : {imgLogo, imgUsuario, imgSenha})
        picture->setFocusPolicy(Qt::NoFocus);
    setTabOrder(edtUsuarioLogin, edtUsuarioSenha);
    FAbsTabList = TAbsTabList::Create(this, false);
    // done reads this member at closing time, so a caller may replace it after construction.
    OnTerminate = [] { QCoreApplication::exit(0); };
}

int TfrmLogin::VerificaUsuario(db::Connection &connection, const std::string &UserName, const std::string &UserPass,
                               bool Supervisor, int IdUser)
{
    return checkout::VerificaUsuario(connection, UserName, UserPass, Supervisor, IdUser);
}

void TfrmLogin::resizeEvent(QResizeEvent *event)
{
    TForm::resizeEvent(event);
    ScaleLayout(this, QSize(1366, 768));
}

void TfrmLogin::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    // The whole screen, whatever its size: never a 1366 x 768 window over
    // a larger screen, never off-centre on a smaller one.
    if (QScreen *tela = screen(); tela && geometry() != tela->geometry())
        setGeometry(tela->geometry());
    // A dialog hidden and shown again gets another show event. The flag keeps FormShow from
    // overwriting what was typed since.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmLogin::FormShow()
{
    edtUsuarioLogin->setFocus();
    entities::TPesConfig configs(&m_connection);
    configs.Table([](entities::TConfig &c, expr::TValueExpression &filter) { filter = (c.Ativo == std::string("T")); });
    // With no active configuration, FIdPontoVenda stays 0 and the name field stays empty with the
    // focus.
    if (configs.Count() == 0 || !configs[0].PontoVendaId.GetHasValue())
        return;
    FIdPontoVenda = configs[0].PontoVendaId.GetValue();
    entities::TPesPontoVenda pontos(&m_connection);
    const int id = FIdPontoVenda;
    pontos.Table([id](entities::TPontoVenda &p, expr::TValueExpression &filter) { filter = (p.Id == id); });
    if (pontos.Count() == 0)
        return;
    const std::string last = pontos[0].UltimoUsuarioLogado.GetValue();
    if (!last.empty()) {
        edtUsuarioLogin->setText(QString::fromStdString(last));
        edtUsuarioSenha->setFocus();
    }
}

void TfrmLogin::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Shift+Enter is not taken as a login and leaves here with its key unchanged.
    if (control == edtUsuarioSenha && enter && !(modifiers & Qt::ShiftModifier)) {
        key = 0;
        Entrar();
    } else if (control == edtUsuarioLogin && key == Qt::Key_Escape) {
        key = 0;
        // The second button is the default, so a stray Enter does not leave the checkout.
        if (m_msgBox.Show("Confirmar Sair do PDV ?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                          MsgBoxDefaultButton::Button2)
            == dr::Yes)
            done(mrCancel);
        else
            edtUsuarioLogin->setFocus();
    }
}

void TfrmLogin::FormKeyDown(int &key, Qt::KeyboardModifiers modifiers)
{
    FAbsTabList->HandleKey(key, modifiers);
}

void TfrmLogin::Entrar()
{
    const std::string user = edtUsuarioLogin->text().toStdString();
    if (edtUsuarioLogin->text().trimmed().isEmpty()) {
        m_msgBox.Show("Informar Usuário!! ", MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        edtUsuarioLogin->setFocus();
        return;
    }
    FIdUsuario = VerificaUsuario(m_connection, user, PasswordDigest(edtUsuarioSenha->text().toStdString()), false, 0);
    // An id below 1 is a refusal. The password is emptied while the name stays selected, so either
    // one can be retyped at once.
    if (FIdUsuario < 1) {
        m_msgBox.Show("Usuário ou senha Inválidos !!", MsgBoxButtons::OK, MsgBoxIcon::Information,
                      MsgBoxDefaultButton::Button1);
        edtUsuarioSenha->clear();
        FocusSelected(edtUsuarioLogin);
        return;
    }
    // The name is stored only after the check has accepted it.
    SaveLastLoggedUser();
    done(mrOk);
}

void TfrmLogin::SaveLastLoggedUser()
{
    if (FIdPontoVenda == 0)
        return;
    entities::TPontoVenda ponto(&m_connection);
    ponto.UsingReference(false);
    ponto.Id = FIdPontoVenda;
    ponto.Open();
    // When no record has this id, nothing is posted.
    if (!ponto.Id.GetHasValue())
        return;
    ponto.UltimoUsuarioLogado = edtUsuarioLogin->text().toStdString();
    ponto.Post();
}

// The base closes the dialog and sets its result first; the callback that may leave the event loop
// comes last.
void TfrmLogin::done(int result)
{
    TForm::done(result);
    // A login form closed without a successful login ends the checkout.
    if (result != mrOk && OnTerminate)
        OnTerminate();
}

} // namespace zel::checkout

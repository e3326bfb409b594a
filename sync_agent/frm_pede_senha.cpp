/*
 * Asks for the support password in a maximized, frameless dialog with a white panel in its centre.
 * AskSupportPassword runs it modally and turns the dialog's result into a bool. The buttons and
 * the keys caught in the password field lead to the same two handlers, so btnOKClick holds the one
 * comparison; a wrong or empty entry leaves the dialog open for another try.
 */
#include "sync_agent/frm_pede_senha.h"

#include "kit/msg_box.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::lumaro {

using checkout::MsgBox;

TfrmPedeSenha::TfrmPedeSenha(const TSuporteSettings &suporte, QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_suporte(suporte)
{
    setObjectName("frmPedeSenha");
    setWindowTitle("Senha ZEL");
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowState(Qt::WindowMaximized);

    auto *fundo = new QWidget(this);
    fundo->setObjectName("pnlSenha");
    fundo->setStyleSheet("#pnlSenha { background: white; border: 1px solid #00AFEF; }");
    auto *caixa = new QVBoxLayout(fundo);
    auto *titulo = new QLabel("Senha Suporte Técnico", fundo);
    titulo->setObjectName("lblSenha");
    caixa->addWidget(titulo);
    edtSenha = new QLineEdit(fundo);
    edtSenha->setObjectName("edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    edtSenha->setPlaceholderText("Informe a Senha");
    // The filter sees key presses before the field does, which lets eventFilter decide what Enter
    // and Escape mean here.
    edtSenha->installEventFilter(this);
    caixa->addWidget(edtSenha);
    auto *botoes = new QHBoxLayout;
    btnOK = new QPushButton("OK", fundo);
    btnOK->setObjectName("btnOK");
    // Push buttons in a QDialog are auto-default, so Enter could click one by itself; with this
    // off, Enter in the field is left to eventFilter.
    btnOK->setAutoDefault(false);
    btnCancelar = new QPushButton("Cancelar", fundo);
    btnCancelar->setObjectName("btnCancelar");
    btnCancelar->setAutoDefault(false);
    botoes->addWidget(btnOK);
    botoes->addWidget(btnCancelar);
    caixa->addLayout(botoes);

    auto *centro = new QVBoxLayout(this);
    // Stretches on all four sides keep the panel centred at its own size while the dialog fills
    // the screen.
    centro->addStretch();
    auto *linha = new QHBoxLayout;
    linha->addStretch();
    linha->addWidget(fundo);
    linha->addStretch();
    centro->addLayout(linha);
    centro->addStretch();

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
}

void TfrmPedeSenha::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    edtSenha->setFocus();
}

bool TfrmPedeSenha::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtSenha && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnOKClick();
            return true;
        }
        if (key == Qt::Key_Escape) {
            btnCancelarClick();
            // Consumed here, so the key does not travel on to QDialog, which closes on Escape by
            // itself.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmPedeSenha::btnOKClick()
{
    const std::string senha = edtSenha->text().toStdString();
    if (senha.empty()) {
        MsgBox::Show("Senha não Informada.");
        edtSenha->setFocus();
        return;
    }
    // The expected password is worked out again at each OK, from the settings copied at
    // construction.
    if (senha != SupportPasswordOfTheDay(m_suporte)) {
        MsgBox::Show("Senha Inválida.");
        edtSenha->setFocus();
        return;
    }
    accept();
}

bool AskSupportPassword(const TSuporteSettings &suporte, QWidget *parent)
{
    TfrmPedeSenha form(suporte, parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace zel::lumaro

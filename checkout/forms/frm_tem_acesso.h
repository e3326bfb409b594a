#pragma once

#include "kit/form.h"
#include "kit/msg_box.h"
#include "common/db/connection.h"

#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QTreeWidget;

// The supervisor prompt: a full-screen overlay asking a supervisor's name
// (or code) and password before an operation the operator may not do alone.
// Ends with OK when a supervisor was accepted and Cancel when the operator
// gave up (Esc in the user field).
namespace zel::checkout {

class TfrmTemAcesso : public TForm {
    Q_OBJECT

public:
    /// Rows of the supervisor search list at most.
    static constexpr int kMaxRows = 40;

    explicit TfrmTemAcesso(db::Connection &connection, IMsgBox &msgBox = MsgBox::Instance(),
                           QWidget *parent = nullptr);
    ~TfrmTemAcesso() override;

    /// The reason shown in lblMotivoSenha.
    QString AcaoSenha() const { return FAcaoSenha; }
    void SetAcaoSenha(const QString &reason) { FAcaoSenha = reason; }

    bool ListaAberta() const { return m_listOpen; }

protected:
    void showEvent(QShowEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;

private:
    bool GetUsuario(const QString &text);
    void PesquisaUsuario(const QString &text);
    void abrirLista();
    void fecharLista();
    void usuarioKey(int &key);
    void senhaKey(int &key);
    void listaKey(int &key);

    db::Connection &m_connection;
    IMsgBox &m_msgBox;
    QString FAcaoSenha;
    bool m_listOpen = false;

    QFrame *recUsuarioAcesso = nullptr;
    QLabel *lblUsuarioLiberacao = nullptr;
    QLineEdit *edtUsuario = nullptr;
    QLineEdit *edtSenhaUsuario = nullptr;
    QLabel *lblMotivoSenha = nullptr;
    QFrame *layoutPesUsuario = nullptr;
    QTreeWidget *lvPesUsuario = nullptr;
    QPropertyAnimation *animationPesUsuario = nullptr;
};

} // namespace zel::checkout

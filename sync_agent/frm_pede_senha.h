#pragma once

#include "sync_agent/senha_suporte.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace zel::lumaro {

/// The support password prompt in front of the settings screen: closes
/// with OK only for the password of the day.
class TfrmPedeSenha : public QDialog {
    Q_OBJECT

public:
    TfrmPedeSenha(const TSuporteSettings &suporte, QWidget *parent = nullptr);

    QLineEdit *edtSenha = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancelar = nullptr;

    void btnOKClick();
    void btnCancelarClick() { reject(); }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TSuporteSettings m_suporte;
};

/// Shows the prompt modally; true when it closed with OK.
bool AskSupportPassword(const TSuporteSettings &suporte, QWidget *parent = nullptr);

} // namespace zel::lumaro

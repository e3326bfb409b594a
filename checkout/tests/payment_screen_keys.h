#pragma once

// The cashier's keys on the payment screen, for tests that drive it.

#include "testing/qt/dialog_driver.h"

#include <QLineEdit>
#include <QListView>
#include <QString>
#include <QWidget>

namespace zel::checkout::testsupport {

/// On the payment screen `tela`: types the form's code and takes it (Enter
/// in the search selects the line, Enter in the list takes the form), then
/// types `valor` over the amount offered and confirms it.
inline void PagaNaTela(QWidget *tela, const QString &codigo, const QString &valor)
{
    using zel::testing::DialogDriver;
    tela->findChild<QListView *>("lvFormasPagto")->setFocus();
    DialogDriver::Type(tela, codigo);
    DialogDriver::Key(tela, Qt::Key_Return);
    DialogDriver::Key(tela, Qt::Key_Return);
    tela->findChild<QLineEdit *>("edtValorReceber")->selectAll();
    DialogDriver::Type(tela, valor);
    DialogDriver::Key(tela, Qt::Key_Return);
}

} // namespace zel::checkout::testsupport

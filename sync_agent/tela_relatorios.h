#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QDateEdit;
class QPushButton;

namespace zel::db {
struct ConnectionParams;
}

namespace zel::lumaro {

/// The reports screen ("Relatórios"): the cancelled-sales report, with an
/// optional range of emission dates, shown in a print preview.
class TfrmRelatorios : public QWidget {
    Q_OBJECT

public:
    /// `local` names the checkout's database (kept by reference: the
    /// window's core outlives the screen).
    TfrmRelatorios(const db::ConnectionParams &local, QWidget *parent = nullptr);

    void chkFiltraDataChange();
    void btnRelVendaCanceladaClick();

    QCheckBox *chkFiltraData = nullptr;
    QDateEdit *edtDataInicial = nullptr;
    QDateEdit *edtDataFinal = nullptr;
    QPushButton *btnRelVendaCancelada = nullptr;

private:
    const db::ConnectionParams &m_local;
};

} // namespace zel::lumaro

/*
 * Offers the cancelled sales report with an optional date range and shows it in a print preview. A
 * click reads the sales through a connection opened for that click, builds the whole document in
 * memory, and only then opens the preview, which draws from that document. Errors are shown in a
 * message box both while the document is built and while it is painted.
 */
#include "sync_agent/tela_relatorios.h"

#include "kit/msg_box.h"
#include "common/db/connection.h"
#include "common/report/receipt_render.h"
#include "sync_agent/rel_vendas_canceladas.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::lumaro {

TfrmRelatorios::TfrmRelatorios(const db::ConnectionParams &local, QWidget *parent) : QWidget(parent), m_local(local)
{
    setObjectName("telaRelatorio");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Relatórios", this));
    chkFiltraData = new QCheckBox("Filtrar Datas", this);
    chkFiltraData->setObjectName("chkFiltraData");
    layout->addWidget(chkFiltraData);
    auto *datas = new QHBoxLayout;
    datas->addWidget(new QLabel("Data:", this));
    edtDataInicial = new QDateEdit(QDate::currentDate(), this);
    edtDataInicial->setObjectName("edtDataInicial");
    edtDataInicial->setDisplayFormat("dd/MM/yyyy");
    edtDataInicial->setCalendarPopup(true);
    datas->addWidget(edtDataInicial);
    datas->addWidget(new QLabel("Até", this));
    edtDataFinal = new QDateEdit(QDate::currentDate(), this);
    edtDataFinal->setObjectName("edtDataFinal");
    edtDataFinal->setDisplayFormat("dd/MM/yyyy");
    edtDataFinal->setCalendarPopup(true);
    datas->addWidget(edtDataFinal);
    datas->addStretch();
    layout->addLayout(datas);
    btnRelVendaCancelada = new QPushButton("Vendas Canceladas no PDV", this);
    btnRelVendaCancelada->setObjectName("btnRelVendaCancelada");
    layout->addWidget(btnRelVendaCancelada);
    layout->addStretch();

    connect(chkFiltraData, &QCheckBox::toggled, this, [this] { chkFiltraDataChange(); });
    connect(btnRelVendaCancelada, &QPushButton::clicked, this, [this] { btnRelVendaCanceladaClick(); });
    // The signal fires only on a change, so the initial state is applied by hand: the box starts
    // unchecked and both dates start disabled.
    chkFiltraDataChange();
}

void TfrmRelatorios::chkFiltraDataChange()
{
    edtDataInicial->setEnabled(chkFiltraData->isChecked());
    edtDataFinal->setEnabled(chkFiltraData->isChecked());
}

void TfrmRelatorios::btnRelVendaCanceladaClick()
{
    // Declared outside the try block because the preview draws from it later. The connection stays
    // inside, so it is gone before the preview opens and is not held while the user reads.
    report::ReceiptDoc doc;
    try {
        // Left empty when the box is unchecked, which means no date filter at all, whatever the
        // disabled date fields show.
        std::optional<TFiltroDatas> filtro;
        if (chkFiltraData->isChecked()) {
            const QDate a = edtDataInicial->date(), b = edtDataFinal->date();
            filtro = TFiltroDatas{TDate(EncodeDate(a.year(), a.month(), a.day())),
                                  TDate(EncodeDate(b.year(), b.month(), b.day()))};
        }
        db::Connection conexao = db::Connection::open(m_local);
        doc = DocumentoVendasCanceladas(CarregaVendasCanceladas(conexao, filtro), Now());
    } catch (const std::exception &e) {
        checkout::MsgBox::Show(std::string("Erro ao gerar o relatório: ") + e.what());
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // Full page puts the painter's origin at the paper's corner instead of inside the printer's
    // margins, so positions in the document count from the sheet's edge.
    printer.setFullPage(true);
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName("previewVendaCancelada");
    preview.setWindowTitle(QString::fromStdString(doc.titulo));
    // The preview asks for painting again when its settings change and when it prints, so this may
    // run several times over the same data without a new query. Capturing the document by
    // reference holds because exec blocks until the dialog closes. Exceptions are caught inside,
    // as they must not pass through Qt's signal delivery.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&doc](QPrinter *p) {
        try {
            report::RenderizarPaginas(doc, *p);
        } catch (const std::exception &e) {
            checkout::MsgBox::Show(e.what());
        }
    });
    preview.exec();
}

} // namespace zel::lumaro

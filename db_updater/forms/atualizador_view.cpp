/*
 * Puts the updater's questions and messages on screen with Qt dialogs and returns the user's
 * answers. Pergunta, Informa and Erro may be called from the worker thread: they go through
 * naJanela, which hands the dialog to the window's thread and holds the caller until it closes.
 * EscolherArquivo and AbrirLog make no such hop and must be called from the window's thread.
 */
#include "db_updater/forms/atualizador_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace zel::db_updater {

namespace {

// Runs `f` on the window's thread, waiting for it.
template <typename F> void naJanela(F &&f)
{
    // A blocking queued call to one's own thread would wait for itself for ever, so there `f` runs
    // directly. Because the caller waits in both cases, `f` may capture its locals by reference.
    if (QThread::currentThread() == qApp->thread())
        f();
    else
        QMetaObject::invokeMethod(qApp, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

} // namespace

bool TAtualizadorDialogos::Pergunta(const std::string &Texto)
{
    bool sim = false;
    naJanela([&] {
        sim = QMessageBox::question(QApplication::activeWindow(), QStringLiteral("Confirma"),
                                    QString::fromStdString(Texto), QMessageBox::Yes | QMessageBox::No) ==
              QMessageBox::Yes;
    });
    return sim;
}

void TAtualizadorDialogos::Informa(const std::string &Texto)
{
    naJanela([&] {
        QMessageBox::information(QApplication::activeWindow(), QStringLiteral("Informação"),
                                 QString::fromStdString(Texto));
    });
}

void TAtualizadorDialogos::Erro(const std::string &Texto)
{
    naJanela([&] {
        QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Erro"), QString::fromStdString(Texto));
    });
}

std::optional<std::filesystem::path> TAtualizadorDialogos::EscolherArquivo(const std::string &filtro,
                                                                           const std::string &arquivoInicial)
{
    // The filter is written "description|patterns|description|patterns".
    const QStringList partes = QString::fromStdString(filtro).split('|');
    QStringList filtros;
    for (int i = 0; i + 1 < partes.size(); i += 2)
        filtros << partes[i].section(" (", 0, 0) + " (" + QString(partes[i + 1]).replace(QChar(';'), QChar(' ')) + ")";
    const QString escolhido = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(),
                                                           QString::fromStdString(arquivoInicial), filtros.join(";;"));
    if (escolhido.isEmpty())
        return std::nullopt;
    return std::filesystem::path{escolhido.toStdString()};
}

void TAtualizadorDialogos::AbrirLog(const std::filesystem::path &arquivo)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(arquivo.string())));
}

} // namespace zel::db_updater

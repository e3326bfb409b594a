/*
 * Turns the visible state of the running Qt screens into tab-separated text and, when an
 * environment variable names a file, keeps that file refreshed from a timer. A report opens with
 * one focus record, followed by the records of each visible window's widgets, with list rows among
 * them. The timer runs on the application's event loop, so a report is built between events and
 * nothing is written while that loop is blocked.
 */
#include "checkout/app/screen_report.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace zel::checkout {
namespace {

// Swaps each separator for one space, so a value cannot split its record: "a", tab, "b" becomes "a
// b".
QString limpo(QString text)
{
    text.replace('\t', ' ').replace('\r', ' ').replace('\n', ' ');
    return text;
}

/// Whether a label's text is drawn whole in its rectangle.
bool cabe(const QLabel &label)
{
    const QString texto = Qt::mightBeRichText(label.text()) && label.textFormat() != Qt::PlainText
                              ? [&] { QTextDocument d; d.setHtml(label.text()); return d.toPlainText(); }()
                              : label.text();
    if (texto.isEmpty())
        return true;
    const QRect area = label.contentsRect();
    const QFontMetrics fm = label.fontMetrics();
    if (label.wordWrap()) {
        // The height of 100000 leaves room for any number of wrapped lines, so the result shows
        // the height really needed; the width can still exceed the area when a single word is too
        // wide.
        const QRect preciso = fm.boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap, texto);
        return preciso.width() <= area.width() && preciso.height() <= area.height();
    }
    // Without wrapping, only the widest line counts: lines of 80 and 120 pixels in an area of 100
    // give false.
    int largura = 0;
    for (const QString &linha : texto.split('\n'))
        largura = std::max(largura, fm.horizontalAdvance(linha));
    return largura <= area.width();
}

} // namespace

QString ScreenReport()
{
    QString out;
    // Without a window manager the X server may leave no window active:
    // the keys then go to the modal dialog on top, or to the sale screen.
    QWidget *foco = QApplication::focusWidget();
    QWidget *janelaFoco = foco ? foco->window() : QApplication::activeModalWidget();
    if (!janelaFoco)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "frmPDV")
                janelaFoco = w;
    if (!foco && janelaFoco)
        foco = janelaFoco->focusWidget();
    // Exposed: the X server shows that window (keys can reach it).
    const bool exposta = janelaFoco && janelaFoco->windowHandle() && janelaFoco->windowHandle()->isExposed();
    // Written even when nothing has the focus, with empty names and 0, so the first record is
    // always this one.
    out += QString("foco\t%1\t%2\t%3\n")
               .arg(foco ? foco->objectName() : QString(), janelaFoco ? janelaFoco->objectName() : QString())
               .arg(exposta ? 1 : 0);
    for (QWidget *janela : QApplication::topLevelWidgets()) {
        if (!janela->isVisible())
            continue;
        for (QWidget *w : janela->findChildren<QWidget *>()) {
            // findChildren also descends into dialogs parented to this window; those are top-level
            // widgets with their own turn in the outer loop, and would be listed twice without the
            // window test.
            if (!w->isVisible() || w->window() != janela)
                continue;
            QString classe, texto;
            bool inteiro = true;
            // A line edit's text all selected (or none there): the next key replaces it.
            bool selecionado = false;
            if (auto *l = qobject_cast<QLabel *>(w)) {
                classe = "QLabel";
                texto = l->text();
                inteiro = cabe(*l);
            } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
                classe = "QLineEdit";
                // A masked field gives one asterisk per character, so its length shows but not its
                // content.
                texto = e->echoMode() == QLineEdit::Normal ? e->text() : QString(e->text().size(), '*');
                selecionado = e->text().isEmpty() || e->selectedText() == e->text();
                if (texto.isEmpty())
                    texto = e->placeholderText();
            } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
                classe = "lista";
                // Rows are appended at once, so they come before the "w" record of their own list;
                // only column 0 of top-level rows is read.
                if (QAbstractItemModel *m = v->model())
                    for (int i = 0; i < m->rowCount(); ++i)
                        out += QString("linha\t%1\t%2\n").arg(w->objectName(), limpo(m->index(i, 0).data().toString()));
            } else if (w->objectName().isEmpty()) {
                // Unnamed widgets are dropped only here; unnamed labels, line edits and lists are
                // still reported.
                continue;
            } else {
                classe = w->metaObject()->className();
            }
            const QPoint p = w->mapToGlobal(QPoint(0, 0));
            out += QString("w\t%1\t%2\t%3\t%4 %5 %6 %7\t%8\t%9\t%10\t%11\n")
                       .arg(janela->objectName(), w->objectName(), classe)
                       .arg(p.x()).arg(p.y()).arg(w->width()).arg(w->height())
                       .arg(inteiro ? 1 : 0)
                       .arg(limpo(texto))
                       .arg(QFontInfo(w->font()).pixelSize())
                       .arg(selecionado ? 1 : 0);
        }
    }
    return out;
}

bool StartScreenReport()
{
    const char *arquivo = std::getenv("ZEL_TESSIK_TELA");
    if (!arquivo || !*arquivo || !qApp)
        return false;
    auto *relogio = new QTimer(qApp);
    const QString caminho = QString::fromLocal8Bit(arquivo);
    QObject::connect(relogio, &QTimer::timeout, qApp, [caminho] {
        // QSaveFile replaces the target only on commit, so a reader finds the previous report or
        // the new one, never half of one. A failed open just waits for the next tick.
        QSaveFile f(caminho);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(ScreenReport().toUtf8());
        f.commit();
    });
    relogio->start(100);
    return true;
}

} // namespace zel::checkout

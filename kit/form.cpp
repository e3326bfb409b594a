#include "kit/form.h"
#include "kit/scaled_layout.h"

#include <QScreen>

#include "common/util/switches.h"

#include <QApplication>
#include <QKeyEvent>

namespace zel::checkout {

TBaseForm::TBaseForm(QWidget *parent, bool tabAsEnter, bool followsKeySwitch)
    : QDialog(parent), m_tabAsEnter(tabAsEnter), m_followsKeySwitch(followsKeySwitch)
{
    // An application filter also sees keys of controls added later.
    qApp->installEventFilter(this);
}

TBaseForm::~TBaseForm()
{
    qApp->removeEventFilter(this);
}

bool TBaseForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease
        && event->type() != QEvent::ShortcutOverride)
        return QDialog::eventFilter(watched, event);
    if (!EventoProprio(watched))
        return QDialog::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    // A key travels up the parents when nobody takes it: act on its first
    // delivery only, to the focused control (or the form without one).
    QWidget *focused = QApplication::focusWidget();
    if (!focused || (focused != this && !isAncestorOf(focused)))
        focused = focusWidget();
    const bool firstDelivery = focused ? widget == focused : widget == this;
    if (!firstDelivery)
        return QDialog::eventFilter(watched, event);
    if (m_followsKeySwitch && !FormKeyEnabled())
        return true;
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);

    auto *keyEvent = static_cast<QKeyEvent *>(event);
    int key = keyEvent->key();
    if (key == 0 && keyEvent->text().isEmpty())
        return false;
    Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
    const bool wasTab = m_tabAsEnter && (key == Qt::Key_Tab || key == Qt::Key_Backtab);
    if (wasTab) {
        if (key == Qt::Key_Backtab)
            modifiers |= Qt::ShiftModifier;
        key = Qt::Key_Return;
    }
    ControlKeyDown(widget, key, modifiers, keyEvent->text());
    if (key == 0)
        return true;
    FormKeyDown(key, modifiers);
    if (key == 0)
        return true;
    // Tab has done its work as Enter; Qt's own Tab handling would move the
    // focus a second time.
    return wasTab;
}

bool TBaseForm::EventoProprio(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && isVisible() && (widget == this || isAncestorOf(widget));
}

void TBaseForm::keyPressEvent(QKeyEvent *event)
{
    // QDialog closes on Esc and presses a default button on Enter; the
    // checkout's forms decide that themselves.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QWidget *TBaseForm::MontaVeu(int alpha)
{
    m_veu = true;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(1366, 768);
    auto *shade = new QWidget(this);
    shade->setObjectName("recFundo");
    shade->setAttribute(Qt::WA_StyledBackground);
    shade->setStyleSheet(QString("background-color: rgba(0, 0, 0, %1);").arg(alpha));
    shade->setGeometry(0, 0, 1366, 768);
    return shade;
}

void TBaseForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_veu && screen() && geometry() != screen()->geometry())
        setGeometry(screen()->geometry());
}

void TBaseForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_veu)
        ScaleLayout(this, QSize(1366, 768));
}

} // namespace zel::checkout

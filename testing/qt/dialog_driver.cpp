/*
 * Answers dialogs from a timer while the code under test is blocked in their event loop. Expect
 * queues an action, and poll, called every 5 ms, looks only at the front of the queue, so a later
 * expectation waits for the earlier ones. The timer needs a running event loop, which a modal
 * exec() or WaitUntil provides.
 */
#include "testing/qt/dialog_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest/QTest>

namespace zel::testing {

void EnsureQtApplication()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "zel-tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);  // lives as long as the process
    (void)app;
}

DialogDriver::DialogDriver()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
    m_timer.start();
}

void DialogDriver::Expect(const QString &objectName, Action action)
{
    m_expectations.emplace_back(objectName, std::move(action));
}

void DialogDriver::AnswerMessage(int key, int keyBefore)
{
    // The text is read before any key is sent, since a key may close the dialog.
    Expect("frmMsgBox", [this, key, keyBefore](QWidget *dialog) {
        if (auto *label = dialog->findChild<QLabel *>("lblMsgBox"))
            m_messages << label->text();
        if (keyBefore)
            QTest::keyClick(dialog, static_cast<Qt::Key>(keyBefore));
        QTest::keyClick(dialog, static_cast<Qt::Key>(key));
    });
}

void DialogDriver::poll()
{
    if (m_expectations.empty())
        return;
    const QString name = m_expectations.front().first;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // While a modal widget is active only that one matches, as it blocks input to the others.
        if (w->isVisible() && w->objectName() == name && (!QApplication::activeModalWidget()
                                                          || QApplication::activeModalWidget() == w)) {
            // The entry leaves the queue before its action runs, so an action may call Expect, and
            // Pending no longer counts it.
            Action action = std::move(m_expectations.front().second);
            m_expectations.pop_front();
            action(w);
            return;
        }
    }
}

void DialogDriver::Key(QWidget *window, int key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void DialogDriver::Type(QWidget *window, const QString &text)
{
    QWidget *target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClicks(target, text);
}

bool DialogDriver::WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!pred()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace zel::testing

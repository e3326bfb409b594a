#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

// Drives modal dialogs of real forms in tests (QT_QPA_PLATFORM=offscreen):
// each expectation waits for a visible top-level widget with an object name
// and runs its action on it once, in the order given. A modal exec() keeps
// the event loop turning, so the actions run while the form under test waits
// for its dialog.
namespace zel::testing {

/// The process's QApplication, made on first call (offscreen unless
/// QT_QPA_PLATFORM says otherwise). Call it from the main thread.
void EnsureQtApplication();

class DialogDriver : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void(QWidget *)>;

    DialogDriver();

    /// When a window named objectName shows up next, runs action on it.
    void Expect(const QString &objectName, Action action);
    /// Answers the next message dialog with a key (Enter, Esc, Left...),
    /// recording its text.
    void AnswerMessage(int key, int keyBefore = 0);
    /// Expectations still waiting.
    int Pending() const { return static_cast<int>(m_expectations.size()); }
    /// Texts of the message dialogs answered so far.
    const QStringList &Messages() const { return m_messages; }

    /// Sends a key press and release to the widget with focus in window.
    static void Key(QWidget *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    /// Types text into the widget with focus in window.
    static void Type(QWidget *window, const QString &text);
    /// Turns the event loop until pred holds or the time runs out.
    static bool WaitUntil(const std::function<bool()> &pred,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    void poll();

    QTimer m_timer;
    std::deque<std::pair<QString, Action>> m_expectations;
    QStringList m_messages;
};

} // namespace zel::testing

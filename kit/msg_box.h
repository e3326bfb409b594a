#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

// The message and question dialog of the touch-screen programs: a picture,
// the wrapped text and large buttons over a dimmed screen; answers which
// button was pressed.
//
// MsgBox::Show may be called from any thread. On the main thread it runs the
// dialog directly; from another thread it hands the dialog to the main
// thread and blocks until the answer arrives (a blocking queued call). So it
// must never be called from a thread the main thread is waiting on: both
// would wait for each other.
namespace zel::checkout {

enum class MsgBoxButtons : std::uint8_t { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class MsgBoxIcon : std::uint8_t { None, Hand, Stop, Error, Question, Exclamation, Warning, Asterisk, Information };
enum class MsgBoxDefaultButton : std::uint8_t { Button1, Button2, Button3 };
/// Accepted for compatibility; none has an effect.
enum class MsgBoxOptions : std::uint8_t { DefaultDesktopOnly, RightAlign, RtlReading, ServiceNotification };

/// The answer, by the caption of the button pressed; 8 when the dialog was
/// closed without a button (Esc), 0 when it could not be shown.
using DialogResult = int;
namespace dr {
constexpr DialogResult None = 0, OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7, Closed = 8;
}

/// What the screens' logic sees of the dialog (tests script it).
class IMsgBox {
public:
    virtual ~IMsgBox() = default;
    virtual DialogResult Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                              MsgBoxDefaultButton defaultButton) = 0;
};

class MsgBox {
public:
    /// One "OK" button, the information picture.
    static DialogResult Show(const std::string &text);
    static DialogResult Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                             MsgBoxDefaultButton defaultButton);
    /// The title, the help flag and the options are accepted and not shown.
    static DialogResult Show(const std::string &text, const std::string &title, MsgBoxButtons buttons,
                             bool displayHelpButton, MsgBoxOptions options, MsgBoxDefaultButton defaultButton,
                             MsgBoxIcon icon);

    /// The process's dialog (the real one unless a test installed another).
    static IMsgBox &Instance();
    /// Installs another implementation; nullptr restores the real one.
    static void SetInstance(IMsgBox *instance);
};

/// The real dialog, shown on the main thread.
class QtMsgBox : public IMsgBox {
public:
    DialogResult Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                      MsgBoxDefaultButton defaultButton) override;
};

/// The keys back in the field they were in before a message: a line
/// edit's text selected (a password's emptied), so the next input replaces
/// what the message answered.
void ReturnToField(QWidget *campo);
/// Captions per set of buttons, left to right.
QStringList ButtonCaptions(MsgBoxButtons buttons);
/// The answer of a caption; 8 for an unknown one.
DialogResult ResultOfCaption(const QString &caption);
/// The picture resource of an icon (":/msgbox/INFO"); empty for None.
QString PictureResource(MsgBoxIcon icon);
/// Breaks a text at blanks so no line reaches maxWidth (a word wider than
/// that stands alone); existing line breaks stay.
QStringList BreakText(const QString &text, const QFontMetrics &metrics, int maxWidth);

class TfrmMsgBox : public QDialog {
    Q_OBJECT

public:
    /// Builds the dialog; throws std::runtime_error when the picture cannot
    /// be loaded.
    TfrmMsgBox(const QString &text, MsgBoxButtons buttons, MsgBoxIcon icon, MsgBoxDefaultButton defaultButton,
               int maxLineWidth);

    int SelectedIndex() const { return m_selected; }
    const std::vector<QPushButton *> &Buttons() const { return m_buttons; }
    QLabel *TextLabel() const { return m_text; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void select(int index);
    void highlight(QPushButton *button, bool on);
    void clicked(int index);

    QLabel *m_text = nullptr;
    std::vector<QPushButton *> m_buttons;
    int m_selected = -1;
};

} // namespace zel::checkout

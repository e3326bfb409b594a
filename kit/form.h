#pragma once

#include <QDialog>

// The base classes of the touch-screen forms. Qt hands a key to the focused
// control first; the checkout's forms need the opposite order (a control's
// own key handler, then the form's handler, and only then the control's
// built-in handling), so the bases filter every key meant for one of their
// descendants:
//  - TForm: Tab acts as Enter, and an Enter that a date editor would swallow
//    still reaches the form's handler;
//  - TFormKey: every key is dropped while FormKeyEnabled() is off.
// Esc never closes a form by itself: the forms decide what it does.
namespace zel::checkout {

class TBaseForm : public QDialog {
    Q_OBJECT

public:
    enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

protected:
    TBaseForm(QWidget *parent, bool tabAsEnter, bool followsKeySwitch);
    ~TBaseForm() override;

    /// A control's own key handler; set key to 0 to consume it.
    virtual void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) {}
    /// The form's key handler, after the control's; set key to 0 to consume.
    virtual void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) {}

    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    /// An overlay covers its screen and scales its 1366 x 768 drawing to it.
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    /// Whether an event for `watched` is this form's own: the form sees
    /// every event of the application (its filter is application-wide), but
    /// reacts only to itself and its widgets, and only while it is shown.
    bool EventoProprio(QObject *watched) const;

    /// Makes this form a full-screen frameless overlay whose shade
    /// ("recFundo", black at `alpha` of 255) dims the screen behind it.
    QWidget *MontaVeu(int alpha);

private:
    bool m_tabAsEnter;
    bool m_followsKeySwitch;
    bool m_veu = false;
};

class TForm : public TBaseForm {
    Q_OBJECT

public:
    explicit TForm(QWidget *parent = nullptr) : TBaseForm(parent, true, false) {}
};

class TFormKey : public TBaseForm {
    Q_OBJECT

public:
    explicit TFormKey(QWidget *parent = nullptr) : TBaseForm(parent, false, true) {}
};

} // namespace zel::checkout

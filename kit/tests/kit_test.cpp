/*
 * Tests of the kit run against real Qt widgets: the message dialog, the animation hook, the focus
 * order, the form key switch and the scaled layout. A message blocks its caller, so the dialog
 * tests first register with a DialogDriver what to do when the dialog appears, then call
 * MsgBox::Show and check the answer. What the callback sees is copied into locals and compared
 * after the dialog is gone. The fixture resets the process-wide switches around each test, since
 * some tests flip them.
 */
#include "kit/abs_tab_list.h"
#include "kit/anim_hook.h"
#include "kit/form.h"
#include "kit/msg_box.h"
#include "kit/scaled_layout.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <QDateEdit>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace zel::checkout;
using zel::testing::DialogDriver;

namespace {

class KitTest : public ::testing::Test {
protected:
    // The switches and the installed dialog are global to the process, so each test starts from
    // known values: animations off, form keys on, the real dialog.
    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        zel::SetAnimationEnabled(false);
        zel::SetFormKeyEnabled(true);
        MsgBox::SetInstance(nullptr);
    }
    // Puts the switches back even after a test that left them flipped, as the animation test does
    // by ending with animations on.
    void TearDown() override
    {
        zel::SetAnimationEnabled(false);
        zel::SetFormKeyEnabled(true);
    }
};

// The dialog as the driver found it, answered with the given keys.
struct Seen {
    // Button captions from left to right; selected is an index into them, and -1 means the
    // callback never filled it in.
    QStringList captions;
    int selected = -1;
    QString title;
    QString text;
    bool picture = false;
    QSize size;
};

// Shows one message and plays the keys into it, returning the answer. The callback runs while Show
// is still blocking, so the expectation has to be registered before the call. The key lists passed
// in end with a key that closes the dialog. With seen given, the state is recorded before the
// first key, so selected is the default button and not the one the keys moved to.
DialogResult showAndAnswer(const std::string &text, MsgBoxButtons buttons, MsgBoxDefaultButton def,
                           std::vector<int> keys, Seen *seen = nullptr)
{
    DialogDriver driver;
    driver.Expect("frmMsgBox", [keys, seen](QWidget *w) {
        auto *dialog = static_cast<TfrmMsgBox *>(w);
        if (seen) {
            for (QPushButton *b : dialog->Buttons())
                seen->captions << b->text();
            seen->selected = dialog->SelectedIndex();
            seen->title = dialog->windowTitle();
            seen->text = dialog->TextLabel()->text();
            seen->picture = dialog->findChild<QLabel *>("imgMsgBox") != nullptr;
            seen->size = dialog->size();
        }
        for (int key : keys)
            QTest::keyClick(dialog, static_cast<Qt::Key>(key));
    });
    // The title is passed on purpose, so that callers can check that it appears neither in the
    // window title nor in the text.
    return MsgBox::Show(text, "Título que não aparece", buttons, false, MsgBoxOptions::RightAlign, def,
                        MsgBoxIcon::Question);
}

} // namespace

TEST_F(KitTest, MsgBoxAnswersByButtonAndKey)
{
    DialogDriver driver;
    Seen seen;
    driver.Expect("frmMsgBox", [&](QWidget *w) {
        auto *dialog = static_cast<TfrmMsgBox *>(w);
        for (QPushButton *b : dialog->Buttons())
            seen.captions << b->text();
        seen.picture = dialog->findChild<QLabel *>("imgMsgBox") != nullptr;
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // The one-argument Show has to supply the single OK button and the picture by itself.
    EXPECT_EQ(MsgBox::Show("Venda finalizada."), dr::OK);
    EXPECT_EQ(seen.captions, QStringList{"OK"});
    EXPECT_TRUE(seen.picture);
    driver.AnswerMessage(Qt::Key_Escape);
    EXPECT_EQ(MsgBox::Show("Venda finalizada."), dr::Closed);

    struct Case {
        std::vector<int> keys;
        DialogResult expected;
    };
    // The default is Button2, index 1, "Não". Left moves to index 0, so Return answers Yes; a
    // second Left stays at 0, and Space presses the button just as Return does.
    const Case cases[] = {
        {{Qt::Key_Return}, dr::No},
        {{Qt::Key_Left, Qt::Key_Return}, dr::Yes},
        {{Qt::Key_Right, Qt::Key_Return}, dr::No},  // no move past the last button
        {{Qt::Key_Left, Qt::Key_Left, Qt::Key_Space}, dr::Yes},
        {{Qt::Key_A, Qt::Key_Return}, dr::No},  // other keys do nothing
    };
    for (const Case &c : cases) {
        Seen yesNo;
        EXPECT_EQ(showAndAnswer("Confirma ?", MsgBoxButtons::YesNo, MsgBoxDefaultButton::Button2, c.keys, &yesNo),
                  c.expected);
        EXPECT_EQ(yesNo.captions, (QStringList{"Sim", "Não"}));
        // Read before any key was played, so it is 1 in every case, whatever the answer turns out
        // to be.
        EXPECT_EQ(yesNo.selected, 1);
        EXPECT_TRUE(yesNo.title.isEmpty());
        EXPECT_FALSE(yesNo.text.contains("Título"));
    }
    EXPECT_EQ(ButtonCaptions(MsgBoxButtons::AbortRetryIgnore), (QStringList{"Abortar", "Repetir", "Ignore"}));
    // Answers are looked up by caption, so the captions and this lookup have to change together.
    EXPECT_EQ(ResultOfCaption("Ignore"), dr::Ignore);
    EXPECT_EQ(ResultOfCaption("Talvez"), dr::Closed);
}

TEST_F(KitTest, MsgBoxFromAWorkerThreadAndLongTexts)
{
    DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return);
    // -1 is none of the dialog's answers, so it can stand for "not answered yet". It is atomic
    // because the worker writes it while this thread polls.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = MsgBox::Show("Do outro lado."); });
    // The wait must come before the join: the worker is blocked until this thread has run the
    // dialog, and joining first would leave each waiting for the other.
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), dr::OK);
    EXPECT_EQ(driver.Messages(), QStringList{"Do outro lado."});

    Seen shortOne, longOne;
    showAndAnswer("Curto.", MsgBoxButtons::OK, MsgBoxDefaultButton::Button1, {Qt::Key_Return}, &shortOne);
    QString words;
    // Sixty numbered words, too long for one line; the numbers make a lost or swapped word show up
    // in the comparison below.
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("palavra%1 ").arg(i);
    showAndAnswer(words.trimmed().toStdString(), MsgBoxButtons::OK, MsgBoxDefaultButton::Button1, {Qt::Key_Return},
                  &longOne);
    const QStringList lines = longOne.text.split('\n');
    EXPECT_GT(lines.size(), 3);
    // A break takes the place of the blank it falls on, so no line may keep one at either end.
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(' ') || line.endsWith(' ')) << line.toStdString();
    // Joining the lines with single blanks must give back the whole text, which shows that
    // wrapping neither drops nor splits a word.
    EXPECT_EQ(lines.join(' '), words.trimmed());
    EXPECT_GT(longOne.size.height(), shortOne.size.height());
    EXPECT_GT(longOne.size.width(), shortOne.size.width());
}

// The box takes the width of its widest line wherever that line stands, and
// breaks only what would not fit on the screen.
TEST_F(KitTest, MsgBoxIsAsWideAsItsWidestLine)
{
    QString beyondTheScreen;
    for (int i = 0; i < 40; ++i)
        beyondTheScreen += QStringLiteral("palavra%1 ").arg(i);
    // The widest line stands first in one text and in the middle of another, so a width taken from
    // a fixed line would fail one of them. The third has a line too long for the screen and must
    // be broken.
    const struct {
        QString text;
        bool broken;
    } cases[] = {
        {"Valor de recebimento excede o limite para nota fiscal do consumidor não identificado\nInforme o CPF.",
         false},
        {"Curta.\nUma segunda linha bem mais longa que a primeira e que a caixa básica.\nFim.", false},
        {beyondTheScreen.trimmed() + "\nFim.", true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto &c : cases) {
        QString shown;
        int labelWidth = 0, widestShown = 0, dialogWidth = 0;
        DialogDriver driver;
        driver.Expect("frmMsgBox", [&](QWidget *w) {
            auto *dialog = static_cast<TfrmMsgBox *>(w);
            QLabel *label = dialog->TextLabel();
            shown = label->text();
            // The contents rectangle is the room left for the text, without the label's frame and
            // margins; comparing the full width could hide a clipped line.
            labelWidth = label->contentsRect().width();
            const QFontMetrics metrics(label->font());
            for (const QString &line : shown.split('\n'))
                widestShown = std::max(widestShown, metrics.horizontalAdvance(line));
            dialogWidth = dialog->width();
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        MsgBox::Show(c.text.toStdString());
        EXPECT_GE(labelWidth, widestShown) << c.text.toStdString();
        EXPECT_LE(dialogWidth, screen.width()) << c.text.toStdString();
        // The first two fit on a 1366-wide screen (the offscreen one is narrower).
        if (c.broken || screen.width() >= 1366) {
            EXPECT_EQ(shown != c.text, c.broken) << shown.toStdString();
        }
        // Turning breaks into blanks on both sides makes a wrapped text equal to its source. The
        // replacements work on copies, because replace changes the string it is called on and the
        // case is const.
        EXPECT_EQ(QString(shown).replace('\n', ' '), QString(c.text).replace('\n', ' '));
    }
}

TEST_F(KitTest, MsgBoxDimsAndDisablesTheWindowUnderIt)
{
    QWidget window;
    auto *content = new QLineEdit(&window);
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Both start at the value the test rejects, so a callback that never ran fails the test rather
    // than passing it.
    bool disabledMeanwhile = false, dimmedMeanwhile = false;
    DialogDriver driver;
    driver.Expect("frmMsgBox", [&](QWidget *dialog) {
        disabledMeanwhile = !content->isEnabled();
        dimmedMeanwhile = window.findChild<QWidget *>("dimMsgBox") != nullptr;
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(MsgBox::Show("Aguarde."), dr::Closed);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(dimmedMeanwhile);
    // Once Show has returned, the window must be usable again and the veil removed from it, not
    // merely hidden.
    EXPECT_TRUE(content->isEnabled());
    EXPECT_EQ(window.findChild<QWidget *>("dimMsgBox"), nullptr);
}

// What a message answered is replaced by the next keys: the field the keys
// were in gets them back with its text selected, a password emptied.
TEST_F(KitTest, MsgBoxGivesTheKeysBackToTheirFieldWithTheTextSelected)
{
    // The first round uses a plain field, whose text survives, the second a password field, which
    // comes back empty.
    for (const bool senha : {false, true}) {
        QWidget window;
        auto *campo = new QLineEdit(&window);
        // A second field gives the focus somewhere wrong to go; with only one, the check on the
        // focus would prove little.
        auto *outro = new QLineEdit(&window);
        outro->move(0, 40);
        if (senha)
            campo->setEchoMode(QLineEdit::Password);
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        campo->setFocus();
        QTest::keyClicks(campo, "7891000199999");
        DialogDriver driver;
        driver.Expect("frmMsgBox", [&](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
        MsgBox::Show("Nenhum produto encontrado...");
        // focusWidget names the window's focus child even while the window itself is not active,
        // so the check does not depend on how fast activation returns.
        EXPECT_EQ(window.focusWidget(), campo) << senha;
        EXPECT_EQ(campo->text(), senha ? "" : "7891000199999");
        // Typing shows that the text was really selected: without a selection the plain field
        // would end as its thirteen digits followed by 78.
        QTest::keyClicks(campo, "78");
        EXPECT_EQ(campo->text(), "78") << senha;
    }
}

// A form with a veil of its own is not dimmed again: what it shows stays
// readable beside the question.
TEST_F(KitTest, MsgBoxOverAVeiledFormLeavesItReadable)
{
    QWidget window;
    // The translucent background is what sets this window apart from the one in the dimming test,
    // and it is enough to change the outcome.
    window.setAttribute(Qt::WA_TranslucentBackground);
    auto *content = new QLineEdit(&window);
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Again the opposite of what is expected, so both values must come from the callback.
    bool dimmed = true, enabled = false;
    DialogDriver driver;
    driver.Expect("frmMsgBox", [&](QWidget *dialog) {
        dimmed = window.findChild<QWidget *>("dimMsgBox") != nullptr;
        enabled = content->isEnabled();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    MsgBox::Show("Confirmar Finalizar Venda?");
    EXPECT_FALSE(dimmed);
    EXPECT_TRUE(enabled);
}

TEST_F(KitTest, AnimationsOffJumpToTheEndAndStillFinish)
{
    // The form owns the panel and the animation, and it is held by pointer so that the test can
    // destroy it midway and look at the registry afterwards.
    auto form = std::make_unique<QWidget>();
    auto *panel = new QWidget(form.get());
    panel->setGeometry(0, 0, 50, 50);
    auto *slide = new QPropertyAnimation(panel, "pos", form.get());
    slide->setStartValue(QPoint(0, 0));
    slide->setEndValue(QPoint(100, 0));
    slide->setDuration(200);
    TAnimHook *hook = CreateAnimHook(form.get());
    EXPECT_EQ(hook->Count(), 1);
    QSignalSpy finished(slide, &QAbstractAnimation::finished);
    // Counts the steps between start and end: with animations off there must be exactly one, the
    // jump itself.
    QSignalSpy values(slide, &QVariantAnimation::valueChanged);

    hook->Start(slide);
    EXPECT_EQ(panel->pos(), QPoint(100, 0));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(values.count(), 1);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Stopped);

    // Run backward, the animation ends at its start value, so the jump goes to (0, 0) and not to
    // (100, 0).
    slide->setDirection(QAbstractAnimation::Backward);
    hook->Start(slide);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_EQ(finished.count(), 2);
    // Stopping an animation that has already ended moves nothing but still reports finished once
    // more, so the count goes to 3.
    hook->Stop(slide);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_EQ(finished.count(), 3);

    // On: the next start runs for real.
    zel::SetAnimationEnabled(true);
    EXPECT_TRUE(hook->EnabledAnimation());
    slide->setDirection(QAbstractAnimation::Forward);
    hook->Start(slide);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Running);
    // Still 3 right after the start: the fourth signal may come only when the 200 ms have run,
    // which the next line waits for.
    EXPECT_EQ(finished.count(), 3);
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return finished.count() == 4; }));
    EXPECT_EQ(panel->pos(), QPoint(100, 0));

    auto registered = TAnimHook::Registered();
    EXPECT_NE(std::find(registered.begin(), registered.end(), hook), registered.end());
    // Destroying the form must take the hook out of the registry. The old pointer is only compared
    // by address from here on, never followed.
    form.reset();
    registered = TAnimHook::Registered();
    EXPECT_EQ(std::find(registered.begin(), registered.end(), hook), registered.end());
}

namespace {

// A form of the kit with a focus order, as the login form uses it.
class OrderForm : public TForm {
public:
    OrderForm()
    {
        edtA = new QLineEdit(this);
        edtA->setObjectName("edtA");
        panel = new QWidget(this);
        edtHidden1 = new QLineEdit(panel);
        edtHidden1->setObjectName("edtHidden1");
        edtHidden2 = new QLineEdit(panel);
        edtHidden2->setObjectName("edtHidden2");
        edtData = new QDateEdit(this);
        edtData->setObjectName("edtData");
        edtB = new QLineEdit(this);
        edtB->setObjectName("edtB");
        // The chain runs edtA, edtHidden1, edtHidden2, edtData, edtB. Both fields in the middle
        // sit on the panel, so hiding it takes two neighbouring stops out at once. The list is
        // created after the chain is complete.
        setTabOrder(edtA, edtHidden1);
        setTabOrder(edtHidden1, edtHidden2);
        setTabOrder(edtHidden2, edtData);
        setTabOrder(edtData, edtB);
        order = TAbsTabList::Create(this, false);
    }
    // The key is passed on by reference, so a change HandleKey makes to it reaches the caller.
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override { order->HandleKey(key, modifiers); }

    QLineEdit *edtA, *edtHidden1, *edtHidden2, *edtB;
    QDateEdit *edtData;
    QWidget *panel;
    std::shared_ptr<IAbsTabList> order;
};

// A form that counts the keys reaching its handler and leaves them unchanged, so they still go on
// to the edit. This lets a test tell keys dropped before the handler from keys typed normally.
class TypingForm : public TFormKey {
public:
    TypingForm()
    {
        edit = new QLineEdit(this);
        edit->setObjectName("edtProduto");
    }
    void FormKeyDown(int &key, Qt::KeyboardModifiers) override { ++handled; }
    QLineEdit *edit;
    int handled = 0;
};

} // namespace

TEST_F(KitTest, FocusOrderMovesOnEnterWithoutWrapping)
{
    {
        QWidget two;
        auto *a = new QLineEdit(&two);
        a->setObjectName("edtA");
        auto *b = new QLineEdit(&two);
        b->setObjectName("edtB");
        // One line per field, its object name and its position from 0, each ended by a carriage
        // return and line feed.
        EXPECT_EQ(TAbsTabList::Create(&two, false)->ToString(), "edtA: 0\r\nedtB: 1\r\n");
    }

    OrderForm form;
    // Hidden before the form is shown, so the first round of moves has to jump over both of its
    // fields.
    form.panel->hide();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.edtA->setFocus();
    // Focus may arrive late after activation; keys sent earlier could go to another field.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return form.edtA->hasFocus(); }));

    DialogDriver::Key(&form, Qt::Key_Return);  // hidden panel skipped
    EXPECT_TRUE(form.edtData->hasFocus());
    DialogDriver::Key(&form, Qt::Key_Return);  // the date edit takes Enter; the order still moves
    EXPECT_TRUE(form.edtB->hasFocus());
    DialogDriver::Key(&form, Qt::Key_Return);  // last field: no wrap
    EXPECT_TRUE(form.edtB->hasFocus());
    // Shift+Enter goes back one stop, from edtB to edtData.
    DialogDriver::Key(&form, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(form.edtData->hasFocus());
    // Going back skips the hidden fields too, from edtData straight to edtA.
    DialogDriver::Key(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.edtA->hasFocus());
    EXPECT_TRUE(form.isVisible());  // Esc moves back, never closes the form
    DialogDriver::Key(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.edtA->hasFocus());
    DialogDriver::Key(&form, Qt::Key_Tab);  // Tab is Enter
    EXPECT_TRUE(form.edtData->hasFocus());

    // With the panel visible, the same Tab from edtA now stops at edtHidden1, so visibility is
    // judged at each move and not once at creation.
    form.panel->show();
    form.edtA->setFocus();
    DialogDriver::Key(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.edtHidden1->hasFocus());
}

// A window drawn for 1366 x 768 laid out at 1024 x 768 and at 1920 x 1080:
// geometry follows the screen, type follows it too but never below 16 px,
// and a later layout starts again from the drawing.
TEST_F(KitTest, ScaledTypeNeverFallsBelowSixteenPixels)
{
    QWidget janela;
    struct Caso {
        int desenhado, em1024, em1920;
    };
    // At 1024 x 768 the ratios are 0.7496 and 1, and the smaller one sets the type: 40 gives 30,
    // while 20 gives 15 and is raised to 16. At 1920 x 1080 they are 1.4056 and 1.4063: 16 gives
    // 22.49, so 22, where the larger ratio would give 22.5 and round to 23.
    const Caso casos[] = {{12, 16, 17}, {16, 16, 22}, {20, 16, 28}, {40, 30, 56}};
    std::vector<QLabel *> rotulos;
    for (const Caso &c : casos) {
        auto *l = new QLabel("Total", &janela);
        l->setStyleSheet(QString("color: #505050; font-size: %1px;").arg(c.desenhado));
        l->setGeometry(10, 10 + 60 * int(rotulos.size()), 300, 50);
        rotulos.push_back(l);
    }
    // The sizes go down, up and down again. Scaling from the previous result would turn 40 into 30
    // and then 42, not the expected 56.
    for (const QSize tela : {QSize(1024, 768), QSize(1920, 1080), QSize(1024, 768)}) {
        janela.resize(tela);
        ScaleLayout(&janela, QSize(1366, 768));
        for (std::size_t i = 0; i < rotulos.size(); ++i) {
            const int esperado = tela.width() == 1024 ? casos[i].em1024 : casos[i].em1920;
            // The window is never shown, so the style sheet's font has to be applied by hand
            // before it can be read.
            rotulos[i]->ensurePolished();
            EXPECT_EQ(QFontInfo(rotulos[i]->font()).pixelSize(), esperado)
                << casos[i].desenhado << " px at " << tela.width();
            // Only the size may be rewritten; the rest of the style has to survive every pass.
            EXPECT_TRUE(rotulos[i]->styleSheet().contains("color: #505050")) << rotulos[i]->styleSheet().toStdString();
        }
    }
}

TEST_F(KitTest, FormKeySwitchDropsEveryKey)
{
    TypingForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.edit->setFocus();
    zel::SetFormKeyEnabled(false);
    DialogDriver::Type(&form, "123");
    DialogDriver::Key(&form, Qt::Key_Return);
    EXPECT_EQ(form.edit->text(), "");
    // Nothing reached the handler either, so the keys were dropped before it and not merely kept
    // from the edit.
    EXPECT_EQ(form.handled, 0);
    zel::SetFormKeyEnabled(true);
    DialogDriver::Type(&form, "12");
    EXPECT_EQ(form.edit->text(), "12");
    // Only the two new keys count: the four sent while the switch was off were not held back and
    // delivered later.
    EXPECT_EQ(form.handled, 2);
}

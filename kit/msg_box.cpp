/*
 * Shows modal message boxes and answers which button was chosen, whatever thread asks.
 * MsgBox::Show passes the call to the installed IMsgBox or else to QtMsgBox, which brings it to
 * the GUI thread. There showOnMainThread picks the window to stand over, dims it, runs a
 * TfrmMsgBox and gives the focus back. The dialog is laid out at a reference size and then
 * enlarged as a whole, and its button captions also decide the result. A box that cannot be shown
 * is logged and answered with dr::None.
 */
#include "kit/msg_box.h"

#include "kit/anim_hook.h"
#include "common/log/log.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVariantAnimation>

#include <atomic>
#include <cmath>
#include <stdexcept>

// Resources of a static library are registered by hand.
static void initPictures()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper stands above
    // zel::checkout.
    Q_INIT_RESOURCE(pictures);
}

namespace zel::checkout {

namespace {

// These sizes are pixels of the unscaled layout; the constructor enlarges the finished box at its
// end.
constexpr int kMargin = 10;
constexpr int kPicture = 96;
constexpr int kTextTop = 30;
constexpr int kButtonWidth = 105;
constexpr int kButtonHeight = 35;
constexpr int kButtonGap = 10;
constexpr int kReferenceWidth = 1366;
constexpr int kReferenceHeight = 768;
constexpr int kBaseWidth = 450;
constexpr int kBaseHeight = 180;
const QColor kButtonColour("#5B98B3");
const QColor kButtonHighlight("#3750EC");

QtMsgBox g_realMsgBox;
// Null means the real box. The pointer is atomic because Show may be called from several threads,
// and it is not owned: whoever installs an instance keeps it alive until it is replaced.
std::atomic<IMsgBox *> g_instance{nullptr};

// Each colour step replaces the whole style sheet, so the type size has to be given again every
// time.
QString buttonStyle(const QColor &colour, double points = 18)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid %1; border-radius: 3px;"
                          " color: white; font-size: %2pt; }")
        .arg(colour.name())
        .arg(points, 0, 'f', 1);
}

// While a dialog is up, the window under it is disabled and dimmed.
class DimGuard {
public:
    explicit DimGuard(QWidget *window)
    {
        if (!window)
            return;
        // Just the children that are enabled now are disabled and remembered, so one that was
        // already off stays off afterwards. The shade is created after this loop and so is not
        // caught by it.
        for (QObject *child : window->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && !w->isWindow() && w->isEnabled()) {
                w->setEnabled(false);
                m_disabled.emplace_back(w);
            }
        }
        m_dim = new QWidget(window);
        m_dim->setObjectName("dimMsgBox");
        m_dim->setAttribute(Qt::WA_StyledBackground);
        m_dim->setStyleSheet("background-color: rgba(128, 128, 128, 128);");
        m_dim->setGeometry(window->rect());
        m_dim->show();
        m_dim->raise();
    }
    ~DimGuard()
    {
        // Both the shade and the children are guarded pointers, as the window may be destroyed
        // while the dialog runs its event loop.
        delete m_dim.data();
        for (auto &w : m_disabled)
            if (w)
                w->setEnabled(true);
    }
    DimGuard(const DimGuard &) = delete;
    DimGuard &operator=(const DimGuard &) = delete;

private:
    std::vector<QPointer<QWidget>> m_disabled;
    QPointer<QWidget> m_dim;
};

DialogResult showOnMainThread(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                              MsgBoxDefaultButton defaultButton)
{
    QWidget *active = QApplication::activeWindow();
    // The class is matched by its qualified name as text, here and in the other inherits calls, so
    // renaming it means changing these strings too. A box is built without a parent, so active
    // becomes null and the search below takes over.
    if (active && active->inherits("zel::checkout::TfrmMsgBox"))
        active = active->parentWidget();
    // Without a window manager no window may be active: the box then stands
    // over the modal form on top, else over the largest window shown, so the
    // same question looks the same whatever screen asks it.
    if (!active)
        active = QApplication::activeModalWidget();
    if (!active)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && !w->inherits("zel::checkout::TfrmMsgBox") &&
                (!active || w->width() * w->height() > active->width() * active->height()))
                active = w;
    // A form with a veil of its own already dims the screen below it; what
    // it shows stays readable beside the question (a sale's change).
    const bool veiled = active && active->testAttribute(Qt::WA_TranslucentBackground);
    // A line may take two thirds of the window: 600 for one 900 wide. Full screen or without a
    // window the reference width counts, giving 910, as lines are measured before the box is
    // scaled.
    const int maxLineWidth = (active && !active->isFullScreen()) ? static_cast<int>(active->width() / 1.5)
                                                                 : static_cast<int>(kReferenceWidth / 1.5);
    // The field the keys were in when the message came (dimming the window
    // takes the focus from it); without an active window, the field of the
    // window the box stands over.
    QPointer<QWidget> campo = QApplication::focusWidget();
    if (!campo && active)
        campo = active->focusWidget();
    DialogResult result = dr::None;
    {
        // This block must close before ReturnToField runs: the guard's destructor enables the
        // controls again, and a disabled field would be refused the focus.
        DimGuard dim(veiled ? nullptr : active);
        // The constructor throws when its picture cannot be loaded. The exception stops here, and
        // the result stays dr::None.
        try {
            TfrmMsgBox dialog(QString::fromStdString(text), buttons, icon, defaultButton, maxLineWidth);
            // Over such a form the box stands low on the screen, clear of
            // the figures the form shows in its upper part.
            if (QScreen *screen = QGuiApplication::primaryScreen(); veiled && screen)
                dialog.move(dialog.x(), std::max(screen->geometry().top(),
                                                 screen->geometry().bottom() - dialog.height() -
                                                     screen->geometry().height() / 48));
            // The mask keeps the low seven bits, so the results 1 to 7 made by ResultOfCaption
            // pass unchanged.
            result = dialog.exec() & 0x7F;
        } catch (const std::exception &e) {
            WriteLogFmt("MsgBox: a mensagem não pôde ser exibida (%s): %s", e.what(), text);
        } catch (...) {
            WriteLogFmt("MsgBox: a mensagem não pôde ser exibida: %s", text);
        }
    }
    // The field may have been destroyed meanwhile; the guarded pointer is then null and nothing
    // happens.
    ReturnToField(campo);
    return result;
}

} // namespace

void ReturnToField(QWidget *campo)
{
    if (!campo || !campo->isVisible() || !campo->isEnabled() || campo->inherits("zel::checkout::TfrmMsgBox"))
        return;
    if (auto *edit = qobject_cast<QLineEdit *>(campo)) {
        // What the message answered is replaced by the next keys; a refused
        // password is typed again from nothing.
        if (edit->echoMode() != QLineEdit::Normal)
            edit->clear();
        else
            edit->selectAll();
    }
    campo->setFocus();
}

// The order here is the order on screen and the index the default button refers to.
// ResultOfCaption looks these same texts up, so a caption changed here must change there as well.
QStringList ButtonCaptions(MsgBoxButtons buttons)
{
    switch (buttons) {
    case MsgBoxButtons::OK: return {"OK"};
    case MsgBoxButtons::OKCancel: return {"OK", "Cancelar"};
    case MsgBoxButtons::AbortRetryIgnore: return {"Abortar", "Repetir", "Ignore"};
    case MsgBoxButtons::YesNoCancel: return {"Sim", "Não", "Cancelar"};
    case MsgBoxButtons::YesNo: return {"Sim", "Não"};
    case MsgBoxButtons::RetryCancel: return {"Repetir", "Cancelar"};
    }
    return {"OK"};
}

DialogResult ResultOfCaption(const QString &caption)
{
    static const QStringList captions = {"OK", "Cancelar", "Abortar", "Repetir", "Ignore", "Sim", "Não"};
    const auto index = captions.indexOf(caption);
    // The place in the list is the result: OK at index 0 gives 1, Cancelar 2, Não 7. Reordering
    // the list changes the answers callers receive.
    return index < 0 ? dr::Closed : static_cast<DialogResult>(index + 1);
}

QString PictureResource(MsgBoxIcon icon)
{
    static const char *names[] = {"", "HAND", "STOP", "ERROR", "QUEST", "EXCL", "WARN", "ASTR", "INFO"};
    // The icon's numeric value indexes the table, so the names must follow the order of
    // MsgBoxIcon. Zero or a value past the table gives an empty path.
    const auto index = static_cast<std::size_t>(icon);
    if (index == 0 || index >= std::size(names))
        return {};
    return QStringLiteral(":/msgbox/") + names[index];
}

QStringList BreakText(const QString &text, const QFontMetrics &metrics, int maxWidth)
{
    QStringList lines;
    QString normalised = text;
    normalised.replace("\r\n", "\n");
    for (const QString &paragraph : normalised.split('\n')) {
        QString line;
        for (const QString &word : paragraph.split(' ')) {
            const QString candidate = line.isEmpty() ? word : line + ' ' + word;
            // Words are added as long as the line stays below maxWidth; reaching it exactly
            // already breaks. With a limit of 100, words 40 wide and blanks 5 wide, two words make
            // 85 and the third, at 130, starts a new line. A single word that is too wide stays
            // whole, and empty paragraphs remain as empty lines.
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) >= maxWidth) {
                lines << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        lines << line;
    }
    return lines;
}

TfrmMsgBox::TfrmMsgBox(const QString &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                       MsgBoxDefaultButton defaultButton, int maxLineWidth)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    // Must run before the picture is loaded below, or its resource path would not be found.
    initPictures();
    setObjectName("frmMsgBox");
    setWindowTitle(QString());
    setModal(true);
    // An edge of its own: the box stands out over a white screen too.
    setStyleSheet("QDialog#frmMsgBox { background-color: white; border: 2px solid #5B98B3; }");

    // A screen larger than the one the box is drawn for scales the whole
    // box, type included, at the end.
    double escala = 1.0;
    // The smaller of the two ratios is taken so that the box fits both ways: 1920 x 1080 gives
    // about 1.406. A screen below the reference size keeps 1.0, so the box is never shrunk.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        escala = std::max(1.0, std::min(screen->geometry().width() / double(kReferenceWidth),
                                        screen->geometry().height() / double(kReferenceHeight)));
    int textLeft = kMargin;
    QLabel *picture = nullptr;
    if (icon != MsgBoxIcon::None) {
        const QPixmap pixmap(PictureResource(icon));
        if (pixmap.isNull())
            throw std::runtime_error("imagem " + PictureResource(icon).toStdString() + " não carregada");
        picture = new QLabel(this);
        picture->setObjectName("imgMsgBox");
        picture->setPixmap(pixmap.scaled(kPicture, kPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setGeometry(kMargin, kMargin, kPicture, kPicture);
        textLeft = kMargin + kPicture;
    }

    m_text = new QLabel(this);
    m_text->setObjectName("lblMsgBox");
    QFont font = m_text->font();
    font.setPointSize(16);
    m_text->setFont(font);
    m_text->setStyleSheet("color: black;");
    const QFontMetrics metrics(font);

    QString normalised = text;
    normalised.replace("\r\n", "\n");
    QStringList lines = normalised.split('\n');
    // The smallest box gives the text 430 pixels, from 10 to 440, or 334 beside a picture, where
    // it starts at 106.
    int left = textLeft, top = kTextTop, right = kBaseWidth - kMargin;
    int bottom = kBaseHeight - kButtonHeight - 20;
    // The box is as wide as its widest line (any line, not only the last),
    // and never wider than the screen: lines beyond that are broken at blanks.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Takes the later enlargement back out of the screen width. For 1366 available pixels at
        // scale 1 this is 1366 * 1366 / 1816 = 1027; with left at 106 and two margins off, a line
        // may be 901 wide.
        const int onScreen = static_cast<int>(screen->availableGeometry().width() / escala *
                                              double(kReferenceWidth) / (kReferenceWidth + kBaseWidth));
        maxLineWidth = std::min(maxLineWidth, onScreen - left - 2 * kMargin);
    }
    const auto widestOf = [&metrics](const QStringList &of) {
        int widest = 0;
        for (const QString &line : of)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return widest;
    };
    // Text whose own lines fit is not broken. Otherwise the right edge follows the widest line:
    // 500 pixels with left at 106 gives 106 + 510 = 616, if the limit allows it.
    if (widestOf(lines) >= right - left) {
        lines = BreakText(normalised, metrics, maxLineWidth);
        // A word wider than the screen stands alone and is the one thing cut.
        right = std::max(right, left + std::min(widestOf(lines) + kMargin, maxLineWidth));
    }
    // One line height more than the text needs is reserved as space above the buttons.
    const int textHeight = static_cast<int>(lines.size() + 1) * metrics.lineSpacing();
    bottom = std::max(bottom, top + textHeight);
    m_text->setText(lines.join('\n'));

    const int clientWidth = right + kMargin;
    const int clientHeight = bottom + kButtonHeight + kMargin;
    // A short line is centred over the whole box, picture included, so it must not reach the
    // picture. In a 450 wide box with a picture the limit is 334 - 96 = 238; a line that wide
    // would start at 225 - 119 = 106, just at the picture's edge.
    const bool oneLine = lines.size() == 1 && !normalised.contains('\n')
                         && metrics.horizontalAdvance(normalised) < (right - left) - kPicture;
    if (oneLine) {
        m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_text->setGeometry(0, top, clientWidth, bottom - top);
    } else {
        m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_text->setGeometry(left, top, right - left, bottom - top);
    }

    const QStringList captions = ButtonCaptions(buttons);
    const int count = static_cast<int>(captions.size());
    // Places the row against the right margin: two buttons in a 450 wide box start at 220 and 335
    // and end at 440.
    int x = clientWidth - count * kButtonWidth - count * kButtonGap;
    const int y = clientHeight - kButtonHeight - kMargin;
    for (int i = 0; i < count; ++i) {
        auto *button = new QPushButton(captions[i], this);
        button->setObjectName(QStringLiteral("btnMsgBox%1").arg(i + 1));
        // Without button focus the keys reach the dialog's keyPressEvent, and m_selected alone
        // says which button Enter presses.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(buttonStyle(kButtonColour));
        button->setGeometry(x, y, kButtonWidth, kButtonHeight);
        auto *glow = new QGraphicsDropShadowEffect(button);
        glow->setColor(QColor(0, 0, 255, 230));
        glow->setBlurRadius(8);
        glow->setOffset(0);
        glow->setEnabled(false);
        button->setGraphicsEffect(glow);
        auto *animation = new QVariantAnimation(button);
        // highlight and the scaling step below find the animation by this name.
        animation->setObjectName("ColorAnimation");
        animation->setStartValue(kButtonColour);
        animation->setEndValue(kButtonHighlight);
        animation->setDuration(200);
        // A plain QVariantAnimation has no target property, so this connection is what paints the
        // colour.
        connect(animation, &QVariantAnimation::valueChanged, button,
                [button](const QVariant &value) { button->setStyleSheet(buttonStyle(value.value<QColor>())); });
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, i] { clicked(i); });
        m_buttons.push_back(button);
        x += kButtonWidth + kButtonGap;
    }
    // Comes after the buttons because the hook collects the animations that exist when it is made,
    // and before the first select because highlight does nothing without a hook.
    CreateAnimHook(this);

    // The dialog grows by the ratio of the base dialog to the reference
    // screen, contents included, and with a screen larger than that one,
    // type included.
    const int width = static_cast<int>(std::lround(
        (clientWidth + std::lround(clientWidth * double(kBaseWidth) / kReferenceWidth)) * escala));
    // At scale 1 a layout of 450 x 170 grows to 598 x 210: 148 is added to the width and 40 to the
    // height.
    const int height = static_cast<int>(std::lround(
        (clientHeight + std::lround(clientHeight * double(kBaseHeight) / kReferenceHeight)) * escala));
    // The factors come from the rounded final size, so that the contents fill exactly the window
    // set below.
    const double fx = double(width) / clientWidth, fy = double(height) / clientHeight;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect g = child->geometry();
        child->setGeometry(int(std::lround(g.x() * fx)), int(std::lround(g.y() * fy)),
                           int(std::lround(g.width() * fx)), int(std::lround(g.height() * fy)));
    }
    if (escala > 1.0) {
        font.setPointSizeF(16 * escala);
        m_text->setFont(font);
        for (QPushButton *button : m_buttons) {
            button->setStyleSheet(buttonStyle(kButtonColour, 18 * escala));
            if (auto *animation = button->findChild<QVariantAnimation *>("ColorAnimation")) {
                // The first handler would put the type back to 18 points at the next colour step,
                // so it is removed before the scaled one is connected.
                QObject::disconnect(animation, &QVariantAnimation::valueChanged, button, nullptr);
                connect(animation, &QVariantAnimation::valueChanged, button, [button, escala](const QVariant &value) {
                    button->setStyleSheet(buttonStyle(value.value<QColor>(), 18 * escala));
                });
            }
        }
    }
    if (picture)
        picture->setPixmap(picture->pixmap().scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setFixedSize(width, height);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width / 2, height / 2));

    // A default beyond the last button falls back to the last one: index 2 with two buttons
    // selects 1. This waits until the styles are final, since selecting starts a colour animation.
    if (count > 0)
        select(std::min(static_cast<int>(defaultButton), count - 1));
}

void TfrmMsgBox::highlight(QPushButton *button, bool on)
{
    auto *animation = button->findChild<QVariantAnimation *>("ColorAnimation");
    auto *hook = TAnimHook::Of(this);
    if (!animation || !hook)
        return;
    // Running backward leads from the highlight to the normal colour. While animations are off,
    // the hook uses the direction to choose which of the two colours to set at once.
    animation->setDirection(on ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    hook->Start(animation);
}

// An index of -1 clears the selection. Selecting the current button again returns early and does
// not restart its animation.
void TfrmMsgBox::select(int index)
{
    if (index == m_selected)
        return;
    if (m_selected >= 0)
        highlight(m_buttons[static_cast<std::size_t>(m_selected)], false);
    m_selected = index;
    if (m_selected >= 0)
        highlight(m_buttons[static_cast<std::size_t>(m_selected)], true);
}

void TfrmMsgBox::clicked(int index)
{
    if (m_selected < 0) {
        done(dr::Closed);
        return;
    }
    select(-1);
    // The answer belongs to the button clicked, which need not be the one selected by the keys.
    done(ResultOfCaption(m_buttons[static_cast<std::size_t>(index)]->text()));
}

void TfrmMsgBox::keyPressEvent(QKeyEvent *event)
{
    // The key is accepted first and QDialog's own handler is not called, so no key travels on or
    // triggers the built-in Enter and Esc handling.
    event->accept();
    if (m_selected < 0) {
        done(dr::Closed);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: clicked(m_selected); break;
    // Left and Right stop at the ends and do not wrap.
    case Qt::Key_Left: select(std::max(0, m_selected - 1)); break;
    case Qt::Key_Right: select(std::min(static_cast<int>(m_buttons.size()) - 1, m_selected + 1)); break;
    // Esc answers dr::Closed even when the box has a Cancelar button.
    case Qt::Key_Escape: done(dr::Closed); break;
    default: break;
    }
}

bool TfrmMsgBox::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (button && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool entering = event->type() == QEvent::Enter;
        if (auto *glow = button->graphicsEffect())
            glow->setEnabled(entering);
        const int index = static_cast<int>(std::find(m_buttons.begin(), m_buttons.end(), button) - m_buttons.begin());
        // The selected button keeps its highlight when the pointer leaves it; the others light up
        // and fade with the pointer.
        if (index != m_selected)
            highlight(button, entering);
    }
    return QDialog::eventFilter(watched, event);
}

DialogResult QtMsgBox::Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                            MsgBoxDefaultButton defaultButton)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        WriteLogFmt("MsgBox sem aplicação gráfica: %s", text);
        return dr::None;
    }
    // On the GUI thread the call has to be direct, because a blocking queued call to one's own
    // thread would deadlock.
    if (QThread::currentThread() == app->thread())
        return showOnMainThread(text, buttons, icon, defaultButton);
    DialogResult result = dr::None;
    // The calling thread waits until the box is answered, which is why the lambda may capture by
    // reference. A caller must not hold a lock the GUI thread needs meanwhile.
    QMetaObject::invokeMethod(
        app, [&] { return showOnMainThread(text, buttons, icon, defaultButton); }, Qt::BlockingQueuedConnection,
        &result);
    return result;
}

IMsgBox &MsgBox::Instance()
{
    IMsgBox *instance = g_instance.load();
    return instance ? *instance : g_realMsgBox;
}

void MsgBox::SetInstance(IMsgBox *instance)
{
    g_instance.store(instance);
}

DialogResult MsgBox::Show(const std::string &text)
{
    return Instance().Show(text, MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
}

DialogResult MsgBox::Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon icon,
                          MsgBoxDefaultButton defaultButton)
{
    return Instance().Show(text, buttons, icon, defaultButton);
}

DialogResult MsgBox::Show(const std::string &text, const std::string &, MsgBoxButtons buttons, bool, MsgBoxOptions,
                          MsgBoxDefaultButton defaultButton, MsgBoxIcon icon)
{
    // The second text, the bool and the options have no effect on the box.
    return Instance().Show(text, buttons, icon, defaultButton);
}

} // namespace zel::checkout

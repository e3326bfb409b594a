/*
 * Tells whether a compositing manager serves the X screen and, where none does, imitates one
 * through an event filter on the application. At a translucent window's Show event the filter
 * stores a picture of the screen in a property of that window, and at each Paint event it draws
 * the picture before the window paints itself. A window with no stored picture is painted as
 * usual.
 */
#include "kit/translucency.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zel::checkout {

namespace {

// The X screen number of the display name (":0.1" -> 1).
int screenNumber()
{
    const char *display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    // The dot is looked for after the last colon, so dots in a host name do not count: "a.b:0.1"
    // gives 1, ":0" gives 0.
    const char *colon = std::strrchr(display, ':');
    const char *dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}

constexpr const char *kBackdrop = "zelTranslucencyBackdrop";

class TranslucencyFallback final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Paint)
            return false;
        auto *window = qobject_cast<QWidget *>(watched);
        if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_TranslucentBackground))
            return false;
        if (event->type() == QEvent::Show) {
            // Sent before the window maps: the screen still shows what the
            // window is about to cover.
            QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
            if (screen)
                window->setProperty(kBackdrop, QVariant::fromValue(screen->grabWindow(0)));
            return false;
        }
        const QVariant backdrop = window->property(kBackdrop);
        if (backdrop.canConvert<QPixmap>()) {
            // Under the window's own painting, which this lets through.
            QPainter painter(window);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // The picture starts at the screen's corner, the painter at the window's. A window at
            // global (2020, 50) on a screen starting at (1920, 0) has origin (100, 50), so the
            // picture is drawn at (-100, -50).
            QPoint origin = window->mapToGlobal(QPoint(0, 0));
            if (QScreen *screen = window->screen())
                origin -= screen->geometry().topLeft();
            painter.drawPixmap(-origin, backdrop.value<QPixmap>());
        }
        return false;
    }
};

} // namespace

bool CompositingActive()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Without an X connection, the xcb platform answers false and every other platform true.
    if (!connection)
        return QGuiApplication::platformName() != "xcb";
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber());
    // The 1 asks for the atom only if it exists, so the query creates none. Replies from xcb are
    // the caller's to free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    // Never interned: no manager ever claimed it.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

bool InstallTranslucencyFallback()
{
    if (!qApp || QGuiApplication::platformName() != "xcb" || CompositingActive())
        return false;
    static QPointer<TranslucencyFallback> installed;
    // The application owns the filter; the QPointer turns null when it is deleted with it.
    // Repeated calls therefore install one filter, not several.
    if (!installed) {
        installed = new TranslucencyFallback(qApp);
        qApp->installEventFilter(installed);
    }
    return true;
}

} // namespace zel::checkout

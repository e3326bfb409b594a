// Translucent windows on an X server with no compositing manager (Xvfb):
// the veil the payment and cash screens lay around their panels, and the
// message box over them.

#include "kit/msg_box.h"
#include "kit/translucency.h"
#include "testing/demo_store/demo_store.h"
#include "testing/qt/dialog_driver.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zel::demo::test {
namespace {

using zel::testing::DialogDriver;

// A window as the payment screen is: frameless, translucent, half-dark
// veil over the whole screen, a white panel in the middle.
std::unique_ptr<QWidget> veiledWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setGeometry(0, 0, 1366, 768);
    auto *veil = new QWidget(window.get());
    veil->setAttribute(Qt::WA_StyledBackground);
    veil->setStyleSheet("background-color: rgba(0, 0, 0, 128);");
    veil->setGeometry(0, 0, 1366, 768);
    auto *panel = new QWidget(window.get());
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet("background-color: white;");
    panel->setGeometry(183, 84, 1000, 600);
    return window;
}

QImage screenNow()
{
    DialogDriver::WaitUntil([] { return false; }, std::chrono::milliseconds(300)); // let it paint
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

TEST(TranslucencyOnX, TheVeilDimsTheScreenBeneathAndTheMessageDrawsOverIt)
{
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    zel::testing::TempDir home{"zel-veu"};
    zel::testing::DemoStore store({home.path()});
    const std::string display = store.startXvfb();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        int argc = 1;
        char nome[] = "demo-translucency-tests";
        char *argv[] = {nome, nullptr};
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        EXPECT_FALSE(checkout::CompositingActive());
        {
            // A compositing manager holds the screen's "_NET_WM_CM_S0"
            // selection: this window stands for one for a moment.
            QWidget manager;
            manager.winId();
            auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
            ASSERT_NE(x11, nullptr);
            xcb_connection_t *c = x11->connection();
            xcb_intern_atom_reply_t *atom =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
            ASSERT_NE(atom, nullptr);
            xcb_set_selection_owner(c, static_cast<xcb_window_t>(manager.winId()), atom->atom, XCB_CURRENT_TIME);
            xcb_flush(c);
            EXPECT_TRUE(checkout::CompositingActive());
            EXPECT_FALSE(checkout::InstallTranslucencyFallback()) << "a compositor draws the veils itself";
            xcb_set_selection_owner(c, XCB_NONE, atom->atom, XCB_CURRENT_TIME);
            xcb_flush(c);
            std::free(atom);
            EXPECT_FALSE(checkout::CompositingActive());
        }

        QWidget beneath;
        beneath.setStyleSheet("background-color: rgb(40, 120, 200);");
        beneath.setGeometry(0, 0, 1366, 768);
        beneath.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
        const QColor blue(40, 120, 200);
        EXPECT_EQ(screenNow().pixelColor(40, 40), blue);

        // What the fault looked like: the veil black, nothing beneath.
        {
            auto window = veiledWindow();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            EXPECT_EQ(screenNow().pixelColor(40, 40), QColor(Qt::black));
        }

        ASSERT_EQ(screenNow().pixelColor(40, 40), blue) << "repainted once the window went";
        ASSERT_TRUE(checkout::InstallTranslucencyFallback());
        auto window = veiledWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QImage veiled = screenNow();
        const QColor dimmed = veiled.pixelColor(40, 40);
        EXPECT_NEAR(dimmed.red(), blue.red() / 2, 3);
        EXPECT_NEAR(dimmed.green(), blue.green() / 2, 3);
        EXPECT_NEAR(dimmed.blue(), blue.blue() / 2, 3);
        EXPECT_EQ(veiled.pixelColor(683, 650), QColor(Qt::white)) << "the panel";

        // The real message box over it, drawn (not a black rectangle) and
        // answered by Enter.
        QImage withMessage;
        QRect caixa;
        QTimer::singleShot(600, [&] {
            withMessage = screenNow();
            if (QWidget *box = QApplication::activeModalWidget()) {
                caixa = box->geometry();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        window->activateWindow();
        const auto answer = checkout::MsgBox::Show("Confirmar Finalizar Venda?", checkout::MsgBoxButtons::YesNo,
                                                   checkout::MsgBoxIcon::Question,
                                                   checkout::MsgBoxDefaultButton::Button1);
        EXPECT_EQ(answer, checkout::dr::Yes);
        ASSERT_FALSE(withMessage.isNull());
        withMessage.save(QString::fromStdString(
            (std::filesystem::path(ZEL_BINARY_DIR) / "demo" / "mensagem-sem-compositor.png").string()));
        // The box (wherever it stands: low over a modal form with a veil of
        // its own): its text band is white, with dark text.
        ASSERT_FALSE(caixa.isEmpty());
        int white = 0, dark = 0;
        for (int y = caixa.top() + 30; y < caixa.top() + 70; y += 4)
            for (int x = caixa.left() + 130; x < caixa.right() - 10; x += 2) {
                const QColor c = withMessage.pixelColor(x, y);
                white += c == QColor(Qt::white);
                dark += c.lightness() < 80;
            }
        EXPECT_GT(white, 100) << "the message box is not drawn";
        EXPECT_GT(dark, 3) << "the message has no text";
        EXPECT_NEAR(withMessage.pixelColor(40, 40).blue(), blue.blue() / 2, 3) << "the veil around it";
    }
    unsetenv("DISPLAY");
    store.stop();
}

} // namespace
} // namespace zel::demo::test

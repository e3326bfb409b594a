// The sale screen as a person sees it: the checkout's real window on a
// private X server (Xvfb) over the whole store, logged in, the cash opened
// and a sale on it; the screen is kept as a picture in the build folder
// (demo/tessik-venda.png) for people to look at.

#include "demo/tests/checkout_in_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <set>

namespace zel::demo::test {
namespace {

TEST(SaleScreenOnX, ASaleOnTheRealWindowUnderXvfb)
{
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    testing::TempDir home{"zel-tela"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const std::string display = store.startXvfb();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const auto arquivo = std::filesystem::path(ZEL_BINARY_DIR) / "demo" / "tessik-venda.png";
    std::filesystem::remove(arquivo);
    {
        // The application lives on the X server only while it runs.
        int argc = 1;
        char nome[] = "demo-screen-tests";
        char *argv[] = {nome, nullptr};
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        {
            CheckoutInProcess pdv(store);
            ASSERT_TRUE(pdv.Entra("100", true));
            pdv.Digita("7891000100103");
            pdv.Digita("3*7891000100202");
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == "50,37"; }));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(pdv.tela.get()));
            DialogDriver::WaitUntil([] { return false; }, std::chrono::milliseconds(300));  // let it paint
            // The whole X screen, as a screenshot tool takes it.
            const QImage tela = pdv.tela->screen()->grabWindow(0).toImage();
            ASSERT_FALSE(tela.isNull());
            EXPECT_EQ(tela.width(), 1366);
            std::set<QRgb> cores;
            for (int y = 0; y < tela.height(); y += 7)
                for (int x = 0; x < tela.width(); x += 7)
                    cores.insert(tela.pixel(x, y));
            EXPECT_GT(cores.size(), 5u) << "the screen is blank";
            EXPECT_TRUE(tela.save(QString::fromStdString(arquivo.string()), "PNG"));
        }
    }
    unsetenv("DISPLAY");
    store.stop();
    EXPECT_TRUE(std::filesystem::exists(arquivo));
}

} // namespace
} // namespace zel::demo::test

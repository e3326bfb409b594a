// zel-demo: the whole store on this machine, in the foreground.
//
//   zel-demo --home HOME [--no-start] [--reset] [--offscreen] [--free-ports]
//
// Prepares HOME (certificates, the private Firebird server and the back
// office, the checkout's database and settings), starts the store server
// (127.0.0.1:2517), the fake tax authority, the invoice service
// (127.0.0.1:2525), the fake TEF manager and the fake bank, loads the
// checkout from the store, and starts the checkout on $DISPLAY, else on a
// private Xvfb, or headless with --offscreen. Ctrl-C (or SIGTERM) stops
// every program in reverse order. --no-start only prepares. --free-ports
// puts the store server and the invoice service on free ports (tests that
// run beside a demonstration).
#include "testing/demo_store/demo_store.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int uso()
{
    std::cerr << "uso: zel-demo --home PASTA [--no-start] [--reset] [--offscreen] [--free-ports]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    zel::testing::DemoStoreOptions options;
    options.fixedPorts = true;
    bool start = true, offscreen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc)
            options.home = argv[++i];
        else if (arg == "--no-start")
            start = false;
        else if (arg == "--reset")
            options.reset = true;
        else if (arg == "--offscreen")
            offscreen = true;
        else if (arg == "--free-ports")
            options.fixedPorts = false;
        else
            return uso();
    }
    if (options.home.empty())
        return uso();

    // Ctrl-C and SIGTERM are taken below, never by the default action, so
    // the children always stop in order; they run in groups of their own
    // and never see the terminal's signal.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    sigprocmask(SIG_BLOCK, &sinais, nullptr);

    try {
        zel::testing::DemoStore store(options);
        std::cout << "demo: preparing " << store.home().string() << std::endl;
        store.prepare();
        if (!start) {
            store.stop();
            std::cout << "demo: ready in " << store.home().string() << " (not started)" << std::endl;
            return 0;
        }
        std::cout << "demo: starting the store server, the fakes, the invoice service; loading the checkout"
                  << std::endl;
        store.start();

        std::vector<std::string> env;
        if (offscreen) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            const char *display = std::getenv("DISPLAY");
            std::string tela = display && *display ? display : "";
            if (tela.empty()) {
                tela = store.startXvfb();
                std::cout << "demo: no display; the checkout runs on Xvfb " << tela << std::endl;
            }
            env.push_back("DISPLAY=" + tela);
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        store.startChild("tessik", {store.program("tessik").string(), "--home", store.checkoutHome().string()}, env);

        std::cout << "\ndemo: the store runs (Ctrl-C stops it)\n"
                  << "  checkout home   " << store.checkoutHome().string() << "\n"
                  << "  operator        " << zel::testing::DemoStore::kOperador << " / "
                  << zel::testing::DemoStore::kSenhaOperador << "\n"
                  << "  supervisor      " << zel::testing::DemoStore::kSupervisor << " / "
                  << zel::testing::DemoStore::kSenhaSupervisor << "\n"
                  << "  store server    127.0.0.1:" << store.halvexPort() << "\n"
                  << "  invoice service 127.0.0.1:" << store.cobrelPort() << "\n"
                  << "  tax authority   https://127.0.0.1:" << store.sefazPort() << " (fake)\n"
                  << "  PIX bank        https://127.0.0.1:" << store.pixPort() << " (fake)\n"
                  << "  receipts        " << store.receiptsFolder().string() << "\n"
                  << "  cash drawer     " << store.drawerFile().string() << "\n"
                  << "  program output  " << store.logsFolder().string() << "\n"
                  << "  daily logs      " << (store.checkoutHome() / "Log").string() << " (checkout, agent), "
                  << (store.home() / "Halvex" / "Log").string() << ", " << (store.cobrelHome() / "Log").string()
                  << "\n"
                  << std::endl;

        bool avisado = false;
        for (;;) {
            timespec meioSegundo{0, 500'000'000};
            const int sinal = sigtimedwait(&sinais, nullptr, &meioSegundo);
            if (sinal == SIGINT || sinal == SIGTERM)
                break;
            if (!avisado && !store.childRunning("tessik")) {
                std::cout << "demo: the checkout ended; the store keeps running until Ctrl-C" << std::endl;
                avisado = true;
            }
        }
        std::cout << "\ndemo: stopping" << std::endl;
        store.stop();
        std::cout << "demo: stopped" << std::endl;
    } catch (const std::exception &e) {
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

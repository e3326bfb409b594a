// fake-tef-gp: a file-exchange TEF manager for tests, as a program.
//
//   fake-tef-gp --dir DIR [--script RULES] [--journal FILE] [--ledger FILE]
//
// Without arguments it reads ZEL_FAKE_TEF_DIR, ZEL_FAKE_TEF_SCRIPT,
// ZEL_FAKE_TEF_JOURNAL and ZEL_FAKE_TEF_LEDGER, so a TEF client can start it
// as its manager program. It watches DIR/req with inotify, answers in
// DIR/resp, writes its process id to DIR/fake-tef-gp.pid, and stops on
// SIGTERM or when DIR goes away. Journal and ledger default to
// DIR/fake-tef-gp.journal and DIR/fake-tef-gp.ledger.
#include "testing/fake_tef_manager.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_parar = 0;

void aoSinal(int)
{
    g_parar = 1;
}

std::string ambiente(const char *nome)
{
    const char *v = std::getenv(nome);
    return v ? v : "";
}

} // namespace

int main(int argc, char **argv)
{
    std::string pasta = ambiente("ZEL_FAKE_TEF_DIR");
    std::string script = ambiente("ZEL_FAKE_TEF_SCRIPT");
    std::string journal = ambiente("ZEL_FAKE_TEF_JOURNAL");
    std::string ledger = ambiente("ZEL_FAKE_TEF_LEDGER");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opcao = argv[i];
        if (opcao == "--dir")
            pasta = argv[i + 1];
        else if (opcao == "--script")
            script = argv[i + 1];
        else if (opcao == "--journal")
            journal = argv[i + 1];
        else if (opcao == "--ledger")
            ledger = argv[i + 1];
        else {
            std::cerr << "opção desconhecida: " << opcao << "\n";
            return 2;
        }
    }
    if (pasta.empty()) {
        std::cerr << "uso: fake-tef-gp --dir DIR [--script REGRAS] [--journal ARQ] [--ledger ARQ]\n";
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    zel::testing::FakeTefManager gp{pasta, zel::systemClock()};
    gp.setScript(script);
    gp.setJournalFile(journal.empty() ? fs::path(pasta) / "fake-tef-gp.journal" : fs::path(journal));
    gp.setLedgerFile(ledger.empty() ? fs::path(pasta) / "fake-tef-gp.ledger" : fs::path(ledger));
    const fs::path arquivoPid = fs::path(pasta) / "fake-tef-gp.pid";
    {
        std::ofstream out{arquivoPid.string() + ".tmp"};
        out << ::getpid() << "\n";
    }
    fs::rename(arquivoPid.string() + ".tmp", arquivoPid);

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) {
        inotify_add_watch(fd, gp.pastaReq().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
        inotify_add_watch(fd, gp.pastaResp().c_str(), IN_DELETE | IN_MOVED_FROM);
    }
    std::cout << "fake-tef-gp: " << pasta << std::endl;
    while (!g_parar) {
        std::error_code ec;
        if (!fs::is_directory(pasta, ec))
            break;
        while (gp.poll()) {
        }
        // Events wake us at once; the timeout covers scheduled (late) files
        // and a watch that could not be set.
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        } else if (fd < 0) {
            ::usleep(50 * 1000);
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::error_code ec;
    fs::remove(arquivoPid, ec);
    return 0;
}

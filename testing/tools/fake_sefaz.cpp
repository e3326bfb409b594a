// fake-sefaz: the fake tax authority as a program, for the demonstration
// store and the tests that run the whole store.
//
//   fake-sefaz --dir DIR [--status 107|108|500]
//              [--autorizacao 100|539|225|103|fechada|grande|ilegivel]
//
// The last three authorise the note and lose the answer: the connection
// closes after the headers, the answer passes the client's size cap, or it
// cannot be read. Every note sent is checked against the authority's
// business rules and refused by the first one it breaks.
//
// Serves HTTPS on 127.0.0.1 with a free port, written to DIR/port once it
// listens; its certificates are the test set (ZEL_TEST_CERTS_DIR when set).
// Every request is journalled to DIR/fake-sefaz.journal as one line of
// JSON: the path, and for a sent document its access key; each note
// authorised to DIR/autorizacoes.journal as "<key> <protocol>". It stops on
// SIGTERM or SIGINT.
//
// Driven from outside while it runs: while the file DIR/fora-do-ar exists
// the authority is out of reach (it stops listening; a connection is
// refused) and is back, on the same port and with what it recorded, once
// the file is gone; DIR/atraso-autorizacao holds the milliseconds the
// authorization service waits before it answers (the note is authorised
// meanwhile), none when the file is missing; while DIR/recusa-duplicadas
// exists a note whose number it already authorised is refused (204 for the
// same key, 539 for another), as the real authority does. The situation
// query answers from its own record: a key it authorised, or 217.
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/tools/tool_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using zel::testing::FakeSefaz;

namespace {

int uso()
{
    std::cerr << "uso: fake-sefaz --dir PASTA [--status 107|108|500] "
                 "[--autorizacao 100|539|225|103|fechada|grande|ilegivel]\n";
    return 2;
}

/// The access keys in a request body (the Id of each infNFe sent).
std::string chaves(const std::string &body)
{
    static const std::regex id(R"(Id=\"NFe([0-9]{44})\")");
    std::string lista;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
        lista += (lista.empty() ? "\"" : ",\"") + (*it)[1].str() + "\"";
    return "[" + lista + "]";
}

} // namespace

int main(int argc, char **argv)
{
    fs::path pasta;
    FakeSefaz::Status status = FakeSefaz::Status::Operating107;
    FakeSefaz::Authorization autorizacao = FakeSefaz::Authorization::Authorized100;
    using A = FakeSefaz::Authorization;
    const std::map<std::string, A> modos{{"100", A::Authorized100},  {"539", A::Rejected539},
                                         {"225", A::Batch225},       {"103", A::Receipt103},
                                         {"fechada", A::LostClosed}, {"grande", A::LostOversized},
                                         {"ilegivel", A::LostUnreadable}};
    for (int i = 1; i < argc; ++i) {
        const std::string opcao = argv[i];
        if (i + 1 >= argc)
            return uso();
        const std::string valor = argv[++i];
        if (opcao == "--dir")
            pasta = valor;
        else if (opcao == "--status" && (valor == "107" || valor == "108" || valor == "500"))
            status = valor == "107" ? FakeSefaz::Status::Operating107
                     : valor == "108" ? FakeSefaz::Status::Paralysed108
                                      : FakeSefaz::Status::HttpError500;
        else if (opcao == "--autorizacao" && modos.count(valor))
            autorizacao = modos.at(valor);
        else
            return uso();
    }
    if (pasta.empty())
        return uso();

    const sigset_t sinais = zel::testing::BlockStopSignals();

    try {
        fs::create_directories(pasta);
        std::mutex journalMutex;
        std::ofstream journal(pasta / "fake-sefaz.journal", std::ios::app | std::ios::binary);
        FakeSefaz sefaz;
        sefaz.setStatus(status);
        sefaz.setAuthorization(autorizacao);
        sefaz.setSituation(FakeSefaz::Situation::Recorded);
        // Each authorisation given, "<key> <protocol>": the crash harness's referee.
        sefaz.setJournal(pasta / "autorizacoes.journal");
        sefaz.setOnRequest([&](const zel::testing::FakeSefazRequest &r) {
            std::lock_guard lock{journalMutex};
            journal << "{\"path\":\"" << r.path << "\",\"chaves\":" << chaves(r.body) << "}\n" << std::flush;
        });
        zel::testing::PublishPort(pasta, sefaz.port());
        std::cout << "fake-sefaz: https://127.0.0.1:" << sefaz.port() << std::endl;
        std::atomic<bool> parar{false};
        std::thread controle([&] {
            while (!parar) {
                std::error_code ec;
                const bool fora = fs::exists(pasta / "fora-do-ar", ec);
                int atraso = 0;
                if (std::ifstream in(pasta / "atraso-autorizacao"); in)
                    in >> atraso;
                sefaz.setAuthorizationDelay(std::max(atraso, 0));
                sefaz.setDuplicateCheck(fs::exists(pasta / "recusa-duplicadas", ec));
                sefaz.setDown(fora);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        zel::testing::WaitForStopSignal(sinais);
        parar = true;
        controle.join();
        fs::remove(pasta / "port");
    } catch (const std::exception &e) {
        std::cerr << "fake-sefaz: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

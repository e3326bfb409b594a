// fake-bank-pix: the fake bank PIX API as a program, for the demonstration
// store.
//
//   fake-bank-pix --dir DIR [--banco N] [--client-id ID] [--client-secret S]
//                 [--consultas-ate-pagar N]
//
// Serves the profile of bank N (1 to 8; default 2, homologation) over HTTPS
// on 127.0.0.1 with a free port, written to DIR/port once it listens; its
// certificates are the test set (ZEL_TEST_CERTS_DIR when set). A charge is
// concluded after N queries (default 1). Every request is journalled to
// DIR/fake-bank-pix.journal as one line of JSON (method, path, and the
// charge's txid and status in the answer's place). Stops on SIGTERM or
// SIGINT, writing the journal of what it saw. Each charge concluded is
// appended to DIR/concluidas.journal at once ("<txid> <e2eid> <valor>").
//
// The payer: while the folder DIR/pagador exists, a charge is concluded only
// when it is paid, never by the queries; an empty file DIR/pagador/<txid>
// pays that charge, and is answered beside it, written whole, by
// <txid>.paga (concluded now), <txid>.ja-paga, <txid>.recusada (the charge
// was ended: the bank refuses the payment) or <txid>.desconhecida.
//
// While the file DIR/fora-do-ar exists the checkout cannot reach the bank:
// every call has its connection dropped unanswered; the payer still pays.
#include "testing/fake_bank_pix.h"
#include "testing/temp_dir.h"
#include "testing/tools/tool_support.h"

#include <signal.h>

#include <csignal>
#include <fstream>
#include <limits>
#include <ctime>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using zel::testing::FakeBankPix;

namespace {

int uso()
{
    std::cerr << "uso: fake-bank-pix --dir PASTA [--banco N] [--client-id ID] [--client-secret S]"
                 " [--consultas-ate-pagar N]\n";
    return 2;
}

std::string escapa(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path pasta;
    int banco = 2;
    int consultas = 1;
    std::string clientId = "zel-demo", clientSecret = "zel-demo-segredo";
    for (int i = 1; i < argc; ++i) {
        const std::string opcao = argv[i];
        if (i + 1 >= argc)
            return uso();
        const std::string valor = argv[++i];
        try {
            if (opcao == "--dir")
                pasta = valor;
            else if (opcao == "--banco")
                banco = std::stoi(valor);
            else if (opcao == "--client-id")
                clientId = valor;
            else if (opcao == "--client-secret")
                clientSecret = valor;
            else if (opcao == "--consultas-ate-pagar")
                consultas = std::stoi(valor);
            else
                return uso();
        } catch (const std::exception &) {
            return uso();
        }
    }
    if (pasta.empty() || banco < 1 || banco > 8)
        return uso();

    const sigset_t sinais = zel::testing::BlockStopSignals();

    try {
        fs::create_directories(pasta);
        FakeBankPix bank(FakeBankPix::profileFor(banco, false));
        bank.setCredentials(clientId, clientSecret);
        bank.setPollsUntilPaid(consultas);
        bank.setConcludedJournal(pasta / "concluidas.journal");
        zel::testing::PublishPort(pasta, bank.port());
        std::cout << "fake-bank-pix: " << bank.origin() << std::endl;
        const fs::path pagador = pasta / "pagador";
        const timespec passo{0, 20 * 1000 * 1000};
        for (;;) {
            if (sigtimedwait(&sinais, nullptr, &passo) > 0)
                break;
            std::error_code ec;
            bank.setUnreachable(fs::exists(pasta / "fora-do-ar", ec));
            const bool soPagador = fs::is_directory(pagador, ec);
            bank.setPollsUntilPaid(soPagador ? std::numeric_limits<int>::max() : consultas);
            if (!soPagador)
                continue;
            for (const auto &e : fs::directory_iterator(pagador, ec)) {
                const std::string txid = e.path().filename().string();
                if (e.path().has_extension())
                    continue;
                const char *resposta = "desconhecida";
                switch (bank.pay(txid)) {
                case FakeBankPix::Payment::Paid: resposta = "paga"; break;
                case FakeBankPix::Payment::AlreadyPaid: resposta = "ja-paga"; break;
                case FakeBankPix::Payment::Refused: resposta = "recusada"; break;
                case FakeBankPix::Payment::Unknown: break;
                }
                std::cout << "fake-bank-pix: pagamento de " << txid << ": " << resposta << std::endl;
                const fs::path tmp = pagador / (txid + ".resposta.tmp");
                { std::ofstream(tmp) << resposta << "\n"; }
                fs::rename(tmp, pagador / (txid + "." + resposta), ec);
                fs::remove(e.path(), ec);
            }
        }
        std::ofstream journal(pasta / "fake-bank-pix.journal", std::ios::app | std::ios::binary);
        for (const auto &r : bank.requests())
            journal << "{\"method\":\"" << r.method << "\",\"path\":\"" << escapa(r.path) << "\",\"token\":"
                    << (r.tokenRequest ? "true" : "false") << "}\n";
        fs::remove(pasta / "port");
    } catch (const std::exception &e) {
        std::cerr << "fake-bank-pix: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// A receipt printer swapped on the same port in the middle of a library load:
// twenty TEF vouchers through libferrant.so (ferrant-host, one load per run)
// on a network port where a cheque model (document station and reader
// answering their status) is replaced, after the fifth voucher, by a model
// that answers only its paper and cover status. The vouchers after the one
// that finds the swap are timed against the same vouchers on a printer that
// answers every request, the two runs alternating round by round (goal: at
// most 1.5). The voucher that finds the swap is printed beside them.
//
//   bench-printer-swap [ROUNDS]

#include "bench/bench_table.h"
#include "testing/fake_pos_printer.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kVias = 20;
constexpr int kTroca = 4;   // the swap follows this voucher's job

const std::string kStatus[] = {std::string("\x10\x04\x01", 3), std::string("\x10\x04\x02", 3),
                               std::string("\x10\x04\x04", 3)};

/// A printer of the Epson family answering every request: status, document
/// station and reader, capabilities (`capacidades`), maker, firmware, model
/// and serial.
void respondeTudo(zel::testing::FakePosPrinter &p, const std::string &capacidades)
{
    for (const auto &pedido : kStatus)
        p.responder(pedido, "\x12");
    p.responder(std::string("\x10\x04\x05", 3), "\x12");
    p.responder(std::string("\x10\x04\x08\x01", 4), "\x12");
    p.responder(std::string("\x1D\x49\x32", 3), capacidades);
    p.responder(std::string("\x1D\x49\x41", 3), "_1.01" + std::string(1, '\0'));
    p.responder(std::string("\x1D\x49\x42", 3), "_EPSON" + std::string(1, '\0'));
    p.responder(std::string("\x1D\x49\x43", 3), "_TM-T20" + std::string(1, '\0'));
    p.responder(std::string("\x1D\x49\x44", 3), "_X123" + std::string(1, '\0'));
}

/// Each voucher's milliseconds in one ferrant-host run; empty on a failure.
std::vector<double> vias(const zel::testing::FakePosPrinter &printer)
{
    zel::testing::TempDir home("bench-printer-swap");
    zel::testing::writeFile(home / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + printer.porta() + "\r\n");
    const auto r = zel::testing::runProgram({std::string(ZEL_BINARY_DIR) + "/module/boundary/ferrant-host", "--home",
                                             home.path().string(), "vias-tef", "tempos", std::to_string(kVias)});
    std::vector<double> tempos;
    for (std::size_t at = r.output.find("tempo "); at != std::string::npos; at = r.output.find("tempo ", at + 1)) {
        const auto igual = r.output.find('=', at);
        if (igual != std::string::npos)
            tempos.push_back(std::atof(r.output.c_str() + igual + 1));
    }
    if (r.exitCode != 0 || tempos.size() != static_cast<std::size_t>(kVias) ||
        r.output.find("via ") != std::string::npos) {
        std::fprintf(stderr, "ferrant-host vias-tef: %s\n", r.output.c_str());
        return {};
    }
    return tempos;
}

} // namespace

int main(int argc, char **argv)
{
    const int rodadas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    double trocada = 0, completa = 0, achou = 0;
    int medidas = 0;
    for (int i = 0; i < rodadas; ++i) {
        zel::testing::FakePosPrinter cheque, referencia;
        respondeTudo(cheque, "\x0A");       // a cutter and a document station
        respondeTudo(referencia, "\x02");   // a cutter
        std::map<std::string, std::string> soStatus;
        for (const auto &pedido : kStatus)
            soStatus[pedido] = "\x12";
        cheque.trocarDepois("VIA CLIENTE " + std::to_string(kTroca), soStatus);
        const auto a = vias(cheque), b = vias(referencia);
        if (a.empty() || b.empty())
            return 1;
        achou += a[kTroca + 1] / rodadas;
        for (int v = kTroca + 2; v < kVias; ++v) {
            trocada += a[v];
            completa += b[v];
            ++medidas;
        }
    }
    trocada /= medidas;
    completa /= medidas;
    const double razao = trocada / completa;
    std::printf("voucher finding the swap: %.1f ms\nvoucher after the swap: %.2f ms\nvoucher on a printer answering "
                "every request: %.2f ms\nratio: %.2f (goal <= 1.5)\n",
                achou, trocada, completa, razao);
    zel::bench::tableRow("TEF voucher after a printer swapped on the same port", zel::bench::formatted("%.2f ms", trocada),
                         zel::bench::formatted("printer answering all %.2f ms", completa), razao, "<= 1.5",
                         razao <= 1.5);
    zel::bench::infoRow("TEF voucher finding the swap (learning the new printer)", zel::bench::formatted("%.0f ms", achou),
                        zel::bench::formatted("printer answering all %.2f ms", completa), achou / completa,
                        "once per swap");
    return 0;
}

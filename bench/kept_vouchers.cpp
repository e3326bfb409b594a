// What a year of kept rows costs the vouchers and the store server's idle
// changed-only tick, in one run, each figure against the same work on a
// first day:
//  - the module's sale voucher of a sale without a note, its PIX voucher and
//    the instalment slips of a sale with an open part, each built by the
//    module's own code from a checkout database with 0 and with KEPT older
//    finished sales (two items and a payment each); CPU of this process (the
//    embedded engine included) per voucher; goal: each at most 1.5;
//  - the store server's changed-only load with nothing raised (what every
//    idle tick of a checkout asks), on a back office whose two points of
//    sale have 0 and FLAGS cleared flags each; CPU of the store server (this
//    process) and of the database server per tick; goal: at most 1.5.
//
//   bench-kept-vouchers [--kept N] [--flags N] [--rounds N] [--ticks N]

#include "bench/bench_table.h"
#include "bench/halvex_client.h"
#include "bench/halvex_seed.h"
#include "bench/process_cpu.h"
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"
#include "module/receipts/comprovantes.h"
#include "store_server/halvex_module.h"
#include "testing/checkout_seed.h"
#include "testing/firebird_server.h"
#include "testing/store_key.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zel;
using SteadyClock = std::chrono::steady_clock;

namespace {

double elapsed(SteadyClock::time_point since)
{
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// ---------------------------------------------------------------------------
// The vouchers

/// The three sales whose vouchers are built, after the kept ones.
struct Sales {
    int semNota = 0, pix = 0, aPrazo = 0;
};

int newSale(db::Connection &cx, const std::string &numero, double valor)
{
    cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA,"
               " VALORBRUTO, VALORLIQUIDO, DESCONTO, SESSAOCAIXAID, DATAEMISSAO) VALUES (?, '1', 'F', 1, '001', 'F',"
               " ?, ?, 0, 1, CURRENT_DATE)",
               {numero, valor, valor});
    const int id = cx.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0);
    for (int seq = 1; seq <= 2; ++seq)
        cx.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, STATUS, PRODUTOCODIGO, QUANTIDADE,"
                   " PRECOUNITARIO, PRECOTOTAL) VALUES (?, ?, 'F', ?, 1, ?, ?)",
                   {seq, id, "ITEM" + std::to_string(seq), valor / 2, valor / 2});
    return id;
}

void payment(db::Connection &cx, int venda, int parcela, double lancado, double baixado, const char *status,
             const char *pix = "")
{
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, FORMAPAGAMENTOID, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
               " VALORBAIXADO, STATUS, IDTRANSACAOPIX, NUMEROLANCAMENTO, CONTACAIXAID, SESSAOCAIXAID, DATAEMISSAO,"
               " DATAVENCIMENTO) VALUES (?, 1, ?, 2, ?, ?, ?, NULLIF(?, ''), ?, 1, 1, CURRENT_DATE, CURRENT_DATE)",
               {venda, parcela, lancado, baixado, std::string(status), std::string(pix),
                "DOC" + std::to_string(venda)});
}

Sales seedCheckout(db::Connection &cx, int kept)
{
    zel::testing::seed::PointOfSale(cx);
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (1, '1', 'DINHEIRO', 1, 'T')");
    if (kept > 0)
        zel::testing::seed::OlderSales(cx, kept);
    Sales s;
    s.semNota = newSale(cx, std::to_string(kept + 1), 30);
    payment(cx, s.semNota, 1, 30, 30, "B");
    s.pix = newSale(cx, std::to_string(kept + 2), 25);
    payment(cx, s.pix, 1, 25, 25, "B", "E2EBENCHPIX");
    s.aPrazo = newSale(cx, std::to_string(kept + 3), 100);
    payment(cx, s.aPrazo, 1, 50, 50, "B");
    payment(cx, s.aPrazo, 2, 50, 0, "A");
    return s;
}

struct VoucherCpu {
    double venda = 0, pix = 0, duplicatas = 0;  // CPU seconds per voucher
};

/// CPU seconds per call of `work` over `rounds` calls, after one warm-up.
double cpuPer(int rounds, const std::function<void()> &work)
{
    work();
    const double before = bench::cpuSeconds(0);
    for (int i = 0; i < rounds; ++i)
        work();
    return (bench::cpuSeconds(0) - before) / rounds;
}

VoucherCpu voucherCpu(int kept, int rounds)
{
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    const auto start = SteadyClock::now();
    const Sales s = seedCheckout(cx, kept);
    std::printf("checkout with %d kept sales (written in %.1f s)\n", kept, elapsed(start));
    std::fflush(stdout);
    VoucherCpu f;
    f.venda = cpuPer(rounds, [&] {
        if (!ferrant::MontarImpMov(cx, s.semNota).Contem("ITEM2"))
            throw std::runtime_error("the sale voucher lacks its items");
    });
    f.pix = cpuPer(rounds, [&] {
        const auto doc = ferrant::MontarImpPix(cx, s.pix);
        if (!doc || !doc->Contem("E2EBENCHPIX"))
            throw std::runtime_error("no PIX voucher");
    });
    f.duplicatas = cpuPer(rounds, [&] {
        const auto doc = ferrant::MontarImpDuplicatas(cx, s.aPrazo);
        if (!doc || !doc->Contem("2/2") || doc->Contem("1/2"))
            throw std::runtime_error("the instalment slips do not list the open part alone");
    });
    return f;
}

// ---------------------------------------------------------------------------
// The store server's idle tick

/// `flags` cleared product flags for each of the points of sale.
void clearedFlags(db::Connection &c, int pdvs, int flags)
{
    if (flags <= 0)
        return;
    c.executeRaw("EXECUTE BLOCK AS DECLARE P INTEGER = 0; DECLARE I INTEGER; BEGIN WHILE (P < " + std::to_string(pdvs) +
                 ") DO BEGIN I = 0; WHILE (I < " + std::to_string(flags) +
                 ") DO BEGIN INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
                 " VALUES (1, 'K' || LPAD(:I, 6, '0'), CASE MOD(:I, 3) WHEN 0 THEN 'PRODUTO' WHEN 1 THEN 'CLIENTE'"
                 " ELSE 'MOVIMENTO' END, 'B' || LPAD(:P, 2, '0'), 0); I = I + 1; END P = P + 1; END END");
}

std::string argumentFor(const std::string &pdv, const std::string &database)
{
    return "{\"CODPDV\":\"" + pdv + "\",\"DBPATHSERVER\":\"" + database + "\"}";
}

int run(int argc, char **argv)
{
    int kept = 200000, flags = 30000, rounds = 500, ticks = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--kept")
            kept = next();
        else if (a == "--flags")
            flags = next();
        else if (a == "--rounds")
            rounds = std::max(10, next());
        else if (a == "--ticks")
            ticks = std::max(10, next());
        else
            throw std::runtime_error("unknown option " + a);
    }
    zel::testing::TempDir home("bench-kept-vouchers");
    setHomeFolder(home.path());
    SetLogProgramName("bench-kept-vouchers");

    const VoucherCpu first = voucherCpu(0, rounds);
    const VoucherCpu year = voucherCpu(kept, rounds);
    const auto row = [&](const char *what, double a, double b) {
        std::printf("%s: %.2f ms CPU with 0 kept, %.2f ms with %d kept\n", what, a * 1e3, b * 1e3, kept);
        bench::tableRow(std::string(what) + ", " + std::to_string(kept) + " kept sales", bench::formatted("%.2f ms", b * 1e3),
                        bench::formatted("%.2f ms with 0 kept", a * 1e3), b / a, "<= 1.5", b / a <= 1.5);
    };
    row("sale voucher of a sale without a note", first.venda, year.venda);
    row("PIX voucher", first.pix, year.pix);
    row("instalment slips of a sale with an open part", first.duplicatas, year.duplicatas);

    constexpr int kPdvs = 2;
    zel::testing::FirebirdServer server({"vazia", "cheia"});
    const std::string schema = zel::testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
    std::vector<std::string> bancos;
    for (const auto &[alias, count] : {std::pair{std::string("vazia"), 0}, std::pair{std::string("cheia"), flags}}) {
        const auto start = SteadyClock::now();
        db::Connection c = server.createDatabase(alias, schema);
        bench::seedBackOffice(c, kPdvs, 0, 100);
        clearedFlags(c, kPdvs, count);
        std::printf("back office with %d cleared flags per point of sale (written in %.1f s)\n", count,
                    elapsed(start));
        std::fflush(stdout);
        bancos.push_back(server.connectionString(alias));
    }
    const halvex::THalvexSettings settings = bench::storeServerSettings(server, bancos);
    halvex::THalvexModule module(settings);
    module.ServiceCreate();
    module.ServiceStart();
    bench::Client client(module.Server()->Port(), settings.chaveLoja);
    const auto cpuNow = [&] { return bench::cpuSeconds(0) + bench::cpuSeconds(server.pid()); };
    const auto tick = [&](const std::string &banco, int p) {
        const std::string pdv = bench::pdvCode(p);
        const std::string reply =
            Cp1252ToUtf8(ZlibDecompress(client.ask("atualizacao_alterados;" + argumentFor(pdv, banco)), bench::kPayloadCap));
        if (reply.find("\"erro\"") != std::string::npos || reply.find("\"dados\"") == std::string::npos)
            throw std::runtime_error("point of sale " + pdv + ": " + reply.substr(0, 300));
    };
    // Both back offices in turns, each tick one point of sale's.
    std::vector<double> idle(bancos.size(), 0);
    for (std::size_t b = 0; b < bancos.size(); ++b)
        for (int p = 0; p < kPdvs; ++p)
            tick(bancos[b], p);  // the attachment opened and the statements prepared
    constexpr int kTurns = 5;
    for (int turn = 0; turn < kTurns; ++turn)
        for (std::size_t b = 0; b < bancos.size(); ++b) {
            const double before = cpuNow();
            for (int i = 0; i < ticks / kTurns; ++i)
                tick(bancos[b], i % kPdvs);
            idle[b] += cpuNow() - before;
        }
    module.ServiceStop();
    const double vazia = idle[0] / ticks, cheia = idle[1] / ticks;
    std::printf("store server idle changed-only tick: %.2f ms CPU (0 cleared flags), %.2f ms (%d per point of sale)\n",
                vazia * 1e3, cheia * 1e3, flags);
    bench::tableRow("store server CPU for an idle changed-only tick, " + std::to_string(flags) +
                        " cleared flags per point of sale",
                    bench::formatted("%.2f ms", cheia * 1e3), bench::formatted("%.2f ms with none", vazia * 1e3),
                    cheia / vazia, "<= 1.5", cheia / vazia <= 1.5);
    setHomeFolder({});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return zel::bench::runBenchmark("bench-kept-vouchers", [&] { return run(argc, argv); });
}

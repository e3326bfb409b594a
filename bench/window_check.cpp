// The full load's window check on a big back office: many checkouts asking
// their full load at once (in parts, as the sync agent asks it) with the
// windows of their latest sale and session ids to check, against the same
// loads asked without them, round by round in the same run (the two take
// turns going first). Each round's checkouts are other points of sale, so
// a round's ids are not read from pages the round before left in the
// cache. Prints each figure's median time, the database server's CPU per
// load and the ratio.
//
// Two figures: the first full load of each checkout after the upgrade,
// which reads its whole window (the back office has kept no range found
// whole yet), and the daily ones after it, each after `--daily` more sales
// of every point of sale, which read only what came since (goal: the median
// of those rounds' ratios at most 1.2).
//
//   bench-window-check [--pdvs N] [--sales N] [--products N] [--at-once N] [--rounds N] [--daily N]
//
// The back office holds `--sales` sales spread evenly over `--pdvs` points
// of sale of one branch, written in turn (the sales of one point of sale
// lie on pages shared with all the others, as in a store), and a cash
// session for every hundred sales of each point of sale. One id in fifty
// of each checkout is a sale cancelled before it was finished: never sent,
// absent from the back office, named missing by the check and passed by
// the range kept.

#include "bench/at_once.h"
#include "bench/bench_table.h"
#include "bench/halvex_client.h"
#include "bench/halvex_seed.h"
#include "bench/process_cpu.h"
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/retorno/ids_conferidos.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"
#include "store_server/halvex_module.h"
#include "testing/firebird_server.h"
#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int pdvs = 100;
    long long sales = 2'000'000;
    int products = 20'000;
    int atOnce = 50;
    int rounds = 6;
    int daily = 500;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (value <= 0)
            throw std::runtime_error("bad value for " + key);
        if (key == "--pdvs")
            o.pdvs = static_cast<int>(value);
        else if (key == "--sales")
            o.sales = value;
        else if (key == "--products")
            o.products = static_cast<int>(value);
        else if (key == "--at-once")
            o.atOnce = static_cast<int>(value);
        else if (key == "--rounds")
            o.rounds = static_cast<int>(value);
        else if (key == "--daily")
            o.daily = static_cast<int>(value);
        else
            throw std::runtime_error("unknown option " + key);
    }
    if (o.atOnce > o.pdvs)
        throw std::runtime_error("--at-once above --pdvs");
    return o;
}

/// A link to the store server from a loopback address of its own
/// (127.0.0.2 on): the store server holds at most a few links per address,
/// and the checkouts of a store each have theirs.
net::Socket connectFrom(int k, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    net::Socket socket(fd);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002u + static_cast<std::uint32_t>(k % 250));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        throw std::runtime_error("cannot connect to the store server");
    return socket;
}

/// A checkout's secure link from its own address.
std::unique_ptr<bench::Client> checkoutLink(int k, std::uint16_t port, const net::StoreKey &key)
{
    return std::make_unique<bench::Client>(connectFrom(k, port), key, std::chrono::seconds(300),
                                           std::chrono::seconds(30));
}

std::string pdvCode(int p)
{
    char code[16];
    std::snprintf(code, sizeof code, "W%03d", p);
    return code;
}

/// One id in kCancelada of each checkout (those at kCancelada / 2 past a
/// multiple) is a sale cancelled before it was finished.
constexpr long long kCancelada = 50;

bool cancelada(long long id)
{
    return id % kCancelada == kCancelada / 2;
}

/// The ranges of `janela` a checkout marked as sent: all but the cancelled.
std::string enviadas(const retorno::TFaixaIds &janela)
{
    std::vector<retorno::TFaixaIds> faixas;
    for (long long id = janela.de; id <= janela.ate; ++id)
        if (cancelada(id))
            continue;
        else if (!faixas.empty() && faixas.back().ate + 1 == id)
            faixas.back().ate = id;
        else
            faixas.push_back({id, id});
    return retorno::TextoFaixas(faixas);
}

/// `n` more sales of each point of sale of `pdvs`, after its last id
/// (`ultimo`, moved on), the cancelled ones left out as in the seeding.
void maisVendas(db::Connection &c, const std::vector<int> &pdvs, std::vector<long long> &ultimo, int n,
                long long &idMov)
{
    for (const int p : pdvs) {
        char pdv[16];
        std::snprintf(pdv, sizeof pdv, "W%03d", p);
        c.executeRaw("EXECUTE BLOCK AS DECLARE ID BIGINT = " + std::to_string(ultimo[p] + 1) +
                     "; DECLARE M BIGINT = " + std::to_string(idMov + 1) + "; BEGIN WHILE (ID <= " +
                     std::to_string(ultimo[p] + n) + ") DO BEGIN IF (MOD(ID, " + std::to_string(kCancelada) +
                     ") <> " + std::to_string(kCancelada / 2) +
                     ") THEN INSERT INTO TMOV (CODEMPRESA, IDMOV, CODFILIAL, CODPONTOVENDA, IDTESSIK, NUMEROMOV,"
                     " SERIE, STATUS) VALUES (1, :M, 1, '" + pdv + "', :ID, :ID, " + std::to_string(p) +
                     ", 'F'); ID = ID + 1; M = M + 1; END END");
        ultimo[p] += n;
        idMov += n;
    }
}

/// The points of sale, then the sales and sessions, in blocks of a
/// transaction each.
void seedSales(db::Connection &c, const Options &o)
{
    c.executeRaw("EXECUTE BLOCK AS DECLARE P INTEGER = 0; BEGIN WHILE (P < " + std::to_string(o.pdvs) +
                 ") DO BEGIN INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, SERIE)"
                 " VALUES (1, 'W' || LPAD(:P, 3, '0'), 1, 'PDV ' || :P, :P); P = P + 1; END END");
    constexpr long long kBloco = 250'000;
    for (long long de = 0; de < o.sales; de += kBloco) {
        const long long ate = std::min(o.sales, de + kBloco);
        c.executeRaw("EXECUTE BLOCK AS DECLARE I BIGINT = " + std::to_string(de) +
                     "; DECLARE P INTEGER; DECLARE ID INTEGER; DECLARE PDV VARCHAR(4); BEGIN WHILE (I < " +
                     std::to_string(ate) + ") DO BEGIN P = MOD(I, " + std::to_string(o.pdvs) + "); ID = I / " +
                     std::to_string(o.pdvs) +
                     " + 1; PDV = 'W' || LPAD(:P, 3, '0');"
                     " IF (MOD(ID, 100) = 1) THEN INSERT INTO FSESSAOCAIXA (CODEMPRESA, IDSESSAO, CODCAIXA, CODFILIAL,"
                     "  KEYPDV, CODPONTOVENDA, IDTESSIK) VALUES (1, :I + 1, '01', 1, :PDV || '/' || (:ID / 100 + 1),"
                     "  :PDV, :ID / 100 + 1);"
                     " IF (MOD(ID, " + std::to_string(kCancelada) + ") <> " + std::to_string(kCancelada / 2) +
                     ") THEN INSERT INTO TMOV (CODEMPRESA, IDMOV, CODFILIAL, CODPONTOVENDA, IDTESSIK, NUMEROMOV,"
                     "  SERIE, STATUS) VALUES (1, :I + 1, 1, :PDV, :ID, :ID, :P, 'F');"
                     " I = I + 1; END END");
        std::cout << "  " << ate << " sales written" << std::endl;
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmark("bench-window-check", [&] {
        const Options o = parse(argc, argv);
        testing::TempDir home("bench-window");
        setHomeFolder(home.path());
        SetLogProgramName("bench-window");

        std::cout << "Starting a private Firebird server and seeding the back office (" << o.pdvs
                  << " points of sale, " << o.sales << " sales, " << o.products << " products)..." << std::endl;
        const auto seedStart = Clock::now();
        testing::FirebirdServer server({"retaguarda"});
        const std::string schema = testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
        db::Connection c = server.createDatabase("retaguarda", schema);
        bench::seedBackOffice(c, 0, 0, o.products);
        seedSales(c, o);
        // The database server collects nothing of these later, in the timing.
        c.execute("SELECT COUNT(*) FROM TMOV");
        std::cout << "  seeded in " << std::chrono::duration<double>(Clock::now() - seedStart).count() << " s"
                  << std::endl;
        const std::string database = server.connectionString("retaguarda");

        halvex::THalvexSettings settings = bench::storeServerSettings(server, {database});
        halvex::THalvexModule module(settings);
        module.ServiceCreate();
        module.ServiceStart();
        const std::uint16_t port = module.Server()->Port();

        // Each point of sale's checkout: its last sale and session ids are
        // those the back office holds (or gave to a cancelled sale), the
        // windows end there; with them go the ranges it sent.
        const long long vendasPorPdv = o.sales / o.pdvs;
        std::vector<long long> ultimo(o.pdvs, vendasPorPdv);
        long long idMov = o.sales;
        const auto command = [&](int p, bool janelas) {
            std::string arg = "{\"CODPDV\":\"" + pdvCode(p) + "\",\"DBPATHSERVER\":\"" + database +
                              "\",\"CARGAEMPARTES\":\"T\"";
            if (janelas) {
                const auto vendas = retorno::JanelaConferida(ultimo[p]);
                const auto sessoes = retorno::JanelaConferida((vendasPorPdv - 1) / 100 + 1);
                if (vendas)
                    arg += std::string(",\"") + retorno::kMembroConfereVendas + "\":\"" +
                           retorno::TextoFaixas({*vendas}) + "\",\"" + retorno::kMembroVendasEnviadas + "\":\"" +
                           enviadas(*vendas) + "\"";
                if (sessoes)
                    arg += std::string(",\"") + retorno::kMembroConfereSessoes + "\":\"" +
                           retorno::TextoFaixas({*sessoes}) + "\"";
            }
            return "atualizacao_completa;" + arg + "}";
        };

        struct Figure {
            std::vector<double> seconds; // each round's, in order
            double databaseCpu = 0;
            int loads = 0;
        };
        // The points of sale of a round: `o.atOnce` from `primeiro` on,
        // spread over all of them.
        const auto pdvsDaRodada = [&](int primeiro) {
            std::vector<int> pdvs;
            for (int k = 0; k < o.atOnce; ++k)
                pdvs.push_back((primeiro + k * (o.pdvs / o.atOnce)) % o.pdvs);
            return pdvs;
        };
        // One round: those checkouts asking at once, each on its own link.
        const auto round = [&](Figure &f, int primeiro, bool janelas) {
            const std::vector<int> pdvs = pdvsDaRodada(primeiro);
            std::vector<std::unique_ptr<bench::Client>> clients;
            for (int k = 0; k < o.atOnce; ++k)
                clients.push_back(checkoutLink(k, port, settings.chaveLoja));
            std::vector<std::string> commands, last(o.atOnce);
            for (int k = 0; k < o.atOnce; ++k)
                commands.push_back(command(pdvs[k], janelas));
            const std::vector<std::string> errors = bench::togetherAtOnce(
                o.atOnce, [&](int k) { last[k] = clients[k]->ask(commands[k]); },
                [&](const std::function<void()> &work) {
                    const double cpu = bench::cpuSeconds(server.pid());
                    const auto start = Clock::now();
                    work();
                    f.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                    f.databaseCpu += bench::cpuSeconds(server.pid()) - cpu;
                });
            f.loads += o.atOnce;
            // Checked after the timing: each load ended in its last part,
            // and with the windows it names only cancelled sales missing.
            const std::string membro = std::string("\"") + retorno::kMembroVendasFaltantes + "\":\"";
            for (int k = 0; k < o.atOnce; ++k) {
                if (!errors[k].empty())
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": " + errors[k]);
                const std::string text = Cp1252ToUtf8(ZlibDecompress(last[k], bench::kPayloadCap));
                if (text.find("\"FIM\":\"T\"") == std::string::npos || text.find("\"erro\"") != std::string::npos)
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": not the last part: " + text.substr(0, 300));
                const std::size_t at = text.find(membro);
                bool certo = (at != std::string::npos) == janelas;
                if (certo && janelas) {
                    const std::size_t de = at + membro.size();
                    const auto faixas =
                        retorno::LerFaixas(std::string_view(text).substr(de, text.find('"', de) - de), 1'000'000);
                    certo = faixas.has_value();
                    for (const retorno::TFaixaIds &f : faixas.value_or(std::vector<retorno::TFaixaIds>{}))
                        for (long long id = f.de; id <= f.ate; ++id)
                            certo = certo && cancelada(id);
                }
                if (!certo)
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": unexpected window answer: " +
                                             text.substr(text.size() > 300 ? text.size() - 300 : 0));
            }
        };
        // A pair of rounds on the same checkouts, with and without the
        // windows, taking turns going first.
        const auto pair = [&](Figure &with, Figure &without, int primeiro, bool withFirst) {
            if (withFirst) {
                round(with, primeiro, true);
                round(without, primeiro, false);
            } else {
                round(without, primeiro, false);
                round(with, primeiro, true);
            }
        };
        const auto ratioOf = [](const Figure &with, const Figure &without) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < with.seconds.size(); ++r)
                ratios.push_back(with.seconds[r] / without.seconds[r]);
            return median(ratios);
        };
        const auto report = [&](const char *what, const Figure &with, const Figure &without) {
            std::printf("  %s\n", what);
            std::printf("    with the window check  : median %.2f s a round, database server CPU %.1f ms a load\n",
                        median(with.seconds), 1000 * with.databaseCpu / with.loads);
            std::printf("    without it             : median %.2f s a round, database server CPU %.1f ms a load\n",
                        median(without.seconds), 1000 * without.databaseCpu / without.loads);
            std::printf("    with / without, time   : %.2f (%zu rounds)\n", ratioOf(with, without),
                        with.seconds.size());
        };

        Figure warmUp;
        round(warmUp, 0, false); // the store server's kept attachments opened
        // The first load of every checkout after the upgrade: the whole
        // window read, the range found whole kept.
        Figure firstWith, firstWithout;
        const int passo = std::max(1, o.pdvs / o.atOnce);
        for (int k = 0; k < passo; ++k)
            pair(firstWith, firstWithout, 1 + k, k % 2 == 0);
        // Then day after day: each round's checkouts sold `o.daily` more.
        Figure with, without;
        for (int r = 0; r < o.rounds; ++r) {
            const int primeiro = 1 + r;
            maisVendas(c, pdvsDaRodada(primeiro), ultimo, o.daily, idMov);
            pair(with, without, primeiro, r % 2 == 0);
        }
        const double ratio = ratioOf(with, without);
        std::printf("full loads in parts, %d at once (%d points of sale, %lld sales, %lld per point of sale, "
                    "one id in %lld a cancelled sale, %d products)\n",
                    o.atOnce, o.pdvs, o.sales, vendasPorPdv, kCancelada, o.products);
        report("the first load after the upgrade (the whole window read)", firstWith, firstWithout);
        report(("the next ones, each after " + std::to_string(o.daily) + " more sales (goal <= 1.2 on the median)")
                   .c_str(),
               with, without);
        bench::tableRow(std::to_string(o.atOnce) + " full loads at once with the window check (" +
                            std::to_string(o.sales) + " sales, " + std::to_string(o.pdvs) + " points of sale, " +
                            std::to_string(o.daily) + " new each)",
                        bench::formatted("%.2f s", median(with.seconds)),
                        bench::formatted("without the check %.2f s", median(without.seconds)), ratio,
                        "<= 1.2 (median of the rounds)", ratio <= 1.2);
        module.ServiceStop();
        return 0;
    });
}

// The full load's window check on a big back office: many checkouts asking
// their full load at once (in parts, as the sync agent asks it) with the
// windows of their latest sale and session ids to check, against the same
// loads asked without them, round by round in the same run (the two take
// turns going first). Each round's checkouts are other points of sale, so
// a round's ids are not read from pages the round before left in the
// cache. Prints each figure's median time, the database server's CPU per
// load and the ratio (goal: the median of the rounds' ratios at most 1.2).
//
//   bench-window-check [--pdvs N] [--sales N] [--products N] [--at-once N] [--rounds N]
//
// The back office holds `--sales` sales spread evenly over `--pdvs` points
// of sale of one branch, written in turn (the sales of one point of sale
// lie on pages shared with all the others, as in a store), and a cash
// session for every hundred sales of each point of sale.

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
                     " INSERT INTO TMOV (CODEMPRESA, IDMOV, CODFILIAL, CODPONTOVENDA, IDTESSIK, NUMEROMOV, SERIE, STATUS)"
                     "  VALUES (1, :I + 1, 1, :PDV, :ID, :ID, :P, 'F');"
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
        // those the back office holds, the windows end there.
        const long long vendasPorPdv = o.sales / o.pdvs;
        const auto command = [&](int p, bool janelas) {
            std::string arg = "{\"CODPDV\":\"" + pdvCode(p) + "\",\"DBPATHSERVER\":\"" + database +
                              "\",\"CARGAEMPARTES\":\"T\"";
            if (janelas) {
                const auto vendas = retorno::JanelaConferida(vendasPorPdv);
                const auto sessoes = retorno::JanelaConferida((vendasPorPdv - 1) / 100 + 1);
                if (vendas)
                    arg += std::string(",\"") + retorno::kMembroConfereVendas + "\":\"" +
                           retorno::TextoFaixas({*vendas}) + "\"";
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
        // One round: `o.atOnce` checkouts (points of sale from `primeiro`
        // on, spread over all of them) asking at once, each on its own link.
        const auto round = [&](Figure &f, int primeiro, bool janelas) {
            std::vector<int> pdvs;
            for (int k = 0; k < o.atOnce; ++k)
                pdvs.push_back((primeiro + k * (o.pdvs / o.atOnce)) % o.pdvs);
            std::vector<std::unique_ptr<bench::Client>> clients;
            for (int k = 0; k < o.atOnce; ++k)
                clients.push_back(checkoutLink(k, port, settings.chaveLoja));
            std::vector<std::string> last(o.atOnce), errors(o.atOnce);
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int k = 0; k < o.atOnce; ++k)
                threads.emplace_back([&, k] {
                    ++ready;
                    while (!go)
                        std::this_thread::yield();
                    try {
                        last[k] = clients[k]->ask(command(pdvs[k], janelas));
                    } catch (const std::exception &e) {
                        errors[k] = e.what();
                    }
                });
            while (ready < o.atOnce)
                std::this_thread::yield();
            const double cpu = bench::cpuSeconds(server.pid());
            const auto start = Clock::now();
            go = true;
            for (auto &t : threads)
                t.join();
            f.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            f.databaseCpu += bench::cpuSeconds(server.pid()) - cpu;
            f.loads += o.atOnce;
            // Checked after the timing: each load ended in its last part,
            // and with the windows it names nothing missing.
            for (int k = 0; k < o.atOnce; ++k) {
                if (!errors[k].empty())
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": " + errors[k]);
                const std::string text = Cp1252ToUtf8(ZlibDecompress(last[k], bench::kPayloadCap));
                if (text.find("\"FIM\":\"T\"") == std::string::npos || text.find("\"erro\"") != std::string::npos)
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": not the last part: " + text.substr(0, 300));
                const bool nomeia = text.find(retorno::kMembroVendasFaltantes) != std::string::npos;
                if (nomeia != janelas ||
                    (janelas && text.find(std::string("\"") + retorno::kMembroVendasFaltantes + "\":\"\"") ==
                                    std::string::npos))
                    throw std::runtime_error(pdvCode(pdvs[k]) + ": unexpected window answer: " +
                                             text.substr(text.size() > 300 ? text.size() - 300 : 0));
            }
        };

        Figure with, without, warmUp;
        round(warmUp, 0, false); // the store server's kept attachments opened
        for (int r = 0; r < o.rounds; ++r) {
            const int primeiro = 1 + r;
            if (r % 2 == 0) {
                round(with, primeiro, true);
                round(without, primeiro, false);
            } else {
                round(without, primeiro, false);
                round(with, primeiro, true);
            }
        }
        std::vector<double> ratios;
        for (std::size_t r = 0; r < with.seconds.size(); ++r)
            ratios.push_back(with.seconds[r] / without.seconds[r]);
        const double ratio = median(ratios);
        double sumWith = 0, sumWithout = 0;
        for (double s : with.seconds)
            sumWith += s;
        for (double s : without.seconds)
            sumWithout += s;
        std::printf("full loads in parts, %d at once (%d points of sale, %lld sales, %lld per point of sale, "
                    "%d products), %d rounds\n",
                    o.atOnce, o.pdvs, o.sales, vendasPorPdv, o.products, o.rounds);
        std::printf("  with the window check    : median %.2f s a round, database server CPU %.1f ms a load\n",
                    median(with.seconds), 1000 * with.databaseCpu / with.loads);
        std::printf("  without it               : median %.2f s a round, database server CPU %.1f ms a load\n",
                    median(without.seconds), 1000 * without.databaseCpu / without.loads);
        std::printf("  with / without, time     : %.2f (all rounds %.2f; goal <= 1.2 on the median of the rounds)\n",
                    ratio, sumWith / sumWithout);
        bench::tableRow(std::to_string(o.atOnce) + " full loads at once with the window check (" +
                            std::to_string(o.sales) + " sales, " + std::to_string(o.pdvs) + " points of sale)",
                        bench::formatted("%.2f s", median(with.seconds)),
                        bench::formatted("without the check %.2f s", median(without.seconds)), ratio,
                        "<= 1.2 (median of the rounds)", ratio <= 1.2);
        module.ServiceStop();
        return 0;
    });
}

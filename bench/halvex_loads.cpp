// Changed-only loads of the store server under load, each confirmed as the
// sync agent does once it has committed it: 50 checkouts asking at once
// over the store's secure link, against the database work of the same loads
// done alone at the same concurrency (as many attachments at once as the
// store server's turns on the back office, 8 by default); the same 50 over
// a clear link; and one checkout asking the same loads in turn. One private
// Firebird server, one store server taking both links, in the same run; the
// rounds of the three at-once figures take turns. Prints the throughputs
// and the ratios (the goals, on the median of the rounds' ratios: at least
// 0.9 of the database work alone; the secure link within 1.1 of the clear
// one), then the size of a full load of
// 100 000 products against the 64 MiB payload cap.
//
//   bench-halvex-loads [--rounds N] [--pdvs N] [--rows N] [--products N] [--cargas-simultaneas N]

#include "bench/at_once.h"
#include "bench/bench_table.h"
#include "bench/halvex_client.h"
#include "bench/halvex_load_work.h"
#include "bench/halvex_seed.h"
#include "bench/process_cpu.h"
#include "common/app/home.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/net/frame.h"
#include "common/net/socket.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"
#include "store_server/halvex_module.h"
#include "testing/firebird_server.h"
#include "testing/store_key.h"
#include "testing/temp_dir.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Client;
using bench::kPayloadCap;

struct Options {
    int rounds = 12;
    int pdvs = 50;
    int rows = 500;
    int products = 100000;
    int cargasSimultaneas = -1; // the store server's default
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        // A turn limit of 0 is the store server's "no limit".
        if (value < 0 || (value == 0 && key != "--cargas-simultaneas"))
            throw std::runtime_error("bad value for " + key);
        if (key == "--rounds")
            o.rounds = value;
        else if (key == "--pdvs")
            o.pdvs = value;
        else if (key == "--rows")
            o.rows = value;
        else if (key == "--products")
            o.products = value;
        else if (key == "--cargas-simultaneas")
            o.cargasSimultaneas = value;
        else
            throw std::runtime_error("unknown option " + key);
    }
    return o;
}

/// CPU seconds of this process (store server and clients) and of the database server.
struct Cpu {
    double here = 0;
    double database = 0;
};
Cpu cpuNow(pid_t databaseServer)
{
    return {bench::cpuSeconds(0), bench::cpuSeconds(databaseServer)};
}
/// Adds the CPU used since `from` to `total`.
void addCpu(Cpu &total, const Cpu &from, pid_t databaseServer)
{
    const Cpu now = cpuNow(databaseServer);
    total.here += now.here - from.here;
    total.database += now.database - from.database;
}

std::string argument(const std::string &pdv, const std::string &database, const std::string &extra)
{
    return "{\"CODPDV\":\"" + pdv + "\",\"DBPATHSERVER\":\"" + database + "\"," + extra + "}";
}

/// The id of a load to confirm, from the head of its deflated reply
/// ({"IDCARGA":"...","dados":...}): only those bytes are inflated here.
std::string loadId(const std::string &deflated)
{
    char head[128];
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("zlib");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef *>(head);
    z.avail_out = sizeof head;
    inflate(&z, Z_SYNC_FLUSH);
    const std::string text(head, sizeof head - z.avail_out);
    inflateEnd(&z);
    const std::string prefix = "{\"IDCARGA\":\"";
    const std::size_t end = text.find('"', prefix.size());
    if (text.rfind(prefix, 0) != 0 || end == std::string::npos)
        throw std::runtime_error("a reply without a load id: " + text);
    return text.substr(prefix.size(), end - prefix.size());
}

/// Checks a changed-only reply as it came (deflated): no error, every
/// flagged product present.
void checkReply(const std::string &deflated, int rows, const std::string &pdv)
{
    const std::string reply = Cp1252ToUtf8(ZlibDecompress(deflated, kPayloadCap));
    const auto json = json::StrToBasicJson(reply);
    const json::TBasicJson *dados = json->Find("dados");
    if (!dados || dados->JsonType() != json::TJSonType::jtArray)
        throw std::runtime_error("point of sale " + pdv + ": not a load reply: " + reply.substr(0, 300));
    for (std::size_t i = 0; i < dados->Count(); ++i) {
        const json::TBasicJson &dataset = dados->Child(i).Child(0);
        if (dataset.Key() == "Produtos") {
            if (dataset.Count() != static_cast<std::size_t>(rows))
                throw std::runtime_error("point of sale " + pdv + ": " + std::to_string(dataset.Count()) +
                                         " products instead of " + std::to_string(rows));
            return;
        }
    }
    throw std::runtime_error("point of sale " + pdv + ": no products in " + reply.substr(0, 300));
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const Options o = parse(argc, argv);
        testing::TempDir home("bench-halvex");
        setHomeFolder(home.path());
        SetLogProgramName("bench-halvex");

        std::cout << "Starting a private Firebird server and seeding the back office..." << std::endl;
        testing::FirebirdServer server({"retaguarda"});
        const std::string schema =
            testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
        db::Connection c = server.createDatabase("retaguarda", schema);
        bench::seedBackOffice(c, o.pdvs, o.rows, o.products);
        const std::string database = server.connectionString("retaguarda");

        // The store's key, and the clear link of checkouts without it.
        halvex::THalvexSettings settings = bench::storeServerSettings(server, {database});
        settings.linkAberto = true;
        if (o.cargasSimultaneas >= 0)
            settings.cargasSimultaneas = static_cast<std::size_t>(o.cargasSimultaneas);
        halvex::THalvexModule module(settings);
        module.ServiceCreate();
        module.ServiceStart();
        const std::uint16_t port = module.Server()->Port();

        std::vector<std::string> commands;
        for (int p = 0; p < o.pdvs; ++p)
            commands.push_back("atualizacao_alterados;" + argument(bench::pdvCode(p), database, "\"CONFIRMACARGA\":\"T\""));
        // A load and its confirmation, as a checkout asks them.
        const auto loadAndConfirm = [&](Client &client, int p) {
            std::string reply = client.ask(commands[p]);
            const std::string confirm = client.ask(
                "confirma_alterados;" + argument(bench::pdvCode(p), database, "\"IDCARGA\":\"" + loadId(reply) + "\""));
            if (Cp1252ToUtf8(ZlibDecompress(confirm, 4096)).find("\"erro\"") != std::string::npos)
                throw std::runtime_error("point of sale " + bench::pdvCode(p) + ": confirmation refused");
            return reply;
        };
        const auto checkConfirmed = [&] {
            if (const int left = c.execute("SELECT COUNT(*) FROM TINTEGRACAOEXP WHERE SYNC_FLAG = 1").getInt(std::size_t{0}))
                throw std::runtime_error(std::to_string(left) + " flags left raised after the confirmed loads");
        };

        // Loads timed, and CPU counted over the timed parts only (not the checks).
        struct Figure {
            Clock::duration time{};
            std::vector<double> roundSeconds; // each round's time, in order
            Cpu cpu;
            int loads = 0;
            double seconds() const { return std::chrono::duration<double>(time).count(); }
            double rate() const { return loads / seconds(); }
        };
        const auto timed = [&](Figure &f, const std::function<void()> &work) {
            const Cpu cpu = cpuNow(server.pid());
            const auto start = Clock::now();
            work();
            f.time += Clock::now() - start;
            f.roundSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            addCpu(f.cpu, cpu, server.pid());
            f.loads += o.pdvs;
        };

        // The reference of earlier goals: one checkout asking every point
        // of sale's load in turn.
        Figure alone;
        {
            Client client(port, settings.chaveLoja);
            std::vector<std::string> replies(o.pdvs);
            for (int r = 0; r < o.rounds; ++r) {
                bench::raiseFlags(c);
                timed(alone, [&] {
                    for (int p = 0; p < o.pdvs; ++p)
                        replies[p] = loadAndConfirm(client, p);
                });
                for (int p = 0; p < o.pdvs; ++p)
                    checkReply(replies[p], o.rows, bench::pdvCode(p));
                checkConfirmed();
            }
        }

        // Every checkout at once, each on its own link.
        const auto connect = [&](const net::StoreKey &key) {
            std::vector<std::unique_ptr<Client>> clients;
            for (int p = 0; p < o.pdvs; ++p)
                clients.push_back(std::make_unique<Client>(port, key));
            return clients;
        };
        const auto atOnce = [&](std::vector<std::unique_ptr<Client>> &clients, Figure &f) {
            bench::raiseFlags(c);
            std::vector<std::string> replies(o.pdvs);
            const std::vector<std::string> errors = bench::togetherAtOnce(
                o.pdvs, [&](int p) { replies[p] = loadAndConfirm(*clients[p], p); },
                [&](const std::function<void()> &work) { timed(f, work); });
            for (const auto &e : errors)
                if (!e.empty())
                    throw std::runtime_error(e);
            for (int p = 0; p < o.pdvs; ++p)
                checkReply(replies[p], o.rows, bench::pdvCode(p));
            checkConfirmed();
        };
        // The same loads' database work alone, with as many attachments at
        // once as the store server has turns on the back office.
        const int turns = settings.cargasSimultaneas ? static_cast<int>(settings.cargasSimultaneas) : o.pdvs;
        std::vector<std::unique_ptr<bench::LoadWork>> attachments;
        for (int a = 0; a < turns; ++a)
            attachments.push_back(std::make_unique<bench::LoadWork>(server.params("retaguarda"), o.rows, true));
        const auto databaseAlone = [&](Figure &f) {
            bench::raiseFlags(c);
            timed(f, [&] { bench::allAtOnce(attachments, o.pdvs); });
            checkConfirmed();
        };

        auto secureClients = connect(settings.chaveLoja);
        auto clearClients = connect({});
        Figure secure, clear, ceiling;
        {
            Figure warmUp; // the store server's kept attachments opened
            atOnce(secureClients, warmUp);
        }
        const std::vector<std::function<void()>> figures = {[&] { atOnce(secureClients, secure); },
                                                            [&] { atOnce(clearClients, clear); },
                                                            [&] { databaseAlone(ceiling); }};
        for (int r = 0; r < o.rounds; ++r)
            for (std::size_t k = 0; k < figures.size(); ++k)
                figures[(r + k) % figures.size()]();

        std::printf("changed-only loads, each confirmed (%d points of sale x %d rounds, %d flagged products each)\n",
                    o.pdvs, o.rounds, o.rows);
        std::printf("  one client in turn               : %8.1f loads/s (%.2f s)\n", alone.rate(), alone.seconds());
        std::printf("  %2d clients at once, secure link  : %8.1f loads/s (%.2f s)\n", o.pdvs, secure.rate(),
                    secure.seconds());
        std::printf("  %2d clients at once, clear link   : %8.1f loads/s (%.2f s)\n", o.pdvs, clear.rate(),
                    clear.seconds());
        std::printf("  database work alone, %2d at once  : %8.1f loads/s (%.2f s)\n", turns, ceiling.rate(),
                    ceiling.seconds());
        // The goals are judged on the median of the rounds' ratios, each
        // figure's round beside the others' of the same round: a burst of
        // other work on the machine spoils a round or two, not the figure.
        const auto medianRatio = [&](const Figure &num, const Figure &den) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < num.roundSeconds.size() && r < den.roundSeconds.size(); ++r)
                ratios.push_back(num.roundSeconds[r] / den.roundSeconds[r]);
            std::sort(ratios.begin(), ratios.end());
            const std::size_t n = ratios.size();
            return n == 0 ? 0.0 : n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        };
        const double againstCeiling = medianRatio(ceiling, secure); // a rate ratio: the time ratio reversed
        const double secureVsClear = medianRatio(secure, clear);
        std::printf("  at once (secure) / database alone: %8.2f (all rounds %.2f; goal >= 0.9 on the median of the "
                    "rounds)\n",
                    againstCeiling, secure.rate() / ceiling.rate());
        std::printf("  secure / clear, time             : %8.2f (all rounds %.2f; goal <= 1.1 on the median of the "
                    "rounds)\n",
                    secureVsClear, secure.seconds() / clear.seconds());
        std::printf("  at once (secure) / in turn       : %8.2f\n", secure.rate() / alone.rate());
        std::printf("  every reply complete and confirmed, no error\n");
        const std::string atOnceFigure = std::to_string(o.pdvs) + " checkouts' changed-only loads at once";
        bench::tableRow(atOnceFigure + " against the database work alone",
                        bench::formatted("%.1f loads/s", secure.rate()),
                        "the database work alone, " + std::to_string(turns) +
                            bench::formatted(" attachments at once %.1f loads/s", ceiling.rate()),
                        againstCeiling, ">= 0.9 (median of the rounds)", againstCeiling >= 0.9);
        bench::tableRow(atOnceFigure + ", secure vs clear", bench::formatted("secure link %.2f s", secure.seconds()),
                        bench::formatted("clear link %.2f s", clear.seconds()), secureVsClear,
                        "<= 1.1 (median of the rounds)", secureVsClear <= 1.1);
        bench::infoRow(atOnceFigure + " against one client in turn", bench::formatted("%.1f loads/s", secure.rate()),
                       bench::formatted("one client in turn %.1f loads/s", alone.rate()), secure.rate() / alone.rate(),
                       "bounded by the database work alone");
        // Each load is CPU work on both sides (attachment, queries, JSON,
        // deflate, TLS): the figures at once are bounded by the free cores.
        double load = 0;
        if (std::ifstream loadavg("/proc/loadavg"); loadavg)
            loadavg >> load;
        const auto perLoad = [](const Figure &f, double seconds) { return 1000 * seconds / f.loads; };
        std::printf("  CPU per load       : in turn %.1f ms (database server %.1f), at once secure %.1f ms "
                    "(database server %.1f), clear %.1f ms (database server %.1f), database work alone %.1f ms "
                    "(database server %.1f); cores used at once %.1f of %ld, load average %.1f\n",
                    perLoad(alone, alone.cpu.here + alone.cpu.database), perLoad(alone, alone.cpu.database),
                    perLoad(secure, secure.cpu.here + secure.cpu.database), perLoad(secure, secure.cpu.database),
                    perLoad(clear, clear.cpu.here + clear.cpu.database), perLoad(clear, clear.cpu.database),
                    perLoad(ceiling, ceiling.cpu.here + ceiling.cpu.database), perLoad(ceiling, ceiling.cpu.database),
                    (secure.cpu.here + secure.cpu.database) / secure.seconds(), ::sysconf(_SC_NPROCESSORS_ONLN),
                    load);

        // The full load of the whole catalogue.
        std::string full;
        const auto start = Clock::now();
        module.CargaCompleta(bench::pdvCode(0), full, database);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (full.find("\"erro\"") != std::string::npos)
            throw std::runtime_error("full load failed: " + full.substr(0, 300));
        const std::size_t compressed = ZlibCompress(Utf8ToCp1252(full), 9).size();
        std::printf("full load of %d products: %.1f MiB of JSON (%.1f%% of the %zu MiB payload cap), "
                    "%.1f MiB deflated, %.2f s\n",
                    o.products, full.size() / 1048576.0, 100.0 * full.size() / kPayloadCap, kPayloadCap >> 20,
                    compressed / 1048576.0, took);
        module.ServiceStop();
        return full.size() <= kPayloadCap ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "bench-halvex-loads: " << e.what() << std::endl;
        return 1;
    }
}

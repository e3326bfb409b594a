// Changed-only loads of the store server under load: 50 checkouts asking at
// once against one checkout asking the same loads in turn (each load then
// confirmed, as the sync agent does once it has committed it), on one private
// Firebird server and one store server, in the same run. Prints the
// throughput of each and their ratio (the goal is at least 6), then the size
// of a full load of 100 000 products against the 64 MiB payload cap.
//
//   bench-halvex-loads [--rounds N] [--pdvs N] [--rows N] [--products N] [--cargas-simultaneas N]

#include "bench/bench_table.h"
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
#include "testing/temp_dir.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPayloadCap = 64u * 1024 * 1024;

struct Options {
    int rounds = 3;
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

/// One checkout's link: a frame out, the frames in up to the echo. The
/// reply is kept as it came (deflated) and checked after the timing: the
/// checkouts do that work on their own machines, and here it would compete
/// with the store server for the cores (and lengthen the reference's turns).
class Client {
public:
    explicit Client(std::uint16_t port) : m_socket(net::Socket::connectTo("127.0.0.1", port, std::chrono::seconds(5)))
    {
        timeval tv{120, 0};
        ::setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    /// The reply frame's payload (still deflated) of a command, or throws.
    std::string ask(const std::string &command)
    {
        m_socket.sendAll(net::encodeFrame(command, command));
        std::string reply;
        char buffer[65536];
        while (true) {
            const std::size_t n = m_socket.receive(buffer, sizeof buffer);
            if (n == 0)
                throw std::runtime_error("the store server closed the link");
            for (auto &frame : m_decoder.feed(std::string_view{buffer, n})) {
                if (frame.command == command)
                    return reply;
                reply = std::move(frame.payload);
            }
        }
    }

private:
    net::Socket m_socket;
    net::FrameDecoder m_decoder{net::FrameLimits{.maxLineBytes = 64 * 1024, .maxPayloadBytes = kPayloadCap}};
};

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

        halvex::THalvexSettings settings;
        settings.porta = 0;
        settings.endereco = "127.0.0.1";
        settings.bancos = {database};
        settings.usuario = "SYSDBA";
        settings.senha = server.password();
        if (o.cargasSimultaneas >= 0)
            settings.cargasSimultaneas = static_cast<std::size_t>(o.cargasSimultaneas);
        halvex::THalvexModule module(settings);
        module.ServiceCreate();
        module.ServiceStart();
        const std::uint16_t port = module.Server()->Port();

        std::vector<std::string> commands;
        for (int p = 0; p < o.pdvs; ++p)
            commands.push_back("atualizacao_alterados;" + argument(bench::pdvCode(p), database, "\"CONFIRMACARGA\":\"T\""));
        const int loads = o.rounds * o.pdvs;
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

        // The reference: one checkout asking every point of sale's load in turn.
        // CPU is counted over the timed parts only (not the checks).
        Clock::duration alone{};
        Cpu cpuAlone, cpuTogether;
        {
            Client client(port);
            std::vector<std::string> replies(o.pdvs);
            for (int r = 0; r < o.rounds; ++r) {
                bench::raiseFlags(c);
                const Cpu cpu = cpuNow(server.pid());
                const auto start = Clock::now();
                for (int p = 0; p < o.pdvs; ++p)
                    replies[p] = loadAndConfirm(client, p);
                alone += Clock::now() - start;
                addCpu(cpuAlone, cpu, server.pid());
                for (int p = 0; p < o.pdvs; ++p)
                    checkReply(replies[p], o.rows, bench::pdvCode(p));
                checkConfirmed();
            }
        }

        // Every checkout at once, each on its own link.
        Clock::duration together{};
        {
            std::vector<std::unique_ptr<Client>> clients;
            for (int p = 0; p < o.pdvs; ++p)
                clients.push_back(std::make_unique<Client>(port));
            for (int r = 0; r < o.rounds; ++r) {
                bench::raiseFlags(c);
                std::atomic<int> ready{0};
                std::atomic<bool> go{false};
                std::vector<std::string> errors(o.pdvs);
                std::vector<std::string> replies(o.pdvs);
                std::vector<std::thread> threads;
                for (int p = 0; p < o.pdvs; ++p)
                    threads.emplace_back([&, p] {
                        ++ready;
                        while (!go)
                            std::this_thread::yield();
                        try {
                            replies[p] = loadAndConfirm(*clients[p], p);
                        } catch (const std::exception &e) {
                            errors[p] = e.what();
                        }
                    });
                while (ready < o.pdvs)
                    std::this_thread::yield();
                const Cpu cpu = cpuNow(server.pid());
                const auto start = Clock::now();
                go = true;
                for (auto &t : threads)
                    t.join();
                together += Clock::now() - start;
                addCpu(cpuTogether, cpu, server.pid());
                for (const auto &e : errors)
                    if (!e.empty())
                        throw std::runtime_error(e);
                for (int p = 0; p < o.pdvs; ++p)
                    checkReply(replies[p], o.rows, bench::pdvCode(p));
                checkConfirmed();
            }
        }

        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        const double aloneRate = loads / seconds(alone);
        const double togetherRate = loads / seconds(together);
        std::printf("changed-only loads (%d points of sale x %d rounds, %d flagged products each)\n", o.pdvs,
                    o.rounds, o.rows);
        std::printf("  one client in turn : %8.1f loads/s (%.2f s)\n", aloneRate, seconds(alone));
        std::printf("  %d clients at once : %8.1f loads/s (%.2f s)\n", o.pdvs, togetherRate, seconds(together));
        std::printf("  ratio              : %8.2f (goal >= 6)\n", togetherRate / aloneRate);
        std::printf("  every reply complete and confirmed, no error\n");
        zel::bench::tableRow(std::to_string(o.pdvs) + " checkouts' changed-only loads at once",
                        zel::bench::formatted("%.1f loads/s", togetherRate),
                        zel::bench::formatted("one client in turn %.1f loads/s", aloneRate), togetherRate / aloneRate,
                        ">= 6", togetherRate / aloneRate >= 6);
        // The ratio is bounded by the cores the machine has free: each load
        // is CPU work on both sides (attachment, queries, JSON, deflate).
        double load = 0;
        if (std::ifstream loadavg("/proc/loadavg"); loadavg)
            loadavg >> load;
        std::printf("  CPU per load       : in turn %.1f ms (database server %.1f), at once %.1f ms (database "
                    "server %.1f); cores used at once %.1f of %ld, load average %.1f\n",
                    1000 * (cpuAlone.here + cpuAlone.database) / loads, 1000 * cpuAlone.database / loads,
                    1000 * (cpuTogether.here + cpuTogether.database) / loads, 1000 * cpuTogether.database / loads,
                    (cpuTogether.here + cpuTogether.database) / seconds(together),
                    ::sysconf(_SC_NPROCESSORS_ONLN), load);

        // The full load of the whole catalogue.
        std::string full;
        const auto start = Clock::now();
        module.CargaCompleta(bench::pdvCode(0), full, database);
        const double took = seconds(Clock::now() - start);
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

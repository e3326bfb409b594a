// How fast the database server itself does the store server's loads at
// once: the database work of a confirmed changed-only load (in a read-only
// snapshot the origins with flags, the flagged products, the promotions and
// the flags' record versions; then the confirmation's UPDATE of those flags
// by record version) for each of 50 points of sale, done by one attachment
// in turn, by 8 attachments on the threads of one process (as the store
// server holds them, 8 being its default number of loads in the back office
// at once), and by 8 processes with one attachment each; then the same
// without the confirmation. No store server, no JSON, no link to the
// checkouts: the loads per second these reach at once bound what the store
// server's 50-at-once figure can reach (bench-halvex-loads times the same
// work beside it, as its goal's reference).
//
//   bench-firebird-ceiling [--rounds N] [--attachments N]

#include "bench/bench_table.h"
#include "bench/halvex_load_work.h"
#include "bench/halvex_seed.h"
#include "bench/process_cpu.h"
#include "common/app/home.h"
#include "testing/child_process.h"
#include "testing/firebird_server.h"
#include "testing/temp_dir.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPdvs = 50;
constexpr int kRows = 500;
constexpr int kProducts = 100000;

struct Options {
    int rounds = 6;
    int attachments = 8; // at once
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0)
            throw std::runtime_error("bad value for " + key);
        if (key == "--rounds")
            o.rounds = value;
        else if (key == "--attachments")
            o.attachments = value;
        else
            throw std::runtime_error("unknown option " + key);
    }
    return o;
}

/// Attachment `index` of `count`'s share of a round: every count-th point of sale.
void run(bench::LoadWork &work, int index, int count)
{
    for (int pdv = index; pdv < kPdvs; pdv += count)
        work.load(pdv);
}

/// A child of the processes case: attaches (the password comes in
/// ZEL_DB_PASSWORD), says so on descriptor 3, waits for the word to go,
/// does its share of the round and says it is done.
int child(const std::string &database, int index, int count, bool confirm)
{
    try {
        db::ConnectionParams params;
        params.database = database;
        params.user = "SYSDBA";
        bench::LoadWork work(params, kRows, confirm);
        char byte = 'r';
        if (::write(3, &byte, 1) != 1 || ::read(3, &byte, 1) != 1)
            return 2;
        run(work, index, count);
        byte = 'd';
        return ::write(3, &byte, 1) == 1 ? 0 : 2;
    } catch (const std::exception &e) {
        std::cerr << "bench-firebird-ceiling child " << index << ": " << e.what() << std::endl;
        return 1;
    }
}

struct Figure {
    double seconds = 0;
    double databaseCpu = 0;
    int loads = 0;
    double rate() const { return loads / seconds; }
    double cpuPerLoad() const { return 1000 * databaseCpu / loads; }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Figure inTurn(const testing::FirebirdServer &server, db::Connection &admin, const Options &o, bool confirm)
{
    bench::LoadWork work(server.params("retaguarda"), kRows, confirm);
    Figure f;
    for (int r = 0; r < o.rounds; ++r) {
        bench::raiseFlags(admin);
        const double cpu = bench::cpuSeconds(server.pid());
        const auto start = Clock::now();
        run(work, 0, 1);
        f.seconds += secondsSince(start);
        f.databaseCpu += bench::cpuSeconds(server.pid()) - cpu;
        f.loads += kPdvs;
    }
    return f;
}

Figure threads(const testing::FirebirdServer &server, db::Connection &admin, const Options &o, bool confirm)
{
    std::vector<std::unique_ptr<bench::LoadWork>> attachments;
    for (int a = 0; a < o.attachments; ++a)
        attachments.push_back(std::make_unique<bench::LoadWork>(server.params("retaguarda"), kRows, confirm));
    Figure f;
    for (int r = 0; r < o.rounds; ++r) {
        bench::raiseFlags(admin);
        const double cpu = bench::cpuSeconds(server.pid());
        const auto start = Clock::now();
        bench::allAtOnce(attachments, kPdvs);
        f.seconds += secondsSince(start);
        f.databaseCpu += bench::cpuSeconds(server.pid()) - cpu;
        f.loads += kPdvs;
    }
    return f;
}

/// Reads one byte from a child's end; throws when the child is gone.
void expect(int fd, char what, pid_t pid)
{
    char byte = 0;
    if (::read(fd, &byte, 1) != 1 || byte != what) {
        const auto status = testing::reap(pid, true);
        throw std::runtime_error("a child process failed (exit " + std::to_string(status.value_or(-1)) +
                                 "); see its log");
    }
}

Figure processes(const testing::FirebirdServer &server, db::Connection &admin, const Options &o, bool confirm,
                 const std::filesystem::path &logs)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!std::string_view{*e}.starts_with("ZEL_DB_PASSWORD="))
            env.emplace_back(*e);
    env.push_back("ZEL_DB_PASSWORD=" + server.password());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Figure f;
    for (int r = 0; r < o.rounds; ++r) {
        bench::raiseFlags(admin);
        struct Child {
            pid_t pid;
            int fd;
        };
        std::vector<Child> children;
        for (int a = 0; a < o.attachments; ++a) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                throw std::runtime_error("socketpair failed");
            const pid_t pid = testing::spawn({self, "--child", server.connectionString("retaguarda"),
                                              std::to_string(a), std::to_string(o.attachments), confirm ? "1" : "0"},
                                             env, logs / ("child-" + std::to_string(a) + ".log"), pair[1]);
            ::close(pair[1]);
            children.push_back({pid, pair[0]});
        }
        for (const Child &c : children)
            expect(c.fd, 'r', c.pid);
        const double cpu = bench::cpuSeconds(server.pid());
        const auto start = Clock::now();
        for (const Child &c : children) {
            const char go = 'g';
            if (::write(c.fd, &go, 1) != 1)
                throw std::runtime_error("a child process went away");
        }
        for (const Child &c : children)
            expect(c.fd, 'd', c.pid);
        f.seconds += secondsSince(start);
        f.databaseCpu += bench::cpuSeconds(server.pid()) - cpu;
        f.loads += kPdvs;
        for (const Child &c : children) {
            ::close(c.fd);
            if (testing::reap(c.pid, true).value_or(-1) != 0)
                throw std::runtime_error("a child process failed; see its log");
        }
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::string(argv[1]) == "--child")
        return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::string(argv[5]) == "1");
    try {
        const Options o = parse(argc, argv);
        testing::TempDir home("bench-firebird-ceiling");
        setHomeFolder(home.path());
        std::cout << "Starting a private Firebird server and seeding the back office..." << std::endl;
        testing::FirebirdServer server({"retaguarda"});
        const std::string schema =
            testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
        db::Connection admin = server.createDatabase("retaguarda", schema);
        bench::seedBackOffice(admin, kPdvs, kRows, kProducts);

        const std::string attachments = std::to_string(o.attachments);
        for (const bool confirm : {true, false}) {
            const Figure alone = inTurn(server, admin, o, confirm);
            const Figure oneProcess = threads(server, admin, o, confirm);
            const Figure manyProcesses = processes(server, admin, o, confirm, home.path());
            const std::string work =
                confirm ? "the loads' database work" : "the loads' database work without the confirmation";
            std::printf("%s (%d points of sale x %d rounds, %d flagged products each)\n", work.c_str(), kPdvs,
                        o.rounds, kRows);
            const auto line = [&](const std::string &what, const Figure &f) {
                std::printf("  %-40s: %7.1f loads/s, ratio %5.2f, database server CPU per load %5.1f ms\n",
                            what.c_str(), f.rate(), f.rate() / alone.rate(), f.cpuPerLoad());
            };
            line("one attachment in turn", alone);
            line(attachments + " attachments, threads of one process", oneProcess);
            line(attachments + " processes, one attachment each", manyProcesses);
            const std::string reference = bench::formatted("one attachment in turn %.1f loads/s", alone.rate());
            bench::infoRow(work + ", " + attachments + " attachments in one process",
                           bench::formatted("%.1f loads/s", oneProcess.rate()), reference,
                           oneProcess.rate() / alone.rate(), "bounds the loads/s at once");
            bench::infoRow(work + ", " + attachments + " processes",
                           bench::formatted("%.1f loads/s", manyProcesses.rate()), reference,
                           manyProcesses.rate() / alone.rate(), "bounds the loads/s at once");
        }
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "bench-firebird-ceiling: " << e.what() << std::endl;
        return 1;
    }
}

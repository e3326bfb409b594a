// What a neighbour holding sockets costs the invoice service: the cobrel
// program's CPU per sale while 48 000 rows of the kernel's table of TCP
// sockets are held (pairs of connections on 127.0.0.1, by socket-crowd
// programs), against the same sales with the table idle, in the same run.
// The service asks the kernel whose each connection is: that must cost the
// same however many sockets the machine holds (goal: at most 1.1). Each
// sale goes on a link of its own, as after a reconnect, so every one pays
// for that question; the fake tax authority authorises each at once.
//
//   bench-sale-owner [--rows N] [--sales N] [--rounds N]

#include "bench/bench_table.h"
#include "bench/process_cpu.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/sefaz_service_table.h"
#include "testing/socket_crowd.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zel;
using namespace std::chrono_literals;

namespace {

struct Options {
    long rows = 48000;
    int sales = 30;
    int rounds = 5;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (name == "--rows")
            o.rows = value;
        else if (name == "--sales")
            o.sales = static_cast<int>(value);
        else if (name == "--rounds")
            o.rounds = static_cast<int>(value);
        else
            throw std::runtime_error("opção desconhecida: " + name);
    }
    return o;
}

/// The table's rows now (both families), as a check of what was held.
long tableRows()
{
    long rows = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE *file = std::fopen(table, "r");
        if (file == nullptr)
            continue;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            rows += c == '\n';
        std::fclose(file);
        --rows; // the heading
    }
    return rows;
}

/// The cobrel program on a home of its own, its tax authority the fake.
class Cobrel {
public:
    explicit Cobrel(const testing::FakeSefaz &fake)
    {
        testing::writeFile(m_home / "Cobrel.ini",
                           "[Servico]\nPorta=0\nSchemasNFe="
                               + (testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\nCAFile="
                               + testing::testCertificates().caPem.string()
                               + "\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n"
                                 "Email=suporte@zel.com.br\nFone=1140041234\n");
        testing::writeFile(m_home / "ZarNFeServicos.ini", testing::sefazServiceTable(fake.url("")));
        m_program = std::make_unique<testing::PipedProgram>(
            std::vector<std::string>{ZEL_COBREL, "--home", m_home.path().string()});
        const std::string banner = m_program->line(30s);
        const auto colon = banner.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("cobrel não abriu a porta: " + banner);
        m_port = static_cast<std::uint16_t>(std::stoi(banner.substr(colon + 1)));
    }

    /// Sends one sale on a new link; false when it was not authorised.
    bool sell(int number) const
    {
        cobrel::test::CobrelClient client(m_port);
        if (!client.connected(10s))
            return false;
        const auto frames = client.request(
            "EnviaNFCe", cobrel::test::vendaJson(testing::testCertificates().password, [&](sale::TNota &n) {
                n.Numero = std::to_string(number);
                n.Id = number;
            }),
            60s);
        return frames.size() == 2 && cobrel::test::campo(frames[0].second, "CStat") == "100";
    }

    pid_t pid() const { return m_program->pid(); }

private:
    testing::TempDir m_home{"bench-sale-owner"};
    std::unique_ptr<testing::PipedProgram> m_program;
    std::uint16_t m_port = 0;
};

/// cobrel's CPU per sale, in ms, over `sales` sales from `next` on.
double cpuPerSale(const Cobrel &cobrel, int sales, int &next)
{
    const double before = bench::cpuSeconds(cobrel.pid());
    for (int i = 0; i < sales; ++i)
        if (!cobrel.sell(next++))
            throw std::runtime_error("a venda " + std::to_string(next - 1) + " não foi autorizada");
    return (bench::cpuSeconds(cobrel.pid()) - before) * 1e3 / sales;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmark("bench-sale-owner", [&] {
        const Options options = parse(argc, argv);
        testing::FakeSefaz fake;
        const Cobrel cobrel(fake);
        int next = 1000;
        cpuPerSale(cobrel, 3, next); // the first sales load what the rest reuse
        std::vector<double> idle, crowded, ratios;
        for (int round = 0; round < options.rounds; ++round) {
            // The two take turns going first.
            const auto idleRound = [&] {
                std::printf("round %d: idle table, %ld rows\n", round + 1, tableRows());
                idle.push_back(cpuPerSale(cobrel, options.sales, next));
            };
            const auto crowdedRound = [&] {
                const testing::SocketCrowd crowd(options.rows);
                if (crowd.rows() < options.rows)
                    throw std::runtime_error("só " + std::to_string(crowd.rows()) + " linhas de sockets foram feitas");
                std::printf("round %d: %ld rows held, %ld in the table\n", round + 1, crowd.rows(), tableRows());
                crowded.push_back(cpuPerSale(cobrel, options.sales, next));
            };
            if (round % 2 == 0) {
                idleRound();
                crowdedRound();
            } else {
                crowdedRound();
                idleRound();
            }
            ratios.push_back(crowded.back() / idle.back());
            std::printf("round %d: %.2f ms per sale with the crowd, %.2f ms idle, ratio %.2f\n", round + 1,
                        crowded.back(), idle.back(), ratios.back());
            std::fflush(stdout);
        }
        // A burst of other work on a shared machine spoils a round, not the figure.
        const double ratio = median(ratios);
        bench::tableRow("cobrel CPU per sale, " + std::to_string(options.rows) + " socket rows against an idle table",
                        bench::formatted("%.2f ms", median(crowded)), bench::formatted("%.2f ms", median(idle)), ratio,
                        "<= 1.1", ratio <= 1.1);
        return 0;
    });
}

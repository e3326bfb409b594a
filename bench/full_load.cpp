// A full load of N products (100 000 by default) on the real path: the
// `halvex` program over a back office on a private Firebird server seeded
// with N products, and the sync agent's core (this program again, as a
// process of its own) asking for it and applying it into a fresh checkout
// database. Against isql-fb inserting the same products into another fresh
// checkout database, committed in blocks of 200 rows, in the same run.
//
// Prints the time of the load over the store's secure link and over a clear
// link (LinkAberto=1, an agent without the key), their ratio to isql-fb
// (goal at most 1.5) and to each other (goal at most 1.1), and the peak
// resident memory (VmHWM) of the store server and of the agent in each run
// (goal at most 256 MiB each). With several rounds the two links take turns
// going first, and each link's best time and highest peaks are kept: the
// machine's other work weighs on both alike. Two rounds by default: the
// link that goes first also pays for the cold start (a fresh checkout
// database, the back office's pages not yet read).
//
//   bench-full-load [--products N] [--parte-kb K] [--rounds R]

#include "bench/bench_table.h"
#include "bench/halvex_seed.h"
#include "common/app/home.h"
#include "common/db/checkout_schema.h"
#include "common/db/firebird_root.h"
#include "common/entities/secret_columns.h"
#include "common/log/log.h"
#include "common/net/store_link.h"
#include "common/util/clock.h"
#include "sync_agent/lumaro_core.h"
#include "testing/child_process.h"
#include "testing/firebird_server.h"
#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace zel;
using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char *kChave = "chave-da-loja-de-bancada-0123456789";
constexpr double kMiB = 1024.0 * 1024.0;

double segundos(Relogio::time_point desde)
{
    return std::chrono::duration<double>(Relogio::now() - desde).count();
}

/// Peak resident memory of a process, in bytes (VmHWM of /proc/<pid>/status).
double picoMemoria(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind("VmHWM:", 0) == 0)
            return std::atof(linha.c_str() + 6) * 1024.0;
    return -1;
}

// ---- the agent, as a process of its own -------------------------------------

class Vista : public lumaro::ILumaroView {
public:
    void ShowProgressRow(int, bool, const std::string &) override {}
    void PrepareProgressPanel(bool) override {}
    void LoadingIncrement(int) override {}
    void ResetLoading() override {}
    void ShowStrip(bool, bool) override {}
    void Mensagem(const std::string &text) override
    {
        (text == "Carga concluída com sucesso !!" ? sucesso : falha) = true;
        if (falha)
            std::cerr << text << std::endl;
    }
    void NotifyIntegrationError(const std::string &text) override
    {
        std::cerr << text << std::endl;
        falha = true;
    }
    void HabilitaImportacao() override {}
    std::atomic<bool> sucesso{false};
    std::atomic<bool> falha{false};
};

/// --agente BANCO PORTA PORTA_RETAGUARDA HOME: one full load; prints
/// "AGENTE <seconds> <VmHWM bytes>" and exits 0 when it was applied.
int agente(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const std::string banco = argv[2];
    const std::string home = argv[5];
    setHomeFolder(home);
    SetLogProgramName("Lumaro");
    db::ConnectionParams local;
    local.database = banco;
    entities::EnableSecretEncryption(banco);
    lumaro::TLumaroSettings settings;
    settings.portaServidor = static_cast<std::uint16_t>(std::atoi(argv[3]));
    settings.portaRetaguarda = static_cast<std::uint16_t>(std::atoi(argv[4]));
    settings.chaveLoja = net::StoreKey::FromFolder(home);
    Vista vista;
    double tempo = 0;
    {
        lumaro::TLumaroCore core(local, settings, systemClock(), vista);
        if (!core.CarregaConfiguracao() || !core.ConectaServicoServidor(core.Host(), settings.portaServidor)) {
            std::cerr << "agente: sem configuração ou sem ligação\n";
            return 1;
        }
        const auto t0 = Relogio::now();
        if (!core.CargaCompleta().empty())
            return 1;
        while (!vista.sucesso && !vista.falha)
            std::this_thread::sleep_for(5ms);
        while (core.IsProcessing())
            std::this_thread::sleep_for(5ms);
        tempo = segundos(t0);
        core.Encerrar();
    }
    std::printf("AGENTE %.3f %.0f\n", tempo, picoMemoria(getpid()));
    return vista.sucesso && !vista.falha ? 0 : 1;
}

// ---- the run -----------------------------------------------------------------

std::uint16_t portaLivre()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        throw std::runtime_error("sem porta livre");
    ::close(fd);
    return ntohs(a.sin_port);
}

bool ouvindo(std::uint16_t porta)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> ambiente()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

struct Medida {
    double tempo = 0;
    double memoriaServidor = 0;
    double memoriaAgente = 0;
};

/// One full load of the store's catalogue into a fresh checkout database:
/// a store server of its own, the agent as a process of its own.
Medida carga(const testing::FirebirdServer &servidor, const std::filesystem::path &pasta, bool seguro, int n,
             int parteKb, int rodada)
{
    const std::string nome = std::string(seguro ? "seguro" : "aberto") + std::to_string(rodada);
    const auto home = pasta / ("halvex-" + nome);
    const auto agenteHome = pasta / ("agente-" + nome);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(agenteHome);
    const std::uint16_t porta = portaLivre();
    {
        std::ofstream ini(home / "Halvex.ini");
        ini << "[Servidor]\nPorta=" << porta << "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n"
            << (seguro ? "" : "LinkAberto=1\n") << (parteKb > 0 ? "ParteCargaKB=" + std::to_string(parteKb) + "\n" : "")
            << "[Retaguarda]\nBancos=" << servidor.connectionString("retaguarda")
            << "\nUsuario=SYSDBA\nSenha=" << servidor.password() << "\n";
    }
    ::chmod((home / "Halvex.ini").c_str(), 0600);
    net::StoreKey::Write(home, kChave);
    if (seguro)
        net::StoreKey::Write(agenteHome, kChave);

    const auto checkout = pasta / ("checkout-" + nome + ".fdb");
    {
        db::Connection c = db::createCheckoutDatabase(checkout);
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (1, ?, 'PDV')", db::Params{bench::pdvCode(0)});
        c.execute("UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1', PATHBANCOSERVER = 'retaguarda' "
                  "WHERE ATIVO = 'T'");
    }

    const pid_t halvex = testing::spawn({std::string(ZEL_BINARY_DIR) + "/store_server/halvex", "--home", home.string()},
                                        ambiente(), pasta / ("halvex-" + nome + ".txt"));
    for (int i = 0; i < 2000 && !ouvindo(porta); ++i)
        std::this_thread::sleep_for(10ms);
    if (!ouvindo(porta))
        throw std::runtime_error("o halvex não começou: veja " + (pasta / ("halvex-" + nome + ".txt")).string());

    const auto saida = pasta / ("agente-" + nome + ".txt");
    const pid_t agente = testing::spawn({"/proc/self/exe", "--agente", checkout.string(), std::to_string(porta),
                                         std::to_string(servidor.port()), agenteHome.string()},
                                        ambiente(), saida);
    const auto codigo = testing::reap(agente, true);
    Medida m;
    m.memoriaServidor = picoMemoria(halvex);
    ::kill(halvex, SIGTERM);
    testing::reap(halvex, true);
    std::ifstream texto(saida);
    std::string linha;
    while (std::getline(texto, linha))
        if (linha.rfind("AGENTE ", 0) == 0)
            std::istringstream(linha.substr(7)) >> m.tempo >> m.memoriaAgente;
    if (!codigo || *codigo != 0 || m.tempo <= 0)
        throw std::runtime_error("a carga (" + nome + ") falhou: veja " + saida.string());
    db::ConnectionParams params;
    params.database = checkout.string();
    db::Connection c = db::Connection::open(params);
    const int produtos = c.execute("SELECT COUNT(*) FROM PRODUTO").getInt(std::size_t{0});
    if (produtos != n)
        throw std::runtime_error("a carga (" + nome + ") trouxe " + std::to_string(produtos) + " produtos de " +
                                 std::to_string(n));
    c.close();
    std::filesystem::remove(checkout);
    return m;
}

/// The seeded products as the load writes them, inserted by isql-fb.
std::string script(const std::string &database, int n)
{
    std::string text = "CONNECT '" + database + "';\nSET AUTODDL OFF;\n";
    for (int start = 0; start < n; start += 200) {
        for (int i = start; i < n && i < start + 200; ++i) {
            char row[700];
            std::snprintf(row, sizeof row,
                          "INSERT INTO PRODUTO (CODIGO, DESCRICAO, PRECO, PRECOPRAZO, SALDO, NCM, CEST, ALIQUOTAICMS, "
                          "NATUREZACODIGO, CSTPISCOFINS, ATIVO, CSTICMS, CSOSNICMS, UNIDADE, CODIGOBARRAS, TIPONATICMS, "
                          "CFOP, CUSTOUNITARIO, REDUCAOBASEICMS) VALUES ('P%06d', 'Produto de teste numero %d', %d, %d, "
                          "%d, '22030000', '0302100', 18, '1', '01', 'T', '00', '102', 'UN', '789%010d', '3', '5102', "
                          "0, 0);\n",
                          i, i, 10 + i % 90, 11 + i % 90, i % 50, i);
            text += row;
        }
        text += "COMMIT;\n";
    }
    return text;
}

double isql(const std::filesystem::path &pasta, int n)
{
    const auto referencia = pasta / "referencia.fdb";
    db::createCheckoutDatabase(referencia).close();
    std::ofstream(pasta / "carga.sql") << script(referencia.string(), n);
    const auto root = db::prepareFirebirdRoot();
    const auto t0 = Relogio::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("FIREBIRD", root.c_str(), 1);
        setenv("ISC_USER", "SYSDBA", 1);
        const std::string input = (pasta / "carga.sql").string();
        execlp("isql-fb", "isql-fb", "-q", "-i", input.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double tempo = segundos(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("isql-fb falhou");
    return tempo;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--agente")
        return agente(argc, argv);
    int n = 100000;
    int parteKb = 0;
    int rodadas = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--products")
            n = std::atoi(argv[i + 1]);
        else if (std::string(argv[i]) == "--parte-kb")
            parteKb = std::atoi(argv[i + 1]);
        else if (std::string(argv[i]) == "--rounds")
            rodadas = std::atoi(argv[i + 1]);
    }
    if (n <= 0 || parteKb < 0 || rodadas <= 0) {
        std::cerr << "uso: bench-full-load [--products N] [--parte-kb K] [--rounds R]\n";
        return 2;
    }
    try {
        testing::TempDir dir{"bench-full-load"};
        SetLogProgramName("bench-full-load");
        setHomeFolder(dir.path());
        testing::FirebirdServer servidor({"retaguarda"});
        {
            const std::string schema =
                testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
            db::Connection c = servidor.createDatabase("retaguarda", schema);
            bench::seedBackOffice(c, 1, 0, n);
            // A store's catalogue was not all written a moment ago: one full
            // read first lets the database server collect what the seeding
            // left, rather than the first load timed.
            c.execute("SELECT COUNT(*) FROM TPRODUTO WHERE NOMEFANTASIA IS NOT NULL");
        }
        Medida seguro, aberto;
        const auto guarda = [](Medida &melhor, const Medida &m) {
            melhor.tempo = melhor.tempo > 0 ? std::min(melhor.tempo, m.tempo) : m.tempo;
            melhor.memoriaServidor = std::max(melhor.memoriaServidor, m.memoriaServidor);
            melhor.memoriaAgente = std::max(melhor.memoriaAgente, m.memoriaAgente);
        };
        for (int r = 0; r < rodadas; ++r)
            for (const bool link : {r % 2 == 0, r % 2 != 0}) {
                const Medida m = carga(servidor, dir.path(), link, n, parteKb, r);
                std::printf("rodada %d, link %s: %.2f s\n", r + 1, link ? "seguro" : "aberto", m.tempo);
                std::fflush(stdout);
                guarda(link ? seguro : aberto, m);
            }
        const double referencia = isql(dir.path(), n);

        std::printf("produtos: %d\n", n);
        for (const auto &[nome, m] : {std::pair{"link seguro", seguro}, std::pair{"link aberto", aberto}})
            std::printf("%s: carga completa %.2f s; pico de memória: halvex %.1f MiB, agente %.1f MiB\n", nome, m.tempo,
                        m.memoriaServidor / kMiB, m.memoriaAgente / kMiB);
        std::printf("isql-fb (blocos de 200 linhas): %.2f s\n", referencia);
        std::printf("razão link seguro / isql-fb: %.2f (meta: <= 1.5)\n", seguro.tempo / referencia);
        std::printf("razão link seguro / link aberto: %.2f (meta: <= 1.1)\n", seguro.tempo / aberto.tempo);

        const std::string produtos = std::to_string(n) + " products";
        bench::tableRow("full load of " + produtos + ", store server to agent (secure link)",
                        bench::formatted("%.2f s", seguro.tempo),
                        bench::formatted("isql-fb, 200-row blocks %.2f s", referencia), seguro.tempo / referencia,
                        "<= 1.5", seguro.tempo / referencia <= 1.5);
        bench::infoRow("full load of " + produtos + " (clear link)", bench::formatted("%.2f s", aberto.tempo),
                       bench::formatted("isql-fb, 200-row blocks %.2f s", referencia), aberto.tempo / referencia,
                       "for the row below");
        bench::tableRow("secure link vs clear, full load of " + produtos, bench::formatted("%.2f s", seguro.tempo),
                        bench::formatted("clear link %.2f s", aberto.tempo), seguro.tempo / aberto.tempo, "<= 1.1",
                        seguro.tempo / aberto.tempo <= 1.1);
        for (const auto &[nome, m] : {std::pair{"secure link", seguro}, std::pair{"clear link", aberto}}) {
            bench::tableRow("peak memory of the store server, full load of " + produtos + " (" + nome + ")",
                            bench::formatted("%.1f MiB", m.memoriaServidor / kMiB), "256 MiB",
                            m.memoriaServidor / (256 * kMiB), "<= 1", m.memoriaServidor <= 256 * kMiB);
            bench::tableRow("peak memory of the agent, full load of " + produtos + " (" + nome + ")",
                            bench::formatted("%.1f MiB", m.memoriaAgente / kMiB), "256 MiB",
                            m.memoriaAgente / (256 * kMiB), "<= 1", m.memoriaAgente <= 256 * kMiB);
        }
    } catch (const std::exception &e) {
        std::cerr << "bench-full-load: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

#include "testing/child_process.h"
#include "testing/demo_store/demo_store.h"

#include "common/db/checkout_schema.h"
#include "common/db/firebird_root.h"
#include "common/db/script_runner.h"
#include "common/net/store_link.h"
#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "invoice_service/schema_package.h"
#include "testing/temp_dir.h"
#include "testing/loopback_port.h"
#include "testing/sefaz_service_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartTimeout = 30s;
constexpr auto kStopGrace = 5s;


/// A file only its owner reads, written whole.
void writePrivateFile(const fs::path &file, const std::string &bytes)
{
    fs::create_directories(file.parent_path());
    const fs::path temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + temp.string());
    fs::rename(temp, file);
}

/// The end of a log, for an error message.
std::string tail(const fs::path &file)
{
    return readTail(file, 3000);
}

/// The environment of this process with `extra` replacing or adding names.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry{*e};
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &x : extra)
            if (x.substr(0, x.find('=')) == name)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

/// Stops a process group led by `pid`: SIGTERM to the group, SIGKILL to
/// what is left after the grace period. Answers the leader's status.
int stopGroup(pid_t pid, int signal)
{
    ::kill(-pid, signal);
    ::kill(pid, signal);
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!status)
            status = reap(pid, false);
        // The leader gone, the rest of its group (a program it started) too.
        if (status && ::kill(-pid, 0) != 0)
            return *status;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid, SIGKILL);
    if (!status)
        status = reap(pid, true);
    return status ? *status : -1;
}

/// Stops what is left of a process group whose leader is already reaped:
/// the signal first, SIGKILL only after the grace period.
void stopOrphanGroup(pid_t group, int signal)
{
    if (::kill(-group, signal) != 0)
        return;   // nobody left
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(-group, 0) != 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-group, SIGKILL);
}

} // namespace

DemoStore::DemoStore(DemoStoreOptions options) : m_home(options.home), m_options(std::move(options))
{
    if (m_home.empty())
        throw std::runtime_error("the demonstration store needs a home folder");
    if (m_options.reset)
        fs::remove_all(m_home);
    fs::create_directories(m_home);
    m_home = fs::canonical(m_home);
    // Children share the embedded engine's root with this process (tests
    // attach the checkout's database while the programs run). Outside a
    // test run this process takes the checkout's lock folder, as the
    // checkout and the agent do, before anything opens a database.
    if (const char *root = std::getenv("ZEL_FIREBIRD_ROOT"); (root && *root) || std::getenv("ZEL_FIREBIRD_ROOT_PER_PROCESS")) {
        (void)db::firebirdRootFolder();
    } else {
        fs::create_directories(checkoutHome() / "DADOS");
        db::prepareFirebirdRoot(checkoutHome() / "DADOS");
    }
}

DemoStore::~DemoStore()
{
    try {
        stop();
    } catch (...) {
    }
}

fs::path DemoStore::program(const std::string &name) const
{
    const fs::path build = m_options.buildDir.empty() ? fs::path(ZEL_BINARY_DIR) : m_options.buildDir;
    static const std::map<std::string, std::string> folders = {
        {"halvex", "store_server"},     {"cobrel", "invoice_service"}, {"lumaro", "sync_agent"},
        {"tessik", "checkout"},         {"fake-sefaz", "testing"},     {"fake-tef-gp", "testing"},
        {"fake-bank-pix", "testing"},   {"zel-create-db", "db"},       {"rivoldt", "db_updater"},
    };
    static const std::map<std::string, std::string> installed = {
        {"halvex", "Halvex"}, {"cobrel", "Cobrel"}, {"lumaro", "Tessik"}, {"tessik", "Tessik"}, {"rivoldt", "Rivoldt"},
    };
    if (m_options.installed)
        if (const auto at = installed.find(name); at != installed.end())
            return m_home / at->second / name;
    const auto it = folders.find(name);
    if (it == folders.end())
        return name;
    return build / it->second / name;
}

fs::path DemoStore::schemasFolder() const
{
    // The order of the build and the install (cmake/nfe_schemas.cmake): the
    // build's setting, the environment, then the folder beside the project.
#ifdef ZEL_NFE_SCHEMAS_CONFIGURED
    if (const fs::path configured = ZEL_NFE_SCHEMAS_CONFIGURED; !configured.empty())
        return configured;
#endif
    if (const char *env = std::getenv("ZEL_NFE_SCHEMAS"); env && *env)
        return env;
    return sharedFolder() / "nfe-schemas" / "PL_009_V4";
}

std::uint16_t DemoStore::firebirdPort() const
{
    return m_firebird ? m_firebird->port() : 0;
}

std::string DemoStore::backOfficeConnectionString() const
{
    if (!m_firebird)
        throw std::runtime_error("the demonstration store is not prepared");
    return m_firebird->connectionString(kBackOfficeAlias);
}

db::ConnectionParams DemoStore::backOffice() const
{
    if (!m_firebird)
        throw std::runtime_error("the demonstration store is not prepared");
    return m_firebird->params(kBackOfficeAlias);
}

db::ConnectionParams DemoStore::checkout() const
{
    db::ConnectionParams p;
    p.database = checkoutDatabase().string();
    return p;
}

std::vector<std::string> DemoStore::childEnvironment() const
{
    std::vector<std::string> env = {
        "ZEL_TEST_CERTS_DIR=" + m_certs.folder.string(),
        // The checkout's and the agent's locks and presence sockets: one
        // store per home, so stores side by side do not see each other.
        "ZEL_RUNTIME_DIR=" + (m_home / "run").string(),
    };
    if (const char *root = std::getenv("ZEL_FIREBIRD_ROOT"); root && *root)
        env.push_back(std::string("ZEL_FIREBIRD_ROOT=") + root);
    return env;
}

std::string DemoStore::childLog(const std::string &name) const
{
    return tail(logsFolder() / (name + ".log"));
}

// ---- preparation ------------------------------------------------------------

void DemoStore::prepare()
{
    for (const char *folder : {"logs", "run", "Halvex", "Sefaz", "Cobrel", "TEF", "Pix", "Tessik/DADOS", "Tessik/PDF"})
        fs::create_directories(m_home / folder);
    fs::permissions(m_home / "run", fs::perms::owner_all, fs::perm_options::replace);
    m_certs = certificatesIn(m_home / "certs");
    // The store runs without it, but every sale would be refused.
    if (const std::string aviso = cobrel::AvisoPacoteSchemas(schemasFolder()); !aviso.empty())
        std::fprintf(stderr, "%s\n", aviso.c_str());

    if (!m_firebird) {
        const fs::path senhaFile = m_home / "firebird.senha";
        if (!fs::exists(senhaFile))
            writePrivateFile(senhaFile, randomText(20));
        std::string senha = readFile(senhaFile);
        while (!senha.empty() && (senha.back() == '\n' || senha.back() == '\r'))
            senha.pop_back();
        m_firebird = std::make_unique<FirebirdServer>(m_home / "firebird", std::vector<std::string>{kBackOfficeAlias},
                                                      senha);
    }
    prepareBackOffice();
    prepareCheckout();
    if (m_halvexPort == 0) {
        m_halvexPort = m_options.fixedPorts ? 2517 : freeLoopbackPort();
        m_cobrelPort = m_options.fixedPorts ? 2525 : freeLoopbackPort();
    }
    writeSettings();
}

void DemoStore::prepareBackOffice()
{
    const fs::path pronto = m_home / "firebird" / "retaguarda.pronta";
    if (fs::exists(pronto))
        return;
    // A back office left half made by an interrupted preparation starts over.
    fs::remove(m_firebird->databaseFile(kBackOfficeAlias));
    const fs::path source{ZEL_SOURCE_DIR};
    db::Connection bo = m_firebird->createDatabase(kBackOfficeAlias, readFile(source / "db" / "backoffice.sql"));
    db::runScript(bo, readFile(source / "db" / "demo" / "loja.sql"));
    // What the machine made: the branch's certificate (its PFX as Base64
    // text) with its password in the back office's scrambled form, the
    // PIX form's client secret and the TEF exchange folder.
    const std::string pfx = readFile(m_certs.storePfx);
    bo.execute("UPDATE GFILIAL SET CERTIFICADOPFX = ?, SENHACERTIFICADO = ? WHERE CODEMPRESA = 1 AND CODFILIAL = 1",
               {EncodeBase64(pfx), CriptSenha(m_certs.password)});
    bo.execute("UPDATE FFORMAPAG SET APICLIENT_SECRET = ? WHERE CODEMPRESA = 1 AND CODFORMA = '14'",
               {std::string("zel-demo-segredo")});
    bo.execute("UPDATE FCAIXA SET CAMINHAARQTEF_DIAL = ? WHERE CODEMPRESA = 1 AND CODCAIXA = '01'",
               {tefFolder().string()});
    bo.close();
    writeFile(pronto, "");
}

void DemoStore::prepareCheckout()
{
    const fs::path pronto = checkoutHome() / "DADOS" / "ZELOFF.pronto";
    if (fs::exists(pronto))
        return;
    db::Connection c = m_options.installed && fs::exists(checkoutDatabase())
                           ? db::Connection::open(checkout())
                           : db::createCheckoutDatabase(checkoutDatabase(), true);
    // The point of sale this checkout is, and where its store server and
    // back office are; the full load brings the rest. The drawer is a file.
    // Its id comes from the generator, as every other row's: a point of
    // sale loaded later must not be handed the same one.
    const auto id = c.execute("INSERT INTO PONTOVENDA (CODIGO, DESCRICAO, IMPRESSORAPADRAO) VALUES (?, 'PDV 01', ?) "
                              "RETURNING ID",
                              {std::string(kPontoVenda), drawerFile().string()})
                        .getInt(0);
    c.execute("UPDATE CONFIG SET PONTOVENDAID = ?, IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
              {static_cast<std::int64_t>(id), std::string(kBackOfficeAlias)});
    c.close();
    writeFile(pronto, "");
}

void DemoStore::writeSettings()
{
    const std::string ca = m_certs.caPem.string();
    // The store's key, made once per demo home and given to the store
    // server and the checkout: their link is the secure one, as a new
    // installation's.
    const fs::path chaveServidor = m_home / "Halvex" / net::StoreKey::kFileName;
    fs::create_directories(m_home / "Halvex");
    if (!fs::exists(chaveServidor))
        net::StoreKey::Write(m_home / "Halvex", randomText(32));
    net::StoreKey::Write(checkoutHome(), readFile(chaveServidor));
    // The store server: loopback only, the back office on the private server.
    writePrivateFile(m_home / "Halvex" / "Halvex.ini",
                     "[Servidor]\nPorta=" + std::to_string(m_halvexPort) +
                         "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n\n[Retaguarda]\nBancos=" +
                         backOfficeConnectionString() + "\nUsuario=SYSDBA\nSenha=" + m_firebird->password() + "\n");
    // The invoice service; its tax authority is the fake one (see
    // startServices, which writes the service table once its port is known).
    writeFile(cobrelHome() / "Cobrel.ini", "[Servico]\nPorta=" + std::to_string(m_cobrelPort) +
                                               "\nSchemasNFe=" + schemasFolder().string() + "\nCAFile=" + ca +
                                               "\n\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n"
                                               "Email=suporte@zel.com.br\nFone=1140041234\n");
    // The checkout, its agent and its module library.
    writeFile(checkoutHome() / "Tessik.ini", "[Servico]\nHost=127.0.0.1\nPorta=" + std::to_string(m_cobrelPort) +
                                                 "\n\n[Retaguarda]\nPortaLimite=" + std::to_string(m_halvexPort) +
                                                 "\n\n[Lumaro]\nCaminho=" + program("lumaro").string() + "\n");
    // The agent reaches the back office with its own login, also when the
    // checkout starts it.
    writePrivateFile(checkoutHome() / "Lumaro.ini",
                     "[Servidor]\nPorta=" + std::to_string(m_halvexPort) + "\n\n[Retaguarda]\nPorta=" +
                         std::to_string(firebirdPort()) + "\nUsuario=SYSDBA\nSenha=" + m_firebird->password() + "\n");
    // Receipts go to PDF; the card vouchers need a printer that takes the
    // printer's own commands, here a file beside the receipts.
    std::string ferrant = "[Impressora]\nDestino=PDF:" + receiptsFolder().string() + "\nPortaTef=FILE:" +
                          vouchersFile().string() + "\n\n[PIX]\nCAFile=" + ca + "\n";
    if (m_pixPort != 0)
        ferrant += "Servidor=https://127.0.0.1:" + std::to_string(m_pixPort) + "\n";
    writeFile(checkoutHome() / "Ferrant.ini", ferrant);
}

// ---- start and stop -----------------------------------------------------------

void DemoStore::start()
{
    prepare();
    startServices();
    if (!m_options.fullLoad)
        return;
    const int code = runLumaro({"--carga-completa"}, 120000);
    if (code != 0)
        throw std::runtime_error("the checkout's full load failed (exit " + std::to_string(code) +
                                 "): " + childLog("lumaro"));
}

void DemoStore::startServices()
{
    // Another program on a port of ours would answer in our services' place.
    for (const auto &[porta, nome] : {std::pair{m_halvexPort, "halvex"}, std::pair{m_cobrelPort, "cobrel"}})
        if (!childRunning(nome) && portAnswers(porta))
            throw std::runtime_error("port " + std::to_string(porta) + " of " + nome +
                                     " is taken (another store running?); free it or use free ports");
    if (!childRunning("halvex")) {
        startChild("halvex", {program("halvex").string(), "--home", (m_home / "Halvex").string()});
        waitForPort(m_halvexPort, "halvex");
    }
    if (!childRunning("fake-sefaz")) {
        fs::remove(sefazFolder() / "port");
        startChild("fake-sefaz", {program("fake-sefaz").string(), "--dir", sefazFolder().string()});
        m_sefazPort = waitForPortFile(sefazFolder() / "port", "fake-sefaz");
    }
    const std::string base = "https://127.0.0.1:" + std::to_string(m_sefazPort);
    writeFile(cobrelHome() / "ZarNFeServicos.ini",
              zel::testing::sefazServiceTable(base));
    if (!childRunning("cobrel")) {
        startChild("cobrel", {program("cobrel").string(), "--home", cobrelHome().string()});
        waitForPort(m_cobrelPort, "cobrel");
    }
    if (!childRunning("fake-tef-gp")) {
        fs::remove(tefFolder() / "fake-tef-gp.pid");
        startChild("fake-tef-gp", {program("fake-tef-gp").string(), "--dir", tefFolder().string()});
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (!fs::exists(tefFolder() / "fake-tef-gp.pid")) {
            if (!childRunning("fake-tef-gp") || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("fake-tef-gp did not start: " + childLog("fake-tef-gp"));
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!childRunning("fake-bank-pix")) {
        fs::remove(pixFolder() / "port");
        startChild("fake-bank-pix", {program("fake-bank-pix").string(), "--dir", pixFolder().string()});
        m_pixPort = waitForPortFile(pixFolder() / "port", "fake-bank-pix");
    }
    writeSettings();
}

void DemoStore::restartService(const std::string &name)
{
    if (name != "halvex" && name != "cobrel" && name != "fake-sefaz" && name != "fake-tef-gp" &&
        name != "fake-bank-pix")
        throw std::runtime_error("not a service of the store: " + name);
    stopChild(name);
    startServices();
}

void DemoStore::stop()
{
    // Newest first; a child whose leader already ended still has its group
    // stopped (stopChild answers for both).
    const std::vector<std::string> order = m_order;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        stopChild(*it);
    m_order.clear();
    if (m_firebird)
        m_firebird->stop();
    m_firebird.reset();
}

pid_t DemoStore::startChild(const std::string &name, const std::vector<std::string> &args,
                            const std::vector<std::string> &env)
{
    if (childRunning(name))
        throw std::runtime_error(name + " already runs");
    std::vector<std::string> extra = childEnvironment();
    if (const auto own = m_options.environment.find(name); own != m_options.environment.end())
        extra.insert(extra.end(), own->second.begin(), own->second.end());
    extra.insert(extra.end(), env.begin(), env.end());
    Child child;
    child.args = args;
    child.env = env;
    child.pid = spawn(args, mergedEnvironment(extra), logsFolder() / (name + ".log"));
    child.group = child.pid;
    m_children[name] = child;
    std::erase(m_order, name);
    m_order.push_back(name);
    return child.pid;
}

bool DemoStore::childRunning(const std::string &name)
{
    auto it = m_children.find(name);
    if (it == m_children.end() || it->second.pid <= 0)
        return false;
    if (reap(it->second.pid, false)) {
        it->second.pid = -1;
        return false;
    }
    return true;
}

pid_t DemoStore::childPid(const std::string &name) const
{
    const auto it = m_children.find(name);
    return it == m_children.end() ? -1 : it->second.pid;
}

int DemoStore::stopChild(const std::string &name)
{
    return killChild(name, SIGTERM);
}

int DemoStore::killChild(const std::string &name, int signal)
{
    auto it = m_children.find(name);
    if (it == m_children.end())
        return -1;
    const pid_t group = std::exchange(it->second.group, -1);
    const pid_t pid = std::exchange(it->second.pid, -1);
    std::erase(m_order, name);
    if (pid <= 0) {
        // The leader was reaped earlier; what it started may still run.
        if (group > 0)
            stopOrphanGroup(group, signal);
        return -1;
    }
    if (const auto status = reap(pid, false)) {
        stopOrphanGroup(pid, signal);   // whatever it started and left behind
        return *status;
    }
    return stopGroup(pid, signal);
}

int DemoStore::runToEnd(const std::string &name, const std::vector<std::string> &args, int timeoutMs,
                        const std::vector<std::string> &env)
{
    const pid_t pid = startChild(name, args, env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto status = reap(pid, false)) {
            m_children[name].pid = -1;
            std::erase(m_order, name);
            return *status;
        }
        std::this_thread::sleep_for(10ms);
    }
    return killChild(name, SIGKILL);
}

int DemoStore::runLumaro(const std::vector<std::string> &args, int timeoutMs)
{
    std::vector<std::string> all = {program("lumaro").string(), "--home", checkoutHome().string()};
    all.insert(all.end(), args.begin(), args.end());
    // The one-shot runs need no window.
    return runToEnd("lumaro", all, timeoutMs, {"QT_QPA_PLATFORM=offscreen"});
}

std::uint16_t DemoStore::waitForPortFile(const fs::path &file, const std::string &child)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!fs::exists(file)) {
        if (!childRunning(child) || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(child + " did not start: " + childLog(child));
        std::this_thread::sleep_for(10ms);
    }
    return static_cast<std::uint16_t>(std::stoi(readFile(file)));
}

void DemoStore::waitForPort(std::uint16_t port, const std::string &child)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!portAnswers(port)) {
        if (!childRunning(child) || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(child + " did not listen on port " + std::to_string(port) + ": " +
                                     childLog(child));
        std::this_thread::sleep_for(20ms);
    }
}

std::string DemoStore::startXvfb(const std::string &screen)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> extra = childEnvironment();
    const pid_t pid = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                            mergedEnvironment(extra), logsFolder() / "xvfb.log", fds[1]);
    ::close(fds[1]);
    Child child;
    child.pid = pid;
    m_children["xvfb"] = child;
    std::erase(m_order, std::string("xvfb"));
    m_order.push_back("xvfb");
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 100) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty())
        throw std::runtime_error("Xvfb did not start: " + childLog("xvfb"));
    return ":" + number;
}

} // namespace zel::testing

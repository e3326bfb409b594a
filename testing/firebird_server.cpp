#include "testing/child_process.h"
#include "testing/firebird_server.h"

#include "common/db/firebird_root.h"
#include "common/db/script_runner.h"
#include "common/expr/text_format.h"
#include "testing/loopback_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kServerProgram = "/usr/sbin/firebird";
constexpr const char *kSelfCheckAlias = "zel_selfcheck";
constexpr auto kStartTimeout = 15s;
constexpr auto kStopGrace = 60s;   // a clean stop, however busy the disk; SIGKILL only for a server that hangs
// Firebird 3.0.11 now and then takes SIGTERM and never ends: its databases
// are closed, its listener stays open, and no later signal moves it. Once
// it holds no database open for this long after SIGTERM it has nothing left
// to write, and waiting out the grace period would only delay the stop.
constexpr auto kHungAfter = 3s;
constexpr int kStartAttempts = 3;


/// Whether `pid` has a database file open; true when that cannot be told.
/// Every thread's view is read: the main thread may end before the others.
bool holdsADatabaseOpen(pid_t pid)
{
    try {
        const fs::path process = "/proc/" + std::to_string(pid);
        for (const auto &task : fs::directory_iterator{process / "task"})
            for (const auto &entry : fs::directory_iterator{task.path() / "fd"}) {
                std::error_code unreadable;
                if (fs::read_symlink(entry.path(), unreadable).extension() == ".fdb")
                    return true;
            }
        return false;
    } catch (const fs::filesystem_error &) {
        return true;
    }
}

/// The environment of this process with the Firebird variables pointing at
/// `root`.
std::vector<std::string> firebirdEnvironment(const fs::path &root)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view entry{*e};
        if (entry.starts_with("FIREBIRD=") || entry.starts_with("FIREBIRD_LOCK=") ||
            entry.starts_with("FIREBIRD_TMP=") || entry.starts_with("ISC_USER=") ||
            entry.starts_with("ISC_PASSWORD="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("FIREBIRD=" + root.string());
    env.push_back("FIREBIRD_LOCK=" + (root / "lock").string());
    env.push_back("FIREBIRD_TMP=" + (root / "tmp").string());
    return env;
}

/// The end of a log, for an error message.
std::string tail(const fs::path &file)
{
    return readTail(file, 2000);
}

} // namespace

FirebirdServer::FirebirdServer(std::vector<std::string> aliases)
    : m_dir(std::in_place, "zel-fbserver"), m_root(m_dir->path()), m_aliases(std::move(aliases)),
      m_password(randomText(20))
{
    layOut();
    start();
    selfCheck();
}

FirebirdServer::FirebirdServer(fs::path root, std::vector<std::string> aliases, std::string password)
    : m_root(std::move(root)), m_aliases(std::move(aliases)), m_password(std::move(password))
{
    fs::create_directories(m_root);
    if (fs::exists(m_root / "security3.fdb") && fs::exists(databaseFile(kSelfCheckAlias))) {
        // Laid out before: only the aliases may have changed.
        writeAliases();
        start();
        return;
    }
    // A half-made root (interrupted before the self-check) starts over.
    for (const auto &entry : fs::directory_iterator(m_root))
        if (entry.path().filename() != "data")
            fs::remove_all(entry.path());
    layOut();
    start();
    selfCheck();
}

FirebirdServer::~FirebirdServer()
{
    stop();
}

void FirebirdServer::layOut()
{
    const fs::path system = db::systemFirebirdFolder();
    if (!fs::exists(kServerProgram))
        throw std::runtime_error("the Firebird server (package firebird3.0-server) is not installed");
    const fs::path root = m_root;
    for (const char *folder : {"lock", "tmp", "data", "intl"})
        fs::create_directories(root / folder);
    for (const char *entry : {"firebird.msg", "plugins", "lib", "UDF", "plugins.conf"})
        if (fs::exists(system / entry))
            fs::create_symlink(system / entry, root / entry);
    // The character sets are real copies: linked, the server refuses
    // WIN1252 columns on a later attachment.
    fs::copy_file(system / "intl" / "libfbintl.so", root / "intl" / "libfbintl.so");
    fs::copy_file(fs::canonical(system / "intl" / "fbintl.conf"), root / "intl" / "fbintl.conf");

    writeAliases();

    // The private security database is made here, through the embedded
    // engine, rather than copied from the system's (whose folder only the
    // firebird account may read): an empty database whose user table the
    // Srp plugin creates with the first user. The configuration comes first:
    // without it the engine would change the system's security database.
    m_port = freeLoopbackPort();
    writeConf();
    writeFile(root / "sysdba.sql", "CREATE DATABASE " + expr::QuotedSqlText((root / "security3.fdb").string()) +
                                       " USER SYSDBA;\nCOMMIT;\nCREATE USER SYSDBA PASSWORD " + expr::QuotedSqlText(m_password) +
                                       " USING PLUGIN Srp;\nCOMMIT;\n");
    fs::permissions(root / "sysdba.sql", fs::perms::owner_read | fs::perms::owner_write);
    const pid_t isql = spawn({"/usr/bin/isql-fb", "-q", "-i", (root / "sysdba.sql").string()},
                             firebirdEnvironment(root), root / "isql.log");
    const auto code = reap(isql, true);
    fs::remove(root / "sysdba.sql");
    if (code != 0 || !fs::exists(root / "security3.fdb"))
        throw std::runtime_error("could not make the private server's security database: " + tail(root / "isql.log"));
    fs::permissions(root / "security3.fdb", fs::perms::owner_read | fs::perms::owner_write);
}

void FirebirdServer::writeAliases()
{
    std::string aliases = "security.db = " + (m_root / "security3.fdb").string() + "\n";
    std::vector<std::string> all = m_aliases;
    all.emplace_back(kSelfCheckAlias);
    for (const auto &alias : all)
        aliases += alias + " = " + databaseFile(alias).string() + "\n";
    writeFile(m_root / "databases.conf", aliases);
}

void FirebirdServer::writeConf()
{
    const fs::path root = m_root;
    writeFile(root / "firebird.conf", "# A private test server: loopback only, databases by alias only.\n"
                                      "ServerMode = Super\n"
                                      "RemoteBindAddress = 127.0.0.1\n"
                                      "RemoteServicePort = " + std::to_string(m_port) + "\n"
                                      "DatabaseAccess = None\n"
                                      "UdfAccess = None\n"
                                      "SecurityDatabase = " + (root / "security3.fdb").string() + "\n"
                                      "TempDirectories = " + (root / "tmp").string() + "\n"
                                      "DefaultDbCachePages = 256\n");
}

void FirebirdServer::start()
{
    if (m_pid > 0)
        return;
    const fs::path root = m_root;
    std::string lastError;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // A port is chosen on every path: a root laid out before keeps none,
        // and port 0 in the configuration would mean the system server's 3050.
        if (attempt > 0 || m_port == 0)
            m_port = freeLoopbackPort();
        writeConf();
        m_pid = spawn({kServerProgram}, firebirdEnvironment(root), root / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto code = reap(m_pid, false)) {
                m_pid = -1;
                lastError = "the server exited with code " + std::to_string(*code) + ": " +
                            tail(root / "server.log") + tail(root / "firebird.log");
                break;
            }
            if (portAnswers(m_port))
                return;
            std::this_thread::sleep_for(20ms);
        }
        if (m_pid > 0) {
            stop();
            lastError = "the server did not answer on port " + std::to_string(m_port);
        }
    }
    throw std::runtime_error("the private Firebird server did not start: " + lastError);
}

void FirebirdServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    std::string why;
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - asked;
        // Read before the reap below: a server that ends in between holds
        // nothing either, and is reaped rather than killed.
        const bool hung = waited > kHungAfter && !holdsADatabaseOpen(m_pid);
        if (reap(m_pid, false)) {
            m_pid = -1;
            return;
        }
        if (hung) {
            why = "closed its databases but did not end within " + std::to_string(kHungAfter.count()) +
                  " s of SIGTERM (its own shutdown hang); ended";
            break;
        }
        if (waited >= kStopGrace) {
            why = "did not stop within " + std::to_string(kStopGrace.count()) + " s of SIGTERM; killed";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::cerr << "the private Firebird server " << why << std::endl;
    ::kill(m_pid, SIGKILL);
    reap(m_pid, true);
    m_pid = -1;
}

std::string FirebirdServer::connectionString(std::string_view alias) const
{
    return "127.0.0.1/" + std::to_string(m_port) + ":" + std::string{alias};
}

fs::path FirebirdServer::databaseFile(std::string_view alias) const
{
    return m_root / "data" / (std::string{alias} + ".fdb");
}

db::ConnectionParams FirebirdServer::params(std::string_view alias) const
{
    db::ConnectionParams p;
    p.database = connectionString(alias);
    p.user = "SYSDBA";
    p.password = m_password;
    return p;
}

db::Connection FirebirdServer::createDatabase(std::string_view alias, std::string_view script,
                                              const std::string &charset)
{
    db::CreateOptions options;
    options.charset = charset;
    db::Connection connection = db::Connection::create(params(alias), options);
    if (!script.empty())
        db::runScript(connection, script);
    return connection;
}

db::Connection FirebirdServer::connect(std::string_view alias) const
{
    return db::Connection::open(params(alias));
}

void FirebirdServer::selfCheck()
{
    const std::string text = "Ação ç é";
    try {
        createDatabase(kSelfCheckAlias).close();
        db::Connection second = connect(kSelfCheckAlias);
        second.executeRaw("CREATE TABLE SELFCHECK (T VARCHAR(20))");
        second.execute("INSERT INTO SELFCHECK (T) VALUES (?)", {text});
        if (second.execute("SELECT T FROM SELFCHECK").getString(0) != text)
            throw std::runtime_error("a WIN1252 text came back changed");
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("the private Firebird server failed its self-check: ") + e.what() +
                                 "\n" + tail(root() / "firebird.log"));
    }
}

} // namespace zel::testing

#pragma once

#include "common/db/connection.h"
#include "testing/firebird_server.h"
#include "testing/test_certificates.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The whole store on one machine, for the demonstration (scripts/run.sh)
// and the tests that run every program together. Everything lives under one
// home folder:
//
//   certs/       the test certificates (CA, the store's PFX, the TLS server)
//   firebird/    the private Firebird server; the back office is its alias
//                "retaguarda" (db/backoffice.sql + db/demo/loja.sql)
//   Halvex/      the store server's folder (Halvex.ini)
//   Sefaz/       the fake tax authority (port file, journal)
//   Cobrel/      the invoice service's folder (Cobrel.ini, ZarNFeServicos.ini,
//                the issued documents)
//   TEF/         the fake TEF manager's exchange folder, journal and ledger
//   Pix/         the fake bank's port file and journal
//   Tessik/      the checkout's folder: DADOS/ZELOFF.FDB, Tessik.ini,
//                Lumaro.ini, Ferrant.ini, PDF/ (receipts), gaveta (drawer)
//   logs/        what each program prints
//
// Programs are children in process groups of their own (a Ctrl-C at the
// terminal reaches only the parent, which stops them in reverse order) and
// die with the thread that started them.
namespace zel::testing {

struct DemoStoreOptions {
    std::filesystem::path home;
    /// The store server on 2517 and the invoice service on 2525 (the
    /// demonstration); otherwise free ports (tests running side by side).
    bool fixedPorts = false;
    /// Wipes the home folder first.
    bool reset = false;
    /// Folder of the built programs; empty: the build tree of this library.
    std::filesystem::path buildDir;
    /// The home is an installed store (`cmake --install` into it): the
    /// store's programs run from their own folders there (Halvex/halvex,
    /// Cobrel/cobrel, Tessik/tessik and lumaro) and the checkout keeps its
    /// installed database. The doubles still come from the build.
    bool installed = false;
    /// start() ends with the checkout's full load (as root); false leaves
    /// the first load to the test (as the cashier, on an installed store).
    bool fullLoad = true;
    /// Variables ("NAME=value") a named child gets beyond childEnvironment(),
    /// every time it starts (e.g. "halvex" on another clock: "TZ=...").
    std::map<std::string, std::vector<std::string>> environment;
};

class DemoStore {
public:
    explicit DemoStore(DemoStoreOptions options);
    /// stop().
    ~DemoStore();
    DemoStore(const DemoStore &) = delete;
    DemoStore &operator=(const DemoStore &) = delete;

    /// Certificates, the Firebird server (started), the back office and the
    /// checkout's database with its CONFIG row and settings files; what
    /// exists is kept. Throws std::runtime_error with the reason.
    void prepare();
    /// prepare(), then the store server, the fake tax authority, the
    /// invoice service, the fake TEF manager and the fake bank, and a full
    /// load of the checkout (`lumaro --carga-completa`).
    void start();
    /// Stops every child in reverse order of start, the Firebird server
    /// last. Idempotent.
    void stop();

    // ---- children ---------------------------------------------------------
    /// Starts a program as a named child (its output to logs/<name>.log);
    /// `env` adds or replaces variables ("NAME=value").
    pid_t startChild(const std::string &name, const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {});
    /// Stops a named child (SIGTERM, SIGKILL after 5 s); answers its exit
    /// status (128 + signal when killed), -1 when it was not running.
    int stopChild(const std::string &name);
    /// Sends a signal to a named child and reaps it (e.g. SIGKILL).
    int killChild(const std::string &name, int signal);
    /// Whether the named child still runs.
    bool childRunning(const std::string &name);
    pid_t childPid(const std::string &name) const;
    /// Restarts a service started by start() ("halvex", "cobrel",
    /// "fake-sefaz", "fake-tef-gp", "fake-bank-pix") with its arguments.
    void restartService(const std::string &name);
    /// Runs a program to its end (at most `timeoutMs`, then killed); answers
    /// its exit status and leaves its output in logs/<name>.log.
    int runToEnd(const std::string &name, const std::vector<std::string> &args, int timeoutMs,
                 const std::vector<std::string> &env = {});
    /// `lumaro --home <checkout> <args>` run to its end.
    int runLumaro(const std::vector<std::string> &args, int timeoutMs = 60000);
    /// The environment every child gets beyond this process's own.
    std::vector<std::string> childEnvironment() const;
    std::string childLog(const std::string &name) const;

    // ---- Xvfb -------------------------------------------------------------
    /// Starts a private X server (child "xvfb"); answers its display (":N").
    std::string startXvfb(const std::string &screen = "1366x768x24");

    // ---- where things are -------------------------------------------------
    const std::filesystem::path &home() const { return m_home; }
    std::filesystem::path checkoutHome() const { return m_home / "Tessik"; }
    std::filesystem::path checkoutDatabase() const { return checkoutHome() / "DADOS" / "ZELOFF.FDB"; }
    std::filesystem::path cobrelHome() const { return m_home / "Cobrel"; }
    std::filesystem::path sefazFolder() const { return m_home / "Sefaz"; }
    std::filesystem::path tefFolder() const { return m_home / "TEF"; }
    std::filesystem::path pixFolder() const { return m_home / "Pix"; }
    std::filesystem::path receiptsFolder() const { return checkoutHome() / "PDF"; }
    /// The voucher printer: the TEF vouchers' bytes, appended.
    std::filesystem::path vouchersFile() const { return receiptsFolder() / "comprovantes-tef.txt"; }
    std::filesystem::path drawerFile() const { return checkoutHome() / "gaveta"; }
    std::filesystem::path logsFolder() const { return m_home / "logs"; }
    std::filesystem::path schemasFolder() const;
    std::filesystem::path program(const std::string &name) const;
    const TestCertificates &certificates() const { return m_certs; }

    std::uint16_t halvexPort() const { return m_halvexPort; }
    std::uint16_t cobrelPort() const { return m_cobrelPort; }
    std::uint16_t sefazPort() const { return m_sefazPort; }
    std::uint16_t pixPort() const { return m_pixPort; }
    std::uint16_t firebirdPort() const;

    /// "retaguarda", and how the checkout and the store server name it.
    static constexpr const char *kBackOfficeAlias = "retaguarda";
    std::string backOfficeConnectionString() const;
    db::ConnectionParams backOffice() const;
    db::ConnectionParams checkout() const;

    /// The demonstration's logins (see db/demo/loja.sql).
    static constexpr const char *kOperador = "MARIA";
    static constexpr const char *kSenhaOperador = "1234";
    static constexpr const char *kSupervisor = "JOSE";
    static constexpr const char *kSenhaSupervisor = "9999";
    static constexpr const char *kPontoVenda = "001";

private:
    struct Child {
        pid_t pid = -1;
        // The child's process group outlives its leader: a program it started
        // (the checkout starts the sync agent) must still be stopped after
        // the leader was reaped.
        pid_t group = -1;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    void prepareBackOffice();
    void prepareCheckout();
    void writeSettings();
    void startServices();
    std::uint16_t waitForPortFile(const std::filesystem::path &file, const std::string &child);
    void waitForPort(std::uint16_t port, const std::string &child);

    std::filesystem::path m_home;
    DemoStoreOptions m_options;
    TestCertificates m_certs;
    std::unique_ptr<FirebirdServer> m_firebird;
    std::map<std::string, Child> m_children;
    std::vector<std::string> m_order;   // start order of the running children
    std::uint16_t m_halvexPort = 0, m_cobrelPort = 0, m_sefazPort = 0, m_pixPort = 0;
};

} // namespace zel::testing

#pragma once

#include "common/db/connection.h"
#include "testing/temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

/// A Firebird server of the test's own on 127.0.0.1, never the system's
/// instance: a root folder in a temporary folder with its own firebird.conf
/// (bound to 127.0.0.1 on a free port, no database reachable by path, its
/// own security database, lock and temporary folders) and databases.conf
/// aliases, and /usr/sbin/firebird started with FIREBIRD pointing there.
/// Databases are reached as "127.0.0.1/<port>:<alias>" with the SYSDBA
/// password of this server (a fresh one per server).
///
/// The constructor lays out the root, starts the server and checks it: a
/// database with the WIN1252 character set is created and a text column is
/// made in a second attachment (a server whose character sets are missing
/// fails there rather than in a test). The destructor stops the server.
class FirebirdServer {
public:
    /// `aliases` are the database names the server serves, each a file
    /// <root>/data/<alias>.fdb (created by createDatabase).
    explicit FirebirdServer(std::vector<std::string> aliases = {"backoffice"});
    /// A server kept in a folder of the caller's (a demonstration store):
    /// laid out there on first use with `password` for SYSDBA, reused as it
    /// is afterwards (its databases survive), on a free port at every start.
    FirebirdServer(std::filesystem::path root, std::vector<std::string> aliases, std::string password);
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer &) = delete;
    FirebirdServer &operator=(const FirebirdServer &) = delete;

    /// Starts the server (nothing when it runs) and waits until its port
    /// answers; throws std::runtime_error when it does not come up.
    void start();
    /// Stops the server by its pid: SIGTERM, then SIGKILL after a grace
    /// period; returns when the process has exited.
    void stop();
    bool running() const noexcept { return m_pid > 0; }
    /// The server process (-1 when stopped), for measurements.
    pid_t pid() const noexcept { return m_pid; }

    std::uint16_t port() const noexcept { return m_port; }
    const std::filesystem::path &root() const noexcept { return m_root; }
    /// "127.0.0.1/<port>:<alias>".
    std::string connectionString(std::string_view alias) const;
    /// The file behind an alias (reachable only through the alias).
    std::filesystem::path databaseFile(std::string_view alias) const;
    /// SYSDBA and this server's password.
    db::ConnectionParams params(std::string_view alias) const;
    const std::string &password() const noexcept { return m_password; }

    /// Creates the database of an alias (WIN1252 by default) and runs an
    /// isql-style script on it; answers the attachment.
    db::Connection createDatabase(std::string_view alias, std::string_view script = {},
                                  const std::string &charset = "WIN1252");
    db::Connection connect(std::string_view alias) const;

private:
    void layOut();
    void writeAliases();
    void writeConf();
    void selfCheck();

    std::optional<TempDir> m_dir;
    std::filesystem::path m_root;
    std::vector<std::string> m_aliases;
    std::string m_password;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace zel::testing

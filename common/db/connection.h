#pragma once

#include "common/db/params.h"
#include "common/db/result_set.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zel::db {

/// Where and as whom to attach. `database` is an embedded file path, or
/// "host:path" / "host/port:path" for a Firebird server. The embedded engine
/// checks no password; a server does.
struct ConnectionParams {
    std::string database;
    std::string user = defaultUser();
    std::string password = defaultPassword();
    std::string role;
    /// Seconds a statement waits for a row another transaction holds
    /// before it fails with TransactionConflict; 0 fails at once.
    int lockTimeoutSeconds = 30;

    /// The administrator of the database servers: the settings ZEL_DB_USER
    /// (default "SYSDBA") and ZEL_DB_PASSWORD (default "plumtrees").
    static std::string defaultUser();
    static std::string defaultPassword();
};

struct CreateOptions {
    int pageSize = 16384;
    /// The database's default character set (text is UTF-8 on the
    /// connection whatever it is; Firebird converts).
    std::string charset = "UTF8";
    /// Replace an existing file (embedded only).
    bool overwrite = false;
};

/// How an explicit transaction sees the others' work.
enum class Isolation {
    ReadCommitted, // each statement sees what is committed when it runs
    Snapshot,      // every statement sees the database as it was at the start
};

/// Options of an explicit transaction. The default is the connection's own
/// mode: read committed, read-write, waiting the connection's lock time-out.
struct TransactionOptions {
    Isolation isolation = Isolation::ReadCommitted;
    bool readOnly = false;
    /// Seconds to wait for a row another transaction holds: -1 the
    /// connection's setting, 0 fail at once (TransactionConflict).
    int lockTimeoutSeconds = -1;
};

class Statement;

/// One attachment to a Firebird database, with connection character set
/// UTF8. A connection serves one thread at a time; another thread opens
/// its own with clone().
///
/// Statements run in auto-commit mode (each in its own transaction,
/// committed when it succeeds, rolled back when it fails) until
/// startTransaction(); then they run in that transaction until commit() or
/// rollback(). A transaction still open when the connection closes is
/// rolled back.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(Connection &&) noexcept;
    Connection &operator=(Connection &&) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    /// Attaches to an existing database. Throws DatabaseError (or
    /// ConnectionLost when the server cannot be reached).
    static Connection open(const ConnectionParams &params);
    /// Creates the database (page size, UTF8 default character set, dialect
    /// 3) and answers the attachment to it.
    static Connection create(const ConnectionParams &params, const CreateOptions &options = {});

    /// A second attachment to the same database with the same settings.
    Connection clone() const;
    bool isOpen() const noexcept;
    /// Asks the server whether the attachment still works (one round trip);
    /// false when it is closed or broken (a kept connection is checked so
    /// before it serves another request).
    bool ping() noexcept;
    /// Detaches (rolling back an open transaction). Throws on failure; the
    /// destructor does the same silently.
    void close();
    const ConnectionParams &params() const;

    // Transactions.
    void startTransaction(const TransactionOptions &options = {});
    void commit();
    void rollback();
    bool inTransaction() const noexcept;

    /// Prepares and runs one statement. Named parameters (":NAME") are
    /// resolved unless the text carries PSQL. Failures throw DatabaseError
    /// carrying Firebird's message and the statement text.
    ResultSet execute(std::string_view sql, const Params &params = {});
    /// Runs a SELECT and hands its rows to `batch` a few at a time (at most
    /// `rowsPerBatch` in each result, never an empty one) while its cursor
    /// stays open, so that a large result is never held whole. Runs in the
    /// connection's explicit transaction when there is one. What `batch`
    /// throws closes the cursor and comes out of here.
    void executeInBatches(std::string_view sql, const Params &params, std::size_t rowsPerBatch,
                          const std::function<void(ResultSet &rows)> &batch);
    /// A prepared statement to run several times.
    Statement prepare(std::string_view sql);
    /// Runs a statement's text unchanged (DDL, PSQL), without parameters.
    void executeRaw(std::string_view sql);
    /// Keeps the last `count` DML statements execute() prepared, by their
    /// text, and runs them again without preparing them (0, the default:
    /// each is prepared anew). For a connection that runs the same
    /// statements over and over, as the checkout's does for each sale and
    /// item. Its queries outside an explicit transaction then share one
    /// read-only read-committed transaction, kept open, instead of one each
    /// (whose start and end wrote to the database file): each still sees
    /// what is committed when it runs, but no SELECT that writes (WITH
    /// LOCK, a procedure that changes data) goes through it. A kept
    /// statement holds its tables in use: not for connections through
    /// which the database's structure changes.
    void setStatementCache(std::size_t count);

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    friend class Statement;
};

/// A statement prepared on a connection; it must not outlive it.
class Statement {
public:
    ~Statement();
    Statement(Statement &&) noexcept;
    Statement &operator=(Statement &&) noexcept;

    ResultSet execute(const Params &params = {});
    const std::string &sql() const;
    /// Columns the statement answers (empty for plain DML).
    std::vector<ColumnInfo> columns() const;

    struct Impl;

private:
    explicit Statement(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    friend class Connection;
};

/// Whether this build can record plans: then, while the setting
/// ZEL_PLAN_LOG names a file, every statement prepared on any connection
/// appends its text and Firebird's detailed plan to that file, one record
/// "-- statement\n<text>\n-- plan\n<plan>\n-- end\n" written at once (so
/// several processes can share the file). Only the test build has it.
bool planRecordingBuilt() noexcept;

/// Scope guard of an explicit transaction: begins on construction, rolls
/// back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Connection &connection, const TransactionOptions &options = {});
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();
    bool active() const noexcept { return m_active; }

private:
    Connection &m_connection;
    bool m_active = true;
};

} // namespace zel::db

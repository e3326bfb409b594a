#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel::db {

/// A failure reported by Firebird (or by this layer around it). The
/// message is Firebird's own text; the statement that failed, when there
/// was one, travels beside it so that callers decide whether and how to
/// show it (SQL texts may carry secrets).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string &message, std::string statement = {}, std::intptr_t errorCode = 0,
                  std::string sqlState = {});

    /// The SQL text that failed; empty for connection-level failures.
    const std::string &statement() const noexcept { return m_statement; }
    /// Firebird's first error code (isc_...), 0 when not from Firebird.
    std::intptr_t errorCode() const noexcept { return m_errorCode; }
    /// The five-character SQLSTATE, when Firebird gave one.
    const std::string &sqlState() const noexcept { return m_sqlState; }

private:
    std::string m_statement;
    std::intptr_t m_errorCode;
    std::string m_sqlState;
};

/// The attachment is gone (network failure, database shut down): the
/// connection must be opened again.
class ConnectionLost : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

/// A primary key or unique index refused a duplicate.
class UniqueViolation : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

/// Another transaction holds the row (update conflict, deadlock, lock
/// time-out): the work may be retried.
class TransactionConflict : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

} // namespace zel::db

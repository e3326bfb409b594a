/*
 * Runs SQL on Firebird through the engine's object interface and turns its errors into exceptions.
 * A statement is parsed for named parameters and prepared, the caller's values become one input
 * message, and the rows come back as copies that outlive the transaction. Work joins the explicit
 * transaction when there is one; otherwise it gets a transaction for the call, or, for queries of
 * kept statements, a shared read transaction. A connection and its statements use one status
 * without a lock: a failure must be checked before the next engine call, and one thread at a time
 * may use them.
 */
#include "common/db/connection.h"

#include "common/db/database_error.h"
#include "common/db/firebird_root.h"

#include <firebird/Interface.h>
#include <iberror.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <unordered_map>
#include <string_view>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::db {

using namespace Firebird;

namespace {

// Day 0 of TDateTime (1899-12-30) as a Firebird date (days since 1858-11-17).
constexpr int kDateShift = 15018;
// Firebird counts time in ten-thousandths of a second, which makes 864,000,000 units a day; a
// TDateTime fraction of 0.25 (06:00) is 216,000,000 of them.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
// The largest piece of a blob moved in one call, for writing and reading alike; a segment's length
// has to fit in 16 bits.
constexpr unsigned kSegment = 32768;
// Firebird's ids of the OCTETS and UTF8 character sets, compared with and written into message
// metadata.
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetUtf8 = 4;

IMaster *master()
{
    // The static's initializer runs once, even with several threads, and prepares the root before
    // the client library is first asked for its interface. Should it throw, the next call tries
    // again.
    static IMaster *instance = [] {
        prepareFirebirdRoot();
        return fb_get_master_interface();
    }();
    return instance;
}

/// A status vector for one connection; reset by every call that uses it.
class Status {
public:
    Status() : m_raw(master()->getStatus()), m_wrapper(m_raw) {}
    ~Status() { m_raw->dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    // Taking the address of a Status gives the wrapper that the engine's calls expect, so &status
    // can be passed to them directly; a real Status pointer cannot be had this way.
    CheckStatusWrapper *operator&() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }
    IStatus *raw() { return &m_wrapper; }

private:
    // Declared before the wrapper, which is built from it: members are initialized in this order.
    IStatus *m_raw;
    CheckStatusWrapper m_wrapper;
};

// Looks through all the codes and not just the first, because the telling one may stand further
// down: a conflict, for one, can be reported as a general code followed by the specific one.
bool hasCode(const std::vector<std::intptr_t> &codes, std::initializer_list<std::intptr_t> wanted)
{
    return std::any_of(codes.begin(), codes.end(), [&](std::intptr_t c) {
        return std::find(wanted.begin(), wanted.end(), c) != wanted.end();
    });
}

/// The engine makes each of its lock files readable by its own account
/// only and widens it to the folder's group a moment later: another
/// account of the group attaching in between is refused the file, and
/// gets it when it tries again.
bool lockFileNotYetShared(IStatus *status)
{
    const std::string lockFolder = firebirdLockFolder().string();
    bool denied = false;
    bool inLockFolder = false;
    // The vector is a row of tag and value pairs up to isc_arg_end; only isc_arg_cstring takes
    // three places (tag, length, pointer). A wrong step would read a value as a tag.
    for (const std::intptr_t *p = status->getErrors(); p && *p != isc_arg_end;) {
        if (p[0] == isc_arg_unix && p[1] == EACCES)
            denied = true;
        if (p[0] == isc_arg_string && p[1] &&
            std::string_view{reinterpret_cast<const char *>(p[1])}.starts_with(lockFolder))
            inLockFolder = true;
        p += (p[0] == isc_arg_cstring) ? 3 : 2;
    }
    // Both signs are needed. A refusal alone could concern the database file itself, which waiting
    // does not cure, so attach() would only delay the real error.
    return denied && inLockFolder;
}

/// Turns a failed status into the right exception, with Firebird's text.
[[noreturn]] void throwStatus(IStatus *status, const std::string &statement)
{
    char text[4096] = {};
    // One byte less than the buffer is offered, so the zeros it starts with still end the text
    // when a long message fills it.
    master()->getUtilInterface()->formatStatus(text, sizeof text - 1, status);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "unknown database error";

    std::vector<std::intptr_t> codes;
    const std::intptr_t *v = status->getErrors();
    // Collects the engine's codes in order. From {isc_arg_gds, A, isc_arg_string, s, isc_arg_gds,
    // B, isc_arg_end} come A and B; A, the first, becomes the exception's code.
    for (const std::intptr_t *p = v; p && *p != isc_arg_end;) {
        if (p[0] == isc_arg_gds)
            codes.push_back(p[1]);
        p += (p[0] == isc_arg_cstring) ? 3 : 2;
    }
    // Room for the five characters of an SQLSTATE and their terminator.
    char state[8] = {};
    fb_sqlstate(state, v);
    std::intptr_t code = codes.empty() ? 0 : codes.front();

    // The first matching group decides the class, so a vector with codes of two groups becomes the
    // one tested earlier. Callers tell by the class whether to report a duplicate, repeat the
    // transaction or connect again.
    if (hasCode(codes, {isc_unique_key_violation, isc_no_dup}))
        throw UniqueViolation(message, statement, code, state);
    if (hasCode(codes, {isc_deadlock, isc_update_conflict, isc_lock_conflict, isc_lock_timeout}))
        throw TransactionConflict(message, statement, code, state);
    if (hasCode(codes, {isc_network_error, isc_net_read_err, isc_net_write_err, isc_net_connect_err, isc_conn_lost,
                        isc_lost_db_connection, isc_shutdown, isc_att_shutdown}))
        throw ConnectionLost(message, statement, code, state);
    throw DatabaseError(message, statement, code, state);
}

// Must follow directly on the call it judges, since the next call on the same status wipes the
// failure. The statement only goes into the exception.
void check(Status &status, const std::string &statement = {})
{
    if (status.failed())
        throwStatus(status.raw(), statement);
}

/// The XPB builder, disposed on scope exit.
class Xpb {
public:
    // Keeps a reference to the caller's status, which must therefore outlive the builder.
    Xpb(Status &status, unsigned kind) : m_status(status)
    {
        m_xpb = master()->getUtilInterface()->getXpbBuilder(&status, kind, nullptr, 0);
        check(status);
    }
    ~Xpb() { m_xpb->dispose(); }
    IXpbBuilder *operator->() { return m_xpb; }
    // Copies the block out, so the result stays valid after the builder is disposed.
    std::vector<unsigned char> bytes()
    {
        const unsigned char *b = m_xpb->getBuffer(&m_status);
        unsigned n = m_xpb->getBufferLength(&m_status);
        check(m_status);
        return {b, b + n};
    }

private:
    Status &m_status;
    IXpbBuilder *m_xpb;
};

bool isEmbeddedPath(const std::string &database)
{
    // "host:path" and "host/port:path" name a server; "/path" or "path" a file.
    std::size_t colon = database.find(':');
    return colon == std::string::npos || database.front() == '/' || database.find('/') < colon;
}

ISC_DATE toIscDate(double days)
{
    // Truncates towards zero, as TDateTime keeps its day in the whole part even when negative:
    // 1.25 gives 15019, and -1.25 gives 15017, the day before 1899-12-30.
    return static_cast<ISC_DATE>(std::trunc(days)) + kDateShift;
}

ISC_TIME toIscTime(double fraction)
{
    // The sign belongs to the day alone, so it is dropped here: 1.25 and -1.25 both mean 06:00 and
    // give 216,000,000.
    double units = std::round(std::fabs(fraction - std::trunc(fraction)) * kTimeUnitsPerDay);
    // A fraction just under 1 can round up to a full day, which is no valid time; it is held at
    // the last unit of the same day, because the date has been worked out separately and would not
    // move along.
    return static_cast<ISC_TIME>(std::clamp(units, 0.0, kTimeUnitsPerDay - 1));
}

// The reverse of toIscDate and toIscTime. Date 15017 with time 216,000,000 is day -1 and fraction
// 0.25, so the answer is -1.25; adding the fraction would give -0.75, another day and hour.
double fromIsc(ISC_DATE date, ISC_TIME time)
{
    double day = static_cast<double>(date - kDateShift);
    double fraction = time / kTimeUnitsPerDay;
    // Before 1899-12-30 the day is negative and the time still counts forward.
    return day >= 0 ? day + fraction : day - fraction;
}

// Firebird stores NUMERIC and DECIMAL as integers with a scale, so the same SQL type is an integer
// at scale 0 and Numeric otherwise. Types without a case become Other, which readColumn answers as
// null.
FieldType fieldTypeOf(unsigned type, int subType, int scale)
{
    switch (type) {
    case SQL_SHORT: return scale ? FieldType::Numeric : FieldType::SmallInt;
    case SQL_LONG: return scale ? FieldType::Numeric : FieldType::Integer;
    case SQL_INT64: return scale ? FieldType::Numeric : FieldType::BigInt;
    case SQL_FLOAT: return FieldType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FieldType::Double;
    case SQL_TEXT: return FieldType::Char;
    case SQL_VARYING: return FieldType::VarChar;
    case SQL_TYPE_DATE: return FieldType::Date;
    case SQL_TYPE_TIME: return FieldType::Time;
    case SQL_TIMESTAMP: return FieldType::Timestamp;
    case SQL_BOOLEAN: return FieldType::Boolean;
    case SQL_BLOB: return subType == 1 ? FieldType::BlobText : FieldType::BlobBinary;
    default: return FieldType::Other;
    }
}

// Copies the bytes instead of casting the pointer: a message is a plain byte buffer, and reading
// another type through a cast would break the aliasing and alignment rules.
template <typename T> T readAs(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeAs(unsigned char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// The scale is the power of ten and is negative for decimals: 12345 with scale -2 is 123.45. The
// result is the nearest double, not an exact decimal.
double scaled(std::int64_t v, int scale)
{
    return static_cast<double>(v) * std::pow(10.0, scale);
}

} // namespace

// ---------------------------------------------------------------------------
// Connection

std::string ConnectionParams::defaultUser()
{
    // A variable that is set but empty counts as not set.
    const char *env = std::getenv("ZEL_DB_USER");
    return env && *env ? env : "SYSDBA";
}

std::string ConnectionParams::defaultPassword()
{
    const char *env = std::getenv("ZEL_DB_PASSWORD");
    return env ? env : "plumtrees";
}

struct StatementCache;
// Declared ahead because Connection::Impl::close() needs it, while the cache can only be defined
// after Statement::Impl.
void clearStatementCache(StatementCache &cache) noexcept;

// What a Connection owns, held by pointer: moving the Connection leaves this object where it is,
// so the raw pointers that statements keep to it stay good.
struct Connection::Impl {
    ConnectionParams params;
    Status status;
    IAttachment *attachment = nullptr;
    ITransaction *transaction = nullptr; // the explicit one
    // The parameter block of a transaction with default options, built once by attach() and used
    // by begin() when no other is given.
    std::vector<unsigned char> tpb;
    /// Where statements are kept, the queries outside an explicit
    /// transaction share this one: read committed, read only, started at
    /// the first and kept open. Each transaction of their own wrote the
    /// database's header and transaction pages; Firebird holds nothing back
    /// for a read-only read-committed transaction however long it lasts.
    ITransaction *readTransaction = nullptr;
    /// The statements execute() keeps prepared (setStatementCache).
    std::shared_ptr<StatementCache> cache;
    /// The mark beside a database file that every process opening it uses
    /// one lock folder (holdDatabaseGuard); released after the detach.
    std::shared_ptr<void> guard;

    ~Impl()
    {
        // An exception must not leave a destructor. Whatever close() could not end is still set
        // afterwards, and the releases below drop the references to it.
        try {
            close();
        } catch (...) {
        }
        if (transaction)
            transaction->release();
        if (readTransaction)
            readTransaction->release();
        if (attachment)
            attachment->release();
    }

    void attach(bool create, const CreateOptions &options)
    {
        Xpb dpb(status, IXpbBuilder::DPB);
        // Empty credentials and roles are left out of the block instead of being sent as empty
        // strings.
        if (!params.user.empty())
            dpb->insertString(&status, isc_dpb_user_name, params.user.c_str());
        if (!params.password.empty())
            dpb->insertString(&status, isc_dpb_password, params.password.c_str());
        if (!params.role.empty())
            dpb->insertString(&status, isc_dpb_sql_role_name, params.role.c_str());
        // Text travels as UTF-8 in both directions, whatever character set a column is stored in;
        // buildInput marks string parameters to match.
        dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
        if (create) {
            dpb->insertInt(&status, isc_dpb_page_size, options.pageSize);
            dpb->insertString(&status, isc_dpb_set_db_charset, options.charset.c_str());
            dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
        }
        check(status);
        std::vector<unsigned char> bytes = dpb.bytes();

        IProvider *provider = master()->getDispatcher();
        // Only a file opened by this process needs the guard; for a server path it stays empty. It
        // is taken before the attach, since the engine touches its lock files during that call.
        if (isEmbeddedPath(params.database)) {
            try {
                guard = holdDatabaseGuard(params.database);
            } catch (...) {
                // The provider is a counted reference without an owner object, so it has to be
                // given back by hand on this way out too.
                provider->release();
                throw;
            }
        }
        // Tries up to 20 times, 50 ms apart: 19 pauses, or about 950 ms, before the refusal is
        // reported. Success or a failure of another kind ends the loop at once.
        for (int attempt = 1;; ++attempt) {
            if (create)
                attachment = provider->createDatabase(&status, params.database.c_str(),
                                                      static_cast<unsigned>(bytes.size()), bytes.data());
            else
                attachment = provider->attachDatabase(&status, params.database.c_str(),
                                                      static_cast<unsigned>(bytes.size()), bytes.data());
            if (!status.failed() || attempt == 20 || !lockFileNotYetShared(status.raw()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        provider->release();
        if (status.failed()) {
            attachment = nullptr;
            // Nothing is attached, so the mark beside the file must not stay. The status is left
            // alone up to here, because the exception is built from it.
            guard.reset();
            throwStatus(status.raw(), {});
        }
        // The tables the engine has just made for this database get their
        // blocks before this process writes them on a disk that may fill.
        if (guard) {
            reserveLockTables(firebirdLockFolder(), false);
            noteDatabaseOpened();
        }

        tpb = buildTpb({});
    }

    ITransaction *reads()
    {
        // Started at the first query that needs it and then shared; close() ends it. It has its
        // own parameter block because the default one is for writing.
        if (!readTransaction) {
            TransactionOptions options;
            options.readOnly = true;
            const std::vector<unsigned char> bytes = buildTpb(options);
            readTransaction = begin(&bytes);
        }
        return readTransaction;
    }

    std::vector<unsigned char> buildTpb(const TransactionOptions &options)
    {
        Xpb t(status, IXpbBuilder::TPB);
        t->insertTag(&status, options.readOnly ? isc_tpb_read : isc_tpb_write);
        if (options.isolation == Isolation::Snapshot) {
            t->insertTag(&status, isc_tpb_concurrency);
        } else {
            t->insertTag(&status, isc_tpb_read_committed);
            t->insertTag(&status, isc_tpb_rec_version);
        }
        // A negative option takes the connection's timeout, and zero or less after that means no
        // waiting. With 10 on the connection, -1 waits 10 seconds, 3 waits 3, and 0 fails at once
        // on a conflict.
        const int timeout = options.lockTimeoutSeconds < 0 ? params.lockTimeoutSeconds : options.lockTimeoutSeconds;
        if (timeout > 0) {
            t->insertTag(&status, isc_tpb_wait);
            t->insertInt(&status, isc_tpb_lock_timeout, timeout);
        } else {
            t->insertTag(&status, isc_tpb_nowait);
        }
        check(status);
        return t.bytes();
    }

    void requireOpen() const
    {
        if (!attachment)
            throw DatabaseError("the connection is not open");
    }

    ITransaction *begin(const std::vector<unsigned char> *options = nullptr)
    {
        requireOpen();
        // Without options the block that attach() built is used, so begin() works only on a
        // connection that has been attached.
        const std::vector<unsigned char> &bytes = options ? *options : tpb;
        ITransaction *t = attachment->startTransaction(&status, static_cast<unsigned>(bytes.size()), bytes.data());
        check(status);
        return t;
    }

    // Ends a transaction; the interface is released either way.
    void end(ITransaction *&t, bool commit)
    {
        // The pointer comes by reference so that the owner's copy is cleared here. A null one is
        // accepted and does nothing.
        if (!t)
            return;
        if (commit)
            t->commit(&status);
        else
            t->rollback(&status);
        if (status.failed()) {
            // A failed commit leaves the pointer set, because the transaction still exists and the
            // caller has to roll it back; runInTransaction and Transaction both count on this.
            // After a failed rollback it is dropped, so a second try finds no transaction.
            if (!commit) { // a failed rollback leaves nothing to keep
                t->release();
                t = nullptr;
            }
            throwStatus(status.raw(), commit ? "COMMIT" : "ROLLBACK");
        }
        // A successful commit or rollback has released the interface itself; releasing it again
        // would be one time too many.
        t = nullptr;
    }

    void close()
    {
        if (!attachment)
            return;
        // An explicit transaction still open is rolled back, not committed. Its failure is
        // swallowed so that the rest of the shutdown goes on.
        if (transaction) {
            try {
                end(transaction, false);
            } catch (...) {
            }
        }
        // Prepared statements go before the attachment they live on.
        if (cache)
            clearStatementCache(*cache);
        // Ended before the detach, which the engine refuses while a transaction is open. Having
        // written nothing, it may as well be committed.
        if (readTransaction) {
            try {
                end(readTransaction, true);
            } catch (...) {
            }
        }
        // Detaching releases the interface when it succeeds, and only a failure leaves that to be
        // done by hand. Either way the connection counts as closed and the guard goes last.
        attachment->detach(&status);
        if (status.failed()) {
            attachment->release();
            attachment = nullptr;
            guard.reset();
            throwStatus(status.raw(), {});
        }
        attachment = nullptr;
        guard.reset();
    }
};

Connection::Connection() = default;
Connection::Connection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Connection::~Connection() = default;
Connection::Connection(Connection &&) noexcept = default;
Connection &Connection::operator=(Connection &&) noexcept = default;

Connection Connection::open(const ConnectionParams &params)
{
    auto impl = std::make_unique<Impl>();
    impl->params = params;
    impl->attach(false, {});
    return Connection{std::move(impl)};
}

Connection Connection::create(const ConnectionParams &params, const CreateOptions &options)
{
    if (options.overwrite && isEmbeddedPath(params.database)) {
        // An error of the removal is not reported here; the creation that follows decides whether
        // the path can be used. Server paths skip this, so overwrite does nothing for them.
        std::error_code ec;
        std::filesystem::remove(params.database, ec);
    }
    auto impl = std::make_unique<Impl>();
    impl->params = params;
    impl->attach(true, options);
    if (isEmbeddedPath(params.database)) {
        // The engine makes the file as the umask lets it; a database holds
        // customers' data: the owner writes it, the folder's group may read
        // it, or write it too where the folder is shared with the group.
        struct stat folder {};
        // Made absolute first: a bare name such as "a.fdb" has an empty parent path, which stat
        // could not look up.
        const auto parent = std::filesystem::absolute(params.database).parent_path();
        // A folder that cannot be examined counts as not shared and gets the narrower mode.
        const bool shared = ::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_IWGRP);
        ::chmod(params.database.c_str(), shared ? 0660 : 0640);
    }
    return Connection{std::move(impl)};
}

// Opens a second attachment with the same parameters. The transaction, the kept statements and the
// cache setting do not come along. It works after close() too, as the parameters remain.
Connection Connection::clone() const
{
    if (!m_impl)
        throw DatabaseError("the connection is not open");
    return open(m_impl->params);
}

bool Connection::isOpen() const noexcept
{
    return m_impl && m_impl->attachment;
}

bool Connection::ping() noexcept
{
    if (!isOpen())
        return false;
    try {
        // Uses its own status, so a check between two calls leaves the connection's last error
        // untouched.
        Status status;
        m_impl->attachment->ping(&status);
        return !status.failed();
    } catch (...) {
        return false;
    }
}

void Connection::close()
{
    if (m_impl)
        m_impl->close();
}

// The reference points into the connection and is good only while that object lives; closing does
// not end it.
const ConnectionParams &Connection::params() const
{
    if (!m_impl)
        throw DatabaseError("the connection is not open");
    return m_impl->params;
}

void Connection::startTransaction(const TransactionOptions &options)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open");
    // One explicit transaction at a time: the pointer has room for one, and a second would lose
    // the first.
    if (m_impl->transaction)
        throw DatabaseError("a transaction is already active");
    m_impl->requireOpen();
    const std::vector<unsigned char> tpb = m_impl->buildTpb(options);
    m_impl->transaction = m_impl->begin(&tpb);
}

// When the engine refuses the commit, the transaction stays active and rollback() can still be
// called.
void Connection::commit()
{
    if (!m_impl || !m_impl->transaction)
        throw DatabaseError("no transaction is active");
    m_impl->end(m_impl->transaction, true);
}

void Connection::rollback()
{
    if (!m_impl || !m_impl->transaction)
        throw DatabaseError("no transaction is active");
    m_impl->end(m_impl->transaction, false);
}

bool Connection::inTransaction() const noexcept
{
    return m_impl && m_impl->transaction;
}

// ---------------------------------------------------------------------------
// Statement

struct Statement::Impl {
    // Not owned. The connection has to outlive any use of the statement, although the destructor
    // below does not follow this pointer.
    Connection::Impl *connection;
    std::string sql;         // as the caller wrote it
    std::string text;        // as Firebird receives it
    // The parameter names in the order of their "?" in the text; empty when the SQL was sent as
    // written.
    std::vector<std::string> names;
    IStatement *statement = nullptr;
    IMessageMetadata *input = nullptr;
    IMessageMetadata *output = nullptr;
    unsigned type = 0;
    // Set from the leading keyword and used by run() to tell a write with RETURNING from other
    // statements that answer a single row.
    bool dml = false;

    ~Impl()
    {
        if (input)
            input->release();
        if (output)
            output->release();
        if (statement) {
            // A separate status, so that freeing neither needs the connection nor overwrites its
            // error. A successful free releases the interface; after a failed one, say on a
            // connection already closed, the reference is dropped by hand.
            Status status;
            statement->free(&status);
            if (status.failed())
                statement->release();
        }
    }

    Status &status() { return connection->status; }

    void prepare(ITransaction *transaction, bool parseNames)
    {
        // SQL for which carriesPsql answers true keeps its colons and is sent unchanged. Its names
        // list stays empty, so named values are not matched to anything in it.
        if (parseNames && !carriesPsql(sql)) {
            ParsedSql parsed = parseNamedParameters(sql);
            text = std::move(parsed.text);
            names = std::move(parsed.names);
        } else {
            text = sql;
        }
        std::string keyword = leadingKeyword(sql);
        dml = keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "MERGE";
        Status &st = status();
        // Metadata is asked for along with the prepare, so the three reads below need no further
        // trip to a server. The 3 is the SQL dialect, the same one databases are created with.
        statement = connection->attachment->prepare(&st, transaction, static_cast<unsigned>(text.size()), text.c_str(),
                                                    3, IStatement::PREPARE_PREFETCH_METADATA);
        if (st.failed()) {
            // Cleared so that the destructor does not free a statement that was not made. The
            // error carries the caller's SQL, not the rewritten text.
            statement = nullptr;
            throwStatus(st.raw(), sql);
        }
        type = statement->getType(&st);
        input = statement->getInputMetadata(&st);
        output = statement->getOutputMetadata(&st);
        check(st, sql);
#ifdef ZEL_RECORD_PLANS
        recordPlan();
#endif
    }

#ifdef ZEL_RECORD_PLANS
    void recordPlan()
    {
        const char *file = std::getenv("ZEL_PLAN_LOG");
        if (!file || !*file)
            return;
        // The plan is an extra: a failure to get or write it must not disturb the statement, so it
        // uses its own status and is otherwise ignored.
        Status st;
        const char *plan = statement->getPlan(&st, true);
        std::string record = "-- statement\n" + text + "\n-- plan\n";
        if (!st.failed() && plan)
            record += plan;
        record += "\n-- end\n";
        // Opened for appending and written with one call, which keeps a record together when
        // several processes log to the same file.
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const ssize_t written = ::write(fd, record.data(), record.size());
        (void)written;
        ::close(fd);
    }
#endif

    std::vector<ColumnInfo> columns()
    {
        Status &st = status();
        std::vector<ColumnInfo> result;
        unsigned count = output->getCount(&st);
        for (unsigned i = 0; i < count; ++i) {
            ColumnInfo c;
            c.name = output->getAlias(&st, i);
            c.field = output->getField(&st, i);
            c.relation = output->getRelation(&st, i);
            int scale = output->getScale(&st, i);
            c.type = fieldTypeOf(output->getType(&st, i), output->getSubType(&st, i), scale);
            // Lengths are in bytes, not characters: a VARCHAR(10) in UTF-8 is reported as 40.
            c.length = output->getLength(&st, i);
            c.scale = scale;
            c.nullable = output->isNullable(&st, i);
            result.push_back(std::move(c));
        }
        check(st, sql);
        return result;
    }

    // The values for the statement's "?" in order.
    std::vector<const Value *> orderValues(const Params &params)
    {
        // The pointers borrow from params, which must stay alive until the message is built. A
        // named value that the SQL does not mention is ignored, while a missing one is an error.
        std::vector<const Value *> values;
        if (params.isNamed()) {
            for (const std::string &name : names) {
                const Value *v = params.find(name);
                if (!v)
                    throw DatabaseError("no value for the parameter :" + name, sql);
                values.push_back(v);
            }
        } else {
            for (const Value &v : params.positional())
                values.push_back(&v);
        }
        return values;
    }

    void writeBlob(ITransaction *transaction, const char *data, std::size_t size, ISC_QUAD &id)
    {
        Status &st = status();
        IBlob *blob = connection->attachment->createBlob(&st, transaction, &id, 0, nullptr);
        check(st, sql);
        // 70,000 bytes go as 32,768, 32,768 and 4,464. With size 0 the loop is skipped and an
        // empty blob results, which is not the same as NULL.
        for (std::size_t done = 0; done < size && !st.failed();) {
            unsigned n = static_cast<unsigned>(std::min<std::size_t>(kSegment, size - done));
            blob->putSegment(&st, n, data + done);
            done += n;
        }
        // Closing finishes the blob and releases it. Only when something failed is it still held
        // and has to be released here.
        if (!st.failed())
            blob->close(&st);
        if (st.failed()) {
            blob->release();
            throwStatus(st.raw(), sql);
        }
    }

    Value readBlob(ITransaction *transaction, ISC_QUAD id, bool text)
    {
        Status &st = status();
        IBlob *blob = connection->attachment->openBlob(&st, transaction, &id, 0, nullptr);
        check(st, sql);
        std::string bytes;
        std::vector<char> buffer(kSegment);
        for (;;) {
            unsigned got = 0;
            int rc = blob->getSegment(&st, kSegment, buffer.data(), &got);
            // RESULT_SEGMENT means the buffer took just part of a longer segment; those bytes
            // count, and the next call brings the rest. Other answers end the loop, and the status
            // then tells the end of the blob from an error.
            if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
                bytes.append(buffer.data(), got);
            else
                break;
        }
        if (!st.failed())
            blob->close(&st);
        if (st.failed()) {
            blob->release();
            throwStatus(st.raw(), sql);
        }
        if (text)
            return Value{std::move(bytes)};
        return Value{Bytes(bytes.begin(), bytes.end())};
    }

    /// Builds the input message: its metadata follows the values given, so
    /// that Firebird converts them to the parameters' declared types.
    IMessageMetadata *buildInput(ITransaction *transaction, const std::vector<const Value *> &values,
                                 std::vector<unsigned char> &buffer)
    {
        Status &st = status();
        unsigned count = input->getCount(&st);
        check(st, sql);
        // Checked before any indexing, because the loops below run to the engine's count and read
        // values[i].
        if (values.size() != count)
            throw DatabaseError("the statement takes " + std::to_string(count) + " parameters, " +
                                    std::to_string(values.size()) + " given",
                                sql);
        // Starts from the declared metadata and changes a copy, so the statement's own description
        // is the same for the next run.
        IMetadataBuilder *builder = input->getBuilder(&st);
        check(st, sql);
        for (unsigned i = 0; i < count && !st.failed(); ++i) {
            const Value &v = *values[i];
            // A null keeps the declared type: only its indicator is looked at.
            if (v.isNull())
                continue;
            unsigned declared = input->getType(&st, i);
            bool declaredBlob = declared == SQL_BLOB;
            auto set = [&](unsigned type, unsigned length) {
                builder->setType(&st, i, type);
                builder->setLength(&st, i, length);
                // The declared scale would otherwise be applied to the new type: the integer 5
                // given to a NUMERIC(10,2) parameter, scale -2, would be taken as 0.05.
                if (type != SQL_BLOB && type != SQL_VARYING)
                    builder->setScale(&st, i, 0);
            };
            std::visit(
                [&](const auto &x) {
                    using T = std::decay_t<decltype(x)>;
                    // A parameter that is not BOOLEAN gets the bool as an integer, 1 or 0, so flag
                    // columns of number types take it as well.
                    if constexpr (std::is_same_v<T, bool>)
                        set(declared == SQL_BOOLEAN ? SQL_BOOLEAN : SQL_LONG, declared == SQL_BOOLEAN ? 1 : 4);
                    else if constexpr (std::is_same_v<T, std::int32_t>)
                        set(SQL_LONG, 4);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        set(SQL_INT64, 8);
                    else if constexpr (std::is_same_v<T, double>)
                        set(SQL_DOUBLE, 8);
                    else if constexpr (std::is_same_v<T, TDate>)
                        set(SQL_TYPE_DATE, sizeof(ISC_DATE));
                    else if constexpr (std::is_same_v<T, TTime>)
                        set(SQL_TYPE_TIME, sizeof(ISC_TIME));
                    else if constexpr (std::is_same_v<T, TDateTime>)
                        set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
                    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
                        if (declaredBlob) {
                            set(SQL_BLOB, sizeof(ISC_QUAD));
                        } else {
                            // 32,765 bytes is the most a VARCHAR holds, and the limit counts
                            // bytes, not characters. An empty string is declared with length 1,
                            // its real length 0 being written in the message.
                            if (x.size() > 32765)
                                throw DatabaseError("a value of " + std::to_string(x.size()) +
                                                        " bytes is too long for a non-blob parameter",
                                                    sql);
                            set(SQL_VARYING, std::max<unsigned>(1, static_cast<unsigned>(x.size())));
                            // Bytes are marked OCTETS so that the engine does not convert them as
                            // text.
                            builder->setCharSet(&st, i,
                                                std::is_same_v<T, Bytes> ? kCharsetOctets : kCharsetUtf8);
                        }
                    }
                },
                v.variant());
        }
        // Each call clears the status of the one before: check before going on.
        if (st.failed()) {
            builder->release();
            throwStatus(st.raw(), sql);
        }
        IMessageMetadata *meta = builder->getMetadata(&st);
        builder->release();
        if (st.failed())
            throwStatus(st.raw(), sql);

        try {
            // Offsets and length come from the finished metadata, which places the fields anew
            // after the type changes. The zero fill gives the data of null parameters a defined
            // content.
            buffer.assign(meta->getMessageLength(&st), 0);
            for (unsigned i = 0; i < count && !st.failed(); ++i) {
                unsigned char *data = buffer.data() + meta->getOffset(&st, i);
                unsigned char *null = buffer.data() + meta->getNullOffset(&st, i);
                const Value &v = *values[i];
                // The indicator is a short of its own: -1 for NULL, 0 for a value.
                writeAs<short>(null, v.isNull() ? -1 : 0);
                unsigned type = meta->getType(&st, i);
                // Mirrors the visit above: what is written must have exactly the size of the type
                // set there, so a new value type needs a branch in both. A null matches no branch
                // and writes nothing.
                std::visit(
                    [&](const auto &x) {
                        using T = std::decay_t<decltype(x)>;
                        if constexpr (std::is_same_v<T, bool>) {
                            if (type == SQL_BOOLEAN)
                                writeAs<FB_BOOLEAN>(data, x ? FB_TRUE : FB_FALSE);
                            else
                                writeAs<std::int32_t>(data, x ? 1 : 0);
                        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                                             std::is_same_v<T, double>) {
                            writeAs<T>(data, x);
                        } else if constexpr (std::is_same_v<T, TDate>) {
                            writeAs<ISC_DATE>(data, toIscDate(x.value));
                        } else if constexpr (std::is_same_v<T, TTime>) {
                            writeAs<ISC_TIME>(data, toIscTime(x.value));
                        } else if constexpr (std::is_same_v<T, TDateTime>) {
                            writeAs<ISC_DATE>(data, toIscDate(x.value));
                            writeAs<ISC_TIME>(data + sizeof(ISC_DATE), toIscTime(x.value));
                        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
                            const char *bytes = reinterpret_cast<const char *>(x.data());
                            if (type == SQL_BLOB) {
                                ISC_QUAD id{};
                                // The content is sent now, and the message holds just the id. It
                                // reports its errors itself by throwing.
                                writeBlob(transaction, bytes, x.size(), id);
                                writeAs<ISC_QUAD>(data, id);
                            } else {
                                // A varying field is a 16-bit length followed by the bytes: "abc"
                                // is 3, then the three letters. The size check above keeps the
                                // length within 16 bits.
                                writeAs<std::uint16_t>(data, static_cast<std::uint16_t>(x.size()));
                                if (!x.empty())
                                    std::memcpy(data + sizeof(std::uint16_t), bytes, x.size());
                            }
                        }
                    },
                    v.variant());
            }
            check(st, sql);
        } catch (...) {
            meta->release();
            throw;
        }
        return meta;
    }

    Value readColumn(ITransaction *transaction, const unsigned char *buffer, unsigned i)
    {
        Status &st = status();
        // Tested before the data, whose bytes mean nothing for a NULL.
        if (readAs<short>(buffer + output->getNullOffset(&st, i)) != 0)
            return {};
        const unsigned char *data = buffer + output->getOffset(&st, i);
        unsigned type = output->getType(&st, i);
        int scale = output->getScale(&st, i);
        unsigned charset = output->getCharSet(&st, i);
        switch (type) {
        case SQL_TEXT: {
            // CHAR comes padded to its full length. Binary keeps that length, since a blank may be
            // data there; text loses its trailing blanks.
            unsigned length = output->getLength(&st, i);
            if (charset == kCharsetOctets)
                return Value{Bytes(data, data + length)};
            std::string s(reinterpret_cast<const char *>(data), length);
            // "AB   " becomes "AB". When all are blanks, find_last_not_of answers npos, and npos +
            // 1 wraps to 0, so the string ends up empty.
            s.erase(s.find_last_not_of(' ') + 1);
            return Value{std::move(s)};
        }
        case SQL_VARYING: {
            auto length = readAs<std::uint16_t>(data);
            const unsigned char *p = data + sizeof(std::uint16_t);
            if (charset == kCharsetOctets)
                return Value{Bytes(p, p + length)};
            return Value{std::string(reinterpret_cast<const char *>(p), length)};
        }
        case SQL_SHORT: {
            auto v = readAs<std::int16_t>(data);
            // An integer column stays an integer; a scaled one becomes a double.
            return scale ? Value{scaled(v, scale)} : Value{static_cast<std::int32_t>(v)};
        }
        case SQL_LONG: {
            auto v = readAs<std::int32_t>(data);
            return scale ? Value{scaled(v, scale)} : Value{v};
        }
        case SQL_INT64: {
            auto v = readAs<std::int64_t>(data);
            return scale ? Value{scaled(v, scale)} : Value{v};
        }
        case SQL_FLOAT: return Value{static_cast<double>(readAs<float>(data))};
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return Value{readAs<double>(data)};
        case SQL_TYPE_DATE: return Value{TDate{fromIsc(readAs<ISC_DATE>(data), 0)}};
        case SQL_TYPE_TIME: return Value{TTime{readAs<ISC_TIME>(data) / kTimeUnitsPerDay}};
        case SQL_TIMESTAMP:
            return Value{TDateTime{fromIsc(readAs<ISC_DATE>(data), readAs<ISC_TIME>(data + sizeof(ISC_DATE)))}};
        case SQL_BOOLEAN: return Value{readAs<FB_BOOLEAN>(data) != FB_FALSE};
        // A row holds only the blob's id, so the content is fetched here, while the transaction is
        // still open.
        case SQL_BLOB: return readBlob(transaction, readAs<ISC_QUAD>(data), output->getSubType(&st, i) == 1);
        // A column type without a case reads the same as NULL.
        default: return {};
        }
    }

    // Makes a full copy of the row, so the caller can let the next fetch overwrite the same
    // buffer.
    std::vector<Value> readRow(ITransaction *transaction, const std::vector<unsigned char> &buffer)
    {
        Status &st = status();
        unsigned count = output->getCount(&st);
        std::vector<Value> row;
        row.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            row.push_back(readColumn(transaction, buffer.data(), i));
        check(st, sql);
        return row;
    }

    /// A statement's input message, released with it.
    struct InputMessage {
        // Filled through a reference by buildInput; meta is set only when that succeeds, so the
        // destructor has nothing to release after a failure.
        std::vector<unsigned char> data;
        IMessageMetadata *meta = nullptr;
        InputMessage() = default;
        InputMessage(const InputMessage &) = delete;
        InputMessage &operator=(const InputMessage &) = delete;
        ~InputMessage()
        {
            if (meta)
                meta->release();
        }
    };
    void bindInput(ITransaction *transaction, const Params &params, InputMessage &in)
    {
        // Must get the transaction that will run the statement: blob parameters are created in it
        // here, and their ids have no use in another.
        in.meta = buildInput(transaction, orderValues(params), in.data);
    }

    ResultSet run(ITransaction *transaction, const Params &params)
    {
        Status &st = status();
        InputMessage message;
        bindInput(transaction, params, message);
        IMessageMetadata *inMeta = message.meta;
        std::vector<unsigned char> &in = message.data;

        unsigned outCount = output->getCount(&st);
        // One buffer for all the rows, sized by the output metadata.
        std::vector<unsigned char> out(output->getMessageLength(&st));
        check(st, sql);
        std::vector<std::vector<Value>> rows;
        std::int64_t affected = 0;

        if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
            IResultSet *cursor = statement->openCursor(&st, transaction, inMeta, in.data(), output, 0);
            check(st, sql);
            try {
                // The loop ends at the last row and on an error alike, so the check after it is
                // what keeps a broken fetch from passing for a complete result.
                while (cursor->fetchNext(&st, out.data()) == IStatus::RESULT_OK)
                    rows.push_back(readRow(transaction, out));
                check(st, sql);
                // A successful close releases the cursor. When a check or a read throws, the
                // cursor is still held and the catch gives it back.
                cursor->close(&st);
                check(st, sql);
            } catch (...) {
                cursor->release();
                throw;
            }
        } else {
            // Without output columns the engine gets null for both the metadata and the buffer.
            // With them, as for a RETURNING or a procedure, it fills one row.
            statement->execute(&st, transaction, inMeta, in.data(), outCount ? output : nullptr,
                               outCount ? out.data() : nullptr);
            check(st, sql);
            affected = static_cast<std::int64_t>(statement->getAffectedRecords(&st));
            check(st, sql);
            // A RETURNING of a write that matched no row answers no row.
            if (outCount && (!dml || affected > 0))
                rows.push_back(readRow(transaction, out));
        }
        return ResultSet{columns(), std::move(rows), affected};
    }

    void runInBatches(ITransaction *transaction, const Params &params, std::size_t rowsPerBatch,
                      const std::function<void(ResultSet &)> &batch)
    {
        // Refused before anything is bound, as only a cursor can hand its rows over piece by
        // piece.
        if (type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd)
            throw DatabaseError("only a SELECT is read in batches", sql);
        Status &st = status();
        InputMessage in;
        bindInput(transaction, params, in);
        std::vector<unsigned char> out(output->getMessageLength(&st));
        check(st, sql);
        // Described once before the cursor opens and copied into each batch.
        const std::vector<ColumnInfo> described = columns();
        IResultSet *cursor = statement->openCursor(&st, transaction, in.meta, in.data.data(), output, 0);
        check(st, sql);
        try {
            std::vector<std::vector<Value>> rows;
            // Hands the rows over and starts an empty batch. The callback runs while the cursor is
            // open, so it must not end the transaction or close the connection; if it throws, the
            // read stops and the cursor is released.
            const auto hand = [&] {
                ResultSet part{described, std::move(rows), 0};
                rows = {};
                batch(part);
            };
            while (cursor->fetchNext(&st, out.data()) == IStatus::RESULT_OK) {
                rows.push_back(readRow(transaction, out));
                // With 1,000 a batch, 2,500 rows arrive as 1,000, 1,000 and 500, and 2,000 rows as
                // two full batches with no empty third. A size of 0 works as 1, and a query
                // without rows does not call back.
                if (rows.size() >= std::max<std::size_t>(1, rowsPerBatch))
                    hand();
            }
            // Checked before the last batch goes out: the callback may use the connection, which
            // would wipe a fetch error from the shared status.
            check(st, sql);
            if (!rows.empty())
                hand();
            cursor->close(&st);
            check(st, sql);
        } catch (...) {
            cursor->release();
            throw;
        }
    }
};

/// The statements execute() keeps prepared by their text, the most
/// recently used first.
struct StatementCache {
    using Entry = std::unique_ptr<Statement::Impl>;
    // Zero turns the keeping of statements off; Connection::execute tests it before calling get().
    std::size_t capacity = 0;
    // A list, because its iterators stay valid while other entries come, go or move, and bySql
    // holds on to them.
    std::list<Entry> order;
    std::unordered_map<std::string, std::list<Entry>::iterator> bySql;

    /// The kept statement of `sql`, prepared now when there is none.
    Statement::Impl &get(Connection::Impl &connection, ITransaction *transaction, const std::string &sql)
    {
        if (auto found = bySql.find(sql); found != bySql.end()) {
            // Moves the node to the front without copying it, so the iterator in bySql still
            // points to it.
            order.splice(order.begin(), order, found->second);
            return *order.front();
        }
        auto statement = std::make_unique<Statement::Impl>();
        statement->connection = &connection;
        statement->sql = sql;
        // Prepared before it is entered, so SQL that fails to prepare leaves no trace in the
        // cache.
        statement->prepare(transaction, true);
        order.push_front(std::move(statement));
        bySql.emplace(sql, order.begin());
        // The new entry is at the front and trimming takes from the back, so with a capacity of at
        // least 1 the reference returned below stays good.
        trim();
        return *order.front();
    }
    /// Drops the least recently used statements past the capacity.
    void trim() noexcept
    {
        while (order.size() > capacity) {
            // The key is read from the entry itself, so the map has to be cleaned before the entry
            // is destroyed.
            bySql.erase(order.back()->sql);
            order.pop_back();
        }
    }
    void drop(const std::string &sql) noexcept
    {
        if (auto found = bySql.find(sql); found != bySql.end()) {
            order.erase(found->second);
            bySql.erase(found);
        }
    }
};

void clearStatementCache(StatementCache &cache) noexcept
{
    // The map goes first, as its iterators point into the list. Emptying the list frees the
    // statements, which close() needs done before it detaches.
    cache.bySql.clear();
    cache.order.clear();
}

Statement::Statement(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Statement::~Statement() = default;
Statement::Statement(Statement &&) noexcept = default;
Statement &Statement::operator=(Statement &&) noexcept = default;

// Gives the SQL as the caller wrote it, with its parameter names.
const std::string &Statement::sql() const
{
    return m_impl->sql;
}

std::vector<ColumnInfo> Statement::columns() const
{
    return m_impl->columns();
}

namespace {

/// Runs work in the connection's explicit transaction, or in one of its own
/// committed on success and rolled back on failure.
template <typename Work> auto runInTransaction(Connection::Impl &c, Work &&work)
{
    // In the explicit transaction a failure just passes through: nothing is rolled back here, and
    // its owner decides.
    if (c.transaction)
        return work(c.transaction);
    ITransaction *own = c.begin();
    try {
        // The result is kept in a variable across the commit, so work has to return something;
        // callers without a result return 0.
        auto result = work(own);
        c.end(own, true);
        return result;
    } catch (...) {
        try {
            // Reached after a failed commit too, when the pointer is still set. An error of this
            // rollback is dropped so that the first one reaches the caller.
            c.end(own, false);
        } catch (...) {
        }
        throw;
    }
}

} // namespace

ResultSet Statement::execute(const Params &params)
{
    // Reports a closed connection before the prepared statement is touched. The transaction is
    // chosen anew at each run, not bound at prepare.
    m_impl->connection->requireOpen();
    return runInTransaction(*m_impl->connection, [&](ITransaction *t) { return m_impl->run(t, params); });
}

Statement Connection::prepare(std::string_view sql)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open", std::string{sql});
    m_impl->requireOpen();
    auto impl = std::make_unique<Statement::Impl>();
    // Points to the shared inner object and not to the Connection, so the Connection may be moved
    // while the statement is in use, but not destroyed.
    impl->connection = m_impl.get();
    impl->sql = std::string{sql};
    // A transaction made just for preparing ends here, and the statement remains usable in later
    // ones.
    runInTransaction(*m_impl, [&](ITransaction *t) {
        impl->prepare(t, true);
        return 0;
    });
    return Statement{std::move(impl)};
}

ResultSet Connection::execute(std::string_view sql, const Params &params)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open", std::string{sql});
    // COMMIT and ROLLBACK act on the connection's own transaction.
    std::string keyword = leadingKeyword(sql);
    if (keyword == "COMMIT" || keyword == "ROLLBACK") {
        // With no transaction active the text does nothing, unlike commit() and rollback(), which
        // throw.
        if (inTransaction())
            keyword == "COMMIT" ? commit() : rollback();
        return {};
    }
    m_impl->requireOpen();
    // Only plain queries and writes are kept. Anything else, such as a change of the structure, is
    // prepared for the one run below.
    if (m_impl->cache && m_impl->cache->capacity > 0 && !carriesPsql(sql) &&
        (keyword == "SELECT" || keyword == "WITH" || keyword == "INSERT" || keyword == "UPDATE" ||
         keyword == "DELETE" || keyword == "MERGE")) {
        const std::string text{sql};
        const auto run = [&](ITransaction *t) {
            StatementCache &cache = *m_impl->cache;
            // Outside the try, because a statement that could not be prepared was not entered and
            // needs no dropping.
            Statement::Impl &statement = cache.get(*m_impl, t, text);
            try {
                return statement.run(t, params);
            } catch (...) {
                // Prepared anew next time, should the statement itself be
                // what failed.
                cache.drop(text);
                throw;
            }
        };
        // Inside an explicit transaction a query must run there to see that transaction's own
        // changes. Outside one it uses the shared read transaction, which is not ended after the
        // call, so no commit is paid for each query.
        if (!m_impl->transaction && (keyword == "SELECT" || keyword == "WITH"))
            return run(m_impl->reads());
        return runInTransaction(*m_impl, run);
    }
    return runInTransaction(*m_impl, [&](ITransaction *t) {
        // Lives for this one run: it is freed when the lambda returns, before the transaction is
        // committed.
        Statement::Impl statement;
        statement.connection = m_impl.get();
        statement.sql = std::string{sql};
        statement.prepare(t, true);
        return statement.run(t, params);
    });
}

void Connection::executeInBatches(std::string_view sql, const Params &params, std::size_t rowsPerBatch,
                                  const std::function<void(ResultSet &rows)> &batch)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open", std::string{sql});
    m_impl->requireOpen();
    // All the batches are read in one transaction, which stays open as long as the callbacks take.
    // The statement is not kept in the cache.
    runInTransaction(*m_impl, [&](ITransaction *t) {
        Statement::Impl statement;
        statement.connection = m_impl.get();
        statement.sql = std::string{sql};
        statement.prepare(t, true);
        statement.runInBatches(t, params, rowsPerBatch, batch);
        return 0;
    });
}

void Connection::setStatementCache(std::size_t count)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open");
    // Made at the first call; the shared pointer takes its deleter here, where the type is
    // complete, which lets Connection::Impl hold it as a mere declaration.
    if (!m_impl->cache)
        m_impl->cache = std::make_shared<StatementCache>();
    m_impl->cache->capacity = count;
    // A smaller count takes effect at once, and 0 frees all the kept statements.
    m_impl->cache->trim();
}

void Connection::executeRaw(std::string_view sql)
{
    if (!m_impl)
        throw DatabaseError("the connection is not open", std::string{sql});
    m_impl->requireOpen();
    std::string text{sql};
    runInTransaction(*m_impl, [&](ITransaction *t) {
        // The text goes to the engine as given: no named parameters, no values and no output, so
        // rows that it might answer are not available.
        m_impl->attachment->execute(&m_impl->status, t, static_cast<unsigned>(text.size()), text.c_str(), 3, nullptr,
                                    nullptr, nullptr, nullptr);
        check(m_impl->status, text);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection &connection, const TransactionOptions &options) : m_connection(connection)
{
    // Throws when a transaction is already active. The object is then not made, so its destructor
    // cannot roll back that other transaction.
    m_connection.startTransaction(options);
}

Transaction::~Transaction()
{
    // Leaving the scope without commit() undoes the work. Errors are swallowed, since this may run
    // while another exception is on its way.
    if (m_active) {
        try {
            m_connection.rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    m_connection.commit();
    // Cleared only after success: a failed commit leaves the transaction open, and the destructor
    // then rolls it back.
    m_active = false;
}

void Transaction::rollback()
{
    // Cleared before the call, because the connection forgets the transaction even when the
    // rollback fails, and a second one from the destructor would find none.
    m_active = false;
    m_connection.rollback();
}

// Answers from the build switch alone. A build that can record still writes nothing unless
// ZEL_PLAN_LOG names a file.
bool planRecordingBuilt() noexcept
{
#ifdef ZEL_RECORD_PLANS
    return true;
#else
    return false;
#endif
}

} // namespace zel::db

/*
 * Exercises the database layer against real temporary Firebird databases: parameters going in,
 * result sets coming out, transactions, errors, cloned connections, and prepared or cached
 * statements. Most tests use a fixture that gives each of them a new database with one table T,
 * whose columns cover the supported types. Where visibility or locking matters, a second
 * connection to the same database acts as the other party, and what it can see or change shows
 * whether the first one has committed. The last test needs no database and checks the SQL text
 * parsing on its own.
 */
#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/table_columns.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace zel;
using namespace zel::db;
using zel::testing::TempDatabase;

class DbConnection : public ::testing::Test {
protected:
    // Runs before each test, so ids start at 1 every time. The trigger draws from the generator
    // only when the insert gives no ID, which lets a test choose its own ids or take generated
    // ones.
    void SetUp() override
    {
        Connection &c = db.connection();
        c.executeRaw("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, BI BIGINT, D DOUBLE PRECISION, "
                     "S VARCHAR(100), DT DATE, TM TIME, TS TIMESTAMP, BT BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE 0, "
                     "C CHAR(5), N NUMERIC(15,2), B BOOLEAN)");
        c.executeRaw("CREATE GENERATOR GEN_T_ID");
        c.executeRaw("CREATE TRIGGER T_BI FOR T ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
                     "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_T_ID, 1); END");
    }

    // The answer depends on the connection passed in: it counts what that connection can see at
    // this moment, including its own uncommitted rows. The condition is pasted into the SQL as it
    // stands.
    std::int64_t count(Connection &c, const std::string &where = "1 = 1")
    {
        return c.execute("SELECT COUNT(*) FROM T WHERE " + where).getInt64(0);
    }

    TempDatabase db;
};

// Since 7 is odd, each block of 256 bytes runs through all 256 values, zero included. Adding i /
// 256 shifts each block by one, so neighbouring blocks differ: b[0] is 0, b[1] is 7 and b[256] is
// 1. A block lost or read twice would therefore show.
Bytes allByteValues(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    return b;
}

// Each value goes in through a named parameter and comes back from its column
// with its own type.
struct RoundTrip {
    const char *column;
    Value value;
};

TEST_F(DbConnection, ParametersOfEveryTypeRoundTrip)
{
    const double day = EncodeDate(2024, 2, 29);
    const double time = EncodeTime(13, 45, 7, 250);
    const std::string accents = "Ação São Paulo — çãéü €";
    const std::string longText(100 * 1024, 'x');
    // The values sit at awkward spots. 9007199254740993 is 2^53 + 1, which a double cannot hold;
    // ":NOTPARAM" inside a value must not be taken for a parameter; empty text and empty bytes
    // must not come back as NULL; and 100 KiB is more than one blob segment can carry.
    const std::vector<RoundTrip> cases = {
        {"I", Value{std::int32_t{-2147483647}}},
        {"I", Value{}},
        {"BI", Value{std::int64_t{9007199254740993}}},
        {"D", Value{1234.5678}},
        {"D", Value{-0.1}},
        {"S", Value{std::string{}}},
        {"S", Value{accents}},
        {"S", Value{"O'Brien; -- :NOTPARAM"}},
        {"DT", Value{TDate{day}}},
        {"TM", Value{TTime{time}}},
        {"TS", Value{TDateTime{day + time}}},
        {"BT", Value{accents}},
        {"BT", Value{longText}},
        {"BT", Value{std::string{}}},
        {"BB", Value{Bytes{}}},
        {"BB", Value{allByteValues(100 * 1024)}},
        {"BB", Value{}},
        {"B", Value{true}},
    };
    Connection &c = db.connection();
    for (const RoundTrip &t : cases) {
        SCOPED_TRACE(std::string{t.column} + " = " + (t.value.isNull() ? "NULL" : t.value.asString().substr(0, 40)));
        // The parameter is written :V in the SQL and set as "v", so names match without regard to
        // case. Only one column is filled per row, and the returned ID leads back to that row.
        ResultSet inserted = c.execute(std::string{"INSERT INTO T ("} + t.column + ") VALUES (:V) RETURNING ID",
                                       Params{}.set("v", t.value));
        ASSERT_EQ(inserted.rowCount(), 1u);
        ResultSet rs = c.execute(std::string{"SELECT "} + t.column + " FROM T WHERE ID = ?",
                                 Params{inserted.getInt("ID")});
        ASSERT_EQ(rs.rowCount(), 1u);
        EXPECT_EQ(rs.isNull(0), t.value.isNull());
        EXPECT_EQ(rs.value(t.column), t.value);
    }
}

TEST_F(DbConnection, ValuesConvertToTheDeclaredTypes)
{
    Connection &c = db.connection();
    // An integer into DOUBLE and NUMERIC, a text number into INTEGER, bytes
    // into a text blob, a short text into CHAR (padding is trimmed on read).
    c.execute("INSERT INTO T (ID, D, N, I, BT, C) VALUES (1, ?, ?, ?, ?, ?)",
              Params{std::int32_t{7}, 12.345, "42", Value{Bytes{'o', 'k'}}, "ab"});
    ResultSet rs = c.execute("SELECT D, N, I, BT, C FROM T");
    EXPECT_EQ(rs.value("D"), Value{7.0});
    // NUMERIC(15,2) keeps two decimals, so 12.345 is stored as 12.35.
    EXPECT_DOUBLE_EQ(rs.getDouble("N"), 12.35);
    EXPECT_EQ(rs.getInt("I"), 42);
    EXPECT_EQ(rs.getString("BT"), "ok");
    EXPECT_EQ(rs.getString("C"), "ab");
    EXPECT_EQ(rs.getString("I"), "42");

    // Accented text is stored as characters, not as its UTF-8 bytes.
    c.execute("UPDATE T SET S = ?", Params{"Ação"});
    // "Ação" is four characters but six bytes in UTF-8, so a 6 here would mean the bytes were
    // stored one by one.
    EXPECT_EQ(c.execute("SELECT CHAR_LENGTH(S) FROM T").getInt(0), 4);
    EXPECT_EQ(c.execute("SELECT UPPER(S) FROM T").getString(0), "AÇÃO");

    EXPECT_THROW(c.execute("UPDATE T SET I = ?", Params{"not a number"}), DatabaseError);
    // One character more than VARCHAR(100) holds: the value is refused, not cut.
    EXPECT_THROW(c.execute("UPDATE T SET S = ?", Params{std::string(101, 'x')}), DatabaseError);
}

TEST_F(DbConnection, ResultSetReadsByNameAndIndexWithItsColumns)
{
    Connection &c = db.connection();
    c.execute("INSERT INTO T (S, I) VALUES ('a', 1)");
    c.execute("INSERT INTO T (S, I) VALUES ('b', 2)");
    ResultSet rs = c.execute("SELECT ID, S AS NOME, I + 1 AS SOMA, TS FROM T ORDER BY ID");
    ASSERT_EQ(rs.columnCount(), 4u);
    EXPECT_EQ(rs.columns()[1].name, "NOME");
    // The name is the alias, while field and relation still tell the source column and table.
    EXPECT_EQ(rs.columns()[1].field, "S");
    EXPECT_EQ(rs.columns()[1].relation, "T");
    EXPECT_EQ(rs.columns()[1].type, FieldType::VarChar);
    EXPECT_EQ(rs.columns()[3].type, FieldType::Timestamp);
    EXPECT_EQ(rs.columnIndex("nome"), 1);
    EXPECT_EQ(rs.columnIndex("absent"), -1);

    ASSERT_EQ(rs.rowCount(), 2u);
    // The result set stands on its first row without a call to next(), which is why the first
    // next() below moves to row two. Indexes count from 0, so column 2 is SOMA, 1 + 1 for this
    // row.
    EXPECT_EQ(rs.getString("nome"), "a");
    EXPECT_EQ(rs.getInt(2), 2);
    EXPECT_TRUE(rs.isNull("TS"));
    EXPECT_TRUE(rs.next());
    EXPECT_EQ(rs.getString(1), "b");
    EXPECT_FALSE(rs.next());
    // Without a current row every field reads as NULL.
    EXPECT_TRUE(rs.eof());
    EXPECT_TRUE(rs.isNull("NOME"));
    EXPECT_EQ(rs.getInt("SOMA"), 0);
    EXPECT_EQ(rs.getString("NOME"), "");
    // A missing row is tolerated, but an unknown column name is an error even past the end.
    EXPECT_THROW(rs.value("ABSENT"), DatabaseError);

    auto columns = tableColumns(c, "T");
    // Columns come in the order of the CREATE TABLE statement, so 4 is S, 8 is BT and 9 is BB.
    ASSERT_EQ(columns.size(), 13u);
    EXPECT_EQ(columns[4].name, "S");
    EXPECT_EQ(columns[4].typeText(), "VARCHAR(100)");
    EXPECT_EQ(columns[9].typeText(), "BLOB SUB_TYPE 0");
    EXPECT_EQ(columns[8].typeText(), "BLOB SUB_TYPE TEXT");
    EXPECT_TRUE(columns[0].notNull);
    EXPECT_TRUE(tableColumns(c, "NO_SUCH_TABLE").empty());
}

TEST_F(DbConnection, ReturningAnswersTheWrittenRowOrNone)
{
    Connection &c = db.connection();
    // Generated statements end with a semicolon.
    ResultSet first = c.execute("UPDATE OR INSERT INTO T (S, I) VALUES ('x', 5) MATCHING (S) RETURNING ID;");
    ResultSet again = c.execute("UPDATE OR INSERT INTO T (S, I) VALUES ('x', 6) MATCHING (S) RETURNING ID;");
    ASSERT_EQ(first.rowCount(), 1u);
    // MATCHING (S) finds the row written by the first statement, so the second one updates it and
    // returns the same ID.
    EXPECT_EQ(again.getInt("ID"), first.getInt("ID"));
    EXPECT_EQ(again.rowsAffected(), 1);
    EXPECT_EQ(count(c), 1);

    ResultSet none = c.execute("UPDATE T SET I = 1 WHERE ID = -1 RETURNING ID");
    EXPECT_TRUE(none.empty());
    // The column is still known when no row was touched, so reading it gives NULL instead of an
    // error.
    EXPECT_TRUE(none.isNull("ID"));
    EXPECT_EQ(none.rowsAffected(), 0);

    ResultSet deleted = c.execute("DELETE FROM T WHERE ID = :ID RETURNING ID, I", Params{}.set("ID", first.getInt(0)));
    // DELETE returns the values the row had; 6 comes from the second write.
    EXPECT_EQ(deleted.getInt("I"), 6);
}

TEST_F(DbConnection, AutoCommitAndExplicitTransactions)
{
    Connection &a = db.connection();
    // A second connection sees only what the first has committed, which is how the steps below
    // tell committed rows from open ones.
    Connection b = db.connect();

    a.execute("INSERT INTO T (S) VALUES ('auto')");
    EXPECT_EQ(count(b), 1) << "auto-commit makes a row visible at once";

    a.startTransaction();
    a.execute("INSERT INTO T (S) VALUES ('tx')");
    EXPECT_EQ(count(a), 2);
    EXPECT_EQ(count(b), 1) << "an open transaction's row is not visible elsewhere";
    a.rollback();
    EXPECT_EQ(count(a), 1);

    {
        Transaction tx{a};
        a.execute("INSERT INTO T (S) VALUES ('dropped')");
    } // rolled back on destruction
    // The guard must also take the connection out of its transaction, not just undo the row, or
    // the next one could not start.
    EXPECT_FALSE(a.inTransaction());
    EXPECT_EQ(count(b, "S = 'dropped'"), 0);

    Transaction tx{a};
    a.execute("INSERT INTO T (S) VALUES ('kept')");
    // After this commit the connection has no open transaction, so startTransaction() below works
    // although tx is still in scope.
    tx.commit();
    EXPECT_EQ(count(b, "S = 'kept'"), 1);

    // A failed statement inside a transaction leaves the transaction usable.
    a.startTransaction();
    a.execute("INSERT INTO T (S) VALUES ('before')");
    EXPECT_THROW(a.execute("INSERT INTO T (ID) VALUES (NULL + 'x')"), DatabaseError);
    a.commit();
    EXPECT_EQ(count(b, "S = 'before'"), 1);
    // The transaction was already ended by the commit above; a commit with nothing open is an
    // error.
    EXPECT_THROW(a.commit(), DatabaseError);
}

TEST_F(DbConnection, UncommittedWorkIsRolledBackWhenTheConnectionCloses)
{
    {
        // The inner scope closes the connection with its transaction still open.
        Connection c = db.connect();
        c.startTransaction();
        c.execute("INSERT INTO T (S) VALUES ('lost')");
    }
    EXPECT_EQ(count(db.connection()), 0);
}

TEST_F(DbConnection, ErrorsCarryFirebirdsMessageAndTheStatement)
{
    Connection &c = db.connection();
    const std::string bad = "SELECT NOPE FROM T";
    try {
        c.execute(bad);
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string{e.what()}.find("Column unknown"), std::string::npos) << e.what();
        EXPECT_NE(std::string{e.what()}.find("NOPE"), std::string::npos) << e.what();
        // The error carries the statement text exactly as it was passed in.
        EXPECT_EQ(e.statement(), bad);
        EXPECT_EQ(e.sqlState(), "42S22");
    }

    c.execute("INSERT INTO T (ID) VALUES (1)");
    // The duplicate key has an exception type of its own, so a caller can tell it from other
    // errors without reading the message.
    try {
        c.execute("INSERT INTO T (ID) VALUES (1)");
        FAIL() << "no error";
    } catch (const UniqueViolation &e) {
        EXPECT_NE(std::string{e.what()}.find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << e.what();
    }

    // A row held by another transaction: with no lock wait the conflict is
    // reported at once.
    ConnectionParams params = db.params();
    params.lockTimeoutSeconds = 0;
    Connection other = Connection::open(params);
    c.startTransaction();
    // The uncommitted update holds the row until the rollback below, so the other connection runs
    // into it.
    c.execute("UPDATE T SET I = 1 WHERE ID = 1");
    EXPECT_THROW(other.execute("UPDATE T SET I = 2 WHERE ID = 1"), TransactionConflict);
    c.rollback();

    EXPECT_THROW(c.execute("SELECT * FROM T WHERE ID = :ID"), DatabaseError) << "no value for :ID";
    // One marker with two values: a surplus value is refused, just as a missing one is.
    EXPECT_THROW(c.execute("SELECT * FROM T WHERE ID = ?", Params{1, 2}), DatabaseError);
}

TEST_F(DbConnection, TransactionOptionsIsolationReadOnlyAndWaiting)
{
    Connection &writer = db.connection();
    writer.execute("INSERT INTO T (ID, I) VALUES (1, 10)");
    Connection reader = db.connect();

    // A snapshot keeps seeing the database as it was when it started;
    // read committed sees the new row at once.
    Transaction snapshot(reader, {.isolation = Isolation::Snapshot});
    writer.execute("INSERT INTO T (ID, I) VALUES (2, 20)");
    EXPECT_EQ(count(reader), 1);
    // The snapshot has to end before the same connection can begin the next transaction.
    snapshot.commit();
    {
        Transaction committed(reader, {.isolation = Isolation::ReadCommitted, .readOnly = true});
        writer.execute("INSERT INTO T (ID, I) VALUES (3, 30)");
        // Rows 2 and 3 are both counted, although row 3 was committed after this transaction
        // began.
        EXPECT_EQ(count(reader), 3);
        // Read-only refuses writes.
        EXPECT_THROW(reader.execute("UPDATE T SET I = 0 WHERE ID = 1"), DatabaseError);
    }

    // Not waiting: a row another transaction holds fails at once.
    Transaction holder(writer);
    // The row stays held until holder.rollback() at the end, so both attempts below meet the same
    // conflict.
    writer.execute("UPDATE T SET I = 11 WHERE ID = 1");
    const auto start = std::chrono::steady_clock::now();
    {
        Transaction noWait(reader, {.lockTimeoutSeconds = 0});
        EXPECT_THROW(reader.execute("UPDATE T SET I = 12 WHERE ID = 1"), TransactionConflict);
    }
    {
        // A short wait fails after its time-out.
        Transaction shortWait(reader, {.lockTimeoutSeconds = 1});
        EXPECT_THROW(reader.execute("UPDATE T SET I = 12 WHERE ID = 1"), TransactionConflict);
    }
    // The two attempts should take about one second together. The generous limit catches a
    // time-out that is ignored without failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    holder.rollback();
}

TEST(DbConnectionOpen, FailuresToAttach)
{
    zel::testing::TempDir dir;
    ConnectionParams missing;
    missing.database = (dir.path() / "MISSING.FDB").string();
    // The two kinds of failure must stay apart: a missing file is an ordinary database error that
    // names the file, whereas a server that does not answer is a lost connection.
    try {
        Connection::open(missing);
        FAIL() << "opened a missing file";
    } catch (const ConnectionLost &) {
        FAIL() << "a missing file is no lost connection";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string{e.what()}.find("MISSING.FDB"), std::string::npos) << e.what();
    }

    // Nothing listens on port 1 of the loopback: the server form is tried
    // and reported as a connection failure.
    ConnectionParams server;
    server.database = "127.0.0.1/1:" + missing.database;
    EXPECT_THROW(Connection::open(server), ConnectionLost);
}

TEST_F(DbConnection, CloneServesAnotherThread)
{
    // The worker uses only the clone and this thread only the original, so neither connection is
    // used from two threads at once.
    Connection clone = db.connection().clone();
    std::string failure;
    std::thread worker([&] {
        // An exception that left the thread function would end the whole program, so it is turned
        // into text here. The string needs no lock because it is read only after join().
        try {
            for (int i = 0; i < 20; ++i)
                clone.execute("INSERT INTO T (I) VALUES (?)", Params{i});
            if (clone.execute("SELECT COUNT(*) FROM T").getInt(0) != 20)
                failure = "worker does not see its rows";
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    for (int i = 0; i < 20; ++i)
        db.connection().execute("SELECT COUNT(*) FROM T");
    worker.join();
    EXPECT_EQ(failure, "");
    // Each insert of the worker was committed by itself, so the original connection sees all 20
    // rows.
    EXPECT_EQ(count(db.connection()), 20);
}

TEST_F(DbConnection, PreparedStatementRunsSeveralTimes)
{
    // Prepared once and run three times with new values; the ids 1, 2 and 3 come from the
    // trigger's generator in a new database.
    Statement insert = db.connection().prepare("INSERT INTO T (I, S) VALUES (:I, :S) RETURNING ID");
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(insert.execute(Params{}.set("I", i).set("S", "n" + std::to_string(i))).getInt(0));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(insert.columns().size(), 1u);
    EXPECT_EQ(insert.columns()[0].name, "ID");
}

// Kept statements answer as fresh ones: what others committed since, the
// explicit transaction they run in, a failure that leaves the statement
// usable, and the connection closed with statements still kept.
TEST_F(DbConnection, KeptStatementsAnswerAsFreshOnes)
{
    Connection &c = db.connection();
    // Room for two statements, fewer than the texts used below, so some have to be dropped and
    // prepared again along the way.
    c.setStatementCache(2);
    Connection other = c.clone();
    const std::string select = "SELECT COUNT(*) FROM T WHERE I = ?";
    EXPECT_EQ(c.execute(select, Params{7}).getInt(0), 0);
    other.execute("INSERT INTO T (ID, I) VALUES (1, 7)");
    EXPECT_EQ(c.execute(select, Params{7}).getInt(0), 1) << "committed by another attachment";
    // The queries share one transaction rather than starting one each.
    const std::string transaction = "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE";
    const std::int64_t first = c.execute(transaction).getInt64(0);
    other.execute("UPDATE T SET I = 7 WHERE ID = 1");
    // An equal number means the commit made by the other connection in between did not lead to a
    // new transaction here.
    EXPECT_EQ(c.execute(transaction).getInt64(0), first);

    // Named parameters, RETURNING and the explicit transaction.
    const std::string insert = "INSERT INTO T (ID, I) VALUES (:ID, :I) RETURNING ID";
    EXPECT_EQ(c.execute(insert, Params{}.set("ID", 2).set("I", 7)).getInt(0), 2);
    c.startTransaction();
    EXPECT_EQ(c.execute(insert, Params{}.set("ID", 3).set("I", 7)).getInt(0), 3);
    // Rows 1 and 2 are committed and row 3 belongs to the open transaction. The kept query has to
    // run inside that transaction to count 3, and it falls back to 2 after the rollback.
    EXPECT_EQ(c.execute(select, Params{7}).getInt(0), 3);
    c.rollback();
    EXPECT_EQ(c.execute(select, Params{7}).getInt(0), 2);

    // A refused row leaves the statement working; more texts than kept.
    EXPECT_THROW(c.execute(insert, Params{}.set("ID", 2).set("I", 8)), UniqueViolation);
    EXPECT_EQ(c.execute(insert, Params{}.set("ID", 4).set("I", 8)).getInt(0), 4);
    const int above[] = {3, 2, 1, 1, 0};  // ids 1, 2 and 4
    // The number is part of the text, so this loop sends five different statements through a cache
    // of two.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM T WHERE ID > " + std::to_string(i)).getInt(0), above[i]);
    EXPECT_EQ(c.execute("DELETE FROM T WHERE I = ?", Params{8}).rowsAffected(), 1);
    // Row 4 was the one with I = 8; rows 1 and 2 remain.
    EXPECT_EQ(count(c), 2);
    c.close();
    EXPECT_FALSE(c.isOpen());
}

TEST(DbNamedParameters, ParsingLeavesLiteralsAndCommentsAlone)
{
    // Each marker adds one entry to names, in order and in the case it was written, so :X used
    // twice appears twice and each ? has its own name.
    ParsedSql p = parseNamedParameters(
        "SELECT ':NO', \"A:B\" FROM T -- :NOTE\n WHERE X = :X AND /* :Y */ Y = :x_2 OR Z = :X");
    EXPECT_EQ(p.text, "SELECT ':NO', \"A:B\" FROM T -- :NOTE\n WHERE X = ? AND /* :Y */ Y = ? OR Z = ?");
    EXPECT_EQ(p.names, (std::vector<std::string>{"X", "x_2", "X"}));

    EXPECT_TRUE(carriesPsql("create or alter trigger T_BI for T as begin end"));
    EXPECT_TRUE(carriesPsql("/* c */ EXECUTE BLOCK AS BEGIN END"));
    EXPECT_TRUE(carriesPsql("RECREATE PROCEDURE P AS BEGIN END"));
    // TRIGGER is only the start of a table name here; the check has to look at whole words.
    EXPECT_FALSE(carriesPsql("CREATE TABLE TRIGGER_LOG (ID INTEGER)"));
    EXPECT_FALSE(carriesPsql("SELECT 1 FROM RDB$DATABASE"));
    // Blanks and comments before the statement are skipped, and the keyword comes back in upper
    // case.
    EXPECT_EQ(leadingKeyword("  -- x\n update T set I = 1"), "UPDATE");
}

} // namespace

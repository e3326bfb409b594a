/*
 * Checks how a script is cut into statements and how these run on a connection. The splitting test
 * needs no database; the others run scripts on a temporary one and judge them by the rows left
 * behind, first without an explicit transaction, then inside one.
 */
#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/script_runner.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::db;

TEST(DbScript, SplitsAtTheTerminatorOutsideCommentsAndLiterals)
{
    const char *script = "-- a comment; not a statement\n"
                         "CREATE TABLE T (S VARCHAR(10)); /* ; */\n"
                         "INSERT INTO T VALUES ('a;b');\n"
                         "SET TERM ^ ;\n"
                         "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\n"
                         "BEGIN\n"
                         "  NEW.S = 'x';\n"
                         "END^\n"
                         "SET TERM ; ^\n"
                         "COMMIT;\n"
                         "INSERT INTO T VALUES ('it''s')";
    auto statements = splitScript(script);
    // Five, because the two SET TERM lines only change the terminator and are not returned; while
    // it is ^, the semicolons in the trigger body split nothing.
    ASSERT_EQ(statements.size(), 5u);
    EXPECT_EQ(statements[0].text, "CREATE TABLE T (S VARCHAR(10))");
    // Lines count from 1 at the statement's own first word, so the comment above it is skipped.
    EXPECT_EQ(statements[0].line, 2);
    EXPECT_EQ(statements[1].text, "INSERT INTO T VALUES ('a;b')");
    EXPECT_EQ(statements[2].text, "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\nBEGIN\n  NEW.S = 'x';\nEND");
    EXPECT_EQ(statements[2].line, 5);
    EXPECT_EQ(statements[3].text, "COMMIT");
    EXPECT_EQ(statements[4].text, "INSERT INTO T VALUES ('it''s')");
    EXPECT_EQ(statements[4].line, 11);
}

TEST(DbScript, RunsStatementsAndStopsAtTheFirstFailure)
{
    zel::testing::TempDatabase db;
    Connection &c = db.connection();
    const char *script = "SET SQL DIALECT 3;\n"
                         "SET NAMES UTF8;\n"
                         "CREATE TABLE T (ID INTEGER, S VARCHAR(10));\n"
                         "COMMIT;\n"
                         "SET TERM ^ ;\n"
                         "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\n"
                         "DECLARE VARIABLE V INTEGER;\n"
                         "BEGIN\n"
                         "  SELECT COUNT(*) FROM T INTO :V;\n"
                         "  NEW.ID = V + 1;\n"
                         "END^\n"
                         "SET TERM ; ^\n"
                         "INSERT INTO T (S) VALUES ('a');\n"
                         "INSERT INTO T (S) VALUES ('b');\n";
    // CREATE TABLE, COMMIT, CREATE TRIGGER and two INSERTs make 5; the SET lines are not counted.
    EXPECT_EQ(runScript(c, script), 5);
    // The trigger numbers a row by the count before it: 0 + 1, then 1 + 1.
    EXPECT_EQ(c.execute("SELECT MAX(ID) FROM T").getInt(0), 2);

    const std::string failing = "INSERT INTO T (S) VALUES ('c');\n"
                                "\n"
                                "INSERT INTO NOWHERE VALUES (1);\n"
                                "INSERT INTO T (S) VALUES ('never');\n";
    try {
        runScript(c, failing);
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        EXPECT_EQ(std::string{e.what()}.rfind("line 3: ", 0), 0u) << e.what();
        EXPECT_NE(std::string{e.what()}.find("NOWHERE"), std::string::npos) << e.what();
        EXPECT_EQ(e.statement(), "INSERT INTO NOWHERE VALUES (1)");
    }
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM T").getInt(0), 3) << "statements before the failure stay";
}

TEST(DbScript, InATransactionCommitEndsEachPart)
{
    zel::testing::TempDatabase db;
    Connection &c = db.connection();
    c.executeRaw("CREATE TABLE T (S VARCHAR(10))");
    c.startTransaction();
    runScript(c, "INSERT INTO T VALUES ('kept'); COMMIT; INSERT INTO T VALUES ('open');");
    // The script's COMMIT made 'kept' permanent, yet a transaction is open again, so the rollback
    // takes back only 'open'.
    ASSERT_TRUE(c.inTransaction());
    c.rollback();
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM T").getInt(0), 1);
}

} // namespace

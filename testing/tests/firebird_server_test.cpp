#include "testing/firebird_server.h"

#include "common/db/database_error.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using zel::db::Connection;
using zel::db::ConnectionParams;
using zel::db::DatabaseError;
using zel::testing::FirebirdServer;

TEST(FirebirdServer, ServesItsAliasesOnlyOnLoopbackAndStopsByItsPid)
{
    FirebirdServer server({"loja"});
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.connectionString("loja"), "127.0.0.1/" + std::to_string(server.port()) + ":loja");

    server.createDatabase("loja", "CREATE TABLE CLIENTE (NOME VARCHAR(40));\n"
                                  "INSERT INTO CLIENTE (NOME) VALUES ('João');\nCOMMIT;\n")
        .close();
    EXPECT_EQ(server.connect("loja").execute("SELECT NOME FROM CLIENTE").getString(0), "João");

    // The same file by path, an alias it does not serve, a wrong password.
    ConnectionParams byPath = server.params("loja");
    byPath.database = "127.0.0.1/" + std::to_string(server.port()) + ":" + server.databaseFile("loja").string();
    EXPECT_THROW(Connection::open(byPath), DatabaseError);
    EXPECT_THROW(server.connect("outra"), DatabaseError);
    ConnectionParams wrong = server.params("loja");
    wrong.password = "plumtrees";
    EXPECT_THROW(Connection::open(wrong), DatabaseError);

    // Stopped, nothing answers; started again, the data is still there.
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_THROW(server.connect("loja"), DatabaseError);
    server.start();
    EXPECT_EQ(server.connect("loja").execute("SELECT COUNT(*) FROM CLIENTE").getInt(0), 1);
}

// The server now and then takes SIGTERM and never ends (its databases
// closed, its listener open). Many stops in a row: each one ends within
// seconds, never by the long grace period's SIGKILL, and every row committed
// before a stop is there after it.
TEST(FirebirdServer, EveryStopEndsInSecondsAndLosesNoCommittedRow)
{
    FirebirdServer server({"loja"});
    server.createDatabase("loja", "CREATE TABLE VENDA (N INTEGER);\nCOMMIT;\n").close();
    constexpr int kStops = 60;
    std::chrono::steady_clock::duration longest{};
    ::testing::internal::CaptureStderr();
    for (int i = 1; i <= kStops; ++i) {
        {
            Connection connection = server.connect("loja");
            connection.startTransaction();
            connection.execute("INSERT INTO VENDA (N) VALUES (?)", {i});
            connection.commit();
        }
        const auto asked = std::chrono::steady_clock::now();
        server.stop();
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        ASSERT_FALSE(server.running());
        server.start();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("killed"), std::string::npos) << said;
    EXPECT_LT(longest, std::chrono::seconds(30)) << said;
    EXPECT_EQ(server.connect("loja").execute("SELECT COUNT(*), SUM(N) FROM VENDA").getInt(1),
              kStops * (kStops + 1) / 2);
    std::cout << "longest stop " << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
              << " ms; " << said << std::endl;
}

} // namespace

#include "testing/firebird_server.h"

#include "common/db/database_error.h"

#include <gtest/gtest.h>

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

} // namespace

/*
 * Takes one connection object through its states against a temporary checkout database: closed
 * with default credentials, failing without a path, opened by Abrir, closed by Fechar, then
 * reopened to see which SetDatabase call closes it. Each step relies on the state the step before
 * it left.
 */
#include "module/boundary/dm_nfce.h"

#include "common/db/database_error.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace {

using zel::ferrant::TConexaoModulo;

TEST(ConexaoModulo, OpensOnUseKeptForItsPathAndFailsWithoutOne)
{
    TConexaoModulo conexao;
    EXPECT_FALSE(conexao.Aberta());
    EXPECT_EQ(conexao.Params().user, zel::db::ConnectionParams::defaultUser());
    EXPECT_EQ(conexao.Params().password, zel::db::ConnectionParams::defaultPassword());
    EXPECT_THROW(conexao.Abrir(), zel::db::DatabaseError);  // no SetConnection yet: the driver's error
    EXPECT_FALSE(conexao.Aberta());

    zel::testing::TempDatabase db(zel::testing::TempDatabase::Schema::Checkout);
    conexao.SetDatabase(db.file().string());
    EXPECT_FALSE(conexao.Aberta());  // setting the path opens nothing
    auto rows = conexao.Abrir().execute("SELECT VERSAO FROM VERSAO");
    EXPECT_TRUE(conexao.Aberta());
    conexao.Fechar();
    EXPECT_FALSE(conexao.Aberta());

    // Kept while the path stays; another path drops it.
    conexao.Abrir();
    conexao.SetDatabase(db.file().string());
    EXPECT_TRUE(conexao.Aberta());
    // No database is created under this name; none is needed, because Abrir is not called again.
    conexao.SetDatabase(db.file().string() + ".outro");
    EXPECT_FALSE(conexao.Aberta());
}

} // namespace

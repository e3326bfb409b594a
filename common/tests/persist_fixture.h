#pragma once

#include "common/tests/persist_test_entities.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel::persist::testing {

/// One embedded database with the test tables for a whole suite; every
/// test starts with the tables empty.
class PersistDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_db = std::make_unique<zel::testing::TempDatabase>();
        for (const char *ddl : kTestTables)
            s_db->connection().executeRaw(ddl);
    }
    static void TearDownTestSuite() { s_db.reset(); }
    void SetUp() override
    {
        for (const char *table : {"CABECALHO", "ITEMTESTE", "RESPOSTA", "PRODUTOTESTE", "PROMOCAOTESTE", "SESSAOTESTE"})
            connection().execute(std::string("DELETE FROM ") + table);
    }

    static db::Connection &connection() { return s_db->connection(); }
    static db::Connection *conn() { return &s_db->connection(); }
    /// One value of a query's first row.
    static db::Value scalar(const std::string &sql, const std::string &column)
    {
        auto rows = connection().execute(sql);
        return rows.value(column);
    }

    static inline std::unique_ptr<zel::testing::TempDatabase> s_db;
};

} // namespace zel::persist::testing

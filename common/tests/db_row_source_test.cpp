/*
 * Runs a real query through the row source into the dataset writer and compares the whole JSON
 * text, so column typing, value formatting and row order are checked together, along with the
 * cursor's place afterwards.
 */
#include "common/db/result_set_row_source.h"
#include "common/json/dataset_writer.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;

// The dataset writer over a real Firebird query: NULL, numbers, dates,
// texts and a 100-byte blob in Base64 lines; no rows give no tree.
TEST(ResultSetRowSource, FeedsTheDatasetWriter)
{
    zel::testing::TempDatabase database;
    auto &c = database.connection();
    c.executeRaw("CREATE TABLE T (ID INTEGER, NOME VARCHAR(20), VALOR DOUBLE PRECISION, DIA DATE, "
                 "HORA TIME, MOMENTO TIMESTAMP, DADOS BLOB SUB_TYPE 0, OBS BLOB SUB_TYPE TEXT)");
    db::Bytes blob(100);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i);
    c.execute("INSERT INTO T VALUES (1, 'Ana', 2.5, '2024-03-05', '08:00:00', '2024-03-05 14:07:09', ?, 'texto')",
              db::Params{db::Value(blob)});
    // The seven columns left NULL must still appear in the JSON, as null.
    c.execute("INSERT INTO T (ID) VALUES (2)");

    db::ResultSet rows = c.execute("SELECT * FROM T ORDER BY ID");
    rows.next();  // the writer gives the current row back
    db::ResultSetRowSource source(rows, "T");
    // Columns count from 0: 6 is DADOS and 7 is OBS. Both are blobs, so the subtype decides the
    // field type.
    EXPECT_EQ(source.FieldType(6), json::TFieldType::Blob);
    EXPECT_EQ(source.FieldType(7), json::TFieldType::String);
    const auto tree = json::DataSetToBasicJson(source);
    ASSERT_NE(tree, nullptr);
    // The first 57 bytes fill a line of 76 characters, then comes an escaped CRLF; the other 43
    // bytes give 60 with padding.
    const std::string expectedBlob = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\\r\\n"
                                     "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==";
    EXPECT_EQ(tree->ToJson(),
              "{\"T\":[{\"ID\":1,\"NOME\":\"Ana\",\"VALOR\":2.5,\"DIA\":\"05\\/03\\/2024\",\"HORA\":\"08:00:00\","
              "\"MOMENTO\":\"05\\/03\\/2024 14:07:09\",\"DADOS\":\"" + expectedBlob + "\",\"OBS\":\"texto\"},"
              "{\"ID\":2,\"NOME\":null,\"VALOR\":null,\"DIA\":null,\"HORA\":null,\"MOMENTO\":null,\"DADOS\":null,"
              "\"OBS\":null}]}");
    // Back on the second row, although the tree holds both rows.
    EXPECT_EQ(rows.position(), 1u);

    db::ResultSet none = c.execute("SELECT * FROM T WHERE ID < 0");
    db::ResultSetRowSource empty(none);
    EXPECT_EQ(json::DataSetToBasicJson(empty), nullptr);
}

} // namespace

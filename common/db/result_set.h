#pragma once

#include "common/db/value.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::db {

/// Type of a column as Firebird describes it.
enum class FieldType {
    SmallInt,
    Integer,
    BigInt,
    Float,
    Double,
    Numeric, // scaled integer (NUMERIC / DECIMAL)
    Char,
    VarChar,
    Date,
    Time,
    Timestamp,
    Boolean,
    BlobText,
    BlobBinary,
    Other,
};

/// The name of a type as DDL writes it ("INTEGER", "BLOB SUB_TYPE 0").
const char *fieldTypeName(FieldType type);

/// One column of a result.
struct ColumnInfo {
    std::string name;     // alias, as the query names it
    std::string field;    // underlying column, empty for expressions
    std::string relation; // underlying table, empty for expressions
    FieldType type = FieldType::Other;
    unsigned length = 0; // bytes of the value in the message
    int scale = 0;
    bool nullable = true;
};

/// The rows a statement answered: every row of a SELECT, the one row of a
/// RETURNING clause or EXECUTE PROCEDURE, none otherwise. The rows are read
/// whole (blobs included) before the statement's transaction ends, so a
/// result stays valid after the connection moved on.
///
/// Like a data set it has a current row: the first one after execution.
/// When there is no current row (empty result, past the end) every field
/// reads as NULL.
class ResultSet {
public:
    ResultSet() = default;
    ResultSet(std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows, std::int64_t rowsAffected);

    const std::vector<ColumnInfo> &columns() const noexcept { return m_columns; }
    std::size_t columnCount() const noexcept { return m_columns.size(); }
    /// Column index by name, without regard to case; -1 when absent.
    int columnIndex(std::string_view name) const;
    bool hasColumn(std::string_view name) const { return columnIndex(name) >= 0; }

    std::size_t rowCount() const noexcept { return m_rows.size(); }
    bool empty() const noexcept { return m_rows.empty(); }
    /// Rows that an INSERT, UPDATE, DELETE or UPDATE OR INSERT wrote.
    std::int64_t rowsAffected() const noexcept { return m_rowsAffected; }

    // Cursor.
    bool eof() const noexcept { return m_current >= m_rows.size(); }
    /// Moves to the next row; false when there is none.
    bool next();
    void first() noexcept { m_current = 0; }
    std::size_t position() const noexcept { return m_current; }

    /// The current row's value; NULL without a current row. Throws
    /// DatabaseError for an unknown column.
    const Value &value(std::size_t column) const;
    const Value &value(std::string_view column) const;
    /// Value of any row.
    const Value &at(std::size_t row, std::size_t column) const;

    bool isNull(std::size_t column) const { return value(column).isNull(); }
    bool isNull(std::string_view column) const { return value(column).isNull(); }

    template <typename Key> std::int32_t getInt(Key column) const { return value(column).asInt(); }
    template <typename Key> std::int64_t getInt64(Key column) const { return value(column).asInt64(); }
    template <typename Key> double getDouble(Key column) const { return value(column).asDouble(); }
    template <typename Key> bool getBool(Key column) const { return value(column).asBool(); }
    template <typename Key> std::string getString(Key column) const { return value(column).asString(); }
    template <typename Key> TDate getDate(Key column) const { return value(column).asDate(); }
    template <typename Key> TTime getTime(Key column) const { return value(column).asTime(); }
    template <typename Key> TDateTime getDateTime(Key column) const { return value(column).asDateTime(); }
    template <typename Key> Bytes getBytes(Key column) const { return value(column).asBytes(); }

private:
    std::size_t indexOf(std::string_view name) const;

    std::vector<ColumnInfo> m_columns;
    std::vector<std::vector<Value>> m_rows;
    std::int64_t m_rowsAffected = 0;
    std::size_t m_current = 0;
};

} // namespace zel::db

/*
 * Holds a statement's rows in memory and reads them through a cursor, m_current, that runs from 0
 * to the row count, the latter meaning no current row. Access by name resolves to an index first
 * and then takes the same checked path as access by index.
 */
#include "common/db/result_set.h"

#include "common/db/database_error.h"

#include <strings.h>

namespace zel::db {

const char *fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt: return "SMALLINT";
    case FieldType::Integer: return "INTEGER";
    case FieldType::BigInt: return "BIGINT";
    case FieldType::Float: return "FLOAT";
    case FieldType::Double: return "DOUBLE PRECISION";
    case FieldType::Numeric: return "NUMERIC";
    case FieldType::Char: return "CHAR";
    case FieldType::VarChar: return "VARCHAR";
    case FieldType::Date: return "DATE";
    case FieldType::Time: return "TIME";
    case FieldType::Timestamp: return "TIMESTAMP";
    case FieldType::Boolean: return "BOOLEAN";
    case FieldType::BlobText: return "BLOB SUB_TYPE TEXT";
    case FieldType::BlobBinary: return "BLOB SUB_TYPE 0";
    // No default label, so compilers can warn when a new FieldType lacks a name.
    case FieldType::Other: break;
    }
    return "OTHER";
}

// Each row must hold one value per column: the accessors check an index against the columns, not
// against the row's own length.
ResultSet::ResultSet(std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows, std::int64_t rowsAffected)
    : m_columns(std::move(columns)), m_rows(std::move(rows)), m_rowsAffected(rowsAffected)
{
}

// When two columns share a name, the first one wins.
int ResultSet::columnIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const std::string &c = m_columns[i].name;
        if (c.size() == name.size() && ::strncasecmp(c.data(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

std::size_t ResultSet::indexOf(std::string_view name) const
{
    int index = columnIndex(name);
    // The test comes before the cast, since -1 as size_t would become a huge index.
    if (index < 0)
        throw DatabaseError("Field '" + std::string{name} + "' not found");
    return static_cast<std::size_t>(index);
}

bool ResultSet::next()
{
    // The cursor stops at the row count: with two rows it goes 0, 1, 2 and stays at 2. Row 0 is
    // current from the start, so a loop that calls next() before reading skips it.
    if (m_current < m_rows.size())
        ++m_current;
    return m_current < m_rows.size();
}

const Value &ResultSet::value(std::size_t column) const
{
    // Static because the function returns a reference, which must outlive the call.
    static const Value null;
    // Checked before eof(), so a wrong column throws even on an empty result.
    if (column >= m_columns.size())
        throw DatabaseError("Field index " + std::to_string(column) + " out of range");
    return eof() ? null : m_rows[m_current][column];
}

const Value &ResultSet::value(std::string_view column) const
{
    return value(indexOf(column));
}

// Leaves the cursor alone; unlike value(), a row past the end throws instead of reading as NULL.
const Value &ResultSet::at(std::size_t row, std::size_t column) const
{
    if (row >= m_rows.size() || column >= m_columns.size())
        throw DatabaseError("Row " + std::to_string(row) + ", field " + std::to_string(column) + " out of range");
    return m_rows[row][column];
}

} // namespace zel::db

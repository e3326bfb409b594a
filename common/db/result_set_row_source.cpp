/*
 * Presents a ResultSet as a json::RowSource, converting column types and values on the way. It
 * keeps no rows of its own and moves the result's cursor, so a walk is bracketed by BeginWalk,
 * which saves the position, and EndWalk, which restores it.
 */
#include "common/db/result_set_row_source.h"

#include <type_traits>

namespace zel::db {

expr::TValue ToTValue(const Value &value)
{
    return std::visit(
        [](const auto &v) -> expr::TValue {
            using V = std::decay_t<decltype(v)>;
            // decay_t strips the const reference, without which neither is_same_v test would
            // match. Bytes are rebuilt as TBytes; the remaining kinds go to the TValue constructor
            // that fits them.
            if constexpr (std::is_same_v<V, std::monostate>)
                return expr::TValue();
            else if constexpr (std::is_same_v<V, Bytes>)
                return expr::TValue(expr::TBytes(v.begin(), v.end()));
            else
                return expr::TValue(v);
        },
        value.variant());
}

json::TFieldType ToJsonFieldType(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::BigInt:
        return json::TFieldType::Integer;
    case FieldType::Float:
    case FieldType::Double:
    // NUMERIC counts as Float whatever its scale, even with scale 0.
    case FieldType::Numeric:
        return json::TFieldType::Float;
    case FieldType::Char:
    case FieldType::VarChar:
    case FieldType::BlobText:  // UTF8 text blobs are wide memos: plain text
        return json::TFieldType::String;
    case FieldType::BlobBinary:
        return json::TFieldType::Blob;
    case FieldType::Date:
        return json::TFieldType::Date;
    case FieldType::Time:
        return json::TFieldType::Time;
    case FieldType::Timestamp:
        return json::TFieldType::DateTime;
    case FieldType::Boolean:
        return json::TFieldType::Boolean;
    case FieldType::Other:
        break;
    }
    return json::TFieldType::Unknown;
}

json::TFieldType ResultSetRowSource::FieldType(std::size_t field) const
{
    // at() throws std::out_of_range for a bad index, while Value() throws DatabaseError.
    return ToJsonFieldType(m_rows.columns().at(field).type);
}

bool ResultSetRowSource::First()
{
    m_rows.first();
    return !m_rows.eof();
}

bool ResultSetRowSource::Next()
{
    return m_rows.next();
}

expr::TValue ResultSetRowSource::Value(std::size_t field) const
{
    // Without a current row this yields an empty value, as for NULL.
    return ToTValue(m_rows.value(field));
}

void ResultSetRowSource::EndWalk() noexcept
{
    m_rows.first();
    // Replays the saved position from row 0: for m_saved = 2, two calls of next(). A position past
    // the end is restored too, as the last next() still moves there before it returns false. There
    // is one m_saved, so a nested BeginWalk would overwrite the outer position.
    for (std::size_t i = 0; i < m_saved && m_rows.next(); ++i) {
    }
}

} // namespace zel::db

#pragma once

#include "common/db/result_set.h"
#include "common/expr/value.h"
#include "common/json/row_source.h"

// The rows of a Firebird result as the dataset writer and the persistence
// read them.
namespace zel::db {

/// A field value as a tagged value: NULL empty, numbers, texts, dates and
/// times of their own kinds, blobs as bytes (text blobs as texts).
expr::TValue ToTValue(const Value &value);

/// The dataset writer's type of a column.
json::TFieldType ToJsonFieldType(FieldType type);

/// A result set seen as a row source; it walks the result's own cursor.
class ResultSetRowSource : public json::RowSource {
public:
    explicit ResultSetRowSource(ResultSet &rows, std::string name = {}) : m_rows(rows), m_name(std::move(name)) {}

    std::string Name() const override { return m_name; }
    std::size_t FieldCount() const override { return m_rows.columnCount(); }
    std::string FieldName(std::size_t field) const override { return m_rows.columns().at(field).name; }
    json::TFieldType FieldType(std::size_t field) const override;
    bool First() override;
    bool Next() override;
    expr::TValue Value(std::size_t field) const override;
    void BeginWalk() override { m_saved = m_rows.position(); }
    void EndWalk() noexcept override;

private:
    ResultSet &m_rows;
    std::string m_name;
    std::size_t m_saved = 0;
};

} // namespace zel::db

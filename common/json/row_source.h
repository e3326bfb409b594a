#pragma once

#include "common/expr/value.h"

#include <cstddef>
#include <string>
#include <vector>

// The rows of a query as the dataset writer reads them. The Firebird layer
// implements it over a result set; MemoryRowSource holds rows in memory.
namespace zel::json {

/// Column types as the dataset writer tells them apart.
enum class TFieldType {
    Boolean,
    Integer,   // 8- to 64-bit, unsigned, auto-increment
    Float,     // single, double, extended, currency, BCD
    String,    // fixed and variable text, wide text, wide memo, GUID
    Memo,      // 8-bit text memo: written as Base64 like a blob
    Blob,      // binary blob, graphic, formatted memo
    Date,
    Time,
    DateTime,  // timestamps
    Unknown,
};

class RowSource {
public:
    virtual ~RowSource() = default;

    /// The source's own name, used when the writer is given none.
    virtual std::string Name() const { return {}; }
    virtual std::size_t FieldCount() const = 0;
    virtual std::string FieldName(std::size_t field) const = 0;
    virtual std::string DisplayLabel(std::size_t field) const { return FieldName(field); }
    virtual TFieldType FieldType(std::size_t field) const = 0;

    /// Opens when needed and moves to the first row; false when there is none.
    virtual bool First() = 0;
    /// Moves to the next row; false past the last one.
    virtual bool Next() = 0;
    /// The current row's value: empty for NULL, bytes for blobs, a text,
    /// a number or a date type otherwise.
    virtual expr::TValue Value(std::size_t field) const = 0;

    /// Called around a walk over the rows (remember and restore the current
    /// row); EndWalk also runs when the walk fails.
    virtual void BeginWalk() {}
    virtual void EndWalk() noexcept {}
};

/// Rows held in memory.
class MemoryRowSource : public RowSource {
public:
    struct Column {
        std::string name;
        TFieldType type;
    };

    MemoryRowSource(std::string name, std::vector<Column> columns) : m_name(std::move(name)), m_columns(std::move(columns)) {}
    void AddRow(std::vector<expr::TValue> values) { m_rows.push_back(std::move(values)); }

    std::string Name() const override { return m_name; }
    std::size_t FieldCount() const override { return m_columns.size(); }
    std::string FieldName(std::size_t field) const override { return m_columns.at(field).name; }
    TFieldType FieldType(std::size_t field) const override { return m_columns.at(field).type; }
    bool First() override
    {
        m_current = 0;
        return !m_rows.empty();
    }
    bool Next() override { return ++m_current < m_rows.size(); }
    expr::TValue Value(std::size_t field) const override { return m_rows.at(m_current).at(field); }
    void BeginWalk() override { m_saved = m_current; }
    void EndWalk() noexcept override { m_current = m_saved; }
    std::size_t CurrentRow() const { return m_current; }

private:
    std::string m_name;
    std::vector<Column> m_columns;
    std::vector<std::vector<expr::TValue>> m_rows;
    std::size_t m_current = 0;
    std::size_t m_saved = 0;
};

} // namespace zel::json

#pragma once

#include "common/nullable/nullable.h"

#include <string>
#include <vector>

// The statements the persistence writes for one object: a SELECT, an INSERT,
// an UPDATE, a DELETE or an UPDATE OR INSERT over the object's columns, the
// writes with a RETURNING clause over the primary columns. Values travel as
// literals inside the text; only byte arrays travel as named blob parameters
// (":COLUMN").
namespace zel::persist {

/// One rendered column of the last statement.
struct TFieldRec {
    std::string Key;     // column name (TABLE.COLUMN in a join list's template)
    std::string Value;   // SQL literal ("NULL" without a value); ":COLUMN" for a byte array
    std::string Masked;  // the literal as error texts show it (secret values hidden)
    bool IsBlob = false;
    TBytes Blob;         // the parameter's bytes when IsBlob
    const NullableBase *Data = nullptr;  // the member the literal was rendered from
};

/// The column map of one object for one statement.
struct TColumnMap {
    std::string TableName;                 // as the entity declares it
    std::vector<TFieldRec> Fields;         // every column, in field order
    std::vector<std::string> PrimaryKey;   // Primary columns, in field order
    std::vector<std::string> Reference;    // Reference columns, in field order
    std::vector<std::string> Ignore;       // columns never written (Ignore, ReadOnly)
    bool UseRef = true;                    // the reference mode
};

/// SQL literal of a member: NULL without a value; dates 'MM/DD/YYYY', times
/// 'HH:NN:SS', timestamps 'MM/DD/YYYY HH:NN:SS'; floating point unquoted with
/// "." whatever the locale (read back as the same double); texts, integers
/// and Booleans (True/False) as quoted texts with inner quotes doubled.
/// Byte arrays have no literal (they travel as parameters): the empty text.
std::string SqlLiteral(const NullableBase &member);

/// The literal of a value that stands for a member of the given kind.
std::string SqlLiteral(NullableKind kind, const expr::TValue &value);

enum class TBuildState { bsSelect, bsInsert, bsUpdate, bsDelete, bsInsertOrUpdate };

/// Writes one statement's text from a column map. With `masked` the
/// literals of secret columns are hidden (for error texts).
class TSQLBuilder {
public:
    explicit TSQLBuilder(const TColumnMap &map, bool masked = false) : m_map(map), m_masked(masked) {}

    /// "SELECT %s FROM %s WHERE %s;" (key condition over the Reference
    /// columns in the reference mode, else over the Primary ones), or
    /// "SELECT %s FROM %s" without the condition.
    std::string Select(bool hasWhere) const;
    /// "INSERT INTO %s (%s) VALUES (%s) RETURNING %s;"
    std::string Insert() const;
    /// "UPDATE %s SET %s WHERE %s RETURNING %s;" by the Primary columns.
    std::string Update() const;
    /// "DELETE FROM %s WHERE %s RETURNING %s;" by the Primary columns.
    std::string Delete() const;
    /// "UPDATE OR INSERT INTO %s (%s) VALUES (%s) MATCHING (%s) RETURNING %s;"
    std::string UpdateOrInsert() const;
    std::string Build(TBuildState state) const;

    /// The table name as statements write it (upper case).
    std::string Table() const;

private:
    enum Part { dpName = 1, dpValue = 2, dpNameValue = 4 };
    struct Scripts {
        std::string names, values, nameValues;
    };
    Scripts buildScripts(int parts, bool skipPrimary, bool skipIgnore, bool keepReferencedPrimary = false) const;
    std::string keyCondition(bool useReference) const;
    std::string keyList(bool useReference) const;
    std::string returningList() const;
    const std::string &literal(const TFieldRec &field) const { return m_masked ? field.Masked : field.Value; }

    const TColumnMap &m_map;
    bool m_masked;
};

} // namespace zel::persist

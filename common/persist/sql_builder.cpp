/*
 * Renders the SQL statements of one object from its column map: values become literals, literals
 * and names become comma-separated lists and key conditions, and these become the whole text.
 * Build picks the statement by state; those with column lists get them from buildScripts. Nothing
 * is executed here, and the map must be filled beforehand.
 */
#include "common/persist/sql_builder.h"

#include "common/expr/text_format.h"

#include <algorithm>

namespace zel::persist {

namespace {

// The comparison is exact, case included, so the key lists must spell a column as its field record
// does.
bool contains(const std::vector<std::string> &list, const std::string &name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Shortest of the general forms that reads back as the same double.
std::string doubleText(double value)
{
    // 0.1 is done at 15 digits; the sum 0.1 + 0.2 reads back as 0.3 there and needs 17 to give
    // 0.30000000000000004. The last round returns whatever it has, so the loop always answers.
    for (int digits : {15, 16, 17}) {
        std::string text = expr::FloatToText(value, digits);
        const auto back = expr::ParseNumberText(text);
        if (!back || *back == value || digits == 17)
            return text;
    }
    return {};
}

void dropTrailingComma(std::string &text)
{
    if (!text.empty() && text.back() == ',')
        text.pop_back();
}

} // namespace

std::string SqlLiteral(NullableKind kind, const expr::TValue &value)
{
    switch (kind) {
    case NullableKind::Date:
        return "'" + expr::SqlDateText(TDate(static_cast<double>(value.AsExtended()))) + "'";
    case NullableKind::DateTime:
        return "'" + expr::SqlDateTimeText(TDateTime(static_cast<double>(value.AsExtended()))) + "'";
    case NullableKind::Time:
        return "'" + expr::SqlTimeText(TTime(static_cast<double>(value.AsExtended()))) + "'";
    case NullableKind::Double:
        return doubleText(static_cast<double>(value.AsExtended()));
    case NullableKind::Bytes:
        return {};
    // Integers come here too and go out quoted: 12 becomes '12'.
    default:
        return expr::QuotedSqlText(value.ToText());
    }
}

std::string SqlLiteral(const NullableBase &member)
{
    if (!member.GetHasValue())
        return "NULL";
    return SqlLiteral(member.Kind(), member.GetValueAsTValue());
}

// Fills names and values in one pass, so they match position by position. A column that is both
// Primary and Reference survives skipPrimary only with keepReferencedPrimary, and skipIgnore can
// still drop it.
TSQLBuilder::Scripts TSQLBuilder::buildScripts(int parts, bool skipPrimary, bool skipIgnore,
                                               bool keepReferencedPrimary) const
{
    Scripts s;
    for (const TFieldRec &f : m_map.Fields) {
        if (skipPrimary && contains(m_map.PrimaryKey, f.Key)
            && !(keepReferencedPrimary && contains(m_map.Reference, f.Key)))
            continue;
        if (skipIgnore && contains(m_map.Ignore, f.Key))
            continue;
        const std::string &value = literal(f);
        if (parts & dpName)
            s.names += f.Key + ",";
        if (parts & dpValue)
            s.values += value + ",";
        if (parts & dpNameValue)
            s.nameValues += f.Key + " = " + value + ",";
    }
    dropTrailingComma(s.names);
    dropTrailingComma(s.values);
    dropTrailingComma(s.nameValues);
    return s;
}

std::string TSQLBuilder::keyCondition(bool useReference) const
{
    const auto &keys = useReference ? m_map.Reference : m_map.PrimaryKey;
    std::string text;
    for (const TFieldRec &f : m_map.Fields)
        if (contains(keys, f.Key)) {
            if (!text.empty())
                text += " AND ";
            text += f.Key + " = " + literal(f);
        }
    return text;
}

std::string TSQLBuilder::keyList(bool useReference) const
{
    const auto &keys = useReference ? m_map.Reference : m_map.PrimaryKey;
    std::string text;
    for (const TFieldRec &f : m_map.Fields)
        if (contains(keys, f.Key))
            text += f.Key + ",";
    dropTrailingComma(text);
    return text;
}

// Follows the order of PrimaryKey, whereas keyList and keyCondition follow the order of the
// fields.
std::string TSQLBuilder::returningList() const
{
    std::string text;
    for (const std::string &key : m_map.PrimaryKey)
        text += (text.empty() ? "" : ",") + key;
    return text;
}

std::string TSQLBuilder::Table() const
{
    return expr::UpperAscii(m_map.TableName);
}

// Ignored columns are left out of writes but still read here. Without a condition the text has no
// semicolon, because list queries add their joins and WHERE after the table.
std::string TSQLBuilder::Select(bool hasWhere) const
{
    const Scripts s = buildScripts(dpName, false, false);
    if (!hasWhere)
        return "SELECT " + s.names + " FROM " + Table();
    return "SELECT " + s.names + " FROM " + Table() + " WHERE " + keyCondition(m_map.UseRef) + ";";
}

// Primary columns are left out even when they have values; RETURNING gives back those of the new
// row.
std::string TSQLBuilder::Insert() const
{
    const Scripts s = buildScripts(dpName | dpValue, true, true);
    return "INSERT INTO " + Table() + " (" + s.names + ") VALUES (" + s.values + ") RETURNING " + returningList()
           + ";";
}

std::string TSQLBuilder::Update() const
{
    // Primary columns stay in the SET list, assigned the same values the condition compares with,
    // so the key doesn't change.
    const Scripts s = buildScripts(dpNameValue, false, true);
    return "UPDATE " + Table() + " SET " + s.nameValues + " WHERE " + keyCondition(false) + " RETURNING "
           + returningList() + ";";
}

// Goes by the Primary columns even in reference mode; UseRef affects Select alone.
std::string TSQLBuilder::Delete() const
{
    return "DELETE FROM " + Table() + " WHERE " + keyCondition(false) + " RETURNING " + returningList() + ";";
}

// With Id as Primary and Codigo as Reference, Id is absent from the column list, MATCHING names
// Codigo, and RETURNING yields the Id of the row updated or inserted.
std::string TSQLBuilder::UpdateOrInsert() const
{
    // Firebird wants every MATCHING column in the column list: a primary
    // column that is also a reference column stays in it.
    const Scripts s = buildScripts(dpName | dpValue, true, true, true);
    return "UPDATE OR INSERT INTO " + Table() + " (" + s.names + ") VALUES (" + s.values + ") MATCHING ("
           + keyList(true) + ") RETURNING " + returningList() + ";";
}

std::string TSQLBuilder::Build(TBuildState state) const
{
    switch (state) {
    case TBuildState::bsSelect: return Select(true);
    case TBuildState::bsInsert: return Insert();
    case TBuildState::bsUpdate: return Update();
    case TBuildState::bsDelete: return Delete();
    case TBuildState::bsInsertOrUpdate: return UpdateOrInsert();
    }
    return {};
}

} // namespace zel::persist

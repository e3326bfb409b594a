/*
 * Builds the text of list queries: upper-cased filters, joined columns, join clauses and the final
 * SELECT. For a join, AppendJoinedColumns runs once per joined class, RemoveLastComma once after
 * the last, and QueryText splices the pieces into the plain SELECT. Joined values are found again
 * in the result because AppendJoinedColumns and AliasedColumns both take their aliases from
 * JoinedColumnAlias. The functions share no state.
 */
#include "common/persist/data_object_list.h"

#include "common/util/cp1252.h"
#include "common/expr/text_format.h"

#include <cstdint>

namespace zel::persist {

namespace {

char32_t upperLetter(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    // 0xF7 is the division sign, which sits among the lower-case letters and has no upper form.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;  // à..þ
    if (c == 0xFF)
        return 0x178;  // ÿ
    // Latin Extended-A: upper and lower letters in pairs.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? c - 1 : c;
    // Here the odd code is the upper letter, the reverse of the pairs above: U+017E becomes
    // U+017D.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : c - 1;
    return c;
}

std::string quoted(const std::string &identifier)
{
    return expr::QuotedSqlText(identifier, '"');
}

} // namespace

std::string UpperFilterText(std::string_view text)
{
    std::string out;
    // Each replaced letter takes as many bytes as the original, so the result has exactly this
    // size.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Two-byte sequences hold the letters that change; anything else
        // (ASCII aside) passes as it stands.
        if (b >= 0xC2 && b <= 0xC5 && i + 1 < text.size()
            && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // For é the bytes C3 A9 give 0xE9, which becomes 0xC9 and is written as C3 89.
            const char32_t c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            AppendUtf8(out, upperLetter(c));
            i += 2;
        } else {
            out += b < 0x80 ? static_cast<char>(upperLetter(b)) : static_cast<char>(b);
            ++i;
        }
    }
    return out;
}

namespace detail {

NameProvider QualifiedNames(const meta::ClassMeta &meta)
{
    return [table = meta.Table()](const meta::FieldMeta &f) { return table + "." + f.name; };
}

std::string JoinedColumnAlias(const std::string &table, const std::string &column)
{
    std::string alias = expr::UpperAscii(table + "$" + column);
    if (alias.size() <= kMaxIdentifierBytes)
        return alias;
    // FNV-1a of the whole name, seven base-36 digits.
    std::uint32_t hash = 2166136261u;
    for (const char c : alias) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // 36^7 is above 2^32, so seven digits hold the whole hash; the loop fills them from the right
    // and a small hash keeps leading zeros.
    std::string digits(7, '0');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, hash /= 36)
        *it = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36];
    // 31 - 7 - 1 keeps 23 bytes of the name; with "$" and the digits the alias is exactly 31 bytes
    // long.
    alias.resize(kMaxIdentifierBytes - digits.size() - 1);
    return alias + "$" + digits;
}

NameProvider AliasedColumns(const meta::ClassMeta &meta)
{
    return [table = meta.Table()](const meta::FieldMeta &f) { return JoinedColumnAlias(table, f.column); };
}

void AppendJoinedColumns(std::string &text, const meta::ClassMeta &meta)
{
    const std::string table = expr::UpperAscii(meta.Table());
    for (const meta::FieldMeta &f : meta.Fields()) {
        if (f.kind != meta::FieldKind::Nullable || f.Has(meta::TMemberType::NotPersisted))
            continue;
        const std::string column = expr::UpperAscii(f.column);
        text += " " + quoted(table) + "." + quoted(column) + " " + JoinedColumnAlias(table, column) + ", ";
    }
}

void RemoveLastComma(std::string &text)
{
    // When the joined classes add no column, this removes the comma that GetJoin starts with, so
    // the SELECT list stays valid.
    if (const auto comma = text.rfind(','); comma != std::string::npos)
        text.erase(comma, 1);
}

std::string FirstColumn(const meta::ClassMeta &meta, meta::TMemberType role)
{
    for (const meta::FieldMeta &f : meta.Fields())
        if (f.kind == meta::FieldKind::Nullable && f.Has(role))
            return expr::UpperAscii(f.column);
    return {};
}

std::string LeftJoin(const std::string &table, const std::string &column, const std::string &mainTable,
                     const std::string &mainColumn)
{
    const std::string t = expr::UpperAscii(table);
    const std::string m = expr::UpperAscii(mainTable);
    return "LEFT JOIN " + t + " ON " + quoted(t) + "." + quoted(column) + " = " + quoted(m) + "." + quoted(mainColumn)
           + " ";
}

std::string QueryText(const std::string &selectAll, const std::string &table, const std::string &extraColumns,
                      const std::string &joinClause, const std::string &condition, int limit)
{
    // selectAll is "SELECT <columns> FROM <TABLE>": the joined columns go
    // before FROM, the join clauses after the table.
    const std::string from = "FROM " + expr::UpperAscii(table);
    // Cutting by length works only because selectAll ends in exactly this FROM text, with no
    // condition or semicolon after it.
    std::string text = selectAll.substr(0, selectAll.size() - from.size()) + extraColumns + from + " " + joinClause
                       + "WHERE " + condition;
    // Position 7 is just past "SELECT ", so a limit of 100 gives "SELECT FIRST 100 ...".
    if (limit > 0)
        text.insert(7, "FIRST " + std::to_string(limit) + " ");
    return text;
}

std::string DetailCondition(const std::string &foreignColumn, const NullableBase &primary)
{
    // Integer keys print plain (MOVIMENTOID = 12); any other kind as its
    // literal, so that a text key can't change the statement.
    const expr::TValue value = primary.GetValueAsTValue();
    // SqlLiteral would put integers in quotes too, hence the separate case. The list's Open checks
    // beforehand that the key has a value.
    const bool integer = primary.Kind() == NullableKind::Integer || primary.Kind() == NullableKind::Int64;
    return foreignColumn + " = " + (integer ? value.ToText() : SqlLiteral(primary));
}

} // namespace detail

} // namespace zel::persist

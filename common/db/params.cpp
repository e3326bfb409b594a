/*
 * Turns SQL with ":NAME" parameters into SQL with "?" and keeps the values that go with those
 * names. Both the parameter parser and the keyword reader rely on one scanner step that measures
 * literals, quoted identifiers and comments, so a colon or a word inside them is not taken for
 * code. Named values sit in a vector searched from the front, and names compare without regard to
 * case there.
 */
#include "common/db/params.h"

#include <cctype>
#include <strings.h>

namespace zel::db {

namespace {

// The sizes must match first: strncasecmp gets one length, so without that test "ID" would equal
// the start of "IDADE".
bool sameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The cast matters for bytes above 127: isalnum has no defined result for a negative char.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Length of the literal, quoted identifier or comment starting at i, or 0.
std::size_t skipNonCode(std::string_view sql, std::size_t i)
{
    // Needs i < sql.size(). A caller that gets 0 has to step over the character itself, or its
    // loop would stand still.
    char c = sql[i];
    if (c == '\'' || c == '"') {
        std::size_t j = i + 1;
        while (j < sql.size()) {
            if (sql[j] == c) {
                // A doubled quote belongs to the text: 'it''s' is one literal of length 7, not
                // two.
                if (j + 1 < sql.size() && sql[j + 1] == c) { // doubled quote
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        // An unterminated literal runs to the end of the text, so nothing after it is read as a
        // parameter.
        return sql.size() - i;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
        std::size_t end = sql.find('\n', i);
        // The newline is not counted; callers handle it as ordinary text.
        return (end == std::string_view::npos ? sql.size() : end) - i;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
        std::size_t end = sql.find("*/", i + 2);
        return (end == std::string_view::npos ? sql.size() : end + 2) - i;
    }
    return 0;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Upper-case words of the statement's start, after blanks and comments.
std::vector<std::string> leadingWords(std::string_view sql, std::size_t count)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
            continue;
        }
        // Quoted text is not skipped here: it falls through to the word scan, which finds no name
        // character and ends the list. The result may therefore hold fewer than count words.
        if (std::size_t n = skipNonCode(sql, i); n > 0 && sql[i] != '\'' && sql[i] != '"') {
            i += n;
            continue;
        }
        std::size_t j = i;
        while (j < sql.size() && isNameChar(sql[j]))
            ++j;
        if (j == i)
            break;
        words.push_back(upper(sql.substr(i, j - i)));
        i = j;
    }
    return words;
}

} // namespace

Params &Params::set(const std::string &name, Value value)
{
    // A replaced value keeps its place and the spelling it was first set with.
    for (auto &[key, v] : m_named)
        if (sameName(key, name)) {
            v = std::move(value);
            return *this;
        }
    m_named.emplace_back(name, std::move(value));
    return *this;
}

// The pointer leads into m_named, so a later set() that adds a name may invalidate it.
const Value *Params::find(const std::string &name) const
{
    for (const auto &[key, v] : m_named)
        if (sameName(key, name))
            return &v;
    return nullptr;
}

ParsedSql parseNamedParameters(std::string_view sql)
{
    ParsedSql out;
    out.text.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::size_t n = skipNonCode(sql, i)) {
            out.text.append(sql.substr(i, n));
            i += n;
            continue;
        }
        // ":NAME", but not "::" nor a colon inside a word (array bounds a:b
        // do not occur in the SQL we run).
        if (sql[i] == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1]) &&
            !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
            std::size_t j = i + 1;
            while (j < sql.size() && isNameChar(sql[j]))
                ++j;
            // Names keep the spelling of the SQL: "A = :ID OR B = :id" gives "A = ? OR B = ?" with
            // ID and id, one entry per "?", and find() matches both to one value.
            out.names.emplace_back(sql.substr(i + 1, j - i - 1));
            out.text.push_back('?');
            i = j;
            continue;
        }
        out.text.push_back(sql[i]);
        ++i;
    }
    return out;
}

std::string leadingKeyword(std::string_view sql)
{
    auto words = leadingWords(sql, 1);
    return words.empty() ? std::string{} : words[0];
}

bool carriesPsql(std::string_view sql)
{
    auto w = leadingWords(sql, 5);
    // The bounds test lets short statements, even empty ones, simply fail to match.
    auto is = [&](std::size_t i, const char *word) { return i < w.size() && w[i] == word; };
    if (is(0, "EXECUTE") && is(1, "BLOCK"))
        return true;
    std::size_t k = 0;
    if (is(0, "CREATE") || is(0, "ALTER") || is(0, "RECREATE")) {
        k = 1;
        // k is where the object's kind stands: 1 in "CREATE TRIGGER", 3 in "CREATE OR ALTER
        // TRIGGER". "CREATE TABLE" fails the final test.
        if (is(1, "OR") && is(2, "ALTER"))
            k = 3;
    } else {
        return false;
    }
    return is(k, "TRIGGER") || is(k, "PROCEDURE") || is(k, "FUNCTION") || is(k, "PACKAGE");
}

} // namespace zel::db

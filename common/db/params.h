#pragma once

#include "common/db/value.h"

#include <string>
#include <utility>
#include <vector>

namespace zel::db {

/// Parameters of a statement: positional ("?", in order) or named
/// (":NAME", matched without regard to case). One statement uses one kind.
class Params {
public:
    Params() = default;
    /// Positional values in order: Params{1, "text", nullptr}.
    Params(std::initializer_list<Value> positional) : m_positional(positional) {}

    Params &add(Value value)
    {
        m_positional.push_back(std::move(value));
        return *this;
    }
    /// Sets a named parameter (replacing an earlier value of that name).
    Params &set(const std::string &name, Value value);

    bool empty() const noexcept { return m_positional.empty() && m_named.empty(); }
    bool isNamed() const noexcept { return !m_named.empty(); }
    const std::vector<Value> &positional() const noexcept { return m_positional; }
    const std::vector<std::pair<std::string, Value>> &named() const noexcept { return m_named; }
    /// The value of a name, or nullptr.
    const Value *find(const std::string &name) const;

private:
    std::vector<Value> m_positional;
    std::vector<std::pair<std::string, Value>> m_named;
};

/// An SQL text with its ":NAME" parameters turned into "?" and the names in
/// order of appearance (a name used twice appears twice). Literals, quoted
/// identifiers and comments are left alone.
struct ParsedSql {
    std::string text;
    std::vector<std::string> names;
};
ParsedSql parseNamedParameters(std::string_view sql);

/// True for statements that carry PSQL (triggers, procedures, EXECUTE BLOCK),
/// where ":NAME" is a variable and the text must reach Firebird unchanged.
bool carriesPsql(std::string_view sql);

/// First keyword of the statement, upper case, after blanks and comments.
std::string leadingKeyword(std::string_view sql);

} // namespace zel::db

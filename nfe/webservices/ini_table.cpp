/*
 * Parses ini text into an ordered list of sections and entries and answers lookups by scanning
 * that list. Loading replaces the previous content, trims names and values, and merges repeated
 * sections as it goes. Equal keys are all stored, and lookup settles them by stopping at the first
 * match. Names keep their original spelling, as case is ignored only when comparing.
 */
#include "nfe/webservices/ini_table.h"

#include <algorithm>

namespace zel::nfe {

namespace {

// Changes only a to z, independent of the locale, so bytes of accented letters pass through
// unaltered.
char upperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The result is a view into the caller's text and is valid only as long as that text; input of
// blanks alone gives an empty view.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperChar(x) == upperChar(y); });
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upperChar);
    return out;
}

void IniTable::loadFromText(std::string_view text)
{
    m_sections.clear();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t current = none;   // an index: push_back moves the sections
    std::size_t pos = 0;
    // A last line without a newline is still read: end becomes the text size, pos moves one past
    // it and the loop stops.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // For "[SP]" the bracket is found at 3, so two characters from position 1 give "SP".
            // Without a closing bracket the rest of the line is the name.
            const auto name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            auto found = std::find_if(m_sections.begin(), m_sections.end(),
                                      [&](const Section &s) { return equalsNoCase(s.name, name); });
            if (found == m_sections.end()) {
                m_sections.push_back(Section{std::string(name), {}});
                current = m_sections.size() - 1;
            } else {
                current = static_cast<std::size_t>(found - m_sections.begin());
            }
            continue;
        }
        const auto equals = line.find('=');
        // Keys before the first section header are dropped, as are lines without an equals sign.
        if (current == none || equals == std::string_view::npos)
            continue;
        const auto key = trim(line.substr(0, equals));
        if (key.empty())
            continue;
        // Only the first equals sign splits the line: "a=b=c" gives key "a" and value "b=c".
        m_sections[current].entries.push_back(Entry{std::string(key), std::string(trim(line.substr(equals + 1)))});
    }
}

// The pointer refers into m_sections and is invalid after the next load or clear; null means no
// such section.
const IniTable::Section *IniTable::section(std::string_view name) const
{
    const auto found = std::find_if(m_sections.begin(), m_sections.end(),
                                    [&](const Section &s) { return equalsNoCase(s.name, name); });
    return found == m_sections.end() ? nullptr : &*found;
}

// A key present with an empty value gives the same result as an absent one.
std::string IniTable::value(std::string_view sectionName, std::string_view key) const
{
    const Section *s = section(sectionName);
    if (s == nullptr)
        return {};
    for (const Entry &e : s->entries)
        if (equalsNoCase(e.key, key))
            return e.value;
    return {};
}

} // namespace zel::nfe

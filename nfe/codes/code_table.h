#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zel::nfe {

/// One row of a code table: a member of an enumeration and the code text that
/// stands for it in the XML. A member may appear in several rows and so may a
/// text; the first row is the fallback of the reading direction.
template <typename E>
struct CodeEntry {
    E member;
    std::string_view code;
};

/// Case-insensitive equality of whole texts, folding ASCII letters only: every
/// code text is ASCII, and a locale-dependent fold would change results with
/// the user's language (the Turkish dotless i).
inline bool sameCodeText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

/// Member to code text: the text of the last row holding the member, or the
/// empty text when no row holds it.
template <typename E>
std::string EnumeradoParaTexto(E member, std::span<const CodeEntry<E>> table)
{
    std::string_view result;
    for (const auto &entry : table)
        if (entry.member == member)
            result = entry.code;
    return std::string(result);
}

/// Code text to member: the member of the last row whose text matches (ASCII
/// case folded, no trimming) with ok true; otherwise the first row's member
/// with ok false. The empty text is an ordinary text.
template <typename E>
E TextoParaEnumerado(std::string_view text, std::span<const CodeEntry<E>> table, bool &ok)
{
    ok = false;
    E result = table.empty() ? E{} : table.front().member;
    for (const auto &entry : table) {
        if (sameCodeText(entry.code, text)) {
            result = entry.member;
            ok = true;
        }
    }
    return result;
}

} // namespace zel::nfe

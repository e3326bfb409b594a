#pragma once

#include <string>
#include <string_view>

namespace zel {

/// Text is UTF-8 inside the programs; the command protocol's payloads, TEF
/// files and printers expect the Windows-1252 code page. These convert at
/// that edge. All 256 bytes map to a code point (the five bytes Windows
/// leaves undefined map to the C1 controls of the same value), so bytes
/// survive a round trip; a character with no byte becomes "?".
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);

/// One UTF-8 character at text[pos] (pos advances past it); kInvalidCodePoint
/// for a broken, overlong or surrogate sequence (one byte consumed).
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
char32_t DecodeUtf8Char(std::string_view text, std::size_t &pos);
void AppendUtf8(std::string &out, char32_t codePoint);

/// The Windows-1252 byte of a code point, or -1 when the code page has none.
int Cp1252ByteOf(char32_t codePoint);

/// UTF-8 text as 7-bit ASCII: every character outside it (and every byte of
/// a broken sequence) becomes one "?". The protocol's header lines travel so.
std::string Utf8ToAscii7(std::string_view utf8);

} // namespace zel

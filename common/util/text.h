#pragma once

#include "common/util/document_validators.h" // OnlyDigits

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

/// Removes leading and trailing blanks and control characters (every byte
/// up to and including the blank).
std::string Trim(std::string_view text);

/// Removes every blank, ".", "/", "-", ")", "(" and "," (document and phone numbers).
std::string RemoveMaskChars(std::string_view text);

/// Puts the digits of the value into the "#" places of the mask, copying the
/// mask's other characters before each; stops when the digits or the "#"
/// places run out, so trailing mask characters after the last filled place
/// are not copied: "###.###.###-##" with 4 digits gives "123.4".
std::string ApplyMask(std::string_view mask, std::string_view value);

/// True for "0" to "9".
bool IsDigitChar(char c);

/// True when nothing but blanks and control characters is left.
bool IsBlank(std::string_view text);

/// True when the text is a signed 64-bit integer: optional leading blanks,
/// an optional sign, then decimal digits, or hexadecimal ones after "$" or
/// "0x". An empty text is False. Never throws.
bool IsInteger(std::string_view text);
/// The same conversion; false when the text is not such an integer.
bool TryStrToInt64(std::string_view text, std::int64_t &out);

/// Decimal text zero-padded on the left to the width; a negative number
/// keeps one place for its "-" (-5 at width 3 is "-05"); never cut.
std::string IntToStrZeros(int width, std::int64_t value);

/// Prefixes "0" until the text has the width; longer texts stay unchanged.
std::string PadZerosLeft(std::string_view text, int width);

} // namespace zel

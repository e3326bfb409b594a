#pragma once

#include <string>
#include <string_view>

namespace zel {

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string EncodeBase64(std::string_view bytes);

/// Lenient decoding: every byte outside the alphabet ("=", line breaks,
/// blanks, anything else) is skipped; four characters give three bytes; at
/// the end three pending characters give two bytes, two give one and a lone
/// one is dropped. Never fails: garbage gives a shorter or empty result.
std::string DecodeBase64(std::string_view text);

/// Decodes Base64 text whose bytes are Windows-1252 text and answers that
/// text as UTF-8; with trim set, leading and trailing blanks and control
/// characters are removed. Never fails.
std::string DecodeBase64Str(std::string_view text, bool trim);

} // namespace zel

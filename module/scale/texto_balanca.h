#pragma once

#include <string>
#include <string_view>

// Text helpers of the scale drivers. Positions count from 1, as the
// scales' manuals count them; a position or length out of the text gives
// what lies inside it. Numbers are read without any locale.
namespace zel::scale::texto {

inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';
inline constexpr char EOT = '\x04';
inline constexpr char ENQ = '\x05';
inline constexpr char ACK = '\x06';
inline constexpr char LF = '\n';
inline constexpr char CR = '\r';
inline constexpr char SOH = '\x01';
inline constexpr char TAB = '\t';

/// `count` characters from position `index` (from 1).
std::string Copy(std::string_view s, int index, int count);
/// Position (from 1) of the first `sub` at or after `from`; 0 when absent.
int Pos(std::string_view sub, std::string_view s, int from = 1);
/// Position (from 1) of the last `sub`; 0 when absent.
int LastPos(std::string_view sub, std::string_view s);
/// The character at `index` (from 1), or NUL outside the text.
char Char(std::string_view s, int index);
/// Removes control characters and blanks at both ends.
std::string Trim(std::string_view s);
std::string Upper(std::string_view s);
std::string SoDigitos(std::string_view s);
std::string Remove(std::string_view s, std::string_view what);

/// A decimal number with "." or "," as its one separator, an optional
/// sign and blanks around it.
bool TentaDecimal(std::string_view text, double &out);
/// A whole number with an optional sign and blanks around it.
bool TentaInteiro(std::string_view text, double &out);
/// Without a separator a whole number divided by `divisor` (grams to
/// kilograms by 1000); with one the decimal number itself.
bool RegraDecimal(std::string_view text, double divisor, double &out);
/// The code a weight text that is not a number stands for, by its first
/// character: "I" unstable, "N" negative, "S" overload, else `outro`.
double CodigoLetra(std::string_view text, double outro);

} // namespace zel::scale::texto

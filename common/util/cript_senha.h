#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

/// The secret of the certificate-password scrambling that the back office,
/// the invoice service and the module library share: which bit positions of
/// every character are inverted, and the printable character that replaces
/// a character turned into code 0. All of them must hold the same values, so
/// the defaults live here once and any other value comes from a setting.
///
/// The defaults invert every even position (2, 4, 6, 8: the byte 0x55) and
/// write code 0 as "U". "U" is 0x55 itself, so with the defaults the routine
/// is its own inverse for every character from 1 to 255.
struct CriptSenhaSettings {
    /// Positions inverted in each group of eight binary digits, counted from
    /// 1 at the most significant digit.
    std::vector<int> positions = {2, 4, 6, 8};
    /// Stands for a character whose scrambled code would be 0.
    char replacement = 'U';

    /// The byte whose bits are the inverted positions.
    [[nodiscard]] std::uint8_t mask() const;
    /// Reads a position list such as "2,4,6,8"; answers false (and keeps
    /// the current value) when a position is not a number from 1 to 8.
    bool setPositions(std::string_view text);
};

/// The bit string of a text: every character's code as upper-case hex with
/// at least two digits, then every hex digit as its four binary digits, most
/// significant first ("abc" gives "011000010110001001100011"). The text is
/// UTF-8; a code of 256 or more gives more than two hex digits, and a byte
/// that is not valid UTF-8 counts with its own value.
std::string StrToBinStr(std::string_view text);

/// The upper-case hex string of a bit string, one digit for every four
/// binary digits. A character other than '1' reads as '0'; a short group at
/// the end is read as if padded with '0' on the right.
std::string BinStrToHexStr(std::string_view bits);

/// Unscrambles a certificate password: the setting's bit positions of every
/// character's 8-bit code are inverted and a character that becomes code 0
/// is replaced by the setting's character. The text is UTF-8 and so is the
/// answer. Characters with codes of 256 or more are outside what the
/// scrambling handles and pass unchanged, as do bytes that are not valid
/// UTF-8. Any length is handled.
std::string DecriptSenha(std::string_view scrambled, const CriptSenhaSettings &settings = {});

/// Scrambles a clear password into the form that DecriptSenha opens. It is
/// the same routine: inverting the same bits twice gives the character back,
/// and the one character that scrambles to code 0 (the mask) is written as
/// the replacement, which the defaults make the mask itself, so it comes
/// back too. Other settings may lose that one character.
std::string CriptSenha(std::string_view clear, const CriptSenhaSettings &settings = {});

} // namespace zel

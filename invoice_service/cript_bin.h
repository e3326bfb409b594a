#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::cobrel {

/// The secret of the certificate-password scrambling that the back office,
/// the invoice service and the module library share: which bit positions of
/// every character are inverted, and the printable character that replaces
/// a character turned into code 0. The three must hold the same values, so
/// the defaults live here once and any other value comes from a setting.
struct CriptBinSettings {
    /// Positions inverted in each group of eight binary digits, counted from
    /// 1 at the most significant digit.
    std::vector<int> positions = {4, 5, 6, 7, 8};
    /// Stands for a character whose scrambled code would be 0.
    char replacement = '*';

    /// The byte whose bits are the inverted positions.
    [[nodiscard]] std::uint8_t mask() const;
    /// Reads a position list such as "4,5,6,7,8"; answers false (and keeps
    /// the current value) when a position is not a number from 1 to 8.
    bool setPositions(std::string_view text);
};

/// Scrambles or unscrambles a certificate password: every character (UTF-8
/// text, codes up to 255) gets the setting's bit positions inverted, and a
/// character that becomes code 0 is replaced by the setting's character.
/// The routine is its own inverse for every character but the one equal to
/// the mask. Characters above code 255 are outside what it handles and pass
/// unchanged, as do bytes that are not valid UTF-8.
std::string CriptBin(std::string_view text, const CriptBinSettings &settings = {});

} // namespace zel::cobrel

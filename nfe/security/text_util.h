#pragma once

#include <string>

namespace zel::nfe {

/// The text without blanks and control characters at both ends.
std::string trimBlanks(const std::string &text);
/// ASCII letters lower-cased; other bytes unchanged.
std::string lowerAscii(std::string text);

} // namespace zel::nfe

#pragma once

#include <string>

namespace zel::nfe {

/// The OpenSSL libraries of the process: initialised once, under a
/// process-wide guard, with the "default" provider and then "legacy" (PFX
/// files protected with older ciphers).
class CryptoRuntime {
public:
    /// Initialises on the first call; false when the libraries could not be
    /// brought up (callers then fail with their own text).
    static bool ensure();
    /// The library's version text, or "Erro ao carregar bibliotecas do
    /// OpenSSL" when it could not be initialised.
    static std::string versionText();
    /// "Error: %d - %s" of the library's last error, and the error queue
    /// emptied. Empty when there is none.
    static std::string lastErrorText();

    /// Test seam: makes ensure() report failure, as on a machine without the
    /// libraries.
    static void simulateFailure(bool fail);
};

/// Upper-case hexadecimal, two digits a byte.
std::string ToHexUpper(const std::string &bytes);

} // namespace zel::nfe

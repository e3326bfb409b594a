#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::nfe {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool utf8Valido(std::string_view bytes);

/// Appends the UTF-8 form of a code point; returns false (appending nothing)
/// for 0, surrogates and values beyond U+10FFFF.
bool acrescentarUtf8(std::string &destino, std::uint32_t codigo);

/// UTF-16 (little- or big-endian, without BOM) to UTF-8; unpaired surrogates
/// become U+FFFD.
[[nodiscard]] std::string utf16ParaUtf8(std::string_view bytes, bool bigEndian);

/// Decodes bytes that arrived from a file: a byte-order mark decides (UTF-8,
/// UTF-16 LE or BE) and is dropped; without one, valid UTF-8 stays as it is and
/// anything else is read as Windows-1252, the code page the checkout PCs wrote.
[[nodiscard]] std::string decodificarArquivoTexto(std::string_view bytes);

} // namespace zel::nfe

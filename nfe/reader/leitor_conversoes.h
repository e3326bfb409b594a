#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::nfe {

/// A text that does not convert to the number or date it should hold. The
/// messages are those the users of the reader know: "'%s' is not a valid
/// integer value", "Invalid argument to date encode", "Invalid argument to
/// time encode".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Removes leading and trailing characters at or below the blank.
[[nodiscard]] std::string_view aparar(std::string_view texto);
[[nodiscard]] std::string_view apararDireita(std::string_view texto);

/// Upper-cases the letters a to z only, so positions stay the same.
[[nodiscard]] std::string maiusculasAscii(std::string_view texto);

/// Strict integer conversion: optional leading blanks and sign, then decimal
/// digits only, within 32 bits; anything else throws EConvertError.
[[nodiscard]] std::int32_t textoParaInteiro(std::string_view texto);

/// Field conversions of the tag reader, one per field type. Empty content
/// gives 0 (or the empty text); dates are day counts since 1899-12-30.
[[nodiscard]] std::string decodificarReferencias(std::string_view conteudo);   // tcStr
[[nodiscard]] std::int32_t lerInteiro(std::string_view conteudo);              // tcInt
[[nodiscard]] std::int64_t lerInteiro64(std::string_view conteudo);            // tcInt64
[[nodiscard]] double lerDecimal(std::string_view conteudo, double padrao = 0); // tcDe*
[[nodiscard]] double lerData(std::string_view conteudo);                       // tcDat
[[nodiscard]] double lerDataHora(std::string_view conteudo);                   // tcDatHor
[[nodiscard]] double lerHora(std::string_view conteudo);                       // tcHor
[[nodiscard]] double lerDataCFe(std::string_view conteudo);                    // tcDatCFe
[[nodiscard]] double lerHoraCFe(std::string_view conteudo);                    // tcHorCFe
[[nodiscard]] double lerDataVcto(std::string_view conteudo);                   // tcDatVcto
[[nodiscard]] double lerDataHoraCFe(std::string_view conteudo);                // tcDatHorCFe
[[nodiscard]] double lerDataBol(std::string_view conteudo);                    // tcDatBol

/// Decoding of an attribute value: CDATA markers removed when it holds one,
/// otherwise the five XML references and the "&#x" byte references replaced.
[[nodiscard]] std::string decodificarAtributo(std::string_view valor);

/// Replaces "&quot;", "&#39;", "&#45;" and the named references of the
/// accented Portuguese letters by their characters, in one pass from left to
/// right (a replaced text is never scanned again). "&amp;", "&lt;" and "&gt;"
/// stay as written: decoded before the tag scanner runs, a text such as
/// "&lt;/det&gt;" would end a group early, and "&amp;lt;" would be decoded
/// twice; the field's own decoding turns them into characters.
[[nodiscard]] std::string substituirReferenciasBasicas(std::string_view texto);

} // namespace zel::nfe

/*
 * Turns the bytes of a text file into UTF-8. decodificarArquivoTexto goes by the byte-order mark,
 * then by utf8Valido, and falls back to Windows-1252. Its UTF-16 path joins 16-bit units into code
 * points and appends them through acrescentarUtf8, which refuses what UTF-8 may not carry.
 */
#include "nfe/reader/codificacao.h"

#include "common/util/cp1252.h"

namespace zel::nfe {

namespace {

constexpr char32_t kSubstituto = 0xFFFD;

} // namespace

bool utf8Valido(std::string_view bytes)
{
    std::size_t i = 0;
    // DecodeUtf8Char moves i past the character it read, so the loop has no increment of its own.
    while (i < bytes.size())
        if (DecodeUtf8Char(bytes, i) == kInvalidCodePoint)
            return false;
    return true;
}

bool acrescentarUtf8(std::string &destino, std::uint32_t codigo)
{
    if (codigo == 0 || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF))
        return false;
    AppendUtf8(destino, codigo);
    return true;
}

std::string utf16ParaUtf8(std::string_view bytes, bool bigEndian)
{
    std::string saida;
    saida.reserve(bytes.size());
    auto unidade = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    // An odd last byte has no partner and is dropped.
    const std::size_t pares = bytes.size() / 2;
    for (std::size_t k = 0; k < pares; ++k) {
        std::uint32_t codigo = unidade(2 * k);
        if (codigo >= 0xD800 && codigo <= 0xDBFF && k + 1 < pares) {
            const std::uint32_t baixo = unidade(2 * (k + 1));
            if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                codigo = 0x10000 + ((codigo - 0xD800) << 10) + (baixo - 0xDC00);
                ++k;
            }
        }
        // acrescentarUtf8 refuses 0, so without this case a zero unit would turn into U+FFFD.
        if (codigo == 0)
            saida += '\0';
        else if (!acrescentarUtf8(saida, codigo))
            AppendUtf8(saida, kSubstituto);
    }
    return saida;
}

std::string decodificarArquivoTexto(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return utf16ParaUtf8(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return utf16ParaUtf8(bytes.substr(2), true);
    if (utf8Valido(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

} // namespace zel::nfe

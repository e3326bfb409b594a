#include "nfe/reader/codificacao.h"

#include <array>

namespace zel::nfe {

namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 marks the unassigned ones.
constexpr std::array<std::uint16_t, 32> kCp1252Alto = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr std::uint32_t kSubstituto = 0xFFFD;

} // namespace

bool utf8Valido(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t codigo = 0;
        std::uint32_t minimo = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, codigo = c & 0x1F, minimo = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, codigo = c & 0x0F, minimo = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, codigo = c & 0x07, minimo = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            codigo = (codigo << 6) | (cc & 0x3F);
        }
        if (codigo < minimo || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool acrescentarUtf8(std::string &destino, std::uint32_t codigo)
{
    if (codigo == 0 || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF))
        return false;
    if (codigo < 0x80) {
        destino += static_cast<char>(codigo);
    } else if (codigo < 0x800) {
        destino += static_cast<char>(0xC0 | (codigo >> 6));
        destino += static_cast<char>(0x80 | (codigo & 0x3F));
    } else if (codigo < 0x10000) {
        destino += static_cast<char>(0xE0 | (codigo >> 12));
        destino += static_cast<char>(0x80 | ((codigo >> 6) & 0x3F));
        destino += static_cast<char>(0x80 | (codigo & 0x3F));
    } else {
        destino += static_cast<char>(0xF0 | (codigo >> 18));
        destino += static_cast<char>(0x80 | ((codigo >> 12) & 0x3F));
        destino += static_cast<char>(0x80 | ((codigo >> 6) & 0x3F));
        destino += static_cast<char>(0x80 | (codigo & 0x3F));
    }
    return true;
}

std::string cp1252ParaUtf8(std::string_view bytes)
{
    std::string saida;
    saida.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            saida += ch;
            continue;
        }
        std::uint32_t codigo = c;
        if (c < 0xA0)
            codigo = kCp1252Alto[c - 0x80] != 0 ? kCp1252Alto[c - 0x80] : kSubstituto;
        acrescentarUtf8(saida, codigo);
    }
    return saida;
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
    const std::size_t pares = bytes.size() / 2;
    for (std::size_t k = 0; k < pares; ++k) {
        std::uint32_t codigo = unidade(2 * k);
        if (codigo >= 0xD800 && codigo <= 0xDBFF && k + 1 < pares) {
            const std::uint32_t baixo = unidade(2 * (k + 1));
            if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                codigo = 0x10000 + ((codigo - 0xD800) << 10) + (baixo - 0xDC00);
                ++k;
            }
        }
        if (codigo == 0)
            saida += '\0';
        else if (!acrescentarUtf8(saida, codigo))
            acrescentarUtf8(saida, kSubstituto);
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
    return cp1252ParaUtf8(bytes);
}

} // namespace zel::nfe

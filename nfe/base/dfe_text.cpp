#include "nfe/base/dfe_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace zel::nfe {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at pos (advancing it); kInvalid for a bad byte.
char32_t decodeUtf8(std::string_view s, std::size_t &pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
    else { ++pos; return kInvalid; }
    if (pos + extra >= s.size()) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += extra + 1;
    return cp;
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode code points of Windows-1252 bytes 0x80..0x9F; 0 where Windows keeps
// the byte's own C1 code point (0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Windows-1252 byte of a code point, or -1 when the code page cannot hold it.
int cp1252Byte(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == 0 ? cp == char32_t(0x80 + i) : cp == kCp1252High[i])
            return 0x80 + i;
    }
    return -1;
}

// Plain letter of an accented Latin letter, or 0.
char plainLetter(char32_t cp)
{
    // U+00C0..U+00FF; '\0' where the character is no accented letter.
    static constexpr char kLatin1[64 + 1] =
        "AAAAAA\0CEEEEIIII\0NOOOOO\0OUUUUY\0\0aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y";
    if (cp >= 0xC0 && cp <= 0xFF)
        return kLatin1[cp - 0xC0];
    switch (cp) {
    case 0x0160: return 'S';
    case 0x0161: return 's';
    case 0x017D: return 'Z';
    case 0x017E: return 'z';
    case 0x0178: return 'Y';
    default: return 0;
    }
}

bool isBlankOrControl(unsigned char c) { return c <= ' '; }

} // namespace

std::string Utf8ParaCp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeUtf8(utf8, pos);
        const int b = cp == kInvalid ? -1 : cp1252Byte(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string LimparTextoCampo(std::string_view texto, bool retirarEspacos, bool retirarAcentos,
                             std::string_view quebraLinha, bool substituirQuebras)
{
    // Steps 1 and 2, character by character.
    std::string text;
    text.reserve(texto.size() + 16);
    std::size_t pos = 0;
    while (pos < texto.size()) {
        char32_t cp = decodeUtf8(texto, pos);
        if (retirarAcentos && cp != kInvalid && (cp < 0x20 || cp > 0x7E) && cp != '\b' &&
            cp != '\n' && cp != '\r') {
            const char plain = plainLetter(cp);
            cp = plain ? static_cast<char32_t>(plain) : U' ';
        }
        if (cp == kInvalid || cp1252Byte(cp) < 0) {
            text += '?';
            continue;
        }
        switch (cp) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        case '\'': text += "&#39;"; break;
        default: appendUtf8(text, cp);
        }
    }

    // Step 3.
    if (retirarEspacos) {
        std::string collapsed;
        collapsed.reserve(text.size());
        for (char c : text)
            if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' '))
                collapsed += c;
        text.swap(collapsed);
    }

    // Step 4.
    const bool blank = text.find_first_not_of(" \t\r\n\b\f\v") == std::string::npos;
    if (substituirQuebras && !blank) {
        std::string lines;
        lines.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                lines += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                lines += text[i];
            }
        }
        if (quebraLinha != "\n") {
            std::string replaced;
            replaced.reserve(lines.size());
            for (char c : lines) {
                if (c == '\n')
                    replaced += quebraLinha;
                else
                    replaced += c;
            }
            lines.swap(replaced);
        }
        text.swap(lines);
    }

    // Step 5.
    std::size_t first = 0;
    while (first < text.size() && isBlankOrControl(static_cast<unsigned char>(text[first])))
        ++first;
    std::size_t last = text.size();
    while (last > first && isBlankOrControl(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

int PosicaoAPartirDe(std::string_view sub, std::string_view texto, int inicio)
{
    if (sub.empty())
        return 0;
    const std::size_t from = inicio > 1 ? static_cast<std::size_t>(inicio - 1) : 0;
    if (from > texto.size())
        return 0;
    const std::size_t found = texto.find(sub, from);
    return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string CalcularResumoCSRT(std::string_view CSRT, std::string_view chave)
{
    std::string data = Utf8ParaCp1252(CSRT);
    data += Utf8ParaCp1252(chave);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("Falha ao calcular SHA-1 do CSRT");
    // Erase our copy of the secret before it is freed.
    OPENSSL_cleanse(data.data(), data.size());
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char *>(encoded.data()), static_cast<std::size_t>(n));
}

bool XmlTemAssinatura(std::string_view xml)
{
    static constexpr std::string_view needle = "<signature";
    if (xml.size() < needle.size())
        return false;
    for (std::size_t i = 0; i + needle.size() <= xml.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size()) {
            char c = xml[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != needle[k])
                break;
            ++k;
        }
        if (k == needle.size())
            return true;
    }
    return false;
}

} // namespace zel::nfe

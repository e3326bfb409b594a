/*
 * Prepares and inspects text that goes into or comes out of XML fields. LimparTextoCampo does the
 * main work in a fixed order: it decodes and escapes each character, collapses blanks, replaces
 * line breaks and trims the ends. The remaining functions stand alone: a control-character filter,
 * a Windows-1252 conversion, a 1-based search, a Base64 SHA-1 digest and a test for a signature
 * tag. None keeps state between calls.
 */
#include "nfe/base/dfe_text.h"

#include "common/util/cp1252.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace zel::nfe {

namespace {

// The UTF-8 and Windows-1252 primitives are the shared ones.
constexpr char32_t kInvalid = kInvalidCodePoint;

// Advancing pos is part of the contract: the loop in LimparTextoCampo has no other step that moves
// it forward.
char32_t decodeUtf8(std::string_view s, std::size_t &pos)
{
    return DecodeUtf8Char(s, pos);
}

void appendUtf8(std::string &out, char32_t cp)
{
    AppendUtf8(out, cp);
}

int cp1252Byte(char32_t cp)
{
    return Cp1252ByteOf(cp);
}

// Plain letter of an accented Latin letter, or 0.
char plainLetter(char32_t cp)
{
    // U+00C0..U+00FF; '\0' where the character is no accented letter.
    static constexpr char kLatin1[64 + 1] =
        "AAAAAA\0CEEEEIIII\0NOOOOO\0OUUUUY\0\0aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y";
    // Indexes the table by distance from U+00C0: U+00E7 is entry 39, a 'c'. Signs and ligatures in
    // the range give 0.
    if (cp >= 0xC0 && cp <= 0xFF)
        return kLatin1[cp - 0xC0];
    // Windows-1252 holds these accented letters outside the Latin-1 range.
    switch (cp) {
    case 0x0160: return 'S';
    case 0x0161: return 's';
    case 0x017D: return 'Z';
    case 0x017E: return 'z';
    case 0x0178: return 'Y';
    default: return 0;
    }
}

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as
// blanks.
bool isBlankOrControl(unsigned char c) { return c <= ' '; }

} // namespace

std::string SemControlesXml(std::string_view texto)
{
    std::string out;
    out.reserve(texto.size());
    // XML 1.0 allows no control characters below 0x20 except these three. The cast matters where
    // char is signed: without it the bytes of accented UTF-8 letters would be dropped.
    for (char c : texto)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            out += c;
    return out;
}

std::string Utf8ParaCp1252(std::string_view utf8)
{
    return Utf8ToCp1252(utf8);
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
        // Without accents, 'é' becomes 'e' and a character with no plain letter, such as the euro
        // sign or a tab, becomes a blank. Invalid input is left out so that it still ends as '?',
        // and a backspace so that the next test drops it.
        if (retirarAcentos && cp != kInvalid && (cp < 0x20 || cp > 0x7E) && cp != '\b' &&
            cp != '\n' && cp != '\r') {
            const char plain = plainLetter(cp);
            cp = plain ? static_cast<char32_t>(plain) : U' ';
        }
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            continue;
        if (cp == kInvalid || cp1252Byte(cp) < 0) {
            text += '?';
            continue;
        }
        // Each input character is escaped once, so the '&' of an entity written here is not
        // escaped again. The input must be raw text: an entity already in it would have its own
        // '&' escaped.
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
        // Only the blank itself is collapsed, not tabs or line breaks. Running after the accent
        // step, it also merges blanks which that step put in.
        std::string collapsed;
        collapsed.reserve(text.size());
        for (char c : text)
            if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' '))
                collapsed += c;
        text.swap(collapsed);
    }

    // Step 4.
    const bool blank = text.find_first_not_of(" \t\r\n\b\f\v") == std::string::npos;
    // Text made only of blanks is left alone; otherwise its line breaks would turn into visible
    // separators that the trimming below could not remove.
    if (substituirQuebras && !blank) {
        // Reduces CR LF and a lone CR to one LF first, so each break is replaced once: "a\r\nb\rc"
        // with quebraLinha ";" gives "a;b;c".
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
    // The bound on first makes an all-blank text end as an empty result.
    while (last > first && isBlankOrControl(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

int PosicaoAPartirDe(std::string_view sub, std::string_view texto, int inicio)
{
    if (sub.empty())
        return 0;
    // Positions are 1-based bytes, and 0 means not found. Searching "ab" in "xabab" from 3 starts
    // at index 2, finds index 3 and returns 4.
    const std::size_t from = inicio > 1 ? static_cast<std::size_t>(inicio - 1) : 0;
    if (from > texto.size())
        return 0;
    const std::size_t found = texto.find(sub, from);
    return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string CalcularResumoCSRT(std::string_view CSRT, std::string_view chave)
{
    // The digest covers the Windows-1252 bytes of the CSRT followed directly by the key; changing
    // the order or the encoding changes the result.
    std::string data = Utf8ParaCp1252(CSRT);
    data += Utf8ParaCp1252(chave);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("Falha ao calcular SHA-1 do CSRT");
    // Erase our copy of the secret before it is freed.
    OPENSSL_cleanse(data.data(), data.size());
    // Base64 needs four characters per three bytes begun, plus the terminating zero that
    // EVP_EncodeBlock writes. The 20 bytes of SHA-1 give 28 characters.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char *>(encoded.data()), static_cast<std::size_t>(n));
}

bool XmlTemAssinatura(std::string_view xml)
{
    static constexpr std::string_view needle = "<signature";
    if (xml.size() < needle.size())
        return false;
    // Tries each position, folding ASCII capitals as it compares. An end tag does not count, since
    // its slash breaks the match at the second character.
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

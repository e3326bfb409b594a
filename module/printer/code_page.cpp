/*
 * Turns UTF-8 text into the bytes of the printer's code page and unifies line breaks. The encoder
 * decodes one code point at a time and then takes the path for the page: unchanged, ASCII with
 * accents folded, CP1252, or a DOS page looked up in a reverse map. Those maps are built once per
 * process and just read afterwards. A character with no counterpart is replaced rather than
 * raising an error, so a bad character cannot stop a receipt.
 */
#include "module/printer/pos_printer.h"

#include "common/util/cp1252.h"

#include <array>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <unordered_map>

namespace zel::printer {

namespace {

// Code point -> byte of a DOS code page, built once from the system's
// converters by reading each upper byte back.
using ReverseMap = std::unordered_map<char32_t, unsigned char>;

// If the system lacks the converter the map stays empty, and each character above ASCII then
// prints as '?'.
ReverseMap BuildReverse(const char *charset)
{
    ReverseMap map;
    iconv_t cd = ::iconv_open("UTF-32LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return map;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char out[8] = {};
        char *pin = &in;
        char *pout = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        // Of the eight bytes offered, four left over means exactly one UTF-32 code point was
        // written. Bytes the charset leaves undefined fail and are skipped.
        if (::iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<std::size_t>(-1) && outLeft == 4) {
            char32_t cp = 0;
            std::memcpy(&cp, out, 4);
            // emplace keeps the first entry, so if two bytes gave the same character the lower one
            // would win.
            map.emplace(cp, static_cast<unsigned char>(b));
        }
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return map;
}

// call_once makes concurrent first callers wait for the full build, after which no lock is needed.
// The default branch serves pc860; the encoder has handled the pages without a map before it calls
// this.
const ReverseMap &Reverse(TZarPosPaginaCodigo pagina)
{
    static std::once_flag once;
    static std::array<ReverseMap, 4> maps;
    std::call_once(once, [] {
        maps[0] = BuildReverse("IBM437");
        maps[1] = BuildReverse("IBM850");
        maps[2] = BuildReverse("IBM852");
        maps[3] = BuildReverse("IBM860");
    });
    switch (pagina) {
    case pc437: return maps[0];
    case pc850: return maps[1];
    case pc852: return maps[2];
    default: return maps[3];
    }
}

// The base letter of an accented Latin letter; 0 when it has none.
char BaseLetter(char32_t cp)
{
    // U+00C0..U+00FF
    static const char latin1[] = "AAAAAAACEEEEIIII"  // C0-CF
                                 "DNOOOOO*OUUUUYTs"  // D0-DF
                                 "aaaaaaaceeeeiiii"  // E0-EF
                                 "dnooooo/ouuuuyty"; // F0-FF
    // U+0100..U+017F
    static const char extA[] = "AaAaAaCcCcCcCcDd"
                               "DdEeEeEeEeEeGgGg"
                               "GgGgHhHhIiIiIiIi"
                               "IiJjJjKkkLlLlLlL"
                               "lLlNnNnNnnNnOoOo"
                               "OoOoRrRrRrSsSsSs"
                               "SsTtTtTtUuUuUuUu"
                               "UuUuWwYyYZzZzZzs";
    // One letter per code point plus the terminator: 64 + 1 and 128 + 1. A letter dropped from a
    // table would shift all those after it.
    static_assert(sizeof latin1 == 65 && sizeof extA == 129);
    if (cp >= 0xC0 && cp <= 0xFF) {
        // For U+00E7 the index is 39, which holds 'c'. The '*' stands at the multiplication sign
        // and comes out as 'x'.
        const char c = latin1[cp - 0xC0];
        return c == '*' ? 'x' : c;
    }
    if (cp >= 0x100 && cp <= 0x17F)
        return extA[cp - 0x100];
    switch (cp) {
    case 0xAA: return 'a';
    case 0xBA: return 'o';
    case 0x2018: case 0x2019: return '\'';
    case 0x201C: case 0x201D: return '"';
    case 0x2013: case 0x2014: return '-';
    case 0xA0: return ' ';
    default: return 0;
    }
}

} // namespace

std::string TZarPosPrinter::CodificarPaginaDeCodigo(const std::string &utf8, TZarPosPaginaCodigo pagina)
{
    if (pagina == pcUTF8)
        return utf8;
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // DecodeUtf8Char moves i forward itself, which is why the loop has no increment.
        const char32_t cp = DecodeUtf8Char(utf8, i);
        if (cp == kInvalidCodePoint) {
            out += '?';
            continue;
        }
        if (pagina == pcNone) {
            char c = cp < 0x80 ? static_cast<char>(cp) : BaseLetter(cp);
            if (c == 0)
                c = '?';
            // Backspace, line feed, carriage return and printable ASCII survive; other control
            // characters, ESC among them, become a space.
            const bool keep = c == 0x08 || c == 0x0A || c == 0x0D || (c >= 32 && c <= 126);
            out += keep ? c : ' ';
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (pagina == pc1252) {
            const int b = Cp1252ByteOf(cp);
            out += b >= 0 ? static_cast<char>(b) : '?';
            continue;
        }
        const ReverseMap &map = Reverse(pagina);
        const auto it = map.find(cp);
        out += it != map.end() ? static_cast<char>(it->second) : '?';
    }
    return out;
}

std::string TZarPosPrinter::NormalizarQuebras(const std::string &text, const std::string &pulo)
{
    std::string out = text;
    auto replaceAll = [](std::string &s, const std::string &from, const std::string &to) {
        if (from == to)
            return;
        std::string r;
        r.reserve(s.size());
        std::size_t start = 0, at;
        // The search goes on behind each match in the source while the result grows separately, so
        // inserted text is not searched again in that pass.
        while ((at = s.find(from, start)) != std::string::npos) {
            r.append(s, start, at - start);
            r += to;
            start = at + from.size();
        }
        r.append(s, start, std::string::npos);
        s = std::move(r);
    };
    // The pair goes first so that it counts as one break. With "\n" as pulo, "a\r\nb\rc" becomes
    // "a\nb\nc".
    replaceAll(out, "\r\n", pulo);
    replaceAll(out, "\r", pulo);
    replaceAll(out, "\n", pulo);
    return out;
}

} // namespace zel::printer

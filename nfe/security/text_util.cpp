/*
 * Trims and lower-cases text byte by byte, independent of the locale.
 */
#include "nfe/security/text_util.h"

#include <cctype>

namespace zel::nfe {

std::string trimBlanks(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    // The unsigned cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as
    // negative and being trimmed.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string lowerAscii(std::string text)
{
    for (auto &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace zel::nfe

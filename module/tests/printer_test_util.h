/*
 * Turns hexadecimal text into bytes and back, and runs a printer whose output lands in a temporary
 * file, so tests can state and compare exact byte sequences. A test builds FilePrinter with a
 * model, prints through its printer member and then reads the result with bytes().
 */
#pragma once

#include "module/printer/pos_printer.h"
#include "testing/temp_dir.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace zel::printer::test {

/// Bytes from hexadecimal pairs ("1B 32 1B 74 02").
inline std::string H(const std::string &hex)
{
    std::string out;
    // -1 means no first digit is waiting. "1B" gives 1, then 1 * 16 + 11 = 27; a lone last digit
    // adds nothing.
    int nibble = -1;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        if (nibble < 0) {
            nibble = v;
        } else {
            out += static_cast<char>(nibble * 16 + v);
            nibble = -1;
        }
    }
    return out;
}

/// Bytes as hexadecimal pairs, for readable failures.
inline std::string Hex(const std::string &bytes)
{
    std::string out;
    // Two digits, the blank and the terminator.
    char b[4];
    // Unsigned, so a byte such as FF prints as two digits rather than sign-extended.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

/// A printer writing to a file of a temporary folder, opened per transmission.
struct FilePrinter {
    // The order of the members matters: file is built from dir, and dir outlives the printer.
    zel::testing::TempDir dir{"zel-printer"};
    std::string file = (dir / "saida.bin").string();
    TZarPosPrinter printer;

    explicit FilePrinter(int modelo)
    {
        // Replaces the printer's waiting with nothing, so tests do not pause.
        printer.Aguardar = [](int) {};
        printer.SetModelo(modelo);
        printer.SetPorta("FILE:" + file);
        printer.ControlePorta = true;
    }
    std::string bytes() const
    {
        // A file that cannot be read, for instance because nothing was printed, counts as empty
        // output.
        try {
            return zel::testing::readFile(file);
        } catch (...) {
            return {};
        }
    }
};

} // namespace zel::printer::test

/*
 * Picks a schema file from a folder by stem and version. The first lookup in a folder caches its
 * .xsd names in sorted order, and a lookup in another folder replaces that list. The exact version
 * is tried first, then the highest lower one, with versions compared as whole hundredths.
 */
#include "nfe/security/schema_files.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/security/text_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace zel::nfe {

namespace {

long centesimos(double v)
{
    // Rounding instead of truncating keeps a product such as 1.10 * 100, slightly off 110 in
    // binary, at 110.
    return std::lround(v * 100.0);
}

double lerVersao(const std::string &text)
{
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // One leftover character fails the whole text: "4.00a" gives 0, which the search passes over.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return 0.0;
    return v;
}

bool endsWithXsd(const std::string &name)
{
    return name.size() >= 4 && lowerAscii(name.substr(name.size() - 4)) == ".xsd";
}

} // namespace

std::string TListaSchemas::Localizar(const std::string &pasta, const std::string &stem, double &versao)
{
    if (pasta != m_pasta) {
        m_arquivos.clear();
        m_pasta = pasta;
    }
    // An empty list is read again on the next call, so a folder that failed once can succeed
    // later.
    if (m_arquivos.empty()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(pasta, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (endsWithXsd(name) && it->is_regular_file(ec))
                m_arquivos.push_back(name);
        }
        // Directory order is unspecified; sorting makes the first of two equal matches
        // predictable.
        std::sort(m_arquivos.begin(), m_arquivos.end());
        if (m_arquivos.empty())
            throw EZarDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" + pasta);
    }

    std::string wanted = stem;
    if (centesimos(versao) != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%ld.%02ld", centesimos(versao) / 100, centesimos(versao) % 100);
        wanted += Separador + buf;
    }
    wanted += ".xsd";

    std::string result;
    const std::string wantedLower = lowerAscii(wanted);
    for (const auto &name : m_arquivos)
        if (lowerAscii(name) == wantedLower) {
            result = name;
            break;
        }

    if (result.empty() && versao > 0) {
        const std::string prefix = stem + Separador;
        // With 3.10 and 4.00 present, a request for 3.50 keeps 310, skips 400 and sets versao to
        // 3.1.
        long best = 0;
        for (const auto &name : m_arquivos) {
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string v = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            const long c = centesimos(lerVersao(v));
            if (c > 0 && c <= centesimos(versao) && c > best) {
                best = c;
                result = name;
            }
        }
        versao = best / 100.0;
    }
    return result.empty() ? result : pasta + result;
}

} // namespace zel::nfe

/*
 * Builds and normalises the "host/port:path" text that names a back-office database. One function
 * joins the parts, the other reduces a name so that different spellings of the same host and port
 * compare equal. The path keeps its letter case in both.
 */
#include "common/db/banco_retaguarda.h"

#include <cctype>

namespace zel::db {

namespace {

// Returns a view into the caller's text, valid only as long as that text is.
std::string_view aparado(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string NomeBancoRetaguarda(std::string_view ip, std::uint16_t porta, std::string_view path)
{
    std::string nome{aparado(ip)};
    if (porta != 0)
        nome += "/" + std::to_string(porta);
    return nome + ":" + std::string{aparado(path)};
}

std::string NomeBancoComparavel(std::string_view nome)
{
    nome = aparado(nome);
    // The first colon ends the host, so in "srv:C:\x.fdb" the drive's colon stays in the path.
    const std::size_t doisPontos = nome.find(':');
    // No host: an alias or a local path; a drive letter is no host either.
    const bool semHost = doisPontos == std::string_view::npos || doisPontos == 0 ||
                         (doisPontos == 1 && nome.size() > 2 && (nome[2] == '\\' || nome[2] == '/'));
    if (semHost)
        return std::string{nome};
    std::string_view servidor = aparado(nome.substr(0, doisPontos));
    std::string_view porta;
    if (const std::size_t barra = servidor.find('/'); barra != std::string_view::npos) {
        porta = aparado(servidor.substr(barra + 1));
        servidor = aparado(servidor.substr(0, barra));
    }
    std::string comparavel;
    for (const char c : servidor)
        comparavel += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "SRV/3050:C:\x.fdb" becomes "srv:C:\x.fdb", while "SRV/3051:C:\x.fdb" keeps its port as
    // "srv/3051:C:\x.fdb".
    if (!porta.empty() && porta != std::to_string(kPortaPadraoFirebird) && porta != "gds_db")
        comparavel += "/" + std::string{porta};
    return comparavel + ":" + std::string{aparado(nome.substr(doisPontos + 1))};
}

} // namespace zel::db

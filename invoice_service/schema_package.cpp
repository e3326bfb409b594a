/*
 * Checks a folder for a fixed list of schema files by name, not content, and words what is lacking
 * as one message; nothing is cached, so each call looks at the disk again.
 */
#include "invoice_service/schema_package.h"

#include <system_error>

namespace zel::cobrel {

namespace {

// The note's schema and what it includes, the lot and the status probe.
constexpr const char *kArquivos[] = {"nfe_v4.00.xsd",          "leiauteNFe_v4.00.xsd",
                                     "tiposBasico_v4.00.xsd",  "xmldsig-core-schema_v1.01.xsd",
                                     "procNFe_v4.00.xsd",      "enviNFe_v4.00.xsd",
                                     "consStatServ_v4.00.xsd", "leiauteConsStatServ_v4.00.xsd"};

} // namespace

std::vector<std::string> FaltasPacoteSchemas(const std::filesystem::path &pasta)
{
    std::vector<std::string> faltas;
    for (const char *arquivo : kArquivos) {
        std::error_code ec;
        // With `ec` the call returns false instead of throwing, so a missing folder or unreadable
        // path counts as a lacking file; a link to a regular file passes.
        if (!std::filesystem::is_regular_file(pasta / arquivo, ec))
            faltas.emplace_back(arquivo);
    }
    return faltas;
}

std::string AvisoPacoteSchemas(const std::filesystem::path &pasta)
{
    const std::vector<std::string> faltas = FaltasPacoteSchemas(pasta);
    // EnviarNFCe refuses the sale on any non-empty text.
    if (faltas.empty())
        return {};
    std::string lista;
    // `lista` is empty only before the first name, so two names give "a, b".
    for (const std::string &f : faltas)
        lista += (lista.empty() ? "" : ", ") + f;
    return "Pacote de schemas da SEFAZ " + std::string(kPacoteSchemas) + " incompleto em " + pasta.string() +
           ": faltam " + lista + ". Ele é publicado no " + kOrigemPacoteSchemas +
           "; instale-o nessa pasta (ou indique-o em Cobrel.ini [Servico] SchemasNFe ou na variável "
           "ZEL_NFE_SCHEMAS) e inicie o serviço de novo. Sem ele toda venda é respondida com a falta dos schemas.";
}

} // namespace zel::cobrel

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zel::cobrel {

/// The tax authority's schema package the service validates every note
/// against: PL_009_V4 of NF-e 4.00, an outside dependency the project does
/// not carry (the build's cmake/nfe_schemas.cmake lists the same files).
inline constexpr const char *kPacoteSchemas = "PL_009_V4 (NF-e 4.00)";
inline constexpr const char *kOrigemPacoteSchemas =
    "Portal Nacional da NF-e (https://www.nfe.fazenda.gov.br/portal), Documentos > Esquemas XML";

/// The files of the package that `pasta` lacks (all of them when it is no
/// folder); empty when the service can validate with it.
std::vector<std::string> FaltasPacoteSchemas(const std::filesystem::path &pasta);

/// Says which package `pasta` should hold, the files it lacks and where the
/// authority publishes it; empty when nothing is missing.
std::string AvisoPacoteSchemas(const std::filesystem::path &pasta);

} // namespace zel::cobrel

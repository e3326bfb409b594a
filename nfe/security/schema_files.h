#pragma once

#include <string>
#include <vector>

namespace zel::nfe {

/// The schema files of the schema folder, read once per folder, and the
/// choice of a file by stem and version.
class TListaSchemas {
public:
    /// The full name of the schema for `stem` at `versao` (e.g. "nfe",
    /// 4.00 -> "<pasta>nfe_v4.00.xsd", the name matched without regard to
    /// case), or the best lower version of the same stem, `versao` being set
    /// to the version found (0 and an empty result when none fits). Fails
    /// when the folder holds no .xsd file at all.
    std::string Localizar(const std::string &pasta, const std::string &stem, double &versao);

    /// The separator between a schema's stem and its version.
    std::string Separador = "_v";

private:
    std::string m_pasta;
    std::vector<std::string> m_arquivos;
};

} // namespace zel::nfe

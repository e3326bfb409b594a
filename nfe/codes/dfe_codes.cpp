/*
 * Scans TabelaUF in either direction; codes and abbreviations are unique there, so the first match
 * is the only one.
 */
#include "nfe/codes/dfe_codes.h"

namespace zel::nfe {

std::string CodigoUFParaUF(int codigo)
{
    for (const auto &uf : TabelaUF)
        if (uf.codigo == codigo)
            return std::string(uf.sigla);
    return {};
}

int UFParaCodigoUF(std::string_view sigla)
{
    for (const auto &uf : TabelaUF)
        if (uf.sigla == sigla)
            return uf.codigo;
    return 0;
}

} // namespace zel::nfe

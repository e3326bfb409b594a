#pragma once
// TEMPORARY: stands in for nfe/codes/dfe_codes.h until the code tables land
// on main; replaced by that include on the merge.

#include <cstdint>
#include <string>

namespace zel::nfe {

enum class TdfeTipoCampo : std::uint8_t {
    tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe5, tcDe6, tcDe7, tcDe8,
    tcDe10, tcHor, tcDatCFe, tcHorCFe, tcDatVcto, tcDatHorCFe, tcBoolStr, tcStrOrig, tcNumStr,
    tcInt64, tcDe1, tcDatBol
};

enum class TdfeTagAssinatura : std::uint8_t {
    taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada
};

enum class TdfeTipoAmbiente : std::uint8_t { taProducao, taHomologacao };
inline std::string TipoAmbienteParaTexto(TdfeTipoAmbiente a)
{
    return a == TdfeTipoAmbiente::taHomologacao ? "2" : "1";
}

} // namespace zel::nfe

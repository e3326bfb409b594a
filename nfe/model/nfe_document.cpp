/*
 * Sets the address defaults of a new document and turns a vehicle's fuel code into readable text,
 * reading and writing members only.
 */
#include "nfe/model/nfe_document.h"

#include <charconv>

namespace zel::nfe {

TNFe::TNFe()
{
    // Only the document's own two addresses default to Brazil; the pickup and
    // delivery places start empty.
    Emit.EnderEmit.xPais = "BRASIL";
    Emit.EnderEmit.cPais = 1058;
    Dest.EnderDest.xPais = "BRASIL";
    Dest.EnderDest.cPais = 1058;
}

std::string TveicProd::CombDescricao() const
{
    static constexpr const char *kTextos[18] = {
        "01 - ALCOOL",
        "02 - GASOLINA",
        "03 - DIESEL",
        "04 - GASOGENIO",
        "05 - GAS METANO",
        "06 - ELETRICO/FONTE INTERNA",
        "07 - ELETRICO/FONTE EXTERNA",
        "08 - GASOL/GAS NATURAL COMBUSTIVEL",
        "09 - ALCOOL/GAS NATURAL COMBUSTIVEL",
        "10 - DIESEL/GAS NATURAL COMBUSTIVEL",
        "11 - VIDE/CAMPO/OBSERVACAO",
        "12 - ALCOOL/GAS NATURAL VEICULAR",
        "13 - GASOLINA/GAS NATURAL VEICULAR",
        "14 - DIESEL/GAS NATURAL VEICULAR",
        "15 - GAS NATURAL VEICULAR",
        "16 - ALCOOL/GASOLINA",
        "17 - GASOLINA/ALCOOL/GAS NATURAL",
        "18 - GASOLINA/ELETRICO",
    };
    int codigo = 0;
    const char *first = tpComb.data();
    const char *last = first + tpComb.size();
    // std::from_chars rejects a leading plus sign, so it is skipped here; "+5" then reads as 5.
    if (first != last && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, codigo);
    // Requiring ptr to reach the end turns down "18x", and an overflowing number sets ec; both
    // become 0 and fall through to the raw text.
    if (ec != std::errc() || ptr != last)
        codigo = 0; // not a number
    // "1" and "01" both parse to 1 and pick entry 0.
    if (codigo >= 1 && codigo <= 18)
        return kTextos[codigo - 1];
    return tpComb;
}

} // namespace zel::nfe

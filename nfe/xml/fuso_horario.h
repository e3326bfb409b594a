#pragma once

#include "common/util/datetime.h"

#include <string>

namespace zel::nfe {

/// Where the UTC offset of the document's date-times comes from. Each writer
/// carries its own, so threads issuing notes for different settings never
/// share process-wide state.
struct TFusoHorario {
    enum class Modo { Sistema, UF, Fixo };
    Modo modo = Modo::UF;
    int offsetFixoMinutos = -180;   // used by Modo::Fixo

    /// Offset in minutes for a local date-time of the state whose IBGE code is `cUF`.
    int offsetMinutos(int cUF, TDateTime local) const;
    /// The same for a state given by its abbreviation ("SP", "AM").
    int offsetMinutosSigla(const std::string &uf, TDateTime local) const;
};

/// The standard offset of a Brazilian state (no daylight saving since 2019),
/// from its IBGE code; -180 for unknown codes.
int OffsetMinutosDaUF(int cUF);
int OffsetMinutosDaSigla(const std::string &uf);

/// "YYYY-MM-DDThh:mm:ss" (19 characters).
std::string FormatarDataHora(TDateTime local);
/// "YYYY-MM-DDThh:mm:ss-03:00" (25 characters).
std::string FormatarDataHoraComOffset(TDateTime local, int offsetMinutos);

} // namespace zel::nfe

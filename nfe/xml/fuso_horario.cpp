/*
 * Works out the UTC offset for a date-time and writes the two as text. The mode in TFusoHorario
 * picks the source: LocalUtcOffsetMinutes, a fixed number of minutes, or the state table. The
 * date-time is printed unchanged and the offset is only appended, so the value passed in must
 * already be local time.
 */
#include "nfe/xml/fuso_horario.h"

#include <cstdio>
#include <cstdlib>

namespace zel::nfe {

namespace {

struct UfOffset {
    int code;
    const char *uf;
    int minutes;
};

// Standard offsets of the 27 states (the main part of each state).
constexpr UfOffset ufOffsets[] = {
    {12, "AC", -300}, {27, "AL", -180}, {16, "AP", -180}, {13, "AM", -240}, {29, "BA", -180},
    {23, "CE", -180}, {53, "DF", -180}, {32, "ES", -180}, {52, "GO", -180}, {21, "MA", -180},
    {51, "MT", -240}, {50, "MS", -240}, {31, "MG", -180}, {15, "PA", -180}, {25, "PB", -180},
    {41, "PR", -180}, {26, "PE", -180}, {22, "PI", -180}, {33, "RJ", -180}, {24, "RN", -180},
    {43, "RS", -180}, {11, "RO", -240}, {14, "RR", -240}, {42, "SC", -180}, {35, "SP", -180},
    {28, "SE", -180}, {17, "TO", -180},
};

} // namespace

int OffsetMinutosDaUF(int cUF)
{
    for (const auto &row : ufOffsets)
        if (row.code == cUF)
            return row.minutes;
    return -180;
}

int OffsetMinutosDaSigla(const std::string &uf)
{
    // The match is exact: "sp" finds no row and gets -180.
    for (const auto &row : ufOffsets)
        if (uf == row.uf)
            return row.minutes;
    return -180;
}

int TFusoHorario::offsetMinutos(int cUF, TDateTime local) const
{
    switch (modo) {
    // Only this mode looks at `local`; the other two give the same offset at any date.
    case Modo::Sistema: return LocalUtcOffsetMinutes(local.value);
    case Modo::Fixo: return offsetFixoMinutos;
    case Modo::UF: break;
    }
    return OffsetMinutosDaUF(cUF);
}

int TFusoHorario::offsetMinutosSigla(const std::string &uf, TDateTime local) const
{
    switch (modo) {
    case Modo::Sistema: return LocalUtcOffsetMinutes(local.value);
    case Modo::Fixo: return offsetFixoMinutos;
    case Modo::UF: break;
    }
    return OffsetMinutosDaSigla(uf);
}

std::string FormatarDataHora(TDateTime local)
{
    const DateTimeParts p = DecodeDateTime(local.value);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buffer;
}

std::string FormatarDataHoraComOffset(TDateTime local, int offsetMinutos)
{
    // Sign and magnitude are split because / and % on a negative number would put a minus in the
    // minutes too: -210 gives 210, then 3 and 30, so "-03:30".
    const int magnitude = std::abs(offsetMinutos);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offsetMinutos < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return FormatarDataHora(local) + buffer;
}

} // namespace zel::nfe

#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// What an NFC-e states of each of its items, read from the note's XML: the
// figures the sale's item rows keep once the sale has its note.
namespace zel::upload {

/// One item (det) of a note, in cents: its discount and surcharge, and the
/// bases and values of its ICMS, PIS and COFINS (0 where its group states
/// none).
struct TFigurasItemNota {
    std::int64_t vDesc = 0, vOutro = 0;
    std::int64_t icmsBase = 0, icmsValor = 0;
    std::int64_t pisBase = 0, pisValor = 0;
    std::int64_t cofinsBase = 0, cofinsValor = 0;
    friend bool operator==(const TFigurasItemNota &, const TFigurasItemNota &) = default;
};

/// The items of the note (the bare NFe or the nfeProc around it), in their
/// order; empty when the text holds no note or a figure is no amount.
std::vector<TFigurasItemNota> FigurasDosItens(std::string_view xml);

} // namespace zel::upload

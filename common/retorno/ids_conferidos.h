#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a back office put back to an older backup lost of a checkout's sales
// and cash sessions, found by the full load. The agent names a window of its
// own latest ids; the store server answers which of them it lacks, and the
// agent sends again those it had marked as sent. Both sides bound the
// window, so no side reads more than it holds rows of.
namespace zel::retorno {

/// How many of a checkout's latest ids (sales or sessions) one full load
/// checks: weeks of sales of a busy checkout, decades of its sessions.
inline constexpr std::int64_t kIdsConferidos = 20'000;

/// Members of the full load's request: the window of ids ("lo-hi") checked.
inline constexpr const char *kMembroConfereVendas = "CONFEREVENDAS";
inline constexpr const char *kMembroConfereSessoes = "CONFERESESSOES";
/// Members of the full load's last part: the ids of the window the back
/// office lacks ("a-b,c-d", each range inclusive). Absent when not asked.
inline constexpr const char *kMembroVendasFaltantes = "VENDASFALTANTES";
inline constexpr const char *kMembroSessoesFaltantes = "SESSOESFALTANTES";

struct TFaixaIds {
    std::int64_t de = 0;
    std::int64_t ate = 0; // inclusive
    bool operator==(const TFaixaIds &) const = default;
};

/// "de-ate", or "a-b,c-d" for several.
std::string TextoFaixas(const std::vector<TFaixaIds> &faixas);

/// Reads "a-b,c-d": each range with 1 <= de <= ate; at most `maximo` of
/// them. Nothing (nullopt) when the text is anything else.
std::optional<std::vector<TFaixaIds>> LerFaixas(std::string_view texto, std::size_t maximo);

/// The window of ids a load checks, ending at `ultimo` (the highest id the
/// checkout gave): at most kIdsConferidos ids, none below 1. Nothing when
/// `ultimo` is below 1.
std::optional<TFaixaIds> JanelaConferida(std::int64_t ultimo);

/// The ids of `janela` that the ranges `guardadas` (what the back office
/// holds there, in any order, overlapping or not) leave out: below the
/// lowest held and above the highest as well as between, the whole window
/// when nothing is held. The checkout sends again only those of them it had
/// marked as sent; an id it never gave, or gave to a sale still open,
/// changes nothing there.
std::vector<TFaixaIds> Faltantes(std::vector<TFaixaIds> guardadas, const TFaixaIds &janela);

} // namespace zel::retorno

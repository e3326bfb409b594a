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
/// Members of the full load's request beside the sales window, that let
/// the back office keep how far it found this checkout's sales whole: the
/// ids of the window the checkout marked as sent ("a-b,c-d", maybe empty;
/// at most kFaixasEnviadas ranges) and the lowest id of the window it may
/// still send ("123"; absent when none). A checkout of the previous release
/// sends neither: its loads read the whole window as before.
inline constexpr const char *kMembroVendasEnviadas = "VENDASENVIADAS";
inline constexpr const char *kMembroVendaPendente = "VENDAPENDENTE";
/// Ranges of sent ids a request carries at most (a few a day of cancelled
/// sales and ids lost to rolled-back inserts; the rest go as one).
inline constexpr std::size_t kFaixasEnviadas = 4'000;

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

/// An id written as text ("123", at least 1); nothing for anything else.
std::optional<std::int64_t> LerId(std::string_view texto);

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

/// What the checkout says of its sales window (kMembroVendasEnviadas,
/// kMembroVendaPendente): the ranges it marked as sent, in order, and the
/// lowest id it may still send.
struct TEnviadas {
    std::vector<TFaixaIds> faixas;
    std::optional<std::int64_t> pendente;
};

/// The checkout's side: from its window's sent ranges (in order) and the
/// lowest id it may still send, what the request carries. Above
/// kFaixasEnviadas ranges, the highest are kept and the lowest id left out
/// counts as one still to send, so that no claim covers what was left out.
TEnviadas LimitaEnviadas(std::vector<TFaixaIds> faixas, std::optional<std::int64_t> pendente);

// The back office keeps, per point of sale, the range of ids it found its
// checkout's sales whole in: every id there the checkout had marked as
// sent is held (`conferido`). Only the ids of a window above it are read
// again. A back office put back to an older backup brings back the older
// range with the sales, so what it lost is above its range and found.

/// The part of `janela` still to read: all of it, unless `conferido` covers
/// its start (then the ids above `conferido`); nothing when `conferido`
/// covers it whole.
std::optional<TFaixaIds> AConferir(const std::optional<TFaixaIds> &conferido, const TFaixaIds &janela);

/// The range kept after a load read `lida` (AConferir's answer) of
/// `janela` and found `faltantes` there (Faltantes over `lida`), `maiorGuardado`
/// being the highest id held in `lida`: it grows up to the last id before
/// the first missing id the checkout had sent, before the lowest it may
/// still send, and no further than the highest held (a new database
/// given the back office's last id sells from there on). `conferido` when
/// nothing can be added.
std::optional<TFaixaIds> NovoConferido(const std::optional<TFaixaIds> &conferido, const TFaixaIds &janela,
                                       const TFaixaIds &lida, const std::vector<TFaixaIds> &faltantes,
                                       std::optional<std::int64_t> maiorGuardado, const TEnviadas &enviadas);

} // namespace zel::retorno

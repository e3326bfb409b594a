/*
 * Works on inclusive id ranges and the text form they travel in, keeping no state between calls.
 * JanelaConferida sets the window, AConferir trims it to the part to read, Faltantes lists the
 * gaps in what is held there, and NovoConferido combines these with the checkout's claims into the
 * range to keep. Faltantes sorts its own input, but LimitaEnviadas and the search for a common id
 * need lists already in ascending order.
 */
#include "common/retorno/ids_conferidos.h"

#include "common/retorno/faixa_ids.h"

#include <algorithm>
#include <charconv>

namespace zel::retorno {

std::string TextoFaixas(const std::vector<TFaixaIds> &faixas)
{
    std::string texto;
    for (const TFaixaIds &f : faixas) {
        if (!texto.empty())
            texto += ',';
        texto += std::to_string(f.de) + '-' + std::to_string(f.ate);
    }
    return texto;
}

namespace {

bool numero(std::string_view texto, std::int64_t &valor)
{
    const char *fim = texto.data() + texto.size();
    auto [ptr, ec] = std::from_chars(texto.data(), fim, valor);
    // from_chars stops at the first character it cannot use, so the end check refuses "12x", and
    // ec refuses overflow. A leading minus is still read, which is why callers test the lower
    // bound themselves.
    return !texto.empty() && ec == std::errc() && ptr == fim;
}

} // namespace

std::optional<std::vector<TFaixaIds>> LerFaixas(std::string_view texto, std::size_t maximo)
{
    std::vector<TFaixaIds> faixas;
    while (!texto.empty()) {
        const std::size_t virgula = texto.find(',');
        const std::string_view item = texto.substr(0, virgula);
        const std::size_t traco = item.find('-');
        TFaixaIds f;
        // The split is at the first dash, so "-5-9" has an empty left part and is refused. The
        // count is tested before adding, so a `maximo` of 0 refuses any range.
        if (traco == std::string_view::npos || !numero(item.substr(0, traco), f.de) ||
            !numero(item.substr(traco + 1), f.ate) || f.de < 1 || f.ate < f.de || faixas.size() >= maximo)
            return std::nullopt;
        faixas.push_back(f);
        if (virgula == std::string_view::npos)
            break;
        texto.remove_prefix(virgula + 1);
        if (texto.empty())
            return std::nullopt; // a trailing comma
    }
    return faixas;
}

std::optional<std::int64_t> LerId(std::string_view texto)
{
    std::int64_t id = 0;
    if (!numero(texto, id) || id < 1)
        return std::nullopt;
    return id;
}

std::optional<TFaixaIds> JanelaConferida(std::int64_t ultimo)
{
    if (ultimo < 1)
        return std::nullopt;
    ultimo = std::min(ultimo, kMaiorIdDoPdv);
    // The + 1 makes the inclusive window exactly kIdsConferidos long: 50000 gives 30001-50000,
    // while 300 gives 1-300.
    return TFaixaIds{std::max<std::int64_t>(1, ultimo - kIdsConferidos + 1), ultimo};
}

std::vector<TFaixaIds> Faltantes(std::vector<TFaixaIds> guardadas, const TFaixaIds &janela)
{
    std::sort(guardadas.begin(), guardadas.end(), [](const TFaixaIds &a, const TFaixaIds &b) { return a.de < b.de; });
    std::vector<TFaixaIds> faltam;
    std::int64_t proximo = janela.de; // the lowest id not yet accounted for
    for (const TFaixaIds &g : guardadas) {
        // Skipping a range that ends below `proximo` also keeps a nested one from moving it back.
        // With window 10-20 and 12-14, 13-13, 18-25 held, the gaps are 10-11 and 15-17, and
        // `proximo` ends at 26, so no tail is added.
        if (g.ate < proximo || g.de > janela.ate)
            continue;
        if (g.de > proximo)
            faltam.push_back({proximo, g.de - 1});
        proximo = g.ate + 1;
    }
    if (proximo <= janela.ate)
        faltam.push_back({proximo, janela.ate});
    return faltam;
}

TEnviadas LimitaEnviadas(std::vector<TFaixaIds> faixas, std::optional<std::int64_t> pendente)
{
    if (faixas.size() > kFaixasEnviadas) {
        const std::size_t cortadas = faixas.size() - kFaixasEnviadas;
        // Read before the erase, while the front is still the lowest range.
        const std::int64_t menorDeixado = faixas.front().de;
        faixas.erase(faixas.begin(), faixas.begin() + static_cast<std::ptrdiff_t>(cortadas));
        pendente = pendente ? std::min(*pendente, menorDeixado) : menorDeixado;
    }
    return {std::move(faixas), pendente};
}

namespace {

/// Whether `conferido` reaches the start of `janela` (from below or at it),
/// so that the window's ids up to its end need not be read again.
bool cobreInicio(const std::optional<TFaixaIds> &conferido, const TFaixaIds &janela)
{
    // The + 1 accepts a range that only touches the window: 1-99 joins one starting at 100, but
    // 1-98 would leave 99 unchecked.
    return conferido && conferido->de <= janela.de && conferido->ate + 1 >= janela.de;
}

/// The lowest id found in both sorted, disjoint lists of ranges.
std::optional<std::int64_t> primeiroEmAmbas(const std::vector<TFaixaIds> &a, const std::vector<TFaixaIds> &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int64_t de = std::max(a[i].de, b[j].de);
        if (de <= std::min(a[i].ate, b[j].ate))
            return de;
        // The range that ends first cannot meet any later range of the other list, so it is the
        // one to pass.
        if (a[i].ate < b[j].ate)
            ++i;
        else
            ++j;
    }
    return std::nullopt;
}

} // namespace

std::optional<TFaixaIds> AConferir(const std::optional<TFaixaIds> &conferido, const TFaixaIds &janela)
{
    if (!cobreInicio(conferido, janela))
        return janela;
    if (conferido->ate >= janela.ate)
        return std::nullopt;
    return TFaixaIds{conferido->ate + 1, janela.ate};
}

std::optional<TFaixaIds> NovoConferido(const std::optional<TFaixaIds> &conferido, const TFaixaIds &janela,
                                       const TFaixaIds &lida, const std::vector<TFaixaIds> &faltantes,
                                       std::optional<std::int64_t> maiorGuardado, const TEnviadas &enviadas)
{
    const bool continua = cobreInicio(conferido, janela);
    if (!maiorGuardado)
        return conferido;
    std::int64_t ate = std::min(*maiorGuardado, lida.ate);
    // Only a missing id that was also marked as sent stops the growth. With 151-200 read, 190 the
    // highest held, 171-172 missing and 160-180 sent, `ate` drops from 190 to 170; a pending 165
    // lowers it to 164.
    if (const auto perdida = primeiroEmAmbas(faltantes, enviadas.faixas))
        ate = std::min(ate, *perdida - 1);
    if (enviadas.pendente)
        ate = std::min(ate, *enviadas.pendente - 1);
    if (continua) {
        // The kept range never shrinks here, even when a loss or a pending id lies inside it.
        if (ate <= conferido->ate)
            return conferido;
        return TFaixaIds{conferido->de, ate};
    }
    // The limit fell before the window's first id, so a new range would be empty.
    if (ate < janela.de)
        return conferido;
    return TFaixaIds{janela.de, ate};
}

} // namespace zel::retorno

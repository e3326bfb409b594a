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

std::optional<TFaixaIds> JanelaConferida(std::int64_t ultimo)
{
    if (ultimo < 1)
        return std::nullopt;
    ultimo = std::min(ultimo, kMaiorIdDoPdv);
    return TFaixaIds{std::max<std::int64_t>(1, ultimo - kIdsConferidos + 1), ultimo};
}

std::vector<TFaixaIds> Faltantes(std::vector<TFaixaIds> guardadas, const TFaixaIds &janela)
{
    std::sort(guardadas.begin(), guardadas.end(), [](const TFaixaIds &a, const TFaixaIds &b) { return a.de < b.de; });
    std::vector<TFaixaIds> faltam;
    std::int64_t proximo = janela.de; // the lowest id not yet accounted for
    for (const TFaixaIds &g : guardadas) {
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

} // namespace zel::retorno

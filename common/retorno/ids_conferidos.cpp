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

std::vector<TFaixaIds> Faltantes(std::vector<std::int64_t> guardados, const TFaixaIds &janela)
{
    std::erase_if(guardados, [&](std::int64_t id) { return id < janela.de || id > janela.ate; });
    std::sort(guardados.begin(), guardados.end());
    guardados.erase(std::unique(guardados.begin(), guardados.end()), guardados.end());
    std::vector<TFaixaIds> faltam;
    for (std::size_t i = 1; i < guardados.size(); ++i)
        if (guardados[i] > guardados[i - 1] + 1)
            faltam.push_back({guardados[i - 1] + 1, guardados[i] - 1});
    return faltam;
}

} // namespace zel::retorno

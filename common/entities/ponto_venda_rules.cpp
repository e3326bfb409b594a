/*
 * Turns nullable settings columns of a point of sale into plain values and yes/no answers, keeping
 * no state and reading no database. The two table lookups share one bounds-checked helper, and the
 * CPF check takes its limit from the function that supplies the default.
 */
#include "common/entities/ponto_venda_rules.h"

#include "common/util/currency.h"

#include <cmath>

namespace zel::entities {

namespace {

template <std::size_t N>
std::optional<int> byPosition(const NullableInteger &posicao, const int (&table)[N])
{
    const int p = posicao.GetValue();
    // Positions count from 1: among the 12 baud rates, position 7 reads table[6], 9600, while 0
    // and 13 give nullopt.
    if (p < 1 || p > static_cast<int>(N))
        return std::nullopt;
    return table[p - 1];
}

} // namespace

std::optional<int> BalancaBaudRate(const NullableInteger &posicao) { return byPosition(posicao, kBalancaBaudRates); }

std::optional<int> BalancaDataBits(const NullableInteger &posicao) { return byPosition(posicao, kBalancaDataBits); }

bool BalancaAtiva(const NullableInteger &modelo) { return modelo.GetValue() > 0; }

int BalancaPorta(const NullableInteger &porta) { return porta.GetHasValue() ? porta.GetValue() : 1; }

int BalancaParametro(const NullableInteger &valor) { return valor.GetValue() - 1; }

int NumeroVias(const NullableInteger &vias)
{
    if (!vias.GetHasValue())
        return 1;
    return vias.GetValue() < 0 ? 0 : vias.GetValue();
}

double ValorMaximoSemCpf(const NullableDouble &valorMaximo)
{
    return valorMaximo.GetHasValue() ? valorMaximo.GetValue() : kValorMaximoSemCpfPadrao;
}

bool ExigeCpf(double valorLiquido, const NullableDouble &valorMaximo)
{
    // Exact fixed-point amounts: 10000.000000001 from a sum of doubles is
    // still 10000.
    return Currency(valorLiquido) > Currency(ValorMaximoSemCpf(valorMaximo));
}

bool CargaCompletaPermiteVenda(const NullableString &bloqueio, const NullableDate &dataCarga, TDate hoje)
{
    const std::string b = bloqueio.GetValue();
    if (b.empty() || b == "F")
        return true;
    // A fraction in either value is the time of day, so both are floored: 45000.75 and 45000.25
    // are the same day.
    return dataCarga.GetHasValue() && std::floor(dataCarga.GetValue().value) == std::floor(hoje.value);
}

bool VersaoPermiteVenda(const NullableString &versao) { return versao.GetValue() == kVersaoBanco; }

} // namespace zel::entities

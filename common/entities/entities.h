#pragma once

#include "common/entities/movimento.h"
#include "common/entities/ponto_venda.h"
#include "common/entities/produto.h"

#include <tuple>

// Every entity of the checkout database, one class per table.
namespace zel::entities {

using EntityTypes = std::tuple<TMovimento, TMovimentoItem, TLancamento, TNFe, TProduto, TPromocaoItem, TRegraPreco,
                               TTabelaPreco, TCliente, TCondicaoPagamento, TFormaPagamento, TBanco, TIbpt,
                               TBandeiraCartao, TConfig, TPontoVenda, TUsuario, TVersao, TContaCaixa, TSessaoCaixa,
                               TSessaoCaixaFechamento>;

/// Calls f.template operator()<T>() for every entity class T, in the order
/// of EntityTypes.
template <class F>
void ForEachEntity(F &&f)
{
    [&]<class... T>(std::tuple<T...> *) { (f.template operator()<T>(), ...); }(static_cast<EntityTypes *>(nullptr));
}

} // namespace zel::entities

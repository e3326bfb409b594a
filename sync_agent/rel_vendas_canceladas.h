#pragma once

#include "common/report/receipt_doc.h"
#include "common/util/datetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::db {
class Connection;
}

namespace zel::lumaro {

/// Money and quantities in hundredths: totals add exactly.
struct TItemCancelado {
    std::string codigo, descricao, unidade;
    std::int64_t quantidade = 0, precoUnitario = 0, precoTotal = 0;
};

struct TVendaCancelada {
    int id = 0;
    std::string numero;
    std::optional<TDate> dataEmissao;
    std::optional<TTime> hora;
    std::string cliente, condicaoPagamento, operador;
    std::int64_t valorLiquido = 0;
    std::vector<TItemCancelado> itens;
};

/// One cash session with all its cancelled sales.
struct TSessaoCancelada {
    std::optional<int> sessaoCaixaId;
    std::vector<TVendaCancelada> vendas;
    std::int64_t total = 0;
};

struct TRelVendasCanceladas {
    std::string filialRazaoSocial, filialCnpj;
    std::vector<TSessaoCancelada> sessoes;
    std::int64_t total = 0;
};

/// Emission dates from `inicio` to `fim`, both included.
struct TFiltroDatas {
    TDate inicio, fim;
};

/// Every cancelled sale that has items, grouped by cash session (sessions
/// and sales in id order), with its items that are not cancelled.
TRelVendasCanceladas CarregaVendasCanceladas(db::Connection &conexao, const std::optional<TFiltroDatas> &filtro);

/// "1.234,56" of hundredths ("-1.234,56" below zero).
std::string FormataValor(std::int64_t centesimos);

/// The printed report on A4 portrait; `impressoEm` is the printing time shown.
report::ReceiptDoc DocumentoVendasCanceladas(const TRelVendasCanceladas &rel, double impressoEm);

} // namespace zel::lumaro

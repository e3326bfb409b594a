#pragma once

#include "common/db/connection.h"
#include "common/util/datetime.h"

#include <chrono>
#include <string>

// Back-office keys and stock balances of the sales upload.
namespace zel::halvex {

/// How long one statement of the upload may go on waiting for a row that
/// other uploads hold (each of its tries waits for the holder's commit).
inline constexpr std::chrono::seconds kEsperaLinhaEstoque{120};

/// The next id of a table's column for a company, from the counter table
/// GAUTOINC: one "UPDATE ... RETURNING VALOR" (the row inserted with 1 when
/// absent) in a transaction of its own on `conexao`, committed under the
/// process-wide id lock, so the value is atomic against every writer of the
/// table. A failure is rolled back, logged, and answers 0 (no id).
int GeraSequencial(db::Connection &conexao, const std::string &tabela, const std::string &campo, int empresa);

/// The ten-letter stock operation of SALDO1..SALDO10 joined: letters past
/// the end (a NULL column) read "N", which moves nothing.
std::string OperacaoEstoque(const std::string &letras);

/// What the stock move of one item did: the product whose balances moved
/// and the quantity (converted to the main product's units).
struct TMovimentoEstoque {
    std::string codPrd;
    double quantidade = 0;
};

/// Moves the balances of one sold item in the caller's transaction: "A"
/// adds, "D" subtracts, "N" leaves each of the ten positions, on the
/// product (TPRODUTO) and its row of the branch and stock location
/// (TPRODSALDO, created empty for an existing product when missing). A
/// product sold in fractions moves its main product by quantity ×
/// QTDEMBALAGEM. Each balance changes in one statement (no read-modify-
/// write), 0 stored as NULL; a conflict with another writer waits for it and is
/// tried again, for at most kEsperaLinhaEstoque, before it fails.
TMovimentoEstoque MovimentaEstoque(db::Connection &conexao, int empresa, int filial, const std::string &codLoc,
                                   const std::string &operacao, const std::string &codPrd, double quantidade);

/// Records the product's last sale date and price (TPRODUTO, and TPRODFIL
/// when the branch keeps costs of its own).
void RegistraUltimaVenda(db::Connection &conexao, int empresa, const std::string &codPrd, int filial, double preco,
                         TDate data);

} // namespace zel::halvex

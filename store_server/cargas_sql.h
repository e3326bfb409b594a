#pragma once

#include <cstddef>
#include <string>

// The queries of the master-data loads over the back office. Values are
// bound (":CODPDV", ":HOJE", ":ORIGEMBANDEIRA"); every dataset is ordered by
// its key, and each of its rows appears once (the change flags are tested
// with EXISTS, so several flags of one row do not repeat it).
namespace zel::halvex::sql {

/// Which variant of a dataset: the full load (active rows), the changed-only
/// load (rows flagged for the point of sale, inactive ones included) or the
/// promotion load.
enum class Carga { Completa, Alterados, Promocao };

std::string CondicaoPagamento(Carga carga);
std::string Clientes(Carga carga);
std::string TabelaPreco(Carga carga);
std::string Produtos(Carga carga);
std::string Promocao(Carga carga);
std::string FormaPagamento(Carga carga);
std::string PontoVenda();
std::string RegraPreco(Carga carga);
std::string Usuarios(Carga carga);
std::string ContaCaixa(Carga carga);
std::string Ibpt();
std::string Banco(Carga carga);
std::string BandeiraCartao(Carga carga);
/// Sales cancelled in the back office (changed-only load).
std::string MovimentoCancelado();

/// The ids (IDTESSIK) the back office holds of the point of sale :CODPDV
/// (company 1, any of its branches: a point of sale moved to another branch
/// still holds its older sales) between :DE and :ATE: its sales (TMOV) or,
/// with `sessoes`, its cash sessions (FSESSAOCAIXA), one row each, in no
/// order (repeats possible, NULL for a branch holding none). A sale counts
/// as the upload finds it again, by a row with an IDMOV.
std::string IdsGuardados(bool sessoes);

/// The range (CONFERIDODE, CONFERIDOATE) in which the back office found the
/// point of sale :CODPDV's sales whole at an earlier full load, by its key
/// (no row: none yet).
std::string ConferidoDoPdv();
/// Keeps that range (:DE, :ATE) for :CODPDV.
std::string GravaConferido();

/// The origins under which the point of sale has a raised flag, one row
/// each (ORIGEM); the origin of card brands is the bound :ORIGEMBANDEIRA.
/// A dataset of the changed-only load whose origins are all absent has no
/// rows, so the load need not ask for it.
std::string OrigensComFlags();

/// Clears, in the changed-only load's own snapshot, the flags of the point
/// of sale that its reads looked at (every company).
std::string LimpaFlags();

/// The flags that the changed-only load reads (those LimpaFlags clears),
/// each with the record versions of the back-office rows it stands for:
/// columns VF (the flag's record version), TABELA, ORIGEM, CODEMPRESA,
/// CHAVE, VD (a row's record version; NULL on the flag's own line). What a
/// load's confirmation compares.
std::string FlagsEDados();

/// Clears the flags of the point of sale that the changed-only load reads
/// and whose record version is one of :V0 ... :V<versoes - 1>, that is,
/// unchanged since a load read them.
std::string ConfirmaFlags(std::size_t versoes);

/// The credit query: open receivables and the limit of a customer.
std::string ValorEmAberto();
std::string LimiteCredito();

} // namespace zel::halvex::sql

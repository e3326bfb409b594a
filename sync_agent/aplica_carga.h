#pragma once

#include "common/util/datetime.h"
#include "sync_agent/set_classes.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::db {
class Connection;
}

// Writing a load answer into the checkout's database. One load is one
// transaction: the IBPT date, the cancelled sales, the emptied promotion
// table, the rows of the answer and the full-load date are committed
// together or not at all; two loads never run at once.
namespace zel::lumaro {

/// What kind of answer is applied.
struct TOpcoesCarga {
    /// A point-of-sale import: the promotion table is left alone.
    bool cargaPDV = false;
    /// A full load or an import: every point of sale of the answer gets
    /// `hoje` as its full-load date.
    bool cargaCompleta = false;
    TDate hoje;
    /// Runs just before the commit (tests hold the transaction open here).
    std::function<void()> antesDoCommit;
};

/// Where a load failed: while checking the points of sale (the IBPT date,
/// the local-only values, the cancelled sales) or while inserting.
enum class TEtapaCarga { VerificaPontosVenda, Insercao };

class ECargaFalhou : public std::runtime_error {
public:
    ECargaFalhou(TEtapaCarga etapa, const std::string &message) : std::runtime_error(message), m_etapa(etapa) {}
    TEtapaCarga Etapa() const noexcept { return m_etapa; }

private:
    TEtapaCarga m_etapa;
};

/// Keeps in `recebido` (a point of sale of the answer) the values only the
/// checkout knows, from its local row `local` with the same code. Throws
/// when a last number to compare is not an integer.
void MantemValoresLocais(TPontoVenda &recebido, const TPontoVenda &local);

/// The id a changed-only load answer carries ("IDCARGA" beside "dados")
/// when the store server awaits its confirmation; empty when it has none.
std::string IdCarga(std::string_view text);

/// Applies the answer on `conexao` in one transaction of its own (the
/// connection must have none open). Throws ECargaFalhou after the rollback.
/// The record's `Movimento` array is emptied (its sales are cancellations,
/// never posted).
void AplicaCarga(db::Connection &conexao, TSetClasses &carga, const TOpcoesCarga &opcoes);

} // namespace zel::lumaro

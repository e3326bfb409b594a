#pragma once

#include "common/db/connection.h"
#include "common/retorno/faixa_ids.h"
#include "common/retorno/ids_conferidos.h"
#include "common/util/datetime.h"
#include "sync_agent/set_classes.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writing a load answer into the checkout's database. One load is one
// transaction, however many parts it came in: the IBPT date, the cancelled
// sales, the emptied promotion table, the rows of the answer and the
// full-load date are committed together or not at all; two loads never run
// at once.
namespace zel::lumaro {

/// What kind of answer is applied.
struct TOpcoesCarga {
    /// A point-of-sale import: the promotion table is left alone.
    bool cargaPDV = false;
    /// A full load or an import: every point of sale of the answer gets
    /// `hoje` as its full-load date.
    bool cargaCompleta = false;
    TDate hoje;
    /// The answer came over a clear link (this checkout holds no store key):
    /// anyone on the network may have sent it, so none of its secrets are
    /// taken (FieldsOnlyOverTheSecureLink): the checkout keeps its own.
    bool linkAberto = false;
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
/// when a last number to compare is not an integer. `vendasPerdidas`
/// (the NFC-e series), `vendasPerdidas2` (the pre-sale series): the back
/// office's last number of that series is a sale this checkout does not
/// hold, so the next sale of the series takes the number after it as it
/// stands.
void MantemValoresLocais(TPontoVenda &recebido, const TPontoVenda &local, bool linkAberto = false,
                         bool vendasPerdidas = false, bool vendasPerdidas2 = false);

/// Moves the generator `gerador` of the checkout's database up to `ultimo`
/// when it is below (never back): the next id it gives is above `ultimo`.
/// An `ultimo` above `maior` leaves the checkout no room: it is refused
/// (logged by name) and answers false. A load's last id may reach
/// retorno::kMaiorUltimoId; the last id of an upload's refusal, past which
/// the refused row alone is moved, stays below retorno::kMaiorIdDoPdv.
bool AvancaGerador(db::Connection &conexao, std::string_view gerador, std::int64_t ultimo,
                   std::int64_t maior = retorno::kMaiorUltimoId);

/// The members of a full load's request that ask the store server which of
/// this checkout's latest sale and session ids (retorno::JanelaConferida of
/// each generator) the back office lacks; none for a checkout that gave no
/// id yet. With the sales window go the ranges of it this checkout marked as
/// sent and the lowest id it may still send (EnviadasDaJanela), so that the
/// back office can keep how far it found them whole.
std::vector<std::pair<std::string, std::string>> JanelasConferidas(db::Connection &conexao);

/// What this checkout says of the sales of `janela`: the ranges it marked
/// as sent and the lowest id it may still send.
retorno::TEnviadas EnviadasDaJanela(db::Connection &conexao, const retorno::TFaixaIds &janela);

/// One load being applied on `conexao` in one transaction of its own (the
/// connection must have none open), given whole or in parts: each part is
/// checked and posted as it comes, and Conclui commits them all together.
/// A load dropped before Conclui (destroyed, a part that fails) is rolled
/// back whole. Loads are applied one at a time: the constructor waits for
/// the one before to end (it may end on another thread).
class TAplicacaoCarga {
public:
    TAplicacaoCarga(db::Connection &conexao, TOpcoesCarga opcoes);
    ~TAplicacaoCarga();
    TAplicacaoCarga(const TAplicacaoCarga &) = delete;
    TAplicacaoCarga &operator=(const TAplicacaoCarga &) = delete;

    /// Checks and posts one part. The record's `Movimento` array is emptied
    /// (its sales are cancellations, never posted). Throws ECargaFalhou
    /// after the rollback.
    void Parte(TSetClasses &carga);
    /// The sale and session ids the back office lacks of those this
    /// checkout asked about (the store server's answer to
    /// JanelasConferidas): Conclui marks the ones this checkout had sent,
    /// within its window, as not sent.
    void Faltantes(std::vector<retorno::TFaixaIds> vendas, std::vector<retorno::TFaixaIds> sessoes);
    /// Stamps the full-load date and commits. Throws ECargaFalhou after the
    /// rollback.
    void Conclui();

private:
    db::Connection &m_conexao;
    TOpcoesCarga m_opcoes;
    std::optional<db::Transaction> m_transacao;
    bool m_dataIbpt = false;
    bool m_meioDaCarga = false;
    /// The back office's last sale and session ids of this point of sale,
    /// when the load brought them.
    std::optional<std::int64_t> m_ultVenda;
    std::optional<std::int64_t> m_ultSessao;
    std::vector<retorno::TFaixaIds> m_vendasFaltantes;
    std::vector<retorno::TFaixaIds> m_sessoesFaltantes;
    std::vector<std::string> m_pontosVenda;
};

/// Applies a whole answer: TAplicacaoCarga with one part.
void AplicaCarga(db::Connection &conexao, TSetClasses &carga, const TOpcoesCarga &opcoes);

} // namespace zel::lumaro

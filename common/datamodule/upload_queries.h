#pragma once

#include <array>
#include <string>
#include <string_view>

// The statements of the sales upload that the sync agent sends to the store
// server: seven lists read from the checkout's database, each limited to one
// batch of finished sales.
namespace zel::upload {

/// The pending batch: the first 100 finished sales not yet integrated with a
/// net value above zero, in ascending id order. Its one column is ID.
extern const std::string_view kPendingBatchSql;

/// How many finished sales are still to be sent (as the batches pick them):
/// one column, the count.
extern const std::string_view kPendingCountSql;

/// The most sales one upload carries.
inline constexpr int kBatchSize = 100;

/// One list of the upload: its name in the payload and its statement.
struct UploadQuery {
    std::string_view name;
    std::string sql;
};

/// The seven lists in the payload's order ("SessaoCaixa", "SessaoFechamento",
/// "Movimento", "MovimentoItem", "Lancamento", "Extrato", "Nota"). `batch` is
/// the batch's sale ids joined with ", " (digits and separators only); an
/// empty batch limits the sale lists to the id 0, so they return nothing,
/// while the session lists take the sessions of any sale and the cash
/// movements still carry every cash operation of a session not yet closed
/// and integrated.
std::array<UploadQuery, 7> UploadQueries(const std::string &batch);

/// The statement of the sale list alone, which also tells which sales the
/// back office is asked about afterwards. Without a batch (before any
/// upload) it takes every pending sale.
std::string MovimentoSql(const std::string *batch);

} // namespace zel::upload

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/db/connection.h"

// The changed-only loads sent and not yet confirmed by the agent that asked
// for them. A load's flags are cleared only once the checkout has committed
// its rows: until then they stay raised and the next changed-only load
// sends the same rows again.
namespace zel::halvex {

/// The raised flags a load saw, by their record version (the number of the
/// transaction that last wrote them): for each version, a digest of its
/// flags and of the record versions of the back-office rows they stand for
/// (a product's flag: the product's row, its tax rows, its price tables).
/// A version is cleared on confirmation only when its digest is still the
/// same: a flag raised again since has a newer version, and a row the back
/// office changed behind a flag that was already raised changes the digest
/// of that flag's version. Either way those flags stay raised.
using TVersoesFlags = std::map<std::int64_t, std::uint64_t>;

struct TCargaPendente {
    std::string database;
    std::string pdv;
    TVersoesFlags versoes;
};

/// Reads, in the caller's transaction, the versions of the point of sale's
/// raised flags of the changed-only load and their digests (the query
/// sql::FlagsEDados with its parameters).
TVersoesFlags LeVersoesFlags(db::Connection &connection, const db::Params &params);

/// The loads awaiting their confirmation, in memory and bounded: the oldest
/// go first when a point of sale or the server holds too many. A load that
/// is forgotten (or lost with a restart) is never confirmed, so its flags
/// stay and go out again; nothing is lost.
class TCargasPendentes {
public:
    /// Per back office and point of sale; per server.
    static constexpr std::size_t kPorPontoVenda = 8;
    static constexpr std::size_t kTotal = 4096;

    /// Keeps a load and answers its id (random, hard to guess).
    std::string Guarda(TCargaPendente carga);
    /// Takes out the load `id` of that back office and point of sale;
    /// nothing when unknown, already confirmed or of someone else.
    std::optional<TCargaPendente> Retira(const std::string &id, const std::string &database, const std::string &pdv);
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, TCargaPendente> m_cargas;
    std::deque<std::string> m_ordem; // the ids of m_cargas, oldest first
};

} // namespace zel::halvex

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The changed-only loads sent and not yet confirmed by the agent that asked
// for them. A load's flags are cleared only once the checkout has committed
// its rows: until then they stay raised and the next changed-only load
// sends the same rows again.
namespace zel::halvex {

/// What a load read of the flags: the record versions (the numbers of the
/// transactions that last wrote them) of the raised flags it saw. A flag
/// whose current version is one of these was read by the load as it is now;
/// one raised again since has a newer version and stays raised.
struct TCargaPendente {
    std::string database;
    std::string pdv;
    std::vector<std::int64_t> versoes;
};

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

#pragma once

// The database work of the store server's confirmed changed-only loads,
// without the store server: what bench-firebird-ceiling times alone and
// bench-halvex-loads times beside the store server as its ceiling.

#include "bench/halvex_seed.h"
#include "common/db/connection.h"
#include "common/util/datetime.h"
#include "store_server/cargas_pendentes.h"
#include "store_server/cargas_sql.h"
#include "store_server/halvex_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zel::bench {

/// One back-office attachment as the store server keeps it (statements
/// prepared), doing a point of sale's changed-only load as a confirming
/// agent gets it: in one read-only snapshot the origins with flags, the
/// flagged products, the promotions and the record versions of the flags
/// read; then, as its confirmation, the UPDATE of those flags by record
/// version in a read-committed transaction that waits for no lock.
/// Without `confirm` only the reading is done.
class LoadWork {
public:
    LoadWork(const db::ConnectionParams &params, int rows, bool confirm)
        : m_connection(db::Connection::open(params)), m_rows(rows), m_confirm(confirm)
    {
        m_connection.setStatementCache(64);
        // The store server's reading of the promotions: the day now in
        // force anywhere, and its own.
        m_params.set("HOJE", db::Value{TDate{Date()}});
        m_params.set("HOJELOCAL", db::Value{TDate{Date()}});
        m_params.set("ORIGEMBANDEIRA", halvex::THalvexSettings{}.origemBandeira);
        // Prepared and warm, like a kept attachment; no version is -1.
        read(0);
        if (m_confirm)
            clear({-1});
    }

    /// Point of sale `pdv`'s load; throws unless it reads that point of
    /// sale's flagged products (and, confirming, clears their flags).
    void load(int pdv)
    {
        const Read r = read(pdv);
        if (r.products != static_cast<std::size_t>(m_rows))
            throw std::runtime_error("point of sale " + pdvCode(pdv) + ": " + std::to_string(r.products) +
                                     " products read");
        if (m_confirm && clear(r.versions) != m_rows)
            throw std::runtime_error("point of sale " + pdvCode(pdv) + ": flags not all cleared");
    }

private:
    struct Read {
        std::size_t products = 0;
        std::vector<std::int64_t> versions;
    };

    Read read(int pdv)
    {
        using halvex::sql::Carga;
        m_params.set("CODPDV", pdvCode(pdv));
        db::Transaction tx(m_connection,
                           {.isolation = db::Isolation::Snapshot, .readOnly = true, .lockTimeoutSeconds = 0});
        m_connection.execute(halvex::sql::OrigensComFlags(), m_params);
        Read r;
        r.products = m_connection.execute(halvex::sql::Produtos(Carga::Alterados), m_params).rowCount();
        m_connection.execute(halvex::sql::Promocao(Carga::Alterados), m_params);
        if (m_confirm) {
            for (const auto &[version, digest] : halvex::LeVersoesFlags(m_connection, m_params))
                r.versions.push_back(version);
        }
        tx.commit();
        return r;
    }

    /// The confirmation's statements: up to 64 versions each, the list
    /// padded with its last version to 8 or 64. Answers the flags cleared.
    std::int64_t clear(const std::vector<std::int64_t> &versions)
    {
        db::Transaction tx(m_connection,
                           {.isolation = db::Isolation::ReadCommitted, .readOnly = false, .lockTimeoutSeconds = 0});
        // The confirmation first reads the flags and their rows again.
        halvex::LeVersoesFlags(m_connection, m_params);
        constexpr std::size_t kBatch = 64;
        std::int64_t cleared = 0;
        for (std::size_t first = 0; first < versions.size(); first += kBatch) {
            const std::size_t n = std::min(kBatch, versions.size() - first);
            const std::size_t size = n <= 8 ? 8 : kBatch;
            for (std::size_t i = 0; i < size; ++i)
                m_params.set("V" + std::to_string(i), db::Value{versions[first + std::min(i, n - 1)]});
            cleared += m_connection.execute(halvex::sql::ConfirmaFlags(size), m_params).rowsAffected();
        }
        tx.commit();
        return cleared;
    }

    db::Connection m_connection;
    db::Params m_params;
    int m_rows;
    bool m_confirm;
};

/// The loads of points of sale 0 .. pdvs-1 with every attachment at once
/// on its own thread, each taking the next point of sale when it is done
/// with one, as the store server's turns on the back office go round.
/// Throws the first error.
inline void allAtOnce(const std::vector<std::unique_ptr<LoadWork>> &attachments, int pdvs)
{
    std::atomic<int> next{0};
    std::vector<std::string> errors(attachments.size());
    std::vector<std::thread> threads;
    for (std::size_t a = 0; a < attachments.size(); ++a)
        threads.emplace_back([&, a] {
            try {
                for (int pdv = next++; pdv < pdvs; pdv = next++)
                    attachments[a]->load(pdv);
            } catch (const std::exception &e) {
                errors[a] = e.what();
            }
        });
    for (auto &t : threads)
        t.join();
    for (const auto &e : errors)
        if (!e.empty())
            throw std::runtime_error(e);
}

} // namespace zel::bench

#pragma once

#include "common/db/connection.h"
#include "store_server/halvex_settings.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::halvex {

/// An index the store server's statements rely on in the back office.
struct TIndiceNecessario {
    std::string nome;
    std::string tabela;
    std::vector<std::string> colunas;
    bool descendente = false;

    std::string Comando() const;
};

/// The indexes that a back office set up before this release lacks
/// (db/backoffice.sql declares them): without them the full load's last
/// integrated sale and session, and the upload's cash line, read whole
/// tables that grow with every sale.
const std::vector<TIndiceNecessario> &IndicesNecessarios();

/// Makes, on an open attachment, each of those indexes that the back office
/// has under no name (same table, columns in that order, direction, active),
/// and logs each one made, or each one it could not make with the statement
/// to run as the database's owner. Returns whether none is missing now.
bool CriaIndicesFaltantes(db::Connection &c, const std::string &banco);

/// The table in which the full load keeps, per point of sale, how far it
/// found the checkout's sales whole (TCONFERENCIAPDV), made on an open
/// attachment when the back office lacks it, or logged with the statement
/// to run as the database's owner. Without it every full load reads its
/// whole window of sales. Returns whether the table is there now.
bool CriaConferenciaFaltante(db::Connection &c, const std::string &banco);

/// At the store server's start, on a thread of its own so that the checkouts
/// are served meanwhile: each back office of the settings gets its missing
/// indexes and table; one that cannot be reached is tried again every minute until it
/// answers or the service stops.
class TIndicesRetaguarda {
public:
    explicit TIndicesRetaguarda(const THalvexSettings &settings);
    ~TIndicesRetaguarda();
    TIndicesRetaguarda(const TIndicesRetaguarda &) = delete;
    TIndicesRetaguarda &operator=(const TIndicesRetaguarda &) = delete;

private:
    void Executa(THalvexSettings settings);

    std::mutex m_mutex;
    std::condition_variable m_parar;
    bool m_parando = false;
    std::thread m_thread;
};

} // namespace zel::halvex

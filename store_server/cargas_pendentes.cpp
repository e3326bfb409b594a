/*
 * Computes a digest for each version of the raised flags and keeps loads in memory until they are
 * taken out. LeVersoesFlags builds the map a TCargaPendente carries, Guarda files the load under a
 * new id, and Retira hands it out once. The map of loads and the queue of ids share one mutex and
 * must change together, so that both hold the same ids.
 */
#include "store_server/cargas_pendentes.h"

#include "store_server/cargas_sql.h"

#include <algorithm>
#include <random>

namespace zel::halvex {

namespace {

// Four 32-bit draws of eight hex digits each, the lowest digit first, give 32 characters: a draw
// of 0x1F adds "f1000000".
std::string novoId()
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits = rd();
        for (int j = 0; j < 8; ++j, bits >>= 4)
            id += kHex[bits & 0xF];
    }
    return id;
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view text)
{
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // the same text would hash differently there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

TVersoesFlags LeVersoesFlags(db::Connection &connection, const db::Params &params)
{
    const db::ResultSet rows = connection.execute(sql::FlagsEDados(), params);
    std::map<std::int64_t, std::vector<std::string>> linhas;
    for (std::size_t i = 0; i < rows.rowCount(); ++i) {
        std::string linha;
        for (std::size_t col = 1; col < 6; ++col) {
            const db::Value v = rows.at(i, col);
            // The mark tells NULL from empty text; the separator keeps the columns "ab", "c" apart
            // from "a", "bc".
            linha += v.isNull() ? std::string("\\N") : v.asString();
            linha += '\x1f';
        }
        linhas[rows.at(i, 0).asInt64()].push_back(std::move(linha));
    }
    TVersoesFlags versoes;
    for (auto &[versao, deVersao] : linhas) {
        // The rows come in no set order.
        std::sort(deVersao.begin(), deVersao.end());
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const std::string &linha : deVersao)
            hash = fnv1a(hash, linha + '\n');
        versoes.emplace(versao, hash);
    }
    return versoes;
}

std::string TCargasPendentes::Guarda(TCargaPendente carga)
{
    std::lock_guard lock{m_mutex};
    // The oldest load of the same point of sale first, then the oldest of all.
    std::size_t mesmos = 0;
    for (const auto &[id, outra] : m_cargas)
        if (outra.database == carga.database && outra.pdv == carga.pdv)
            ++mesmos;
    // With 8 loads held, one goes and the new one is the eighth again. Ids of other points of sale
    // are stepped over and keep their place.
    for (auto it = m_ordem.begin(); it != m_ordem.end() && mesmos >= kPorPontoVenda;) {
        const auto found = m_cargas.find(*it);
        if (found != m_cargas.end() && found->second.database == carga.database && found->second.pdv == carga.pdv) {
            m_cargas.erase(found);
            --mesmos;
            it = m_ordem.erase(it);
        } else {
            ++it;
        }
    }
    while (!m_ordem.empty() && m_cargas.size() >= kTotal) {
        m_cargas.erase(m_ordem.front());
        m_ordem.pop_front();
    }
    std::string id;
    do
        id = novoId();
    while (m_cargas.count(id));
    m_cargas.emplace(id, std::move(carga));
    m_ordem.push_back(id);
    return id;
}

std::optional<TCargaPendente> TCargasPendentes::Retira(const std::string &id, const std::string &database,
                                                      const std::string &pdv)
{
    std::lock_guard lock{m_mutex};
    const auto it = m_cargas.find(id);
    if (it == m_cargas.end() || it->second.database != database || it->second.pdv != pdv)
        return std::nullopt;
    TCargaPendente carga = std::move(it->second);
    m_cargas.erase(it);
    // An id left in the queue would later use up an eviction without freeing a load.
    m_ordem.erase(std::find(m_ordem.begin(), m_ordem.end(), id));
    return carga;
}

std::size_t TCargasPendentes::Count() const
{
    std::lock_guard lock{m_mutex};
    return m_cargas.size();
}

} // namespace zel::halvex

#include "store_server/pool_retaguarda.h"

namespace zel::halvex {

std::optional<db::Connection> TPoolRetaguarda::Tomar(const std::string &database)
{
    while (true) {
        Ociosa ociosa;
        {
            std::lock_guard lock{m_mutex};
            auto &lista = m_ociosas[database];
            if (lista.empty())
                return std::nullopt;
            ociosa = std::move(lista.back());
            lista.pop_back();
        }
        // Checked outside the lock: a dead server may take a while to say so.
        // A failed check, or an attachment idle too long, is dropped (its
        // destructor detaches quietly) and the next one is tried.
        if (std::chrono::steady_clock::now() - ociosa.desde < kTempoOcioso && ociosa.conexao.ping())
            return std::move(ociosa.conexao);
    }
}

void TPoolRetaguarda::Devolver(const std::string &database, db::Connection conexao)
{
    if (!conexao.isOpen() || conexao.inTransaction())
        return;
    std::lock_guard lock{m_mutex};
    auto &lista = m_ociosas[database];
    if (lista.size() >= kMaxOciosas)
        return; // the attachment detaches with the argument, after the lock
    lista.push_back({std::move(conexao), std::chrono::steady_clock::now()});
}

void TPoolRetaguarda::Limpar()
{
    std::map<std::string, std::vector<Ociosa>> fechar;
    {
        std::lock_guard lock{m_mutex};
        fechar.swap(m_ociosas);
    }
}

std::size_t TPoolRetaguarda::Ociosas(const std::string &database)
{
    std::lock_guard lock{m_mutex};
    const auto it = m_ociosas.find(database);
    return it == m_ociosas.end() ? 0 : it->second.size();
}

void TVezRetaguarda::entrar()
{
    if (m_limite == 0)
        return;
    std::unique_lock lock{m_mutex};
    m_livre.wait(lock, [&] { return m_ocupadas < m_limite; });
    ++m_ocupadas;
}

void TVezRetaguarda::sair()
{
    if (m_limite == 0)
        return;
    {
        std::lock_guard lock{m_mutex};
        --m_ocupadas;
    }
    m_livre.notify_one();
}

} // namespace zel::halvex

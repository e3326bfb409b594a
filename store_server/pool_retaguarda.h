#pragma once

#include "common/db/connection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::halvex {

/// The back-office attachments that finished requests left open, kept per
/// database for the next requests: attaching (authentication, the
/// attachment's own set-up on the server) costs more than most loads, and
/// fifty checkouts asking at once made the server spend its time on it.
/// A kept attachment is checked with a ping before it serves again; one
/// idle too long, or over the cap, is closed.
class TPoolRetaguarda {
public:
    static constexpr std::size_t kMaxOciosas = 64;
    static constexpr std::chrono::minutes kTempoOcioso{10};

    /// A kept attachment to the database that still answers, if any.
    std::optional<db::Connection> Tomar(const std::string &database);
    /// Keeps an open attachment with no transaction running; closes it
    /// otherwise, or when the database already has kMaxOciosas kept.
    void Devolver(const std::string &database, db::Connection conexao);
    /// Closes every kept attachment (the service stops).
    void Limpar();
    std::size_t Ociosas(const std::string &database);

private:
    struct Ociosa {
        db::Connection conexao;
        std::chrono::steady_clock::time_point desde;
    };
    std::mutex m_mutex;
    std::map<std::string, std::vector<Ociosa>> m_ociosas;
};

/// Turns for the requests that work on the back office: at most `limite`
/// at once (0: no limit), the others wait in arrival order of the wake-up.
class TVezRetaguarda {
public:
    explicit TVezRetaguarda(std::size_t limite) : m_limite(limite) {}

    /// Holds one turn while it lives.
    class Vez {
    public:
        explicit Vez(TVezRetaguarda &dono) : m_dono(dono) { m_dono.entrar(); }
        ~Vez() { m_dono.sair(); }
        Vez(const Vez &) = delete;
        Vez &operator=(const Vez &) = delete;

    private:
        TVezRetaguarda &m_dono;
    };

private:
    void entrar();
    void sair();

    std::size_t m_limite;
    std::size_t m_ocupadas = 0;
    std::mutex m_mutex;
    std::condition_variable m_livre;
};

} // namespace zel::halvex

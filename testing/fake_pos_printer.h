#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::testing {

/// A receipt printer on a TCP port of 127.0.0.1: records every byte it
/// receives and answers the status and information requests found in them
/// from a script (request bytes -> answer bytes). One connection at a time;
/// connections follow one another (a spooler opens one per job).
class FakePosPrinter {
public:
    enum class Modo {
        Responder,   // answers the scripted requests
        Silencioso,  // never answers
        Fechar,      // closes the connection when a scripted request arrives
    };

    FakePosPrinter();
    ~FakePosPrinter();
    FakePosPrinter(const FakePosPrinter &) = delete;
    FakePosPrinter &operator=(const FakePosPrinter &) = delete;

    int port() const noexcept { return m_port; }
    /// "TCP:127.0.0.1:<port>"
    std::string porta() const;

    void responder(const std::string &request, const std::string &answer);
    /// Answers the request with each answer in turn; the last one repeats.
    void responderSequencia(const std::string &request, const std::vector<std::string> &answers);
    /// How many times a scripted request has arrived.
    int pedidos(const std::string &request) const;
    void modo(Modo m);
    /// A printer that drops jobs half-way: a connection that has carried
    /// `bytes` bytes is reset at once (what came after them is not kept).
    /// 0 turns it off.
    void cortarApos(std::size_t bytes);
    /// Another printer put on the same port: when the connection that
    /// carried `marca` ends, the script becomes `roteiro` (sequences
    /// dropped).
    void trocarDepois(const std::string &marca, std::map<std::string, std::string> roteiro);

    /// Everything received so far, over all connections.
    std::string recebido() const;
    /// What each connection carried, in order.
    std::vector<std::string> conexoes() const;
    int conexoesAceitas() const;
    void limpar();
    /// Waits (at most timeoutMs) until `count` bytes have arrived in all.
    bool aguardarBytes(std::size_t count, int timeoutMs) const;
    /// Waits (at most timeoutMs) until `count` connections have ended.
    bool aguardarConexoesEncerradas(int count, int timeoutMs) const;

private:
    void run();
    bool serve(int fd);   // true: the connection is to be reset

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::string> m_script;
    std::map<std::string, std::vector<std::string>> m_sequences;
    std::map<std::string, int> m_requests;
    Modo m_modo = Modo::Responder;
    std::size_t m_cortarApos = 0;
    std::string m_marcaTroca;
    std::map<std::string, std::string> m_roteiroTroca;
    std::vector<std::string> m_connections;
    int m_ended = 0;
    std::thread m_thread;
};

} // namespace zel::testing

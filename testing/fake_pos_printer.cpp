/*
 * Plays a network receipt printer with one worker thread: run() accepts a connection, serve()
 * records and answers its bytes until it ends, and then the next is accepted. The script, the mode
 * and the recorded bytes are shared with the test's threads under m_mutex. The worker signals
 * m_changed after new bytes and after each ended connection, which is what the two waiting methods
 * sleep on.
 */
#include "testing/fake_pos_printer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::testing {

FakePosPrinter::FakePosPrinter()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        throw std::runtime_error("fake printer: socket");
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below, so several
    // printers can run side by side.
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0) {
        ::close(m_listen);
        throw std::runtime_error("fake printer: bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, because run() uses the listening socket at once.
    m_thread = std::thread([this] { run(); });
}

FakePosPrinter::~FakePosPrinter()
{
    // The worker notices the flag within one 50 ms poll. The listening socket is closed only after
    // the join, since run() still polls it until then.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::string FakePosPrinter::porta() const
{
    return "TCP:127.0.0.1:" + std::to_string(m_port);
}

void FakePosPrinter::responder(const std::string &request, const std::string &answer)
{
    std::lock_guard lock(m_mutex);
    m_script[request] = answer;
}

void FakePosPrinter::responderSequencia(const std::string &request, const std::vector<std::string> &answers)
{
    std::lock_guard lock(m_mutex);
    // serve() searches only m_script for requests, so a sequence needs an entry there too;
    // m_sequences then overrides its answer.
    m_script[request] = answers.empty() ? std::string{} : answers.front();
    m_sequences[request] = answers;
}

int FakePosPrinter::pedidos(const std::string &request) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(request);
    return it == m_requests.end() ? 0 : it->second;
}

void FakePosPrinter::modo(Modo m)
{
    std::lock_guard lock(m_mutex);
    m_modo = m;
}

void FakePosPrinter::cortarApos(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_cortarApos = bytes;
}

void FakePosPrinter::trocarDepois(const std::string &marca, std::map<std::string, std::string> roteiro)
{
    std::lock_guard lock(m_mutex);
    m_marcaTroca = marca;
    m_roteiroTroca = std::move(roteiro);
}

std::string FakePosPrinter::recebido() const
{
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const auto &c : m_connections)
        all += c;
    return all;
}

std::vector<std::string> FakePosPrinter::conexoes() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

int FakePosPrinter::conexoesAceitas() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

void FakePosPrinter::limpar()
{
    // Only the recorded traffic and the count of ended connections go; script, mode and request
    // counts stay.
    std::lock_guard lock(m_mutex);
    m_connections.clear();
    m_ended = 0;
}

bool FakePosPrinter::aguardarBytes(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The total is recomputed at each wake-up over all recorded connections. On timeout the result
    // is whether the count has been reached by then.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto &c : m_connections)
            n += c.size();
        return n >= count;
    });
}

bool FakePosPrinter::aguardarConexoesEncerradas(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended >= count; });
}

void FakePosPrinter::run()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            // Added before serving, so that back() is the current connection's record.
            m_connections.emplace_back();
        }
        if (serve(fd)) {
            // Lingering for zero seconds makes close() send a reset instead of an orderly end, so
            // the client sees an error.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
        {
            std::lock_guard lock(m_mutex);
            ++m_ended;
            // The marker is sought in the connection's whole record, so it may have arrived in
            // several pieces. Clearing it afterwards makes the exchange happen once.
            if (!m_marcaTroca.empty() && !m_connections.empty() &&
                m_connections.back().find(m_marcaTroca) != std::string::npos) {
                m_script = std::move(m_roteiroTroca);
                m_sequences.clear();
                m_marcaTroca.clear();
            }
        }
        m_changed.notify_all();
    }
}

bool FakePosPrinter::serve(int fd)
{
    std::string pending;  // bytes not yet matched against the script
    while (!m_stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The client has closed or the receive failed; either way the connection ends without a
        // reset.
        if (n <= 0)
            return false;
        // Collected under the lock but sent after it is released, so a slow client does not block
        // the test's calls.
        std::vector<std::string> answers;
        bool close = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_connections.empty())  // cleared by the test while connected
                m_connections.emplace_back();
            std::string &conexao = m_connections.back();
            // With a limit of 100, 90 bytes recorded and 30 arriving, only 10 are kept and the
            // connection is reset. Requests in this last piece are neither counted nor answered.
            if (m_cortarApos > 0 && conexao.size() + static_cast<std::size_t>(n) >= m_cortarApos) {
                conexao.append(buffer, m_cortarApos - std::min(conexao.size(), m_cortarApos));
                m_changed.notify_all();
                return true;
            }
            conexao.append(buffer, static_cast<std::size_t>(n));
            // Kept across receives, so a request split between two of them is still found.
            pending.append(buffer, static_cast<std::size_t>(n));
            // The earliest scripted request in what arrived, again and again.
            for (;;) {
                std::size_t best = std::string::npos;
                const std::pair<const std::string, std::string> *hit = nullptr;
                for (const auto &entry : m_script) {
                    const std::size_t at = pending.find(entry.first);
                    // The earliest match wins, and at the same position the longest: with "A" and
                    // "AB" scripted, "xAB" matches "AB" at 1. Otherwise a short request could hide
                    // a longer one that begins the same way.
                    if (at != std::string::npos &&
                        (best == std::string::npos || at < best ||
                         (at == best && entry.first.size() > hit->first.size()))) {
                        best = at;
                        hit = &entry;
                    }
                }
                if (!hit)
                    break;
                // Also drops the unscripted bytes before the request, such as print data.
                pending.erase(0, best + hit->first.size());
                // The count before this arrival selects the answer: for two answers, 0 gives the
                // first, and 1 or more the second. It runs across connections and in every mode,
                // silent included.
                const int seen = m_requests[hit->first]++;
                std::string answer = hit->second;
                if (auto seq = m_sequences.find(hit->first); seq != m_sequences.end() && !seq->second.empty())
                    answer = seq->second[std::min<std::size_t>(static_cast<std::size_t>(seen), seq->second.size() - 1)];
                if (m_modo == Modo::Responder)
                    answers.push_back(answer);
                else if (m_modo == Modo::Fechar)
                    close = true;
            }
            // Keeps print data from piling up. A split request is still recognised if the part
            // already received is at most 16 bytes long.
            if (pending.size() > 16)
                pending.erase(0, pending.size() - 16);
        }
        m_changed.notify_all();
        if (close)
            return false;
        // An empty answer sends nothing. MSG_NOSIGNAL keeps a client that has already gone from
        // raising SIGPIPE in the test process.
        for (const auto &a : answers)
            if (!a.empty())
                ::send(fd, a.data(), a.size(), MSG_NOSIGNAL);
    }
    return false;
}

} // namespace zel::testing

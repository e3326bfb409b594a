#pragma once

#include "common/log/log.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace zel {

/// A log line that may repeat in bursts (refusals, accept failures): at
/// most `burst` lines per interval, the first of the next interval telling
/// how many were held back since, so the log grows by little however often
/// a peer causes it. `flush` writes the count still held back (a service
/// that stops while a flood goes on leaves none unsaid).
class RateLimitedNotice {
public:
    explicit RateLimitedNotice(std::chrono::seconds interval, std::size_t burst = 1)
        : m_interval(interval), m_burst(burst < 1 ? 1 : burst)
    {
    }

    void log(const std::string &text)
    {
        std::unique_lock lock{m_mutex};
        const auto now = Clock::now();
        if (m_logged && now - m_start < m_interval) {
            if (m_inInterval >= m_burst) {
                ++m_heldBack;
                m_lastHeld = text;
                return;
            }
            ++m_inInterval;
            lock.unlock();
            WriteLog(text);
            return;
        }
        const std::size_t heldBack = m_heldBack;
        m_logged = true;
        m_start = now;
        m_inInterval = 1;
        m_heldBack = 0;
        m_lastHeld.clear();
        lock.unlock();
        write(text, heldBack);
    }

    /// Writes the last line held back with the count of the others, if any.
    void flush()
    {
        std::unique_lock lock{m_mutex};
        if (m_heldBack == 0)
            return;
        const std::size_t others = m_heldBack - 1;
        const std::string text = std::move(m_lastHeld);
        m_heldBack = 0;
        m_lastHeld.clear();
        lock.unlock();
        write(text, others);
    }

private:
    using Clock = std::chrono::steady_clock;

    static void write(const std::string &text, std::size_t heldBack)
    {
        if (heldBack > 0)
            WriteLogFmt("%s (e outras %d ocorrências omitidas)", text, heldBack);
        else
            WriteLog(text);
    }

    std::chrono::seconds m_interval;
    std::size_t m_burst;
    std::mutex m_mutex;
    bool m_logged = false;
    Clock::time_point m_start;
    std::size_t m_inInterval = 0;
    std::size_t m_heldBack = 0;
    std::string m_lastHeld;
};

} // namespace zel

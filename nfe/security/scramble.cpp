/*
 * Keeps secrets in memory in XOR-scrambled form; each ScrambledSecret holds its own key beside the
 * stored bytes, while the key source is shared by the process under a mutex.
 */
#include "nfe/security/scramble.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zel::nfe {

namespace {

std::mutex g_keyMutex;
ScrambledSecret::KeySource g_keySource;

} // namespace

std::string Scramble(const std::string &value, const std::string &key)
{
    if (value.empty() || key.empty())
        return value;
    std::string out(value);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char k = key[i % key.size()];
        if (out[i] != k)
            out[i] = static_cast<char>(out[i] ^ k);
    }
    return out;
}

std::string ScrambledSecret::defaultKey()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char buf[16];
    // 14:05:09.007 becomes "140509007".
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void ScrambledSecret::setKeySource(KeySource source)
{
    std::lock_guard lock(g_keyMutex);
    g_keySource = std::move(source);
}

bool ScrambledSecret::set(const std::string &clear)
{
    // The new value is compared under the old key, so the stored one need not be unscrambled.
    // After clear() the key is empty and the next value always replaces.
    if (!m_key.empty() && Scramble(clear, m_key) == m_stored)
        return false;
    {
        // The source runs with the lock held, so it must not call setKeySource or set another
        // secret: the mutex is not recursive.
        std::lock_guard lock(g_keyMutex);
        m_key = g_keySource ? g_keySource() : defaultKey();
    }
    m_stored = Scramble(clear, m_key);
    return true;
}

std::string ScrambledSecret::get() const
{
    return Scramble(m_stored, m_key);
}

void ScrambledSecret::clear()
{
    m_key.clear();
    m_stored.clear();
}

} // namespace zel::nfe

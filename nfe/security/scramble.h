#pragma once

#include <functional>
#include <string>

namespace zel::nfe {

/// Byte-wise scrambling of a secret held in memory: each byte is combined
/// with the key byte at the same position (the key repeating) by exclusive
/// or, unless the two bytes are equal, in which case it stays. Applying it
/// twice with the same key gives the original. Empty value or key: unchanged.
std::string Scramble(const std::string &value, const std::string &key);

/// A secret kept only in scrambled form, with a key taken at each new value.
/// The key source is a setting; by default it is the time of day formatted
/// "hhnnsszzz".
class ScrambledSecret {
public:
    using KeySource = std::function<std::string()>;

    /// Stores a new value. Returns false when the value equals the one held
    /// (nothing changes), true when it was replaced.
    bool set(const std::string &clear);
    std::string get() const;
    bool empty() const { return m_stored.empty(); }
    void clear();

    /// Replaces the key source for every secret of the process; an empty
    /// function restores the clock-derived default.
    static void setKeySource(KeySource source);
    static std::string defaultKey();

private:
    std::string m_key;
    std::string m_stored;
};

} // namespace zel::nfe

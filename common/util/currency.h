#pragma once

#include <compare>
#include <cstdint>

namespace zel {

/// Exact money: a 64-bit count of ten-thousandths (4 fixed decimals).
/// Built from a double by rounding half away from zero, so 1.00005 is 1.0001
/// and -1.00005 is -1.0001; sums and differences stay exact.
class Currency {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Currency() = default;
    /// From a double, rounded half away from zero to 4 decimals. Binary
    /// fractions are corrected first, so 19.99 is exactly 199900.
    Currency(double value); // NOLINT(google-explicit-constructor): money literals read naturally
    static constexpr Currency fromRaw(std::int64_t raw)
    {
        Currency c;
        c.m_raw = raw;
        return c;
    }

    constexpr std::int64_t raw() const { return m_raw; }
    double toDouble() const { return static_cast<double>(m_raw) / kScale; }
    constexpr bool isZero() const { return m_raw == 0; }

    constexpr Currency operator-() const { return fromRaw(-m_raw); }
    constexpr Currency &operator+=(Currency o) { m_raw += o.m_raw; return *this; }
    constexpr Currency &operator-=(Currency o) { m_raw -= o.m_raw; return *this; }
    friend constexpr Currency operator+(Currency a, Currency b) { return a += b; }
    friend constexpr Currency operator-(Currency a, Currency b) { return a -= b; }
    /// Product and quotient rounded half away from zero to 4 decimals.
    friend Currency operator*(Currency a, Currency b);
    friend Currency operator/(Currency a, Currency b);
    friend constexpr Currency operator*(Currency a, std::int64_t n) { return fromRaw(a.m_raw * n); }

    friend constexpr bool operator==(Currency, Currency) = default;
    friend constexpr auto operator<=>(Currency, Currency) = default;

private:
    std::int64_t m_raw = 0;
};

} // namespace zel

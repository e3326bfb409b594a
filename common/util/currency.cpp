#include "common/util/currency.h"

#include <cmath>
#include <stdexcept>

namespace zel {

namespace {

// Products of two amounts need 128 bits before they are scaled back.
__extension__ typedef __int128 Int128;

// Rounds n / d half away from zero; d > 0.
std::int64_t divRound(Int128 n, Int128 d)
{
    Int128 q = n / d;
    Int128 r = n % d;
    if (r < 0) r = -r;
    if (2 * r >= d)
        q += (n < 0) ? -1 : 1;
    return static_cast<std::int64_t>(q);
}

} // namespace

Currency::Currency(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e14)
        throw std::out_of_range("valor fora da faixa de moeda");
    const double scaled = value * kScale;
    // A value such as 1.00005 is 10000.499999... once scaled; snapping to the
    // nearest millionth first gives the decimal the caller wrote.
    const double corrected = std::round(scaled * 100.0) / 100.0;
    m_raw = std::llround(corrected); // half away from zero
}

Currency operator*(Currency a, Currency b)
{
    const Int128 p = static_cast<Int128>(a.m_raw) * b.m_raw;
    return Currency::fromRaw(divRound(p, Currency::kScale));
}

Currency operator/(Currency a, Currency b)
{
    if (b.m_raw == 0)
        throw std::domain_error("divisão por zero");
    Int128 n = static_cast<Int128>(a.m_raw) * Currency::kScale;
    Int128 d = b.m_raw;
    if (d < 0) { n = -n; d = -d; }
    return Currency::fromRaw(divRound(n, d));
}

} // namespace zel

#pragma once

#include <array>
#include <chrono>
#include <string>

namespace zel::lumaro {

/// Whole years and whole months from `inicio` to `fim`, both counted from
/// the same end date: the end date steps back (12 months, or 1) while it
/// stays at or after the start. Nothing when `fim` is not after `inicio`.
struct TAnosMeses {
    int anos = 0;
    int meses = 0;
};
TAnosMeses AnosMesesDecorridos(std::chrono::year_month_day inicio, std::chrono::year_month_day fim);

/// Moves a date by whole months; a day past the new month's end becomes
/// its last day (31 January + 1 = 28 or 29 February).
std::chrono::year_month_day SomaMeses(std::chrono::year_month_day data, int meses);

/// What the support password of the day is built from: the reference date
/// and the coefficients (Lumaro.ini [Suporte]). The defaults are the ones
/// support staff and checkouts share; change both sides together.
struct TSuporteSettings {
    std::chrono::year_month_day dataReferencia{std::chrono::year{2015}, std::chrono::month{3}, std::chrono::day{17}};
    /// A = round((M*c0 + m*c1) / c2)
    /// B = round((Y*c3 + m*c4) / (M even ? c5 : c6))
    /// C = round((M + Y) * c7 / c8)
    /// Y, M: whole years and months since the reference date; m: today's month.
    std::array<int, 9> coeficientes{7, 13, 3, 11, 5, 2, 3, 17, 7};

    /// False when a divisor is zero (the settings are then refused).
    bool Valido() const;
};

/// Six decimal digits: A, B and C each reduced to two digits (an integer of
/// three or more digits keeps its second and third digit, a smaller one is
/// padded with a leading zero).
std::string SupportPasswordOfTheDay(const TSuporteSettings &settings, std::chrono::year_month_day hoje);

/// Today's (local date) password.
std::string SupportPasswordOfTheDay(const TSuporteSettings &settings);

} // namespace zel::lumaro

/*
 * Computes the six-digit support password from a calendar date and nine configured coefficients.
 * The years and months elapsed since the reference date feed three rounded quotients, and each
 * quotient is cut or padded to two digits before they are joined. No divisor is checked on the
 * way, so Valido must hold before a password is asked for.
 */
#include "sync_agent/senha_suporte.h"

#include <cmath>
#include <ctime>

namespace zel::lumaro {

using namespace std::chrono;

year_month_day SomaMeses(year_month_day data, int meses)
{
    const year_month ym = year_month{data.year(), data.month()} + months{meses};
    // The old day may not exist in the new month: 31 March 2015 minus 1 lands in February, so day
    // 28 is used.
    const day ultimo = year_month_day_last{ym.year(), month_day_last{ym.month()}}.day();
    return {ym.year(), ym.month(), data.day() > ultimo ? ultimo : data.day()};
}

// The months are a total, not what is left after the years: 17 March 2015 to 10 May 2016 gives 1
// and 13, because 14 months back is 10 March, before the start.
TAnosMeses AnosMesesDecorridos(year_month_day inicio, year_month_day fim)
{
    TAnosMeses r;
    if (sys_days{fim} <= sys_days{inicio})
        return r;
    while (sys_days{SomaMeses(fim, -12 * (r.anos + 1))} >= sys_days{inicio})
        ++r.anos;
    // Start near the answer: at most a year's worth of single steps.
    r.meses = r.anos * 12;
    while (sys_days{SomaMeses(fim, -(r.meses + 1))} >= sys_days{inicio})
        ++r.meses;
    return r;
}

bool TSuporteSettings::Valido() const
{
    return coeficientes[2] != 0 && coeficientes[5] != 0 && coeficientes[6] != 0 && coeficientes[8] != 0;
}

namespace {

std::string doisDigitos(long n)
{
    if (n < 0)
        n = -n;
    const std::string texto = std::to_string(n);
    // The first digit is dropped and so is anything past the third: 156 gives 56, 1234 gives 23.
    if (texto.size() >= 3)
        return texto.substr(1, 2);
    return texto.size() == 1 ? "0" + texto : texto;
}

} // namespace

std::string SupportPasswordOfTheDay(const TSuporteSettings &s, year_month_day hoje)
{
    const auto &c = s.coeficientes;
    const TAnosMeses d = AnosMesesDecorridos(s.dataReferencia, hoje);
    const double Y = d.anos, M = d.meses, m = static_cast<unsigned>(hoje.month());
    const double divB = (d.meses % 2 == 0) ? c[5] : c[6];
    const long a = std::lround((M * c[0] + m * c[1]) / c[2]);
    const long b = std::lround((Y * c[3] + m * c[4]) / divB);
    const long cc = std::lround((M + Y) * c[7] / c[8]);
    return doisDigitos(a) + doisDigitos(b) + doisDigitos(cc);
}

std::string SupportPasswordOfTheDay(const TSuporteSettings &settings)
{
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    const year_month_day hoje{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return SupportPasswordOfTheDay(settings, hoje);
}

} // namespace zel::lumaro

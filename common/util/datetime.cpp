/*
 * Converts between calendar parts, text, Unix seconds and day counts held in a double, where the
 * whole part is the day and the fraction the time. Encoding and decoding both go through a day
 * number relative to 1970-01-01, moved by kEpochShift to the 1899-12-30 origin. Formatting starts
 * from DecodeDateTime and parsing ends in TryEncodeDate, so text follows the same calendar rules
 * as the numeric functions. The Try functions report bad input by returning false, while
 * EncodeDate, EncodeTime and DateFromDay throw.
 */
#include "common/util/datetime.h"

#include "common/util/text.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace zel {

namespace {

constexpr double kMillisPerDay = 86400000.0;
// Day number of 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochShift = 25569;

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from 1 March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097
    // + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same March-based years and 400-year eras of 146097 days; a
// change to one must be matched in the other.
void civilFromDays(std::int64_t z, int &y, int &m, int &d)
{
    z += 719468;
    // Subtracting 146096 from a negative count makes the truncating division round down, which
    // keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far so that dividing by 365 gives the year of the era:
    // 135080 - 92 + 3 - 0 = 134991, year 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, double &out)
{
    // The month is tested before DaysInMonth is asked. On failure out keeps its old value, as in
    // TryEncodeTime.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochShift);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, double &out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // 18:00 is 64,800,000 ms, and divided by the milliseconds of a day it gives 0.75.
    out = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / kMillisPerDay;
    return true;
}

double EncodeDate(int year, int month, int day)
{
    double out = 0;
    if (!TryEncodeDate(year, month, day, out))
        throw std::invalid_argument("Data inválida");
    return out;
}

double EncodeTime(int hour, int minute, int second, int millisecond)
{
    double out = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, out))
        throw std::invalid_argument("Hora inválida");
    return out;
}

DateTimeParts DecodeDateTime(double value)
{
    // Work in whole milliseconds so 0.99999999 of a day never prints as 24:00.
    const auto totalMs = static_cast<std::int64_t>(std::llround(value * kMillisPerDay));
    // Division and remainder both truncate toward zero, so -1.25 splits into day -1 and
    // -21,600,000 ms; with the sign dropped below, that reads as 1899-12-29 06:00.
    std::int64_t days = totalMs / static_cast<std::int64_t>(kMillisPerDay);
    std::int64_t ms = totalMs % static_cast<std::int64_t>(kMillisPerDay);
    if (ms < 0) {
        // Negative day counts keep the time of day positive, as the original
        // type does for dates before 1899-12-30.
        ms = -ms;
    }
    DateTimeParts p;
    civilFromDays(days - kEpochShift, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.second = static_cast<int>(ms % 60);
    ms /= 60;
    p.minute = static_cast<int>(ms % 60);
    p.hour = static_cast<int>(ms / 60);
    return p;
}

double DateOf(double value)
{
    return std::trunc(value);
}

double TimeOf(double value)
{
    return std::fabs(value - std::trunc(value));
}

double UnixToDateTime(std::int64_t seconds)
{
    return static_cast<double>(seconds) / 86400.0 + static_cast<double>(kEpochShift);
}

std::int64_t DateTimeToUnix(double value)
{
    // Rounds because most seconds have no exact binary fraction of a day; truncating could answer
    // one second too few.
    return std::llround((value - static_cast<double>(kEpochShift)) * 86400.0);
}

double Now()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // Seconds and milliseconds come from this single reading, so they cannot belong to different
    // seconds.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    // A leap second may arrive as 60, which EncodeTime would refuse with an exception, so it is
    // held at 59.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms % 1000));
}

double Date()
{
    return DateOf(Now());
}

double Time()
{
    return TimeOf(Now());
}

int LocalUtcOffsetMinutes(double localValue)
{
    const DateTimeParts p = DecodeDateTime(localValue);
    std::tm local{};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // A negative value lets mktime work out whether daylight saving time applies at that local
    // time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    std::tm check{};
    localtime_r(&t, &check);
    // tm_gmtoff is in seconds east of UTC, so -10800 becomes -180.
    return static_cast<int>(check.tm_gmtoff / 60);
}

} // namespace zel

namespace zel {

namespace {

// Pads with zeros on the left but never cuts: a value wider than width is written whole.
void appendNumber(std::string &out, int value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Stops at maxDigits and leaves i on the first unread character, so a surplus digit makes the
// caller's separator or end test fail. The callers ask for four digits at most, which keeps out
// far from overflow.
bool readNumber(std::string_view text, std::size_t &i, int maxDigits, int &out, int &count)
{
    out = 0;
    count = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && count < maxDigits) {
        out = out * 10 + (text[i] - '0');
        ++i;
        ++count;
    }
    return count > 0;
}

} // namespace

std::string FormatDateTime(std::string_view pattern, double value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    std::size_t i = 0;
    // Length of the run of one pattern letter from i on, upper and lower case counted together; c
    // must be lower case.
    auto run = [&](char c) {
        std::size_t n = 0;
        while (i + n < pattern.size() && (pattern[i + n] == c || pattern[i + n] == c - 'a' + 'A'))
            ++n;
        return n;
    };
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        int field = 0;
        // The field letters cannot be escaped, so a pattern cannot hold them as literal text. "m"
        // is the month even after "hh"; minutes need "n".
        switch (lower) {
        case 'd': field = p.day; break;
        case 'm': field = p.month; break;
        case 'y': field = p.year; break;
        case 'h': field = p.hour; break;
        case 'n': field = p.minute; break;
        case 's': field = p.second; break;
        case 'z': field = p.millisecond; break;
        default:
            out += c;
            ++i;
            continue;
        }
        const std::size_t n = run(lower);
        // Two letters or fewer give the last two digits of the year, three or more give four: 2024
        // prints as "24" or "2024".
        if (lower == 'y')
            appendNumber(out, n <= 2 ? field % 100 : field, n <= 2 ? 2 : 4);
        else if (lower == 'z')
            appendNumber(out, field, n >= 3 ? 3 : 1);
        else
            appendNumber(out, field, n >= 2 ? 2 : 1);
        i += n;
    }
    return out;
}

bool TryStrToDate(std::string_view text, double &out)
{
    std::size_t i = 0;
    int day = 0, month = 0, year = 0, count = 0;
    // The bounds test comes before text[i++], so a text that ends after the day is refused without
    // reading beyond it.
    if (!readNumber(text, i, 2, day, count) || i >= text.size() || text[i++] != '/')
        return false;
    if (!readNumber(text, i, 2, month, count) || i >= text.size() || text[i++] != '/')
        return false;
    // The year must end the text, so trailing blanks or a time are refused, as is a three-digit
    // year. "5/3/24" passes and becomes 5 March 2024.
    if (!readNumber(text, i, 4, year, count) || i != text.size() || count == 3)
        return false;
    if (count <= 2)
        year += 2000;
    return TryEncodeDate(year, month, day, out);
}

TDate DateFromDay(std::string_view day, TDate reference)
{
    // The four-digit year matters: TryStrToDate would move a two-digit one into 2000-2099.
    const std::string monthYear = FormatDateTime("mm/yyyy", reference.value);
    std::string candidate{day};
    std::int64_t number = 0;
    const bool numeric = TryStrToInt64(day, number);
    // The first pass tries the day as given and later ones count down: "31" in February 2023 fails
    // for 31, 30 and 29 and succeeds with 28. Text that is no number gets the first pass only.
    for (int back = 0; back < 4; ++back) {
        if (back > 0) {
            if (!numeric)
                break;
            candidate = IntToStrZeros(2, number - back);
        }
        double out = 0;
        if (TryStrToDate(candidate + "/" + monthYear, out))
            return TDate{out};
    }
    // Names the last candidate tried, so day "35" is reported as 32.
    throw std::invalid_argument("'" + candidate + "/" + monthYear + "' não é uma data válida");
}

} // namespace zel

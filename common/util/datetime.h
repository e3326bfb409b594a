#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

/// Day counts since 30 December 1899, the fraction being the time of day.
/// Three distinct types because SQL, JSON and the forms print each in its
/// own way; all three are a double underneath.
struct TDateTime {
    double value = 0.0;
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}
    friend constexpr auto operator<=>(const TDateTime &, const TDateTime &) = default;
};

struct TDate {
    double value = 0.0;
    constexpr TDate() = default;
    constexpr explicit TDate(double v) : value(v) {}
    friend constexpr auto operator<=>(const TDate &, const TDate &) = default;
};

struct TTime {
    double value = 0.0;
    constexpr TTime() = default;
    constexpr explicit TTime(double v) : value(v) {}
    friend constexpr auto operator<=>(const TTime &, const TTime &) = default;
};

/// The parts of a date-time, as broken down by DecodeDateTime.
struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

/// Day count of a calendar date (proleptic Gregorian). Throws
/// std::invalid_argument for a date that does not exist.
double EncodeDate(int year, int month, int day);
/// Fraction of a day; throws std::invalid_argument outside 0:00:00.000..23:59:59.999.
double EncodeTime(int hour, int minute, int second, int millisecond = 0);
bool TryEncodeDate(int year, int month, int day, double &out);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, double &out);

/// Breaks a day count into its parts, rounding to the nearest millisecond.
DateTimeParts DecodeDateTime(double value);

/// Local wall-clock time now, and today at midnight.
double Now();
double Date();
double Time();

/// Whole day part and time part of a day count.
double DateOf(double value);
double TimeOf(double value);

/// Seconds since the Unix epoch (UTC) to a day count in UTC, and back.
double UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(double value);

/// The local time zone's offset from UTC at a given local day count, in minutes
/// (e.g. -180 for Brasília).
int LocalUtcOffsetMinutes(double localValue);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

/// Formats a day count with a fixed pattern, whatever the machine's
/// regional settings: "d"/"dd" day, "m"/"mm" month, "yy"/"yyyy" year,
/// "h"/"hh" hour, "n"/"nn" minute, "s"/"ss" second, "zzz" milliseconds;
/// every other character is copied. FormatDateTime("dd/mm/yyyy hh:nn:ss", v).
std::string FormatDateTime(std::string_view pattern, double value);

/// Reads a day-first date "d/m/yyyy" (one or two digits for day and month;
/// a two-digit year is taken in 2000-2099). False when the text is not
/// such a date or the date does not exist.
bool TryStrToDate(std::string_view text, double &out);

/// The date of a day (text such as "31") in the month and year of the
/// reference date; a day that month lacks falls back to the day before, up
/// to three times (day 31 in February gives the 28th, or the 29th in a leap
/// year). Throws std::invalid_argument when the fourth try fails or the day
/// is no number.
TDate DateFromDay(std::string_view day, TDate reference);

} // namespace zel

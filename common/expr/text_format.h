#pragma once

#include "common/util/datetime.h"

#include <optional>
#include <string>
#include <string_view>

// Locale-free number and date texts shared by the SQL printer, the
// evaluator and the JSON writer. Nothing here reads the process's locale.
namespace zel::expr {

/// General number format: up to `digits` significant digits, "." as decimal
/// separator, no trailing zeros, no grouping; an exponent ("1E-6", "1.5E20")
/// when the magnitude is below 0.00001 or needs more than `digits` integer
/// digits. NaN and infinities give "NAN", "INF" and "-INF".
std::string FloatToText(long double value, int digits = 15);

/// SQL literal bodies (without quotes): MM/DD/YYYY, HH:NN:SS and
/// MM/DD/YYYY HH:NN:SS.
std::string SqlDateText(TDate value);
std::string SqlTimeText(TTime value);
std::string SqlDateTimeText(TDateTime value);

/// Day order of date texts in JSON and other regional places.
enum class DateOrder { DayMonthYear, MonthDayYear };

/// dd/mm/yyyy (or mm/dd/yyyy), hh:nn:ss, and the date-time form that leaves
/// the time out at midnight.
std::string ShortDateText(double dayCount, DateOrder order = DateOrder::DayMonthYear);
std::string LongTimeText(double dayCount);
std::string DateTimeText(double dayCount, DateOrder order = DateOrder::DayMonthYear);

/// Reads "d/m/yyyy", "d/m/yyyy h:n[:s]" or "h:n[:s]" (separators "/" or "-"
/// and ":"). Empty when the text is no such date or time.
std::optional<double> ParseDateTimeText(std::string_view text,
                                        DateOrder order = DateOrder::DayMonthYear);

/// Reads a decimal number with "." as separator and optional exponent; the
/// whole text (blanks around allowed) must be the number.
std::optional<double> ParseNumberText(std::string_view text);

/// ASCII-only case folding for identifiers and keys.
bool SameTextAscii(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view text);

/// Text enclosed in `quote` characters with inner ones doubled: SQL
/// literals ('O''Brien') and quoted identifiers ("A""B").
std::string QuotedSqlText(std::string_view text, char quote = '\'');

} // namespace zel::expr

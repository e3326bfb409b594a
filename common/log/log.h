#pragma once

#include "common/util/format.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zel {

/// Appends one line "[ <stamp> ] <text>" and CR LF to the program's daily
/// log file <home>/Log/<program>_dd_mm_yyyy.log (UTF-8), creating the
/// folders when missing. The stamp is the local "dd/mm/yyyy hh:nn:ss" (the
/// date alone at exactly midnight). A text with line breaks is written
/// unchanged under one stamp. Every writer of the process takes one lock,
/// and each line is one append, so lines from threads and from other
/// processes never mix. Never throws: when the file cannot be written the
/// line goes to standard error.
void WriteLog(std::string_view text) noexcept;

/// Formats with Format (%s, %d and the like) and writes the result. A
/// format that does not fit its arguments logs the format text itself.
template <typename... Args>
void WriteLogFmt(std::string_view format, const Args &...args) noexcept
{
    try {
        WriteLog(Format(format, args...));
    } catch (...) {
        WriteLog(format);
    }
}

/// The name the log files carry; by default the executable's file name
/// without its extension. Programs set their own ("Tessik", "Cobrel"...);
/// the choice reaches the module library through the environment, as the
/// home folder does (common/app/home.h).
void SetLogProgramName(std::string name);
std::string LogProgramName();

/// The file the log writes to for the day of `when` (a local day count).
std::filesystem::path LogFilePath(double when);

/// One line of the log as it goes to the file, CR LF included.
std::string FormatLogLine(double when, std::string_view text);

} // namespace zel

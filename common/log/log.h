#pragma once

#include "common/util/format.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zel {

/// Appends one line "[ <stamp> ] <text>" and CR LF to the program's daily
/// log file <home>/Log/<program>_dd_mm_yyyy.log (UTF-8), creating the
/// folders when missing (Log/ 0750, the file 0640, whatever the umask; in
/// a home shared with its group and closed to others, Log/ 02770 and the
/// file 0660 with the home's group, so each account of the group writes).
/// The stamp is the local "dd/mm/yyyy hh:nn:ss" (the date alone at exactly
/// midnight). A text with line breaks stays under one stamp, each line
/// after the first indented, so that only a stamp ever starts a line of
/// the file; other control characters and bytes that are no UTF-8 are
/// written as \xNN, so that the file stays text. Every writer of the
/// process takes one lock, and each line is one append, so lines from
/// threads and from other processes never mix. The file is never reached
/// through a link, and only in a Log/ folder of the process's own account
/// that no other account can write, or the group's one of a shared home
/// (root's installer, say, never writes in the service account's folder). Never throws: when the file cannot
/// be written the line goes to standard error.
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

/// The most bytes of a peer's text a log line carries by default, and of
/// an error message that may quote one (a database's conversion error, a
/// parser's complaint).
inline constexpr std::size_t kPeerTextLogBytes = 200;
inline constexpr std::size_t kErrorTextLogBytes = 1000;

/// Text that came from outside (a peer's line or field, an answer of the
/// tax authority, an error message quoting either) made fit to be part of
/// one log line: CR, LF and TAB are written as \r, \n and \t, the other
/// control characters and bytes that are no UTF-8 as \xNN, and a text
/// longer than `maxBytes` is cut there with its whole size said. A peer
/// can then neither forge a line nor make the log a binary file.
std::string PeerText(std::string_view text, std::size_t maxBytes = kPeerTextLogBytes);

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

#include "common/log/log.h"

#include "common/app/group_share.h"
#include "common/app/home.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

namespace zel {

namespace {

constexpr mode_t kLogFileMode = 0640;
constexpr mode_t kLogFolderMode = 0750;
constexpr mode_t kSharedLogFileMode = 0660;
constexpr mode_t kSharedLogFolderMode = 02770;

std::mutex &logMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex g_nameMutex;
std::string g_programName;

// Length of the UTF-8 character starting at text[i]; 0 when the bytes there
// are no UTF-8 (overlong forms and surrogates included) or a C1 control.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    std::size_t end = i;
    const char32_t cp = DecodeUtf8Char(text, end);
    if (cp == kInvalidCodePoint || (cp >= 0x80 && cp <= 0x9F))
        return 0;
    return end - i;
}

// What follows a line break kept inside one entry: a line of the file that
// starts with anything else is an entry's stamp, so no text, whatever it
// holds, can pass for an entry of its own.
constexpr std::string_view kContinuation = "\r\n    ";

// Appends text to out with what cannot stand in a text line escaped (line
// breaks and TAB too unless kept; a kept break, CR LF or either alone, as
// kContinuation), as long as out stays within `limit` bytes; answers how
// many bytes of text went in.
std::size_t appendPrintable(std::string &out, std::string_view text, bool keepBreaks, std::size_t limit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char escaped[4];
        std::string_view piece;
        std::size_t taken = 1;
        if (keepBreaks && (c == '\r' || c == '\n')) {
            piece = kContinuation;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                taken = 2;
        } else if ((c >= 0x20 && c < 0x7F) || (keepBreaks && c == '\t')) {
            piece = text.substr(i, 1);
        } else if (c == '\r' || c == '\n' || c == '\t') {
            escaped[0] = '\\';
            escaped[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
            piece = {escaped, 2};
        } else if (c >= 0x80 && (taken = utf8Length(text, i)) > 0) {
            piece = text.substr(i, taken);
        } else {
            taken = 1;
            escaped[0] = '\\';
            escaped[1] = 'x';
            escaped[2] = kHex[c >> 4];
            escaped[3] = kHex[c & 0xF];
            piece = {escaped, 4};
        }
        if (out.size() + piece.size() > limit)
            break;
        out += piece;
        i += taken;
    }
    return i;
}

} // namespace

std::string PeerText(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 32);
    if (appendPrintable(out, text, false, maxBytes) < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

void SetLogProgramName(std::string name)
{
    std::lock_guard lock{g_nameMutex};
    g_programName = std::move(name);
    publishProcessChoice(kProcessLogNameVariable, g_programName);
}

std::string LogProgramName()
{
    {
        std::lock_guard lock{g_nameMutex};
        if (!g_programName.empty())
            return g_programName;
    }
    if (std::string chosen = processChoice(kProcessLogNameVariable); !chosen.empty())
        return chosen;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string{"zel"} : exe.stem().string();
}

std::filesystem::path LogFilePath(double when)
{
    return homeFolder() / "Log" / (LogProgramName() + "_" + FormatDateTime("dd_mm_yyyy", when) + ".log");
}

std::string FormatLogLine(double when, std::string_view text)
{
    const DateTimeParts p = DecodeDateTime(when);
    const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0;
    std::string line = "[ ";
    line += FormatDateTime(midnight ? "dd/mm/yyyy" : "dd/mm/yyyy hh:nn:ss", when);
    line += " ] ";
    appendPrintable(line, text, true, std::string::npos);
    line += "\r\n";
    return line;
}

namespace {

/// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/// The group the log folder is shared with: in a home shared with its
/// group (two accounts of a store on one checkout) Log/ and its files are
/// the group's, so that each account's lines are written. Root never
/// writes in such a folder.
std::optional<gid_t> logGroup(const std::filesystem::path &folder)
{
    if (::geteuid() == 0)
        return std::nullopt;
    return SharedGroup(folder.parent_path());
}

/// The log folder, made when missing, opened without following a link;
/// -1 unless it is this account's own and no other can write in it, or,
/// in a home shared with its group, the group's (02770) and closed to
/// others. A folder another account can write is one where the day's file
/// could be swapped for a link to any file this process may write (root's
/// above all): the line goes to standard error then.
int openLogFolder(const std::filesystem::path &folder, std::optional<gid_t> group)
{
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    const mode_t mode = group ? kSharedLogFolderMode : kLogFolderMode;
    const bool made = ::mkdir(folder.c_str(), mode) == 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        // Another account's of the store: only the group's shared folder.
        if (!group || st.st_gid != *group || (st.st_mode & S_IRWXO) || (st.st_mode & S_IRWXG) != S_IRWXG) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (group) {
        // Made by this account before the home was shared: the group's now.
        // The group first, then the mode: chown may clear the set-group bit.
        if (made || (st.st_mode & 07777) != mode || st.st_gid != *group) {
            if ((st.st_gid != *group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) || ::fchmod(fd, mode) != 0) {
                ::close(fd);
                return -1;
            }
        }
        return fd;
    }
    // Its modes whatever the umask; a folder of ours others could write
    // (made so by an earlier run under umask 0) is closed again.
    if ((made && (st.st_mode & 07777) != kLogFolderMode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (::fchmod(fd, kLogFolderMode) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

/// The day's file in the checked folder, for appending: never through a
/// link, only a plain file of this account's, a new one 0640 whatever the
/// umask; in the group's shared folder the file is the group's (0660), and
/// one another account of the group made is appended to.
int openLogFile(int folder, const std::string &name, std::optional<gid_t> group)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    const mode_t mode = group ? kSharedLogFileMode : kLogFileMode;
    bool made = true;
    int fd = ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::openat(folder, name.c_str(), kFlags);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_uid != ::geteuid())
        ok = group && st.st_gid == *group && (st.st_mode & S_IRWXO) == 0;
    else if (ok && group && (made || (st.st_mode & 07777) != mode || st.st_gid != *group))
        ok = (st.st_gid == *group || ::fchown(fd, static_cast<uid_t>(-1), *group) == 0) && ::fchmod(fd, mode) == 0;
    else if (ok && made && (st.st_mode & 07777) != kLogFileMode)
        ok = ::fchmod(fd, kLogFileMode) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void WriteLog(std::string_view text) noexcept
{
    try {
        std::lock_guard lock{logMutex()};
        const std::filesystem::path file = LogFilePath(Now());
        // The stamp is read after the path, as a write across midnight may
        // put the new day's stamp into the old day's file.
        const std::string line = FormatLogLine(Now(), text);
        const std::optional<gid_t> group = logGroup(file.parent_path());
        const Descriptor folder{openLogFolder(file.parent_path(), group)};
        if (folder.fd >= 0) {
            const Descriptor fd{openLogFile(folder.fd, file.filename().string(), group)};
            if (fd.fd >= 0 && WriteAll(fd.fd, line))
                return;
        }
        WriteAll(STDERR_FILENO, line);
    } catch (...) {
        // Out of memory or a broken home folder: the line is lost, the
        // caller goes on.
    }
}

} // namespace zel

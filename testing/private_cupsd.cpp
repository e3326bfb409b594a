/*
 * Runs a cupsd process whose configuration, spool and socket lie in a temporary folder. The
 * constructor lays out the folder, writes both configuration files, starts the daemon and polls
 * its socket; only then does it point CUPS_SERVER there. The queue methods run lpadmin, which
 * finds the scheduler through that variable, so they depend on the process environment staying as
 * the constructor left it. The destructor puts CUPS_SERVER back and ends the process.
 */
#include "testing/private_cupsd.h"

#include "testing/run_program.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zel::testing {

namespace fs = std::filesystem;

namespace {

// Copies the job (argument 6, or standard input) to host:port of the
// device URI "socket://host:port".
const char *kSocketBackend = R"SH(#!/bin/bash
if [ $# -eq 0 ]; then echo 'network socket "Unknown" "Socket (test)"'; exit 0; fi
uri="${DEVICE_URI#socket://}"; hostport="${uri%%/*}"; hostport="${hostport%%\?*}"
host="${hostport%:*}"; port="${hostport##*:}"
if [ $# -ge 6 ]; then exec 3<"$6"; else exec 3<&0; fi
exec 4<>"/dev/tcp/$host/$port" || exit 1
cat <&3 >&4 || exit 1
exit 0
)SH";

// Makes one connection attempt and closes it again. A socket file that merely exists proves
// nothing; a successful connect shows that the scheduler is listening.
bool CanConnect(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: on Linux sun_path has 108 bytes, so 107
    // characters fit and 108 are refused. The zero comes from the cleared structure, as copy()
    // adds none.
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(addr.sun_path, path.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Looks for cupsd at the fixed path the constructor starts, and for lpadmin on PATH, where
// addRawQueue and setDefault look it up.
bool PrivateCupsd::available()
{
    return fs::exists("/usr/sbin/cupsd") && haveProgram("lpadmin");
}

PrivateCupsd::PrivateCupsd() : m_dir("zel-cups")
{
    const fs::path root = m_dir.path();
    // The scheduler runs jobs as an unprivileged user: the folder must be
    // open to it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char *d : {"spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend"})
        fs::create_directories(root / d);
    // ServerBin points at our bin folder, so the scheduler looks for its helpers there. The
    // system's are linked in when present, while bin/backend stays a real folder holding just our
    // own backend.
    for (const char *d : {"daemon", "notifier", "filter", "cgi-bin", "monitor"})
        if (fs::exists(fs::path("/usr/lib/cups") / d))
            fs::create_directory_symlink(fs::path("/usr/lib/cups") / d, root / "bin" / d);
    writeFile(root / "bin/backend/socket", kSocketBackend);
    // The backend is a script: its interpreter must be able to read it, so execute permission
    // alone would not do for the unprivileged user.
    fs::permissions(root / "bin/backend/socket", fs::perms::owner_all | fs::perms::group_read |
                                                     fs::perms::group_exec | fs::perms::others_read |
                                                     fs::perms::others_exec);
    m_socket = (root / "cups.sock").string();

    // As root, jobs run as lp and administration belongs to the root group. Otherwise the current
    // user and group replace all three names, since an unprivileged process cannot switch to
    // another user.
    std::string user = "lp", groupName = "lp", systemGroup = "root";
    if (::geteuid() != 0) {
        // Not root: the scheduler runs everything as the current user.
        if (const passwd *pw = ::getpwuid(::geteuid()))
            user = pw->pw_name;
        if (const struct group *gr = ::getgrgid(::getegid()))
            groupName = systemGroup = gr->gr_name;
    }
    const std::string r = root.string();
    writeFile(root / "cups-files.conf",
              "ServerRoot " + r + "\nRequestRoot " + r + "/spool\nTempDir " + r + "/spool/tmp\nCacheDir " + r +
                  "/cache\nStateDir " + r + "/state\nServerBin " + r + "/bin\nDataDir /usr/share/cups\n" +
                  "AccessLog " + r + "/log/access_log\nErrorLog " + r + "/log/error_log\nPageLog " + r +
                  "/log/page_log\nPrintcap " + r + "/printcap\nUser " + user + "\nGroup " + groupName +
                  "\nSystemGroup " + systemGroup + "\nFileDevice No\n");
    // A Listen value that starts with a slash makes a local socket, so no TCP port is taken. The
    // policy asks for no authentication, which lets lpadmin run without a password prompt.
    writeFile(root / "cupsd.conf", "Listen " + m_socket +
                                       "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                       "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");

    const std::string conf = r + "/cupsd.conf", files = r + "/cups-files.conf";
    // -f keeps cupsd in the foreground: a daemon that detached itself would leave m_pid naming a
    // process that has already ended, and the waits and signals below would miss the scheduler.
    std::vector<std::string> args = {"/usr/sbin/cupsd", "-f", "-c", conf, "-s", files};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (r + "/log/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This must follow the opening of descriptor 1, so that standard error joins the same log
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start cupsd");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!CanConnect(m_socket)) {
        int status = 0;
        // WNOHANG makes this a check without waiting. It tells a scheduler that stopped at once,
        // for instance over its configuration, from one that is still starting, and saves sitting
        // out the ten seconds.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("cupsd ended at start: " + errorLog());
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("cupsd did not open its socket: " + errorLog());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Reached only once the socket answers, so a failed start leaves the caller's variables
    // untouched. The flag keeps an unset CUPS_SERVER apart from one set to an empty string.
    if (const char *old = std::getenv("CUPS_SERVER")) {
        m_hadServer = true;
        m_oldServer = old;
    }
    ::setenv("CUPS_SERVER", m_socket.c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
}

// Members are destroyed after this body, so m_dir outlives the scheduler, which is reaped here
// first.
PrivateCupsd::~PrivateCupsd()
{
    if (m_hadServer)
        ::setenv("CUPS_SERVER", m_oldServer.c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // waitpid answers 0 while the child still runs. After five seconds SIGKILL ends it, and
        // the blocking wait that follows reaps it.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void PrivateCupsd::addRawQueue(const std::string &name, const std::string &deviceUri)
{
    // -E must come after -p: there it enables the queue and makes it accept jobs, while before it
    // lpadmin takes it as a request for encryption.
    const RunResult r = runProgram({"lpadmin", "-p", name, "-E", "-v", deviceUri});
    if (r.exitCode != 0)
        throw std::runtime_error("lpadmin: " + r.output + errorLog());
}

void PrivateCupsd::setDefault(const std::string &name)
{
    const RunResult r = runProgram({"lpadmin", "-d", name});
    if (r.exitCode != 0)
        throw std::runtime_error("lpadmin -d: " + r.output);
}

std::string PrivateCupsd::errorLog() const
{
    // The log may not exist yet. This text goes into other exceptions' messages, so a failure to
    // read it must not replace the error being reported.
    try {
        return readFile(m_dir.path() / "log/error_log");
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace zel::testing

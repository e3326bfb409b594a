/*
 * Starts child programs with posix_spawn and reads their output through a pipe. Both runProgram,
 * which collects everything and waits, and PipedProgram, which hands out lines while the child
 * runs, go through startPiped. In PipedProgram a positive m_pid means a child not yet reaped;
 * waitExit and ended set it to -1 and keep the exit code in m_exit.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace zel::testing {

namespace {

/// Starts args[0] (looked up on PATH when `onPath`) with its arguments,
/// standard input from /dev/null and standard output, and standard error
/// when `withErrors`, on a pipe; answers the pipe's reading end, or -1 when
/// the program could not be started.
int startPiped(const std::vector<std::string> &args, bool onPath, bool withErrors, pid_t &pid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in order, so this comes after the copies to 1 and 2. It closes the original
    // write end and other inherited descriptors; a stray copy of a pipe's write end would keep its
    // reader from seeing the end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> copy(args);
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = onPath ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                          : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's own write end is closed next, otherwise read would never report the end of the
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

} // namespace

RunResult runProgram(const std::vector<std::string> &args)
{
    RunResult result;
    if (args.empty())
        return result;
    pid_t pid = 0;
    const int out = startPiped(args, true, true, pid);
    if (out < 0) {
        result.output = "cannot start " + args[0];
        return result;
    }
    char buf[4096];
    ssize_t n;
    // The output is drained before waiting: a child that fills the pipe blocks until someone
    // reads, and would never exit.
    while ((n = ::read(out, buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PipedProgram::PipedProgram(const std::vector<std::string> &args, bool withErrors)
{
    if (args.empty())
        throw std::runtime_error("no program to start");
    m_out = startPiped(args, false, withErrors, m_pid);
    if (m_out < 0)
        throw std::runtime_error("cannot start " + args[0]);
}

PipedProgram::~PipedProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_out);
}

std::string PipedProgram::line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buffer.find('\n') == std::string::npos) {
        // The remaining time is worked out anew each round, so the timeout covers the whole line,
        // not each piece. Text that arrived before a timeout stays in m_buffer for the next call.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_out, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buffer[512];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
    // With "a\nb" buffered this answers "a" and keeps "b". A blank line of output also answers an
    // empty string.
    const auto end = m_buffer.find('\n');
    std::string text = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    return text;
}

int PipedProgram::waitExit()
{
    // Already reaped: the stored code is answered, so repeated calls are fine.
    if (m_pid <= 0)
        return m_exit;
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exit;
}

std::optional<int> PipedProgram::ended()
{
    if (m_pid <= 0)
        return m_exit;
    int status = 0;
    // waitpid gives 0 while the child runs, which becomes nullopt.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return std::nullopt;
    m_pid = -1;
    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exit;
}

void PipedProgram::terminate()
{
    // The check matters: kill with -1 would signal every process the user may signal. The child is
    // not reaped here, so waitExit or ended still gets its code.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

bool haveProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders{path ? path : ""};
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path{folder} / name;
        // Empty PATH entries are skipped: "/usr/bin::/bin" tries two folders.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace zel::testing

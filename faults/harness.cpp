/*
 * Runs programs as children with a chosen environment and records how each one ended. KillAt,
 * StopAt and KillAtRandom build variables that a caller passes to Child as `extra`; the caller
 * then polls with WaitFor or Listening and collects the end through wait() or stop(). Both store
 * the end in m_ending, which marks the process as reaped.
 */
#include "faults/harness.h"

#include "common/net/socket.h"
#include "testing/child_process.h"
#include "testing/loopback_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zel::faults {

namespace {

Ending endingOf(int status)
{
    // Exactly one side is filled: a killed program keeps exitCode -1, one that exited keeps signal
    // 0.
    Ending e;
    if (WIFSIGNALED(status)) {
        e.killed = true;
        e.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        e.exitCode = WEXITSTATUS(status);
    }
    return e;
}

} // namespace

Child::Child(const std::string &program, const std::vector<std::string> &args, const EnvironmentVars &extra,
             const std::filesystem::path &output)
{
    std::vector<std::string> env;
    // An inherited variable named in `extra` is dropped here, so the child never gets two entries
    // of that name from the two sources.
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &[key, value] : extra)
            replaced = replaced || key == name;
        // The harness decides the kill points of each program on its own.
        if (!replaced && name.rfind("ZEL_FAULT_", 0) != 0)
            env.push_back(entry);
    }
    for (const auto &[key, value] : extra)
        env.push_back(key + "=" + value);
    // By convention argv[0] is the program itself, so the arguments follow it.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    m_pid = testing::spawn(all, env, output);
}

Child::~Child()
{
    // Once reaped, the pid may belong to another process, so a recorded end forbids the kill.
    if (!m_ending && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<Ending> Child::wait(std::chrono::milliseconds timeout)
{
    if (m_ending)
        return m_ending;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // WNOHANG gives 0 while the child runs, and a child stopped by SIGSTOP also counts as
        // running. The check precedes the clock, so a zero timeout still polls once.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ending = endingOf(status);
            return m_ending;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Ending Child::stop()
{
    if (m_ending)
        return *m_ending;
    ::kill(m_pid, SIGTERM);
    // A child held by SIGSTOP leaves SIGTERM pending, so it uses up the ten seconds and falls to
    // SIGKILL, which ends stopped processes too.
    if (auto e = wait(std::chrono::seconds(10)))
        return *e;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_ending = endingOf(status);
    return *m_ending;
}

std::vector<std::string> ReadLines(const std::filesystem::path &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    // Blank lines are skipped; a last line without its newline is still returned.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

EnvironmentVars KillAt(const std::string &point, const std::filesystem::path &journal)
{
    return {{"ZEL_FAULT_POINT", point}, {"ZEL_FAULT_JOURNAL", journal.string()}};
}

EnvironmentVars StopAt(const std::string &point, const std::filesystem::path &journal)
{
    EnvironmentVars env = KillAt(point, journal);
    env.emplace_back("ZEL_FAULT_ACTION", "stop");
    return env;
}

EnvironmentVars KillAtRandom(const std::string &prefix, std::uint64_t seed, double chance,
                             const std::filesystem::path &journal)
{
    // std::to_string writes six decimals: 0.05 becomes "0.050000", and a chance below 0.0000005
    // becomes zero.
    return {{"ZEL_FAULT_POINT", "random:" + prefix},
            {"ZEL_FAULT_SEED", std::to_string(seed)},
            {"ZEL_FAULT_CHANCE", std::to_string(chance)},
            {"ZEL_FAULT_JOURNAL", journal.string()}};
}

std::uint16_t FreePort()
{
    return testing::freeLoopbackPort();
}

bool WaitFor(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // `ready` runs at least once, and its own running time is not cut short by the timeout.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Listening(std::uint16_t port)
{
    try {
        net::Socket::connectTo("127.0.0.1", port, std::chrono::milliseconds(500));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace zel::faults

#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zel::testing {

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

/// Runs a program found on PATH with its arguments (never through a shell),
/// standard input from /dev/null, and waits for it. A program that cannot be
/// started gives exit code -1 and says so in the output.
RunResult runProgram(const std::vector<std::string> &args);

/// A program started from its path with its arguments (never through a
/// shell), standard input from /dev/null and standard output on a pipe read
/// here line by line; killed and reaped when the object goes, unless it
/// ended before. Throws std::runtime_error when it cannot be started.
class PipedProgram {
public:
    /// `withErrors`: standard error on the same pipe.
    explicit PipedProgram(const std::vector<std::string> &args, bool withErrors = false);
    ~PipedProgram();
    PipedProgram(const PipedProgram &) = delete;
    PipedProgram &operator=(const PipedProgram &) = delete;

    /// The next full line of its output, without the newline; empty when
    /// none came within `timeout` or the output ended.
    std::string line(std::chrono::milliseconds timeout);
    /// Waits for it to end: its exit code, -1 when a signal ended it.
    int waitExit();
    /// Whether it has ended, without waiting: its exit code as waitExit
    /// gives it; nullopt while it runs.
    std::optional<int> ended();
    /// Sends it SIGTERM.
    void terminate();
    /// Its process id.
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    int m_exit = -1;
};

/// Whether a program can be found on PATH.
bool haveProgram(const std::string &name);

} // namespace zel::testing

#pragma once

// The crash harness's ground: programs started with a kill point named in
// their environment, waited for with a bound, and restarted.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::faults {

using EnvironmentVars = std::vector<std::pair<std::string, std::string>>;

/// How a program ended.
struct Ending {
    bool killed = false; // by a signal (a kill point's SIGKILL)
    int signal = 0;
    int exitCode = -1;   // when it exited
};

/// A program of the store run by the harness: the test's own environment
/// plus `extra` (ZEL_FAULT_POINT and the like), standard input from
/// /dev/null, standard output and error appended to `output`. Killed when
/// the object goes away.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &args, const EnvironmentVars &extra,
          const std::filesystem::path &output);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const noexcept { return m_pid; }
    /// Its end, once it came within the time; nothing while it still runs.
    std::optional<Ending> wait(std::chrono::milliseconds timeout);
    /// SIGTERM, SIGKILL after 10 s; its end.
    Ending stop();

private:
    pid_t m_pid = -1;
    std::optional<Ending> m_ending;
};

/// The lines of a text file (none when it does not exist).
std::vector<std::string> ReadLines(const std::filesystem::path &file);

/// The environment that makes a program die at `point` and note it in
/// `journal`.
EnvironmentVars KillAt(const std::string &point, const std::filesystem::path &journal);

/// The environment that makes a program stop (SIGSTOP) at `point`, noted in
/// `journal`, until it is sent SIGCONT.
EnvironmentVars StopAt(const std::string &point, const std::filesystem::path &journal);

/// The environment of random mode: each reach of a point starting with
/// `prefix` dies with `chance`, drawn from `seed`.
EnvironmentVars KillAtRandom(const std::string &prefix, std::uint64_t seed, double chance,
                             const std::filesystem::path &journal);

/// A free TCP port on 127.0.0.1 (free when asked).
std::uint16_t FreePort();

/// Polls `ready` every 10 ms for at most `timeout`.
bool WaitFor(const std::function<bool()> &ready, std::chrono::milliseconds timeout);

/// Whether something listens on 127.0.0.1:port.
bool Listening(std::uint16_t port);

} // namespace zel::faults

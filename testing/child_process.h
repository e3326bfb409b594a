#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Child programs the tests and the demo store start: each in a process
// group of its own, dying with the thread that started it.
namespace zel::testing {

/// Starts `args[0]` with exactly `env`, output appended to `logFile`;
/// `extraFd`, when set, stays open in the child as descriptor 3.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::filesystem::path &logFile, int extraFd = -1);

/// A child's exit status (128 + signal when killed), or nullopt while it
/// runs; `wait` blocks until it ends.
std::optional<int> reap(pid_t pid, bool wait);

} // namespace zel::testing

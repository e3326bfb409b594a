#pragma once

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

/// Whether a program can be found on PATH.
bool haveProgram(const std::string &name);

} // namespace zel::testing

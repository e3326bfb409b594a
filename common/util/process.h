#pragma once

#include <string>
#include <vector>

namespace zel {

/// Starts a program in the background with an argument vector (argv[0] is
/// the program's path; without a "/" it is looked up in PATH). No shell is
/// involved, so blanks and quotes in arguments are taken literally, and
/// there is no length limit. The child is reaped when it ends. Answers
/// whether it started; callers that only fire and forget may ignore it.
bool ExecProgram(const std::vector<std::string> &argv);

} // namespace zel

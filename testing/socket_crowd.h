#pragma once

#include "testing/run_program.h"
#include "testing/system_account.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Built into the tests and the benchmarks, which know where the programs are.
#ifndef ZEL_BINARY_DIR
#error "socket_crowd.h needs ZEL_BINARY_DIR"
#endif

namespace zel::testing {

/// A neighbour holding a crowd of sockets: about `rows` rows of the
/// kernel's table of TCP sockets, held by socket-crowd programs (as many as
/// their limits of open descriptors need, run as `account` when one is
/// given). Every row goes when the object does, or when the test process
/// ends however it ends; none outlives `longest`.
class SocketCrowd {
public:
    explicit SocketCrowd(long rows, const std::string &account = {},
                         std::chrono::seconds longest = std::chrono::seconds{600})
    {
        // Each program holds at most this many (a usual hard limit of open
        // descriptors is 20 000 or more).
        constexpr long kRowsPerProgram = 16000;
        constexpr int kMostPrograms = 16;
        const std::string program = std::string(ZEL_BINARY_DIR) + "/testing/socket-crowd";
        while (m_rows < rows && static_cast<int>(m_programs.size()) < kMostPrograms) {
            const long asked = std::min(kRowsPerProgram, rows - m_rows);
            std::vector<std::string> line{program, std::to_string(asked), std::to_string(longest.count())};
            if (!account.empty())
                line = runAsAccount(account, line);
            m_programs.push_back(std::make_unique<PipedProgram>(line));
            const std::string said = m_programs.back()->line(std::chrono::seconds{120});
            const long held = said.rfind("rows ", 0) == 0 ? std::stol(said.substr(5)) : 0;
            if (held <= 0)
                break;
            m_rows += held;
        }
    }

    /// The rows held.
    long rows() const { return m_rows; }

private:
    std::vector<std::unique_ptr<PipedProgram>> m_programs; // killed when they go
    long m_rows = 0;
};

} // namespace zel::testing

#pragma once

// What the test programs share: they run until SIGTERM or SIGINT, and tell
// whoever started them their port through a file.

#include "testing/temp_dir.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include <pthread.h>

namespace zel::testing {

/// Blocks SIGTERM and SIGINT in this thread and in every thread started
/// after it, so that only a sigwait on the returned set takes them. Call
/// before any thread starts.
inline sigset_t BlockStopSignals()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    return sinais;
}

/// Waits for one of the blocked stop signals.
inline void WaitForStopSignal(const sigset_t &sinais)
{
    int sinal = 0;
    sigwait(&sinais, &sinal);
}

/// Writes `port` to `folder`/port. The file appears whole, once the
/// server listens: it is written beside and renamed.
inline void PublishPort(const std::filesystem::path &folder, std::uint16_t port)
{
    writeFile(folder / "port.tmp", std::to_string(port) + "\n");
    std::filesystem::rename(folder / "port.tmp", folder / "port");
}

} // namespace zel::testing

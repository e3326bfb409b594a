#pragma once

#include "testing/temp_dir.h"

#include <string>
#include <sys/types.h>

namespace zel::testing {

/// A CUPS scheduler of the test's own: configuration, spool, logs and a
/// local socket in a temporary folder, never the system's. While it lives
/// CUPS_SERVER points at it (and LPDEST/PRINTER are unset), so libcups and
/// the lp tools of this process talk to it alone. Its "socket" backend is a
/// small script of ours that copies each job to the TCP address of the
/// device URI.
class PrivateCupsd {
public:
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    /// Whether cupsd and lpadmin are installed (tests skip otherwise).
    static bool available();

    const std::string &server() const noexcept { return m_socket; }
    /// A raw queue (no driver, no filters) sending to `deviceUri`.
    void addRawQueue(const std::string &name, const std::string &deviceUri);
    void setDefault(const std::string &name);
    /// The scheduler's error log (for failure messages).
    std::string errorLog() const;

private:
    TempDir m_dir;
    std::string m_socket;
    pid_t m_pid = -1;
    std::string m_oldServer;
    bool m_hadServer = false;
};

} // namespace zel::testing

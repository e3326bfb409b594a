#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zel {

/// What the command line asks of the program: run the service in the
/// foreground (no switch), register it ("INSTALL") or remove it
/// ("UNINSTALL"); "SILENT" keeps both quiet. Switches are case-free and may
/// start with "/" or "-".
struct TServiceCommand {
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    /// "--help" or "-h": show the usage and do nothing else.
    bool help = false;
    /// The first argument that is no switch of the service; empty when every
    /// argument was understood.
    std::string unknown;

    static TServiceCommand Parse(const std::vector<std::string> &arguments);
};

/// The unit a service registers: its file name ("ServiceNota.service"),
/// the description systemd shows ("ZEL - Server NFe"), the system account
/// it runs under and what of its home folder it writes (folders end in
/// "/"), which is all that account owns there.
struct TServiceUnit {
    std::string name;
    std::string displayName;
    std::string account;
    std::vector<std::string> written;
};

/// The system account a service runs under: its name (the unit's when
/// empty) and the program that creates it (useradd), both settings so that
/// an installation can be tried without touching the system's accounts.
struct TServiceAccount {
    std::string name;
    std::string useradd = "useradd";
};

/// Registers a service with systemd: a unit that runs the program in the
/// foreground with its home folder under its own system account, hardened
/// (no new privileges, a private /tmp, the system and the users' homes
/// read-only but for what the service writes), and stops it with SIGTERM.
/// The unit folder and the systemctl command are settings; systemctl and
/// useradd are started with an argument vector.
class TServiceInstaller {
public:
    TServiceInstaller(TServiceUnit unit, std::filesystem::path unitFolder, std::string systemctl,
                      std::filesystem::path executable, std::filesystem::path homeFolder,
                      TServiceAccount account = {});

    /// As root: creates the service's account when it does not exist (a
    /// system account whose home is the service's folder, no login), makes
    /// what the service writes and gives it to that account. Then writes
    /// the unit and enables it. Without root the account and the ownership
    /// are left undone, and said so. Messages go to `message` (the caller
    /// shows them unless silent). Answers whether every step worked.
    bool Install(std::string &message);
    /// Disables the unit and removes it.
    bool Uninstall(std::string &message);

    /// The unit text.
    std::string UnitText() const;
    std::filesystem::path UnitPath() const { return m_unitFolder / m_unit.name; }

    /// The account the unit names.
    const std::string &AccountName() const { return m_account.name; }

private:
    bool systemctl(const std::vector<std::string> &arguments, std::string &message);
    bool prepareAccount(std::string &message);

    TServiceUnit m_unit;
    TServiceAccount m_account;
    std::filesystem::path m_unitFolder;
    std::string m_systemctl;
    std::filesystem::path m_executable;
    std::filesystem::path m_homeFolder;
};

/// INSTALL or UNINSTALL of a service program: runs the installer, prints its
/// messages (standard output, or standard error on failure) unless SILENT,
/// logs a failure, and answers the program's exit code (0 or 1).
int RunServiceCommand(const TServiceCommand &command, TServiceInstaller &installer);

/// Runs a program with an argument vector (found on PATH when it has no
/// "/"), waiting for it; answers its exit code, or -1 when it cannot start.
int RunAndWait(const std::vector<std::string> &argv);

} // namespace zel

#pragma once

#include <cstdint>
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
    /// Why the line cannot be followed (an unknown argument, INSTALL and
    /// UNINSTALL together); empty when it can.
    std::string Erro() const;
};

/// The unit a service registers: its file name ("ServiceNota.service"),
/// the description systemd shows ("ZEL - Server NFe"), the system account
/// it runs under, what of its home folder it writes (folders end in "/"),
/// which is all that account owns there, and its settings files: the
/// installer reads them as root, so they stay root's and the service reads
/// them through its group. `asksSocketOwners`: it asks the kernel whose
/// its loopback clients are (socket-diagnostic netlink), which its unit
/// then allows beside IPv4, IPv6 and local sockets.
struct TServiceUnit {
    std::string name;
    std::string displayName;
    std::string account;
    std::vector<std::string> written;
    std::vector<std::string> settings;
    bool asksSocketOwners = false;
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
/// (no new privileges, a private /tmp and /dev, the system and the users'
/// homes read-only but for what the service writes, no capabilities, the
/// kernel's settings out of reach, the system calls of a network service
/// only), and stops it with SIGTERM. The unit folder and the systemctl
/// command are settings; systemctl and useradd are started with an
/// argument vector, and as root only when the settings files naming them
/// can be changed by root alone.
class TServiceInstaller {
public:
    TServiceInstaller(TServiceUnit unit, std::filesystem::path unitFolder, std::string systemctl,
                      std::filesystem::path executable, std::filesystem::path homeFolder,
                      TServiceAccount account = {});

    /// As root: refuses settings files another account could have changed,
    /// creates the service's account when it does not exist (a system
    /// account whose home is the service's folder, no login), makes what
    /// the service writes (folders 0750) and gives it to that account, with
    /// the plain files and folders an earlier run as root, or the service
    /// under its former account (the one the replaced unit names, or one
    /// whose home is the service's folder), left in them (by descriptors,
    /// never following a link), and leaves the settings files to root with
    /// the account's group (0640). An entry there of any other account
    /// refuses the install before anything changes, naming its folders and
    /// the command that hands them over. Then writes
    /// the unit, enables and (re)starts it. Without root the account and the
    /// ownership are left undone, and said so. Messages go to `message`
    /// (the caller shows them unless silent). Answers whether every step
    /// worked.
    bool Install(std::string &message);
    /// Stops and disables the unit and removes it; says what stays (the
    /// account, the folders it owns).
    bool Uninstall(std::string &message);

    /// The unit text.
    std::string UnitText() const;
    std::filesystem::path UnitPath() const { return m_unitFolder / m_unit.name; }

    /// The account the unit names.
    const std::string &AccountName() const { return m_account.name; }

    /// As root: whether the unit's settings files in `homeFolder`, and the
    /// folders above them, can be changed by root alone (a reason for each
    /// one that cannot goes to `message`). Install and Uninstall check it
    /// first; a program that adjusts its settings file when reading it
    /// checks before that.
    static bool SettingsAreRoots(const TServiceUnit &unit, const std::filesystem::path &homeFolder,
                                 std::string &message);

    /// The port the service listens on: one below 1024 keeps the one
    /// capability that binds it.
    void SetPort(std::uint16_t port) { m_port = port; }

private:
    bool systemctl(const std::vector<std::string> &arguments, std::string &message);
    bool prepareAccount(std::string &message);
    std::string leftBehind() const;

    TServiceUnit m_unit;
    TServiceAccount m_account;
    std::filesystem::path m_unitFolder;
    std::string m_systemctl;
    std::filesystem::path m_executable;
    std::filesystem::path m_homeFolder;
    std::uint16_t m_port = 0;
};

/// INSTALL or UNINSTALL of a service program: runs the installer, prints its
/// messages (standard output, or standard error on failure) unless SILENT,
/// logs a failure (not as root: root reports to the terminal alone), and
/// answers the program's exit code (0 or 1).
int RunServiceCommand(const TServiceCommand &command, TServiceInstaller &installer);

/// Runs a program with an argument vector (found on PATH when it has no
/// "/"), waiting for it; answers its exit code, or -1 when it cannot start.
int RunAndWait(const std::vector<std::string> &argv);

} // namespace zel

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

// Real accounts of the system for the tests that run the programs as a
// store's accounts (as root, as CI is). Each is made under a unique name
// and removed at the end, even when the test fails.
namespace zel::testing {

/// A throwaway local account with its own group, also in `extraGroup`
/// when given. It is let through the closed folders above the test's
/// program with a search entry of its own for its life; no entry widens
/// what another may do, and when the last account (or
/// scripts/pass_through.sh run) holding a folder ends, its list is as it
/// was. What a killed test left is undone when the next account or group
/// is made (SweepTestLeftovers).
class SystemAccount {
public:
    explicit SystemAccount(const std::string &extraGroup = {});
    ~SystemAccount();
    SystemAccount(const SystemAccount &) = delete;
    SystemAccount &operator=(const SystemAccount &) = delete;
    bool made() const { return m_made; }
    /// The closed folders it is let through.
    const std::vector<std::filesystem::path> &letThrough() const { return m_letThrough; }
    /// What useradd said when it could not make it.
    const std::string &why() const { return m_why; }
    const std::string &name() const { return m_name; }
    uid_t uid() const;
    gid_t gid() const;

private:
    std::string m_name;
    bool m_made = false;
    std::string m_why;
    // The closed folders above the test's own program that this account
    // is let through for its life.
    std::vector<std::filesystem::path> m_letThrough;
};

/// A throwaway group (a store's `loja`).
class SystemGroup {
public:
    SystemGroup();
    ~SystemGroup();
    SystemGroup(const SystemGroup &) = delete;
    SystemGroup &operator=(const SystemGroup &) = delete;
    bool made() const { return m_made; }
    const std::string &name() const { return m_name; }
    gid_t gid() const;

private:
    std::string m_name;
    bool m_made = false;
};

/// Undoes what killed tests and scripts/pass_through.sh runs left: the
/// accounts, groups and access entries recorded by a process that is gone,
/// and the engine and runtime folders of deleted accounts in the temporary
/// folders. Root only; nothing of a process still running is touched.
void SweepTestLeftovers();

/// Why the system's accounts cannot be made and used here (not root, or
/// setpriv, useradd or groupadd missing); empty when they can.
std::string AccountsUnavailable();

/// Two accounts of one group: a checkout shared by a store's shifts. Made
/// only where accounts can be (AccountsUnavailable).
class GroupOfTwo {
public:
    GroupOfTwo();
    /// Why they are not there (not root, a tool missing, not made); empty
    /// when they are.
    const std::string &unavailable() const { return m_why; }
    const SystemGroup &group() const { return *m_group; }
    const SystemAccount &first() const { return *m_first; }
    const SystemAccount &second() const { return *m_second; }

private:
    std::string m_why;
    std::optional<SystemGroup> m_group;
    std::optional<SystemAccount> m_first, m_second;
};

/// `/usr/bin/env` with the choices that are the test process's own taken
/// out, for a program started as another account or as a technician
/// starts it: the engine's root and lock folders, the runtime folder, the
/// home, and the temporary folder (a runner's own TMPDIR may be closed to
/// the account; without one the programs use /tmp, which every account
/// may use).
std::vector<std::string> clearedEnvironment();

/// `args` run as `account` (its uid, its groups), with the environment
/// cleared (clearedEnvironment, and the chosen schema package),
/// HOME=/tmp and `env` added.
std::vector<std::string> runAsAccount(const std::string &account, std::vector<std::string> args,
                                      std::vector<std::string> env = {});

/// Files under `folder` that do not belong to `uid`, each with its owner.
std::vector<std::string> notOwnedBy(const std::filesystem::path &folder, uid_t uid);

} // namespace zel::testing

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Real accounts of the system for the tests that run the programs as a
// store's accounts (as root, as CI is). Each is made under a unique name
// and removed at the end, even when the test fails.
namespace zel::testing {

/// A throwaway local account with its own group, also in `extraGroup`
/// when given.
class SystemAccount {
public:
    explicit SystemAccount(const std::string &extraGroup = {});
    ~SystemAccount();
    SystemAccount(const SystemAccount &) = delete;
    SystemAccount &operator=(const SystemAccount &) = delete;
    bool made() const { return m_made; }
    /// What useradd said when it could not make it.
    const std::string &why() const { return m_why; }
    const std::string &name() const { return m_name; }
    uid_t uid() const;
    gid_t gid() const;

private:
    std::string m_name;
    bool m_made = false;
    std::string m_why;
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

/// Why the system's accounts cannot be made and used here (not root, or
/// setpriv, useradd or groupadd missing); empty when they can.
std::string AccountsUnavailable();

/// Two accounts of one group: a checkout shared by a store's shifts.
struct GroupOfTwo {
    SystemGroup group;
    SystemAccount first{group.name()};
    SystemAccount second{group.name()};
    /// Why they could not be made; empty when they were.
    std::string unavailable() const;
};

/// `args` run as `account` (its uid, its groups), with the environment
/// cleared of the choices that are the test process's own (the engine's
/// root and lock folders, the runtime folder, the home), HOME=/tmp and
/// `env` added.
std::vector<std::string> runAsAccount(const std::string &account, std::vector<std::string> args,
                                      std::vector<std::string> env = {});

} // namespace zel::testing

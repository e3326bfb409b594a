#pragma once

// Local accounts for tests that run the installed programs as the store's
// accounts (root only), and what of a folder another account owns.

#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::testing {

// A throwaway local account (and its group), removed at the end even when
// the test fails.
class Account {
public:
    explicit Account(const std::string &extraGroup = {})
        : m_name("zeltst" + zel::testing::randomText(6))
    {
        for (char &c : m_name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::vector<std::string> args{"useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin"};
        if (!extraGroup.empty())
            args.insert(args.end(), {"--groups", extraGroup});
        args.push_back(m_name);
        const auto r = zel::testing::runProgram(args);
        m_made = r.exitCode == 0;
        m_why = r.output;
    }
    ~Account()
    {
        if (!m_made)
            return;
        if (const passwd *pw = ::getpwnam(m_name.c_str())) {
            std::error_code ec;
            std::filesystem::remove_all("/tmp/zel-firebird-" + std::to_string(pw->pw_uid), ec);
        }
        zel::testing::runProgram({"userdel", m_name});
    }
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;
    bool made() const { return m_made; }
    const std::string &why() const { return m_why; }
    const std::string &name() const { return m_name; }
    uid_t uid() const { return ::getpwnam(m_name.c_str())->pw_uid; }

private:
    std::string m_name;
    bool m_made = false;
    std::string m_why;
};

// Files under `folder` that do not belong to `uid`.
inline std::vector<std::string> notOwnedBy(const std::filesystem::path &folder, uid_t uid)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && info.st_uid != uid)
            found.push_back(it->path().string() + " (uid " + std::to_string(info.st_uid) + ")");
    }
    return found;
}

} // namespace zel::testing

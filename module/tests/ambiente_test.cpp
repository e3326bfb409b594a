#include "module/receipts/ambiente.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using zel::ferrant::GetActivePrinterName;
using zel::ferrant::GetTempFolder;

/// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST(Ambiente, TempFolderIsTmpdirOrTmp)
{
    {
        ScopedEnv env("TMPDIR", "/var/tmp/loja");
        EXPECT_EQ(GetTempFolder(), "/var/tmp/loja");
    }
    {
        ScopedEnv env("TMPDIR", "");
        EXPECT_EQ(GetTempFolder(), "/tmp");  // never the root folder
    }
    {
        ScopedEnv env("TMPDIR", nullptr);
        EXPECT_EQ(GetTempFolder(), "/tmp");
    }
}

TEST(Ambiente, NoPrintingSystemMeansNoPrinterName)
{
    // A scheduler address where nothing listens, and no lpoptions of the user.
    ScopedEnv server("CUPS_SERVER", "127.0.0.1:9");
    ScopedEnv home("HOME", "/nonexistent");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GetActivePrinterName(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace

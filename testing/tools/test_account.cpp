// test-account hold DIR: makes a throwaway account (testing::SystemAccount,
// let through the closed folders above this program), writes "NAME UID" to
// DIR/account, and keeps it until DIR/end exists (or ten minutes pass),
// then removes it as a test does at its end.
// test-account sweep: undoes what killed tests left (SweepTestLeftovers,
// SweepTempDirs), as the next account or temporary folder made does before
// it starts.
// test-account probe: exits 0 (whoever reaches this program may run it).

#include "testing/system_account.h"
#include "testing/temp_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "probe")
        return 0;
    if (what == "sweep") {
        zel::testing::SweepTestLeftovers();
        zel::testing::SweepTempDirs();
        return 0;
    }
    if (what != "hold" || argc != 3) {
        std::fprintf(stderr, "usage: %s hold DIR | sweep | probe\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[2];
    zel::testing::SystemAccount account;
    if (!account.made()) {
        std::fprintf(stderr, "cannot make an account: %s\n", account.why().c_str());
        return 1;
    }
    zel::testing::writeFile(dir / "account.tmp", account.name() + " " + std::to_string(account.uid()) + "\n");
    std::filesystem::rename(dir / "account.tmp", dir / "account");
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!std::filesystem::exists(dir / "end") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

/*
 * Produces a set of test certificates by running a shell script into a folder, and returns their
 * paths with the fixed values that go with them. A file lock and a marker file let several
 * processes share one folder: the first to take the lock runs the script, and later ones find the
 * marker and only fill in the paths. The process-wide accessor picks the folder once and keeps the
 * result in a static.
 */
#include "testing/test_certificates.h"

#include "testing/temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zel::testing {

namespace {

// Runs the script with the output folder as its one argument and blocks until it ends; a non-zero
// exit or death by a signal throws.
void runScript(const std::filesystem::path &script, const std::filesystem::path &out)
{
    std::string bash = "/bin/bash", s = script.string(), o = out.string();
    std::vector<char *> argv{bash.data(), s.data(), o.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + s);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("making the test certificates failed: " + s);
}

} // namespace

TestCertificates certificatesIn(const std::filesystem::path &f)
{
    // Made once per folder, under a lock shared by parallel processes.
    const auto script = std::filesystem::path{ZEL_SOURCE_DIR} / "testing/certs/make_test_certs.sh";
    std::filesystem::create_directories(f.parent_path());
    // The lock file sits beside the folder, not in it, because the folder may be deleted and
    // remade while the lock is held.
    const std::string lockName = f.string() + ".lock";
    // Close-on-exec keeps the script and its children from inheriting the descriptor, which would
    // hold the lock after this process closes it.
    const int lock = ::open(lockName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            ::close(lock);
        throw std::runtime_error("cannot lock " + lockName);
    }
    try {
        // The marker is written last, so a folder left by an interrupted or failed run lacks it
        // and is rebuilt from nothing by the next caller.
        if (!std::filesystem::exists(f / "done")) {
            std::filesystem::remove_all(f);
            runScript(script, f);
            writeFile(f / "done", "");
        }
    } catch (...) {
        ::close(lock);
        throw;
    }
    ::close(lock);
    TestCertificates certs;
    certs.folder = f;
    certs.password = "1234";
    certs.cnpj = "11222333000181";
    certs.storeName = "ZEL COMERCIO LTDA";
    certs.caPem = f / "ca.pem";
    certs.caKey = f / "ca.key";
    certs.storePem = f / "store.pem";
    certs.storeKey = f / "store.key";
    certs.storePfx = f / "store.pfx";
    certs.storeLegacyPfx = f / "store-legacy.pfx";
    certs.expiredPem = f / "expired.pem";
    certs.expiredPfx = f / "expired.pfx";
    certs.serverPem = f / "server.pem";
    certs.serverKey = f / "server.key";
    certs.otherCaPem = f / "other-ca.pem";
    certs.otherServerPem = f / "other-server.pem";
    certs.otherServerKey = f / "other-server.key";
    return certs;
}

const TestCertificates &testCertificates()
{
    static std::once_flag once;
    static TestCertificates certs;
    // If making the set throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        // A demonstration store keeps its set in its own folder and hands it
        // to the doubles it starts.
        if (const char *folder = std::getenv("ZEL_TEST_CERTS_DIR"); folder && *folder) {
            certs = certificatesIn(folder);
            return;
        }
        // Every test runs in its own process; making the set once per
        // version of the script keeps the suite fast. The certificates are
        // valid for two years.
        const auto script = std::filesystem::path{ZEL_SOURCE_DIR} / "testing/certs/make_test_certs.sh";
        // The hash of the script's text is part of the folder name, so an edited script gets a new
        // folder instead of reusing the old set.
        const std::size_t version = std::hash<std::string>{}(readFile(script));
        certs = certificatesIn(std::filesystem::temp_directory_path() /
                               ("zel-test-certs-" + std::to_string(::getuid()) + "-" + std::to_string(version)));
    });
    return certs;
}

} // namespace zel::testing

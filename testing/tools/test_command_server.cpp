// A command server that echoes every request, for the tests that must run
// the server in a process of its own: under a thread or descriptor limit,
// or to read its peak resident memory.
//
//   test-command-server --home DIR [--max-connections N] [--idle-ms N]
//       [--bytes-in-flight N] [--send-timeout-ms N] [--max-threads N]
//       [--max-files N] [--address-space-headroom BYTES]
//
// It listens on 127.0.0.1 on a free port, writes the port to DIR/port and
// runs until SIGTERM or SIGINT, then stops and exits 0. --max-threads sets
// the process limit; run as root, the program first takes a user id of its
// own (root is not held to that limit, and the limit counts every process
// of the user). --address-space-headroom limits the address space to what
// the process uses at start plus that many bytes.
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/net/server.h"

#include "testing/tools/tool_support.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A user id no account has, different for runs at the same time.
uid_t ownUserId()
{
    return static_cast<uid_t>(50000 + ::getpid() % 15000);
}

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::filesystem::path home;
    zel::net::ServerLimits limits;
    long maxThreads = 0;
    long maxFiles = 0;
    long addressSpaceHeadroom = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--home")
            home = value;
        else if (option == "--max-connections")
            limits.maxConnections = std::stoul(value);
        else if (option == "--idle-ms")
            limits.idleTimeout = std::chrono::milliseconds{std::stol(value)};
        else if (option == "--bytes-in-flight")
            limits.maxBytesInFlight = std::stoul(value);
        else if (option == "--send-timeout-ms")
            limits.sendTimeout = std::chrono::milliseconds{std::stol(value)};
        else if (option == "--max-threads")
            maxThreads = std::stol(value);
        else if (option == "--max-files")
            maxFiles = std::stol(value);
        else if (option == "--address-space-headroom")
            addressSpaceHeadroom = std::stol(value);
        else {
            std::fprintf(stderr, "opção desconhecida: %s\n", option.c_str());
            return 2;
        }
    }
    if (home.empty()) {
        std::fprintf(stderr, "uso: test-command-server --home DIR [opções]\n");
        return 2;
    }
    if (maxThreads > 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(ownUserId()) != 0 || ::setuid(ownUserId()) != 0)) {
            std::perror("setuid");
            return 3;
        }
        if (!setLimit(RLIMIT_NPROC, static_cast<rlim_t>(maxThreads))) {
            std::perror("setrlimit");
            return 3;
        }
    }
    if (maxFiles > 0 && !setLimit(RLIMIT_NOFILE, static_cast<rlim_t>(maxFiles))) {
        std::perror("setrlimit");
        return 3;
    }
    zel::setHomeFolder(home);
    zel::SetLogProgramName("test-command-server");
    if (addressSpaceHeadroom > 0) {
        std::ifstream status{"/proc/self/status"};
        std::string line;
        long sizeKiB = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                sizeKiB = std::stol(line.substr(7));
        if (!setLimit(RLIMIT_AS, static_cast<rlim_t>(sizeKiB) * 1024 + static_cast<rlim_t>(addressSpaceHeadroom))) {
            std::perror("setrlimit");
            return 3;
        }
    }

    const sigset_t stopSignals = zel::testing::BlockStopSignals();

    zel::net::TServer server{limits};
    server.SetPort(0);
    server.Start();
    {
        const std::filesystem::path part = home / "port.part";
        std::ofstream{part} << server.Port() << "\n";
        std::filesystem::rename(part, home / "port");
    }
    zel::testing::WaitForStopSignal(stopSignals);
    server.Stop();
    return 0;
}

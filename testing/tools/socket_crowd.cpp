// socket-crowd ROWS [LONGEST_SECONDS]: a neighbour holding sockets, up to
// ROWS rows of the kernel's table of TCP sockets: pairs of connections on
// 127.0.0.1, both ends held (two rows each), as many as its limit of open
// descriptors allows. Prints "rows <held>" once they are all established,
// then holds them until it is killed, its parent ends, or LONGEST_SECONDS
// (default 600) have passed. Every socket closes with a reset, so that it
// leaves no time-wait row behind, however it ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Descriptors left for the program itself (its standard ones, the listener).
constexpr long kSpareDescriptors = 32;

int resetOnClose(int fd)
{
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: socket-crowd ROWS [LONGEST_SECONDS]\n");
        return 2;
    }
    const long wanted = std::atol(argv[1]);
    const unsigned longest = argc == 3 ? static_cast<unsigned>(std::atol(argv[2])) : 600U;
    // Never outlives whoever started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const long room = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - kSpareDescriptors;
    const long pairs = std::max(0L, std::min(wanted, room) / 2);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 4096) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("socket-crowd: listener");
        return 1;
    }
    std::vector<int> held;
    held.reserve(static_cast<std::size_t>(pairs) * 2);
    for (long i = 0; i < pairs; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            break;
        resetOnClose(client);
        if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            break;
        }
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (server < 0) {
            ::close(client);
            break;
        }
        held.push_back(client);
        held.push_back(resetOnClose(server));
    }
    ::close(listener);
    std::printf("rows %zu\n", held.size());
    std::fflush(stdout);
    ::alarm(longest); // its default action ends the program
    while (true)
        ::pause();
}

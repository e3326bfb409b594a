#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zel::testing {

namespace fs = std::filesystem;

std::optional<int> reap(pid_t pid, bool wait)
{
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r == 0)
            return std::nullopt;
        if (errno != EINTR)
            return -1;
    }
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, const fs::path &logFile,
            int extraFd)
{
    if (args.empty())
        throw std::runtime_error("no program to start");
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string log = logFile.string();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // A group of its own: a Ctrl-C at a terminal reaches only the
        // program that owns the child, which stops it in its turn.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // A parent that takes its signals with sigwait blocks them; the
        // child must still stop on SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (extraFd >= 0)
            ::dup2(extraFd, 3);   // dup2 clears close-on-exec
        // Nothing else of the parent's: the embedded engine opens its files
        // without close-on-exec.
        ::close_range(extraFd >= 0 ? 4 : 3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);   // both sides, so no signal finds the group missing
    return pid;
}

} // namespace zel::testing

#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

// The invoice service program in the foreground on a free port of
// 127.0.0.1 (its home's Cobrel.ini says "Porta=0"), killed at the end.
namespace zel::testing {

class CobrelChild {
public:
    CobrelChild(const std::filesystem::path &program, const std::filesystem::path &home)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> args{program.string(), "--home", home.string()};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
        if (rc != 0)
            throw std::runtime_error("cobrel não iniciou");
    }
    ~CobrelChild()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_out);
    }
    CobrelChild(const CobrelChild &) = delete;
    CobrelChild &operator=(const CobrelChild &) = delete;

    /// The port of its banner ("Cobrel ouvindo em 127.0.0.1:<port>"); 0
    /// when none came within 20 s.
    std::uint16_t port()
    {
        std::string text;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const auto fim = text.find('\n');
        const auto doisPontos = text.rfind(':', fim);
        if (fim == std::string::npos || doisPontos == std::string::npos)
            return 0;
        return static_cast<std::uint16_t>(std::stoi(text.substr(doisPontos + 1, fim - doisPontos - 1)));
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

} // namespace zel::testing

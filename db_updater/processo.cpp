/*
 * Runs one program with posix_spawnp and gathers what it prints. The caller's variables are laid
 * over a copy of the environment, a pipe takes both output streams, and the parent reads that pipe
 * to its end before it reaps the child. When the pipe or the start fails, the result keeps its
 * code of -1 and carries the system's error text as output.
 */
#include "db_updater/processo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zel::db_updater {

TSaidaProcesso ExecutarPrograma(const std::vector<std::string> &argumentos,
                                const std::vector<std::pair<std::string, std::string>> &ambiente)
{
    TSaidaProcesso resultado;
    if (argumentos.empty())
        return resultado;

    std::vector<std::string> variaveis;
    for (char **e = environ; *e; ++e) {
        std::string_view v{*e};
        // A variable the caller also gives is left out here, so the child sees one entry for it.
        // The '=' check keeps PATHX when only PATH is given.
        bool substituida = false;
        for (const auto &[nome, valor] : ambiente)
            substituida = substituida || (v.starts_with(nome) && v.size() > nome.size() && v[nome.size()] == '=');
        if (!substituida)
            variaveis.emplace_back(v);
    }
    for (const auto &[nome, valor] : ambiente)
        variaveis.push_back(nome + "=" + valor);
    // Both arrays point into variaveis and copia, which must not change from here until the spawn.
    std::vector<char *> envp, argv;
    for (auto &v : variaveis)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> copia = argumentos;
    for (auto &a : copia)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) {
        resultado.saida = std::strerror(errno);
        return resultado;
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], 2);
    // Only the standard streams: the embedded engine's files are open
    // without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    pid_t pid = 0;
    const int erro = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    ::close(canal[1]);
    if (erro != 0) {
        ::close(canal[0]);
        resultado.saida = argumentos[0] + ": " + std::strerror(erro);
        return resultado;
    }
    // The write end is closed by now, or read would not report the end. Reading comes before
    // waitpid because a child that fills the pipe blocks until it is drained.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(canal[0], buffer, sizeof buffer);
        if (n > 0)
            resultado.saida.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(canal[0]);
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code.
    resultado.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return resultado;
}

} // namespace zel::db_updater

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zel::db_updater {

struct TSaidaProcesso {
    int codigo = -1;     // exit code; -1 when the program could not run
    std::string saida;   // standard output and error together
};

/// Runs a program found on PATH with an argument vector (never a shell),
/// with the given variables added to the environment (credentials travel
/// there, not on the command line), and waits for it.
TSaidaProcesso ExecutarPrograma(const std::vector<std::string> &argumentos,
                                const std::vector<std::pair<std::string, std::string>> &ambiente = {});

} // namespace zel::db_updater

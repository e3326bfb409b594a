#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The checkout program's own settings, "Tessik.ini" in its home folder:
//   [Servico] Host=127.0.0.1  Porta=2525     the invoice service
//             EsperaNota=30 (s)  EsperaConexao=2000 (ms): the waits for its
//             answer and for a new link
//   [Lumaro]  Caminho=<program folder>/lumaro  the sync agent
//   [TEF]     CnpjSoftwareHouse=              the software house's CNPJ the
//             TEF client is configured with (digits; empty by default)
// Everything else lives in the database (PONTOVENDA, CONFIG).
namespace zel::checkout {

struct TTessikSettings {
    std::string ServicoHost = "127.0.0.1";
    std::uint16_t ServicoPorta = 2525;
    std::int64_t EsperaNotaMs = 30000;
    std::int64_t EsperaConexaoMs = 2000;
    std::filesystem::path Lumaro;
    std::string CnpjSoftwareHouse;

    /// Reads the file; a missing file or key keeps the default, a port that
    /// is not a number between 1 and 65535 too, and a wait that is not a
    /// number between 1 and 3600 s.
    static TTessikSettings Load(const std::filesystem::path &homeFolder, const std::filesystem::path &programFolder);
};

/// Starts the sync agent in the background unless its window answers:
/// `agent -M` plus `--home DIR` when the checkout runs with a home of its
/// own. No shell is involved. Answers whether it started one; a failure is
/// logged ("Falha ao abrir Lumaro.exe. ") and the checkout goes on.
bool VerificaClient(const std::filesystem::path &agent, const std::string &home);

} // namespace zel::checkout

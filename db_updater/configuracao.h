#pragma once

#include <filesystem>
#include <string>

namespace zel::db_updater {

/// The updater's settings, from "Rivoldt.ini" in its home folder:
///
///     [Banco]
///     PastaDados=/opt/zel/Tessik/DADOS   ; holds $ZELOFF.FDB and ZELOFF.FDB
///     Usuario=SYSDBA
///     Senha=plumtrees
///     [Backup]
///     Gbak=gbak
///
/// A missing file or key keeps the default.
struct TConfiguracao {
    std::filesystem::path pastaDados = "/opt/zel/Tessik/DADOS";
    std::string usuario = "SYSDBA";
    std::string senha = "plumtrees";
    std::string gbak = "gbak";
    /// Where the run's log file goes: the home folder.
    std::filesystem::path pastaPrograma;

    /// The reference database shipped with the checkout.
    std::filesystem::path ArquivoOrigem() const { return pastaDados / "$ZELOFF.FDB"; }
    /// The checkout's own database.
    std::filesystem::path ArquivoDestino() const { return pastaDados / "ZELOFF.FDB"; }
};

inline constexpr const char *ArquivoConfiguracao = "Rivoldt.ini";

/// Reads `home`/Rivoldt.ini; `pastaPrograma` becomes `home`.
TConfiguracao LerConfiguracao(const std::filesystem::path &home);

} // namespace zel::db_updater

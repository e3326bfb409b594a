#pragma once

#include "db_updater/configuracao.h"
#include "db_updater/perguntas.h"

#include <ctime>
#include <filesystem>
#include <string>

namespace zel::db_updater {

enum class EResultadoBackup {
    Feito,       // the copy is in the Backup folder
    SemArquivo,  // the database file does not exist (the run goes on)
    Falhou,      // the copy failed (the run stops)
};

struct TResultadoBackup {
    EResultadoBackup resultado = EResultadoBackup::Falhou;
    std::filesystem::path arquivo; // the backup
    std::string mensagem;          // why it failed
};

/// The key file that holds the database's column key, beside it.
std::filesystem::path ArquivoChave(const std::filesystem::path &banco);

/// Copies the database `FileName` into "Backup/" beside it, under a name of
/// its own for every run ("ZELOFF_2026-12-24_18-50-02.FDB", see
/// NomeBackup), so that no earlier backup is ever replaced. The copy is made
/// by the database engine (gbak backup, then a restore into the Backup
/// folder), never as a file copy, so a database another program has open
/// still yields a consistent database that opens; the file takes its name
/// only once complete. The key file goes along under the copy's name +
/// ".key" (mode 0600).
TResultadoBackup FazerBackup(const std::filesystem::path &FileName, const TConfiguracao &cfg, IPerguntas &perguntas);

/// The backup name of `banco` in `pasta` for a run at `quando` (local
/// time): its stem, "_", "yyyy-mm-dd_hh-mm-ss", its extension; "_2", "_3"...
/// after the time when that name, or its key file, is taken.
std::filesystem::path NomeBackup(const std::filesystem::path &pasta, const std::filesystem::path &banco,
                                 std::time_t quando);

} // namespace zel::db_updater

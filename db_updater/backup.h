#pragma once

#include "db_updater/configuracao.h"
#include "db_updater/perguntas.h"

#include <filesystem>
#include <string>

namespace zel::db_updater {

enum class EResultadoBackup {
    Feito,       // the copy is in the Backup folder
    SemArquivo,  // the database file does not exist (the run goes on)
    Mantido,     // today's backup exists and the user kept it
    Falhou,      // the copy failed (the run stops)
};

struct TResultadoBackup {
    EResultadoBackup resultado = EResultadoBackup::Falhou;
    std::filesystem::path arquivo; // the backup
    std::string mensagem;          // why it failed
};

/// The key file that holds the database's column key, beside it.
std::filesystem::path ArquivoChave(const std::filesystem::path &banco);

/// Copies the database `FileName` to "Backup/<name>" beside it. The copy is
/// made by the database engine (gbak backup, then a restore into the
/// Backup folder), never as a file copy, so a database another program has
/// open still yields a consistent database that opens; the previous backup
/// is replaced only once the new one is complete. The key file goes along
/// (mode 0600). When a backup exists whose file was last written on the
/// same day as the database, the user is asked whether to replace it.
TResultadoBackup FazerBackup(const std::filesystem::path &FileName, const TConfiguracao &cfg, IPerguntas &perguntas);

/// Whether two files were last written on the same local day.
bool MesmoDia(const std::filesystem::path &a, const std::filesystem::path &b);

} // namespace zel::db_updater

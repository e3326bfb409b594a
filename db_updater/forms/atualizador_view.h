#pragma once

#include "db_updater/perguntas.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zel::db_updater {

/// Everything the wizard asks or shows outside its own pages: the
/// dialogs, the file chooser and the log viewer. Tests answer it.
class IAtualizadorView : public IPerguntas {
public:
    /// An error message (a run ended by an exception).
    virtual void Erro(const std::string &Texto) = 0;
    /// Lets the user pick a database file; nullopt when cancelled.
    virtual std::optional<std::filesystem::path> EscolherArquivo(const std::string &filtro,
                                                                 const std::string &arquivoInicial) = 0;
    /// Shows the log file to the user.
    virtual void AbrirLog(const std::filesystem::path &arquivo) = 0;
};

/// The real dialogs (QMessageBox, QFileDialog, the desktop's viewer). A
/// question asked from the run's thread is shown by the window's thread,
/// which the asking thread waits for.
class TAtualizadorDialogos : public IAtualizadorView {
public:
    bool Pergunta(const std::string &Texto) override;
    void Informa(const std::string &Texto) override;
    void Erro(const std::string &Texto) override;
    std::optional<std::filesystem::path> EscolherArquivo(const std::string &filtro,
                                                         const std::string &arquivoInicial) override;
    void AbrirLog(const std::filesystem::path &arquivo) override;
};

} // namespace zel::db_updater

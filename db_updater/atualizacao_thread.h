#pragma once

#include <QString>
#include <QThread>

// moc reads no further: the standard headers behind these hold C++20 it
// cannot parse, and it needs none of their types.
#ifndef Q_MOC_RUN
#include "db_updater/atualizador.h"

#include <filesystem>
#endif

namespace zel::db_updater {

/// Runs one update on its own thread and reports it by signal, so that
/// the window stays responsive and repaints while the run goes on.
/// Questions of the run (the backup's) reach the `perguntas` object from
/// this thread.
class TAtualizacaoThread : public QThread {
    Q_OBJECT
public:
    TAtualizacaoThread(TConfiguracao cfg, IPerguntas &perguntas, QObject *parent = nullptr);

    /// Sets what the next start() runs.
    void Preparar(std::filesystem::path origem, std::filesystem::path destino, bool backup);
    /// How the last run ended; read after finished().
    const TResultadoAtualizacao &Resultado() const { return m_resultado; }

signals:
    void fase(int numero, const QString &texto);
    void item(int posicao, int maximo, const QString &texto);
    void erros(int quantidade);
    void linhaLog(const QString &linha);

protected:
    void run() override;

private:
    TConfiguracao m_cfg;
    IPerguntas &m_perguntas;
    std::filesystem::path m_origem, m_destino;
    bool m_backup = false;
    TResultadoAtualizacao m_resultado;
};

} // namespace zel::db_updater

/*
 * Runs one TAtualizador on a worker thread: Preparar stores what to run, start() leads to run(),
 * and the updater's callbacks are sent on as Qt signals.
 */
#include "db_updater/atualizacao_thread.h"

namespace zel::db_updater {

TAtualizacaoThread::TAtualizacaoThread(TConfiguracao cfg, IPerguntas &perguntas, QObject *parent)
    : QThread(parent), m_cfg(std::move(cfg)), m_perguntas(perguntas)
{
}

// These members have no lock: call it before start(), not during a run.
void TAtualizacaoThread::Preparar(std::filesystem::path origem, std::filesystem::path destino, bool backup)
{
    m_origem = std::move(origem);
    m_destino = std::move(destino);
    m_backup = backup;
}

void TAtualizacaoThread::run()
{
    // The callbacks fire on the worker thread, so receivers of the window's thread need queued
    // delivery, Qt's default there.
    TEventosAtualizacao eventos;
    eventos.fase = [this](int numero, const std::string &texto) { emit fase(numero, QString::fromStdString(texto)); };
    eventos.item = [this](int posicao, int maximo, const std::string &texto) {
        emit item(posicao, maximo, QString::fromStdString(texto));
    };
    eventos.erros = [this](int quantidade) { emit erros(quantidade); };
    eventos.log = [this](const std::string &linha) { emit linhaLog(QString::fromStdString(linha)); };
    TAtualizador atualizador(m_cfg, m_perguntas, std::move(eventos));
    m_resultado = atualizador.Executar(m_origem, m_destino, m_backup);
}

} // namespace zel::db_updater

#pragma once

#include "common/db/connection.h"
#include "db_updater/configuracao.h"
#include "db_updater/perguntas.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zel::db_updater {

/// What a run reports while it works (called on the run's thread).
struct TEventosAtualizacao {
    /// A phase begins: its number (1..FasesAtualizacao) and text.
    std::function<void(int fase, const std::string &texto)> fase;
    /// The item `posicao` of `maximo` of the phase; `texto` names the object.
    std::function<void(int posicao, int maximo, const std::string &texto)> item;
    /// The count of failed statements changed.
    std::function<void(int erros)> erros;
    /// A line was added to the log.
    std::function<void(const std::string &linha)> log;
};

inline constexpr int FasesAtualizacao = 8;

/// The day's log file in `pasta`: "Atualiza_Dia<dd-mm-yyyy>.txt".
std::filesystem::path ArquivoLogDoDia(const std::filesystem::path &pasta);

/// How a run ended.
struct TResultadoAtualizacao {
    int comandosDDL = 0;   // structure statements issued (failed ones included)
    int erros = 0;         // failed statements
    bool versaoGravada = false;
    bool excecao = false;  // the run was ended by an exception
    std::string mensagem;  // the exception's message
    std::filesystem::path arquivoLog;  // empty when the log could not be saved
    std::string avisoLog;  // why the log was not saved: a warning, the database's fate is above
};

/// Brings a checkout's database (the target) up to the structure of the
/// reference database (the source): it reads the source's system tables,
/// looks every object up in the target and issues the DDL for what is
/// missing (tables, columns, keys, indexes, foreign keys, generators,
/// triggers, external functions, views); it never drops a table or column
/// nor changes one. Then the data fixes of the versions the database has
/// passed, and, only when no statement failed, the new version in VERSAO.
///
/// Each statement runs on its own and commits on its own; a failed one is
/// logged with its object, statement and error, counted, and the run goes
/// on. Meant to run on a worker thread; nothing here touches a widget.
class TAtualizador {
public:
    TAtualizador(TConfiguracao cfg, IPerguntas &perguntas, TEventosAtualizacao eventos = {});

    /// One whole run: the backup when asked, the connections, the
    /// structure, the fixes, the version, and the log file. An exception
    /// (a database that does not open, a missing VERSAO table) ends it: the
    /// log is saved all the same with the message as its last line. A log
    /// that cannot be saved (a folder this account may not write) changes
    /// nothing of what happened to the database: it is `avisoLog`.
    TResultadoAtualizacao Executar(const std::filesystem::path &origem, const std::filesystem::path &destino,
                                   bool backup);

    // The steps of a run, also for tests.
    void Conectar(const std::filesystem::path &origem, const std::filesystem::path &destino);
    void Desconectar();
    void AtualizarBase();
    /// Runs one statement on the target; false (with `VErro_SQL` set and
    /// the error counted) when it fails. `Atipo` "A": directly.
    bool ExecutarSQL(const std::string &ATexto, char Atipo = 'A');
    /// The columns of an index, "A,B"; from the source when
    /// `DB_Origem_Destino` is 1, else from the target.
    std::string CamposChave(const std::string &xINDICE, int DB_Origem_Destino);
    void VerificarChavePrimaria(const std::string &tabela);
    std::string GetVersionSoft();
    bool SetVersionSoft();
    /// The fixes for a recorded version; answers how many gates ran.
    int AplicarCorrecoes(const std::string &versao);
    void Log(const std::string &xTexto);
    /// Saves the log as "Atualiza_Dia<dd-mm-yyyy>.txt" in the program's
    /// folder, replacing that day's earlier file; answers its path.
    std::filesystem::path GravaLog();
    std::filesystem::path ArquivoLog() const;

    const std::vector<std::string> &MemoLog() const { return m_log; }
    int vErrorsCount() const { return m_erros; }
    int ComandosDDL() const { return m_ddl; }
    bool VersaoGravada() const { return m_versaoGravada; }
    const std::string &VErro_SQL() const { return m_erroSql; }
    db::Connection &Database1() { return m_origem; }
    db::Connection &Database2() { return m_destino; }

private:
    struct TTipos;
    void fase(int numero, const std::string &texto);
    void item(const std::string &texto);
    /// A structure statement: counted, run, and on failure logged with
    /// its error line.
    bool criar(const std::string &comando, const std::string &linhaErro, const char *rotuloErro = "*****Erro: ");
    void logErro(const std::string &linhaErro, const std::string &comando, const char *rotuloErro = "*****Erro: ");
    std::string tipoColuna(const db::ResultSet &campos);
    std::string definicaoColuna(const db::ResultSet &campos);
    void carregarConjuntos();
    void Commit();

    void atualizarTabelas();
    void atualizarIndices();
    void atualizarChavesExternas();
    void atualizarGeradores();
    void atualizarTriggers();
    void atualizarFuncoes();
    void atualizarVisoes();

    TConfiguracao m_cfg;
    IPerguntas &m_perguntas;
    TEventosAtualizacao m_eventos;
    db::Connection m_origem;  // Database1
    db::Connection m_destino; // Database2
    std::vector<std::string> m_log;
    std::string m_erroSql;
    int m_erros = 0;
    int m_ddl = 0;
    bool m_versaoGravada = false;
    int m_itemPosicao = 0;
    int m_itemMaximo = 0;
    // Character sets of the source by id: name and default collation; its
    // collations by (set, id); the target's default character set.
    std::map<int, std::pair<std::string, std::string>> m_conjuntos;
    std::map<std::pair<int, int>, std::string> m_colacoes;
    std::string m_conjuntoPadraoDestino;
};

} // namespace zel::db_updater

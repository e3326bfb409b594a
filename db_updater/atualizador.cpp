/*
 * Brings a target Firebird database up to the structure of a source one. Each phase lists one kind
 * of object in the source's system tables, looks each up in the target and creates what is
 * missing; the version corrections follow, and the program's version is recorded if no error was
 * counted. Executar drives the run and turns exceptions into its result, while the phases share
 * the two connections, the log and the counters. A statement that fails is logged and counted, and
 * the run goes on. The phases drop nothing but an index whose definition differs.
 */
#include "db_updater/atualizador.h"

#include "common/db/database_error.h"
#include "common/util/datetime.h"
#include "db_updater/backup.h"
#include "db_updater/correcoes_versao.h"
#include "db_updater/ddl_texto.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zel::db_updater {

namespace fs = std::filesystem;

namespace {

// Tables of a report designer some databases carry; never keyed here.
constexpr std::array<std::string_view, 4> tabelasRelatorio{"RB_FOLDER", "RB_ITEM", "RB_FIELD", "RB_JOIN"};

// Referential actions a foreign key may name.
constexpr std::array<std::string_view, 4> acoesReferenciais{"CASCADE", "SET NULL", "SET DEFAULT", "NO ACTION"};

// Character-set and collation names go into DDL unquoted: accept only
// what such a name is made of.
bool nomeSimples(const std::string &nome)
{
    // A name such as WIN1252 passes; an empty one, or one with a space, a quote or a lower-case
    // letter, does not, and the callers then leave its clause out. The unsigned char parameter
    // keeps bytes above 127 within what std::isupper accepts.
    return !nome.empty() && std::all_of(nome.begin(), nome.end(), [](unsigned char c) {
        return std::isupper(c) || std::isdigit(c) || c == '_' || c == '$';
    });
}

std::string texto(const db::ResultSet &r, std::string_view coluna)
{
    return Apara(r.getString(coluna));
}

// The secondary indexes: not made for a constraint, on a user table.
constexpr const char *sqlIndices =
    "SELECT I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, I.RDB$UNIQUE_FLAG, I.RDB$INDEX_TYPE, I.RDB$EXPRESSION_SOURCE "
    "FROM RDB$INDICES I JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = I.RDB$RELATION_NAME "
    "WHERE (R.RDB$SYSTEM_FLAG <> 1 OR R.RDB$SYSTEM_FLAG IS NULL) "
    "AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC WHERE RC.RDB$INDEX_NAME = I.RDB$INDEX_NAME) ";

// RELC1 is the referring side, RELC2 the primary or unique key it refers to. Both come from the
// same system tables, so the aliases are what tells their columns apart. The text ends inside its
// WHERE, so that a caller can add either an ORDER BY or one more AND.
constexpr const char *sqlChavesExternas =
    "SELECT REFC.RDB$UPDATE_RULE AS REFC_UPDATE_RULE, REFC.RDB$DELETE_RULE AS REFC_DELETE_RULE, "
    "RELC1.RDB$RELATION_NAME AS RELC1_RELATION_NAME, RELC1.RDB$INDEX_NAME AS RELC1_INDEX_NAME, "
    "RELC1.RDB$CONSTRAINT_NAME AS RELC1_CONSTRAINT_NAME, RELC2.RDB$RELATION_NAME AS RELC2_RELATION_NAME, "
    "RELC2.RDB$INDEX_NAME AS RELC2_INDEX_NAME "
    "FROM RDB$REF_CONSTRAINTS REFC "
    "JOIN RDB$RELATION_CONSTRAINTS RELC1 ON RELC1.RDB$CONSTRAINT_NAME = REFC.RDB$CONSTRAINT_NAME "
    "JOIN RDB$RELATION_CONSTRAINTS RELC2 ON RELC2.RDB$CONSTRAINT_NAME = REFC.RDB$CONST_NAME_UQ "
    "WHERE RELC1.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' AND RELC2.RDB$CONSTRAINT_TYPE IN ('UNIQUE', 'PRIMARY KEY') ";

} // namespace

TAtualizador::TAtualizador(TConfiguracao cfg, IPerguntas &perguntas, TEventosAtualizacao eventos)
    : m_cfg(std::move(cfg)), m_perguntas(perguntas), m_eventos(std::move(eventos))
{
}

// ---------------------------------------------------------------------------
// One run

TResultadoAtualizacao TAtualizador::Executar(const fs::path &origem, const fs::path &destino, bool backup)
{
    // What an earlier run left (connections, log, counters, version flag) is cleared first, so one
    // object can run again. The listener is sent a 0 for the same reason: its error count starts
    // over too.
    TResultadoAtualizacao r;
    Desconectar();
    m_log.clear();
    m_erros = 0;
    m_ddl = 0;
    m_versaoGravada = false;
    if (m_eventos.erros)
        m_eventos.erros(0);
    const double inicio = Now();
    try {
        bool seguir = true;
        if (backup) {
            const TResultadoBackup b = FazerBackup(destino, m_cfg, m_perguntas);
            // A missing target only leaves a line in the log and the run goes on to Conectar. A
            // failed backup stops the update with one error counted and without an exception, so
            // `excecao` stays false; the log is still written.
            switch (b.resultado) {
            case EResultadoBackup::Feito:
                Log("Backup gravado em " + b.arquivo.string() +
                    (fs::exists(ArquivoChave(b.arquivo)) ? " (chave: " + ArquivoChave(b.arquivo).string() + ")" : ""));
                break;
            case EResultadoBackup::SemArquivo: Log("Backup não feito: arquivo " + destino.string() + " não encontrado"); break;
            case EResultadoBackup::Falhou:
                // Updating without the copy that was asked for is what the
                // backup is there to prevent.
                Log("Erro no Backup, atualização cancelada.");
                Log("*****Erro: " + b.mensagem);
                ++m_erros;
                if (m_eventos.erros)
                    m_eventos.erros(m_erros);
                seguir = false;
                break;
            }
        }
        if (seguir) {
            // In these masks mm is the month and nn the minutes.
            Log("Início da Atualização em " + FormatDateTime("dd/mm/yyyy hh:nn:ss", inicio) + "------------");
            Conectar(origem, destino);
            Log("Conexão Origem : " + origem.string());
            Log("Conexão Destino: " + destino.string());
            Log(std::string(56, '-'));
            AtualizarBase();
            Log("Fim Atualização - duração " + FormatDateTime("hh:nn:ss", Now() - inicio) + "-------------");
        }
    } catch (const std::exception &e) {
        // An exception ends the update but not this method: the counts reached so far still go
        // into the result and the log is still saved. It is not added to m_erros, so a caller has
        // to look at `excecao` as well as at `erros`. `mensagem` keeps its line breaks; only the
        // log's copy loses them.
        r.excecao = true;
        r.mensagem = e.what();
        // Firebird's messages run over several lines; the log keeps one.
        std::string linha = r.mensagem;
        std::replace(linha.begin(), linha.end(), '\n', ' ');
        Log(linha);
    }
    try {
        // A failure to close is dropped: thrown from here, it would lose the result and the log of
        // a run that is already over.
        Desconectar();
    } catch (const std::exception &) {
    }
    r.comandosDDL = m_ddl;
    r.erros = m_erros;
    r.versaoGravada = m_versaoGravada;
    // A log that cannot be saved does not make the update a failed one: the reason goes to
    // avisoLog, apart from the errors of the run.
    try {
        r.arquivoLog = GravaLog();
    } catch (const std::exception &e) {
        r.avisoLog = e.what();
    }
    return r;
}

void TAtualizador::Conectar(const fs::path &origem, const fs::path &destino)
{
    // The source is opened first, so when it fails the target is not touched. If the target fails,
    // the source stays open until Executar's own Desconectar closes it. One user and password
    // serve both.
    Desconectar();
    db::ConnectionParams p;
    p.user = m_cfg.usuario;
    p.password = m_cfg.senha;
    p.database = origem.string();
    m_origem = db::Connection::open(p);
    p.database = destino.string();
    m_destino = db::Connection::open(p);
}

void TAtualizador::Desconectar()
{
    // Each side is closed only if open, so this can be called at any point, also after a Conectar
    // that got only halfway.
    if (m_origem.isOpen())
        m_origem.close();
    if (m_destino.isOpen())
        m_destino.close();
}

void TAtualizador::AtualizarBase()
{
    // The order matters. The character sets come first because column definitions look them up.
    // Tables, with their primary and unique keys, come before the foreign keys that refer to them;
    // generators before the triggers that may draw from them; functions before the views that may
    // call them.
    carregarConjuntos();
    atualizarTabelas();
    atualizarIndices();
    atualizarChavesExternas();
    atualizarGeradores();
    atualizarTriggers();
    atualizarFuncoes();
    atualizarVisoes();

    fase(8, "Aplicando Correções da Versão");
    // GetVersionSoft has to read the version before SetVersionSoft adds a newer row: the old one
    // decides which corrections apply.
    AplicarCorrecoes(GetVersionSoft());
    // m_erros counts over the whole run, corrections included, so a single column refused in phase
    // 1 is enough to withhold the version.
    if (m_erros == 0) {
        m_versaoGravada = SetVersionSoft();
    } else {
        // The checkout sells only on a database at its version: a
        // half-updated one must not claim it.
        Log("Versão " + std::string{VersaoPrograma} + " não gravada: " + std::to_string(m_erros) +
            " erro(s) na atualização");
    }
}

// ---------------------------------------------------------------------------
// Statements and log

bool TAtualizador::ExecutarSQL(const std::string &ATexto, char Atipo)
{
    (void)Atipo; // "A", the only mode: straight on the target, committed on its own
    // Failure is a return value here, so that one refused statement does not stop the others. The
    // message stays in m_erroSql for the caller, who knows which line to log before it. The
    // look-ups of the phases use execute() instead: when one of those throws, the run ends in
    // Executar's catch.
    try {
        m_destino.executeRaw(ATexto);
        return true;
    } catch (const std::exception &e) {
        m_erroSql = e.what();
        ++m_erros;
        if (m_eventos.erros)
            m_eventos.erros(m_erros);
        return false;
    }
}

bool TAtualizador::criar(const std::string &comando, const std::string &linhaErro, const char *rotuloErro)
{
    // Counted before it runs, so comandosDDL is the number of statements tried, failed ones
    // included. The phases ignore the return value: what could not be created is still missing
    // from the target, and the next run finds it and tries again.
    ++m_ddl;
    if (ExecutarSQL(comando, 'A'))
        return true;
    logErro(linhaErro, comando, rotuloErro);
    return false;
}

void TAtualizador::logErro(const std::string &linhaErro, const std::string &comando, const char *rotuloErro)
{
    // Takes the reason from m_erroSql, so it must be called before another statement fails and
    // replaces that text.
    Log(linhaErro);
    Log(">>>>>SQL Executado: " + comando);
    // Firebird's message runs over several lines; the log gives it one.
    std::string erro = m_erroSql;
    std::replace(erro.begin(), erro.end(), '\n', ' ');
    Log(rotuloErro + erro);
}

void TAtualizador::Commit()
{
    // Every statement committed when it ran; the line keeps the log's shape.
    Log("COMMIT WORK...");
}

void TAtualizador::Log(const std::string &xTexto)
{
    // The line goes to the listener at once but to the disk only in GravaLog, when the run has
    // ended; until then m_log is the only copy.
    m_log.push_back(FormatDateTime("hh:nn:ss", Now()) + "  " + xTexto);
    if (m_eventos.log)
        m_eventos.log(m_log.back());
}

fs::path ArquivoLogDoDia(const fs::path &pasta)
{
    // The name holds the day and no time, so a second run on the same day gets the same file name,
    // and GravaLog replaces the earlier log.
    return pasta / ("Atualiza_Dia" + FormatDateTime("dd-mm-yyyy", Date()) + ".txt");
}

fs::path TAtualizador::ArquivoLog() const
{
    return ArquivoLogDoDia(m_cfg.pastaPrograma);
}

fs::path TAtualizador::GravaLog()
{
    // With an empty pastaPrograma no folder is made and the file lands in the current one. Errors
    // from making the folder or removing the old log are ignored, since opening the file shows
    // whether it can be written.
    const fs::path arquivo = ArquivoLog();
    std::error_code ec;
    if (!m_cfg.pastaPrograma.empty())
        fs::create_directories(m_cfg.pastaPrograma, ec);
    fs::remove(arquivo, ec);
    // Cleared so that a value left by some earlier call is not given as the reason; if it is still
    // 0 after a failure, the message goes without one.
    errno = 0;
    std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
    for (const auto &linha : m_log)
        saida << linha << "\r\n";
    saida.close();
    // Tested only after close(), which flushes the buffer: a full disk may not show before that. A
    // failure on any earlier line is still seen, because the stream keeps its error state.
    if (!saida) {
        // Nothing half-written stands as the day's log.
        fs::remove(arquivo, ec);
        throw std::runtime_error("não foi possível gravar o log " + arquivo.string() +
                                 (errno ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
    }
    return arquivo;
}

void TAtualizador::fase(int numero, const std::string &texto)
{
    // Both go back to 0; the phase sets m_itemMaximo itself once it knows how many rows its query
    // gave. Phase 8 reports no items, so there it stays 0.
    m_itemPosicao = 0;
    m_itemMaximo = 0;
    if (m_eventos.fase)
        m_eventos.fase(numero, texto);
}

void TAtualizador::item(const std::string &texto)
{
    // Counted before it is reported, so the first row is 1. A phase with a second text for the
    // same row takes the step back afterwards: on row 3 of 10 the second text goes out as 4, the
    // position returns to 3, and the next row is 4 again.
    ++m_itemPosicao;
    if (m_eventos.item)
        m_eventos.item(m_itemPosicao, m_itemMaximo, texto);
}

// ---------------------------------------------------------------------------
// Look-ups

std::string TAtualizador::CamposChave(const std::string &xINDICE, int DB_Origem_Destino)
{
    // 1 is the source; any other number is the target. The result lists the index's columns in key
    // order, as in "LOJA,NUMERO", and callers compare these strings whole, so the same columns in
    // another order make a different key. An index without segments gives an empty string.
    db::Connection &banco = DB_Origem_Destino == 1 ? m_origem : m_destino;
    auto r = banco.execute("SELECT RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = ? "
                           "ORDER BY RDB$FIELD_POSITION",
                           {xINDICE});
    std::string campos;
    for (r.first(); !r.eof(); r.next())
        campos += (campos.empty() ? "" : ",") + texto(r, "RDB$FIELD_NAME");
    return campos;
}

void TAtualizador::carregarConjuntos()
{
    // The names are read from the source because the ids looked up later are the source's. Only
    // the default character set is the target's: it is what a column created there gets when its
    // definition names none.
    m_conjuntos.clear();
    m_colacoes.clear();
    auto cs = m_origem.execute(
        "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$DEFAULT_COLLATE_NAME FROM RDB$CHARACTER_SETS");
    for (cs.first(); !cs.eof(); cs.next())
        m_conjuntos[cs.getInt(0)] = {texto(cs, "RDB$CHARACTER_SET_NAME"), texto(cs, "RDB$DEFAULT_COLLATE_NAME")};
    auto co = m_origem.execute("SELECT RDB$CHARACTER_SET_ID, RDB$COLLATION_ID, RDB$COLLATION_NAME FROM RDB$COLLATIONS");
    // Keyed by both ids, because collation ids are counted within each character set: the same id
    // under two sets means two collations.
    for (co.first(); !co.eof(); co.next())
        m_colacoes[{co.getInt(0), co.getInt(1)}] = texto(co, "RDB$COLLATION_NAME");
    auto padrao = m_destino.execute("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE");
    m_conjuntoPadraoDestino = texto(padrao, "RDB$CHARACTER_SET_NAME");
    // A database created without a character set has none recorded, which Firebird treats as NONE.
    if (m_conjuntoPadraoDestino.empty())
        m_conjuntoPadraoDestino = "NONE";
}

// A column's type as the source declares it: its user domain, or the
// type with its character set when that is not the target's default.
std::string TAtualizador::tipoColuna(const db::ResultSet &c)
{
    // Firebird makes a domain of its own, named RDB$ and a number, for a column declared by type;
    // any other name is a user's domain and stands in place of the type. No phase creates domains,
    // so the target must already have it.
    const std::string dominio = texto(c, "RDB$FIELD_SOURCE");
    if (!dominio.starts_with("RDB$"))
        return Identificador(dominio);
    // The expression is enough for a computed column: Firebird derives the type from it, so the
    // type and character set below are not needed.
    if (!c.isNull("RDB$COMPUTED_SOURCE"))
        return "COMPUTED BY " + c.getString("RDB$COMPUTED_SOURCE");
    const int tipo = c.getInt("RDB$FIELD_TYPE");
    const int subtipo = c.getInt("RDB$FIELD_SUB_TYPE");
    std::string t = TipoCampo(tipo, subtipo, c.getInt("RDB$SEGMENT_LENGTH"), c.getInt("RDB$FIELD_PRECISION"),
                              c.getInt("RDB$CHARACTER_LENGTH"), c.getInt("RDB$FIELD_SCALE"));
    // These are Firebird's codes for CHAR (14), VARCHAR (37) and BLOB (261), whose subtype 1 is
    // text; other types have no character set to declare.
    const bool textual = tipo == 14 || tipo == 37 || (tipo == 261 && subtipo == 1);
    if (textual && !c.isNull("RDB$CHARACTER_SET_ID")) {
        // A WIN1252 column gets no clause on a target whose default is WIN1252, but " CHARACTER
        // SET WIN1252" on a UTF8 one. An id missing from the map also leaves the clause out.
        auto cs = m_conjuntos.find(c.getInt("RDB$CHARACTER_SET_ID"));
        if (cs != m_conjuntos.end() && cs->second.first != m_conjuntoPadraoDestino && nomeSimples(cs->second.first))
            t += " CHARACTER SET " + cs->second.first;
    }
    return t;
}

std::string TAtualizador::definicaoColuna(const db::ResultSet &c)
{
    // The parts follow the order Firebird's grammar asks for: name, type, DEFAULT, NOT NULL,
    // COLLATE. DEF_NATIVE is the column's own default, stored with the word DEFAULT in it; one
    // that belongs to a user domain comes along with the domain's name.
    std::string d = Identificador(texto(c, "RDB$FIELD_NAME")) + " " + tipoColuna(c);
    if (!c.isNull("DEF_NATIVE"))
        d += "  " + Apara(c.getString("DEF_NATIVE"));
    if (c.getInt("NULLS1") == 1)
        d += " NOT NULL";
    const int tipo = c.getInt("RDB$FIELD_TYPE");
    // Only for a character column declared by type. The clause is written when the collation is
    // not the set's default: for UTF8 with the default collation UTF8, a column in UTF8 adds
    // nothing, while one in UNICODE_CI gets " COLLATE UNICODE_CI".
    if ((tipo == 14 || tipo == 37) && texto(c, "RDB$FIELD_SOURCE").starts_with("RDB$") &&
        !c.isNull("RDB$CHARACTER_SET_ID") && !c.isNull("RDB$COLLATION_ID")) {
        const int cs = c.getInt("RDB$CHARACTER_SET_ID");
        auto colacao = m_colacoes.find({cs, c.getInt("RDB$COLLATION_ID")});
        auto conjunto = m_conjuntos.find(cs);
        if (colacao != m_colacoes.end() && conjunto != m_conjuntos.end() &&
            colacao->second != conjunto->second.second && nomeSimples(colacao->second))
            d += " COLLATE " + colacao->second;
    }
    return d;
}

// ---------------------------------------------------------------------------
// Tables, columns and keys

void TAtualizador::atualizarTabelas()
{
    fase(1, "Atualizando Tabelas (TABLES)");
    Log("Atualizando Tabelas...");
    // User tables only: system tables, monitoring and security tables all
    // carry a system flag.
    auto tabelas = m_origem.execute("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                                    "AND RDB$VIEW_BLR IS NULL AND COALESCE(RDB$RELATION_TYPE, 0) = 0 "
                                    "ORDER BY RDB$RELATION_NAME");
    m_itemMaximo = static_cast<int>(tabelas.rowCount());
    for (tabelas.first(); !tabelas.eof(); tabelas.next()) {
        const std::string tabela = texto(tabelas, "RDB$RELATION_NAME");
        item("Analisando Tabela: " + tabela);
        auto campos = m_origem.execute(
            "SELECT A.RDB$FIELD_NAME, A.RDB$FIELD_SOURCE, B.RDB$FIELD_TYPE, B.RDB$SEGMENT_LENGTH, "
            "B.RDB$FIELD_SUB_TYPE, B.RDB$FIELD_LENGTH, B.RDB$FIELD_SCALE, B.RDB$DEFAULT_SOURCE AS DEF_DOM, "
            "A.RDB$DEFAULT_SOURCE AS DEF_NATIVE, A.RDB$NULL_FLAG AS NULLS1, B.RDB$NULL_FLAG AS NULLS2, "
            "B.RDB$SYSTEM_FLAG, B.RDB$DIMENSIONS, B.RDB$CHARACTER_LENGTH, B.RDB$FIELD_PRECISION, "
            "B.RDB$CHARACTER_SET_ID, COALESCE(A.RDB$COLLATION_ID, B.RDB$COLLATION_ID) AS RDB$COLLATION_ID, "
            "B.RDB$COMPUTED_SOURCE "
            "FROM RDB$RELATION_FIELDS A JOIN RDB$FIELDS B ON A.RDB$FIELD_SOURCE = B.RDB$FIELD_NAME "
            "WHERE A.RDB$RELATION_NAME = ? ORDER BY A.RDB$FIELD_POSITION",
            {tabela});
        // Decides between adding columns and creating the table. In a table that exists, a column
        // is looked up by name only, and one that is there stays as it is, whatever its type.
        const bool existe = !m_destino.execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {tabela}).empty();
        if (existe) {
            for (campos.first(); !campos.eof(); campos.next()) {
                const std::string campo = texto(campos, "RDB$FIELD_NAME");
                if (!m_destino
                         .execute("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = ?",
                                  {tabela, campo})
                         .empty())
                    continue;
                const std::string mensagem = "Criando Campo " + campo + " na Tabela " + tabela;
                item(mensagem);
                // Takes back the step item() has just made: the position counts tables, not the
                // columns added to them.
                --m_itemPosicao;
                Log(mensagem);
                criar("ALTER TABLE " + Identificador(tabela) + " ADD " + definicaoColuna(campos),
                      "Erro Criando Campo " + campo);
            }
        } else {
            // `campos` is ordered by position, so a new table gets its columns in the source's
            // order.
            std::string colunas;
            for (campos.first(); !campos.eof(); campos.next())
                colunas += (colunas.empty() ? "" : ", ") + definicaoColuna(campos);
            Log("Criando Tabela " + tabela);
            criar("CREATE TABLE " + Identificador(tabela) + " (" + colunas + ")", "Erro Criando Tabela " + tabela);
        }
        // Called for old and new tables alike: the CREATE TABLE above lists columns only, so a new
        // table gets its primary and unique keys from here.
        VerificarChavePrimaria(tabela);
    }
    Commit();
}

void TAtualizador::VerificarChavePrimaria(const std::string &tabela)
{
    if (std::find(tabelasRelatorio.begin(), tabelasRelatorio.end(), tabela) != tabelasRelatorio.end())
        return;
    auto chaves = m_origem.execute("SELECT RDB$CONSTRAINT_NAME, RDB$CONSTRAINT_TYPE, RDB$INDEX_NAME "
                                   "FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = ? "
                                   "AND RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE') ORDER BY RDB$CONSTRAINT_NAME",
                                   {tabela});
    for (chaves.first(); !chaves.eof(); chaves.next()) {
        const std::string nome = texto(chaves, "RDB$CONSTRAINT_NAME");
        const std::string tipo = texto(chaves, "RDB$CONSTRAINT_TYPE");
        // A constraint's columns are those of the index behind it, hence the look-up by index
        // name, here in the source and below in the target.
        const std::string campos = CamposChave(texto(chaves, "RDB$INDEX_NAME"), 1);
        // Matched by kind and columns: the names of keys declared without
        // one ("INTEG_nn") differ from database to database.
        auto existentes = m_destino.execute("SELECT RDB$INDEX_NAME FROM RDB$RELATION_CONSTRAINTS "
                                            "WHERE RDB$RELATION_NAME = ? AND RDB$CONSTRAINT_TYPE = ?",
                                            {tabela, tipo});
        bool existe = false;
        // With a source primary key on "ID", a target primary key on "ID" counts under any name,
        // but a UNIQUE on "ID" does not, because the query asks for the same kind.
        for (existentes.first(); !existe && !existentes.eof(); existentes.next())
            existe = CamposChave(texto(existentes, "RDB$INDEX_NAME"), 2) == campos;
        if (existe)
            continue;
        // A primary key on other columns in the target does not match either. Firebird then
        // refuses a second one, and that counts as an error, which withholds the version.
        std::string sql = "ALTER TABLE " + Identificador(tabela) + " ADD";
        // An INTEG name was given by Firebird, and the target may already use the same one for
        // another constraint. Left out, the target picks a free name itself.
        if (!nome.starts_with("INTEG"))
            sql += " CONSTRAINT " + Identificador(nome);
        sql += tipo.starts_with("PRIMARY") ? " PRIMARY KEY " : " UNIQUE ";
        sql += "(" + ListaIdentificadores(campos) + ")";
        Log("Criando Chave Primaria " + nome);
        criar(sql, "Erro Criando Chave Primaria " + nome);
        Commit();
    }
}

// ---------------------------------------------------------------------------
// Indexes and foreign keys

void TAtualizador::atualizarIndices()
{
    fase(2, "Atualizando Índices Secundários (INDEX)");
    Log("Atualizando Indices Secundários...");
    auto indices = m_origem.execute(std::string{sqlIndices} + "ORDER BY I.RDB$RELATION_NAME, I.RDB$INDEX_NAME");
    m_itemMaximo = static_cast<int>(indices.rowCount());
    for (indices.first(); !indices.eof(); indices.next()) {
        const std::string tabela = texto(indices, "RDB$RELATION_NAME");
        const std::string nome = texto(indices, "RDB$INDEX_NAME");
        // An index on an expression has no column segments, so it is compared and rebuilt by its
        // source text, the others by their column list.
        const bool expressao = !indices.isNull("RDB$EXPRESSION_SOURCE");
        const std::string fonte = expressao ? Apara(indices.getString("RDB$EXPRESSION_SOURCE")) : std::string{};
        const std::string campos = expressao ? std::string{} : CamposChave(nome, 1);
        item("Analisando Indice " + nome);
        auto alvo = m_destino.execute(std::string{sqlIndices} + "AND I.RDB$INDEX_NAME = ?", {nome});
        if (!alvo.empty()) {
            // The kind must agree before the content is compared. An index on (A,B) is kept when
            // the source has (A,B), and made again when the source has (B,A) or an expression
            // under that name.
            const bool igual = expressao ? !alvo.isNull("RDB$EXPRESSION_SOURCE") &&
                                               Apara(alvo.getString("RDB$EXPRESSION_SOURCE")) == fonte
                                         : alvo.isNull("RDB$EXPRESSION_SOURCE") && CamposChave(nome, 2) == campos;
            if (igual)
                continue;
            // An index's columns cannot be altered in place, and its name is unique in the
            // database, so the old one has to go before the new one can be made. This does not go
            // through criar, hence the count by hand. If the drop fails, the CREATE is tried all
            // the same.
            const std::string drop = "DROP INDEX " + Identificador(nome);
            ++m_ddl;
            if (!ExecutarSQL(drop, 'A')) {
                Log("Erro apagando Indice " + nome);
                Log("*****Erro: " + m_erroSql);
            }
        }
        std::string sql = "CREATE";
        if (indices.getInt("RDB$UNIQUE_FLAG") == 1)
            sql += " UNIQUE";
        if (indices.getInt("RDB$INDEX_TYPE") == 1)
            sql += " DESCENDING";
        sql += " INDEX " + Identificador(nome) + " ON " + Identificador(tabela);
        // COMPUTED BY takes its expression in parentheses: a text that already opens with one is
        // used as it is, while UPPER(NOME) becomes (UPPER(NOME)).
        if (expressao)
            sql += " COMPUTED BY " + (fonte.starts_with("(") ? fonte : "(" + fonte + ")");
        else
            sql += " (" + ListaIdentificadores(campos) + ")";
        Log("Criando Indice Secundário " + nome);
        criar(sql, "Erro Criando Indice " + nome);
    }
    Commit();
}

void TAtualizador::atualizarChavesExternas()
{
    fase(3, "Atualizando Chaves Externas (Foreign Keys)...");
    Log("Atualizando Chaves Externas...");
    auto chaves = m_origem.execute(std::string{sqlChavesExternas} +
                                   "ORDER BY RELC1.RDB$RELATION_NAME, RELC1.RDB$CONSTRAINT_NAME");
    m_itemMaximo = static_cast<int>(chaves.rowCount());
    for (chaves.first(); !chaves.eof(); chaves.next()) {
        const std::string tabela = texto(chaves, "RELC1_RELATION_NAME");
        const std::string nome = texto(chaves, "RELC1_CONSTRAINT_NAME");
        const std::string referencia = texto(chaves, "RELC2_RELATION_NAME");
        // Both lists follow their index's segment order, so they pair by place: the first column
        // here refers to the first one there. The order has to survive into the FOREIGN KEY clause
        // below.
        const std::string campos = CamposChave(texto(chaves, "RELC1_INDEX_NAME"), 1);
        const std::string camposReferencia = CamposChave(texto(chaves, "RELC2_INDEX_NAME"), 1);
        item("Analisando Chave Externa " + nome);
        // The same key is the same columns referring to the same columns,
        // whatever its name.
        auto alvo = m_destino.execute(std::string{sqlChavesExternas} + "AND RELC1.RDB$RELATION_NAME = ?", {tabela});
        bool existe = false;
        // The referenced columns are compared as well as the table, since one table may have
        // several unique keys to refer to.
        for (alvo.first(); !existe && !alvo.eof(); alvo.next())
            existe = texto(alvo, "RELC2_RELATION_NAME") == referencia &&
                     CamposChave(texto(alvo, "RELC1_INDEX_NAME"), 2) == campos &&
                     CamposChave(texto(alvo, "RELC2_INDEX_NAME"), 2) == camposReferencia;
        if (existe)
            continue;
        std::string sql = "ALTER TABLE " + Identificador(tabela) + " ADD";
        // As with primary keys, a name generated by Firebird is not carried over, so that it
        // cannot clash with one the target generated.
        if (!nome.empty() && !nome.starts_with("INTEG"))
            sql += " CONSTRAINT " + Identificador(nome);
        sql += " FOREIGN KEY (" + ListaIdentificadores(campos) + ") REFERENCES " + Identificador(referencia) + " (" +
               ListaIdentificadores(camposReferencia) + ")";
        // CASCADE on delete adds " ON DELETE CASCADE". RESTRICT, which Firebird records when no
        // action was declared, is not in the list and adds nothing, which leaves the target with
        // the same default. The list also keeps any other text out of the statement.
        for (const auto &[coluna, clausula] : {std::pair{"REFC_UPDATE_RULE", " ON UPDATE "},
                                               std::pair{"REFC_DELETE_RULE", " ON DELETE "}}) {
            const std::string regra = texto(chaves, coluna);
            if (std::find(acoesReferenciais.begin(), acoesReferenciais.end(), regra) != acoesReferenciais.end())
                sql += clausula + regra;
        }
        Log("Criando Chave Externa " + nome);
        Log(sql);
        criar(sql, "Erro Criando Chave Externa " + nome, "*****Erro : ");
        Commit();
    }
}

// ---------------------------------------------------------------------------
// Generators, triggers, functions, views

void TAtualizador::atualizarGeradores()
{
    fase(4, "Atualizando Geradores de Sequência (Generators)");
    Log("Atualizando Geradores de Sequência...");
    auto geradores = m_origem.execute("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS "
                                      "WHERE RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG <> 1 ORDER BY RDB$GENERATOR_NAME");
    m_itemMaximo = static_cast<int>(geradores.rowCount());
    for (geradores.first(); !geradores.eof(); geradores.next()) {
        const std::string nome = texto(geradores, "RDB$GENERATOR_NAME");
        item("Analisando Gerador " + nome);
        // A second filter after the system flag in the query: the name alone can rule a generator
        // out. It comes after item(), so that skipped rows still move the progress on.
        if (NomeDoSistema(nome))
            continue;
        if (!m_destino
                 .execute("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ? "
                          "AND (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG <> 1)",
                          {nome})
                 .empty())
            continue;
        item("Criando Generador" + nome);
        --m_itemPosicao;
        Log("Criando Gerador de Sequencia " + nome);
        // Only the generator itself is created; the source's current value is not copied. One the
        // target already has was skipped above and keeps its count, so numbers already handed out
        // are not given again.
        criar("CREATE GENERATOR " + Identificador(nome), "Erro Criando Gerador de Sequencia " + nome);
    }
}

void TAtualizador::atualizarTriggers()
{
    fase(5, "Atualizando Triggers");
    Log("Atualizando Triggers...");
    auto triggers = m_origem.execute(
        "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE, "
        "RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE (RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG IS NULL) "
        "AND RDB$FLAGS = 1 ORDER BY RDB$RELATION_NAME, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_NAME");
    m_itemMaximo = static_cast<int>(triggers.rowCount());
    for (triggers.first(); !triggers.eof(); triggers.next()) {
        const std::string nome = texto(triggers, "RDB$TRIGGER_NAME");
        item("Analisando Trigger " + nome);
        if (NomeDoSistema(nome))
            continue;
        // Looked up by name alone: a trigger the target has is kept, whatever its body.
        if (!m_destino.execute("SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {nome}).empty())
            continue;
        item("Criando TRIGGER" + nome);
        --m_itemPosicao;
        const std::string sql =
            ComandoTrigger(nome, texto(triggers, "RDB$RELATION_NAME"), triggers.getInt("RDB$TRIGGER_TYPE"),
                           triggers.getInt("RDB$TRIGGER_SEQUENCE"), triggers.getInt("RDB$TRIGGER_INACTIVE") == 1,
                           triggers.getString("RDB$TRIGGER_SOURCE"));
        Log("Criando trigger " + nome);
        // There is no statement to run, so this does by hand what criar and ExecutarSQL would:
        // counts the attempt and the error, tells the listener and sets m_erroSql, which must
        // happen before logErro reads it. The error also withholds the version.
        if (sql.empty() || triggers.isNull("RDB$TRIGGER_SOURCE")) {
            ++m_ddl;
            ++m_erros;
            if (m_eventos.erros)
                m_eventos.erros(m_erros);
            m_erroSql = "tipo de trigger " + std::to_string(triggers.getInt("RDB$TRIGGER_TYPE")) +
                        " sem texto que o atualizador possa criar";
            logErro("Erro Criando trigger " + nome, sql);
            continue;
        }
        criar(sql, "Erro Criando trigger " + nome);
    }
}

void TAtualizador::atualizarFuncoes()
{
    fase(6, "Atualizando Funções Externas (UDF)...");
    Log("Atualizando Funções Externas (UDF)...");
    // Only the legacy external functions: PSQL functions live in the same
    // table since Firebird 3.
    auto funcoes = m_origem.execute(
        "SELECT RDB$FUNCTION_NAME, RDB$RETURN_ARGUMENT, RDB$ENTRYPOINT, RDB$MODULE_NAME FROM RDB$FUNCTIONS "
        "WHERE RDB$FUNCTION_NAME NOT LIKE 'RDB$%' AND RDB$LEGACY_FLAG = 1 AND RDB$PACKAGE_NAME IS NULL "
        "AND (RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG IS NULL) ORDER BY RDB$FUNCTION_NAME");
    m_itemMaximo = static_cast<int>(funcoes.rowCount());
    for (funcoes.first(); !funcoes.eof(); funcoes.next()) {
        const std::string nome = texto(funcoes, "RDB$FUNCTION_NAME");
        item("Analisando Função " + nome);
        if (!m_destino.execute("SELECT 1 FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = ? AND RDB$PACKAGE_NAME IS NULL",
                               {nome})
                 .empty())
            continue;
        // The position of the argument that carries the result: 0 for a value returned on its own,
        // n for the function's n-th parameter.
        const int retorno = funcoes.getInt("RDB$RETURN_ARGUMENT");
        auto argumentos = m_origem.execute(
            "SELECT RDB$ARGUMENT_POSITION, RDB$MECHANISM, RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, "
            "RDB$FIELD_SUB_TYPE, RDB$FIELD_PRECISION, RDB$CHARACTER_LENGTH FROM RDB$FUNCTION_ARGUMENTS "
            "WHERE RDB$FUNCTION_NAME = ? AND RDB$PACKAGE_NAME IS NULL ORDER BY RDB$ARGUMENT_POSITION",
            {nome});
        // Each function gets its own return clause.
        std::string parametros, clausulaRetorno;
        for (argumentos.first(); !argumentos.eof(); argumentos.next()) {
            const int tipo = argumentos.getInt("RDB$FIELD_TYPE");
            std::string t;
            // CHAR, VARCHAR and CSTRING, the types here that need a length written after the name.
            if (tipo == 14 || tipo == 37 || tipo == 40) {
                // The declared length is in characters; the byte length
                // is four times it in a UTF8 database.
                const int comprimento = argumentos.isNull("RDB$CHARACTER_LENGTH")
                                            ? argumentos.getInt("RDB$FIELD_LENGTH")
                                            : argumentos.getInt("RDB$CHARACTER_LENGTH");
                t = NomeTipo(tipo) + "(" + std::to_string(comprimento) + ")";
            }
            else if (tipo == 261)
                t = "BLOB";
            else
                t = TipoCampo(tipo, argumentos.getInt("RDB$FIELD_SUB_TYPE"), argumentos.getInt("RDB$FIELD_LENGTH"),
                              argumentos.getInt("RDB$FIELD_PRECISION"), argumentos.getInt("RDB$CHARACTER_LENGTH"),
                              argumentos.getInt("RDB$FIELD_SCALE"));
            const int mecanismo = argumentos.getInt("RDB$MECHANISM");
            // Only an argument at position 0 of a function returning position 0 becomes the
            // RETURNS clause; the rest are parameters, in order of position. An integer returned
            // by value, mechanism 0, ends in " BY VALUE "; a negative mechanism adds " FREE_IT"; a
            // positive one adds nothing, as returning by reference is the default.
            if (argumentos.getInt("RDB$ARGUMENT_POSITION") == retorno && retorno == 0) {
                clausulaRetorno = "RETURNS " + t;
                if (mecanismo == 0)
                    clausulaRetorno += " BY VALUE ";
                if (mecanismo < 0)
                    clausulaRetorno += " FREE_IT";
            } else {
                parametros += (parametros.empty() ? "" : ", ") + t;
            }
        }
        // Here the result is one of the parameters, already listed by the loop, so the clause only
        // points at it: 2 gives "RETURNS PARAMETER 2".
        if (retorno > 0)
            clausulaRetorno = "RETURNS PARAMETER " + std::to_string(retorno);
        // The entry point and module go through Literal, not Identificador: they are strings to
        // Firebird, not names of database objects.
        const std::string sql = "DECLARE EXTERNAL FUNCTION " + Identificador(nome) + " " + parametros + " " +
                                clausulaRetorno + " ENTRY_POINT " + Literal(texto(funcoes, "RDB$ENTRYPOINT")) +
                                " MODULE_NAME " + Literal(texto(funcoes, "RDB$MODULE_NAME"));
        Log("Criando Função " + nome);
        criar(sql, "Erro Criando Função " + nome);
    }
}

void TAtualizador::atualizarVisoes()
{
    fase(7, "Atualizando Visões (VIEWS)");
    Log("Atualizando Visões (VIEWS)...");
    // Relation ids are given out as relations are created, so this order normally puts a view
    // after the views it selects from. By name, a view could come before one it needs and be
    // refused.
    auto visoes = m_origem.execute("SELECT RDB$RELATION_NAME, RDB$VIEW_SOURCE FROM RDB$RELATIONS "
                                   "WHERE (RDB$SYSTEM_FLAG <> 1 OR RDB$SYSTEM_FLAG IS NULL) "
                                   "AND RDB$VIEW_BLR IS NOT NULL ORDER BY RDB$RELATION_ID");
    m_itemMaximo = static_cast<int>(visoes.rowCount());
    for (visoes.first(); !visoes.eof(); visoes.next()) {
        const std::string nome = texto(visoes, "RDB$RELATION_NAME");
        item("Analisando Visão " + nome);
        // Tables and views share one set of names, so a table of this name also counts as found
        // and the view is skipped.
        if (!m_destino.execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {nome}).empty())
            continue;
        auto colunas = m_origem.execute("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? "
                                        "ORDER BY RDB$FIELD_POSITION",
                                        {nome});
        std::string lista;
        // The column names are written out because the stored source holds only the SELECT: names
        // given in the view's header would otherwise be lost.
        for (colunas.first(); !colunas.eof(); colunas.next())
            lista += (lista.empty() ? "" : ", ") + Identificador(texto(colunas, "RDB$FIELD_NAME"));
        const std::string sql =
            "CREATE VIEW " + Identificador(nome) + " (" + lista + ") AS " + visoes.getString("RDB$VIEW_SOURCE");
        Log("Criando Visão " + nome);
        criar(sql, "Erro Criando Visão " + nome);
    }
}

// ---------------------------------------------------------------------------
// Version

std::string TAtualizador::GetVersionSoft()
{
    // The row with the highest ID is the current version. A table with no rows gives an empty
    // string, which is passed on to CorrecaoAplicavel. If the query itself fails, the exception
    // ends the run.
    auto r = m_destino.execute("SELECT FIRST 1 VERSAO FROM VERSAO ORDER BY ID DESC");
    return r.empty() ? std::string{} : r.getString(0);
}

int TAtualizador::AplicarCorrecoes(const std::string &versao)
{
    int aplicadas = 0;
    // Each correction is judged against the version the target had at the start, not against those
    // just applied, and they run in list order. A failed command is logged and the next ones still
    // run. As the version is then not recorded, the next run picks the same corrections again, so
    // their commands should bear being repeated. They are not counted in comandosDDL.
    for (const auto &correcao : CorrecoesVersao()) {
        if (!CorrecaoAplicavel(versao, correcao.versao))
            continue;
        ++aplicadas;
        Log("Aplicando correção da versão " + correcao.versao);
        for (const auto &comando : correcao.comandos)
            if (!ExecutarSQL(comando, 'A'))
                logErro(correcao.erro, comando);
    }
    return aplicadas;
}

bool TAtualizador::SetVersionSoft()
{
    // Adds a row rather than changing one, so earlier versions stay in the table and
    // GetVersionSoft finds the newest by ID. The ID is not given here; the database has to supply
    // it.
    const std::string sql = "INSERT INTO VERSAO (DATA, HORA, VERSAO) VALUES ( :DATA, :HORA, :VERSAO)";
    try {
        db::Params p;
        p.set("DATA", TDate{Date()});
        p.set("HORA", TDateTime{Now()});
        p.set("VERSAO", std::string{VersaoPrograma});
        // The absence of an exception is not enough: the version counts as recorded only when a
        // row was really inserted.
        if (m_destino.execute(sql, p).rowsAffected() > 0) {
            Log("Versão gravada: " + std::string{VersaoPrograma});
            return true;
        }
        m_erroSql = "nenhuma linha gravada";
    } catch (const std::exception &e) {
        m_erroSql = e.what();
    }
    // Both failures, an exception and an insert of no rows, meet here with m_erroSql already set.
    // The statement has parameters and so did not go through ExecutarSQL, which is why the error
    // is counted and announced here.
    ++m_erros;
    if (m_eventos.erros)
        m_eventos.erros(m_erros);
    logErro("Erro Salvando tabela VERSAO", sql);
    return false;
}

} // namespace zel::db_updater

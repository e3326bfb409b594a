/*
 * Compares the indexes and the table that the store server needs with the system tables of each
 * configured back office, and creates what is absent. The constructor starts a thread that opens
 * an attachment to each database and runs the index pass, then the table pass. A CREATE that fails
 * is logged with the statement to run by hand, and the database is not visited again for it. Other
 * exceptions, such as a failed open, keep the database pending for the next round.
 */
#include "store_server/indices_retaguarda.h"

#include "common/log/log.h"

#include <chrono>

namespace zel::halvex {

namespace {

// Firebird's system tables hold names in fixed-width columns, so they can arrive padded with
// blanks and would not equal the names in IndicesNecessarios.
std::string semBrancos(std::string texto)
{
    while (!texto.empty() && texto.back() == ' ')
        texto.pop_back();
    return texto;
}

// The query yields one row per index column, sorted by index and key position, so a single pass
// rebuilds each column list and compares it whole. An index with an extra column does not count:
// (DTA_TERMINIO, CHAVE) does not stand for (DTA_TERMINIO). A NULL in the inactive or type column
// is read as active and ascending.
bool Existe(db::Connection &c, const TIndiceNecessario &indice)
{
    // Any name will do: an administrator may have added it by hand.
    db::ResultSet linhas = c.execute(
        "SELECT I.RDB$INDEX_NAME, S.RDB$FIELD_NAME FROM RDB$INDICES I "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
        "WHERE I.RDB$RELATION_NAME = ? AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 "
        "AND COALESCE(I.RDB$INDEX_TYPE, 0) = ? AND I.RDB$EXPRESSION_BLR IS NULL "
        "ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION",
        {indice.tabela, std::int64_t{indice.descendente ? 1 : 0}});
    std::string atual;
    std::vector<std::string> colunas;
    // An empty name means that no row has been read yet, so there is no index to compare.
    auto confere = [&] { return !atual.empty() && colunas == indice.colunas; };
    for (linhas.first(); !linhas.eof(); linhas.next()) {
        const std::string nome = semBrancos(linhas.value(0).asString());
        if (nome != atual) {
            // A new name means the previous index has all its columns; it must be compared before
            // the list is cleared.
            if (confere())
                return true;
            atual = nome;
            colunas.clear();
        }
        colunas.push_back(semBrancos(linhas.value(1).asString()));
    }
    // No row follows the last index to trigger its comparison, so it is made here. With no rows at
    // all this gives false.
    return confere();
}

} // namespace

// The third-last entry kind, with one ascending column, gives "CREATE INDEX IX_TPROMOCAO_TERMINIO
// ON TPROMOCAO (DTA_TERMINIO)". There is no final semicolon; the log message adds it.
std::string TIndiceNecessario::Comando() const
{
    std::string lista;
    for (const std::string &coluna : colunas)
        lista += (lista.empty() ? "" : ", ") + coluna;
    return std::string("CREATE ") + (descendente ? "DESCENDING " : "") + "INDEX " + nome + " ON " + tabela + " (" +
           lista + ")";
}

const std::vector<TIndiceNecessario> &IndicesNecessarios()
{
    // Write names in upper case, as Firebird stores unquoted identifiers: Existe compares them
    // exactly, and column order counts too.
    static const std::vector<TIndiceNecessario> indices{
        {"IX_TMOV_TESSIK_DESC", "TMOV", {"CODEMPRESA", "CODFILIAL", "CODPONTOVENDA", "IDTESSIK"}, true},
        {"IX_FSESSAOCAIXA_TESSIK_DESC", "FSESSAOCAIXA", {"CODEMPRESA", "CODFILIAL", "CODPONTOVENDA", "IDTESSIK"}, true},
        {"IX_FEXTRATO_CHAVEPDV", "FEXTRATO", {"CODEMPRESA", "CODFILIAL", "KEYPDV"}, false},
        {"IX_TINTEGRACAOEXP_RAISED", "TINTEGRACAOEXP", {"CODPONTOVENDA", "SYNC_FLAG", "ORIGEM", "CHAVE"}, false},
        {"IX_TPROMOCAO_TERMINIO", "TPROMOCAO", {"DTA_TERMINIO"}, false},
        {"IX_TMOV_NUMERO", "TMOV", {"CODEMPRESA", "CODFILIAL", "SERIE", "NUMEROMOV"}, false},
    };
    return indices;
}

bool CriaIndicesFaltantes(db::Connection &c, const std::string &banco)
{
    // `faltava` stays true even when the index is then created, so the closing "none was missing"
    // line appears only if nothing had to be done.
    bool completo = true, faltava = false;
    for (const TIndiceNecessario &indice : IndicesNecessarios()) {
        if (Existe(c, indice))
            continue;
        faltava = true;
        const auto inicio = std::chrono::steady_clock::now();
        // Each index has its own handler, so one refusal does not stop the rest. Existe runs
        // outside it: a failed catalogue query leaves this function and makes Executa retry the
        // database.
        try {
            c.executeRaw(indice.Comando());
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
            WriteLog("Índice " + indice.nome + " criado no banco retaguarda " + PeerText(banco) + " (" +
                     std::to_string(ms.count()) + " ms)");
        } catch (const std::exception &e) {
            completo = false;
            WriteLog("Falta o índice " + indice.nome + " no banco retaguarda " + PeerText(banco) +
                     " e não foi possível criá-lo (a conta " + PeerText(c.params().user) +
                     " pode não ter permissão): " + e.what() + "\r\nCrie-o como o dono do banco: " + indice.Comando() +
                     ";");
        }
    }
    if (!faltava)
        WriteLog("Índices do banco retaguarda " + PeerText(banco) + " conferidos: nenhum faltava");
    return completo;
}

bool CriaConferenciaFaltante(db::Connection &c, const std::string &banco)
{
    static constexpr const char *kComando =
        "CREATE TABLE TCONFERENCIAPDV (CODEMPRESA SMALLINT NOT NULL, CODPONTOVENDA VARCHAR(25) NOT NULL,"
        " CONFERIDODE BIGINT NOT NULL, CONFERIDOATE BIGINT NOT NULL, DATAHORA TIMESTAMP,"
        " CONSTRAINT PK_TCONFERENCIAPDV PRIMARY KEY (CODEMPRESA, CODPONTOVENDA))";
    // Queries the catalogue afresh at each call, which lets the handler below ask again after a
    // failed CREATE.
    const auto existe = [&] {
        return !c.execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TCONFERENCIAPDV'").empty();
    };
    if (existe())
        return true;
    try {
        c.executeRaw(kComando);
        WriteLog("Tabela TCONFERENCIAPDV criada no banco retaguarda " + PeerText(banco) +
                 ": a carga completa guarda nela até onde conferiu as vendas de cada ponto de venda");
        return true;
    } catch (const std::exception &e) {
        // Another store server on the same back office may have made it.
        if (existe())
            return true;
        WriteLog("Falta a tabela TCONFERENCIAPDV no banco retaguarda " + PeerText(banco) +
                 " e não foi possível criá-la (a conta " + PeerText(c.params().user) +
                 " pode não ter permissão): " + e.what() +
                 "\r\nSem ela, cada carga completa confere de novo as últimas vendas inteiras de cada caixa."
                 " Crie-a como o dono do banco: " + kComando + ";");
        return false;
    }
}

// The lambda holds its own copy of the settings, so the caller's object may go away. The thread is
// the last member declared, so the mutex, condition and flag exist before it runs.
TIndicesRetaguarda::TIndicesRetaguarda(const THalvexSettings &settings)
    : m_thread([this, settings] { Executa(settings); })
{
}

// Setting the flag under the mutex keeps the wait in Executa from missing it. The join lasts until
// the database in hand is finished, since the flag is read only between databases and during the
// wait.
TIndicesRetaguarda::~TIndicesRetaguarda()
{
    {
        std::lock_guard lock(m_mutex);
        m_parando = true;
    }
    m_parar.notify_all();
    m_thread.join();
}

void TIndicesRetaguarda::Executa(THalvexSettings settings)
{
    std::vector<std::string> pendentes = settings.bancos;
    bool avisado = false;
    for (;;) {
        std::vector<std::string> ainda;
        for (const std::string &banco : pendentes) {
            {
                std::lock_guard lock(m_mutex);
                if (m_parando)
                    return;
            }
            try {
                db::ConnectionParams params;
                params.database = banco;
                params.user = settings.usuario;
                params.password = settings.senha;
                db::Connection c = db::Connection::open(params);
                // Both results are ignored: a refused CREATE was already logged and does not put
                // the database back in the list.
                CriaIndicesFaltantes(c, banco);
                CriaConferenciaFaltante(c, banco);
            } catch (const std::exception &e) {
                if (!avisado)
                    WriteLog("Não foi possível conferir os índices do banco retaguarda " + PeerText(banco) +
                             " (nova tentativa a cada minuto): " + e.what());
                ainda.push_back(banco);
            }
        }
        // Set after the round, not in the handler, so every database that fails in the first round
        // gets its log line. Later rounds hold only those databases and stay quiet.
        avisado = avisado || !ainda.empty();
        pendentes = std::move(ainda);
        std::unique_lock lock(m_mutex);
        // The wait releases the mutex, so the destructor can set the flag. A timeout returns false
        // and starts another round.
        if (pendentes.empty() || m_parar.wait_for(lock, std::chrono::minutes(1), [this] { return m_parando; }))
            return;
    }
}

} // namespace zel::halvex

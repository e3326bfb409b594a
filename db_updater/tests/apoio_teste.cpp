/*
 * Builds test databases with isql-fb and turns a database into sorted text lines, so that two
 * structures can be compared as plain vectors. One route queries the system tables over an open
 * connection, the other cleans up the script that isql-fb extracts from the file. Either way the
 * numbers the engine gives to unnamed constraints do not count as differences. The updater itself
 * is started as a separate process.
 */
#include "db_updater/tests/apoio_teste.h"

#include "common/db/firebird_root.h"
#include "common/db/result_set.h"
#include "db_updater/ddl_texto.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <sstream>

namespace zel::db_updater::teste {

namespace fs = std::filesystem;

// A final newline adds no extra entry, and a CR before the newline is cut, so CRLF text gives the
// same lines.
std::vector<std::string> linhas(const std::string &texto)
{
    std::vector<std::string> saida;
    std::istringstream in(texto);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        saida.push_back(l);
    }
    return saida;
}

// The extra scripts run after the checkout schema, in the order given. With -b isql-fb stops at
// the first error, and the answer then starts with the exit code, so a failure is not empty even
// if nothing was printed.
std::string criarComIsql(const fs::path &banco, const std::vector<std::string> &scriptsExtras)
{
    // isql-fb and the programs it is compared with share the engine's root.
    db::prepareFirebirdRoot();
    ::setenv("ISC_USER", "SYSDBA", 1);
    std::string script = "CREATE DATABASE '" + banco.string() + "' DEFAULT CHARACTER SET UTF8;\n";
    script += "INPUT '" + std::string{ZEL_SOURCE_DIR} + "/db/checkout.sql';\n";
    for (const auto &extra : scriptsExtras)
        script += "INPUT '" + std::string{ZEL_UPDATER_TEST_DATA} + "/" + extra + "';\n";
    // Appended to the whole name, so teste.fdb gets its script beside it as teste.fdb.sql.
    fs::path arquivo = banco;
    arquivo += ".sql";
    testing::writeFile(arquivo, script);
    auto r = testing::runProgram({"isql-fb", "-q", "-b", "-i", arquivo.string()});
    return r.exitCode == 0 ? r.output : "isql-fb exit " + std::to_string(r.exitCode) + ": " + r.output;
}

namespace {

// A null is written out as a word, which keeps it apart from an empty value.
std::string campo(const db::ResultSet &r, std::size_t coluna)
{
    return r.isNull(coluna) ? "null" : Apara(r.getString(coluna));
}

// Adds one line for each row, such as "gerador | RDB$3". The label keeps the rows of different
// queries apart once they are all sorted together.
void acrescentar(db::Connection &banco, std::vector<std::string> &saida, const std::string &rotulo,
                 const std::string &sql)
{
    auto r = banco.execute(sql);
    for (r.first(); !r.eof(); r.next()) {
        std::string l = rotulo;
        for (std::size_t c = 0; c < r.columnCount(); ++c)
            l += " | " + campo(r, c);
        saida.push_back(l);
    }
}

// Columns of an index in order, "A,B".
constexpr const char *camposIndice =
    "(SELECT LIST(TRIM(S.RDB$FIELD_NAME), ',') FROM (SELECT S2.RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS S2 "
    "WHERE S2.RDB$INDEX_NAME = %s ORDER BY S2.RDB$FIELD_POSITION) S)";

// Drops the digits the engine puts after `prefixo` in the names it makes.
std::string semNumero(const std::string &texto, const std::string &prefixo)
{
    // With the prefix INTEG_, "CONSTRAINT INTEG_12 PRIMARY" becomes "CONSTRAINT INTEG_ PRIMARY".
    // The prefix must not be empty, since an empty match would not move i forward.
    std::string saida;
    std::size_t i = 0;
    while (i < texto.size()) {
        if (texto.compare(i, prefixo.size(), prefixo) == 0) {
            saida += prefixo;
            i += prefixo.size();
            // The cast is needed for accented text, as isdigit is undefined for negative char
            // values.
            while (i < texto.size() && std::isdigit(static_cast<unsigned char>(texto[i])))
                ++i;
        } else {
            saida += texto[i++];
        }
    }
    return saida;
}

// The argument goes in as SQL, a column of the enclosing query such as RC.RDB$INDEX_NAME. The
// inner select sorts the segments before LIST joins them, so (A, B) and (B, A) stay different.
std::string camposDe(const std::string &indice)
{
    std::string s = camposIndice;
    return s.replace(s.find("%s"), 2, indice);
}

} // namespace

std::vector<std::string> estrutura(db::Connection &banco)
{
    std::vector<std::string> s;
    acrescentar(banco, s, "coluna",
                "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, "
                "F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, F.RDB$CHARACTER_SET_ID, "
                "COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID), RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_SOURCE, "
                "F.RDB$SEGMENT_LENGTH "
                "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME WHERE R.RDB$SYSTEM_FLAG = 0");
    // The constraint's name is not selected: for an unnamed key it holds a number that depends on
    // what was created earlier.
    acrescentar(banco, s, "chave",
                "SELECT RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_TYPE, " + camposDe("RC.RDB$INDEX_NAME") +
                    " FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RC.RDB$RELATION_NAME "
                    "WHERE R.RDB$SYSTEM_FLAG = 0 AND RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')");
    // C1 is the referencing side and C2 the key it points to.
    acrescentar(banco, s, "estrangeira",
                "SELECT C1.RDB$RELATION_NAME, " + camposDe("C1.RDB$INDEX_NAME") + ", C2.RDB$RELATION_NAME, " +
                    camposDe("C2.RDB$INDEX_NAME") +
                    ", RF.RDB$UPDATE_RULE, RF.RDB$DELETE_RULE FROM RDB$REF_CONSTRAINTS RF "
                    "JOIN RDB$RELATION_CONSTRAINTS C1 ON C1.RDB$CONSTRAINT_NAME = RF.RDB$CONSTRAINT_NAME "
                    "JOIN RDB$RELATION_CONSTRAINTS C2 ON C2.RDB$CONSTRAINT_NAME = RF.RDB$CONST_NAME_UQ");
    // Indexes behind a constraint are skipped, as the key lines already show their columns. The
    // others are compared by name too.
    acrescentar(banco, s, "indice",
                "SELECT I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, I.RDB$UNIQUE_FLAG, I.RDB$INDEX_TYPE, "
                "I.RDB$EXPRESSION_SOURCE, " +
                    camposDe("I.RDB$INDEX_NAME") +
                    " FROM RDB$INDICES I JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = I.RDB$RELATION_NAME "
                    "WHERE R.RDB$SYSTEM_FLAG = 0 AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC "
                    "WHERE RC.RDB$INDEX_NAME = I.RDB$INDEX_NAME)");
    acrescentar(banco, s, "gerador", "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0");
    acrescentar(banco, s, "trigger",
                "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
                "RDB$TRIGGER_INACTIVE, RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0");
    // Only views have a RDB$VIEW_BLR, which sets them apart from tables.
    acrescentar(banco, s, "visao",
                "SELECT RDB$RELATION_NAME, RDB$VIEW_SOURCE FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                "AND RDB$VIEW_BLR IS NOT NULL");
    // The queries have no ORDER BY, so row order means nothing until this sort.
    std::sort(s.begin(), s.end());
    return s;
}

std::vector<std::string> extracaoIsql(const fs::path &banco)
{
    auto r = testing::runProgram({"isql-fb", "-x", banco.string()});
    std::vector<std::string> saida;
    for (std::string l : linhas(r.output)) {
        // This line carries the path of the file, which differs between any two databases.
        if (l.find("CREATE DATABASE") != std::string::npos)
            continue;
        l = semNumero(semNumero(l, "INTEG_"), "RDB$");
        // The last column of a table has no comma after it. Without this cut a column that merely
        // moved would show as a difference after sorting.
        while (!l.empty() && (l.back() == ',' || l.back() == ' '))
            l.pop_back();
        saida.push_back(Apara(l));
    }
    std::sort(saida.begin(), saida.end());
    return saida;
}

testing::RunResult rivoldt(const std::vector<std::string> &argumentos)
{
    std::vector<std::string> a{std::string{ZEL_BINARY_DIR} + "/db_updater/rivoldt"};
    a.insert(a.end(), argumentos.begin(), argumentos.end());
    return testing::runProgram(a);
}

} // namespace zel::db_updater::teste

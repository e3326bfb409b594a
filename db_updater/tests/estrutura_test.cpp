// Structure cases run in-process between two checkout databases.

#include "common/db/connection.h"
#include "db_updater/atualizador.h"
#include "db_updater/tests/apoio_teste.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using namespace zel::db_updater;
using zel::db::Connection;
using zel::testing::TempDatabase;

// Lets a run go through without a user. The tests judge by the log, the counters and the
// databases, not by messages.
class TSempreSim : public IPerguntas {
public:
    bool Pergunta(const std::string &) override { return true; }
    void Informa(const std::string &) override {}
};

// Source and target both start from the same checkout schema. A test changes one or both and calls
// atualizar, so the commands counted come from those changes alone. Afterwards it opens new
// connections to see the result.
class EstruturaTest : public ::testing::Test {
protected:
    EstruturaTest() { m_cfg.pastaPrograma = m_dir.path(); }
    // Runs the structure phases from the source to the target.
    void atualizar()
    {
        // The test's own connections are closed before the updater opens the two files, source
        // first and target second.
        m_origem.connection().close();
        m_destino.connection().close();
        m_atualizador.Conectar(m_origem.file(), m_destino.file());
        m_atualizador.AtualizarBase();
        m_atualizador.Desconectar();
    }
    // Joined into one text to search in, and to show when a check fails.
    std::string log() const
    {
        std::string s;
        for (const auto &l : m_atualizador.MemoLog())
            s += l + "\n";
        return s;
    }

    zel::testing::TempDir m_dir;
    TempDatabase m_origem{TempDatabase::Schema::Checkout};
    TempDatabase m_destino{TempDatabase::Schema::Checkout};
    TConfiguracao m_cfg;
    TSempreSim m_respostas;
    // Declared last because it is built from m_cfg and m_respostas, which must exist before it and
    // outlive it.
    TAtualizador m_atualizador{m_cfg, m_respostas};
};

// Two differences that must not lead to any command: keys equal in columns but not in their
// engine-made names, and an index of the same name that is unique only in the source. The table
// found only in the target causes none either.
TEST_F(EstruturaTest, KeysNamedByTheEngineAndIndexesOfOtherUniquenessAreLeftAlone)
{
    // The same unnamed keys get other INTEG_ names when the target made
    // other constraints first.
    m_destino.connection().executeRaw("CREATE TABLE ANTES (ID INTEGER NOT NULL PRIMARY KEY, C INTEGER UNIQUE)");
    for (auto *c : {&m_origem.connection(), &m_destino.connection()}) {
        c->executeRaw("CREATE TABLE CUPOM (ID INTEGER NOT NULL PRIMARY KEY, CODIGO VARCHAR(20) NOT NULL UNIQUE, "
                      "MOVIMENTOID INTEGER REFERENCES MOVIMENTO (ID))");
    }
    m_origem.connection().executeRaw("DROP INDEX USUARIO_IDX1");
    m_origem.connection().executeRaw("CREATE UNIQUE INDEX USUARIO_IDX1 ON USUARIO (CODIGO)");
    auto nomes = [](Connection &c) {
        return c.execute("SELECT LIST(TRIM(RDB$CONSTRAINT_NAME)) FROM RDB$RELATION_CONSTRAINTS "
                         "WHERE RDB$RELATION_NAME = 'CUPOM'").getString(0);
    };
    // Guards the setup: with equal names the test would say nothing about how keys are matched.
    ASSERT_NE(nomes(m_origem.connection()), nomes(m_destino.connection()));

    atualizar();
    EXPECT_EQ(m_atualizador.ComandosDDL(), 0) << log();
    EXPECT_EQ(m_atualizador.vErrorsCount(), 0) << log();
    Connection d = m_destino.connect();
    // The source's index is unique by now, and a flag of 0 shows that the target kept its own.
    EXPECT_EQ(d.execute("SELECT RDB$UNIQUE_FLAG FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'USUARIO_IDX1'").getInt(0), 0);
}

// Seven objects are added to the source and five are carried over. The generators SQL$1 and RDB$3
// stay behind because their names follow the engine's pattern, a prefix and then a digit. RDB$X
// has a letter there and counts as an ordinary name.
TEST_F(EstruturaTest, GeneratorsFunctionsTriggersAndNamedKeysAreCarriedOver)
{
    Connection &o = m_origem.connection();
    for (const char *gerador : {"\"RDB$X\"", "\"SQL$1\"", "\"RDB$3\""})
        o.executeRaw(std::string{"CREATE GENERATOR "} + gerador);
    // The quote in the entry point shows whether the text is escaped again when the declaration is
    // rebuilt for the target.
    o.executeRaw("DECLARE EXTERNAL FUNCTION F_TESTE INTEGER, CSTRING(20) RETURNS INTEGER BY VALUE "
                 "ENTRY_POINT 'it''s' MODULE_NAME 'ib_udf'");
    o.executeRaw("DECLARE EXTERNAL FUNCTION F_DOIS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE "
                 "ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf'");
    // Inactive, on two events and away from position 0, so that a lost state, kind or position
    // would show in the comparison below.
    o.executeRaw("CREATE TRIGGER PRODUTO_BIU FOR PRODUTO INACTIVE BEFORE INSERT OR UPDATE POSITION 3 "
                 "AS BEGIN NEW.CODIGO = TRIM(NEW.CODIGO); END");
    o.executeRaw("ALTER TABLE NFE ADD CONSTRAINT FK_NFE_MOVIMENTO FOREIGN KEY (MOVIMENTOID) REFERENCES MOVIMENTO (ID)");

    atualizar();
    EXPECT_EQ(m_atualizador.vErrorsCount(), 0) << log();
    EXPECT_EQ(m_atualizador.ComandosDDL(), 5) << log(); // RDB$X, two functions, the trigger, the key
    const std::string l = log();
    EXPECT_NE(l.find("ALTER TABLE \"NFE\" ADD CONSTRAINT \"FK_NFE_MOVIMENTO\" FOREIGN KEY"), std::string::npos) << l;

    Connection d = m_destino.connect();
    Connection o2 = m_origem.connect();
    // The inner ORDER BY fixes the order in which LIST joins the names.
    auto geradores = [](Connection &c) {
        return c.execute("SELECT LIST(TRIM(RDB$GENERATOR_NAME)) FROM (SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS "
                         "WHERE RDB$GENERATOR_NAME IN ('RDB$X', 'SQL$1', 'RDB$3') ORDER BY 1)").getString(0);
    };
    EXPECT_EQ(geradores(d), "RDB$X");
    const char *funcoes =
        "SELECT TRIM(F.RDB$FUNCTION_NAME) || ' ' || TRIM(F.RDB$ENTRYPOINT) || ' ' || F.RDB$RETURN_ARGUMENT || ' ' || "
        "A.RDB$ARGUMENT_POSITION || ' ' || A.RDB$MECHANISM || ' ' || A.RDB$FIELD_TYPE || ' ' || A.RDB$FIELD_LENGTH "
        "FROM RDB$FUNCTIONS F JOIN RDB$FUNCTION_ARGUMENTS A ON A.RDB$FUNCTION_NAME = F.RDB$FUNCTION_NAME "
        "WHERE F.RDB$FUNCTION_NAME STARTING WITH 'F_' ORDER BY 1";
    // Functions are compared here because teste::estrutura has no lines for them.
    auto lista = [&](Connection &c) {
        std::vector<std::string> s;
        auto r = c.execute(funcoes);
        for (r.first(); !r.eof(); r.next())
            s.push_back(r.getString(0));
        return s;
    };
    EXPECT_EQ(lista(d), lista(o2));
    // F_TESTE gives three rows, its return value and two arguments, and F_DOIS gives two, so 3 + 2
    // = 5. The count also rules out two empty lists that happen to be equal.
    EXPECT_EQ(lista(d).size(), 5u); // the return value and the arguments
    const auto alvo = teste::estrutura(d), referencia = teste::estrutura(o2);
    std::vector<std::string> diferencas;
    // Collects the lines found on one side only. It needs both inputs sorted, as teste::estrutura
    // returns them.
    std::set_symmetric_difference(alvo.begin(), alvo.end(), referencia.begin(), referencia.end(),
                                  std::back_inserter(diferencas));
    // Generators named like the engine's own stay behind; nothing else differs.
    EXPECT_EQ(diferencas, (std::vector<std::string>{"gerador | RDB$3", "gerador | SQL$1"}));
}

} // namespace

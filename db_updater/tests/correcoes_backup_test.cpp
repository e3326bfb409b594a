// The version fixes and the backup, on real databases.

#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "db_updater/atualizador.h"
#include "db_updater/backup.h"
#include "testing/run_program.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace zel::db_updater;
using zel::db::Connection;
using zel::testing::TempDatabase;

// Keeps the questions and messages for the test to look at, and gives every question the same
// answer, Yes unless resposta is changed.
class TRespostas : public IPerguntas {
public:
    bool resposta = true;
    std::vector<std::string> perguntas, mensagens;
    bool Pergunta(const std::string &Texto) override
    {
        perguntas.push_back(Texto);
        return resposta;
    }
    void Informa(const std::string &Texto) override { mensagens.push_back(Texto); }
};

// A checkout database whose id triggers are those of an older version.
void triggersAntigos(Connection &c)
{
    // These bodies draw from the generator alone and ignore the back office's last ids, so a new
    // row gets a low id.
    for (const char *t : {"MOVIMENTO", "SESSAOCAIXA"})
        c.executeRaw(std::string{"CREATE OR ALTER TRIGGER "} + t + "_BI FOR " + t +
                     " ACTIVE BEFORE INSERT POSITION 0 AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_" + t +
                     "_ID, 1); END");
}

// A stored version and the number of fixes that must run for it.
struct CasoGate {
    const char *versao;
    int correcoes;
};

// All cases run on the same database through one connected updater, so the fixes are applied over
// their own results, 13 times in all (3 + 3 + 3 + 2 + 1 + 1). They have to bear repetition without
// an SQL error.
TEST(CorrecoesVersao, RunOnTheDatabaseForEveryGateNotPassed)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    db.connection().close();
    TRespostas respostas;
    TAtualizador a{TConfiguracao{}, respostas};
    a.Conectar(db.file(), db.file());
    for (const auto &c : {CasoGate{"", 3}, CasoGate{"22.12.05", 3}, CasoGate{"23.04.01", 3}, CasoGate{"25.03.01", 2},
                          CasoGate{"25.04.00", 1}, CasoGate{"25.05.01", 1}})
        EXPECT_EQ(a.AplicarCorrecoes(c.versao), c.correcoes) << c.versao;
    EXPECT_EQ(a.vErrorsCount(), 0) << a.VErro_SQL();
}

// The back office last used id 5000 for sales and 700 for sessions, and new rows must land above
// those. The second active setting matters because Firebird rejects a single-row select that finds
// two rows.
TEST(CorrecoesVersao, SaleIdsJumpPastTheBackOfficesLastIdEvenWithTwoActiveSettings)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    Connection &c = db.connection();
    triggersAntigos(c);
    c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, ULTIDVENDARETAGUARDA, ULTIDSESSAORETAGUARDA) VALUES (1, '001', 5000, 700)");
    c.execute("UPDATE CONFIG SET PONTOVENDAID = 1");
    c.execute("INSERT INTO CONFIG (ATIVO, PONTOVENDAID) VALUES ('T', 1)"); // a second active row
    // Proves the starting point: the old trigger still gives a low id, so the check after the
    // fixes cannot pass by accident.
    EXPECT_LE(c.execute("INSERT INTO MOVIMENTO (NUMERO) VALUES ('1') RETURNING ID").getInt(0), 5000);
    c.close();

    TRespostas respostas;
    TAtualizador a{TConfiguracao{}, respostas};
    a.Conectar(db.file(), db.file());
    EXPECT_EQ(a.AplicarCorrecoes("23.04.01"), 3);
    EXPECT_EQ(a.vErrorsCount(), 0) << a.VErro_SQL();
    // The updater lets go of the database before the test opens it again to look at the result.
    a.Desconectar();

    Connection d = db.connect();
    EXPECT_GT(d.execute("INSERT INTO MOVIMENTO (NUMERO) VALUES ('2') RETURNING ID").getInt(0), 5000);
    EXPECT_GT(d.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(0), 700);
}

TEST(CorrecoesVersao, CancelledInTheBackOfficeIsEveryCancelledSaleNotNumberedWithC)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    struct Linha {
        const char *numero, *status, *esperado;
    };
    // Only status C with a number that does not start with C gives T. The second row fails on the
    // number, the third on the status and the last on both. Every row starts as 'X', so one that
    // the fix passed over would show.
    const Linha linhas[] = {{"000101", "C", "T"}, {"C000102", "C", "F"}, {"000103", "F", "F"}, {"C000104", "I", "F"}};
    for (const auto &l : linhas)
        db.connection().execute("INSERT INTO MOVIMENTO (NUMERO, STATUS, CANCELADORETAGUARDA) VALUES (?, ?, 'X')",
                                {l.numero, l.status});
    db.connection().close();

    TRespostas respostas;
    TAtualizador a{TConfiguracao{}, respostas};
    a.Conectar(db.file(), db.file());
    EXPECT_EQ(a.AplicarCorrecoes("25.05.01"), 1);
    a.Desconectar();

    Connection d = db.connect();
    for (const auto &l : linhas)
        EXPECT_EQ(d.execute("SELECT CANCELADORETAGUARDA FROM MOVIMENTO WHERE NUMERO = ?", {l.numero}).getString(0),
                  l.esperado)
            << l.numero;
}

// The copy is judged by its name and folder, by gfix, by a row read back from it and by the key
// file next to it.
TEST(Backup, ADatabaseInUseIsCopiedByTheEngineWithItsKey)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    db.connection().execute("INSERT INTO CLIENTE (NOME) VALUES ('Maria')");
    zel::testing::writeFile(ArquivoChave(db.file()), "chave secreta");
    ::chmod(ArquivoChave(db.file()).c_str(), 0600);

    // The attachment stays open, as the checkout's would.
    TRespostas respostas;
    const auto r = FazerBackup(db.file(), TConfiguracao{}, respostas);
    ASSERT_EQ(r.resultado, EResultadoBackup::Feito) << r.mensagem;
    EXPECT_EQ(r.arquivo.parent_path(), db.folder() / "Backup");
    EXPECT_TRUE(r.arquivo.filename().string().starts_with(db.file().stem().string() + "_")) << r.arquivo;
    EXPECT_EQ(r.arquivo.extension(), db.file().extension());
    // A backup that goes well asks nothing.
    EXPECT_TRUE(respostas.perguntas.empty());

    // gfix prints nothing when validation finds no errors, so its output is checked as well as its
    // exit code.
    auto gfix = zel::testing::runProgram({"gfix", "-v", "-full", "-user", "SYSDBA", r.arquivo.string()});
    EXPECT_EQ(gfix.exitCode, 0) << gfix.output;
    EXPECT_EQ(gfix.output, "");
    zel::db::ConnectionParams p;
    p.database = r.arquivo.string();
    Connection copia = Connection::open(p);
    EXPECT_EQ(copia.execute("SELECT NOME FROM CLIENTE").getString(0), "Maria");

    struct stat st {};
    ASSERT_EQ(::stat(ArquivoChave(r.arquivo).c_str(), &st), 0);
    // The mask leaves only the permission bits. The copied key must be as closed to other users as
    // the one set up above.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zel::testing::readFile(ArquivoChave(r.arquivo)), "chave secreta");
    copia.close();
    // Only the copy and its key may remain, so a working file left in the folder fails the test.
    for (const auto &e : fs::directory_iterator(db.folder() / "Backup"))
        EXPECT_TRUE(e.path() == r.arquivo || e.path() == ArquivoChave(r.arquivo)) << "left behind: " << e.path();
}

// The order of the cases matters, because files made for one stay in the folder for the next. The
// first finds no file, the second finds the plain name taken and gets _2, and in the third the key
// file of _2 is enough to push the name on to _3.
TEST(Backup, EveryRunHasANameOfItsOwn)
{
    zel::testing::TempDir dir;
    std::tm dia{};
    // tm counts years from 1900 and months from 0, so 11 is December.
    dia.tm_year = 2026 - 1900;
    dia.tm_mon = 11;
    dia.tm_mday = 24;
    dia.tm_hour = 9;
    dia.tm_min = 5;
    dia.tm_sec = 7;
    // Lets mktime work out whether daylight saving applies, so the expected 09-05-07 is local
    // time.
    dia.tm_isdst = -1;
    const std::time_t quando = std::mktime(&dia);
    // Only the stem and the extension of this path appear in the expected names, and no such file
    // is created here.
    const fs::path banco = "/dados/ZELOFF.FDB";
    struct Caso {
        const char *ocupado; // a file already in the folder
        const char *esperado;
    };
    for (const auto &c : {Caso{nullptr, "ZELOFF_2026-12-24_09-05-07.FDB"},
                          Caso{"ZELOFF_2026-12-24_09-05-07.FDB", "ZELOFF_2026-12-24_09-05-07_2.FDB"},
                          Caso{"ZELOFF_2026-12-24_09-05-07_2.FDB.key", "ZELOFF_2026-12-24_09-05-07_3.FDB"}}) {
        if (c.ocupado)
            zel::testing::writeFile(dir / c.ocupado, "");
        EXPECT_EQ(NomeBackup(dir.path(), banco, quando), dir / c.esperado) << (c.ocupado ? c.ocupado : "");
    }
}

// A missing database gives its own result and exactly one message. A copy that fails ends the
// whole run with one error, before any DDL and before the version is written.
TEST(Backup, AMissingFileIsReportedAndAFailedCopyStopsTheRun)
{
    zel::testing::TempDir dir;
    TRespostas respostas;
    EXPECT_EQ(FazerBackup(dir / "ZELOFF.FDB", TConfiguracao{}, respostas).resultado, EResultadoBackup::SemArquivo);
    ASSERT_EQ(respostas.mensagens.size(), 1u);
    EXPECT_EQ(respostas.mensagens[0], "Arquivo " + (dir / "ZELOFF.FDB").string() + " não Encontrado !!!");

    TempDatabase db{TempDatabase::Schema::Checkout};
    db.connection().execute("UPDATE VERSAO SET VERSAO = '25.03.01'");
    db.connection().close();
    TConfiguracao cfg;
    // Nothing by this name exists in the fresh folder, so the copy cannot be made.
    cfg.gbak = (dir / "sem-gbak").string();
    cfg.pastaPrograma = dir.path();
    TAtualizador a{cfg, respostas};
    const auto r = a.Executar(db.file(), db.file(), true);
    EXPECT_FALSE(r.excecao) << r.mensagem;
    EXPECT_EQ(r.erros, 1);
    EXPECT_EQ(r.comandosDDL, 0);
    EXPECT_FALSE(r.versaoGravada);
    // The update's opening line must be absent from the log, yet the log file itself is still
    // written.
    for (const auto &l : a.MemoLog())
        EXPECT_EQ(l.find("Início da Atualização"), std::string::npos) << l;
    EXPECT_TRUE(fs::exists(r.arquivoLog));
    // The version set at the start must still be there.
    Connection c = db.connect();
    EXPECT_EQ(c.execute("SELECT VERSAO FROM VERSAO").getString(0), "25.03.01");
}

} // namespace

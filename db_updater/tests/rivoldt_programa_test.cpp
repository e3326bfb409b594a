// The updater program end to end, on databases made by isql-fb.

#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "db_updater/atualizador.h"
#include "db_updater/tests/apoio_teste.h"
#include "testing/checkout_seed.h"
#include "testing/plan_log.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zel::db_updater::teste;
using zel::db::Connection;
using zel::db::ConnectionParams;

// Parameters other than the path keep their ConnectionParams defaults. Most tests hold the result
// in a block, so that the database is closed before the updater opens it.
Connection abrir(const fs::path &banco)
{
    ConnectionParams p;
    p.database = banco.string();
    return Connection::open(p);
}

// The table keeps one row for each version recorded, so the current one is the row with the
// highest ID, not the only row.
std::string versaoAtual(Connection &c)
{
    return c.execute("SELECT FIRST 1 VERSAO FROM VERSAO ORDER BY ID DESC").getString(0);
}

// Rows the older database holds, to see they survive.
std::vector<std::string> linhasDeDados(Connection &c)
{
    // Each row becomes one text such as "1:000104:I", in ID order, so two readings compare
    // directly. Only columns the older database already has are named, so columns added by the
    // update do not change the result.
    std::vector<std::string> s;
    for (const char *sql : {"SELECT ID || ':' || NUMERO || ':' || STATUS FROM MOVIMENTO ORDER BY ID",
                            "SELECT ID || ':' || MOVIMENTOID || ':' || QUANTIDADE FROM MOVIMENTOITEM ORDER BY ID",
                            "SELECT ID || ':' || NOME FROM CLIENTE ORDER BY ID",
                            "SELECT ID || ':' || DESCRICAO FROM PRODUTO ORDER BY ID"}) {
        auto r = c.execute(sql);
        for (r.first(); !r.eof(); r.next())
            s.push_back(r.getString(0));
    }
    return s;
}

bool contem(const std::string &texto, const std::string &parte)
{
    return texto.find(parte) != std::string::npos;
}

TEST(RivoldtPrograma, BringsAnOlderDatabaseUpToTheReference)
{
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", old = dir / "old.fdb", home = dir / "home";
    // An empty text is what criarComIsql returns when the script ran without complaint; otherwise
    // the assertion prints what it returned.
    ASSERT_EQ(criarComIsql(ref, {"ref_extra.sql"}), "");
    ASSERT_EQ(criarComIsql(old, {"old_extra.sql"}), "");
    std::vector<std::string> dadosAntes;
    {
        Connection c = abrir(old);
        dadosAntes = linhasDeDados(c);
        ASSERT_EQ(versaoAtual(c), "23.04.01");
        Connection r = abrir(ref);
        // Without a difference at the start, the equality checked after the run would prove
        // nothing.
        ASSERT_NE(estrutura(c), estrutura(r)) << "the older database must start different";
    }
    ASSERT_NE(extracaoIsql(old), extracaoIsql(ref));

    // Updating needs --yes: without it the program prints its usage and exits with 2.
    auto run = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contem(run.output, "erros: 0")) << run.output;
    EXPECT_TRUE(contem(run.output, "Atualização Finalizada !!!"));
    // A foreign key declared without a name is added without one.
    EXPECT_TRUE(contem(run.output, "ALTER TABLE \"MOVIMENTOITEM\" ADD FOREIGN KEY (\"MOVIMENTOID\") REFERENCES "
                                   "\"MOVIMENTO\" (\"ID\") ON DELETE CASCADE"))
        << run.output;
    // The log file is the day's, and holds what was printed.
    std::vector<fs::path> logs;
    // The test never creates this folder, so its single entry is what the run left there.
    for (const auto &e : fs::directory_iterator(home))
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].filename().string().starts_with("Atualiza_Dia"));
    // Lines of the log end in CR LF, and the text is matched together with that ending.
    EXPECT_TRUE(contem(zel::testing::readFile(logs[0]), "Criando Tabela FIDELIDADE\r\n"));
    // A column the checkout's script gained reaches the older sale table.
    EXPECT_TRUE(contem(run.output, "Criando Campo DATAHORAABERTURA na Tabela MOVIMENTO")) << run.output;

    {
        Connection c = abrir(old);
        Connection r = abrir(ref);
        EXPECT_EQ(estrutura(c), estrutura(r));
        // Compared before the INSERT below, which adds a row to MOVIMENTO and would make the two
        // lists differ.
        EXPECT_EQ(linhasDeDados(c), dadosAntes);
        // The older sales have no moment of opening; a new sale keeps one.
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE DATAHORAABERTURA IS NOT NULL").getInt(0), 0);
        c.execute("INSERT INTO MOVIMENTO (NUMERO, STATUS, DATAHORAABERTURA) VALUES ('000104', 'I', '2026-12-25 10:11:12')");
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE DATAHORAABERTURA = '2026-12-25 10:11:12'").getInt(0), 1);
        EXPECT_EQ(versaoAtual(c), "25.06.01");
        // The row for 23.04.01 stays and one for 25.06.01 is added beside it, which makes two.
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM VERSAO").getInt(0), 2);
    }
    EXPECT_EQ(extracaoIsql(old), extracaoIsql(ref));
    // A full validation by gfix needs the database to itself, so the connections above are closed
    // by the end of their block. It prints what it finds wrong, so the output has to be empty as
    // well as the exit code zero.
    auto gfix = zel::testing::runProgram({"gfix", "-v", "-full", old.string()});
    EXPECT_EQ(gfix.exitCode, 0) << gfix.output;
    EXPECT_EQ(gfix.output, "");

    // Once up to date, nothing more to do.
    auto segunda = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    EXPECT_EQ(segunda.exitCode, 0) << segunda.output;
    EXPECT_TRUE(contem(segunda.output, "Comandos DDL: 0, erros: 0")) << segunda.output;
}

// A checkout database made before the indexes of the numbering, the
// reprint and the kept payments gets them from the first run, with its
// sales; the second run finds nothing to do.
TEST(RivoldtPrograma, TheSearchIndexesReachAnExistingDatabaseOnce)
{
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", old = dir / "old.fdb", home = dir / "home";
    ASSERT_EQ(criarComIsql(ref, {}), "");
    ASSERT_EQ(criarComIsql(old, {}), "");
    // Six names, which is where the count of six DDL commands expected from the first run comes
    // from. A name added here changes that number.
    const char *indices[] = {"MOVIMENTO_IDX3", "MOVIMENTO_IDX4", "LANCAMENTO_IDX3", "LANCAMENTO_IDX4",
                             "SESSAOCAIXA_IDX2", "MOVIMENTO_IDX5"};
    // Tells three states apart: -1 for no such index, 1 for descending and 0 for ascending.
    // COALESCE is there because Firebird may leave the type NULL for an ascending index.
    const auto descendente = [](Connection &c, const std::string &nome) {
        auto r = c.execute("SELECT COALESCE(RDB$INDEX_TYPE, 0) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?", {nome});
        return r.empty() ? -1 : r.getInt(0);
    };
    {
        Connection c = abrir(old);
        // Both databases come from the same script, so dropping the indexes is what turns this one
        // into the older one.
        for (const char *nome : indices)
            c.executeRaw(std::string("DROP INDEX ") + nome);
        for (int n = 1; n <= 3; ++n)
            c.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID) VALUES (?, '1', 'F', 1)",
                      {std::to_string(n)});
        // Shows that the drop took effect, so that finding the index later can only be the run's
        // work.
        EXPECT_EQ(descendente(c, "MOVIMENTO_IDX3"), -1);
    }
    auto run = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contem(run.output, "Comandos DDL: 6, erros: 0")) << run.output;
    {
        Connection c = abrir(old);
        Connection r = abrir(ref);
        EXPECT_EQ(estrutura(c), estrutura(r));
        // The direction is checked as well as the presence: an ascending index in place of a
        // descending one would give 0 here.
        EXPECT_EQ(descendente(c, "MOVIMENTO_IDX3"), 1);
        EXPECT_EQ(descendente(c, "MOVIMENTO_IDX4"), 1);
        EXPECT_EQ(descendente(c, "LANCAMENTO_IDX3"), 0);
        EXPECT_EQ(descendente(c, "LANCAMENTO_IDX4"), 0);
        EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(0), 3);
    }
    auto segunda = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    EXPECT_EQ(segunda.exitCode, 0) << segunda.output;
    EXPECT_TRUE(contem(segunda.output, "Comandos DDL: 0, erros: 0")) << segunda.output;
}

// The run after the database is up to date, on a checkout keeping a few
// thousand sales: nothing to do, and none of its statements reads the
// tables that grow with the sales whole.
TEST(RivoldtPrograma, TheSecondRunReadsNoGrowingTableWhole)
{
    // Without recorded plans the last loop would have nothing to look at, so the test is skipped
    // instead of passing or failing for the wrong reason.
    if (!zel::db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", old = dir / "old.fdb", home = dir / "home";
    ASSERT_EQ(criarComIsql(ref, {}), "");
    ASSERT_EQ(criarComIsql(old, {}), "");
    {
        Connection c = abrir(old);
        // The sales are there before the first run, so both runs work on tables that have already
        // grown.
        zel::testing::seed::OlderSales(c, 3000);
    }
    auto primeira = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    ASSERT_EQ(primeira.exitCode, 0) << primeira.output;

    // Made after the first run, so that the statements examined are those of the second, the one
    // that has nothing to change.
    zel::testing::PlanLog planos;
    auto segunda = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", old.string(), "--yes"});
    EXPECT_EQ(segunda.exitCode, 0) << segunda.output;
    EXPECT_TRUE(contem(segunda.output, "Comandos DDL: 0, erros: 0")) << segunda.output;
    // With no plans at all the loop below would pass without having checked anything.
    EXPECT_FALSE(planos.Plans().empty()) << "the program's statements were recorded";
    // ADD_FAILURE does not stop the test, so each statement at fault is reported in one go.
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

TEST(RivoldtPrograma, AColumnOnAMissingDomainIsCountedAndTheVersionNotRecorded)
{
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", alvo = dir / "alvo.fdb";
    {
        Connection r = zel::db::createCheckoutDatabase(ref);
        r.executeRaw("CREATE DOMAIN D_PONTOS AS NUMERIC(15, 2)");
        r.executeRaw("ALTER TABLE CLIENTE ADD PONTOS D_PONTOS");
        Connection a = zel::db::createCheckoutDatabase(alvo);
        // Both databases come from the same schema, so only the column and its domain differ. The
        // version is set back so that recording the new one by mistake would show.
        a.execute("UPDATE VERSAO SET VERSAO = '25.03.01'");
    }
    auto run = rivoldt({"--home", dir.path().string(), "--source", ref.string(), "--target", alvo.string(), "--yes"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // A command that fails still counts as a command, hence 1 and 1. The missing domain itself
    // gives neither a command nor an error of its own.
    EXPECT_TRUE(contem(run.output, "Comandos DDL: 1, erros: 1")) << run.output;
    EXPECT_TRUE(contem(run.output, "não foi gravada")) << run.output;
    EXPECT_FALSE(contem(run.output, "Atualização Finalizada !!!"));

    const auto l = linhas(run.output);
    auto erro = std::find_if(l.begin(), l.end(), [](const std::string &x) { return contem(x, "Erro Criando Campo PONTOS"); });
    ASSERT_NE(erro, l.end()) << run.output;
    // The error takes three consecutive lines: the heading, the SQL and the message. This guards
    // the reads of erro[1] and erro[2], which would otherwise run past the end of a short output.
    ASSERT_GE(l.end() - erro, 3);
    EXPECT_TRUE(contem(erro[1], ">>>>>SQL Executado: ALTER TABLE \"CLIENTE\" ADD \"PONTOS\" \"D_PONTOS\"")) << erro[1];
    EXPECT_TRUE(contem(erro[2], "*****Erro: ")) << erro[2];

    Connection a = abrir(alvo);
    EXPECT_EQ(versaoAtual(a), "25.03.01");
    // The count is checked too, because the newest row alone would not show an extra row holding
    // the old version.
    EXPECT_EQ(a.execute("SELECT COUNT(*) FROM VERSAO").getInt(0), 1);
}

TEST(RivoldtPrograma, FindsTheDatabasesOfItsSettingsAsTheCreateToolLaysThemOut)
{
    zel::testing::TempDir dir;
    const fs::path home = dir / "loja", programa = dir / "rivoldt";
    auto criar = zel::testing::runProgram({std::string{ZEL_BINARY_DIR} + "/db/zel-create-db", "--home", home.string()});
    ASSERT_EQ(criar.exitCode, 0) << criar.output;
    ASSERT_TRUE(fs::exists(home / "DADOS" / "$ZELOFF.FDB"));
    // Neither --source nor --target is given below, so the data folder in this file is what leads
    // the program to both databases.
    zel::testing::writeFile(programa / "Rivoldt.ini", "[Banco]\r\nPastaDados=" + (home / "DADOS").string() +
                                                          "\r\nUsuario=SYSDBA\r\n");

    auto run = rivoldt({"--home", programa.string(), "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contem(run.output, "Conexão Destino: " + (home / "DADOS" / "ZELOFF.FDB").string())) << run.output;
    // Both files were laid out by the same tool, so a match shows as zero commands.
    EXPECT_TRUE(contem(run.output, "Comandos DDL: 0, erros: 0")) << run.output;
}

TEST(RivoldtPrograma, EachRunWithBackupKeepsItsOwnCopyAndItsKey)
{
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", dados = dir / "DADOS", alvo = dados / "ZELOFF.FDB";
    fs::create_directories(dados);
    ::chmod(dados.c_str(), 0700);
    {
        Connection r = zel::db::createCheckoutDatabase(ref);
        r.executeRaw("ALTER TABLE CLIENTE ADD PONTOS INTEGER");
        Connection a = zel::db::createCheckoutDatabase(alvo);
        // Present before either run, this row makes the database one with data in it. The client
        // inserted between the runs is what tells the two copies apart.
        a.execute("INSERT INTO CLIENTE (NOME) VALUES ('antes da primeira')");
    }
    // The content is plain text and not a working key: the test only checks that the file beside
    // the database is copied along unchanged.
    zel::testing::writeFile(dados / "ZELOFF.FDB.key", "chave do banco");
    ::chmod((dados / "ZELOFF.FDB.key").c_str(), 0600);

    std::vector<std::string> gravados;
    for (const char *nome : {"antes da segunda", ""}) {
        auto run = rivoldt({"--home", dir.path().string(), "--source", ref.string(), "--target", alvo.string(),
                            "--backup", "--yes"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto l = linhas(run.output);
        // The whole line is kept, since it names both the copy and its key and is compared with
        // the files found later.
        const auto linha = std::find_if(l.begin(), l.end(), [](const std::string &x) { return contem(x, "Backup gravado em "); });
        ASSERT_NE(linha, l.end()) << run.output;
        gravados.push_back(*linha);
        if (*nome) {
            Connection a = abrir(alvo);
            a.execute("INSERT INTO CLIENTE (NOME) VALUES (?)", {std::string(nome)});
        }
    }
    // The two runs follow each other closely, so this checks that the second copy did not take the
    // name of the first.
    ASSERT_NE(gravados[0], gravados[1]);

    // Both copies are there, each with its key, and the first is the
    // database as it was before any update.
    std::vector<fs::path> copias;
    for (const auto &e : fs::directory_iterator(dados / "Backup"))
        if (e.path().extension() == ".FDB")
            copias.push_back(e.path());
    // A directory is listed in no particular order. Sorting puts the copies in the order of the
    // runs, which relies on their names sorting by when they were made, and the loop below pairs
    // them with the printed lines by position.
    std::sort(copias.begin(), copias.end());
    ASSERT_EQ(copias.size(), 2u);
    for (std::size_t i = 0; i < copias.size(); ++i) {
        EXPECT_TRUE(contem(gravados[i], copias[i].string())) << gravados[i];
        EXPECT_TRUE(contem(gravados[i], "(chave: " + copias[i].string() + ".key)")) << gravados[i];
        EXPECT_EQ(zel::testing::readFile(copias[i].string() + ".key"), "chave do banco");
    }
    Connection primeira = abrir(copias[0]);
    EXPECT_EQ(primeira.execute("SELECT COUNT(*) FROM CLIENTE WHERE NOME = 'antes da segunda'").getInt(0), 0);
    // The column came with the first update, so its absence shows the copy was taken before the
    // update and not after it. RDB$FIELD_NAME is padded with blanks, which the SQL comparison
    // ignores.
    EXPECT_EQ(primeira.execute("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = 'PONTOS'").getInt(0), 0);
    Connection segunda = abrir(copias[1]);
    // Inserted after the first run ended, the client must be in the second copy and missing from
    // the first.
    EXPECT_EQ(segunda.execute("SELECT COUNT(*) FROM CLIENTE WHERE NOME = 'antes da segunda'").getInt(0), 1);
}

// The copy alone, while another process (the checkout, the agent) has the
// database open and a transaction running: taken, with its key, and the
// database neither updated nor stopped; a copy that cannot be taken is
// exit 1 and says why.
TEST(RivoldtPrograma, TheCopyAloneIsTakenWhileTheDatabaseIsInUse)
{
    zel::testing::TempDir dir;
    const fs::path dados = dir / "DADOS", alvo = dados / "ZELOFF.FDB";
    fs::create_directories(dados);
    ::chmod(dados.c_str(), 0700);
    // This connection stays open to the end of the test and plays the other user of the database.
    Connection aberto = zel::db::createCheckoutDatabase(alvo);
    aberto.execute("INSERT INTO CLIENTE (NOME) VALUES ('gravado antes')");
    // Counted now to compare at the end: a run that only copies must not record a version.
    const auto versoes = aberto.execute("SELECT COUNT(*) FROM VERSAO").getInt(0);
    zel::testing::writeFile(dados / "ZELOFF.FDB.key", "chave do banco");
    ::chmod((dados / "ZELOFF.FDB.key").c_str(), 0600);
    aberto.startTransaction();
    // Left uncommitted while the program runs, so the copy has to be made beside a transaction
    // that is still active.
    aberto.execute("INSERT INTO CLIENTE (NOME) VALUES ('ainda sem commit')");

    // With neither --source nor --yes, --backup asks for the copy and no update.
    auto run = rivoldt({"--home", dir.path().string(), "--target", alvo.string(), "--backup"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The check is wide on purpose: it rules out the messages of an update and also a line naming
    // the day's log, whose file name begins with Atualiza_Dia.
    EXPECT_FALSE(contem(run.output, "Atualiza")) << run.output;
    std::vector<fs::path> copias;
    for (const auto &e : fs::directory_iterator(dados / "Backup"))
        if (e.path().extension() == ".FDB")
            copias.push_back(e.path());
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_TRUE(contem(run.output, "Backup gravado em " + copias[0].string() + " (chave: " + copias[0].string() +
                                       ".key)")) << run.output;
    EXPECT_EQ(zel::testing::readFile(copias[0].string() + ".key"), "chave do banco");
    Connection copia = abrir(copias[0]);
    EXPECT_EQ(copia.execute("SELECT COUNT(*) FROM CLIENTE WHERE NOME = 'gravado antes'").getInt(0), 1);
    // The copy holds what was committed when it was taken, so the row of the open transaction is
    // not in it.
    EXPECT_EQ(copia.execute("SELECT COUNT(*) FROM CLIENTE WHERE NOME = 'ainda sem commit'").getInt(0), 0);
    // The commit has to succeed after the copy, which shows that the open transaction was left
    // undisturbed.
    aberto.commit();
    EXPECT_EQ(aberto.execute("SELECT COUNT(*) FROM VERSAO").getInt(0), versoes);

    auto semBanco = rivoldt({"--home", dir.path().string(), "--target", (dados / "NADA.FDB").string(), "--backup"});
    // A copy that fails exits with 1, while an update whose database does not open exits with 2.
    EXPECT_EQ(semBanco.exitCode, 1) << semBanco.output;
    EXPECT_TRUE(contem(semBanco.output, "Backup não feito")) << semBanco.output;
}

// One command line and the exit code it must give.
struct CasoArgumentos {
    std::vector<std::string> argumentos;
    int codigo;
};

TEST(RivoldtPrograma, BadArgumentsAndARunEndedByAnExceptionExitWithTwo)
{
    zel::testing::TempDir dir;
    const std::string home = dir.path().string();
    // After the case without --yes come one showing that --backup does not replace it when a
    // source is given, an option without its value and an unknown option. The usage text in the
    // output shows that the arguments were refused, not the databases.
    for (const auto &c : {CasoArgumentos{{"--home", home, "--source", "a.fdb", "--target", "b.fdb"}, 2}, // no --yes
                          CasoArgumentos{{"--home", home, "--source", "a.fdb", "--target", "b.fdb", "--backup"}, 2},
                          CasoArgumentos{{"--home", home, "--source"}, 2},
                          CasoArgumentos{{"--home", home, "--frobnicate", "--yes"}, 2}}) {
        auto r = rivoldt(c.argumentos);
        EXPECT_EQ(r.exitCode, c.codigo) << r.output;
        EXPECT_TRUE(contem(r.output, "uso: rivoldt")) << r.output;
    }
    // A database that does not open ends the run; its log is saved with the reason.
    auto r = rivoldt({"--home", home, "--source", (dir / "nao.fdb").string(), "--target", (dir / "nada.fdb").string(),
                      "--yes"});
    // The arguments are complete this time, so the same code 2 comes from the run itself, and the
    // message tells the two situations apart.
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(contem(r.output, "Atualização interrompida")) << r.output;
    // The checks in the loop run only if a log is found, so the flag is needed to fail when there
    // is none.
    bool log = false;
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("Atualiza_Dia")) {
            log = true;
            const auto l = linhas(zel::testing::readFile(e.path()));
            ASSERT_FALSE(l.empty());
            // Both files are missing, yet the last line names the source: the run ends at the
            // first database that does not open.
            EXPECT_TRUE(contem(l.back(), "nao.fdb")) << l.back();
        }
    EXPECT_TRUE(log);
}

// The exit status says what happened to the database, whatever became of
// the log: an update done under an account that may not write the
// updater's folder (the cashier's, on an installed store) is still done.
struct CasoSaida {
    // Shown by SCOPED_TRACE with any failure, to tell which case of the loop it came from.
    const char *nome;
    bool alvoAntigo;      // false: a target that does not open
    bool logImpossivel;   // the day's log name already taken by a folder
    bool colunaSemDominio;
    int codigo;
    const char *texto;
    // Looked at only when alvoAntigo is true, as otherwise there is no target to open and read the
    // version from.
    bool versaoGravada;
};

TEST(RivoldtPrograma, TheExitStatusSaysWhatHappenedToTheDatabase)
{
    // The first two cases differ only in the log and expect the same code, text and version, which
    // is the rule under test. The third fails through the missing domain and the fourth through
    // the missing target.
    for (const CasoSaida &c : {CasoSaida{"feita", true, false, false, 0, "Atualização Finalizada !!!", true},
                               CasoSaida{"feita sem log", true, true, false, 0, "Atualização Finalizada !!!", true},
                               CasoSaida{"comandos falhos", true, false, true, 1, "não foi gravada", false},
                               CasoSaida{"interrompida", false, false, false, 2, "Atualização interrompida", false}}) {
        SCOPED_TRACE(c.nome);
        zel::testing::TempDir dir;
        const fs::path ref = dir / "ref.fdb", alvo = dir / "alvo.fdb", programa = dir / "rivoldt";
        {
            Connection r = zel::db::createCheckoutDatabase(ref);
            if (c.colunaSemDominio) {
                r.executeRaw("CREATE DOMAIN D_PONTOS AS NUMERIC(15, 2)");
                r.executeRaw("ALTER TABLE CLIENTE ADD PONTOS D_PONTOS");
            }
            if (c.alvoAntigo) {
                Connection a = zel::db::createCheckoutDatabase(alvo);
                a.execute("UPDATE VERSAO SET VERSAO = '25.03.01'");
            }
        }
        // The path comes from the updater's own function, so the folder made below takes exactly
        // the name the run will want for its log.
        const fs::path log = zel::db_updater::ArquivoLogDoDia(programa);
        if (c.logImpossivel) {
            // Root writes any folder: a folder in the log's place, not
            // empty, is what no account can replace with the log.
            fs::create_directories(log / "ocupado");
        }
        auto run = rivoldt({"--home", programa.string(), "--source", ref.string(), "--target", alvo.string(), "--yes"});
        EXPECT_EQ(run.exitCode, c.codigo) << run.output;
        EXPECT_TRUE(contem(run.output, c.texto)) << run.output;
        // Comparing two booleans checks both directions: the warning has to appear when the log is
        // blocked and be absent when it is not. The next check is its mirror, so exactly one of
        // the two lines is printed.
        EXPECT_EQ(contem(run.output, "Aviso: não foi possível gravar o log " + log.string()), c.logImpossivel)
            << run.output;
        EXPECT_EQ(contem(run.output, "Log gravado em " + log.string()), !c.logImpossivel) << run.output;
        if (c.alvoAntigo) {
            Connection a = abrir(alvo);
            // In the case with failed commands both sides are false: the target still has
            // 25.03.01.
            EXPECT_EQ(versaoAtual(a) == "25.06.01", c.versaoGravada);
        }
    }
}

// Root naming the cashier's database with --target is refused as root with
// the cashier's data folder in its settings is: the run would leave root's
// backup folder and files beside the database, which the cashier's own runs
// could then not write.
TEST(RivoldtPrograma, RootNamingAnotherAccountsDatabaseIsRefusedAndLeavesNothing)
{
    // Handing the folder to another account with chown needs root as well, so the test has no
    // meaning under an ordinary user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the account check is root's";
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no account nobody";
    zel::testing::TempDir dir;
    const fs::path ref = dir / "ref.fdb", dados = dir / "caixa" / "DADOS", banco = dados / "ZELOFF.FDB";
    const fs::path home = dir / "rivoldt";
    fs::create_directories(dados);
    fs::create_directories(home);
    ASSERT_EQ(criarComIsql(ref, {"ref_extra.sql"}), "");
    ASSERT_EQ(criarComIsql(banco, {"old_extra.sql"}), "");
    // Only the folder caixa changes hands; the reference database and the updater's home stay
    // root's. The colon after the name also sets the group to that account's own.
    ASSERT_EQ(zel::testing::runProgram({"chown", "-R", "nobody:", (dir / "caixa").string()}).exitCode, 0);
    // The bytes of the file are kept, not its rows, so a change in the database header alone would
    // be noticed too.
    const std::string antes = zel::testing::readFile(banco);

    // Named as it is and through a link of root's.
    fs::create_directory_symlink(dados, dir / "atalho");
    // The link belongs to root while the folder it leads to belongs to nobody, so the second pass
    // fails if the owner is taken from the link.
    for (const fs::path &alvo : {banco, dir / "atalho" / "ZELOFF.FDB"}) {
        SCOPED_TRACE(alvo.string());
        auto run = rivoldt({"--home", home.string(), "--source", ref.string(), "--target", alvo.string(), "--backup",
                            "--yes"});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(contem(run.output, "pertence ao usuário nobody")) << run.output;
    }
    EXPECT_EQ(zel::testing::readFile(banco), antes) << "the database was changed";
    // The run was given --backup, so the missing folder shows that the refusal comes before the
    // copy is started.
    EXPECT_FALSE(fs::exists(dados / "Backup"));
    for (const auto &e : fs::recursive_directory_iterator(dir / "caixa")) {
        struct stat st {};
        // lstat looks at the entry itself and does not follow links, so a link left behind by root
        // would be caught as well.
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_NE(st.st_uid, 0u) << "root's: " << e.path();
    }
}

} // namespace

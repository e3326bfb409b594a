// Ten checkouts sending their backlog to one store server at once, as they
// do after every outage: `halvex` over a back office on the private
// Firebird server and ten `lumaro --enviar-vendas`, each on its own
// checkout database. Their sales share products, so the uploads meet on the
// same stock rows; none may fail for it, and the back office ends as if
// they had come one after the other.

#include "common/db/checkout_schema.h"
#include "common/db/script_runner.h"
#include "store_server/tests/halvex_fixture.h"
#include "store_server/tests/upload_fixture.h"
#include "testing/loopback_port.h"
#include "testing/qt/dialog_driver.h"
#include "testing/store_key.h"
#include "testing/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zel::lumaro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvex::test::privateServer;

// The checkouts get the codes "100" to "109", and the totals expected at the end are multiplied by
// this count.
constexpr int kCaixas = 10;
// A large backlog, then two small ones.
constexpr int kVendasDaRodada[] = {40, 5, 5};
// Must equal the number of entries in kVendasDaRodada: vendas() indexes that array with rodada -
// 1, so a larger value reads past its end, while a smaller one leaves sales in the expected total
// that were never made.
constexpr int kRodadas = 3;

/// One checkout PC: its home, its database, its own runtime folder (the
/// agent's lock is per session).
struct Caixa {
    // The code, "100" for n = 0, ties the two sides together: it is the point of sale in the back
    // office, the CODIGO in the checkout's own PONTOVENDA and the PONTOVENDACODIGO of its sales.
    explicit Caixa(int n) : codigo(std::to_string(100 + n)) {}
    std::string codigo;
    zel::testing::TempDir home{"lumaro-simultaneo"};
    zel::testing::TempDir runtime{"lumaro-simultaneo-run"};
    // Null until the fixture has created the database under home. Being declared after home, it is
    // destroyed first, so the connection closes before its folder's owner goes.
    std::unique_ptr<db::Connection> banco;
};

class EnvioSimultaneo : public ::testing::Test {
protected:
    // Prepares everything on disk and in the databases but starts no process. For each checkout it
    // adds a point of sale to the back office, creates a database with the few rows a sale refers
    // to, and writes the ini and key its agent reads.
    EnvioSimultaneo()
    {
        zel::testing::EnsureQtApplication();
        db::Connection b = bo.connect();
        db::runScript(b, halvex::test::kSeedUpload);
        for (int i = 0; i < kCaixas; ++i) {
            auto caixa = std::make_unique<Caixa>(i);
            // The point of sale in the back office, set up as "003".
            b.execute("INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE, SERIE2,"
                      " CODTMV, CODTMV2, CODVEN1) SELECT CODEMPRESA, ?, CODFILIAL, 'PDV ' || ?, CODCAIXA, SERIE, SERIE2,"
                      " CODTMV, CODTMV2, CODVEN1 FROM TPONTOVENDA WHERE CODPONTOVENDA = '003'",
                      db::Params{caixa->codigo, caixa->codigo});
            // Firebird does not create missing folders, so this one has to exist before the
            // database file is created in it.
            fs::create_directories(caixa->home.path() / "DADOS");
            caixa->banco = std::make_unique<db::Connection>(
                db::createCheckoutDatabase(caixa->home.path() / "DADOS" / "ZELOFF.FDB"));
            db::Connection &c = *caixa->banco;
            // Each plain literal is wrapped in std::string because a braced list in a range-for
            // needs a single element type. The ids matter: vendas() refers to products 1, 2 and 5,
            // payment form 1 and session 1 by number.
            for (const std::string &sql : {
                     std::string("INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 2, 'CAIXA')"),
                     std::string("INSERT INTO CONTACAIXA (ID, CODIGO, DESCRICAO) VALUES (1, '01', 'CAIXA 01')"),
                     "INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2, FILIALCODIGOREGIMETRIBUTARIO) VALUES (1, '" +
                         caixa->codigo + "', '1', '2', 3)",
                     std::string("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (1, '01', 'DINHEIRO')"),
                     std::string("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (1, 'P001', 'CERVEJA', 'UN')"),
                     std::string("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (2, 'P002', 'CERVEJA CX', 'CX')"),
                     std::string("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (5, 'P005', 'COPO', 'UN')"),
                     std::string("INSERT INTO SESSAOCAIXA (ID, SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID,"
                                 " INTEGRADO) VALUES (1, '2026-12-20 08:00:00', 'A', 1, 1, 'F')"),
                 })
                c.execute(sql);
            // This only changes a row that is already there, so it relies on
            // createCheckoutDatabase leaving an active CONFIG row. PONTOVENDAID = 1 is the
            // PONTOVENDA row inserted above.
            c.execute("UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
                      db::Params{bo.alias()});
            // Two different ports: [Servidor] is where halvex will listen, [Retaguarda] is the
            // private Firebird server itself.
            zel::testing::writeFile(caixa->home.path() / "Lumaro.ini",
                                    "[Servidor]\nPorta=" + std::to_string(porta) + "\n[Retaguarda]\nPorta=" +
                                        std::to_string(privateServer().port()) + "\n");
            zel::testing::writeTestStoreKey(caixa->home.path());
            caixas.push_back(std::move(caixa));
        }
        // halvex gets the same port as the ten ini files, and the same back office by its path,
        // where the checkouts name it by alias.
        halvex::test::writeHalvexIni(halvexHome.path(), porta, bo.path());
        zel::testing::writeTestStoreKey(halvexHome.path());
    }
    // The body runs before any member is destroyed, so halvex has been killed and waited for, up
    // to 10 s, while its home and the back office still exist. The pointer is null when the test
    // never started it.
    ~EnvioSimultaneo() override
    {
        if (halvex && halvex->state() != QProcess::NotRunning) {
            halvex->kill();
            halvex->waitForFinished(10000);
        }
    }

    // The child inherits the test's environment with a few changes. A null caixa stands for
    // halvex, which uses its home as runtime folder; a checkout gets its own, as a shared one
    // would make the ten agents compete for one lock.
    QProcessEnvironment ambiente(const Caixa *caixa) const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEL_RUNTIME_DIR", QString::fromStdString((caixa ? caixa->runtime : halvexHome).path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A fault point set for the test run itself must not reach the programs started here.
        env.remove("ZEL_FAULT_POINT");
        return env;
    }

    void iniciaHalvex()
    {
        halvex = std::make_unique<QProcess>();
        halvex->setProcessEnvironment(ambiente(nullptr));
        halvex->setProcessChannelMode(QProcess::MergedChannels);
        halvex->start(ZEL_HALVEX_PROGRAM, {"--home", QString::fromStdString(halvexHome.path().string())});
        ASSERT_TRUE(halvex->waitForStarted(10000));
        // A started process is not yet a listening one, so the port is polled every 20 ms for up
        // to 60 s. Without this wait the first uploads could find nobody at the port.
        const auto fim = std::chrono::steady_clock::now() + 60s;
        while (!zel::testing::portAnswers(porta)) {
            ASSERT_LT(std::chrono::steady_clock::now(), fim) << "halvex did not listen";
            std::this_thread::sleep_for(20ms);
        }
    }

    /// The round's sales of one checkout: each one P001, half a box of
    /// P002 (six P001) and two P005, 40.00 paid in cash.
    void vendas(Caixa &caixa, int rodada)
    {
        db::Connection &c = *caixa.banco;
        // Rounds count from 1, so round 1 takes the first entry and inserts 40 sales.
        for (int k = 0; k < kVendasDaRodada[rodada - 1]; ++k) {
            // Round 1 gives ids 1001 to 1040, round 2 gives 2001 to 2005. They stay unique within
            // a checkout while a round has fewer than 1000 sales, but every checkout uses the same
            // ids, so the back office can tell sales apart only together with the point of sale.
            const std::string id = std::to_string(rodada * 1000 + k + 1);
            // INTEGRADO = 'F' marks the sale as unsent; the test later counts the rows that still
            // carry it. The total of 40 is the sum of the three items below: 1 x 10, 0.5 x 40 and
            // 2 x 5.
            c.execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO,"
                      " PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO,"
                      " USUARIOID, HORAINSERCAO) VALUES (" + id + ", '2026-12-20', '2', '" + id + "', 'C0001', 'AV', '" +
                      caixa.codigo + "', 40, 40, 'F', 1, 1, 'F', 1, '10:00:00')");
            c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                      " PRECOUNITARIO, PRECOTOTAL, STATUS) VALUES (1, " + id + ", 1, 'P001', 1, 10, 10, 'F')");
            c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                      " PRECOUNITARIO, PRECOTOTAL, STATUS) VALUES (2, " + id + ", 2, 'P002', 0.5, 40, 20, 'F')");
            c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                      " PRECOUNITARIO, PRECOTOTAL, STATUS) VALUES (3, " + id + ", 5, 'P005', 2, 5, 10, 'F')");
            // One instalment, paid in full, so each sale should yield exactly one FLAN row in the
            // back office.
            c.execute("INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO,"
                      " VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
                      " VALUES (" + id + ", '" + id + "', " + id + ", '2026-12-20', '2026-12-20', '2026-12-20', 40, 40,"
                      " 'B', 1, 1, 1, 1)");
        }
    }

    // A missing row and a NULL both count as zero, so a balance that does not exist before the
    // uploads can still be compared with the one found after them.
    double saldo(db::Connection &b, const std::string &sql)
    {
        db::ResultSet r = b.execute(sql);
        return r.empty() || r.isNull(std::size_t{0}) ? 0.0 : r.getDouble(std::size_t{0});
    }
    // Meant for queries that always return a row, such as COUNT(*): unlike saldo(), it does not
    // check for an empty result.
    int conta(db::Connection &c, const std::string &sql) { return c.execute(sql).getInt(std::size_t{0}); }

    // Declared first and therefore destroyed last, after the process and the checkouts that use
    // it.
    halvex::test::BackOffice bo;
    zel::testing::TempDir halvexHome{"halvex-simultaneo"};
    // Chosen once, before the constructor body writes it into the ini files; iniciaHalvex() polls
    // the same number.
    std::uint16_t porta = zel::testing::freeLoopbackPort();
    std::vector<std::unique_ptr<Caixa>> caixas;
    std::unique_ptr<QProcess> halvex;
};

TEST_F(EnvioSimultaneo, TenUploadsAtOnceAllSucceedAndMoveEachSaleOnce)
{
    iniciaHalvex();
    // The order of these five values is the order of movido at the end. P002 is summed over all
    // its balance rows because none of them should move.
    const auto estoque = [&](db::Connection &b) {
        return std::vector<double>{
            saldo(b, "SELECT SALDOGERALFISICO FROM TPRODUTO WHERE CODEMPRESA = 1 AND CODPRD = 'P001'"),
            saldo(b, "SELECT SALDOGERALFISICO FROM TPRODUTO WHERE CODEMPRESA = 1 AND CODPRD = 'P005'"),
            saldo(b, "SELECT SALDOFISICO1 FROM TPRODSALDO WHERE CODEMPRESA = 1 AND CODFILIAL = 1 AND CODLOC = '01'"
                     " AND CODPRD = 'P001'"),
            saldo(b, "SELECT SALDOFISICO1 FROM TPRODSALDO WHERE CODEMPRESA = 1 AND CODFILIAL = 1 AND CODLOC = '01'"
                     " AND CODPRD = 'P005'"),
            saldo(b, "SELECT COALESCE(SUM(SALDOFISICO1), 0) FROM TPRODSALDO WHERE CODPRD = 'P002'"),
        };
    };
    // Read before the first upload and compared as differences, so the seed's own stock levels do
    // not matter. The inner block closes the connection before the uploads begin.
    std::vector<double> antes;
    {
        db::Connection b = bo.connect();
        antes = estoque(b);
    }
    for (int rodada = 1; rodada <= kRodadas; ++rodada) {
        SCOPED_TRACE("round " + std::to_string(rodada));
        // All the sales of the round are in place before any agent starts, so each one finds its
        // full backlog and the uploads overlap.
        for (auto &caixa : caixas)
            vendas(*caixa, rodada);
        std::vector<std::unique_ptr<QProcess>> envios;
        // start() does not wait for the program to end, which is what makes the ten run side by
        // side; waiting inside this loop would send them one after the other.
        for (auto &caixa : caixas) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(ambiente(caixa.get()));
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(ZEL_LUMARO_PROGRAM, {"--home", QString::fromStdString(caixa->home.path().string()),
                                          "--enviar-vendas"});
            envios.push_back(std::move(p));
        }
        // Waiting in order does not serialise the uploads, as all are already running.
        // Expectations rather than assertions are used so that one failure still lets the others
        // be collected and reported.
        for (std::size_t i = 0; i < envios.size(); ++i) {
            QProcess &p = *envios[i];
            const bool terminou = p.waitForFinished(600000);
            const std::string saida = p.readAll().toStdString();
            EXPECT_TRUE(terminou && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                << caixas[i]->codigo << ": " << saida;
            // The count must be this round's alone: round 2 has to report 5, not 45, which shows
            // that sales sent earlier are not picked up again.
            EXPECT_NE(saida.find(std::to_string(kVendasDaRodada[rodada - 1]) + " venda(s) enviada(s)"),
                      std::string::npos)
                << caixas[i]->codigo << ": " << saida;
            // An agent that hangs is stopped here, so it does not run on into the next round.
            if (!terminou)
                p.kill();
        }
        for (auto &caixa : caixas)
            EXPECT_EQ(conta(*caixa->banco, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), 0)
                << caixa->codigo;
    }

    // As the same sales sent one after the other: every sale once, each
    // item once, every balance moved by exactly what was sold.
    int vendidas = 0;
    // 10 checkouts x (40 + 5 + 5) gives 500 sales.
    for (const int n : kVendasDaRodada)
        vendidas += kCaixas * n;
    db::Connection b = bo.connect();
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), vendidas);
    // Ids repeat between checkouts, so the point of sale is part of the key. With the row count
    // above also at 500, no sale is stored twice.
    EXPECT_EQ(conta(b, "SELECT COUNT(DISTINCT CODPONTOVENDA || '/' || IDTESSIK) FROM TMOV"), vendidas);
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOVITENS"), 3 * vendidas);
    // Only entries that belong to a sale are counted, leaving out any others in FLAN.
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM FLAN F WHERE EXISTS (SELECT 1 FROM TMOV M WHERE M.IDMOV = F.IDMOV)"),
              vendidas);
    const std::vector<double> depois = estoque(b);
    // Each sale takes 1 P001 plus half a box, which is 6 more, and 2 P005: for 500 sales that is
    // -3500 and -1000, both overall and at the location. P002 itself stays at 0 because the box is
    // taken from P001's stock.
    const std::vector<double> movido{-7.0 * vendidas, -2.0 * vendidas, -7.0 * vendidas, -2.0 * vendidas, 0.0};
    for (std::size_t i = 0; i < movido.size(); ++i)
        EXPECT_DOUBLE_EQ(depois[i] - antes[i], movido[i]) << "balance " << i;
}

} // namespace
} // namespace zel::lumaro::test

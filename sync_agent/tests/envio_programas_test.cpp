// The one-shot upload between the real programs: `halvex` over a back office
// on the private Firebird server, `lumaro --enviar-vendas` on a checkout
// database holding two finished sales. The store server dies mid-upload at
// its kill points; it refuses a database it does not serve and a point of
// sale it does not know.

#include "common/db/checkout_schema.h"
#include "common/entities/ponto_venda.h"
#include "common/entities/produto.h"
#include "common/entities/secret_columns.h"
#include "common/net/server.h"
#include "common/net/socket.h"
#include "common/db/script_runner.h"
#include "store_server/tests/halvex_fixture.h"
#include "store_server/tests/upload_fixture.h"
#include "testing/connection_flood.h"
#include "testing/loopback_port.h"
#include "testing/qt/dialog_driver.h"
#include "testing/run_program.h"
#include "testing/store_key.h"
#include "testing/system_account.h"
#include "testing/tcp_relay.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zel::lumaro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvex::test::privateServer;

struct Saida {
    int codigo = -1;
    std::string texto; // standard output and error
};

class EnvioProgramas : public ::testing::Test {
protected:
    EnvioProgramas()
    {
        zel::testing::EnsureQtApplication();
        {
            db::Connection b = bo.connect();
            db::runScript(b, halvex::test::kSeedUpload);
        }
        fs::create_directories(home.path() / "DADOS");
        local = std::make_unique<db::Connection>(db::createCheckoutDatabase(home.path() / "DADOS" / "ZELOFF.FDB"));
        halvex::test::seedCheckout(*local);
        // As the checkout is set up: the store server's address and the back
        // office's alias; the agent's settings give the ports.
        local->execute("UPDATE CONFIG SET IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
                       db::Params{bo.alias()});
        zel::testing::writeFile(home.path() / "Lumaro.ini",
                                "[Servidor]\nPorta=" + std::to_string(porta) + "\n[Retaguarda]\nPorta=" +
                                    std::to_string(privateServer().port()) + "\n");
        halvex::test::writeHalvexIni(halvexHome.path(), porta, bo.path());
        // Their link is the store's secure one.
        zel::testing::writeTestStoreKey(halvexHome.path());
        zel::testing::writeTestStoreKey(home.path());
    }
    ~EnvioProgramas() override
    {
        for (QProcess *p : {lumaro.get(), halvex.get()})
            if (p && p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
    }

    QProcessEnvironment ambiente() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        // The agent's lock and socket: this test's own.
        env.insert("ZEL_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("ZEL_FAULT_POINT");
        return env;
    }

    /// The store server, dying at `pontoDeMorte` when given.
    void iniciaHalvex(const std::string &pontoDeMorte = {})
    {
        halvex = std::make_unique<QProcess>();
        auto env = ambiente();
        if (!pontoDeMorte.empty())
            env.insert("ZEL_FAULT_POINT", QString::fromStdString(pontoDeMorte));
        halvex->setProcessEnvironment(env);
        halvex->setProcessChannelMode(QProcess::MergedChannels);
        halvex->start(ZEL_HALVEX_PROGRAM, {"--home", QString::fromStdString(halvexHome.path().string())});
        ASSERT_TRUE(halvex->waitForStarted(10000));
        const auto fim = std::chrono::steady_clock::now() + 30s;
        while (!zel::testing::portAnswers(porta)) {
            ASSERT_LT(std::chrono::steady_clock::now(), fim) << "halvex did not listen";
            std::this_thread::sleep_for(20ms);
        }
    }

    void iniciaLumaro(const QString &acao = "--enviar-vendas")
    {
        lumaro = std::make_unique<QProcess>();
        lumaro->setProcessEnvironment(ambiente());
        lumaro->setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{"--home", QString::fromStdString(home.path().string())};
        if (!acao.isEmpty())
            args << acao;
        lumaro->start(ZEL_LUMARO_PROGRAM, args);
        ASSERT_TRUE(lumaro->waitForStarted(10000));
    }

    /// One run of `lumaro --home H acao` to its end.
    Saida roda(const QString &acao)
    {
        QProcess p;
        p.setProcessEnvironment(ambiente());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(ZEL_LUMARO_PROGRAM, {"--home", QString::fromStdString(home.path().string()), acao});
        Saida s;
        if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
            s.codigo = p.exitCode();
        s.texto = p.readAll().toStdString();
        return s;
    }

    std::string logs() const
    {
        std::string texto;
        if (fs::exists(home.path() / "Log"))
            for (const auto &f : fs::directory_iterator(home.path() / "Log"))
                texto += zel::testing::readFile(f.path());
        return texto;
    }

    /// The agent's store key file, `chave` as its text (none when empty).
    void chaveDoAgente(const std::string &chave)
    {
        const fs::path arquivo = home.path() / net::StoreKey::kFileName;
        fs::remove(arquivo);
        if (chave.empty())
            return;
        zel::testing::writeFile(arquivo, chave + "\n");
        fs::permissions(arquivo, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }

    /// Price tables and TEF operator the checkout can hold (as integers):
    /// a full load of this back office then applies.
    void paraCargaCompleta()
    {
        db::Connection b = bo.connect();
        for (const char *t : {"TTABPRECO", "TTABPRECOPRD", "FCFO"})
            b.execute(std::string("UPDATE ") + t + " SET CODTABPRECO = '1' WHERE CODTABPRECO = 'TP1'");
        b.execute("UPDATE FCAIXA SET OPERADORATEF = '1' WHERE OPERADORATEF = 'SITEF'");
        // The rows the load adds get ids past those seeded here.
        for (const char *t : {"PONTOVENDA", "USUARIO", "FORMAPAGAMENTO", "PRODUTO", "CONTACAIXA"})
            local->executeRaw(std::string("ALTER SEQUENCE GEN_") + t + "_ID RESTART WITH 100");
    }

    Saida fimLumaro(std::chrono::milliseconds limite = 120s)
    {
        Saida s;
        if (lumaro->waitForFinished(static_cast<int>(limite.count())) && lumaro->exitStatus() == QProcess::NormalExit)
            s.codigo = lumaro->exitCode();
        s.texto = lumaro->readAll().toStdString();
        return s;
    }

    /// A copy of the checkout's database taken with the checkout closed,
    /// and that copy put back in its place.
    void tiraCopia() { trocaBanco(banco(), copia()); }
    void poeCopia() { trocaBanco(copia(), banco()); }
    /// The restored cash session's start: the store server up, the
    /// checkout's sales uploaded, the copy taken, and then a session opened
    /// under id 11 with one sale (46) uploaded.
    void sessaoOnzeDepoisDaCopia();
    void retaguardaRestaurada(bool envioAntes, bool antesDoPrimeiroEnvio = false);
    fs::path banco() const { return home.path() / "DADOS" / "ZELOFF.FDB"; }
    fs::path copia() const { return home.path() / "copia.FDB"; }
    void trocaBanco(const fs::path &de, const fs::path &para)
    {
        local.reset();
        fs::copy_file(de, para, fs::copy_options::overwrite_existing);
        local = std::make_unique<db::Connection>(
            db::Connection::open(db::ConnectionParams{.database = banco().string()}));
    }

    Saida enviaVendas()
    {
        iniciaLumaro();
        return fimLumaro();
    }

    int conta(db::Connection &c, const std::string &sql)
    {
        return c.execute(sql).getInt(std::size_t{0});
    }

    /// `n` more finished pre-sales (ids from 1001), one item of P001 each,
    /// paid in cash in the open session.
    void maisVendas(int n)
    {
        for (int k = 0; k < n; ++k) {
            const std::string id = std::to_string(1001 + k);
            local->execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO,"
                           " CONDICAOPAGAMENTOCODIGO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID,"
                           " SESSAOCAIXAID, INTEGRADO, USUARIOID, HORAINSERCAO) VALUES (" + id +
                           ", '2026-12-17', '2', '" + id + "', 'C0001', 'AV', '003', 10, 10, 'F', 1, 2, 'F', 1,"
                           " '10:00:00')");
            local->execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                           " PRECOUNITARIO, PRECOTOTAL, STATUS) VALUES (1, " + id + ", 1, 'P001', 1, 10, 10, 'F')");
            local->execute("INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA,"
                           " DATAVENCIMENTO, VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS,"
                           " FORMAPAGAMENTOID, SESSAOCAIXAID) VALUES (" + id + ", '" + id + "', " + id +
                           ", '2026-12-17', '2026-12-17', '2026-12-17', 10, 10, 'B', 1, 1, 1, 2)");
        }
    }

    /// The agent's settings: the store server at `portaServidor`, the back
    /// office's Firebird at `portaBanco`, with `extra` lines in [Servidor].
    void lumaroIni(std::uint16_t portaServidor, std::uint16_t portaBanco, const std::string &extra = {})
    {
        zel::testing::writeFile(home.path() / "Lumaro.ini", "[Servidor]\nPorta=" + std::to_string(portaServidor) +
                                                                "\n" + extra + "[Retaguarda]\nPorta=" +
                                                                std::to_string(portaBanco) + "\n");
    }

    halvex::test::BackOffice bo;
    zel::testing::TempDir home{"lumaro-envio"};
    zel::testing::TempDir halvexHome{"halvex-envio"};
    zel::testing::TempDir runtime{"lumaro-envio-run"};
    std::unique_ptr<db::Connection> local;
    std::uint16_t porta = zel::testing::freeLoopbackPort();
    std::unique_ptr<QProcess> halvex;
    std::unique_ptr<QProcess> lumaro;
};

constexpr const char *kCaiu = "A conexão com o servidor caiu antes da resposta do envio de vendas.";

class ServidorMorre : public EnvioProgramas, public ::testing::WithParamInterface<const char *> {};

// The store server dies with the upload in its hands and comes back: the
// one-shot run ends as soon as the link drops, and the next upload stores
// every sale once.
TEST_P(ServidorMorre, TheOneShotUploadEndsAtTheDropAndTheNextStoresEverySaleOnce)
{
    const std::string ponto = GetParam();
    iniciaHalvex(ponto);
    iniciaLumaro();
    ASSERT_TRUE(halvex->waitForFinished(60000))
        << "halvex did not reach " << ponto << "\n" << halvex->readAll().toStdString() << fimLumaro(1s).texto;
    EXPECT_EQ(halvex->exitStatus(), QProcess::CrashExit);
    const auto caiu = std::chrono::steady_clock::now();
    iniciaHalvex();

    // Without the drop it waited ten minutes (the settings' answer time).
    const Saida primeira = fimLumaro(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - caiu, 30s);
    EXPECT_EQ(primeira.codigo, 1) << primeira.texto;
    EXPECT_NE(primeira.texto.find(kCaiu), std::string::npos) << primeira.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 0);

    const bool gravou = ponto == "halvex.upload-committed";
    db::Connection b = bo.connect();
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), gravou ? 2 : 0);

    const Saida segunda = enviaVendas();
    EXPECT_EQ(segunda.codigo, 0) << segunda.texto;
    if (gravou)
        EXPECT_NE(segunda.texto.find("2 venda(s) já estava(m) no Retaguarda"), std::string::npos) << segunda.texto;
    else
        EXPECT_EQ(segunda.texto.find("já estava"), std::string::npos) << segunda.texto;
    b.close();
    db::Connection depois = bo.connect();
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV"), 2);
    EXPECT_EQ(conta(depois, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV WHERE IDTESSIK IN (10, 11)"), 2);
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOVITENS"), 3);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 2);

    depois.close();
    // A third run writes no sale again.
    enviaVendas();
    db::Connection fim = bo.connect();
    EXPECT_EQ(conta(fim, "SELECT COUNT(*) FROM TMOV"), 2);
}

INSTANTIATE_TEST_SUITE_P(Pontos, ServidorMorre,
                         ::testing::Values("halvex.upload-in-transaction", "halvex.upload-committed"),
                         [](const auto &info) {
                             return std::string(info.param) == "halvex.upload-committed" ? "AfterCommit"
                                                                                         : "InTransaction";
                         });

/// The access key of the note of sale number `numero` (44 digits).
std::string chaveDaNota(int numero)
{
    const std::string n = std::to_string(numero);
    return "3526121122233300018165001" + std::string(9 - n.size(), '0') + n + "1" + std::string(8 - n.size(), '0') +
           n + "1";
}

/// A finished fiscal sale of session `sessao` with its authorised note
/// (number `numero`, the note's key ending in it), its id given by the
/// database as the checkout's are; answers that id.
int vendaComNota(db::Connection &c, int numero, const std::string &hora, int sessao = 2)
{
    const std::string sc = std::to_string(sessao);
    const std::string n = std::to_string(numero);
    const int id = c.execute("INSERT INTO MOVIMENTO (DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO,"
                             " CONDICAOPAGAMENTOCODIGO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS,"
                             " PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID, HORAINSERCAO) VALUES ('2026-12-17',"
                             " '1', '" + n + "', 'C0001', 'AV', '003', 10, 10, 'F', 1, " + sc + ", 'F', 1, '" + hora +
                             "') RETURNING ID")
                       .getInt(std::size_t{0});
    const std::string m = std::to_string(id);
    c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
              " PRECOUNITARIO, PRECOTOTAL, STATUS, NATUREZACODIGO) VALUES (1, " + m + ", 1, 'P001', 1, 10, 10, 'F',"
              " '5102')");
    c.execute("INSERT INTO LANCAMENTO (NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO,"
              " VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
              " VALUES ('" + n + "', " + m + ", '2026-12-17', '2026-12-17', '2026-12-17', 10, 10, 'B', 1, 1, 1, " + sc +
              ")");
    const std::string &xml = halvex::test::kXmlVenda;
    c.execute("INSERT INTO NFE (MOVIMENTOID, CHAVEACESSO, CSTAT, XMOTIVO, STATUSNFE, TIPOEMISSAO, PROTOCOLO, XMLNFE)"
              " VALUES (" + m + ", '" + chaveDaNota(numero) + "', '100', 'Autorizado o uso da NF-e', 1, 1,"
              " '1352600000000" + n + "', ?)",
              db::Params{db::Bytes(xml.begin(), xml.end())});
    return id;
}

// A checkout's database put back to a copy taken three sales earlier: its
// next sales are given the ids those three had. The back office holds other
// sales under them; the upload refuses each by name, marks none sent, and
// the agent gives them new ids past the back office's last, so the next
// upload stores them once with their notes. A full load moves the ids of the
// sales sold after it past the back office's last as well.
TEST_F(EnvioProgramas, ARestoredCheckoutsNewSalesReachTheBackOfficeOnceWithTheirNotes)
{
    paraCargaCompleta();
    local->executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 20");
    iniciaHalvex();
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();

    // The copy, taken with the checkout closed.
    tiraCopia();

    // Three more sales sold and uploaded: ids 21 to 23, numbers 46 to 48.
    for (int numero : {46, 47, 48})
        vendaComNota(*local, numero, "11:0" + std::to_string(numero - 40) + ":00");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    db::Connection b = bo.connect();
    ASSERT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 5);

    // The copy put back; two new sales, numbered 49 and 50 (the authority
    // holds 46 to 48), get the ids 21 and 22 again.
    poeCopia();
    EXPECT_EQ(vendaComNota(*local, 49, "15:00:00"), 21);
    EXPECT_EQ(vendaComNota(*local, 50, "15:05:00"), 22);

    const Saida recusada = enviaVendas();
    EXPECT_EQ(recusada.codigo, 1) << recusada.texto;
    EXPECT_EQ(recusada.texto.find("já estava(m) no Retaguarda"), std::string::npos) << recusada.texto;
    for (const char *nome : {"Venda 49 (série 1) do ponto de venda 003 recusada: o ID 21 já é de outra venda",
                             "Venda 50 (série 1) do ponto de venda 003 recusada: o ID 22 já é de outra venda",
                             "2 venda(s) recebeu(ram) um novo ID e vai(ão) no próximo envio."})
        EXPECT_NE(recusada.texto.find(nome), std::string::npos) << nome << "\n" << recusada.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE NUMERO IN ('49', '50') AND INTEGRADO = 'T'"), 0);
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 5);
    // The back office's sales under those ids are untouched.
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK = 21 AND CHAVEACESSO = '" + chaveDaNota(46) + "'"), 1);

    // A full load brings the back office's last id: a sale after it goes
    // past. (Uploads stay manual.)
    b.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINC = NULL WHERE CODPONTOVENDA = '003'");
    const Saida carga = roda("--carga-completa");
    ASSERT_EQ(carga.codigo, 0) << carga.texto << logs();
    EXPECT_GT(vendaComNota(*local, 51, "16:00:00"), 23);

    const Saida aceita = enviaVendas();
    EXPECT_EQ(aceita.codigo, 0) << aceita.texto << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'"), 0);
    b.close();
    db::Connection depois = bo.connect();
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV"), 8);
    for (int numero : {46, 47, 48, 49, 50, 51}) {
        SCOPED_TRACE(numero);
        // Once, with its note, items and receivable, under an id of its own.
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV T JOIN TNFE N ON N.IDMOV = T.IDMOV AND N.CODEMPRESA = '1'"
                                " WHERE TRIM(LEADING '0' FROM T.NUMEROMOV) = '" + std::to_string(numero) + "' AND T.CHAVEACESSO = '" +
                                    chaveDaNota(numero) + "' AND N.CHAVEACESSO = T.CHAVEACESSO"),
                  1);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOVITENS I JOIN TMOV T ON T.IDMOV = I.IDMOV"
                                " WHERE TRIM(LEADING '0' FROM T.NUMEROMOV) = '" + std::to_string(numero) + "'"),
                  1);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FLAN L JOIN TMOV T ON T.IDMOV = L.IDMOV"
                                " WHERE TRIM(LEADING '0' FROM T.NUMEROMOV) = '" + std::to_string(numero) + "'"),
                  1);
    }
    EXPECT_EQ(conta(depois, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 8);
}

/// A cash session opened at `abertura` by the seeded operator with its
/// opening cash (`abertura` also its day), its id given by the database as
/// the checkout's are; answers that id.
int abreSessao(db::Connection &c, const std::string &abertura, double valor)
{
    const int id = c.execute("INSERT INTO SESSAOCAIXA (SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID,"
                             " INTEGRADO) VALUES ('" + abertura + "', 'A', 1, 1, 'F') RETURNING ID")
                       .getInt(std::size_t{0});
    c.execute("INSERT INTO LANCAMENTO (DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
              " SESSAOCAIXAOPERACAO) VALUES (?, ?, 'B', 1, ?, 'A')",
              db::Params{abertura.substr(0, 10), valor, id});
    return id;
}

void EnvioProgramas::sessaoOnzeDepoisDaCopia()
{
    local->executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 20");
    local->executeRaw("ALTER SEQUENCE GEN_SESSAOCAIXA_ID RESTART WITH 10");
    iniciaHalvex();
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    tiraCopia();
    ASSERT_EQ(abreSessao(*local, "2026-12-18 08:00:00", 50), 11);
    vendaComNota(*local, 46, "10:00:00", 11);
}

// A restored checkout opens a new cash session under the id an older one
// already holds in the back office: the upload refuses the session by name
// and writes nothing of it (nor of its sale and cash lines), the agent gives
// it a new id past the back office's last (its sale, payments and opening
// with it), and the next upload stores it beside the older one, untouched.
// The same session sent again as it grows still updates in place.
TEST_F(EnvioProgramas, ARestoredCheckoutsNewCashSessionLeavesTheBackOfficesOlderOneAlone)
{
    // A session opened, sold in, closed and uploaded: id 11.
    ASSERT_NO_FATAL_FAILURE(sessaoOnzeDepoisDaCopia());
    local->execute("UPDATE SESSAOCAIXA SET STATUS = 'F', SESSAOFECHAMENTO = '2026-12-18 18:00:00' WHERE ID = 11");
    local->execute("INSERT INTO SESSAOCAIXAFECHAMENTO (ID, SESSAOCAIXAID, FORMAPAGAMENTOID, VALORMOVIMENTADO,"
                   " VALORFECHAMENTO, VALORABERTURA, VALORDIFERENCA) VALUES (11, 11, 1, 10, 60, 50, 0)");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    db::Connection b = bo.connect();
    const std::string antiga = "SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/11' AND IDTESSIK = 11"
                               " AND DATAHORAABERTURA = '2026-12-18 08:00:00'"
                               " AND DATAHORAFECHAMENTO = '2026-12-18 18:00:00' AND SALDOBAIXADORECEBIDO = 60";
    ASSERT_EQ(conta(b, antiga), 1);
    const int idAntiga = conta(b, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'");
    const int sessoes = conta(b, "SELECT COUNT(*) FROM FSESSAOCAIXA");
    const int linhasAntiga = conta(b, "SELECT COUNT(*) FROM FEXTRATO WHERE IDSESSAO = " + std::to_string(idAntiga));
    const int vendas = conta(b, "SELECT COUNT(*) FROM TMOV");
    b.close();

    // The copy put back: the new session takes id 11 again, its sale 21.
    poeCopia();
    ASSERT_EQ(abreSessao(*local, "2026-12-19 09:00:00", 40), 11);
    ASSERT_EQ(vendaComNota(*local, 47, "10:00:00", 11), 21);

    const Saida recusada = enviaVendas();
    EXPECT_EQ(recusada.codigo, 1) << recusada.texto;
    for (const char *nome : {"Sessão de caixa 11 do ponto de venda 003 recusada: o ID 11 já é de outra sessão na"
                             " retaguarda (aberta em 18/12/2026 08:00:00); nada dela foi gravado.",
                             "1 sessão(ões) de caixa recebeu(ram) um novo ID e vai(ão) no próximo envio."})
        EXPECT_NE(recusada.texto.find(nome), std::string::npos) << nome << "\n" << recusada.texto;
    {
        db::Connection depois = bo.connect();
        EXPECT_EQ(conta(depois, antiga), 1);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FSESSAOCAIXA"), sessoes);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV"), vendas);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FEXTRATO WHERE IDSESSAO = " + std::to_string(idAntiga)),
                  linhasAntiga);
    }
    // At the checkout the session, its sale, payment and opening moved together.
    const int nova = conta(*local, "SELECT ID FROM SESSAOCAIXA WHERE SESSAOABERTURA = '2026-12-19 09:00:00'");
    EXPECT_GT(nova, 11);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAID = " + std::to_string(nova)), 2);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE NUMERO = '47' AND SESSAOCAIXAID = " +
                                std::to_string(nova)),
              1);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM LANCAMENTO L WHERE L.SESSAOCAIXAID IS NOT NULL AND NOT EXISTS"
                            " (SELECT 1 FROM SESSAOCAIXA S WHERE S.ID = L.SESSAOCAIXAID)"),
              0);

    // The next upload stores it beside the older one; sent again as it
    // grows, and once closed, it is rewritten in place.
    const Saida aceita = enviaVendas();
    EXPECT_EQ(aceita.codigo, 0) << aceita.texto << logs();
    vendaComNota(*local, 48, "11:00:00", nova);
    const Saida cresce = enviaVendas();
    EXPECT_EQ(cresce.codigo, 0) << cresce.texto << logs();

    db::Connection depois = bo.connect();
    EXPECT_EQ(conta(depois, antiga), 1);
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FSESSAOCAIXA"), sessoes + 1);
    const std::string chave = "'003/" + std::to_string(nova) + "'";
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = " + chave +
                                " AND DATAHORAABERTURA = '2026-12-19 09:00:00' AND DATAHORAFECHAMENTO IS NULL"),
              1);
    const int idNova = conta(depois, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = " + chave);
    EXPECT_NE(idNova, idAntiga);
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FEXTRATO WHERE IDSESSAO = " + std::to_string(idAntiga)),
              linhasAntiga);
    // Each sale once, in its own session; the new session's opening there.
    for (const auto &[numero, sessao] : {std::pair{46, idAntiga}, {47, idNova}, {48, idNova}}) {
        SCOPED_TRACE(numero);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV WHERE TRIM(LEADING '0' FROM NUMEROMOV) = '" +
                                    std::to_string(numero) + "'"),
                  1);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV WHERE TRIM(LEADING '0' FROM NUMEROMOV) = '" +
                                    std::to_string(numero) + "' AND IDSESSAO = " + std::to_string(sessao)),
                  1);
    }
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FEXTRATO WHERE IDSESSAO = " + std::to_string(idNova) +
                                " AND VALOR = 40"),
              1);
}

// The same refused session with a sale still open at the checkout, which
// holds the session's id and writes it back when the sale closes: the
// session keeps its id until no sale of it is open, then moves with them all.
TEST_F(EnvioProgramas, ARefusedCashSessionWithASaleStillOpenMovesOnlyOnceTheSaleIsFinished)
{
    ASSERT_NO_FATAL_FAILURE(sessaoOnzeDepoisDaCopia());
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    db::Connection b = bo.connect();
    const int idAntiga = conta(b, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'");
    const int sessoes = conta(b, "SELECT COUNT(*) FROM FSESSAOCAIXA");
    b.close();

    poeCopia();
    ASSERT_EQ(abreSessao(*local, "2026-12-19 09:00:00", 40), 11);
    ASSERT_EQ(vendaComNota(*local, 47, "10:00:00", 11), 21);
    const int aberta = vendaComNota(*local, 48, "10:30:00", 11);
    const std::string estaVenda = " WHERE ID = " + std::to_string(aberta);
    const char *adiada = "recusada pela retaguarda, que tem outra com esse ID: tem uma venda aberta no caixa";
    for (const char *status : {"I", "P", "E"}) {
        SCOPED_TRACE(status);
        local->execute(std::string("UPDATE MOVIMENTO SET STATUS = '") + status + "'" + estaVenda);
        EXPECT_EQ(enviaVendas().codigo, 1);
        EXPECT_EQ(conta(*local, "SELECT ID FROM SESSAOCAIXA WHERE SESSAOABERTURA = '2026-12-19 09:00:00'"), 11);
        EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE SESSAOCAIXAID = 11"), 2);
        EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE ID = 11 AND INTEGRADO = 'T'"), 0);
    }
    // Said in the log, once a run (three one-shot runs here).
    const std::string log = logs();
    std::size_t vezes = 0;
    for (std::size_t at = log.find(adiada); at != std::string::npos; at = log.find(adiada, at + 1))
        ++vezes;
    EXPECT_EQ(vezes, 3u) << log;

    // The sale finished: the next upload moves the session with it, the one
    // after stores it beside the older one.
    local->execute("UPDATE MOVIMENTO SET STATUS = 'F'" + estaVenda);
    EXPECT_EQ(enviaVendas().codigo, 1) << logs();
    const int nova = conta(*local, "SELECT ID FROM SESSAOCAIXA WHERE SESSAOABERTURA = '2026-12-19 09:00:00'");
    EXPECT_GT(nova, 11);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE SESSAOCAIXAID = " + std::to_string(nova)), 2);
    const Saida aceita = enviaVendas();
    EXPECT_EQ(aceita.codigo, 0) << aceita.texto << logs();

    db::Connection depois = bo.connect();
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FSESSAOCAIXA"), sessoes + 1);
    const int idNova = conta(depois, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = '003/" + std::to_string(nova) + "'");
    EXPECT_NE(idNova, idAntiga);
    for (const auto &[numero, sessao] : {std::pair{46, idAntiga}, {47, idNova}, {48, idNova}}) {
        SCOPED_TRACE(numero);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV WHERE TRIM(LEADING '0' FROM NUMEROMOV) = '" +
                                    std::to_string(numero) + "' AND IDSESSAO = " + std::to_string(sessao)),
                  1);
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV WHERE TRIM(LEADING '0' FROM NUMEROMOV) = '" +
                                    std::to_string(numero) + "'"),
                  1);
    }
}

// A restored checkout's new session has only cash lines yet (its opening
// and a withdrawal) while an older session's sale goes up: the lines travel
// with their session, which the upload refuses for its id, so nothing of
// them lands in the back office's older session under that id; moved to a
// new id, the next upload stores them in a session of their own.
TEST_F(EnvioProgramas, ARestoredCheckoutsNewSessionsCashLinesWithoutSalesStayOutOfTheOlderSession)
{
    ASSERT_NO_FATAL_FAILURE(sessaoOnzeDepoisDaCopia());
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    db::Connection b = bo.connect();
    const int idAntiga = conta(b, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'");
    const std::string daAntiga = " FROM FEXTRATO WHERE IDSESSAO = " + std::to_string(idAntiga);
    const std::string linhasAntiga = "SELECT COUNT(*)" + daAntiga;
    const std::string somaAntiga = "SELECT CAST(SUM(ABS(VALOR)) * 100 AS INTEGER)" + daAntiga;
    const int linhas = conta(b, linhasAntiga);
    const int soma = conta(b, somaAntiga);
    const int sessoes = conta(b, "SELECT COUNT(*) FROM FSESSAOCAIXA");
    b.close();

    // The copy put back: session 11 again, with its opening and a
    // withdrawal (under the ids the older session's lines had) and no sale;
    // a sale of the older session 2 takes the upload there.
    poeCopia();
    local->executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 30");
    ASSERT_EQ(abreSessao(*local, "2026-12-19 09:00:00", 40), 11);
    local->execute("INSERT INTO LANCAMENTO (DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
                   " SESSAOCAIXAOPERACAO, HISTORICO) VALUES ('2026-12-19', 15, 'B', 1, 11, 'S', 'Banco')");
    vendaComNota(*local, 47, "10:00:00");

    const Saida primeira = enviaVendas();
    {
        db::Connection depois = bo.connect();
        EXPECT_EQ(conta(depois, linhasAntiga), linhas) << primeira.texto;
        EXPECT_EQ(conta(depois, somaAntiga), soma) << primeira.texto;
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM TMOV WHERE TRIM(LEADING '0' FROM NUMEROMOV) = '47'"), 1);
    }
    const int nova = conta(*local, "SELECT ID FROM SESSAOCAIXA WHERE SESSAOABERTURA = '2026-12-19 09:00:00'");
    EXPECT_GT(nova, 11) << primeira.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAID = " + std::to_string(nova)), 2);

    const Saida aceita = enviaVendas();
    EXPECT_EQ(aceita.codigo, 0) << aceita.texto << logs();
    db::Connection depois = bo.connect();
    EXPECT_EQ(conta(depois, linhasAntiga), linhas);
    EXPECT_EQ(conta(depois, somaAntiga), soma);
    EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FSESSAOCAIXA"), sessoes + 1);
    const int idNova =
        conta(depois, "SELECT IDSESSAO FROM FSESSAOCAIXA WHERE KEYPDV = '003/" + std::to_string(nova) + "'");
    EXPECT_NE(idNova, idAntiga);
    // Its opening and its withdrawal there, once each.
    for (const char *linha : {"VALOR = 40", "ABS(VALOR) = 15"})
        EXPECT_EQ(conta(depois, "SELECT COUNT(*) FROM FEXTRATO WHERE " + std::string(linha) +
                                    " AND IDSESSAO = " + std::to_string(idNova)),
                  1)
            << linha;
}

/// gbak against the private server, as its administrator; its output when it fails.
std::string gbak(std::vector<std::string> args)
{
    args.insert(args.begin(), {"gbak", "-user", "SYSDBA", "-password", privateServer().password()});
    const auto r = zel::testing::runProgram(args);
    return r.exitCode == 0 ? std::string() : "gbak: " + r.output;
}

// The back office put back (gbak) to a backup taken before some uploads: a
// cash session and two sales the checkout had sent are gone there. The next
// full load brings the back office's last ids, which are below theirs: the
// checkout sends those again, once; what the back office still holds stays
// marked sent and is not sent again. With `envioAntes`, the checkout goes on
// selling before the load: a newer session and sale are uploaded first and
// raise the back office's last ids above the lost ones, which the load still
// finds among the ids it checks. With `antesDoPrimeiroEnvio`, the backup is
// older than the checkout's first upload: the back office put back holds
// none of its sales and sessions (or, with `envioAntes`, only newer ones),
// and gets them all back the same way.
void EnvioProgramas::retaguardaRestaurada(bool envioAntes, bool antesDoPrimeiroEnvio)
{
    paraCargaCompleta();
    local->executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 20");
    local->executeRaw("ALTER SEQUENCE GEN_SESSAOCAIXA_ID RESTART WITH 10");
    {
        // Uploads stay manual after the full loads.
        db::Connection b = bo.connect();
        b.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINC = NULL WHERE CODPONTOVENDA = '003'");
    }
    iniciaHalvex();
    const std::string backup = (halvexHome.path() / "retaguarda.fbk").string();
    if (antesDoPrimeiroEnvio)
        ASSERT_EQ(gbak({"-b", bo.path(), backup}), "");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    if (!antesDoPrimeiroEnvio)
        ASSERT_EQ(gbak({"-b", bo.path(), backup}), "");
    // What the checkout had sent when the backup was taken.
    const auto enviadas = [&] {
        return std::pair{conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T' AND STATUS = 'F'"),
                         conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE INTEGRADO = 'T'")};
    };
    const auto [vendasNoBackup, sessoesNoBackup] =
        antesDoPrimeiroEnvio ? std::pair{0, 0} : enviadas();

    // After the backup: session 11 with its opening and two sales, closed
    // and sent.
    ASSERT_EQ(abreSessao(*local, "2026-12-18 08:00:00", 50), 11);
    vendaComNota(*local, 46, "10:00:00", 11);
    vendaComNota(*local, 47, "10:05:00", 11);
    local->execute("UPDATE SESSAOCAIXA SET STATUS = 'F', SESSAOFECHAMENTO = '2026-12-18 18:00:00' WHERE ID = 11");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    ASSERT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE ID = 11 AND INTEGRADO = 'T'"), 1);
    const auto retaguarda = [&](const std::string &sql) {
        db::Connection b = bo.connect();
        return conta(b, sql);
    };
    int vendas = retaguarda("SELECT COUNT(*) FROM TMOV");
    ASSERT_EQ(retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'"), 1);
    const int vendasPerdidas = enviadas().first - vendasNoBackup;
    const int sessoesPerdidas = enviadas().second - sessoesNoBackup;
    ASSERT_GE(vendasPerdidas, 2);

    // The back office put back, with the store server stopped.
    halvex->terminate();
    ASSERT_TRUE(halvex->waitForFinished(30000));
    ASSERT_EQ(gbak({"-rep", backup, bo.path()}), "");
    iniciaHalvex();
    ASSERT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV"), vendas - vendasPerdidas);
    if (antesDoPrimeiroEnvio)
        ASSERT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '003'"), 0);
    ASSERT_EQ(retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'"), 0);

    if (envioAntes) {
        // Session 12 and its sale, sent before anyone runs the full load.
        ASSERT_EQ(abreSessao(*local, "2026-12-19 08:00:00", 30), 12);
        vendaComNota(*local, 48, "09:00:00", 12);
        const Saida antes = enviaVendas();
        ASSERT_EQ(antes.codigo, 0) << antes.texto << logs();
        ASSERT_NE(antes.texto.find("1 venda(s) enviada(s)"), std::string::npos) << antes.texto;
        ASSERT_EQ(retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/12'"), 1);
        ++vendas;
    }

    // The sessions the back office lacks just before the load (the upload
    // before it may have given some back with their sales).
    int sessoesFaltando = 0;
    {
        auto ids = local->execute("SELECT ID FROM SESSAOCAIXA WHERE INTEGRADO = 'T'");
        for (bool mais = !ids.empty(); mais; mais = ids.next())
            sessoesFaltando += retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/" +
                                          std::to_string(ids.getInt(0)) + "'") == 0;
    }
    ASSERT_LE(sessoesFaltando, sessoesPerdidas);

    const Saida carga = roda("--carga-completa");
    ASSERT_EQ(carga.codigo, 0) << carga.texto << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F' AND NUMERO IN ('46', '47')"), 2);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), vendasPerdidas);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE ID = 11 AND INTEGRADO = 'F'"), 1);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE INTEGRADO = 'F'"), sessoesFaltando);

    const Saida envio = enviaVendas();
    EXPECT_EQ(envio.codigo, 0) << envio.texto << logs();
    EXPECT_NE(envio.texto.find(std::to_string(vendasPerdidas) + " venda(s) enviada(s)"), std::string::npos)
        << envio.texto;
    EXPECT_EQ(envio.texto.find("já estava(m) no Retaguarda"), std::string::npos) << envio.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'"), 0);
    EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV"), vendas);
    EXPECT_EQ(retaguarda("SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), vendas);
    for (int numero : {46, 47})
        EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV T JOIN FSESSAOCAIXA S ON S.IDSESSAO = T.IDSESSAO"
                             " WHERE S.KEYPDV = '003/11' AND TRIM(LEADING '0' FROM T.NUMEROMOV) = '" +
                             std::to_string(numero) + "'"),
                  1)
            << numero;
    EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/11'"), 1);
    EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM FEXTRATO E JOIN FSESSAOCAIXA S ON S.IDSESSAO = E.IDSESSAO"
                         " WHERE S.KEYPDV = '003/11' AND E.VALOR = 50"),
              1);
    if (envioAntes) {
        EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV = '003/12'"), 1);
        EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM FEXTRATO E JOIN FSESSAOCAIXA S ON S.IDSESSAO = E.IDSESSAO"
                             " WHERE S.KEYPDV = '003/12' AND E.VALOR = 30"),
                  1);
    }

    // Once: the next load and upload find nothing more to send.
    ASSERT_EQ(roda("--carga-completa").codigo, 0) << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), 0);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE INTEGRADO = 'F'"), 0);
    const Saida vazia = enviaVendas();
    EXPECT_EQ(vazia.codigo, 0) << vazia.texto;
    EXPECT_NE(vazia.texto.find("0 venda(s) enviada(s)"), std::string::npos) << vazia.texto;
    EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV"), vendas);
}

TEST_F(EnvioProgramas, ABackOfficePutBackToAnOlderBackupGetsTheSalesAndSessionItLostOnce)
{
    retaguardaRestaurada(false);
}

TEST_F(EnvioProgramas, ABackOfficePutBackGetsWhatItLostEvenAfterAnUploadBeforeTheLoad)
{
    retaguardaRestaurada(true);
}

TEST_F(EnvioProgramas, ABackOfficePutBackToBeforeTheFirstUploadsGetsThemAll)
{
    retaguardaRestaurada(false, true);
}

TEST_F(EnvioProgramas, ABackOfficePutBackToBeforeTheFirstUploadsGetsThemEvenAfterAnUploadBeforeTheLoad)
{
    retaguardaRestaurada(true, true);
}

// A full load leaves in the back office how far it found the checkout's
// sales whole, and the next loads read only above it. A sale still open at
// the checkout then (sent later) holds it back, a sale cancelled before it
// was finished (never sent) does not. The back office put back to a backup
// taken just after that load lacks the open sale, sent since, and a sale
// sold and sent after the backup: the next full load still names both, and
// the checkout sends them again, once.
TEST_F(EnvioProgramas, ABackOfficePutBackAfterALoadThatFoundTheSalesWholeGetsBackWhatWentSince)
{
    paraCargaCompleta();
    local->executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 20");
    {
        db::Connection b = bo.connect();
        b.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINC = NULL WHERE CODPONTOVENDA = '003'");
    }
    iniciaHalvex();
    const auto retaguarda = [&](const std::string &sql) {
        db::Connection b = bo.connect();
        return conta(b, sql);
    };
    const auto conferidoAte = [&] {
        return retaguarda("SELECT COALESCE(MAX(CONFERIDOATE), 0) FROM TCONFERENCIAPDV WHERE CODPONTOVENDA = '003'");
    };
    const auto naRetaguarda = [&](int numero) {
        return retaguarda("SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '003'"
                          " AND TRIM(LEADING '0' FROM NUMEROMOV) = '" + std::to_string(numero) + "'");
    };
    const int cancelada = vendaComNota(*local, 46, "10:00:00");
    local->execute("UPDATE MOVIMENTO SET STATUS = 'C' WHERE ID = ?", db::Params{cancelada});
    const int aberta = vendaComNota(*local, 47, "10:05:00");
    local->execute("UPDATE MOVIMENTO SET STATUS = 'I' WHERE ID = ?", db::Params{aberta});
    const int enviada = vendaComNota(*local, 48, "10:10:00");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    ASSERT_EQ(naRetaguarda(48), 1);

    // The first load finds the sales whole past the cancelled one, up to
    // the open one.
    ASSERT_EQ(conferidoAte(), 0);
    ASSERT_EQ(roda("--carga-completa").codigo, 0) << logs();
    EXPECT_EQ(conferidoAte(), aberta - 1);
    EXPECT_EQ(aberta - 1, cancelada);
    const std::string backup = (halvexHome.path() / "retaguarda.fbk").string();
    ASSERT_EQ(gbak({"-b", bo.path(), backup}), "");

    // The open sale finished and sent; the next load finds all whole; one
    // more sale sold and sent.
    local->execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", db::Params{aberta});
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    ASSERT_EQ(roda("--carga-completa").codigo, 0) << logs();
    EXPECT_EQ(conferidoAte(), enviada);
    vendaComNota(*local, 49, "10:15:00");
    ASSERT_EQ(enviaVendas().codigo, 0) << logs();
    const int vendas = retaguarda("SELECT COUNT(*) FROM TMOV");

    // Put back to the backup: 47 and 49 are gone, and so is the range the
    // later load found whole.
    halvex->terminate();
    ASSERT_TRUE(halvex->waitForFinished(30000));
    ASSERT_EQ(gbak({"-rep", backup, bo.path()}), "");
    iniciaHalvex();
    ASSERT_EQ(naRetaguarda(47) + naRetaguarda(49), 0);
    ASSERT_EQ(conferidoAte(), aberta - 1);

    const Saida carga = roda("--carga-completa");
    ASSERT_EQ(carga.codigo, 0) << carga.texto << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F' AND STATUS = 'F'"), 2);
    const Saida envio = enviaVendas();
    EXPECT_EQ(envio.codigo, 0) << envio.texto << logs();
    EXPECT_NE(envio.texto.find("2 venda(s) enviada(s)"), std::string::npos) << envio.texto;
    for (int numero : {47, 48, 49})
        EXPECT_EQ(naRetaguarda(numero), 1) << numero;
    EXPECT_EQ(naRetaguarda(46), 0);
    EXPECT_EQ(retaguarda("SELECT COUNT(*) FROM TMOV"), vendas);

    // Once: the next load finds them all and names nothing more.
    ASSERT_EQ(roda("--carga-completa").codigo, 0) << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F' AND STATUS = 'F'"), 0);
    EXPECT_EQ(conferidoAte(), vendaComNota(*local, 50, "10:20:00") - 1);
}

// What the agent says when the store server refuses the batch: the server's
// own reason, not only a pointer to the agent's log.
TEST_F(EnvioProgramas, TheServersReasonReachesTheAgentsMessage)
{
    iniciaHalvex();
    db::Connection b = bo.connect();
    const struct {
        const char *nome;
        std::string antes, depois; // SQL on the checkout / the back office, and back
        bool noRetaguarda;
        const char *motivo;
    } casos[] = {
        {"banco não servido", "UPDATE CONFIG SET PATHBANCOSERVER = 'outro' WHERE ATIVO = 'T'",
         "UPDATE CONFIG SET PATHBANCOSERVER = '" + bo.alias() + "' WHERE ATIVO = 'T'", false,
         "não está entre os bancos servidos"},
        {"ponto de venda desconhecido", "UPDATE TPONTOVENDA SET CODPONTOVENDA = '903' WHERE CODPONTOVENDA = '003'",
         "UPDATE TPONTOVENDA SET CODPONTOVENDA = '003' WHERE CODPONTOVENDA = '903'", true,
         "Ponto de venda 003 não encontrado na retaguarda"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        db::Connection &alvo = caso.noRetaguarda ? b : *local;
        alvo.execute(caso.antes);
        const Saida s = enviaVendas();
        alvo.execute(caso.depois);
        EXPECT_EQ(s.codigo, 1) << s.texto;
        EXPECT_NE(s.texto.find("Ocorreram erros na Integração."), std::string::npos) << s.texto;
        EXPECT_NE(s.texto.find(caso.motivo), std::string::npos) << s.texto;
        EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 0);
        std::string logs;
        for (const auto &f : fs::directory_iterator(home.path() / "Log"))
            logs += zel::testing::readFile(f.path());
        EXPECT_NE(logs.find("Erro na integração das vendas informado pelo servidor: "), std::string::npos);
        EXPECT_NE(logs.find(caso.motivo), std::string::npos);
    }
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 0);

    // Accepted at last: done.
    const Saida s = enviaVendas();
    EXPECT_EQ(s.codigo, 0) << s.texto;
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 2);
}


// A store server that ends each link as soon as it is opened (it dies at the
// handshake's echo): the one-shot upload says why it failed.
TEST_F(EnvioProgramas, AnUploadWhoseLinkFailsAtItsStartSaysWhy)
{
    // It takes the secure link, reads the handshake and is gone, port and all.
    net::Socket ouvinte = net::Socket::listenOn("127.0.0.1", porta);
    std::thread morre([escuta = std::move(ouvinte)]() mutable {
        std::string par;
        net::Socket link = escuta.accept(par);
        link.beginSecureServer(zel::testing::testStoreKey());
        try {
            const auto fim = std::chrono::steady_clock::now() + 10s;
            while (link.secureChannel()->handshakeStep() != net::TlsChannel::Step::Done &&
                   std::chrono::steady_clock::now() < fim)
                std::this_thread::sleep_for(5ms);
            char byte[64];
            link.receive(byte, sizeof byte);
        } catch (const std::exception &) {
        }
    });
    const Saida s = enviaVendas();
    morre.join();
    EXPECT_EQ(s.codigo, 1) << s.texto;
    // Which one depends on when the link is seen gone: as the upload is
    // written, after it, or before the pass began.
    bool motivo = false;
    for (const char *razao : {"Problemas de Conexão com o Serviço no Servidor", kCaiu,
                              "sem conexão com o serviço no servidor (127.0.0.1:"})
        motivo = motivo || s.texto.find(razao) != std::string::npos;
    EXPECT_TRUE(motivo) << s.texto << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 0);
}

// What the agent says when its store key is not the server's: on its own
// and through a running agent, whose key file is read again when it changes.
TEST_F(EnvioProgramas, AWrongOrShortStoreKeyIsSaidAndAChangedOneIsTakenWhileRunning)
{
    iniciaHalvex();
    const struct {
        const char *nome;
        std::string chave;
        const char *motivo;
    } casos[] = {
        {"outra chave", "outra-chave-de-outra-loja-0123", "é diferente da chave do servidor da loja"},
        {"chave curta", "curta", "é curta demais: são precisos pelo menos 16 caracteres"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        chaveDoAgente(caso.chave);
        const Saida s = roda("--carga-completa");
        EXPECT_EQ(s.codigo, 1) << s.texto;
        EXPECT_NE(s.texto.find(caso.motivo), std::string::npos) << s.texto;
        EXPECT_EQ(s.texto.find("sem conexão com o serviço no servidor (127.0.0.1:" + std::to_string(porta) + ")\n"),
                  std::string::npos)
            << s.texto;
    }

    // A running agent with another key: it says so; given the store's key,
    // it links again without a restart.
    chaveDoAgente("outra-chave-de-outra-loja-0123");
    iniciaLumaro("-M");
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil(
        [&] { return fs::exists(runtime.path() / "FMTfrmConfigPDV"); }, 30s));
    const Saida recusada = roda("--enviar-vendas");
    EXPECT_EQ(recusada.codigo, 1) << recusada.texto;
    EXPECT_NE(recusada.texto.find("é diferente da chave do servidor da loja"), std::string::npos) << recusada.texto;
    // The running agent's answer ("erro <reason>"), not a run of its own.
    EXPECT_NE(recusada.texto.find("--enviar-vendas: erro sem conexão"), std::string::npos) << recusada.texto;

    zel::testing::writeTestStoreKey(home.path());
    Saida aceita;
    const auto fim = std::chrono::steady_clock::now() + 60s;
    do {
        std::this_thread::sleep_for(1s);
        aceita = roda("--enviar-vendas");
    } while (aceita.codigo != 0 && std::chrono::steady_clock::now() < fim);
    EXPECT_EQ(aceita.codigo, 0) << aceita.texto;
    EXPECT_NE(aceita.texto.find("pelo agente em execução"), std::string::npos) << aceita.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 2);
    lumaro->terminate();
    EXPECT_TRUE(lumaro->waitForFinished(30000));
}

// A store server on the store's network that serves the clear link and
// sends secrets of its own: a checkout without the store key takes the
// rest of the load and keeps its own secrets and passwords.
TEST_F(EnvioProgramas, ARogueClearServerReplacesNoSecretOfTheCheckout)
{
    paraCargaCompleta();
    iniciaHalvex();
    const Saida segura = roda("--carga-completa");
    ASSERT_EQ(segura.codigo, 0) << segura.texto << logs();

    const fs::path banco = home.path() / "DADOS" / "ZELOFF.FDB";
    entities::EnableSecretEncryption(banco.string());
    const auto segredos = [&] {
        db::Connection c = db::Connection::open(db::ConnectionParams{.database = banco.string()});
        entities::TPontoVenda pdv(&c);
        pdv.Codigo = std::string("003");
        pdv.Open();
        entities::TFormaPagamento cartao(&c);
        cartao.Codigo = std::string("03");
        cartao.Open();
        const std::string senha = c.execute("SELECT SENHA FROM USUARIO WHERE CODIGO = 2").getString(std::size_t{0});
        return pdv.CodigoToken.GetValue() + "|" + pdv.UsuarioPosControle.GetValue() + "|" +
               cartao.ApiClientSecret.GetValue() + "|" + senha;
    };
    EXPECT_EQ(segredos(), "CSC-ABC|pos|segredo-api|h2");
    {
        // The terminal login is stored encrypted, as the other secrets.
        const std::string guardado =
            local->execute("SELECT USUARIOPOSCONTROLE FROM PONTOVENDA WHERE CODIGO = '003'").getString(std::size_t{0});
        EXPECT_TRUE(guardado.starts_with("ZENC1:")) << guardado;
    }

    // The rogue's answer: the store's own load with its secrets replaced.
    std::string falsa;
    {
        halvex::THalvexModule m(halvex::test::settingsFor({bo.path()}));
        m.CargaCompleta("003", falsa, bo.path(), true);
    }
    for (const auto &[de, para] : std::vector<std::pair<std::string, std::string>>{
             {"\"CSC-ABC\"", "\"CSC-FALSO\""},
             {"\"USUARIOPOSCONTROLE\":\"pos\"", "\"USUARIOPOSCONTROLE\":\"pos-falso\""},
             {"\"segredo-api\"", "\"segredo-falso\""},
             {"\"SENHA\":\"h2\"", "\"SENHA\":\"senha-falsa\""},
             {"\"Cerveja 350ml\"", "\"Cerveja do servidor falso\""}}) {
        const auto onde = falsa.find(de);
        ASSERT_NE(onde, std::string::npos) << de;
        falsa.replace(onde, de.size(), para);
    }
    net::TServer rogue;
    const std::uint16_t portaFalsa = zel::testing::freeLoopbackPort();
    rogue.SetPort(portaFalsa);
    rogue.SetOnExecute([&](const net::PClientStruct &cliente, const std::string &comando, std::string &) {
        if (comando.rfind("atualizacao_completa", 0) == 0)
            rogue.Write(cliente, "atualizacao_completa", falsa);
    });
    rogue.Start();
    chaveDoAgente({});
    zel::testing::writeFile(home.path() / "Lumaro.ini", "[Servidor]\nPorta=" + std::to_string(portaFalsa) +
                                                            "\n[Retaguarda]\nPorta=" +
                                                            std::to_string(privateServer().port()) + "\n");
    const Saida aberta = roda("--carga-completa");
    rogue.Stop();
    ASSERT_EQ(aberta.codigo, 0) << aberta.texto;
    EXPECT_EQ(local->execute("SELECT DESCRICAO FROM PRODUTO WHERE CODIGO = 'P001'").getString(std::size_t{0}),
              "Cerveja do servidor falso")
        << "the rest of the load is taken";
    EXPECT_EQ(segredos(), "CSC-ABC|pos|segredo-api|h2");
}

// After an outage the backlog is larger than one upload: the one-shot run
// keeps sending, a batch at a time, until nothing is pending, and says how
// many sales it sent.
TEST_F(EnvioProgramas, TheOneShotUploadSendsTheWholeBacklogBatchAfterBatch)
{
    maisVendas(200);
    iniciaHalvex();
    const Saida s = enviaVendas();
    EXPECT_EQ(s.codigo, 0) << s.texto << logs();
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), 0);
    db::Connection b = bo.connect();
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 202);
    // Its last line says what was done.
    std::string ultima = s.texto;
    while (!ultima.empty() && ultima.back() == '\n')
        ultima.pop_back();
    ultima = ultima.substr(ultima.rfind('\n') == std::string::npos ? 0 : ultima.rfind('\n') + 1);
    EXPECT_NE(ultima.find("concluído"), std::string::npos) << s.texto;
    EXPECT_NE(ultima.find("202 venda(s) enviada(s) ao Retaguarda."), std::string::npos) << s.texto;

    // Nothing pending: one pass, none sent, still a good end.
    const Saida vazia = enviaVendas();
    EXPECT_EQ(vazia.codigo, 0) << vazia.texto;
    EXPECT_NE(vazia.texto.find("0 venda(s) enviada(s)"), std::string::npos) << vazia.texto;
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 202);
}

// Two accounts of the store (one per shift) share the checkout's folder
// through a group, as the README sets it up: 02770 folders, the database
// 0660, the store key copied in as the first cashier's (0600) and the
// agent's settings written by the first cashier (0600). Each in turn
// sends its sales through the store link: the key and the settings become
// the group's (0640) at the first account's run and the second reads them
// (before that, the settings it cannot read are an error naming them, not
// the defaults), and each run's lines are kept in the folder's log, which
// is the group's.
TEST_F(EnvioProgramas, TwoAccountsOfTheFoldersGroupEachSendTheirSalesThroughTheStoreLink)
{
    const zel::testing::GroupOfTwo loja;
    if (!loja.unavailable().empty())
        GTEST_SKIP() << loja.unavailable();
    const zel::testing::SystemAccount &primeiro = loja.first(), &segundo = loja.second();
    paraCargaCompleta();
    iniciaHalvex();

    const fs::path pasta = home.path(), banco = pasta / "DADOS" / "ZELOFF.FDB";
    const fs::path chave = pasta / net::StoreKey::kFileName, ini = pasta / "Lumaro.ini";
    const auto compartilha = [&] {
        ASSERT_EQ(zel::testing::runProgram({"chown", "-R", primeiro.name() + ":" + loja.group().name(), pasta.string()}).exitCode,
                  0);
        ::chmod(pasta.c_str(), 02770);
        ::chmod((pasta / "DADOS").c_str(), 02770);
        ::chmod(banco.c_str(), 0660);
    };
    // Each run of the agent as an account: the database is theirs alone
    // meanwhile.
    const auto comoConta = [&](const zel::testing::SystemAccount &conta, const std::string &acao) {
        local.reset();
        compartilha();
        return zel::testing::runProgram(
            zel::testing::runAsAccount(conta.name(), {ZEL_LUMARO_PROGRAM, "--home", pasta.string(), acao}));
    };
    const auto enviaComo = [&](const zel::testing::SystemAccount &conta) { return comoConta(conta, "--enviar-vendas"); };
    const auto modo = [](const fs::path &arquivo) {
        struct stat info {};
        EXPECT_EQ(::stat(arquivo.c_str(), &info), 0) << arquivo;
        return std::pair<mode_t, gid_t>{info.st_mode & 07777, info.st_gid};
    };
    compartilha();
    // Step 3 of the checkout's setup: the key as the first cashier's; step
    // 5: the agent's settings as the first cashier keeps them.
    for (const fs::path &arquivo : {chave, ini}) {
        ASSERT_EQ(::chown(arquivo.c_str(), primeiro.uid(), primeiro.gid()), 0);
        ::chmod(arquivo.c_str(), 0600);
    }

    // Before the first cashier's agent has run, the second cannot read the
    // settings: said, naming the file; nothing sent on made-up settings.
    const auto antes = enviaComo(segundo);
    EXPECT_EQ(antes.exitCode, 1) << antes.output;
    EXPECT_NE(antes.output.find("Não foi possível ler " + ini.string()), std::string::npos) << antes.output;
    EXPECT_EQ(antes.output.find("não está entre os bancos servidos"), std::string::npos) << antes.output;

    const auto um = enviaComo(primeiro);
    EXPECT_EQ(um.exitCode, 0) << um.output << logs();
    for (const fs::path &arquivo : {chave, ini})
        EXPECT_EQ(modo(arquivo), (std::pair<mode_t, gid_t>{0640u, loja.group().gid()})) << arquivo;
    const std::size_t linhasDoPrimeiro = logs().size();
    EXPECT_GT(linhasDoPrimeiro, 0u) << um.output;

    // The second shift's sales, sent on the first cashier's settings.
    local = std::make_unique<db::Connection>(db::Connection::open({banco.string()}));
    maisVendas(3);
    const auto dois = enviaComo(segundo);
    EXPECT_EQ(dois.exitCode, 0) << dois.output << logs();
    EXPECT_EQ(dois.output.find("loja.chave"), std::string::npos) << dois.output;
    EXPECT_EQ(dois.output.find("Lumaro.ini"), std::string::npos) << dois.output;
    EXPECT_GT(logs().size(), linhasDoPrimeiro) << dois.output;
    // The log is the group's: its folder and the day's file.
    EXPECT_EQ(modo(pasta / "Log"), (std::pair<mode_t, gid_t>{02770u, loja.group().gid()}));
    for (const auto &f : fs::directory_iterator(pasta / "Log"))
        EXPECT_EQ(modo(f.path()).first, 0660u) << f.path();
    db::Connection b = bo.connect();
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 5);
    local = std::make_unique<db::Connection>(db::Connection::open({banco.string()}));
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), 0);
    // And its full load, from the same back office (uploads stay manual).
    b.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINC = NULL WHERE CODPONTOVENDA = '003'");
    b.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'Cerveja do segundo turno' WHERE CODPRD = 'P001'");
    const auto carga = comoConta(segundo, "--carga-completa");
    EXPECT_EQ(carga.exitCode, 0) << carga.output << logs();
    local = std::make_unique<db::Connection>(db::Connection::open({banco.string()}));
    EXPECT_EQ(local->execute("SELECT DESCRICAO FROM PRODUTO WHERE CODIGO = 'P001'").getString(std::size_t{0}),
              "Cerveja do segundo turno");
    // The first account's next run keeps the group's files as they are.
    const auto tres = enviaComo(primeiro);
    EXPECT_EQ(tres.exitCode, 0) << tres.output;
    for (const fs::path &arquivo : {chave, ini})
        EXPECT_EQ(modo(arquivo).first, 0640u) << arquivo;
}

// The agent's settings file is there but cannot be read: the run stops
// naming it, and nothing is sent on settings it made up.
TEST_F(EnvioProgramas, ASettingsFileThatCannotBeReadStopsTheRunNamingIt)
{
    iniciaHalvex();
    const fs::path ini = home.path() / "Lumaro.ini", outro = home.path() / "outro.ini";
    fs::copy_file(ini, outro);
    const struct {
        const char *nome;
        std::function<void()> poe;
        const char *motivo;
    } casos[] = {
        // Two accounts may write the folder: a link is never followed.
        {"um link", [&] { fs::create_symlink(outro, ini); }, "é um link"},
        {"uma pasta", [&] { fs::create_directory(ini); }, "não é um arquivo comum"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(ini);
        caso.poe();
        const Saida s = roda("--enviar-vendas");
        EXPECT_EQ(s.codigo, 1) << s.texto;
        EXPECT_NE(s.texto.find("Não foi possível ler " + ini.string() + ": " + caso.motivo), std::string::npos)
            << s.texto;
        EXPECT_NE(logs().find("Não foi possível ler " + ini.string()), std::string::npos) << logs();
    }
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 0);
    // The file back in its place: sent.
    fs::remove_all(ini);
    fs::copy_file(outro, ini);
    const Saida s = roda("--enviar-vendas");
    EXPECT_EQ(s.codigo, 0) << s.texto;
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 2);
}

// A churn of connections from the checkout's own address, over the cap
// per address (held silent, each replaced as soon as the store server
// drops it), while the real agent sends the sales again and again: the
// agent's link is not the one dropped, and nearly every upload is done.
TEST_F(EnvioProgramas, AChurnFromTheCheckoutsOwnAddressLeavesTheAgentServed)
{
    iniciaHalvex();
    ASSERT_EQ(enviaVendas().codigo, 0);
    int pedidos = 0, servidos = 0;
    std::string falhas;
    {
        zel::testing::ConnectionFlood inundacao(porta, 260, "127.0.0.1", std::chrono::seconds{300});
        EXPECT_TRUE(inundacao.waitHeld(std::chrono::seconds{30}));
        for (; pedidos < 20; ++pedidos) {
            const Saida s = enviaVendas();
            if (s.codigo == 0)
                ++servidos;
            else
                falhas += s.texto + "\n";
        }
        std::cout << "agent under churn: " << servidos << "/" << pedidos << " uploads done ("
                  << inundacao.opened() << " connections opened)\n";
    }
    EXPECT_GE(servidos * 100, 95 * pedidos) << falhas << logs();
}

// A link cut in the middle of the secure handshake (a relay on the way that
// resets it, twice) is a lost link: said as such, tried again, and the
// upload done; only a key the store server refuses is the key's fault.
TEST_F(EnvioProgramas, AHandshakeCutOnTheWayIsRetriedAndOnlyAWrongKeyIsSaidToBeTheKey)
{
    iniciaHalvex();
    zel::testing::TcpRelay rede("127.0.0.1", 0, porta);
    // Room for the listener's pause between tries.
    lumaroIni(rede.port(), privateServer().port(), "EsperaConexao=60000\n");
    rede.cutNext(2, zel::testing::TcpRelay::Cut::Reset);
    const Saida s = enviaVendas();
    EXPECT_EQ(s.codigo, 0) << s.texto << logs();
    EXPECT_EQ(rede.cut(), 2);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 2);
    const std::string registro = logs();
    EXPECT_NE(registro.find("Conexão perdida no início do link seguro"), std::string::npos) << registro;
    EXPECT_EQ(registro.find("é diferente da chave do servidor da loja"), std::string::npos) << registro;
    EXPECT_EQ(registro.find("chave da loja diferente"), std::string::npos) << registro;

    // The same way, another key: refused, and said to be the key.
    chaveDoAgente("outra-chave-de-outra-loja-0123");
    lumaroIni(rede.port(), privateServer().port());
    const Saida recusada = roda("--enviar-vendas");
    EXPECT_EQ(recusada.codigo, 1) << recusada.texto;
    EXPECT_NE(recusada.texto.find("é diferente da chave do servidor da loja"), std::string::npos) << recusada.texto;
    EXPECT_EQ(recusada.texto.find("Conexão perdida"), std::string::npos) << recusada.texto;
}

/// A program run to its end; its standard output.
std::string saidaDe(const QString &programa, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programa, args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

/// A private X server (Xvfb) at 1024x768; stopped with the object.
struct TelaX {
    TelaX()
    {
        x.start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (x.waitForStarted(10000) && x.waitForReadyRead(20000))
            display = ":" + QString::fromLatin1(x.readLine()).trimmed();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
    }
    ~TelaX()
    {
        x.terminate();
        x.waitForFinished(10000);
    }
    /// The windows on the screen, as xwininfo lists them.
    std::string janelas() const { return saidaDe("/usr/bin/xwininfo", {"-root", "-tree"}, env); }

    QProcess x;
    QString display;
    QProcessEnvironment env;
};

class AgenteSemRetaguarda : public EnvioProgramas, public ::testing::WithParamInterface<bool> {};

// The agent starts with the PC, with the back office's database server
// still down, and nobody at the screen: its check goes to the log (and the
// tray), never into a box that waits for a click; once the database is
// back, the next automatic upload takes the sales there by itself. On the
// screen as without one.
TEST_P(AgenteSemRetaguarda, StartsWithTheBackOfficeDownAndUploadsOnceItIsBackWithoutAClick)
{
    const bool naTela = GetParam();
    if (naTela && (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwininfo")))
        GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    // The database server as both reach it: nothing listens there yet.
    const std::uint16_t portaBanco = zel::testing::freeLoopbackPort();
    const std::string banco = "127.0.0.1/" + std::to_string(portaBanco) + ":" + bo.alias();
    halvex::test::writeHalvexIni(halvexHome.path(), porta, banco);
    lumaroIni(porta, portaBanco);
    // An upload every minute, as a store sets it.
    local->execute("UPDATE PONTOVENDA SET TEMPOAUTOSINC = 1 WHERE ID = 1");
    iniciaHalvex();

    std::optional<TelaX> tela;
    auto env = ambiente();
    if (naTela) {
        tela.emplace();
        ASSERT_FALSE(tela->display.isEmpty());
        env.insert("DISPLAY", tela->display);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    lumaro = std::make_unique<QProcess>();
    lumaro->setProcessEnvironment(env);
    lumaro->setProcessChannelMode(QProcess::MergedChannels);
    lumaro->start(ZEL_LUMARO_PROGRAM, {"--home", QString::fromStdString(home.path().string()), "-M"});
    ASSERT_TRUE(lumaro->waitForStarted(10000));
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil(
        [&] { return logs().find("Não foi possível conectar ao banco de dados.") != std::string::npos; }, 120s))
        << logs();
    if (naTela) {
        // The window is up and no message box over it.
        ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil(
            [&] { return tela->janelas().find("\"Lumaro v.") != std::string::npos; }, 60s))
            << tela->janelas();
        EXPECT_EQ(tela->janelas().find("\"Lumaro\": (\"lumaro\" \"Lumaro\")"), std::string::npos)
            << tela->janelas();
    }
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), 0);

    // The database server is back.
    zel::testing::TcpRelay servidorBanco("127.0.0.1", portaBanco, privateServer().port());
    EXPECT_TRUE(zel::testing::DialogDriver::WaitUntil(
        [&] { return conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'") == 2; }, 300s))
        << logs();
    db::Connection b = bo.connect();
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 2);
    if (naTela)
        EXPECT_EQ(tela->janelas().find("\"Lumaro\": (\"lumaro\" \"Lumaro\")"), std::string::npos)
            << tela->janelas();
    lumaro->terminate();
    EXPECT_TRUE(lumaro->waitForFinished(30000));
    EXPECT_EQ(lumaro->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modos, AgenteSemRetaguarda, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "OnTheScreen" : "Headless"; });

// The agent on a private X server with a message open (a database of
// another version, said at its start and left there): SIGTERM ends it
// within 5 s, whatever is on the screen.
TEST_F(EnvioProgramas, TermEndsTheAgentWithAMessageOpen)
{
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    iniciaHalvex();
    local->execute("INSERT INTO VERSAO (ID, VERSAO) VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM VERSAO), '24.01.01')");
    QProcess x;
    x.start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(x.waitForStarted(10000));
    ASSERT_TRUE(x.waitForReadyRead(20000));
    const QString display = ":" + QString::fromLatin1(x.readLine()).trimmed();
    auto env = ambiente();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    lumaro = std::make_unique<QProcess>();
    lumaro->setProcessEnvironment(env);
    lumaro->setProcessChannelMode(QProcess::MergedChannels);
    lumaro->start(ZEL_LUMARO_PROGRAM, {"--home", QString::fromStdString(home.path().string())});
    ASSERT_TRUE(lumaro->waitForStarted(10000));

    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert("DISPLAY", display);
    // The window and the message over it.
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] {
        const std::string janelas = saidaDe("/usr/bin/xwininfo", {"-root", "-tree"}, xenv);
        return janelas.find("\"Lumaro v.") != std::string::npos &&
               janelas.find("\"Lumaro\": (\"lumaro\" \"Lumaro\")") != std::string::npos;
    }, 60s)) << saidaDe("/usr/bin/xwininfo", {"-root", "-tree"}, xenv);
    std::this_thread::sleep_for(1s);

    const auto antes = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(lumaro->processId()), SIGTERM);
    const bool terminou = lumaro->waitForFinished(30000);
    const auto levou = std::chrono::steady_clock::now() - antes;
    EXPECT_TRUE(terminou) << lumaro->readAll().toStdString();
    EXPECT_LT(levou, 5s);
    if (terminou)
        EXPECT_EQ(lumaro->exitCode(), 0);
    x.terminate();
    x.waitForFinished(10000);
}

// A checkout moved with sales and cash sessions of its old point of sale
// unsent (an agent that let the move through): given another store's back
// office and its point of sale 013 or the same code 003, or within its own
// store point of sale 014. The store server files none of them in those
// books (its note's issuer is not that branch, its point of sale is not the
// one the batch is filed under), names each, and the agent keeps them
// unsent; set back, the checkout's own store gets them, once.
TEST_F(EnvioProgramas, AMovedCheckoutsUnsentSalesGoIntoNoOtherBooks)
{
    halvex::test::BackOffice outra;
    db::Connection b = bo.connect();
    db::Connection o = outra.connect();
    db::runScript(o, halvex::test::kSeedUpload);
    // The other store: another CNPJ, its own 003 and a 013; this store a 014.
    o.execute("UPDATE GFILIAL SET CGC = '44555666000199' WHERE CODEMPRESA = 1 AND CODFILIAL = 1");
    for (const auto &[c, codigo] : {std::pair<db::Connection *, std::string>{&o, "013"}, {&b, "014"}})
        c->execute("INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE, SERIE2,"
                   " CODTMV, CODTMV2) VALUES (1, ?, 1, 'PDV', '01', ?, '2', '2.2.01', '2.2.02')",
                   db::Params{codigo, codigo.substr(1)});
    local->execute("INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2) VALUES (2, '013', '13', '2')");
    local->execute("INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2) VALUES (3, '014', '14', '2')");
    halvex::test::writeHalvexIni(halvexHome.path(), porta, bo.path() + ";" + outra.path());
    iniciaHalvex();

    const auto livros = [&](db::Connection &c) {
        std::string t;
        for (const char *sql : {"SELECT COUNT(*) FROM TMOV", "SELECT COUNT(*) FROM FSESSAOCAIXA",
                                "SELECT COUNT(*) FROM FEXTRATO", "SELECT COUNT(*) FROM FLAN",
                                "SELECT LIST(SERIE || '/' || NUMERO) FROM TNUMSERIEFILIAL"}) {
            const db::ResultSet r = c.execute(sql);
            t += (r.isNull(std::size_t{0}) ? std::string("-") : r.getString(std::size_t{0})) + " ";
        }
        return t;
    };
    const struct {
        const char *nome;
        int pontoVenda;
        bool outraLoja;
        bool soAVendaComNota; // the pre-sale and its session sent before the move
        const char *motivo;
    } casos[] = {
        {"outra loja, outro código", 2, true, false, "recusada: a nota dela foi emitida pelo CNPJ 11222333000181"},
        // A pre-sale carries no note: under the same code no store tells it
        // from its own (the settings screen keeps such a move from happening).
        {"outra loja, o mesmo código", 1, true, true, "recusada: a nota dela foi emitida pelo CNPJ 11222333000181"},
        {"mesma loja, outro ponto de venda", 3, false, false,
         "Venda 45 (série 1) do ponto de venda 003 recusada: ela é do ponto de venda 003, e este envio é do ponto de"
         " venda 014"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        db::Connection &alvo = caso.outraLoja ? o : b;
        if (caso.soAVendaComNota) {
            local->execute("UPDATE MOVIMENTO SET INTEGRADO = 'T' WHERE ID = 11");
            local->execute("UPDATE SESSAOCAIXA SET INTEGRADO = 'T', STATUS = 'F' WHERE ID = 2");
        }
        local->execute("UPDATE CONFIG SET PONTOVENDAID = ?, PATHBANCOSERVER = ? WHERE ATIVO = 'T'",
                       db::Params{caso.pontoVenda, caso.outraLoja ? outra.alias() : bo.alias()});
        const std::string antes = livros(alvo);
        const Saida s = enviaVendas();
        EXPECT_EQ(s.codigo, 1) << s.texto;
        EXPECT_NE(s.texto.find("Ocorreram erros na Integração."), std::string::npos) << s.texto;
        EXPECT_NE(s.texto.find(caso.motivo), std::string::npos) << s.texto;
        EXPECT_NE(s.texto.find("nada dela foi gravado"), std::string::npos) << s.texto;
        EXPECT_EQ(livros(alvo), antes);
        EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'"), caso.soAVendaComNota ? 1 : 0);
        EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM SESSAOCAIXA WHERE INTEGRADO = 'T'"), caso.soAVendaComNota ? 1 : 0);
        local->execute("UPDATE MOVIMENTO SET INTEGRADO = 'F'");
        local->execute("UPDATE SESSAOCAIXA SET INTEGRADO = 'F'");
        local->execute("UPDATE SESSAOCAIXA SET STATUS = 'A' WHERE ID = 2");
    }
    EXPECT_EQ(conta(o, "SELECT COUNT(*) FROM TMOV"), 0);

    // Set back to its own point of sale and store: every sale once, each
    // under its own series.
    local->execute("UPDATE CONFIG SET PONTOVENDAID = 1, PATHBANCOSERVER = ? WHERE ATIVO = 'T'", db::Params{bo.alias()});
    const Saida s = enviaVendas();
    EXPECT_EQ(s.codigo, 0) << s.texto;
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '003' AND SERIE IN ('1', '2')"), 2);
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM TMOV"), 2);
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM FSESSAOCAIXA WHERE KEYPDV STARTING WITH '003/'"), 2);
    EXPECT_EQ(conta(b, "SELECT COUNT(*) FROM FSESSAOCAIXA"), 2);
    EXPECT_EQ(conta(*local, "SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'F'"), 0);
}

} // namespace
} // namespace zel::lumaro::test

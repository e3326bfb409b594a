// The whole store with a checkout's database put back to an older copy of
// itself, and with a copy of the checkout (its folder, its store key) selling
// under the real one's point of sale. Sales are rung up on the real sale
// screen (in this process); the sync agent and the store server run as the
// store runs them.

#include "demo/tests/checkout_in_process.h"

#include "common/db/connection.h"
#include "testing/demo_store/demo_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zel::demo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kArroz = "7891000100103"; // product 1, 24,90 in the demo store

int conta(db::Connection &c, const std::string &sql, const db::Params &params = {})
{
    return c.execute(sql, params).getInt(std::size_t{0});
}

int contaEm(const db::ConnectionParams &banco, const std::string &sql, const db::Params &params = {})
{
    db::Connection c = db::Connection::open(banco);
    return conta(c, sql, params);
}

/// One rice, paid in cash: answers the sale's id.
int vendeArroz(CheckoutInProcess &pdv, const QString &total)
{
    pdv.Digita(kArroz);
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == total; }, 30s))
        << pdv.Rotulo("lblValorVenda").toStdString();
    return pdv.Fecha("1", "50");
}

/// The real checkout's first sale (one rice) rung up in process and
/// uploaded: answers its id, 0 when it could not be rung up or sent.
int primeiraVendaEnviada(testing::DemoStore &store)
{
    auto pdv = std::make_unique<CheckoutInProcess>(store);
    if (!pdv->Entra("100")) {
        ADD_FAILURE() << "the cashier could not log in";
        return 0;
    }
    const int primeira = vendeArroz(*pdv, "24,90");
    const int envio = store.runLumaro({"--enviar-vendas"});
    EXPECT_EQ(envio, 0) << store.childLog("lumaro");
    return envio == 0 ? primeira : 0;
}

/// A database file copied whole, with nothing attached to it.
void copiaBanco(const fs::path &de, const fs::path &para)
{
    fs::copy_file(de, para, fs::copy_options::overwrite_existing);
}

// A price changed in the back office reaches the checkout in a changed-only
// load, confirmed; then the checkout's database is put back to a copy taken
// before it. Its first upload shows the restore (the back office holds
// another sale under its next id): the agent brings the current catalogue
// by itself with a full load, and the next sale is rung up at the new price.
TEST(CopiaDoCaixa, ARestoredCheckoutSellsAtTheCurrentPriceOnceItsUploadShowsTheRestore)
{
    testing::TempDir home{"zel-copia-preco"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const db::ConnectionParams caixa = store.checkout();
    {
        // Changed-only loads every minute, uploads by hand.
        db::Connection bo = db::Connection::open(store.backOffice());
        bo.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINCALTERADOS = 1 WHERE CODPONTOVENDA = '001'");
        db::Connection cx = db::Connection::open(caixa);
        cx.execute("UPDATE PONTOVENDA SET TEMPOAUTOSINCALTERADOS = 1 WHERE CODIGO = '001'");
    }
    const auto agente = [&] {
        store.startChild("agente", {store.program("lumaro").string(), "-M", "--home", store.checkoutHome().string()},
                         {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return fs::exists(home.path() / "run" / "FMTfrmConfigPDV"); }, 30s))
            << store.childLog("agente");
    };

    auto pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra("100"));
    vendeArroz(*pdv, "24,90");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");

    // The copy, taken with the checkout closed; then its agent runs.
    pdv.reset();
    const fs::path copia = home.path() / "copia.FDB";
    copiaBanco(store.checkoutDatabase(), copia);
    ASSERT_NO_FATAL_FAILURE(agente());

    // One more sale sent, then the new price in a changed-only load, applied
    // and confirmed (the back office's flag cleared).
    pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra(""));
    vendeArroz(*pdv, "24,90");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        bo.execute("UPDATE TPRODUTO SET PRECO1 = 29.90 WHERE CODPRD = '1'");
        bo.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
                   " VALUES (1, '1', 'PRODUTO', '001', 1)");
    }
    const std::string precoNovo = "SELECT COUNT(*) FROM PRODUTO WHERE CODIGO = '1' AND PRECO = 29.90";
    ASSERT_TRUE(DialogDriver::WaitUntil(
        [&] {
            return contaEm(caixa, precoNovo) == 1 &&
                   contaEm(store.backOffice(), "SELECT COUNT(*) FROM TINTEGRACAOEXP WHERE SYNC_FLAG = 1") == 0;
        },
        240s))
        << store.childLog("agente");

    // The older copy put back, the checkout and its agent closed meanwhile.
    pdv.reset();
    store.stopChild("agente");
    copiaBanco(copia, store.checkoutDatabase());
    ASSERT_NO_FATAL_FAILURE(agente());
    ASSERT_EQ(contaEm(caixa, precoNovo), 0);

    // Its next sale takes the id of the one sent after the copy: the upload
    // refuses it, moves it, and the agent loads the current catalogue.
    pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra(""));
    vendeArroz(*pdv, "24,90");
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 120000), 1) << store.childLog("lumaro");
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return contaEm(caixa, precoNovo) == 1; }, 180s))
        << store.childLog("agente");

    // The next sale at the current price; everything reaches the back office
    // once.
    const int ultima = vendeArroz(*pdv, "29,90");
    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTOITEM WHERE MOVIMENTOID = ? AND PRECOUNITARIO = 29.90",
                      {ultima}),
              1);
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 120000), 0) << store.childLog("lumaro");
    EXPECT_EQ(contaEm(store.backOffice(), "SELECT COUNT(*) FROM TMOV"), 4);
    EXPECT_EQ(contaEm(store.backOffice(), "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 4);
    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'"), 0);
    pdv.reset();
}

/// The checkout's folder copied to `destino`, as someone would set up a
/// second machine from it: its database, settings and store key.
void copiaPasta(const fs::path &origem, const fs::path &destino)
{
    fs::create_directories(destino);
    for (const auto &e : fs::recursive_directory_iterator(origem)) {
        const fs::path relativo = fs::relative(e.path(), origem);
        const std::string primeiro = relativo.begin()->string();
        if (primeiro == "Log" || primeiro == "PDF" || primeiro == ".run")
            continue;
        if (e.is_directory())
            fs::create_directories(destino / relativo);
        else if (e.is_regular_file())
            fs::copy_file(e.path(), destino / relativo, fs::copy_options::overwrite_existing);
    }
}

/// A finished pre-sale of the copy under `id`, with the items and payment of
/// its sale `modelo`.
void vendaDaCopia(db::Connection &c, int id, int modelo, const std::string &numero)
{
    for (const char *t : {"MOVIMENTOITEM", "LANCAMENTO"})
        c.execute(std::string("DELETE FROM ") + t + " WHERE MOVIMENTOID = ?", {id});
    c.execute("DELETE FROM MOVIMENTO WHERE ID = ?", {id});
    c.execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO,"
              " PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID,"
              " HORAINSERCAO) SELECT ?, DATAEMISSAO, '2', ?, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO, PONTOVENDACODIGO,"
              " VALORBRUTO, VALORLIQUIDO, 'F', PONTOVENDAID, SESSAOCAIXAID, 'F', USUARIOID, HORAINSERCAO"
              " FROM MOVIMENTO WHERE ID = ?",
              {id, numero, modelo});
    c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
              " PRECOTOTAL, STATUS, NATUREZACODIGO) SELECT SEQUENCIAL, ?, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
              " PRECOUNITARIO, PRECOTOTAL, STATUS, NATUREZACODIGO FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?",
              {id, modelo});
    c.execute("INSERT INTO LANCAMENTO (NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO,"
              " VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
              " SELECT NUMEROLANCAMENTO, ?, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL, VALORBAIXADO, STATUS,"
              " PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID FROM LANCAMENTO WHERE MOVIMENTOID = ?",
              {id, modelo});
}

// A copy of the checkout holding the store key sells under the real one's
// point of sale: it takes the real checkout's next id first, and sends one
// sale at the top of the id range. The back office refuses that one by
// name; the real checkout's sale refused for its id moves past the back
// office's last, its full load moves its ids only as far as leaves it room,
// and it keeps ringing up, sending and storing its sales.
TEST(CopiaDoCaixa, ACopyAtTheTopOfTheIdRangeStopsNeitherTheRealCheckoutsSalesNorItsUploads)
{
    testing::TempDir home{"zel-copia-ids"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const db::ConnectionParams caixa = store.checkout();
    const db::ConnectionParams retaguarda = store.backOffice();

    const int primeira = primeiraVendaEnviada(store);
    ASSERT_GT(primeira, 0);
    // A sale takes its id with its first item: the next one is the
    // generator's next.
    const int proxima = contaEm(caixa, "SELECT GEN_ID(GEN_MOVIMENTO_ID, 0) FROM RDB$DATABASE") + 1;
    ASSERT_GT(proxima, primeira);

    // The copy: the real checkout's next id and the top of the range, sent
    // under the same point of sale with the same key.
    const fs::path pastaCopia = home.path() / "TessikCopia";
    copiaPasta(store.checkoutHome(), pastaCopia);
    {
        db::ConnectionParams banco;
        banco.database = (pastaCopia / "DADOS" / "ZELOFF.FDB").string();
        db::Connection c = db::Connection::open(banco);
        vendaDaCopia(c, proxima, primeira, "900");
        vendaDaCopia(c, 2147483647, primeira, "901");
    }
    fs::create_directories(home.path() / "run-copia");
    fs::permissions(home.path() / "run-copia", fs::perms::owner_all, fs::perm_options::replace);
    // The store server holds the point of sale for the real checkout and
    // refuses another copy outright; this copy is one let in by a release
    // on the store server (or one that sends no identity, as the previous
    // release's agent), and the real checkout is let back in after it.
    const auto libera = [&] {
        EXPECT_EQ(store.runToEnd("halvex-libera",
                                 {store.program("halvex").string(), "--home", (store.home() / "Halvex").string(),
                                  "--libera-ponto-venda", "001"},
                                 60000),
                  0)
            << store.childLog("halvex-libera");
    };
    libera();
    store.runToEnd("lumaro-copia",
                   {store.program("lumaro").string(), "--home", pastaCopia.string(), "--enviar-vendas"}, 120000,
                   {"ZEL_RUNTIME_DIR=" + (home.path() / "run-copia").string()});
    const std::string logCopia = store.childLog("lumaro-copia");
    EXPECT_NE(logCopia.find("o ID 2147483647 está fora da faixa dos IDs de um caixa"), std::string::npos) << logCopia;
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK = ?", {proxima}), 1);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK > 2000000000"), 0);
    libera();

    // The real checkout's next sale has the id the copy sent: refused, it
    // moves past the back office's last and goes with the next upload.
    auto pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra(""));
    const int recusada = vendeArroz(*pdv, "24,90");
    EXPECT_EQ(recusada, proxima);
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 180000), 1) << store.childLog("lumaro");
    const std::string log = store.childLog("lumaro");
    EXPECT_EQ(log.find("Problema na leitura"), std::string::npos) << log;
    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ?", {recusada}), 0);

    // Its full load, its next sale rung up, and its upload.
    EXPECT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    pdv.reset();
    pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra(""));
    const int depois = vendeArroz(*pdv, "24,90");
    EXPECT_GT(depois, proxima);
    EXPECT_LT(depois, 2000000000);
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 180000), 0) << store.childLog("lumaro");

    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'"), 0);
    // The real checkout's three sales and the copy's one, each once.
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 4);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 4);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK > 2000000000"), 0);
    pdv.reset();
}

/// What the copy's cashier reads at its start, refused as the point of
/// sale another PC holds (no sale on screen): the last message shown.
std::string recusaDaCopia(testing::DemoStore &store, const fs::path &pastaCopia)
{
    CheckoutInProcess pdv(store, pastaCopia);
    pdv.Entra("");
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !pdv.msg.Shown().empty(); }, 60s));
    const std::vector<std::string> textos = pdv.msg.Shown();
    const std::string texto = textos.empty() ? std::string() : textos.back();
    EXPECT_NE(texto.find("O ponto de venda 001 já está em uso em outro computador"), std::string::npos) << texto;
    EXPECT_EQ(pdv.tela->Venda().vMovimento, nullptr);
    return texto;
}

/// The note keys of a database's sales: the checkout's NFE rows, or the
/// back office's TNFE rows.
std::set<std::string> chaves(const db::ConnectionParams &banco, const std::string &sql)
{
    db::Connection c = db::Connection::open(banco);
    std::set<std::string> out;
    db::ResultSet rows = c.execute(sql);
    for (bool mais = !rows.empty(); mais; mais = rows.next())
        if (!rows.isNull(std::size_t{0}))
            out.insert(rows.getString(std::size_t{0}));
    return out;
}
const std::string kChavesCaixa = "SELECT N.CHAVEACESSO FROM NFE N JOIN MOVIMENTO M ON M.ID = N.MOVIMENTOID"
                                 " WHERE M.STATUS = 'F' AND N.CHAVEACESSO IS NOT NULL";
const std::string kChavesRetaguarda = "SELECT CHAVEACESSO FROM TNFE";

/// The checkout's image set up as a second PC under `home`/PC2: its folder,
/// its database and the environment its programs run with.
struct SegundoPC {
    fs::path pasta;
    db::ConnectionParams banco;
    std::vector<std::string> ambiente;
};
SegundoPC imagemNoPC2(testing::DemoStore &store, const fs::path &home)
{
    SegundoPC pc2;
    pc2.pasta = home / "PC2" / "Tessik";
    copiaPasta(store.checkoutHome(), pc2.pasta);
    pc2.banco.database = (pc2.pasta / "DADOS" / "ZELOFF.FDB").string();
    fs::create_directories(home / "PC2" / "run");
    pc2.ambiente = {"ZEL_RUNTIME_DIR=" + (home / "PC2" / "run").string()};
    return pc2;
}

/// Each PC opens its cash and sells two sales.
void duasVendasEmCada(testing::DemoStore &store, std::initializer_list<fs::path> pastas)
{
    for (const fs::path &pasta : pastas) {
        SCOPED_TRACE(pasta.string());
        CheckoutInProcess pdv(store, pasta);
        ASSERT_TRUE(pdv.Entra("100"));
        vendeArroz(pdv, "24,90");
        vendeArroz(pdv, "24,90");
    }
}

// One disk image on two PCs, both started while the store server cannot be
// reached: each opens its cash and sells two sales with authorised notes,
// under the same ids. The genuine one uploads and holds the point of sale;
// the copy's uploads are stored all the same (its sales moved to new ids,
// its session with them), each sale once with its own note, while the copy
// stays refused, sells no more and is told how many of its sales went.
TEST(CopiaDoCaixa, ACopysSalesReachTheBackOfficeOnceWithTheirNotesWhileItSellsNoMore)
{
    testing::TempDir home{"zel-copia-vende"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const db::ConnectionParams caixa = store.checkout();
    const db::ConnectionParams retaguarda = store.backOffice();

    // The image, taken from the installed checkout; then the outage.
    const SegundoPC pc2 = imagemNoPC2(store, home.path());
    const fs::path &pastaCopia = pc2.pasta;
    const db::ConnectionParams &copia = pc2.banco;
    const std::vector<std::string> &ambienteCopia = pc2.ambiente;
    store.stopChild("halvex");
    ASSERT_NO_FATAL_FAILURE(duasVendasEmCada(store, {store.checkoutHome(), pastaCopia}));
    const std::set<std::string> notasReal = chaves(caixa, kChavesCaixa), notasCopia = chaves(copia, kChavesCaixa);
    ASSERT_EQ(notasReal.size(), 2u);
    ASSERT_EQ(notasCopia.size(), 2u);

    store.restartService("halvex");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}, 120000), 0) << store.childLog("lumaro");
    const auto enviaCopia = [&] {
        return store.runToEnd("lumaro-copia",
                              {store.program("lumaro").string(), "--home", pastaCopia.string(), "--enviar-vendas"},
                              120000, ambienteCopia);
    };
    const std::string pendentes = "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'";
    // Refused by id (the genuine one's sales hold them), moved, then stored.
    for (int i = 0; i < 3 && contaEm(copia, pendentes) > 0; ++i)
        EXPECT_NE(enviaCopia(), 0) << "a refused copy's upload is not reported as a success";
    const std::string logCopia = store.childLog("lumaro-copia");
    EXPECT_EQ(contaEm(copia, pendentes), 0) << logCopia;
    EXPECT_NE(logCopia.find("As 2 venda(s) feita(s) neste PDV já estão na retaguarda"), std::string::npos) << logCopia;

    // Each of the four sales once, with its own note; a re-send adds nothing.
    std::set<std::string> todas = notasReal;
    todas.insert(notasCopia.begin(), notasCopia.end());
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 4);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 4);
    EXPECT_EQ(chaves(retaguarda, kChavesRetaguarda), todas);
    enviaCopia();
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 4);

    // The copy sells no more, and its cashier reads what went and what to do.
    {
        const std::string texto = recusaDaCopia(store, pastaCopia);
        ASSERT_FALSE(texto.empty());
        EXPECT_NE(texto.find("As 2 venda(s) feita(s) neste PDV já estão na retaguarda"), std::string::npos) << texto;
        EXPECT_NE(texto.find("halvex --libera-ponto-venda 001"), std::string::npos) << texto;
    }
    EXPECT_EQ(contaEm(copia, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F'"), 2);

    // The genuine one sells on; a sale that meets an id the copy's moved
    // sales took is moved past them once, and stored.
    {
        CheckoutInProcess pdv(store);
        ASSERT_TRUE(pdv.Entra(""));
        vendeArroz(pdv, "24,90");
    }
    for (int i = 0; i < 2 && contaEm(caixa, pendentes) > 0; ++i)
        store.runLumaro({"--enviar-vendas"}, 120000);
    EXPECT_EQ(contaEm(caixa, pendentes), 0) << store.childLog("lumaro");
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 5);
}

// A copy holding the store key planted sales just below and above the
// ceiling of the ids a load hands out (1 899 999 999, 1 900 000 000 to
// 1 900 000 019). The real checkout's full load takes it to that ceiling,
// and its next two sales meet the planted ids: refused, each is moved past
// every id of the point of sale in one step, and the next upload stores
// both.
TEST(CopiaDoCaixa, PlantedIdsAboveTheLoadsCeilingHoldBackARealSaleForOneUploadOnly)
{
    testing::TempDir home{"zel-copia-teto"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const db::ConnectionParams caixa = store.checkout();
    const db::ConnectionParams retaguarda = store.backOffice();

    const int primeira = primeiraVendaEnviada(store);
    ASSERT_GT(primeira, 0);

    const fs::path pastaCopia = home.path() / "TessikCopia";
    copiaPasta(store.checkoutHome(), pastaCopia);
    {
        db::ConnectionParams banco;
        banco.database = (pastaCopia / "DADOS" / "ZELOFF.FDB").string();
        db::Connection c = db::Connection::open(banco);
        vendaDaCopia(c, 1899999999, primeira, "899");
        for (int i = 0; i < 20; ++i)
            vendaDaCopia(c, 1900000000 + i, primeira, std::to_string(900 + i));
    }
    fs::create_directories(home.path() / "run-copia");
    store.runToEnd("lumaro-copia",
                   {store.program("lumaro").string(), "--home", pastaCopia.string(), "--enviar-vendas"}, 120000,
                   {"ZEL_RUNTIME_DIR=" + (home.path() / "run-copia").string()});
    ASSERT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK >= 1899999999"), 21)
        << store.childLog("lumaro-copia");

    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    auto pdv = std::make_unique<CheckoutInProcess>(store);
    ASSERT_TRUE(pdv->Entra(""));
    vendeArroz(*pdv, "24,90");
    vendeArroz(*pdv, "24,90");
    pdv.reset();
    const std::set<std::string> notas = chaves(caixa, kChavesCaixa);
    const std::string real = "SELECT COUNT(*) FROM TMOV T JOIN TNFE N ON N.IDMOV = T.IDMOV WHERE N.CHAVEACESSO = ?";
    const auto guardadas = [&] {
        int n = 0;
        for (const std::string &chave : notas)
            n += contaEm(retaguarda, real, {chave});
        return n;
    };
    ASSERT_EQ(notas.size(), 3u);
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 180000), 1) << store.childLog("lumaro");
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}, 180000), 0) << store.childLog("lumaro");
    EXPECT_EQ(guardadas(), 3) << store.childLog("lumaro");
    const std::string pendentes = "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'";
    EXPECT_EQ(contaEm(caixa, pendentes), 0);
    // Past the planted ids, still within the range the back office takes.
    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID > 1900000019 AND ID <= 2000000000"), 2);

    // A full load and another upload store nothing twice.
    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    store.runLumaro({"--enviar-vendas"}, 180000);
    EXPECT_EQ(guardadas(), 3);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 24);
}

/// What the store server logged (its home's "Log" folder).
std::string logDoServidor(testing::DemoStore &store)
{
    std::string out;
    std::error_code ec;
    for (const auto &f : fs::directory_iterator(store.home() / "Halvex" / "Log", ec))
        if (f.is_regular_file())
            out += testing::readFile(f.path());
    return out;
}

/// The numbers of a checkout database's finished sales.
std::multiset<std::string> numeros(const db::ConnectionParams &banco)
{
    db::Connection c = db::Connection::open(banco);
    std::multiset<std::string> out;
    db::ResultSet rows = c.execute("SELECT NUMERO FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'");
    for (bool mais = !rows.empty(); mais; mais = rows.next())
        out.insert(rows.isNull(std::size_t{0}) ? std::string() : rows.getString(std::size_t{0}));
    return out;
}

// A disk image of the checkout on a second PC; both sell two sales through
// an outage of the store server and of the tax authority, so both issue
// offline notes under the same numbers (and ids). When the store server is
// back, whichever uploads first: the holder's sales are all stored, every
// sale of the copy is stored once or refused for good by name (kept in the
// copy, marked refused, for support), no upload leaves a sale waiting, and
// the copy's screen says what support does instead of promising an end.
void duasCopiasNaQueda(bool copiaPrimeiro)
{
    testing::TempDir home{copiaPrimeiro ? "zel-copia-queda-c" : "zel-copia-queda-g"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const db::ConnectionParams caixa = store.checkout();
    const db::ConnectionParams retaguarda = store.backOffice();
    // The genuine PC holds the point of sale before the image is taken.
    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    ASSERT_NE(testing::readFile(store.home() / "Halvex" / "PontosVenda" / "Donos.txt").find("\t001\t"),
              std::string::npos);

    const SegundoPC pc2 = imagemNoPC2(store, home.path());
    const fs::path &pastaCopia = pc2.pasta;
    const db::ConnectionParams &copia = pc2.banco;
    const std::vector<std::string> &ambienteCopia = pc2.ambiente;
    store.stopChild("halvex");
    store.stopChild("fake-sefaz");
    ASSERT_NO_FATAL_FAILURE(duasVendasEmCada(store, {store.checkoutHome(), pastaCopia}));
    // Each PC's own invoice service issues its offline notes under the
    // numbers (and keys) its copy of the database holds: the same on both.
    // Here both checkouts share this machine's one service, which numbered
    // the copy's after the genuine's; they are given the numbers and keys
    // their own PC's service would have given them.
    {
        db::Connection real = db::Connection::open(caixa), outra = db::Connection::open(copia);
        const std::string sql = "SELECT M.ID, M.NUMERO, N.CHAVEACESSO FROM MOVIMENTO M JOIN NFE N ON N.MOVIMENTOID = M.ID"
                                " WHERE M.STATUS = 'F' AND M.INTEGRADO = 'F' ORDER BY M.ID";
        db::ResultSet a = real.execute(sql), b = outra.execute(sql);
        for (bool mais = !a.empty() && !b.empty(); mais; mais = a.next() && b.next()) {
            const int id = b.getInt(std::size_t{0});
            outra.execute("UPDATE MOVIMENTO SET NUMERO = ? WHERE ID = ?", {a.getString(std::size_t{1}), id});
            outra.execute("UPDATE LANCAMENTO SET NUMEROLANCAMENTO = ? WHERE MOVIMENTOID = ?",
                          {a.getString(std::size_t{1}), id});
            outra.execute("UPDATE NFE SET CHAVEACESSO = ? WHERE MOVIMENTOID = ?", {a.getString(std::size_t{2}), id});
        }
    }
    ASSERT_EQ(numeros(caixa).size(), 2u);
    ASSERT_EQ(numeros(caixa), numeros(copia));
    EXPECT_EQ(contaEm(copia, "SELECT COUNT(*) FROM NFE WHERE STATUSNFE = 0"), 2);

    store.restartService("halvex");
    const std::string pendentes = "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'";
    const auto enviaGenuino = [&] {
        for (int i = 0; i < 3 && contaEm(caixa, pendentes) > 0; ++i)
            store.runLumaro({"--enviar-vendas"}, 120000);
    };
    const auto enviaCopia = [&] {
        for (int i = 0; i < 3 && contaEm(copia, pendentes) > 0; ++i)
            store.runToEnd("lumaro-copia",
                           {store.program("lumaro").string(), "--home", pastaCopia.string(), "--enviar-vendas"},
                           120000, ambienteCopia);
    };
    if (copiaPrimeiro) {
        enviaCopia();
        enviaGenuino();
    } else {
        enviaGenuino();
        enviaCopia();
    }
    const std::string logServidor = logDoServidor(store);
    // No sale of either waits.
    EXPECT_EQ(contaEm(caixa, pendentes), 0) << store.childLog("lumaro") << logServidor;
    EXPECT_EQ(contaEm(copia, pendentes), 0) << store.childLog("lumaro-copia") << logServidor;
    // The holder's two sales are stored, each once.
    EXPECT_EQ(contaEm(caixa, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'T'"), 2);
    const int daCopia = contaEm(copia, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'T'");
    const int recusadas = contaEm(copia, "SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'R'");
    EXPECT_EQ(daCopia + recusadas, 2);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 2 + daCopia);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(DISTINCT IDTESSIK) FROM TMOV"), 2 + daCopia);
    if (copiaPrimeiro) {
        // The copy's, stored first, stay; the holder's are stored beside
        // them, and the log names the copy's for support.
        EXPECT_EQ(daCopia, 2);
        EXPECT_NE(logServidor.find("o número já era de uma venda de uma cópia do ponto de venda gravada antes"),
                  std::string::npos)
            << logServidor;
    } else {
        // The copy's are refused for good, by name, with what support does.
        EXPECT_EQ(recusadas, 2);
        EXPECT_NE(logServidor.find("de uma cópia do ponto de venda 001 recusada: o número"), std::string::npos)
            << logServidor;
        EXPECT_NE(logServidor.find("Suporte Técnico: a nota dessa venda tem o número de outra"), std::string::npos)
            << logServidor;
    }
    // A re-send of each adds nothing.
    store.runLumaro({"--enviar-vendas"}, 120000);
    store.runToEnd("lumaro-copia", {store.program("lumaro").string(), "--home", pastaCopia.string(), "--enviar-vendas"},
                   120000, ambienteCopia);
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 2 + daCopia);

    // The copy's cashier reads what went, what was refused and what support
    // does; nothing is left to send.
    {
        const std::string texto = recusaDaCopia(store, pastaCopia);
        ASSERT_FALSE(texto.empty());
        EXPECT_EQ(texto.find("ainda por enviar"), std::string::npos) << texto;
        if (recusadas > 0)
            EXPECT_NE(texto.find(std::to_string(recusadas) + " venda(s) feita(s) neste PDV recusada(s) pela retaguarda"),
                      std::string::npos)
                << texto;
    }

    // The genuine one sells on, and its next sale is stored.
    {
        CheckoutInProcess pdv(store);
        ASSERT_TRUE(pdv.Entra(""));
        vendeArroz(pdv, "24,90");
    }
    enviaGenuino();
    EXPECT_EQ(contaEm(caixa, pendentes), 0) << store.childLog("lumaro");
    EXPECT_EQ(contaEm(retaguarda, "SELECT COUNT(*) FROM TMOV"), 3 + daCopia);
}

TEST(CopiaDoCaixa, ThroughADoubleOutageTheHoldersSalesAreStoredWhenItUploadsFirst)
{
    duasCopiasNaQueda(false);
}

TEST(CopiaDoCaixa, ThroughADoubleOutageTheHoldersSalesAreStoredWhenTheCopyUploadsFirst)
{
    duasCopiasNaQueda(true);
}

} // namespace
} // namespace zel::demo::test

// A store that has traded for a year against one on its first day, in one
// run, each figure the ratio of the two:
//  - the checkout: CPU per sale (start, two items, cash, the closing, the
//    hand-off to the invoice service program and its answer), on the sale
//    screen offscreen as bench-sale-handoff runs it, with 0 and KEPT older
//    finished sales of the same point of sale in its database; and CPU per
//    F10 reprint of the last of those sales (its NFC-e receipt);
//  - the sync agent: CPU of the upload of AGENT sales (the batches of 100 as
//    the agent reads them and turns them into its payload, and the tick
//    with nothing to send) with 0 and KEPT integrated sales kept;
//  - the store server: CPU (its own and the database server's) of writing
//    the upload of AGENT sales, and of an upload tick with nothing to send
//    while the session is open, into a back office of SMALL and of BIG
//    older sales of several points of sale.
// Goal: each at most 1.2. Then the time of a cashier's credit query while
// nine full loads of the big back office run (goal: within a second).
//
//   bench-kept-sales [--kept N] [--sales N] [--reprints N] [--agent N] [--small N] [--big N] [--skip-checkout]
//
// The older rows are written by EXECUTE BLOCK in one transaction each
// (200 000 kept sales take about half a minute; two million back-office
// sales a few minutes); smaller sizes by the options.

#include "bench/bench_table.h"
#include "bench/halvex_client.h"
#include "bench/process_cpu.h"
#include "bench/sale_store.h"
#include "checkout/forms/frm_pdv.h"
#include "checkout/sale/ferrant_gate.h"
#include "checkout/sale/module_gate.h"
#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/datamodule/upload_queries.h"
#include "common/db/script_runner.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/persist/data_object.h"
#include "common/util/base64.h"
#include "common/util/clock.h"
#include "common/util/cript_senha.h"
#include "common/util/switches.h"
#include "kit/msg_box.h"
#include "store_server/grava_vendas.h"
#include "store_server/halvex_module.h"
#include "testing/checkout_seed.h"
#include "testing/cobrel_child.h"
#include "testing/fake_sefaz.h"
#include "testing/firebird_server.h"
#include "testing/qt/dialog_driver.h"
#include "testing/sefaz_service_table.h"
#include "testing/store_key.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zel;
using namespace zel::checkout;
using zel::testing::DialogDriver;
using SteadyClock = std::chrono::steady_clock;

namespace {

double elapsed(SteadyClock::time_point since)
{
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// ---------------------------------------------------------------------------
// The checkout

/// Older sales of point of sale 1 numbered 1 to `kept`, the last number
/// stored; how long it took.
double seedKept(db::Connection &cx, int kept)
{
    const auto start = SteadyClock::now();
    if (kept > 0) {
        zel::testing::seed::OlderSales(cx, kept);
        cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = ? WHERE ID = 1", {std::to_string(kept)});
    }
    return elapsed(start);
}

struct CheckoutCpu {
    double sale = 0;     // a sale rung up, paid, closed and handed off
    double reprint = 0;  // F10: the newest finished sale printed again
};

/// CPU seconds of this process per sale rung up, paid, closed and handed
/// off, over `sales` sales after one warm-up sale; then per F10 reprint of
/// the last of them, over `reprints` after one warm-up.
CheckoutCpu checkoutCpu(int kept, int sales, int reprints)
{
    zel::testing::TempDir home("bench-kept");
    zel::testing::TempDir cobrelHome("bench-kept-cobrel");
    setHomeFolder(home.path());
    const auto pdfFolder = home / "recibos";
    std::filesystem::create_directories(pdfFolder);
    zel::testing::writeFile(home / "Ferrant.ini", "[Impressora]\nDestino=PDF:" + pdfFolder.string() + "\n");
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    bench::seedStore(cx, (home / "gaveta").string());
    const double seeded = seedKept(cx, kept);
    std::printf("checkout with %d kept sales (written in %.1f s)\n", kept, seeded);
    std::fflush(stdout);

    zel::testing::FakeSefaz sefaz;
    bench::Cobrel cobrel(cobrelHome.path(), sefaz);

    TDMConexao dm;
    dm.ConexaoParams() = db.params();
    TFerrantGate module;
    bench::YesMsgBox msg;
    CheckoutCpu cpu;
    {
        TPdvContext context{cx, module, msg, systemClock(), [] { return true; }, db.file().string(), [] { return 1; }};
        context.dm = &dm;
        TfrmPDV screen(context);
        screen.show();
        if (!DialogDriver::WaitUntil([&] { return screen.Venda().vMovimento != nullptr; }, std::chrono::seconds(60)))
            throw std::runtime_error("the sale screen did not start a sale");
        if (!DialogDriver::WaitUntil([&] { return dm.Listenner() && dm.Listenner()->IsConnected(); },
                                     std::chrono::seconds(60)))
            throw std::runtime_error("the checkout did not link to cobrel");
        auto &sale = screen.Venda();
        QWidget *entry = screen.findChild<QWidget *>("edtPesProduto");
        double before = 0;
        for (int round = 0; round <= sales; ++round) {
            if (round == 1)
                before = bench::cpuSeconds(0);
            const int id = bench::ringUpTwoItems(entry, sale);
            DialogDriver driver;
            bench::payInCash(driver);
            QTest::keyClick(entry, Qt::Key_F11);
            if (!DialogDriver::WaitUntil(
                    [&] { return sale.vMovimento != nullptr && sale.vMovimento->Id.GetValue() != id; },
                    std::chrono::seconds(60)))
                throw std::runtime_error("sale " + std::to_string(id) + " was not closed (log in " +
                                         home.path().string() + ")");
            auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, M.NUMERO FROM NFE N JOIN MOVIMENTO M ON M.ID = N.MOVIMENTOID"
                                  " WHERE N.MOVIMENTOID = ?",
                                  {id});
            if (nfe.empty() || nfe.getInt(0) != 1 || nfe.getString(1) != "100")
                throw std::runtime_error("sale " + std::to_string(id) + " has no authorized invoice");
            if (std::stoll(nfe.getString(2)) <= kept)
                throw std::runtime_error("sale " + std::to_string(id) + " was numbered " + nfe.getString(2));
        }
        cpu.sale = (bench::cpuSeconds(0) - before) / sales;
        const auto reimpressas = [&] {
            return std::count_if(msg.shown.begin(), msg.shown.end(),
                                 [](const std::string &t) { return t.find(" foi reimpressa !!") != std::string::npos; });
        };
        for (int round = 0; round <= reprints; ++round) {
            if (round == 1)
                before = bench::cpuSeconds(0);
            QTest::keyClick(entry, Qt::Key_F10);
        }
        cpu.reprint = (bench::cpuSeconds(0) - before) / reprints;
        if (reimpressas() != reprints + 1)
            throw std::runtime_error("F10 reprinted " + std::to_string(reimpressas()) + " of " +
                                     std::to_string(reprints + 1) + " times (log in " + home.path().string() + ")");
        sale.vSairSemLimpar = true;
    }
    setHomeFolder({});
    return cpu;
}

// ---------------------------------------------------------------------------
// The sync agent

/// `count` finished sales not yet integrated in session `sessao`, each with
/// two items, a cash payment and a note, numbered from `first`.
void pendingSales(db::Connection &cx, int count, int first, int sessao)
{
    cx.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE M INTEGER; BEGIN WHILE (I < " +
                  std::to_string(count) +
                  ") DO BEGIN"
                  "  M = GEN_ID(GEN_MOVIMENTO_ID, 1);"
                  "  INSERT INTO MOVIMENTO (ID, DATAEMISSAO, NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO,"
                  "   CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO, CANCELADORETAGUARDA, INTEGRADO, SESSAOCAIXAID,"
                  "   VALORBRUTO, VALORLIQUIDO, USUARIOID, HORAINSERCAO)"
                  "   VALUES (:M, CURRENT_DATE, " + std::to_string(first) + " + :I, '1', 'F', 1, '003', 'C0001', 'AV',"
                  "   'F', 'F', " + std::to_string(sessao) + ", 10, 10, 1, '10:00:00');"
                  "  INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, STATUS, QUANTIDADE,"
                  "   PRECOUNITARIO, PRECOTOTAL, NATUREZACODIGO) VALUES (1, :M, 1, 'P001', 'F', 1, 4, 4, '5102');"
                  "  INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, STATUS, QUANTIDADE,"
                  "   PRECOUNITARIO, PRECOTOTAL, NATUREZACODIGO) VALUES (2, :M, 2, 'P002', 'F', 1, 6, 6, '5102');"
                  "  INSERT INTO LANCAMENTO (SEQUENCIAL, NUMEROLANCAMENTO, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID,"
                  "   STATUS, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORORIGINAL, VALORBAIXADO, PARCELA,"
                  "   NUMEROPARCELAS) VALUES (1, :I, :M, 1, " + std::to_string(sessao) +
                  ", 'B', CURRENT_DATE, CURRENT_DATE, CURRENT_DATE, 10, 10, 1, 1);"
                  "  INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT) VALUES (:M, 1, 1, '100');"
                  "  I = I + 1;"
                  " END END");
}

/// A checkout "003" as the store server's tests seed it, with `kept`
/// integrated older sales, an open session (id answered) with its opening.
int uploadCheckout(db::Connection &cx, int kept)
{
    for (const char *sql : {
             "INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 2, 'CAIXA')",
             "INSERT INTO CONTACAIXA (ID, CODIGO, DESCRICAO) VALUES (1, '01', 'CAIXA 01')",
             "INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2, FILIALCODIGOREGIMETRIBUTARIO, CONTACAIXAID)"
             " VALUES (1, '003', '1', '2', 3, 1)",
             "UPDATE CONFIG SET PONTOVENDAID = 1",
             "INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (1, '01', 'DINHEIRO')",
             "INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE, CSTPISCOFINS, CSTICMS)"
             " VALUES (1, 'P001', 'CERVEJA', 'UN', '01', '00')",
             "INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE, CSTPISCOFINS, CSTICMS)"
             " VALUES (2, 'P002', 'CERVEJA CX', 'CX', '01', '00')",
         })
        cx.execute(sql);
    if (kept > 0)
        zel::testing::seed::OlderSales(cx, kept);
    cx.execute("INSERT INTO SESSAOCAIXA (SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO)"
               " VALUES (CURRENT_TIMESTAMP, 'A', 1, 1, 'F')");
    const int sessao = cx.execute("SELECT MAX(ID) FROM SESSAOCAIXA").getInt(0);
    cx.execute("INSERT INTO LANCAMENTO (DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
               " SESSAOCAIXAOPERACAO) VALUES (CURRENT_DATE, 50, 'B', 1, ?, 'A')",
               {sessao});
    return sessao;
}

/// The ids of the next batch, as the agent lists them ("" when none).
std::string nextBatch(db::Connection &cx)
{
    db::ResultSet ids = cx.execute(upload::kPendingBatchSql);
    std::string batch;
    for (bool more = !ids.empty(); more; more = ids.next())
        batch += (batch.empty() ? "" : ", ") + std::to_string(ids.getInt64(std::size_t{0}));
    return batch;
}

/// The agent's upload reading: every batch into its payload, each batch
/// then marked integrated as the store server's answer does; then one tick
/// with nothing to send. CPU seconds of this process (the embedded engine
/// included).
double agentUploadCpu(int kept, int sales)
{
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    const auto start = SteadyClock::now();
    const int sessao = uploadCheckout(cx, kept);
    pendingSales(cx, sales, kept + 1, sessao);
    std::printf("agent with %d kept sales (written in %.1f s)\n", kept, elapsed(start));
    std::fflush(stdout);
    TDMConexao dm;
    dm.ConexaoParams() = db.params();
    dm.Conectar();
    const double before = bench::cpuSeconds(0);
    std::size_t bytes = 0;
    const bool detail = std::getenv("ZEL_BENCH_DETAIL") != nullptr;
    for (int tick = 0; tick < sales / upload::kBatchSize + 2; ++tick) {
        const std::string batch = nextBatch(dm.Conexao());
        if (detail)
            for (const upload::UploadQuery &q : upload::UploadQueries(batch)) {
                const double c0 = bench::cpuSeconds(0);
                auto rows = dm.Conexao().execute(q.sql);
                std::size_t n = 0;
                for (bool more = !rows.empty(); more; more = rows.next())
                    ++n;
                std::printf("  %s: %zu rows, %.1f ms CPU\n", std::string(q.name).c_str(), n,
                            (bench::cpuSeconds(0) - c0) * 1e3);
            }
        bytes += dm.EnviaVendas().size();
        if (!batch.empty())
            dm.Conexao().execute("UPDATE MOVIMENTO SET INTEGRADO = 'T' WHERE ID IN (" + batch + ")");
    }
    const double cpu = bench::cpuSeconds(0) - before;
    if (!nextBatch(cx).empty() || bytes == 0)
        throw std::runtime_error("the agent's upload left sales behind");
    return cpu;
}

// ---------------------------------------------------------------------------
// The store server

const char *kBackOfficeSeed = R"SQL(
INSERT INTO GEMPRESA VALUES (1, 'Zel Comercio', '2026-05-01');
INSERT INTO GFILIAL (CODEMPRESA, CODFILIAL, NOME, CIDADE, ESTADO, AMBIENTENFE) VALUES (1, 1, 'Zel Loja', 'São Paulo', 'SP', 2);
INSERT INTO GFILIAL (CODEMPRESA, CODFILIAL, NOME, CIDADE, ESTADO, AMBIENTENFE) VALUES (1, 2, 'Zel Filial Dois', 'Campinas', 'SP', 2);
INSERT INTO TOPERESTOQUE (CODOPEREST, SALDO1) VALUES ('SAIDA', 'D');
INSERT INTO TTIPOMOV VALUES ('2.2.01', 'NFC-e', 'DUP', 'T', 'AV', '01', 'SAIDA');
INSERT INTO TTIPOMOV VALUES ('2.2.02', 'Pre-venda', 'BOL', 'F', '30D', '01', 'SAIDA');
INSERT INTO TNUMSERIEFILIAL VALUES (1, '1', 1, '45');
INSERT INTO FCAIXA (CODEMPRESA, CODCAIXA, DESCRICAO, PERMITEABERTURA, CODCAIXATRANSF) VALUES (1, '01', 'Caixa 1', 'T', '99');
INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE, SERIE2, CODTMV, CODTMV2)
  VALUES (1, '003', 1, 'PDV 3', '01', '1', '2', '2.2.01', '2.2.02');
INSERT INTO TCONDPGTO (CODEMPRESA, CODCONDPGTO, NOME, QUANTASVEZES1, PERIODOEMDIAS1, AVISTA, VENDACOMPRA)
  VALUES (1, 'AV', 'A vista', 1, 0, 'T', 'V');
INSERT INTO FCFO (CODEMPRESA, CODCFO, NOME, TIPO, LIMITECREDITO) VALUES (1, 'C0001', 'Maria Silva', 'C', 1000);
INSERT INTO FTIPODOC VALUES (1, 'DUP', 'Duplicata', 'R');
INSERT INTO TNATUREZA VALUES (1, '5102', 'Venda', '00', '102', '3', '5102', 0);
INSERT INTO TSTRIBUTARIA VALUES (1, 'T18', 18, 1, '5102');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, CODSIT, INATIVO, CODUNDVENDA, TIPOITEM)
  VALUES (1, 'P001', 'Cerveja 350ml', 50, '22030000', 'T18', 'F', 'UN', '00');
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, CODSIT, INATIVO, CODUNDVENDA, TIPOITEM)
  VALUES (1, 'P002', 'Cerveja cx', 540, '22030000', 'T18', 'F', 'UN', '00');
INSERT INTO FFORMAPAG (CODEMPRESA, CODFORMA, DESCRICAO, TIPOFORMAPAG) VALUES (1, '01', 'Dinheiro', 1);
INSERT INTO GAUTOINC (TABELA, CAMPO, CODEMPRESA, VALOR) VALUES ('FLAN', 'IDLAN', 1, 100);
COMMIT;
)SQL";

/// `count` older sales of points of sale 004 to 007 and of 003 under other
/// checkout ids, with their sessions (one per hundred), receivables and
/// cash lines; ids far above what the uploads take.
void olderBackOfficeSales(db::Connection &c, int count)
{
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE P VARCHAR(3); DECLARE F INTEGER; BEGIN"
                 " WHILE (I < " + std::to_string(count) + ") DO BEGIN"
                 "  P = CASE MOD(I, 5) WHEN 0 THEN '005' WHEN 1 THEN '006' WHEN 2 THEN '007' WHEN 3 THEN '004'"
                 "   ELSE '008' END;"
                 "  F = CASE WHEN P = '004' THEN 2 ELSE 1 END;"
                 "  IF (MOD(I, 100) < 5) THEN"
                 "   INSERT INTO FSESSAOCAIXA (CODEMPRESA, IDSESSAO, CODCAIXA, CODFILIAL, KEYPDV, CODPONTOVENDA, IDTESSIK)"
                 "    VALUES (1, 10000000 + :I, '01', :F, 'S' || :I, :P, :I);"
                 "  INSERT INTO TMOV (CODEMPRESA, IDMOV, CODFILIAL, CODPONTOVENDA, IDTESSIK, NUMEROMOV, SERIE, STATUS)"
                 "   VALUES (1, 10000000 + :I, :F, :P, :I, :I, '1', 'F');"
                 "  INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, PAGREC, STATUSLAN, VALORORIGINAL, IDMOV)"
                 "   VALUES (1, 10000000 + :I, 'C0001', 'R', 'B', 10, 10000000 + :I);"
                 "  INSERT INTO FEXTRATO (CODEMPRESA, IDEXTRATO, CODFILIAL, IDSESSAO, KEYPDV, VALOR, TIPO)"
                 "   VALUES (1, 10000000 + :I, :F, 10000000 + :I - MOD(:I, 100), :P || '/' || :I, 10, 'D');"
                 "  I = I + 1;"
                 " END"
                 " END");
}

/// One request through the checkout's command client; the reply.
std::string request(std::uint16_t port, const std::string &command, const std::string &argument,
                    const std::string &payload)
{
    net::TServerListener listener;
    listener.SetHost("127.0.0.1");
    listener.SetPort(port);
    listener.SetStoreKey(zel::testing::testStoreKey());
    auto promise = std::make_shared<std::promise<std::string>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    listener.SetOnListener([promise, done, command](const std::string &name, const std::string &reply) {
        if (name == command && !done->exchange(true))
            promise->set_value(reply);
    });
    auto future = promise->get_future();
    listener.Start();
    const auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (!listener.IsConnected() && SteadyClock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (payload.empty())
        listener.Write(command + ";" + argument);
    else
        listener.Write(command + ";" + argument, payload);
    std::string reply;
    if (future.wait_for(std::chrono::seconds(600)) == std::future_status::ready)
        reply = future.get();
    listener.Terminate();
    if (reply.empty())
        throw std::runtime_error("the store server did not answer " + command);
    return reply;
}

std::string argumentFor(const std::string &database, const std::string &cliente = {})
{
    return "{\"CODPDV\":\"003\",\"DBPATHSERVER\":\"" + database + "\"" +
           (cliente.empty() ? std::string() : ",\"CODCLIENTE\":\"" + cliente + "\"") + "}";
}

/// One upload; the reply.
std::string send(std::uint16_t port, const std::string &database, const std::string &payload)
{
    return request(port, "enviar_vendas_retaguarda", argumentFor(database), payload);
}

struct ServerCpu {
    double upload = 0;  // the whole upload of the sales
    double idle = 0;    // one tick with nothing to send
};

int runBenchmarks(int argc, char **argv)
{
    int kept = 200000, sales = 20, reprints = 10, agentSales = 800, small = 4000, big = 2000000;
    bool checkoutPart = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--kept")
            kept = next();
        else if (a == "--sales")
            sales = std::max(1, next());
        else if (a == "--reprints")
            reprints = std::max(1, next());
        else if (a == "--agent")
            agentSales = std::max(100, next());
        else if (a == "--small")
            small = next();
        else if (a == "--big")
            big = next();
        else if (a == "--skip-checkout")
            checkoutPart = false;
        else
            throw std::runtime_error("unknown option " + a);
    }
    zel::testing::EnsureQtApplication();
    SetAnimationEnabled(false);
    SetFormKeyEnabled(true);
    persist::InstallJsonAccessor();
    SetLogProgramName("Tessik");

    if (checkoutPart) {
        const CheckoutCpu primeiro = checkoutCpu(0, sales, reprints);
        const CheckoutCpu ano = checkoutCpu(kept, sales, reprints);
        const double first = primeiro.sale, year = ano.sale;
        std::printf("checkout CPU per sale: %.1f ms with 0 kept, %.1f ms with %d kept\n", first * 1e3, year * 1e3,
                    kept);
        bench::tableRow("checkout CPU per sale (start, 2 items, cash, closing, hand-off), " + std::to_string(kept) +
                            " kept sales",
                        bench::formatted("%.1f ms", year * 1e3), bench::formatted("%.1f ms with 0 kept", first * 1e3),
                        year / first, "<= 1.2", year / first <= 1.2);
        std::printf("checkout CPU per F10 reprint: %.1f ms with 0 kept, %.1f ms with %d kept\n",
                    primeiro.reprint * 1e3, ano.reprint * 1e3, kept);
        bench::tableRow("checkout CPU per F10 reprint of the last sale, " + std::to_string(kept) + " kept sales",
                        bench::formatted("%.1f ms", ano.reprint * 1e3),
                        bench::formatted("%.1f ms with 0 kept", primeiro.reprint * 1e3), ano.reprint / primeiro.reprint,
                        "<= 1.2", ano.reprint / primeiro.reprint <= 1.2);
    }

    {
        const double first = agentUploadCpu(0, agentSales);
        const double year = agentUploadCpu(kept, agentSales);
        std::printf("agent upload of %d sales: %.2f s CPU with 0 kept, %.2f s with %d kept\n", agentSales, first, year,
                    kept);
        bench::tableRow("sync agent CPU for the upload of " + std::to_string(agentSales) + " sales, " +
                            std::to_string(kept) + " kept",
                        bench::formatted("%.2f s", year), bench::formatted("%.2f s with 0 kept", first), year / first,
                        "<= 1.2", year / first <= 1.2);
    }

    // The store server: the payloads of the agent's batches, made once,
    // written into both back offices.
    zel::testing::TempDatabase checkout{zel::testing::TempDatabase::Schema::Checkout};
    const int sessao = uploadCheckout(checkout.connection(), 0);
    pendingSales(checkout.connection(), agentSales, 1, sessao);
    std::vector<std::string> payloads;
    std::string idle;
    {
        TDMConexao dm;
        dm.ConexaoParams() = checkout.params();
        dm.Conectar();
        for (std::string batch; !(batch = nextBatch(dm.Conexao())).empty();) {
            payloads.push_back(dm.EnviaVendas());
            dm.Conexao().execute("UPDATE MOVIMENTO SET INTEGRADO = 'T' WHERE ID IN (" + batch + ")");
        }
        idle = dm.EnviaVendas();
    }
    zel::testing::FirebirdServer server({"pequena", "grande"});
    const auto schema = zel::testing::readFile(std::filesystem::path(ZEL_SOURCE_DIR) / "db" / "backoffice.sql");
    std::vector<std::string> bancos;
    for (const auto &[alias, count] : {std::pair{std::string("pequena"), small}, std::pair{std::string("grande"), big}}) {
        const auto start = SteadyClock::now();
        db::Connection c = server.createDatabase(alias, schema);
        db::runScript(c, kBackOfficeSeed);
        olderBackOfficeSales(c, count);
        std::printf("back office with %d older sales (written in %.1f s)\n", count, elapsed(start));
        std::fflush(stdout);
        bancos.push_back(server.connectionString(alias));
    }
    const halvex::THalvexSettings settings = bench::storeServerSettings(server, bancos);
    halvex::THalvexModule module(settings);
    module.SetGravaVendasRetaguarda(halvex::GravaVendasRetaguarda);
    module.ServiceCreate();
    module.ServiceStart();
    const std::uint16_t port = module.Server()->Port();
    const auto cpuNow = [&] { return bench::cpuSeconds(0) + bench::cpuSeconds(server.pid()); };
    std::vector<ServerCpu> figures;
    constexpr int kIdleTicks = 5;
    for (const std::string &banco : bancos) {
        ServerCpu f;
        double before = cpuNow();
        for (const std::string &payload : payloads) {
            const std::string reply = send(port, banco, payload);
            if (const auto erro = reply.find("\"erro\""); erro != std::string::npos)
                throw std::runtime_error("the store server refused a batch: " + reply.substr(erro, 400));
        }
        f.upload = cpuNow() - before;
        send(port, banco, idle);  // the first tick writes the session's lines anew
        before = cpuNow();
        for (int i = 0; i < kIdleTicks; ++i)
            send(port, banco, idle);
        f.idle = (cpuNow() - before) / kIdleTicks;
        figures.push_back(f);
    }
    // A cashier's credit query while nine checkouts take a full load of
    // the big back office (with a catalogue to load).
    {
        db::Connection c = server.connect("grande");
        c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN INSERT INTO TPRODUTO"
                     " (CODEMPRESA, CODPRD, NOMEFANTASIA, PRECO1, CODCLAS, CODSIT, INATIVO, CODUNDVENDA, TIPOITEM)"
                     " VALUES (1, 'X' || LPAD(:I, 6, '0'), 'Produto ' || :I, 1 + MOD(:I, 90), '22030000', 'T18', 'F',"
                     " 'UN', '00'); I = I + 1; END END");
    }
    constexpr int kCargas = 9;
    std::atomic<int> prontas{0};
    std::vector<std::thread> cargas;
    for (int i = 0; i < kCargas; ++i)
        cargas.emplace_back([&] {
            request(port, "atualizacao_completa", argumentFor(bancos[1]), {});
            ++prontas;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loads reach the server first
    const auto pedido = SteadyClock::now();
    const std::string limite = request(port, "consulta_limite", argumentFor(bancos[1], "C0001"), {});
    const double espera = elapsed(pedido);
    const int antes = prontas.load();
    for (auto &t : cargas)
        t.join();
    if (limite.find("ValorLimite") == std::string::npos)
        throw std::runtime_error("the credit query failed: " + limite);
    std::printf("credit query during %d full loads: %.1f ms (%d loads had finished)\n", kCargas, espera * 1e3, antes);
    module.ServiceStop();
    const ServerCpu &p = figures[0], &g = figures[1];
    std::printf("store server upload of %d sales: %.2f s CPU (%d older sales), %.2f s (%d)\n", agentSales, p.upload,
                small, g.upload, big);
    std::printf("store server idle tick: %.1f ms CPU (%d older sales), %.1f ms (%d)\n", p.idle * 1e3, small,
                g.idle * 1e3, big);
    bench::tableRow("store server CPU for an upload of " + std::to_string(agentSales) + " sales, " +
                        std::to_string(big) + " in the back office",
                    bench::formatted("%.2f s", g.upload),
                    bench::formatted("%.2f s with ", p.upload) + std::to_string(small), g.upload / p.upload, "<= 1.2",
                    g.upload / p.upload <= 1.2);
    bench::tableRow("store server CPU for an upload tick with nothing to send, " + std::to_string(big) +
                        " in the back office",
                    bench::formatted("%.1f ms", g.idle * 1e3),
                    bench::formatted("%.1f ms with ", p.idle * 1e3) + std::to_string(small), g.idle / p.idle, "<= 1.2",
                    g.idle / p.idle <= 1.2);
    bench::tableRow("cashier's credit query while " + std::to_string(kCargas) + " full loads run (" +
                        std::to_string(big) + " in the back office)",
                    bench::formatted("%.1f ms", espera * 1e3), "1 s", espera, "<= 1 s", espera <= 1.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return zel::bench::runBenchmark("bench-kept-sales", [&] { return runBenchmarks(argc, argv); });
}

/*
 * Runs the checkout's data module against a real temporary database, with a fake invoice service
 * on the other end of its listener. Invoice answers go in as JSON, through a direct call to
 * VerificaNotaEnviada or over the listener thread, and are checked as rows of NFE. In the other
 * direction, finished sales are seeded as rows and checked in the JSON that EnviaVendas builds,
 * and VerificaVendaIntegrada then marks those the back office holds. Home folder, service port and
 * result callback are shared by the whole process, so the fixture sets the first two before it
 * creates the module and restores all three after the module is gone.
 */
#include "common/datamodule/dm_conexao.h"

#include "common/app/home.h"
#include "common/expr/text_format.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/sale/nota.h"
#include "common/tests/net_test_support.h"
#include "testing/checkout_seed.h"
#include "testing/fake_invoice_service.h"
#include "testing/plan_log.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zel::TDMConexao;
using zel::testing::FakeInvoiceService;
using zel::testing::InvoiceReply;
using zel::testing::TempDatabase;
using zel::nettest::waitUntil;

/// A data module on a fresh checkout database, its listener pointed at a
/// fake invoice service, its log in a temporary home.
class DMConexaoTest : public ::testing::Test {
protected:
    // Home folder and port come first, so that the module finds the test's values from the moment
    // it is created. The connection parameters have to be in place before Conectar uses them.
    DMConexaoTest()
    {
        zel::setHomeFolder(m_home.path());
        zel::SetInvoiceServicePort(m_service.port());
        m_dm = std::make_unique<TDMConexao>();
        m_dm->ConexaoParams() = m_db.params();
        m_dm->Conectar();
    }
    // The module goes first, while the settings it works with still stand; only then do the shared
    // settings return to their defaults. Tests without this fixture rely on that, such as the one
    // that expects port 2525.
    ~DMConexaoTest() override
    {
        m_dm.reset();
        zel::SetRetornoNota({});
        zel::SetInvoiceServicePort(2525);
        zel::setHomeFolder({});
    }

    // Reads through the temporary database's own connection and not the module's, so the tests
    // look at what reached the table. A sale without an answer gives a result with no rows, which
    // is why callers check rowCount first.
    zel::db::ResultSet nfeRow(int movimentoId)
    {
        return m_db.connection().execute("SELECT STATUSNFE, CSTAT, XMOTIVO, XMLNFE, TIPOEMISSAO, DATAAUTORIZACAO "
                                         "FROM NFE WHERE MOVIMENTOID = ?",
                                         zel::db::Params{movimentoId});
    }
    std::int64_t nfeCount()
    {
        return m_db.connection().execute("SELECT COUNT(*) FROM NFE").getInt64(std::size_t{0});
    }

    zel::testing::TempDir m_home{"dmconexao"};
    TempDatabase m_db{TempDatabase::Schema::Checkout};
    FakeInvoiceService m_service;
    // Declared last, so that it is destroyed before the service and the database it talks to, even
    // when the constructor stops half way with an exception.
    std::unique_ptr<TDMConexao> m_dm;
};

TEST(DMConexaoSettings, LocalDatabaseLivesInDadosUnderTheHomeFolder)
{
    zel::testing::TempDir home{"dmhome"};
    zel::setHomeFolder(home.path());
    EXPECT_EQ(zel::LocalDatabasePath(), home.path() / "DADOS" / "ZELOFF.FDB");
    // The home folder is put back before the checks on host and port, so a failure there leaves
    // nothing behind for the next test.
    zel::setHomeFolder({});
    EXPECT_EQ(zel::InvoiceServiceHost(), "127.0.0.1");
    EXPECT_EQ(zel::InvoiceServicePort(), 2525);
}

TEST_F(DMConexaoTest, AnswerIsStoredWithItsStatusAndTheResult)
{
    struct Case {
        int movimentoId;
        InvoiceReply reply;
        int status;
        bool result;
    };
    InvoiceReply contingency = InvoiceReply::Contingency();
    std::string motivo, motivoCut;  // 600 characters, two bytes each
    for (int i = 0; i < 300; ++i)
        motivo += "çã";
    // The stored reason is expected to stop after 240 of the 300 pairs: 480 characters, or 960
    // bytes. The cut falls between two letters, never inside a two-byte one.
    for (int i = 0; i < 240; ++i)
        motivoCut += "çã";
    InvoiceReply rejected = InvoiceReply::Rejected("204", motivo);
    // A status code with a letter in it must be accepted and is stored in capitals: "a12" becomes
    // "A12".
    InvoiceReply lowerCase = InvoiceReply::Rejected("a12", "x");
    // The result does not simply mean "authorized". Codes 100 and 150 give status 1 and true, 101
    // gives status 2 and false, rejections and failures give 5 and false, while a contingency note
    // gives status 0 and still true.
    const Case cases[] = {
        {1, InvoiceReply::Authorized("100"), 1, true},
        {2, InvoiceReply::Authorized("150"), 1, true},
        {3, InvoiceReply::Authorized("101"), 2, false},
        {4, rejected, 5, false},
        {5, contingency, 0, true},
        {6, InvoiceReply::Failure(), 5, false},
        {7, InvoiceReply::Failure("Arquivos de Validação - Schemas (*.xsd) não encontrados !"), 5, false},
        {8, lowerCase, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.movimentoId);
        InvoiceReply reply = c.reply;
        // The answer names its sale as text, and that number becomes the key of the row. Each case
        // uses its own sale, so no case overwrites another.
        reply.MovimentoId = std::to_string(c.movimentoId);
        EXPECT_EQ(m_dm->VerificaNotaEnviada(reply.toJson()), c.result);
        zel::db::ResultSet row = nfeRow(c.movimentoId);
        // VerificaNotaEnviada only answers true or false, so the day's log is printed to show why
        // a row is absent. The assertion ends the test here because the checks below need a row to
        // read.
        ASSERT_EQ(row.rowCount(), 1u) << zel::testing::readFile(zel::LogFilePath(zel::Now()));
        // Every status is written, the contingency's 0 included (NULL would
        // read as no note at all).
        EXPECT_FALSE(row.isNull("STATUSNFE"));
        EXPECT_EQ(row.getInt("STATUSNFE"), c.status);
        EXPECT_EQ(row.getString("CSTAT"), zel::expr::UpperAscii(reply.CStat));
        // Only sale 4 has a reason too long for the column; the other reasons must come back
        // unchanged, accents included.
        EXPECT_EQ(row.getString("XMOTIVO"), c.movimentoId == 4 ? motivoCut : reply.XMotivo);
        const zel::db::Bytes xml = row.getBytes("XMLNFE");
        EXPECT_EQ(std::string(xml.begin(), xml.end()), reply.XmlNfe);  // the signed bytes, São João included
    }
    // Date and time are counted in days, so a tolerance of 1e-6 is about 0.09 seconds: enough for
    // rounding, too little to hide a difference of one second.
    EXPECT_NEAR(nfeRow(1).getDateTime("DATAAUTORIZACAO").value, zel::EncodeDate(2026, 12, 16) + zel::EncodeTime(14, 5, 0), 1e-6);
    EXPECT_EQ(nfeRow(5).getInt("TIPOEMISSAO"), 8);

    // A later answer for the same sale replaces the row.
    InvoiceReply again = InvoiceReply::Authorized();
    // Sale 4 was stored above as rejected with status 5, so a status of 1 afterwards can only come
    // from this second answer.
    again.MovimentoId = "4";
    EXPECT_TRUE(m_dm->VerificaNotaEnviada(again.toJson()));
    EXPECT_EQ(nfeRow(4).getInt("STATUSNFE"), 1);
    // Eight cases left eight rows. A ninth would mean that the second answer for sale 4 was added
    // beside the first.
    EXPECT_EQ(nfeCount(), 8);
}

// The answer of a sale on a checkout keeping a few thousand sales: storing
// it with the figures of the sale's items reads them by the sale's index.
TEST_F(DMConexaoTest, StoringAnAnswerReadsNoGrowingTableWhole)
{
    // Without recorded plans the check that the items were read would fail, and the loop over full
    // reads would pass without having looked at anything.
    if (!zel::db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::seed::OlderSales(m_db.connection(), 3000);
    // Created after the seeding and before the call under test, since the plans of interest are
    // those of storing the answer.
    zel::testing::PlanLog planos;
    InvoiceReply reply = InvoiceReply::Authorized("100");
    reply.MovimentoId = "1500";
    EXPECT_TRUE(m_dm->VerificaNotaEnviada(reply.toJson()));
    EXPECT_EQ(nfeRow(1500).getInt("STATUSNFE"), 1);
    // Keeps the loop below honest: an empty list of full reads proves something only if the query
    // on the items did run.
    EXPECT_TRUE(planos.Saw("FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?")) << "the items were read";
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

TEST_F(DMConexaoTest, EmptyOrBrokenAnswerIsFalseAndStoresNothing)
{
    EXPECT_FALSE(m_dm->VerificaNotaEnviada(""));
    EXPECT_FALSE(m_dm->VerificaNotaEnviada("não é JSON"));
    // This one is valid JSON with an authorized code, and is refused only because the sale's
    // number is not a number. Without a key there is no row to write.
    EXPECT_FALSE(m_dm->VerificaNotaEnviada(R"({"MovimentoId":"abc","CStat":"100"})"));
    EXPECT_EQ(nfeCount(), 0);
}

TEST_F(DMConexaoTest, SaleSentToTheServiceGetsItsAnswerStoredByTheListenerThread)
{
    // Carries the result from the listener thread to the test. A promise can be fulfilled only
    // once, so a second answer for this sale would make set_value throw.
    std::promise<bool> answered;
    zel::SetRetornoNota([&](bool ok) { answered.set_value(ok); });
    // The reply is prepared before anything is sent, so the service has it at hand when the
    // request arrives.
    m_service.script(InvoiceReply::Authorized("100"));
    // The listener connects in the background. Writing before it is connected would make the test
    // depend on timing.
    ASSERT_TRUE(waitUntil([&] { return m_dm->Listenner()->IsConnected(); }));

    // The main thread holds an open transaction on its connection: the
    // answer must not land in it.
    m_dm->Conexao().startTransaction();

    zel::sale::TNota nota;
    nota.Id = 4321;
    nota.Serie = "1";
    nota.Numero = "57";
    nota.ValorLiquido = 10.5;
    auto &item = nota.AddItem();
    item.ProdutoCodigo = "10";
    item.Quantidade = 1;
    // The note travels as the JSON of the whole object, under the command name the service
    // expects.
    m_dm->Listenner()->Write("EnviaNFCe", zel::json::ObjectToBasicJson(&nota)->ToJson());

    auto result = answered.get_future();
    // The wait is bounded, so a lost answer fails the test after ten seconds. Calling get()
    // directly would block for good.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    ASSERT_EQ(m_service.requests().size(), 1u);
    EXPECT_NE(m_service.requests()[0].find(R"("Id":4321)"), std::string::npos);

    // This is the proof of the separate connection: had the listener thread written inside the
    // main thread's transaction, the rollback would take the row with it and the query below would
    // find nothing.
    m_dm->Conexao().rollback();
    zel::db::ResultSet row = nfeRow(4321);
    ASSERT_EQ(row.rowCount(), 1u);
    EXPECT_EQ(row.getInt("STATUSNFE"), 1);
    const zel::db::Bytes xml = row.getBytes("XMLNFE");
    EXPECT_EQ(std::string(xml.begin(), xml.end()), InvoiceReply::Authorized().XmlNfe);
}

// The upload: a point of sale "001" (series "1" issues NFC-e), an open cash
// session with its opening amount, and finished sales.
class EnviaVendasTest : public DMConexaoTest {
protected:
    // Lays down the rows the sales refer to, tied together by ID 1: CONFIG points to the point of
    // sale, the session to the cash account and the user, the opening amount to the session and
    // the payment form. Call it before seedSales, whose rows name the same IDs.
    void seedStore()
    {
        auto &c = m_db.connection();
        c.execute("INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 7, 'CAIXA')");
        c.execute("INSERT INTO CONTACAIXA (ID, CODIGO, DESCRICAO) VALUES (1, '01', 'CAIXA 01')");
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2, FILIALCODIGOREGIMETRIBUTARIO) "
                  "VALUES (1, '001', '1', '2', 1)");
        c.execute("UPDATE CONFIG SET PONTOVENDAID = 1");
        c.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME) VALUES (1, '1', 'DINHEIRO')");
        // The product has both a CST ("00") and a CSOSN ("102") for ICMS, with different values,
        // so that a test can tell which of the two was sent.
        c.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE, CSTPISCOFINS, CSTICMS, CSOSNICMS) "
                  "VALUES (1, '10', 'CAFÉ', 'UN', '01', '00', '102')");
        c.execute("INSERT INTO SESSAOCAIXA (ID, SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) "
                  "VALUES (1, '2026-12-16 08:00:00', 'A', 1, 1, 'F')");
        // The opening amount is an entry of the session with operation 'A' and no sale. It comes
        // out twice in the upload: as SALDOINICIAL 100 of the session and as the first line of the
        // Extrato list.
        c.execute("INSERT INTO LANCAMENTO (DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID, "
                  "SESSAOCAIXAOPERACAO) VALUES ('2026-12-16', 100, 'B', 1, 1, 'A')");  // ID 1
        // Calculated and declared amounts differ on purpose, 110.5 against 110, so that swapping
        // the two columns would show in the golden text.
        c.execute("INSERT INTO SESSAOCAIXAFECHAMENTO (ID, SESSAOCAIXAID, FORMAPAGAMENTOID, VALORMOVIMENTADO, "
                  "VALORFECHAMENTO) VALUES (1, 1, 1, 110.5, 110)");
    }

    // Adds `count` finished sales that wait for upload, with IDs from `first` to first + count - 1
    // and the ID as note number. Each has one item (2 x 5.25 = 10.5, ICMS 18% = 1.89), one payment
    // of the full value and one authorized invoice. IDs already in use must not be repeated.
    void seedSales(int first, int count)
    {
        auto &c = m_db.connection();
        // All rows go in as one transaction. It has to be committed before EnviaVendas is called,
        // as the module reads through a connection of its own.
        c.startTransaction();
        auto sale = c.prepare(
            "INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, CLIENTECODIGO, CONDICAOPAGAMENTOCODIGO, "
            "PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID, "
            "HORAINSERCAO) VALUES (?, '2026-12-16', ?, ?, '1', '001', '001', 10.5, ?, ?, 1, 1, ?, 1, '14:05:09')");
        auto item = c.prepare(
            "INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO, "
            "PRECOTOTAL, STATUS, BASECALCULOICMS, ALIQUOTAICMS, VALORICMS) "
            "VALUES (1, ?, 1, '10', 2, 5.25, 10.5, 'F', 10.5, 18, 1.89)");
        auto payment = c.prepare(
            "INSERT INTO LANCAMENTO (SEQUENCIAL, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, "
            "DATAVENCIMENTO, VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, "
            "SESSAOCAIXAID) VALUES (1, ?, ?, '2026-12-16', '2026-12-16', '2026-12-16', 10.5, 10.5, 'B', 1, 1, 1, 1)");
        auto nfe = c.prepare("INSERT INTO NFE (MOVIMENTOID, CHAVEACESSO, CSTAT, STATUSNFE, XMLNFE) "
                             "VALUES (?, '3526', '100', 1, ?)");
        // The sale is inserted ahead of its item, payment and invoice, which all point to it.
        for (int id = first; id < first + count; ++id) {
            sale.execute({id, "1", std::to_string(id), 10.5, "F", "F"});
            item.execute({id});
            payment.execute({id, std::to_string(id)});
            // The invoice is stored as six raw bytes. The upload carries them in Base64, so
            // "<NFe/>" appears in the golden text as "PE5GZS8+".
            nfe.execute({id, zel::db::Bytes{'<', 'N', 'F', 'e', '/', '>'}});
        }
        c.commit();
    }
};

TEST_F(EnviaVendasTest, UploadCarriesTheFirstHundredPendingSales)
{
    seedStore();
    auto &c = m_db.connection();
    // Not pending: open, integrated, nothing to pay.
    c.execute("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO, VALORLIQUIDO) VALUES (1, 'I', 'F', 5)");
    c.execute("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO, VALORLIQUIDO) VALUES (2, 'F', 'T', 5)");
    // Each of these three sales misses just one condition and meets the others. Their IDs are
    // below 10, so a sale let through by mistake would take the first place in the list and upset
    // the ID check further down.
    c.execute("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO, VALORLIQUIDO) VALUES (3, 'F', 'F', 0)");
    // IDs 10 to 110, one sale more than an upload takes, so that the limit of one hundred is
    // really reached.
    seedSales(10, 101);
    // Sale 10: a cancelled item, change given back; sale 11: a pre-sale
    // without payments or invoice; sale 12: no invoice answer yet.
    c.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, STATUS) VALUES (2, 10, 1, 'C')");
    // Change is a negative payment of the same sale. It has to appear among the cash movements but
    // not among the instalments, and the counts below check both.
    c.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, "
              "SESSAOCAIXAID) VALUES (2, 10, '2026-12-16', -9.5, 'B', 1, 1)");
    // Series "2" is the point of sale's second series, the one that issues no NFC-e, so this sale
    // must travel with FISCAL "F".
    c.execute("UPDATE MOVIMENTO SET SERIE = '2' WHERE ID = 11");
    c.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = 11");
    // Both sales lose their invoice row, with different results: sale 12 still travels in the Nota
    // list as a row of nulls, while sale 11 has no row there at all.
    c.execute("DELETE FROM NFE WHERE MOVIMENTOID IN (11, 12)");

    const std::string payload = m_dm->EnviaVendas();

    // Golden first rows of each list, as the store server receives them.
    const char *const golden[] = {
        R"({"dados":[{"SessaoCaixa":[{"ID":1,"IDSESSAO":0,"CODCAIXA":"01","DATAHORAABERTURA":"16\/12\/2026 08:00:00",)"
        R"("DATAHORAFECHAMENTO":null,"SALDOINICIAL":100,"SALDOBAIXADORECEBIDO":110,"IDUSUABERTURA":7,)"
        R"("IDUSUFECHAMENTO":7,"IDUSUOPERADOR":7,"CODPDV":"001"}]},)",
        R"({"SessaoFechamento":[{"ID":1,"IDSESSAO":0,"CODFORMA":"1","VALORCALCULADO":110.5,"VALORINFORMADO":110,)"
        R"("VALORABERTURA":0,"DIFERENCA":0,"SESSAOCAIXAID":1}]},)",
        R"({"Movimento":[{"IDMOV":0,"NUMEROMOV":"10","SERIE":"1","CODFILIAL":0,"CODLOC":0,"CODCFO":"1","CODTMV":0,)"
        R"("DATAEMISSAO":"16\/12\/2026","DATASAIDA":"16\/12\/2026","CODCPG":"001","VALORLIQUIDO":10.5,"VALORBRUTO":10.5,)"
        R"("VALORDESC":0,"PERCENTUALDESC":0,"CODCAIXA":0,"STATUS":"F","ID":10,"CODPONTOVENDA":"001","IDSESSAO":1,)"
        R"("CODUSUARIO":7,"CGCCONSUMIDOR":null,"IDTESSIK":10,"FISCAL":"T","PERCENTUALDESP":0,"VALORDESP":null,)"
        R"("HORARIOEMISSAO":"16\/12\/2026 14:05:09"},{"IDMOV":0,"NUMEROMOV":"11","SERIE":"2",)",
        R"({"MovimentoItem":[{"IDMOV":0,"NSEQ":1,"CODPRD":"10","QUANTIDADE":2,"PRECOUNITARIO":5.25,"PERCENTUALDESC":0,)"
        R"("VALORDESC":0,"DATAEMISSAO":"16\/12\/2026","CODUND":"UN","CODNAT":null,"VALORTOTALITEM":10.5,)"
        R"("FLAGEFEITOSALDO":"N","DESCRICAO":"CAF\u00C9","STATUS":"N","MOVIMENTOID":10,"CUSTOUNITARIO":null,)"
        R"("IDPROMOCAO":null,"BASECALCULOICMS":10.5,"ALIQUOTAICMS":18,"VALORICMS":1.89,"BASECALCULOPIS":0,)"
        R"("ALIQUOTAPIS":0,"VALORPIS":0,"BASECALCULOCOFINS":0,"ALIQUOTACOFINS":0,"VALORCOFINS":0,)"
        R"("CSTPISCOFINS":"01","CODPRODUTO":1,"CODSIT":"","RATEIODESC":0,"RATEIODESP":0,"CST":"102",)"
        R"("PRECOBASE":5.25,"PRECOTABELA":5.25,"VALORUNITARIO":5.25},{"IDMOV":0,"NSEQ":1,)",
        R"({"Lancamento":[{"IDLAN":0,"CODIFILIAL":0,"CODCFO":"1","MOVIMENTOID":10,"CODTDO":"",)"
        R"("NUMERODOCUMENTO":"10","PARCELA":1,"IDMOV":0,"PAGREC":"R","DATAVENCIMENTO":"16\/12\/2026",)"
        R"("DATAEMISSAO":"16\/12\/2026","DATABAIXA":"16\/12\/2026","CODCAIXA":"","VALORORIGINAL":10.5,)"
        R"("VALORBAIXADO":10.5,"STATUSLAN":"B","NPARCELA":1,"MOVIMENTOID_1":10,"CODVEN":""},)"
        R"({"IDLAN":0,"CODIFILIAL":0,"CODCFO":"1","MOVIMENTOID":11,"CODTDO":"","NUMERODOCUMENTO":null,"PARCELA":null,)"
        R"("IDMOV":0,"PAGREC":"R","DATAVENCIMENTO":null,"DATAEMISSAO":null,"DATABAIXA":null,"CODCAIXA":"",)"
        R"("VALORORIGINAL":0,"VALORBAIXADO":0,"STATUSLAN":null,"NPARCELA":null,"MOVIMENTOID_1":11,"CODVEN":""},)",
        R"({"Extrato":[{"IDEXTRATO":0,"CODCAIXA":0,"DATA":"16\/12\/2026","VALOR":100,"TIPO":"D","NUMERODOCUMENTO":null,)"
        R"("CODFILIAL":0,"CODFORMA":"1","NUMAUTORIZ":null,"PARCELA":null,"NUMEROPARCELAS":null,"NSU_DOC":null,)"
        R"("MOVIMENTOID":null,"LANCAMENTOID":1,"COMPENSADO":"F","IDSESSAO":0,"SESSAOCAIXAID":1,)"
        R"("SESSAOCAIXAOPERACAO":"A","PARCELACARTAO":null,"NUMEROPARCELACARTAO":null,"CODIGOBANCO":null,)"
        R"("CODIGOAGENCIA":null,"CONTACORRENTE":null,"NUMEROCHEQUE":null,"DATAVENCIMENTO":null,"NOMEEMITENTE":null,)"
        R"("CNPJCPF":null,"TELEMITENTE":null,"DATAVENCIMENTOCHEQUE":null,"IDTRANSACAOPIX":null,"HISTORICO":null,)"
        R"("ENDTOENDIDPIX":null,"IDBANDEIRACARTAOSEFAZ":null,"TERMINALTEF":null},)",
        R"({"Nota":[{"CHAVEACESSO":"3526","NUMEROLOTE":null,"NUMERORECIBO":null,"CSTAT":"100","XMOTIVO":null,)"
        R"("DATAAUTORIZACAO":null,"NPROT":null,"STATUSNFE":1,"DIGESTVALUE":null,"XMLNFE":"PE5GZS8+",)"
        R"("TIPOEMISSAO":null,"NPROTEPEC":null,"DHRECTOEPEC":null,"MOVIMENTOID":10},{"CHAVEACESSO":null,)"
        R"("NUMEROLOTE":null,"NUMERORECIBO":null,"CSTAT":null,"XMOTIVO":null,"DATAAUTORIZACAO":null,"NPROT":null,)"
        R"("STATUSNFE":null,"DIGESTVALUE":null,"XMLNFE":null,"TIPOEMISSAO":null,"NPROTEPEC":null,"DHRECTOEPEC":null,)"
        R"("MOVIMENTOID":null},{"CHAVEACESSO":"3526",)",
    };
    // The search for each part starts where the previous one was found, so the lists must appear
    // in this order. A part that is not found leaves the position as it was, and the remaining
    // parts are still checked.
    std::size_t from = 0;
    for (const char *part : golden) {
        const std::size_t at = payload.find(part, from);
        EXPECT_NE(at, std::string::npos) << part;
        if (at != std::string::npos)
            from = at;
    }

    // The golden text covers only the start of each list; the parsed tree is used for the sizes
    // and for the rows further down.
    const auto tree = nlohmann::ordered_json::parse(payload);
    ASSERT_EQ(tree.size(), 1u);
    const auto &dados = tree.at("dados");
    // Each list is an object of its own with a single key, so the checks below find a list by its
    // position: 0 for the sessions, 2 for the sales, 6 for the notes.
    ASSERT_EQ(dados.size(), 7u);
    const auto &movimento = dados[2].at("Movimento");
    ASSERT_EQ(movimento.size(), 100u);  // 110 waits for the next upload
    // Sales go up in ascending ID order, 10 to 109, which leaves the newest one behind when the
    // batch is full.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(movimento[i].at("ID").get<int>(), 10 + i);
    // Position 1 holds sale 11, the one moved to series "2".
    EXPECT_EQ(movimento[1].at("FISCAL"), "F");
    EXPECT_EQ(dados[3].at("MovimentoItem").size(), 100u);   // the cancelled item stays home
    // 99 sales have one payment each, and sale 11, which has none, still takes a row filled with
    // nulls and zeros: 100 in total.
    EXPECT_EQ(dados[4].at("Lancamento").size(), 100u);      // the change is no instalment
    EXPECT_EQ(dados[5].at("Extrato").size(), 1u + 99u + 1u);  // opening, payments, change
    // One row per sale with the exception of sale 11. Sale 12 is counted, although its row holds
    // only nulls.
    EXPECT_EQ(dados[6].at("Nota").size(), 99u);              // not the pre-sale

    // Once the back office has the batch, the last sale goes alone.
    c.execute("UPDATE MOVIMENTO SET INTEGRADO = 'T' WHERE ID < 110");
    const auto next = nlohmann::ordered_json::parse(m_dm->EnviaVendas());
    ASSERT_EQ(next.at("dados")[2].at("Movimento").size(), 1u);
    EXPECT_EQ(next.at("dados")[2].at("Movimento")[0].at("ID").get<int>(), 110);
}

// The item's tax situation travels as the note states it: a Simples
// Nacional branch (CRT 1) and a MEI branch (CRT 4) write CSOSN, the normal
// regime (CRT 3) its CST.
TEST_F(EnviaVendasTest, EachItemCarriesTheTaxSituationOfItsBranchsRegime)
{
    seedStore();
    seedSales(10, 1);
    const std::pair<int, const char *> regimes[] = {{1, "102"}, {4, "102"}, {3, "00"}};
    for (const auto &[crt, expected] : regimes) {
        SCOPED_TRACE(crt);
        // Without a WHERE clause this changes every point of sale, which is right here because
        // seedStore creates a single one.
        m_db.connection().execute("UPDATE PONTOVENDA SET FILIALCODIGOREGIMETRIBUTARIO = ?", {crt});
        // The same sale is read on all three rounds: building the upload does not mark it as
        // integrated, so it stays pending until something else does.
        const auto tree = nlohmann::ordered_json::parse(m_dm->EnviaVendas());
        EXPECT_EQ(tree.at("dados")[3].at("MovimentoItem")[0].at("CST"), expected);
    }
}

TEST_F(EnviaVendasTest, WithoutPendingSalesOnlyOpenSessionsTravel)
{
    // Nothing is seeded yet, so there is neither a sale nor an open session. The answer is still a
    // valid document, with an empty list in "dados".
    EXPECT_EQ(m_dm->EnviaVendas(), R"({"dados":[]})");

    seedStore();
    seedSales(10, 1);
    // The sale stops being pending, while its cash session stays open and not integrated.
    m_db.connection().execute("UPDATE MOVIMENTO SET INTEGRADO = 'T'");
    const auto tree = nlohmann::ordered_json::parse(m_dm->EnviaVendas());
    const auto &dados = tree.at("dados");
    // Lists with no rows are left out and not sent empty, so positions shift: Extrato is at 2
    // here, but at 5 in a full upload.
    ASSERT_EQ(dados.size(), 3u);
    EXPECT_EQ(dados[0].at("SessaoCaixa").size(), 1u);
    EXPECT_EQ(dados[1].at("SessaoFechamento").size(), 1u);
    // Only the opening amount is left. The payment of the integrated sale is not sent again,
    // although it belongs to the same open session.
    ASSERT_EQ(dados[2].at("Extrato").size(), 1u);
    EXPECT_EQ(dados[2].at("Extrato")[0].at("SESSAOCAIXAOPERACAO"), "A");
}

TEST_F(EnviaVendasTest, SalesTheBackOfficeHoldsAreMarkedIntegrated)
{
    seedStore();
    seedSales(10, 3);
    // A second, separate database plays the back office. It starts without the checkout's tables
    // and gets only the two that this test needs.
    TempDatabase backOffice;
    auto &bo = backOffice.connection();
    bo.executeRaw("CREATE TABLE TPONTOVENDA (CODPONTOVENDA VARCHAR(10), CODEMPRESA INTEGER)");
    bo.executeRaw("CREATE TABLE TMOV (IDMOV INTEGER, CODEMPRESA INTEGER, IDTESSIK INTEGER, CODPONTOVENDA VARCHAR(10))");
    // Ties point of sale "001" to company 3. The sales below are told apart by that company, since
    // all three rows carry the same point of sale code.
    bo.execute("INSERT INTO TPONTOVENDA VALUES ('001', 3)");
    // IDTESSIK holds the checkout's sale ID. Only sale 10 qualifies: its IDMOV is not zero and its
    // company is 3. Sale 11 fails on IDMOV 0 and sale 12 on company 4.
    bo.execute("INSERT INTO TMOV VALUES (500, 3, 10, '001')");  // stored
    bo.execute("INSERT INTO TMOV VALUES (0, 3, 11, '001')");    // not yet
    bo.execute("INSERT INTO TMOV VALUES (9, 4, 12, '001')");    // another company's

    // As with the local connection, the parameters have to be set before the module connects.
    m_dm->ConexaoRetaguardaParams() = backOffice.params();
    m_dm->ConectarRetaguarda();
    m_dm->SetCodPontoVenda("001");
    m_dm->EnviaVendas();
    m_dm->VerificaVendaIntegrada();

    // Value and number of items are read along with the flag, to show that marking a sale leaves
    // the rest of it alone.
    zel::db::ResultSet rows = m_db.connection().execute(
        "SELECT M.ID, M.INTEGRADO, M.VALORLIQUIDO, (SELECT COUNT(*) FROM MOVIMENTOITEM I WHERE I.MOVIMENTOID = M.ID) "
        "FROM MOVIMENTO M ORDER BY M.ID");
    // The rows are in ID order: row 0 is sale 10, row 1 sale 11 and row 2 sale 12.
    ASSERT_EQ(rows.rowCount(), 3u);
    EXPECT_EQ(rows.at(0, 1).asString(), "T");
    EXPECT_EQ(rows.at(0, 2).asDouble(), 10.5);  // the rest of the sale as it was
    EXPECT_EQ(rows.at(0, 3).asInt(), 1);
    EXPECT_EQ(rows.at(1, 1).asString(), "F");
    EXPECT_EQ(rows.at(2, 1).asString(), "F");

    // An unknown point of sale is logged and changes nothing.
    m_dm->SetCodPontoVenda("999");
    // Clears the mark on sale 10 too. The back office still holds that sale, so a count of zero
    // shows that the unknown code stopped the marking.
    m_db.connection().execute("UPDATE MOVIMENTO SET INTEGRADO = 'F'");
    m_dm->VerificaVendaIntegrada();
    EXPECT_EQ(m_db.connection().execute("SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'").getInt(std::size_t{0}), 0);
}

} // namespace

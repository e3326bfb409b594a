// The store server's statements on a back office that has traded for a
// while: none reads a growing table whole.

#include "store_server/tests/upload_fixture.h"

#include "common/db/script_runner.h"
#include "testing/plan_log.h"

#include <set>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using nettest::TempLog;
using zel::testing::TempDatabase;

// The back office's tables that grow with every sale, payment, session and
// integration.
const std::set<std::string> kCrescem = {"TMOV",    "TMOVITENS",    "TTRBMOV",     "FLAN",
                                        "FEXTRATO", "FEXTRATOLANC", "TNFE",        "FSESSAOCAIXA",
                                        "FSESSAOCAIXAFECHAMENTO", "FLANRATCCUSTO", "TINTEGRACAOEXP",
                                        "TPROMOCAO", "TPROMITEM"};

/// `vendas` older sales spread over the points of sale 005 to 007 of branch 1
/// and 004 of branch 2, each with its receivable, its cash line and its note,
/// in sessions of a hundred sales; ids far above what an upload takes.
void OlderSales(db::Connection &c, int vendas)
{
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE P VARCHAR(3); DECLARE F INTEGER; BEGIN"
                 " WHILE (I < " + std::to_string(vendas) + ") DO BEGIN"
                 "  P = CASE MOD(I, 4) WHEN 0 THEN '005' WHEN 1 THEN '006' WHEN 2 THEN '007' ELSE '004' END;"
                 "  F = CASE WHEN P = '004' THEN 2 ELSE 1 END;"
                 "  IF (MOD(I, 100) < 4) THEN"
                 "   INSERT INTO FSESSAOCAIXA (CODEMPRESA, IDSESSAO, CODCAIXA, CODFILIAL, KEYPDV, CODPONTOVENDA, IDTESSIK)"
                 "    VALUES (1, 1000000 + :I, '01', :F, 'S' || :I, :P, 1000 + :I);"
                 "  INSERT INTO TMOV (CODEMPRESA, IDMOV, CODFILIAL, CODPONTOVENDA, IDTESSIK, NUMEROMOV, SERIE, STATUS)"
                 "   VALUES (1, 1000000 + :I, :F, :P, 1000 + :I, :I, '1', 'F');"
                 "  INSERT INTO FLAN (CODEMPRESA, IDLAN, CODCFO, PAGREC, STATUSLAN, VALORORIGINAL, IDMOV)"
                 "   VALUES (1, 1000000 + :I, 'C0009', 'R', 'B', 10, 1000000 + :I);"
                 "  INSERT INTO FEXTRATO (CODEMPRESA, IDEXTRATO, CODFILIAL, IDSESSAO, KEYPDV, VALOR, TIPO)"
                 "   VALUES (1, 1000000 + :I, :F, 1000000 + :I - MOD(:I, 100), 'K' || :I, 10, 'D');"
                 "  INSERT INTO TNFE (CODEMPRESA, IDMOV) VALUES ('1', 1000000 + :I);"
                 "  INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CODPONTOVENDA, ORIGEM, CHAVE, SYNC_FLAG)"
                 "   VALUES (1, :P, 'TPRODUTO', :I, 0);"
                 "  I = I + 1;"
                 " END"
                 " END");
}

class StorePlans : public ::testing::Test, protected UploadWorld {
protected:
    StorePlans()
    {
        db::Connection c = bo.connect();
        OlderSales(c, 4000);
        // Years of past promotions, two products each.
        c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000) DO BEGIN"
                     " INSERT INTO TPROMOCAO (CODEMPRESA, IDPROMOCAO, DESCRICAO, DTA_INICIO, DTA_TERMINIO, INATIVO)"
                     "  VALUES (1, 100000 + :I, 'Passada', DATEADD(-:I - 30 DAY TO CURRENT_DATE),"
                     "  DATEADD(-:I - 20 DAY TO CURRENT_DATE), 'F');"
                     " INSERT INTO TPROMITEM (CODEMPRESA, IDPROMOCAO, CODPRD, VALOR, TIPO)"
                     "  VALUES (1, 100000 + :I, 'P001', 10, 'P');"
                     " INSERT INTO TPROMITEM (CODEMPRESA, IDPROMOCAO, CODPRD, VALOR, TIPO)"
                     "  VALUES (1, 100000 + :I, 'P002', 10, 'P');"
                     " I = I + 1; END END");
    }
};

// An upload with sales, the same upload again (nothing new: what a tick
// with nothing to send costs), the full and the changed-only loads and the
// credit query, each answered, with every statement the store server
// prepared for them checked.
TEST_F(StorePlans, NoStatementOfTheStoreServerReadsAGrowingTableWhole)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    const std::string payload = payloadDoCheckout(checkout);
    zel::testing::PlanLog planos;

    for (int vez = 0; vez < 2; ++vez) {
        const std::string reply = enviaPorListener(halvex.port(), "003", bo.path(), payload);
        EXPECT_NE(reply.find("Integrado"), std::string::npos) << reply;
    }
    nettest::RawPeer peer = halvex.connect();
    const std::string arg = argumento("003", bo.path(), "C0001");
    for (const char *pedido : {"atualizacao_completa", "atualizacao_alterados", "atualiza_pontovenda"}) {
        const Frames f = request(peer, std::string(pedido) + ";" + arg);
        ASSERT_FALSE(f.frames.empty()) << pedido;
        EXPECT_EQ(f.frames[0].second.find("\"erro\""), std::string::npos) << pedido << ": " << f.frames[0].second;
    }
    // The full load in parts, asked which of the checkout's latest ids the
    // back office lacks.
    auto emPartes = json::StrToBasicJson(arg);
    emPartes->SetValues("CARGAEMPARTES", std::make_unique<json::TBasicString>("T"));
    emPartes->SetValues("CONFEREVENDAS", std::make_unique<json::TBasicString>("1-20000"));
    emPartes->SetValues("CONFERESESSOES", std::make_unique<json::TBasicString>("1-20000"));
    emPartes->SetValues("VENDASENVIADAS", std::make_unique<json::TBasicString>(""));
    // Twice: the second reads above the range the first kept.
    for (int vez = 0; vez < 2; ++vez) {
        const Frames partes = request(peer, "atualizacao_completa;" + emPartes->ToJson());
        ASSERT_FALSE(partes.frames.empty());
        EXPECT_NE(partes.frames[partes.frames.size() - 2].second.find("VENDASFALTANTES"), std::string::npos);
    }
    const Frames limite = request(peer, "consulta_limite;" + arg);
    ASSERT_FALSE(limite.frames.empty());
    EXPECT_NE(limite.frames[0].second.find("ValorLimite"), std::string::npos) << limite.frames[0].second;

    EXPECT_TRUE(planos.Saw("FROM FEXTRATO")) << "the upload ran";
    EXPECT_TRUE(planos.Saw("NUMEROMOV = ?")) << "the upload looked a new sale's number up";
    EXPECT_TRUE(planos.Saw("IDTESSIK")) << "the point of sale's load ran";
    EXPECT_TRUE(planos.Saw("DTA_TERMINIO >=")) << "the running promotions were read";
    EXPECT_TRUE(planos.Saw("IDTESSIK BETWEEN")) << "the ids the back office lacks were looked for";
    EXPECT_TRUE(planos.Saw("FROM TCONFERENCIAPDV")) << "the range found whole was read";
    EXPECT_TRUE(planos.Saw("INTO TCONFERENCIAPDV")) << "and kept";
    // The back office holds one company: an index range on the company
    // alone reads the table whole.
    std::set<std::string> porEmpresa;
    db::Connection c = bo.connect();
    auto indices = c.execute("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDEX_SEGMENTS"
                             " WHERE RDB$FIELD_POSITION = 0 AND RDB$FIELD_NAME = 'CODEMPRESA'");
    for (bool mais = !indices.empty(); mais; mais = indices.next())
        porEmpresa.insert(indices.getString(0));
    EXPECT_TRUE(porEmpresa.count("UX_TMOV_TESSIK"));
    for (const std::string &s : planos.FullReads(kCrescem, porEmpresa))
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

/// What every attachment but the caller's has read of the back office's
/// rows so far (by index and in full).
std::int64_t leiturasDosOutros(db::Connection &c)
{
    return c.execute("SELECT COALESCE(SUM(R.MON$RECORD_IDX_READS + R.MON$RECORD_SEQ_READS), 0)"
                     " FROM MON$ATTACHMENTS A JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = A.MON$STAT_ID"
                     " WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
        .value(std::size_t{0})
        .asInt64();
}

class ChangedOnlyTick : public ::testing::Test, protected UploadWorld {};

// A point of sale whose loads have cleared thousands of flags asks for the
// changed rows with none raised: the store server reads by the raised flags
// alone, not through every flag it ever cleared.
TEST_F(ChangedOnlyTick, TheIdleCheckReadsNoClearedFlag)
{
    constexpr int kLimpas = 6000;
    db::Connection c = bo.connect();
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(kLimpas) +
                 ") DO BEGIN INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CODPONTOVENDA, ORIGEM, CHAVE, SYNC_FLAG)"
                 " VALUES (1, '003', CASE MOD(:I, 3) WHEN 0 THEN 'PRODUTO' WHEN 1 THEN 'CLIENTE' ELSE 'MOVIMENTO' END,"
                 " 'L' || :I, 0); I = I + 1; END END");
    nettest::RawPeer peer = halvex.connect();
    const std::string arg = argumento("003", bo.path());
    // The first load clears what the seed raised and opens the connection.
    ASSERT_FALSE(request(peer, "atualizacao_alterados;" + arg).frames.empty());

    const std::int64_t antes = leiturasDosOutros(c);
    const Frames f = request(peer, "atualizacao_alterados;" + arg);
    ASSERT_FALSE(f.frames.empty());
    EXPECT_EQ(f.frames[0].second.find("\"erro\""), std::string::npos) << f.frames[0].second;
    const std::int64_t lidas = leiturasDosOutros(c) - antes;
    EXPECT_LT(lidas, kLimpas / 10) << "rows read by an idle changed-only load";
}

} // namespace

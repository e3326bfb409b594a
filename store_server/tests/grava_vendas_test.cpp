// The sales upload against a private Firebird server: one batch whole, the
// same batch again, failures that leave nothing behind, concurrent uploads.

#include "store_server/tests/upload_fixture.h"

#include "common/db/script_runner.h"
#include "store_server/estoque.h"

#include <set>
#include <thread>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;
using json::StrToBasicJson;
using nettest::TempLog;
using zel::testing::TempDatabase;

const char *const kTabelas[] = {"FSESSAOCAIXA", "FSESSAOCAIXAFECHAMENTO", "TMOV", "TMOVITENS", "TTRBMOV", "FLAN",
                                "FEXTRATO", "FEXTRATOLANC", "TNFE", "FLANRATCCUSTO", "TPRODSALDO", "TPRODFIL",
                                "GAUTOINC", "TNUMSERIEFILIAL"};

// Every row count the upload may change, the balances and counters: equal
// snapshots mean the back office is as it was.
std::string retrato(db::Connection &c, bool comContadores = true)
{
    std::string text;
    for (const char *t : kTabelas)
        if (comContadores || std::string_view(t) != "GAUTOINC")
            text += std::string(t) + "=" +
                std::to_string(c.execute(std::string("SELECT COUNT(*) FROM ") + t).getInt64(std::size_t{0})) + " ";
    db::ResultSet saldos = c.execute("SELECT CODPRD, SALDOGERALFISICO, DTULTIMAVENDA FROM TPRODUTO ORDER BY CODPRD");
    for (; !saldos.eof(); saldos.next())
        text += saldos.getString(std::size_t{0}) + ":" + saldos.value(std::size_t{1}).asString() + ":" +
                saldos.value(std::size_t{2}).asString() + " ";
    db::ResultSet saldosFilial = c.execute("SELECT CODPRD, CODFILIAL, SALDOFISICO1 FROM TPRODSALDO ORDER BY 1, 2");
    for (; !saldosFilial.eof(); saldosFilial.next())
        text += saldosFilial.getString(std::size_t{0}) + "/" + saldosFilial.getString(std::size_t{1}) + ":" +
                saldosFilial.value(std::size_t{2}).asString() + " ";
    text += c.execute("SELECT LIST(NUMERO) FROM TNUMSERIEFILIAL").value(std::size_t{0}).asString();
    if (!comContadores)
        return text;
    db::ResultSet gauto = c.execute("SELECT TABELA, VALOR FROM GAUTOINC ORDER BY TABELA");
    for (; !gauto.eof(); gauto.next())
        text += gauto.getString(std::size_t{0}) + "#" + gauto.value(std::size_t{1}).asString() + " ";
    return text;
}

int contagem(db::Connection &c, const std::string &sql, const db::Params &params = {})
{
    return static_cast<int>(c.execute(sql, params).getInt64(std::size_t{0}));
}

class GravaVendas : public ::testing::Test, protected UploadWorld {
protected:
    std::unique_ptr<json::TBasicJson> envia(const std::string &payload, const std::string &pdv = "003",
                                            std::string database = {})
    {
        if (database.empty())
            database = bo.path();
        const std::string reply = enviaPorListener(halvex.port(), pdv, database, payload);
        EXPECT_FALSE(reply.empty()) << "no reply frame";
        return StrToBasicJson(reply.empty() ? "{}" : reply);
    }
};

const json::TBasicJson &elemento(const json::TBasicJson &reply, const std::string &array, std::size_t i)
{
    const json::TBasicJson *a = reply.Find("dados")->Find(array);
    if (!a || i >= a->Count())
        throw std::out_of_range(array + " sem o elemento " + std::to_string(i));
    return a->Child(i);
}
std::string campo(const json::TBasicJson &o, const std::string &key)
{
    const json::TBasicJson *v = o.Find(key);
    return v ? v->AsString() : "<ausente>";
}

TEST_F(GravaVendas, OneBatchGoesInWholeAndTheSameBatchAgainAddsNothing)
{
    const std::string payload = payloadDoCheckout(checkout);
    const auto reply = envia(payload);
    db::Connection c = bo.connect();

    // Reply: sessions and sales integrated, no failure flag; dates month first.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(campo(elemento(*reply, "SessaoCaixa", i), "Integrado"), "T");
        EXPECT_EQ(campo(elemento(*reply, "SessaoCaixa", i), "ErroIntegracao"), "");
        EXPECT_EQ(campo(elemento(*reply, "Movimento", i), "Integrado"), "T");
        EXPECT_EQ(campo(elemento(*reply, "Movimento", i), "ErroIntegracao"), "");
    }
    EXPECT_EQ(campo(elemento(*reply, "SessaoCaixa", 0), "DataHoraFechamento"), "12/16/2026 18:30:00");
    EXPECT_EQ(campo(elemento(*reply, "Movimento", 0), "DataEmissao"), "12/16/2026");
    EXPECT_TRUE(elemento(*reply, "Nota", 0).Find("XmlNfe")->IsNullValue());
    // The fractional item's quantity comes back in the main product's units.
    EXPECT_EQ(campo(elemento(*reply, "MovimentoItem", 1), "Quantidade"), "6");

    // Sessions keyed by point of sale and checkout id.
    db::ResultSet sessoes = c.execute("SELECT KEYPDV, IDSESSAO, IDTESSIK, CODPONTOVENDA FROM FSESSAOCAIXA ORDER BY KEYPDV");
    ASSERT_EQ(sessoes.rowCount(), 2u);
    EXPECT_EQ(sessoes.getString(std::size_t{0}), "003/1");
    const int sessao1 = sessoes.getInt(std::size_t{1});
    sessoes.next();
    const int sessao2 = sessoes.getInt(std::size_t{1});
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FSESSAOCAIXAFECHAMENTO WHERE IDSESSAO = ? AND SALDO = 150",
                       db::Params{sessao1}), 1);

    // Sales: number padded, CPF masked, fiscal and pre-sale sets.
    db::ResultSet fiscal = c.execute(
        "SELECT NUMEROMOV, CGCCONSUMIDOR, TIPOPESSOACONSUMIDOR, GERARNFE, MODELODOCUMENTO, CODNAT, CODTMV, SERIE,"
        " CODVEN1, CODCCUSTO, IDSESSAO, VALORRECEBIDO, CHAVEACESSO, IDMOV, VALORDESC FROM TMOV WHERE IDTESSIK = 10");
    ASSERT_EQ(fiscal.rowCount(), 1u);
    EXPECT_EQ(fiscal.getString("NUMEROMOV"), "0000045");
    EXPECT_EQ(fiscal.getString("CGCCONSUMIDOR"), "123.456.789-09");
    EXPECT_EQ(fiscal.getString("TIPOPESSOACONSUMIDOR"), "F");
    EXPECT_EQ(fiscal.getString("GERARNFE"), "T");
    EXPECT_EQ(fiscal.getString("MODELODOCUMENTO"), "65");
    EXPECT_EQ(fiscal.getString("CODNAT"), "51021");
    EXPECT_EQ(fiscal.getString("CODTMV"), "2.2.01");
    EXPECT_EQ(fiscal.getString("CODVEN1"), "V1");
    EXPECT_EQ(fiscal.getString("CODCCUSTO"), "CC2");
    EXPECT_EQ(fiscal.getInt("IDSESSAO"), sessao1);
    EXPECT_DOUBLE_EQ(fiscal.getDouble("VALORRECEBIDO"), 100);
    EXPECT_FALSE(fiscal.isNull("VALORDESC"));  // no discount is written as 0
    EXPECT_EQ(fiscal.getString("CHAVEACESSO"), "35261211222333000181650010000000451000000451");
    const int idFiscal = fiscal.getInt("IDMOV");
    db::ResultSet preVenda = c.execute("SELECT SERIE, GERARNFE, CODTMV, IDSESSAO, IDMOV, NUMEROMOV FROM TMOV WHERE IDTESSIK = 11");
    ASSERT_EQ(preVenda.rowCount(), 1u);
    EXPECT_EQ(preVenda.getString("SERIE"), "2");
    EXPECT_EQ(preVenda.getString("GERARNFE"), "F");
    EXPECT_EQ(preVenda.getString("CODTMV"), "2.2.02");
    EXPECT_EQ(preVenda.getInt("IDSESSAO"), sessao2);
    const int idPreVenda = preVenda.getInt("IDMOV");

    // Items and their tax rows: three per fiscal item, none for the pre-sale.
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOVITENS WHERE FLAGEFEITOSALDO = 'DNNNNNNNNN'"), 3);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOVITENS WHERE IDMOV = ? AND CODSIT = 'T18'", db::Params{idFiscal}), 1);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TTRBMOV WHERE IDMOV = ?", db::Params{idFiscal}), 6);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TTRBMOV WHERE IDMOV = ?", db::Params{idPreVenda}), 0);
    db::ResultSet icms = c.execute("SELECT SEQUENCIAL, VALOR, SITTRIBUTARIA FROM TTRBMOV WHERE IDMOV = ? AND NSEQITMMOV = 1"
                                   " ORDER BY SEQUENCIAL", db::Params{idFiscal});
    ASSERT_EQ(icms.rowCount(), 3u);
    EXPECT_DOUBLE_EQ(icms.getDouble(std::size_t{1}), 10.8);
    EXPECT_TRUE(icms.isNull(std::size_t{2}));
    icms.next();
    EXPECT_DOUBLE_EQ(icms.getDouble(std::size_t{1}), 0.99);
    EXPECT_EQ(icms.getString(std::size_t{2}), "01");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TTRBMOV WHERE IDMOV = ? AND NSEQITMMOV = 2 AND VALOR = 0",
                       db::Params{idFiscal}), 3);

    // Receivables: the fiscal one settled and cut to its value, the pre-sale's
    // cheque instalment settled, its credit open.
    db::ResultSet flan = c.execute("SELECT IDMOV, PARCELA, STATUSLAN, VALORBAIXADO, HISTORICO, IDLAN, CCUSTO FROM FLAN"
                                   " WHERE IDLAN > 100 ORDER BY IDLAN");
    ASSERT_EQ(flan.rowCount(), 3u);
    EXPECT_EQ(flan.getInt(std::size_t{0}), idFiscal);
    EXPECT_EQ(flan.getString(std::size_t{2}), "B");
    EXPECT_DOUBLE_EQ(flan.getDouble(std::size_t{3}), 100);
    EXPECT_EQ(flan.getString(std::size_t{4}), "REF. NFCe 0000045 DE Maria - INTEGRAÇÃO");
    EXPECT_EQ(flan.getString(std::size_t{6}), "CC2");
    const int idLanFiscal = flan.getInt(std::size_t{5});
    flan.next();
    EXPECT_EQ(flan.getString(std::size_t{2}), "B");
    EXPECT_EQ(flan.getString(std::size_t{4}), "REF. 2 0000007 DE Maria - INTEGRAÇÃO");
    flan.next();
    EXPECT_EQ(flan.getString(std::size_t{2}), "A");
    EXPECT_TRUE(flan.isNull(std::size_t{3}));

    // Statement lines: payments with their histories, links and brand.
    db::ResultSet pagamentos = c.execute(
        "SELECT E.KEYPDV, E.TIPO, E.HISTORICO, E.CODBANDEIRA, E.ENDTOENDLDPIX, E.COMPENSADO, E.ECHEQUE, E.PREDATADO,"
        " E.TIPOPESSOA, L.IDLAN, E.IDSESSAO FROM FEXTRATO E LEFT JOIN FEXTRATOLANC L ON L.IDEXTRATO = E.IDEXTRATO"
        " AND L.CODEMPRESA = E.CODEMPRESA WHERE E.KEYPDV IN ('003/201', '003/202', '003/203', '003/204', '003/211')"
        " ORDER BY E.KEYPDV");
    ASSERT_EQ(pagamentos.rowCount(), 5u);
    struct Linha {
        const char *tipo, *historicoInicio, *bandeira, *pix, *compensado, *cheque, *predatado;
    };
    const Linha esperadas[] = {
        {"D", "RECEB. DOC. 0000045 Maria", "", "", "T", "", ""},
        {"S", "Troco ref. 0000045/1 Maria", "", "", "T", "", ""},
        {"D", "RECEB. DOC. 0000045 Maria", "02", "", "F", "", ""},
        {"D", "RECEB. DOC. 0000045 Maria", "", "E1234PIX", "F", "", ""},
        {"D", "RECEB. DOC. 0000007 Maria", "", "", "F", "T", "T"},
    };
    for (const Linha &l : esperadas) {
        SCOPED_TRACE(pagamentos.getString(std::size_t{0}));
        EXPECT_EQ(pagamentos.getString(std::size_t{1}), l.tipo);
        EXPECT_EQ(pagamentos.getString(std::size_t{2}).rfind(l.historicoInicio, 0), 0u) << pagamentos.getString(std::size_t{2});
        EXPECT_EQ(pagamentos.value(std::size_t{3}).asString(), l.bandeira);
        EXPECT_EQ(pagamentos.value(std::size_t{4}).asString(), l.pix);
        EXPECT_EQ(pagamentos.value(std::size_t{5}).asString(), l.compensado);
        EXPECT_EQ(pagamentos.value(std::size_t{6}).asString(), l.cheque);
        EXPECT_EQ(pagamentos.value(std::size_t{7}).asString(), l.predatado);
        EXPECT_FALSE(pagamentos.isNull(std::size_t{9})) << "no link to a receivable";
        pagamentos.next();
    }
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATOLANC WHERE IDLAN = ?", db::Params{idLanFiscal}), 4);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATOLANC"), 5);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATO WHERE KEYPDV = '003/211' AND TIPOPESSOA = 'F'"), 1);

    // Cost-centre splits of the fiscal sale: the receivable credits, the
    // payments credit and the change debits.
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FLANRATCCUSTO WHERE ORIGEM = 'L' AND DC = 'C' AND VALOR = 100"), 1);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FLANRATCCUSTO WHERE ORIGEM = 'E' AND DC = 'C'"), 3);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FLANRATCCUSTO WHERE ORIGEM = 'E' AND DC = 'D' AND VALOR = -20"), 1);

    // Session operations: withdrawal, opening and its transfer, the closing's pair.
    db::ResultSet sangria = c.execute("SELECT NUMERODOCUMENTO, TIPO, HISTORICO, IDSESSAO FROM FEXTRATO WHERE KEYPDV = '003/123'");
    ASSERT_EQ(sangria.rowCount(), 1u);
    EXPECT_EQ(sangria.getString(std::size_t{0}), "SANG0000123");
    EXPECT_EQ(sangria.getString(std::size_t{1}), "S");
    EXPECT_EQ(sangria.getString(std::size_t{2}), "SANGRIA CX: 01 - INTEGRAÇÃO - Banco");
    EXPECT_EQ(sangria.getInt(std::size_t{3}), sessao1);
    db::ResultSet abertura = c.execute("SELECT NUMERODOCUMENTO, IDEXTRATO FROM FEXTRATO WHERE KEYPDV = '003/124'");
    ASSERT_EQ(abertura.rowCount(), 1u);
    EXPECT_EQ(abertura.getString(std::size_t{0}), "ABER0000124");
    db::ResultSet transfAbertura = c.execute(
        "SELECT VALOR, CODCAIXA, CODCAIXATRANSF, IDEXTTRANSF FROM FEXTRATO WHERE FLAG_SESSAOCAIXA = 'A'");
    ASSERT_EQ(transfAbertura.rowCount(), 1u);
    EXPECT_DOUBLE_EQ(transfAbertura.getDouble(std::size_t{0}), -50);
    EXPECT_EQ(transfAbertura.getString(std::size_t{1}), "99");
    EXPECT_EQ(transfAbertura.getInt(std::size_t{3}), abertura.getInt(std::size_t{1}));
    db::ResultSet fechamento = c.execute(
        "SELECT VALOR, CODCAIXA, TIPO, FLAG_SESSAOCAIXA, HISTORICO FROM FEXTRATO WHERE IDSESSAO = ? AND TIPO IN ('T', 'D')"
        " AND KEYPDV IS NULL ORDER BY VALOR", db::Params{sessao1});
    ASSERT_EQ(fechamento.rowCount(), 2u);
    EXPECT_DOUBLE_EQ(fechamento.getDouble(std::size_t{0}), -145);
    EXPECT_EQ(fechamento.getString(std::size_t{1}), "01");
    EXPECT_EQ(fechamento.getString(std::size_t{3}), "F");
    fechamento.next();
    EXPECT_DOUBLE_EQ(fechamento.getDouble(std::size_t{0}), 145);
    EXPECT_EQ(fechamento.getString(std::size_t{1}), "99");
    EXPECT_EQ(fechamento.getString(std::size_t{4}),
              "TR. DO CX.: 01. Sessao de Caixa: " + std::to_string(sessao1) + " Ponto de Venda 003 - INTEGRAÇÃO");

    // The invoice: the checkout's bytes, unchanged.
    db::ResultSet nfe = c.execute("SELECT XMLNFE, CSTAT, CODEMPRESA FROM TNFE WHERE IDMOV = ?", db::Params{idFiscal});
    ASSERT_EQ(nfe.rowCount(), 1u);
    const db::Bytes xml = nfe.getBytes(std::size_t{0});
    EXPECT_EQ(std::string(xml.begin(), xml.end()), kXmlVenda);
    EXPECT_EQ(nfe.getString(std::size_t{2}), "1");

    // Counters, series, stock, last sale.
    EXPECT_EQ(contagem(c, "SELECT VALOR FROM GAUTOINC WHERE TABELA = 'FSESSAOCAIXA'"), 2);
    EXPECT_EQ(contagem(c, "SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TMOV'"), 2);
    EXPECT_EQ(contagem(c, "SELECT VALOR FROM GAUTOINC WHERE TABELA = 'FLAN'"), 103);
    EXPECT_EQ(contagem(c, "SELECT VALOR FROM GAUTOINC WHERE TABELA = 'FEXTRATO'"), 10);
    EXPECT_EQ(c.execute("SELECT NUMERO FROM TNUMSERIEFILIAL WHERE SERIE = '1'").getString(std::size_t{0}), "45");
    EXPECT_EQ(c.execute("SELECT NUMERO FROM TNUMSERIEFILIAL WHERE SERIE = '2'").getString(std::size_t{0}), "7");
    // P001: 12 - 3 (fiscal) - 0.5 × 12 (the box) - 1 (pre-sale).
    EXPECT_DOUBLE_EQ(c.execute("SELECT SALDOGERALFISICO FROM TPRODUTO WHERE CODPRD = 'P001'").getDouble(std::size_t{0}), 2);
    EXPECT_DOUBLE_EQ(c.execute("SELECT SALDOFISICO1 FROM TPRODSALDO WHERE CODPRD = 'P001' AND CODFILIAL = 1"
                               " AND CODLOC = '01'").getDouble(std::size_t{0}), -10);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TPRODSALDO WHERE CODPRD = 'P002'"), 0);
    EXPECT_DOUBLE_EQ(c.execute("SELECT ULTPRECOVENDA FROM TPRODUTO WHERE CODPRD = 'P002'").getDouble(std::size_t{0}), 80);

    // The same batch again: nothing new, sessions rewritten in place, sales
    // answered as already integrated.
    const std::string antes = retrato(c);
    const auto again = envia(payload);
    EXPECT_EQ(retrato(c), antes);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(campo(elemento(*again, "Movimento", i), "VendaJaIntegrada"), "T");
        EXPECT_EQ(campo(elemento(*again, "Movimento", i), "ErroIntegracao"), "T");
        EXPECT_EQ(campo(elemento(*again, "SessaoCaixa", i), "ErroIntegracao"), "");
    }
    EXPECT_EQ(campo(elemento(*again, "SessaoCaixa", 0), "IdSessao"), std::to_string(sessao1));
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATO WHERE FLAG_SESSAOCAIXA IN ('A', 'F')"), 2);
}

// A sale is already in the back office only when the sale under its id
// there is that very sale: two different note keys are two sales; the same
// key, or none, still needs the same number and moment of emission (a row
// of the previous release may lack the moment). Another sale under the id refuses this one by name and
// writes nothing of it.
TEST_F(GravaVendas, ASaleIsAlreadyThereOnlyWhenTheSaleUnderItsIdIsTheSameSale)
{
    const std::string payload = payloadDoCheckout(checkout);
    db::Connection c = bo.connect();
    envia(payload);
    const struct {
        const char *nome;
        const char *muda, *volta; // on the back office's row of the sale
        int venda;                // 10: fiscal with its note; 11: pre-sale
        bool mesma;
    } casos[] = {
        {"a mesma nota", "", "", 10, true},
        {"outra nota", "UPDATE TMOV SET CHAVEACESSO = '35261211222333000181650010000000461000000461' WHERE IDTESSIK = 10",
         "UPDATE TMOV SET CHAVEACESSO = '35261211222333000181650010000000451000000451' WHERE IDTESSIK = 10", 10, false},
        // A checkout put back to a copy: another sale with the lost sale's
        // id, number and so its key, sold at another moment.
        {"a mesma chave, outro momento",
         "UPDATE TMOV SET HORARIOEMISSAO = DATEADD(1 HOUR TO HORARIOEMISSAO) WHERE IDTESSIK = 10",
         "UPDATE TMOV SET HORARIOEMISSAO = DATEADD(-1 HOUR TO HORARIOEMISSAO) WHERE IDTESSIK = 10", 10, false},
        {"a mesma chave, sem o momento (versão anterior)", "UPDATE TMOV SET HORARIOEMISSAO = NULL WHERE IDTESSIK = 10",
         "", 10, true},
        {"a mesma pré-venda", "", "", 11, true},
        {"sem o momento (versão anterior)", "UPDATE TMOV SET HORARIOEMISSAO = NULL WHERE IDTESSIK = 11",
         "UPDATE TMOV SET HORARIOEMISSAO = '2026-12-17 09:10:00' WHERE IDTESSIK = 11", 11, true},
        {"outro momento", "UPDATE TMOV SET HORARIOEMISSAO = '2026-12-17 10:10:00' WHERE IDTESSIK = 11",
         "UPDATE TMOV SET HORARIOEMISSAO = '2026-12-17 09:10:00' WHERE IDTESSIK = 11", 11, false},
        {"outro número", "UPDATE TMOV SET NUMEROMOV = '0000008' WHERE IDTESSIK = 11",
         "UPDATE TMOV SET NUMEROMOV = '0000007' WHERE IDTESSIK = 11", 11, false},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (*caso.muda)
            c.execute(caso.muda);
        const std::string antes = retrato(c);
        const auto reply = envia(payload);
        EXPECT_EQ(retrato(c), antes);
        const json::TBasicJson &venda = elemento(*reply, "Movimento", caso.venda == 10 ? 0 : 1);
        EXPECT_EQ(campo(venda, "ErroIntegracao"), "T");
        EXPECT_EQ(campo(venda, "VendaJaIntegrada"), caso.mesma ? "T" : "F");
        EXPECT_EQ(campo(venda, "IdUsadoPorOutraVenda") == "T", !caso.mesma);
        const json::TBasicJson *erro = reply->Find("dados")->Find("erro");
        if (caso.mesma) {
            EXPECT_EQ(erro, nullptr);
        } else {
            EXPECT_EQ(campo(venda, "UltIdVendaRetaguarda"), "11");
            ASSERT_NE(erro, nullptr);
            EXPECT_NE(erro->AsString().find(" recusada: o ID " + std::to_string(caso.venda) +
                                            " já é de outra venda na retaguarda"),
                      std::string::npos)
                << erro->AsString();
        }
        if (*caso.volta)
            c.execute(caso.volta);
    }
}

// A new sale under a number its series already holds for another sale of
// the point of sale (a checkout put back to a copy sells under a lost
// sale's number) is refused by name and nothing of it is written; the same
// number at another point of sale is that one's.
TEST_F(GravaVendas, ASecondSaleUnderANumberTheSeriesHoldsIsRefusedByName)
{
    const std::string payload = payloadDoCheckout(checkout);
    db::Connection c = bo.connect();
    envia(payload);
    const std::string numero = c.execute("SELECT NUMEROMOV FROM TMOV WHERE IDTESSIK = 10").getString(std::size_t{0});
    const struct {
        const char *nome;
        const char *muda, *volta; // the back office's sale 10 becomes another sale
        bool recusada;
    } casos[] = {
        {"outra venda do ponto de venda",
         "UPDATE TMOV SET IDTESSIK = 110, HORARIOEMISSAO = DATEADD(1 HOUR TO HORARIOEMISSAO) WHERE IDTESSIK = 10",
         "UPDATE TMOV SET IDTESSIK = 10, HORARIOEMISSAO = DATEADD(-1 HOUR TO HORARIOEMISSAO) WHERE IDTESSIK = 110",
         true},
        {"outro ponto de venda",
         "UPDATE TMOV SET IDTESSIK = 110, CODPONTOVENDA = '004' WHERE IDTESSIK = 10",
         "UPDATE TMOV SET IDTESSIK = 10, CODPONTOVENDA = '003' WHERE IDTESSIK = 110", false},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        c.execute(caso.muda);
        const std::string antes = retrato(c);
        const auto reply = envia(payload);
        const json::TBasicJson &venda = elemento(*reply, "Movimento", 0);
        const json::TBasicJson *erro = reply->Find("dados")->Find("erro");
        if (caso.recusada) {
            EXPECT_EQ(retrato(c), antes);
            EXPECT_EQ(campo(venda, "ErroIntegracao"), "T");
            EXPECT_EQ(campo(venda, "VendaJaIntegrada"), "F");
            EXPECT_NE(campo(venda, "IdUsadoPorOutraVenda"), "T");
            ASSERT_NE(erro, nullptr);
            EXPECT_NE(erro->AsString().find("recusada: o número " + campo(venda, "NumeroMov")
                                            + " da série já é de outra venda na retaguarda (ID 110 do caixa)"),
                      std::string::npos)
                << erro->AsString();
        } else {
            EXPECT_EQ(campo(venda, "ErroIntegracao"), "");
            EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE NUMEROMOV = ? AND IDTESSIK = 10", {numero}), 1);
            c.execute("DELETE FROM TMOV WHERE IDTESSIK = 10");
        }
        // The pre-sale under its own id is the same one: answered as there.
        EXPECT_EQ(campo(elemento(*reply, "Movimento", 1), "VendaJaIntegrada"), "T");
        c.execute(caso.volta);
    }
}

// A cash session is already in the back office only when the session under
// its key there is that very session: the same opening moment and opening
// user (a row may lack the user). Another session under the key refuses
// this one by name and writes nothing of it; the same one is rewritten in
// place.
TEST_F(GravaVendas, ASessionIsRewrittenOnlyWhenTheSessionUnderItsKeyIsTheSameSession)
{
    const std::string payload = payloadDoCheckout(checkout);
    db::Connection c = bo.connect();
    envia(payload);
    const struct {
        const char *nome;
        const char *muda; // on the back office's row of session 2
        bool mesma;
    } casos[] = {
        {"a mesma sessão", "", true},
        {"sem o usuário", "UPDATE FSESSAOCAIXA SET IDUSUABERTURA = NULL WHERE KEYPDV = '003/2'", true},
        {"outra abertura", "UPDATE FSESSAOCAIXA SET DATAHORAABERTURA = '2026-12-10 08:00:00' WHERE KEYPDV = '003/2'",
         false},
        {"outro usuário", "UPDATE FSESSAOCAIXA SET IDUSUABERTURA = 9 WHERE KEYPDV = '003/2'", false},
    };
    const std::string linha = "SELECT CAST(DATAHORAABERTURA AS VARCHAR(30)) || ' ' || COALESCE(IDUSUABERTURA, -1)"
                              " FROM FSESSAOCAIXA WHERE KEYPDV = '003/2'";
    const std::string original = c.execute(linha).getString(std::size_t{0});
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (*caso.muda)
            c.execute(caso.muda);
        const std::string guardada = c.execute(linha).getString(std::size_t{0});
        const std::string antes = retrato(c, false);
        const auto reply = envia(payload);
        EXPECT_EQ(retrato(c, false), antes);
        // Rewritten in place from the upload, or left as it was.
        EXPECT_EQ(c.execute(linha).getString(std::size_t{0}), caso.mesma ? original : guardada);
        const json::TBasicJson &sessao = elemento(*reply, "SessaoCaixa", 1);
        EXPECT_EQ(campo(sessao, "IdUsadoPorOutraSessao") == "T", !caso.mesma);
        const json::TBasicJson *erro = reply->Find("dados")->Find("erro");
        if (caso.mesma) {
            EXPECT_EQ(erro, nullptr);
        } else {
            EXPECT_EQ(campo(sessao, "ErroIntegracao"), "T");
            EXPECT_EQ(campo(sessao, "UltIdSessaoRetaguarda"), "2");
            ASSERT_NE(erro, nullptr);
            EXPECT_NE(erro->AsString().find("Sessão de caixa 2 do ponto de venda 003 recusada: o ID 2 já é de outra"
                                            " sessão na retaguarda"),
                      std::string::npos)
                << erro->AsString();
        }
        c.execute("UPDATE FSESSAOCAIXA SET DATAHORAABERTURA = '2026-12-17 08:00:00', IDUSUABERTURA = 2"
                  " WHERE KEYPDV = '003/2'");
    }
}

void esperaFalhaEmTudo(const json::TBasicJson &reply, std::size_t sessoes, std::size_t vendas)
{
    const json::TBasicJson *s = reply.Find("dados")->Find("SessaoCaixa");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Count(), sessoes);
    for (std::size_t i = 0; i < s->Count(); ++i)
        EXPECT_EQ(campo(s->Child(i), "ErroIntegracao"), "T");
    const json::TBasicJson *m = reply.Find("dados")->Find("Movimento");
    ASSERT_EQ(m ? m->Count() : 0u, vendas);
    for (std::size_t i = 0; i < vendas; ++i) {
        EXPECT_EQ(campo(m->Child(i), "ErroIntegracao"), "T");
        EXPECT_EQ(campo(m->Child(i), "VendaJaIntegrada"), "F");
    }
}

std::string trocaTodos(std::string text, const std::string &de, const std::string &para)
{
    for (std::size_t p = text.find(de); p != std::string::npos; p = text.find(de, p + para.size()))
        text.replace(p, de.size(), para);
    return text;
}

TEST_F(GravaVendas, AnyFailureLeavesTheBackOfficeAsItWasAndFlagsTheWholeBatch)
{
    const std::string payload = payloadDoCheckout(checkout);
    db::Connection c = bo.connect();
    c.executeRaw("CREATE EXCEPTION E_TESTE 'falha de teste'");
    const std::string antes = retrato(c, false);

    // A raising trigger on the sale, then on the branch balance (the last
    // writes of the batch); an unlisted database; an unknown point of sale.
    struct Caso {
        const char *nome;
        const char *trigger;  // created before the upload, dropped after
        std::string payload, database;
        const char *erro;     // in the reply's "erro"
    };
    const Caso casos[] = {
        {"TMOV", "CREATE TRIGGER T_TESTE FOR TMOV BEFORE INSERT AS BEGIN EXCEPTION E_TESTE; END", payload, {},
         "falha de teste"},
        {"TPRODSALDO", "CREATE TRIGGER T_TESTE FOR TPRODSALDO BEFORE UPDATE AS BEGIN EXCEPTION E_TESTE; END", payload, {},
         "falha de teste"},
        {"banco fora da lista", nullptr, payload, "127.0.0.1/1:outro",
         "O banco \"127.0.0.1/1:outro\" não está entre os bancos servidos"},
        {"ponto de venda desconhecido", nullptr, trocaTodos(payload, "\"003\"", "\"077\""), {},
         "Ponto de venda 077 não encontrado na retaguarda"},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (caso.trigger)
            c.executeRaw(caso.trigger);
        const auto reply = envia(caso.payload, "003", caso.database);
        if (caso.trigger)
            c.executeRaw("DROP TRIGGER T_TESTE");
        esperaFalhaEmTudo(*reply, 2, 2);
        EXPECT_NE(campo(*reply->Find("dados"), "erro").find(caso.erro), std::string::npos)
            << campo(*reply->Find("dados"), "erro");
        EXPECT_EQ(retrato(c, false), antes);
    }
    const std::string registro = log.text();
    EXPECT_NE(registro.find("Erro na integração de venda do Ponto de venda = 003"), std::string::npos);
    EXPECT_NE(registro.find("falha de teste"), std::string::npos);
    EXPECT_NE(registro.find("Ponto de venda 077 não encontrado"), std::string::npos);
    EXPECT_NE(registro.find("não está entre os bancos servidos"), std::string::npos);

    // Unreadable payloads: one flagged session.
    for (const std::string &ruim : {std::string(), std::string("{\"dados\":[{\"SessaoCaixa\":")}) {
        const auto reply = StrToBasicJson(ProcessaVendasRetaguarda(halvex.module(), ruim, bo.path()));
        esperaFalhaEmTudo(*reply, 1, 0);
    }
    EXPECT_NE(log.text().find("Json Vazio"), std::string::npos);
    // A large unreadable payload: the log quotes its first kilobyte only.
    const auto grande = StrToBasicJson(ProcessaVendasRetaguarda(halvex.module(), "{" + std::string(5000, 'x'), bo.path()));
    esperaFalhaEmTudo(*grande, 1, 0);
    EXPECT_NE(log.text().find(std::string(1000, 'x')), std::string::npos);
    EXPECT_EQ(log.text().find(std::string(1100, 'x')), std::string::npos);

    // Triggers gone: the same batch goes in whole, once.
    const auto reply = envia(payload);
    EXPECT_EQ(campo(elemento(*reply, "Movimento", 1), "ErroIntegracao"), "");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV"), 2);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOVITENS"), 3);

    // A later batch: a sale without items is flagged alone, the other goes in.
    auto &local = checkout.connection();
    local.execute("UPDATE MOVIMENTO SET INTEGRADO = 'T'");
    local.execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO,"
                  " STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID) VALUES (12, '2026-12-17', '2', '8',"
                  " '003', 5, 5, 'F', 1, 2, 'F', 1)");
    local.execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO,"
                  " STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID) VALUES (13, '2026-12-17', '2', '10',"
                  " '003', 5, 5, 'F', 1, 2, 'F', 1)");
    local.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                  " PRECOUNITARIO, PRECOTOTAL, STATUS, NATUREZACODIGO) VALUES (1, 13, 1, 'P001', 1, 5, 5, 'F', '9999')");
    // Sale 14, fiscal, after a pre-sale: its nature is its own first item's.
    local.execute("INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO,"
                  " STATUS, PONTOVENDAID, SESSAOCAIXAID, INTEGRADO, USUARIOID) VALUES (14, '2026-12-17', '1', '46',"
                  " '003', 5, 5, 'F', 1, 2, 'F', 1)");
    local.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                  " PRECOUNITARIO, PRECOTOTAL, STATUS, NATUREZACODIGO) VALUES (1, 14, 1, 'P001', 1, 5, 5, 'F', '5405')");
    // Sale 13 in two instalments, both settled: each payment line goes with its own.
    local.execute("INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO,"
                  " VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
                  " VALUES (213, '9', 13, '2026-12-17', '2026-12-17', '2026-12-17', 3, 3, 'B', 1, 2, 1, 2)");
    local.execute("INSERT INTO LANCAMENTO (ID, NUMEROLANCAMENTO, MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO,"
                  " VALORORIGINAL, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, SESSAOCAIXAID)"
                  " VALUES (214, '9', 13, '2026-12-17', '2026-12-17', '2027-01-17', 2, 2, 'B', 2, 2, 1, 2)");
    // A third session, open and without sales: its opening travels without
    // its session, in this batch and the next.
    local.execute("INSERT INTO SESSAOCAIXA (ID, SESSAOABERTURA, STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO)"
                  " VALUES (3, '2026-12-17 12:00:00', 'A', 1, 1, 'F')");
    local.execute("INSERT INTO LANCAMENTO (ID, DATABAIXA, VALORBAIXADO, STATUS, FORMAPAGAMENTOID, SESSAOCAIXAID,"
                  " SESSAOCAIXAOPERACAO) VALUES (125, '2026-12-17', 80, 'B', 1, 3, 'A')");
    const std::string payloadSeguinte = payloadDoCheckout(checkout);
    const auto seguinte = envia(payloadSeguinte);
    EXPECT_EQ(campo(elemento(*seguinte, "Movimento", 0), "ErroIntegracao"), "T");
    EXPECT_EQ(campo(elemento(*seguinte, "Movimento", 1), "ErroIntegracao"), "");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK IN (12, 13, 14)"), 2);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV"), 4);
    EXPECT_EQ(c.execute("SELECT CODNAT FROM TMOV WHERE IDTESSIK = 14").getString(std::size_t{0}), "5405");
    // Series numbers compare as numbers: 10 follows 7.
    EXPECT_EQ(c.execute("SELECT NUMERO FROM TNUMSERIEFILIAL WHERE SERIE = '2'").getString(std::size_t{0}), "10");
    EXPECT_EQ(c.execute("SELECT NUMERO FROM TNUMSERIEFILIAL WHERE SERIE = '1'").getString(std::size_t{0}), "46");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATO E JOIN FEXTRATOLANC X ON X.IDEXTRATO = E.IDEXTRATO"
                          " AND X.CODEMPRESA = E.CODEMPRESA WHERE E.KEYPDV IN ('003/213', '003/214')"),
              2);
    EXPECT_EQ(contagem(c, "SELECT COUNT(DISTINCT F.IDLAN) FROM FEXTRATO E JOIN FEXTRATOLANC X"
                          " ON X.IDEXTRATO = E.IDEXTRATO AND X.CODEMPRESA = E.CODEMPRESA JOIN FLAN F ON F.IDLAN = X.IDLAN"
                          " AND F.CODEMPRESA = X.CODEMPRESA WHERE E.KEYPDV IN ('003/213', '003/214')"
                          " AND F.PARCELA = E.PARCELA AND F.STATUSLAN = 'B'"),
              2);
    const std::string depois = retrato(c);
    envia(payloadSeguinte);
    EXPECT_EQ(retrato(c), depois);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATO WHERE KEYPDV = '003/125'"), 1);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FEXTRATO WHERE FLAG_SESSAOCAIXA = 'A' AND VALOR = -80"), 1);
}

// Two checkouts of the same store selling the same product at once.
TEST_F(GravaVendas, ConcurrentUploadsAndIdsNeverLoseAMove)
{
    db::Connection c = bo.connect();
    {
        // Ids: two threads on connections of their own, 100 each.
        std::vector<int> a, b;
        auto gera = [&](std::vector<int> &ids) {
            db::Connection own = bo.connect();
            for (int i = 0; i < 100; ++i)
                ids.push_back(GeraSequencial(own, "TESTE", "ID", 1));
        };
        std::thread t1(gera, std::ref(a)), t2(gera, std::ref(b));
        t1.join();
        t2.join();
        std::set<int> todos(a.begin(), a.end());
        todos.insert(b.begin(), b.end());
        EXPECT_EQ(todos.size(), 200u);
        EXPECT_EQ(*todos.begin(), 1);
        EXPECT_EQ(*todos.rbegin(), 200);
        EXPECT_EQ(contagem(c, "SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TESTE'"), 200);
    }

    // Sale numbers of five digits from now on; the fiscal series is ahead of
    // the batch's sale 45 (another checkout's later sales).
    c.execute("INSERT INTO GPARAMETROS (CODEMPRESA, PARAMETRO, VALOR) VALUES (1, 'F_TAMNUMERODOC', '5')");
    c.execute("UPDATE TNUMSERIEFILIAL SET NUMERO = '50' WHERE SERIE = '1'");
    // Checkout "004" (branch 2): one pre-sale of 4 units of P001.
    TempDatabase outro{TempDatabase::Schema::Checkout};
    auto &o = outro.connection();
    for (const char *sql : {
             "INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 2, 'CAIXA')",
             "INSERT INTO PONTOVENDA (ID, CODIGO, SERIE, SERIE2) VALUES (1, '004', '1', '2')",
             "UPDATE CONFIG SET PONTOVENDAID = 1",
             "INSERT INTO MOVIMENTO (ID, DATAEMISSAO, SERIE, NUMERO, PONTOVENDACODIGO, VALORBRUTO, VALORLIQUIDO, STATUS,"
             " PONTOVENDAID, INTEGRADO, USUARIOID) VALUES (10, '2026-12-17', '2', '123456', '004', 20, 20, 'F', 1, 'F', 1)",
             "INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
             " PRECOTOTAL, STATUS) VALUES (1, 10, 1, 'P001', 4, 5, 20, 'F')",
         })
        o.execute(sql);
    const std::string payload003 = payloadDoCheckout(checkout);
    const std::string payload004 = payloadDoCheckout(outro);
    // Checkout 003's batch goes twice at once (a resend after a time-out):
    // one upload writes it, the other finds it written.
    std::unique_ptr<json::TBasicJson> r003, r003bis, r004;
    std::thread t1([&] { r003 = envia(payload003, "003"); });
    std::thread t2([&] { r004 = envia(payload004, "004"); });
    std::thread t3([&] { r003bis = envia(payload003, "003"); });
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(campo(elemento(*r004, "Movimento", 0), "ErroIntegracao"), "");
    const std::string primeira = campo(elemento(*r003, "Movimento", 0), "VendaJaIntegrada");
    const std::string segunda = campo(elemento(*r003bis, "Movimento", 0), "VendaJaIntegrada");
    EXPECT_EQ(primeira + segunda, "T") << "one writes (no flag), the other answers already integrated";
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '003'"), 2);
    EXPECT_EQ(c.execute("SELECT NUMERO FROM TNUMSERIEFILIAL WHERE SERIE = '1'").getString(std::size_t{0}), "50");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '004' AND CODFILIAL = 2"
                          " AND NUMEROMOV = '123456'"), 1);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE CODPONTOVENDA = '003' AND NUMEROMOV = '00045'"), 1);
    // 12 - 10 (checkout 003) - 4 (checkout 004).
    EXPECT_DOUBLE_EQ(c.execute("SELECT SALDOGERALFISICO FROM TPRODUTO WHERE CODPRD = 'P001'").getDouble(std::size_t{0}), -2);
    EXPECT_DOUBLE_EQ(c.execute("SELECT SALDOFISICO1 FROM TPRODSALDO WHERE CODPRD = 'P001' AND CODFILIAL = 2")
                         .getDouble(std::size_t{0}), -4);
}

// A note is filed only where its issuer and its series are: a fiscal sale
// whose note's series is not the point of sale's in the back office (changed
// there with the sale unsent) is refused alone by name, nothing of it
// written, the series' last number untouched; the branch's CNPJ is compared
// by its digits, however the back office writes it.
TEST_F(GravaVendas, ANoteGoesOnlyUnderItsOwnIssuerAndSeries)
{
    const std::string payload = payloadDoCheckout(checkout);
    db::Connection c = bo.connect();
    c.execute("UPDATE TPONTOVENDA SET SERIE = '5' WHERE CODPONTOVENDA = '003'");
    c.execute("UPDATE GFILIAL SET CGC = '11.222.333/0001-81' WHERE CODEMPRESA = 1 AND CODFILIAL = 1");
    auto reply = envia(payload);
    const json::TBasicJson &venda = elemento(*reply, "Movimento", 0);
    EXPECT_EQ(campo(venda, "ErroIntegracao"), "T");
    EXPECT_EQ(campo(venda, "VendaJaIntegrada"), "F");
    const json::TBasicJson *erro = reply->Find("dados")->Find("erro");
    ASSERT_NE(erro, nullptr);
    EXPECT_NE(erro->AsString().find("Venda 45 (série 1) do ponto de venda 003 recusada: a nota dela é da série 1, e"
                                    " o ponto de venda 003 tem a série 5 nesta retaguarda"),
              std::string::npos)
        << erro->AsString();
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK = 10"), 0);
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TNUMSERIEFILIAL WHERE SERIE = '5'"), 0);
    // The pre-sale, without a note, is the point of sale's own.
    EXPECT_EQ(campo(elemento(*reply, "Movimento", 1), "ErroIntegracao"), "");

    c.execute("UPDATE TPONTOVENDA SET SERIE = '1' WHERE CODPONTOVENDA = '003'");
    reply = envia(payload);
    EXPECT_EQ(campo(elemento(*reply, "Movimento", 0), "ErroIntegracao"), "");
    EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK = 10 AND SERIE = '1'"), 1);
}

} // namespace

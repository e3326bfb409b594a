// The upload's rules one by one: stock moves on a back office of the
// private server, and the pure ones (numbers, card brands, documents).

#include "store_server/tests/halvex_fixture.h"

#include "store_server/estoque.h"
#include "store_server/grava_vendas.h"

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;

// Four of the tests feed literal inputs to free functions and need no database; the last one seeds
// a BackOffice, runs MovimentaEstoque on it and reads the balances back through the same
// connection. Each test is a table of cases walked by a loop, or a few direct checks, so a new
// rule is usually one more row. The rows of the stock table are not independent: they run in order
// against the same seeded data.
TEST(GravaVendasRegras, NumbersAreZeroPaddedNeverCut)
{
    // The width is a minimum: "45" at 7 gains five zeros, "123456" at 5 keeps its six digits, and
    // an empty number becomes all zeros.
    struct Caso {
        const char *numero;
        int largura;
        const char *esperado;
    } casos[] = {{"45", 7, "0000045"}, {"123456", 5, "123456"}, {"12345", 5, "12345"}, {"", 7, "0000000"},
                 {"9", 1, "9"}};
    for (const Caso &c : casos)
        EXPECT_EQ(NumeroDocumento(c.numero, c.largura), c.esperado) << c.numero << " / " << c.largura;
}

TEST(GravaVendasRegras, CardBrandMapCoversEveryRowAndNothingElse)
{
    // Codes are listed one by one because neighbours differ: 10021 gives "0005" while 10020 gives
    // an empty string, the answer for any code without a brand.
    const std::pair<int, const char *> casos[] = {
        {1, "0001"}, {20002, "0001"}, {2, "0002"}, {20001, "0002"}, {6, "0003"}, {31, "0003"}, {20032, "0003"},
        {41, "0004"}, {20042, "0004"}, {10, "0005"}, {10021, "0005"}, {10023, "0005"}, {23, "0006"},
        {10003, "0006"}, {10028, "0006"}, {10032, "0006"}, {4, "0007"}, {10037, "0007"}, {20071, "0007"},
        {9, "0008"}, {30, "0008"}, {10012, "0008"}, {20003, "0008"}, {20012, "0008"}, {5, "0009"}, {27, "0010"},
        {10001, "0010"}, {10024, "0010"}, {10027, "0010"}, {10054, "0010"}, {3, "0012"}, {7, "0013"},
        {8, "0014"}, {11, "0015"}, {16, "0020"}, {22, "0026"}, {24, "0027"}, {25, "0028"}, {26, "0029"},
        // Outside the map.
        {28, ""}, {0, ""}, {-1, ""}, {29, ""}, {10020, ""}, {10033, ""}, {20000, ""}, {99999, ""},
    };
    for (const auto &[codigo, esperado] : casos)
        EXPECT_EQ(IdBandeiraDoCodigo(codigo), esperado) << codigo;
}

TEST(GravaVendasRegras, DocumentsByDigitCount)
{
    // Length alone can't tell the two kinds apart: a masked CPF has 14 characters, as many as the
    // bare digits of a CNPJ, so "123.456.789-09" must still come out as "F". With nine digits the
    // mask stops where the digits end, leaving no dash.
    struct Caso {
        const char *documento, *esperado, *tipo;
    } casos[] = {
        {"12345678909", "123.456.789-09", "F"},          // 11 digits: a CPF, masked
        {"123.456.789-09", "123.456.789-09", "F"},       // already masked
        {"11222333000181", "11222333000181", "J"},       // 14 digits: a CNPJ, whole
        {"11.222.333/0001-81", "11.222.333/0001-81", "J"}, // 18 characters
        {"123456789", "123.456.789", "F"},               // other counts: by length, masked as a CPF
    };
    for (const Caso &c : casos) {
        const TDocumentoPessoa d = DocumentoPessoa(c.documento);
        EXPECT_EQ(d.documento, c.esperado) << c.documento;
        EXPECT_EQ(d.tipoPessoa, c.tipo) << c.documento;
    }
}

TEST(GravaVendasRegras, StockOperationLettersMissingReadN)
{
    // The text holds one letter for each of the ten balances: short input is filled with N, and
    // the eleventh letter of the last case is dropped.
    EXPECT_EQ(OperacaoEstoque("D"), "DNNNNNNNNN");
    EXPECT_EQ(OperacaoEstoque(""), "NNNNNNNNNN");
    EXPECT_EQ(OperacaoEstoque("ANDNNNNNNNA"), "ANDNNNNNNN");
}

// Each case on a product of its own: the product's ten balances and its
// branch row (branch 1, location "01") after one move.
TEST(GravaVendasRegras, StockMovesProductAndBranchRow)
{
    BackOffice bo;
    db::Connection c = bo.connect();
    // The gaps in the seed are what the cases test: FORA has a branch row but no product, NOVO and
    // CX have a product but no branch row, and SQ names a main product without a pack size.
    db::runScript(c, R"SQL(
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, SALDOGERALFISICO, SALDOGERALFISICO3) VALUES (1, 'E1', 10, 7);
INSERT INTO TPRODSALDO (CODEMPRESA, CODFILIAL, CODLOC, CODPRD, SALDOFISICO1, SALDOFISICO3) VALUES (1, 1, '01', 'E1', 4, 7);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, SALDOGERALFISICO) VALUES (1, 'CX', 100);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, CODPRDPRINCIPAL, QTDEMBALAGEM) VALUES (1, 'FR', 'CX', 12);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, CODPRDPRINCIPAL, QTDEMBALAGEM) VALUES (1, 'SQ', 'CX', NULL);
INSERT INTO TPRODSALDO (CODEMPRESA, CODFILIAL, CODLOC, CODPRD, SALDOFISICO1) VALUES (1, 1, '01', 'FORA', 5);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD, SALDOGERALFISICO) VALUES (1, 'Z', 2);
INSERT INTO TPRODSALDO (CODEMPRESA, CODFILIAL, CODLOC, CODPRD, SALDOFISICO1) VALUES (1, 1, '01', 'Z', 2);
INSERT INTO TPRODUTO (CODEMPRESA, CODPRD) VALUES (1, 'NOVO');
COMMIT;
)SQL");
    // Tells three outcomes apart as text: "sem linha" when there is no row, an empty string for
    // NULL, otherwise the number.
    auto saldo = [&](const std::string &sql, const std::string &prd, int posicao) -> std::string {
        db::ResultSet r = c.execute(sql, db::Params{prd});
        return r.empty() ? "sem linha" : r.value(static_cast<std::size_t>(posicao - 1)).asString();
    };
    // Both queries list their balances in position order, so a position from 1 to 3 is also the
    // column to read; a case on a later position needs more columns here.
    const std::string produto = "SELECT SALDOGERALFISICO, SALDOGERALFISICO2, SALDOGERALFISICO3 FROM TPRODUTO"
                                " WHERE CODEMPRESA = 1 AND CODPRD = ?";
    const std::string filial = "SELECT SALDOFISICO1, SALDOFISICO2, SALDOFISICO3 FROM TPRODSALDO"
                               " WHERE CODEMPRESA = 1 AND CODFILIAL = 1 AND CODLOC = '01' AND CODPRD = ?";
    // FR shows the conversion: 0.5 of a pack of 12 moves 6 units of CX, taking the product from
    // 100 to 94 and its newly made branch row from nothing to -6.
    struct Caso {
        const char *nome, *operacao, *item;
        double quantidade;
        const char *movido;  // product whose balances moved
        double quantidadeMovida;
        int posicao;
        const char *saldoProduto, *saldoFilial;
    } casos[] = {
        {"D at position 1 only", "DNNNNNNNNN", "E1", 3, "E1", 3, 1, "7", "1"},
        {"other positions untouched", "DNNNNNNNNN", "E1", 0.5, "E1", 0.5, 3, "7", "7"},
        {"A and D by position, short text", "NNA", "E1", 2, "E1", 2, 3, "9", "9"},
        {"fractions move the main product", "D", "FR", 0.5, "CX", 6, 1, "94", "-6"},
        {"no pack size: own product", "D", "SQ", 2, "SQ", 2, 1, "-2", "-2"},
        {"product absent: branch row only", "D", "FORA", 2, "FORA", 2, 1, "sem linha", "3"},
        {"zero stored as NULL", "D", "Z", 2, "Z", 2, 1, "", ""},
        {"missing branch row created, then moved", "A", "NOVO", 4, "NOVO", 4, 1, "4", "4"},
    };
    // Order matters for E1, whose three cases add up: the second leaves position 3 at 7, and the
    // third adds 2 to reach 9.
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The result names the product and quantity really moved, which for FR are CX and 6 rather
        // than the arguments passed in.
        const TMovimentoEstoque m = MovimentaEstoque(c, 1, 1, "01", caso.operacao, caso.item, caso.quantidade);
        EXPECT_EQ(m.codPrd, caso.movido);
        EXPECT_DOUBLE_EQ(m.quantidade, caso.quantidadeMovida);
        EXPECT_EQ(saldo(produto, caso.movido, caso.posicao), caso.saldoProduto);
        EXPECT_EQ(saldo(filial, caso.movido, caso.posicao), caso.saldoFilial);
    }
    // Only position 1 moved on E1's branch row's second column.
    EXPECT_EQ(saldo(filial, "E1", 2), "");
    // No branch row is made for a product the back office does not know.
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM TPRODSALDO WHERE CODPRD = 'FORA'").getInt64(std::size_t{0}), 1);
}

} // namespace

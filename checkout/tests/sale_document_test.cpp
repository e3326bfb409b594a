/*
 * Writes sales straight into the database and checks the invoice document that is built from them.
 * The fixture's helpers fill the tables for a sale, its items, products and tax rates; MontaNota
 * then builds a TNota from the sale's id, and EnviaNFCe gives the document as JSON text, which the
 * tests parse back into a TNota. Much of the checking is about cents: shares of a discount or an
 * expense are rounded item by item, yet must add up to the amount of the sale. The rows have to be
 * in place first, because MontaNota receives just the connection and the id.
 */
#include "checkout/sale/sale_document.h"
#include "checkout/tests/sale_test_support.h"
#include "common/entities/secret_columns.h"
#include "common/json/basic_json.h"
#include "common/persist/secret_codec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// The cases fill this by position, so the order of the fields matters: {10.00, "A", "P1", -1,
// 3.33} has to spell out -1 for "no discount" to reach the expense share. Moving a field changes
// the meaning of those lists, in places without a compile error.
struct Item {
    double total;
    const char *status = "A";
    const char *produto = "P1";
    double descontoItem = -1;  // below 0: none
    double rateio = 0;
};

class SaleDocumentTest : public ::testing::Test, public SaleFixture {
public:
    /// A sale of point of sale 001 with its items; answers its id.
    int sale(const std::vector<Item> &items, double desconto, double despesa = 0, const std::string &cliente = "1",
             const std::string &cpf = "")
    {
        // Cancelled items stay out of the gross value although their rows are still inserted
        // below. With 33.33, 33.33, 33.34 and a cancelled 50.00 the sale is worth 100.00, the base
        // on which a discount of 10.00 is shared.
        double bruto = 0;
        for (const auto &i : items)
            if (std::string(i.status) != "C")
                bruto += i.total;
        const int id = insertSale("77", "I");
        // The net value follows from the other amounts, so a case cannot state an inconsistent
        // sale: 100.00 gross less 10.00 discount and no expense gives 90.00.
        cx.execute("UPDATE MOVIMENTO SET VALORBRUTO = ?, DESCONTO = ?, DESPESA = ?, VALORLIQUIDO = ?,"
                   " CLIENTECODIGO = ?, CPFCLIENTEMOVIMENTO = ?, DATAEMISSAO = CURRENT_DATE WHERE ID = ?",
                   {bruto, desconto, despesa, bruto - desconto + despesa, cliente, cpf, id});
        for (const auto &i : items) {
            // A negative discount becomes SQL NULL, whereas 0 is stored as a real zero; the two
            // are different inputs for the code that reads the column.
            db::Value desc = i.descontoItem < 0 ? db::Value() : db::Value(i.descontoItem);
            // The quantity is fixed at 1, which is why the item's total can serve as both unit
            // price and total price.
            cx.execute("INSERT INTO MOVIMENTOITEM (MOVIMENTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO, PRECOTOTAL,"
                       " DESCONTOITEM, RATEIODESPESA, STATUS) VALUES (?, ?, 1, ?, ?, ?, ?, ?)",
                       {id, i.produto, i.total, i.total, desc, i.rateio, i.status});
        }
        return id;
    }
    void produto(const std::string &codigo, const std::string &ncm, const std::string &origem)
    {
        // The CSOSN and the CST get different codes, '102' and '00', so that a test can tell from
        // the document which of the two columns was used.
        cx.execute("INSERT INTO PRODUTO (CODIGO, DESCRICAO, NCM, ORIGEMMERCADORIA, CSOSNICMS, CSTICMS, CFOP)"
                   " VALUES (?, ?, ?, ?, '102', '00', '5102')",
                   {codigo, "PRODUTO " + codigo, ncm, origem});
    }
    void ibpt(int id, const std::string &ncm, db::Value nacional, double importada, double estadual)
    {
        // The key is derived from the NCM of the row, so the key found in the document reveals
        // which rate row was matched.
        cx.execute("INSERT INTO IBPT (ID, NCM, TABELA, ALIQUOTANACIONAL, ALIQUOTAIMPORTADA, ALIQUOTAESTADUAL, CHAVE)"
                   " VALUES (?, ?, 0, ?, ?, ?, ?)",
                   {id, ncm, nacional, importada, estadual, "CHAVE-" + ncm});
    }
};

std::vector<double> descontos(const sale::TNota &nota)
{
    std::vector<double> out;
    for (const auto &i : nota.Itens)
        out.push_back(i->ValorDesc);
    return out;
}

// The expected item discounts list active items alone: a cancelled item has no entry, and the
// document is expected to leave it out as well.
struct DiscountCase {
    const char *name;
    std::vector<Item> items;
    double desconto;
    std::vector<double> itemDiscounts;
    double notaDesconto;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// reports; it must stay in the same namespace as the struct.
void PrintTo(const DiscountCase &c, std::ostream *os) { *os << c.name; }

/// `n` copies of `v` followed by `rest`.
template <class T>
std::vector<T> times(int n, T v, std::vector<T> rest = {})
{
    // Parentheses are needed here: for double, braces would select the initializer-list
    // constructor instead of making n copies. Calls can be nested, as in times(22, 0.02, times(18,
    // 0.01, {0.00})), which gives 22 + 18 + 1 = 41 values.
    std::vector<T> out(n, v);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

class DiscountShareTest : public SaleDocumentTest, public ::testing::WithParamInterface<DiscountCase> {};

// The invoice states the sale discount as the sum of the item discounts, so
// the rounded shares must add up to it exactly.
TEST_P(DiscountShareTest, ItemDiscountsAddUpToTheSaleDiscount)
{
    const auto &c = GetParam();
    const auto nota = MontaNota(cx, sale(c.items, c.desconto));
    const auto got = descontos(*nota);
    // Stops the test on a length mismatch, because the loop indexes the expected list with
    // positions taken from the actual one.
    ASSERT_EQ(got.size(), c.itemDiscounts.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_DOUBLE_EQ(got[i], c.itemDiscounts[i]) << "item " << i;
    // The document's discount covers the items' own discounts too, so it can exceed the discount
    // written on the sale: 10.00 plus 1.00 makes 11.00 in item_discount_added.
    EXPECT_DOUBLE_EQ(nota->Desconto, c.notaDesconto);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, DiscountShareTest,
    ::testing::Values(DiscountCase{"proportional", {{60.00}, {40.00}}, 10.00, {6.00, 4.00}, 10.00},
                      DiscountCase{"remainder_on_last", {{33.33}, {33.33}, {33.34}}, 10.00, {3.33, 3.33, 3.34}, 10.00},
                      DiscountCase{"remainder_skips_cancelled_last",
                                   {{33.33}, {33.33}, {33.34}, {50.00, "C"}}, 10.00, {3.33, 3.33, 3.34}, 10.00},
                      DiscountCase{"item_discount_added", {{60.00, "A", "P1", 1.004}, {40.00}}, 10.00, {7.00, 4.00},
                                   11.00},
                      DiscountCase{"no_sale_discount", {{60.00}, {40.00}}, 0, {0, 0}, 0},
                      // 40 shares round to 0.02 (0.80 for 0.62): the later
                      // items of the same value give a cent back, never the
                      // small last item, which would go negative.
                      DiscountCase{"small_last_item",
                                   times<Item>(40, {27.90}, {{0.09}}),
                                   0.62,
                                   times(22, 0.02, times(18, 0.01, {0.00})),
                                   0.62},
                      // An item's discount never exceeds its value: the
                      // share it cannot take goes to the other item.
                      DiscountCase{"item_discount_caps_the_share",
                                   {{10.00, "A", "P1", 9.99}, {10.00}},
                                   2.00,
                                   {10.00, 1.99},
                                   11.99}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaleDocumentTest, ExpenseRemainderGoesToTheLastActiveItem)
{
    // Three active shares of 3.33 make 9.99 of the 10.00 expense. The cancelled item carries 5.00,
    // so counting it by mistake would show in the result.
    const int id = sale({{10.00, "A", "P1", -1, 3.33}, {10.00, "A", "P1", -1, 3.33}, {10.00, "C", "P1", -1, 5.00},
                         {10.00, "A", "P1", -1, 3.33}},
                        0, 10.00);
    const auto nota = MontaNota(cx, id);
    ASSERT_EQ(nota->Itens.size(), 3u);
    EXPECT_DOUBLE_EQ(nota->Itens[0]->ValorRateioDespesa, 3.33);
    EXPECT_DOUBLE_EQ(nota->Itens[1]->ValorRateioDespesa, 3.33);
    // Index 2 is the fourth stored row, since the cancelled third one is not in the document; it
    // receives the missing cent.
    EXPECT_DOUBLE_EQ(nota->Itens[2]->ValorRateioDespesa, 3.34);
    EXPECT_DOUBLE_EQ(nota->Despesa, 10.00);
}

// 30 shares of 0.80 rounded one by one make 0.90: the last ten items give
// a cent back each instead of the last one going to -0.07.
TEST_F(SaleDocumentTest, ExpenseSharesOfManyItemsStayPositiveAndAddUp)
{
    const auto nota = MontaNota(cx, sale(times<Item>(30, {3.00, "A", "P1", -1, 0.026667}), 0, 0.80));
    std::vector<double> got;
    for (const auto &i : nota->Itens)
        got.push_back(i->ValorRateioDespesa);
    // Vector equality compares doubles exactly, unlike EXPECT_DOUBLE_EQ, so a share must be the
    // very value the literal gives. 20 times 0.03 plus 10 times 0.02 is 0.80.
    EXPECT_EQ(got, times(20, 0.03, times(10, 0.02)));
    EXPECT_DOUBLE_EQ(nota->Despesa, 0.80);
}

TEST_F(SaleDocumentTest, ApproximateTaxesFallBackToTheNcmChapterAndUseTheImportRate)
{
    produto("NAC", "2202.10.00", "0");
    produto("IMP", "2202.10.00", "1");
    produto("SEM", "9999.99.99", "0");
    // Both rate rows hold the same import and state rates, so the national rate and the key are
    // what show which row was taken. The products' NCM has dots and the table's has none; the
    // lookup has to bridge that, while the document keeps the dotted form.
    ibpt(1, "22021000", db::Value(0.0), 20.0, 5.0);  // no national rate: not used
    ibpt(2, "2202", db::Value(10.0), 20.0, 5.0);
    // The discount of 30.00 falls evenly on three items of 100.00, which leaves a tax base of
    // 90.00 for each.
    const auto nota = MontaNota(cx, sale({{100.00, "A", "NAC"}, {100.00, "A", "IMP"}, {100.00, "A", "SEM"}}, 30.00));
    ASSERT_EQ(nota->Itens.size(), 3u);
    const auto &nac = *nota->Itens[0];
    EXPECT_EQ(nac.NCM, "2202.10.00");
    EXPECT_DOUBLE_EQ(nac.ValorTributoNacional, 9.00);  // 10% of 100 - 10 off
    EXPECT_DOUBLE_EQ(nac.ValorTributoEstadual, 4.50);
    EXPECT_EQ(nac.ChaveIbpt, "CHAVE-2202");
    EXPECT_EQ(nac.CstIcms, "102");  // simples nacional: the CSOSN
    EXPECT_EQ(nac.ProdutoNomeFantasia, "PRODUTO NAC");
    // Origin "1" selects the import rate: 20% of 90.00 is 18.00, where the national rate would
    // give 9.00.
    EXPECT_DOUBLE_EQ(nota->Itens[1]->ValorTributoNacional, 18.00);
    // An NCM without any matching rate is not an error: the tax is zero and the key empty.
    EXPECT_DOUBLE_EQ(nota->Itens[2]->ValorTributoNacional, 0);
    EXPECT_EQ(nota->Itens[2]->ChaveIbpt, "");
}

TEST_F(SaleDocumentTest, TypedCpfWinsOnlyForTheConsumerCustomer)
{
    // The consumer customer gets a stored CPF, so that falling back to it can be told apart from
    // leaving the field empty.
    cx.execute("UPDATE CLIENTE SET CPFCNPJ = '00000000000' WHERE CODIGO = '1'");
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, CPFCNPJ, CIDADE) VALUES (2, '2', 'JOAO', '11144477735', 'X')");
    EXPECT_EQ(MontaNota(cx, sale({{10.00}}, 0, 0, "1", "52998224725"))->ClienteCpf, "52998224725");
    EXPECT_EQ(MontaNota(cx, sale({{10.00}}, 0, 0, "1", ""))->ClienteCpf, "00000000000");
    // For a customer other than the consumer, the registered CPF stands even though another one
    // was typed on the sale.
    const auto outro = MontaNota(cx, sale({{10.00}}, 0, 0, "2", "52998224725"));
    EXPECT_EQ(outro->ClienteCpf, "11144477735");
    EXPECT_EQ(outro->ClienteRazaoSocial, "JOAO");
    EXPECT_EQ(outro->ClienteCidadeNome, "X");
}

// The service reads the same text back: header, certificate, payments with
// their form's columns, and nothing outside printable ASCII.
TEST_F(SaleDocumentTest, JsonCarriesHeaderAndPaymentsAndReadsBack)
{
    const int id = sale({{60.00}, {40.00}}, 10.00);
    cx.execute("UPDATE MOVIMENTO SET USUARIOID = 1 WHERE ID = ?", {id});
    cx.execute("UPDATE PONTOVENDA SET FILIALNOMEFANTASIA = 'LOJA SÃO JOÃO' WHERE ID = 1");
    cx.execute("UPDATE FORMAPAGAMENTO SET TIPOTRANSACAOCARTAO = 2, CNPJADMCARTAO = '01027058000191' WHERE ID = 2");
    // This payment goes in first and is expected first in the document. Its 40.004 has more than
    // two decimals on purpose, to show that the amount is rounded to 40.00.
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, FORMAPAGAMENTOID, VALORBAIXADO, VALORLANCAMENTO, NUMERONSU)"
               " VALUES (?, 2, 40.004, 40, 'NSU1')",
               {id});
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, FORMAPAGAMENTOID, VALORBAIXADO, VALORLANCAMENTO)"
               " VALUES (?, 1, 150, 150)",
               {id});
    const std::string text = EnviaNFCe(cx, id);
    // As unsigned char, a UTF-8 byte such as 0xC3 counts as 195 and fails the upper bound. The
    // accented shop name set above must therefore be escaped in the text, and still come back
    // intact when parsed.
    for (unsigned char c : text)
        ASSERT_TRUE(c >= 32 && c < 128) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);

    sale::TNota nota;
    json::StrToBasicJson(text)->ToObject(&nota);
    EXPECT_EQ(nota.Id, id);
    EXPECT_EQ(nota.Numero, "77");
    EXPECT_EQ(nota.FilialNomeFantasia, "LOJA SÃO JOÃO");
    // The certificate travels as Base64 text with one round of encoding, not as raw bytes.
    EXPECT_EQ(nota.FilialCertificadoDigitalPfx, EncodeBase64("PFX-DE-TESTE"));
    EXPECT_EQ(nota.FilialSenhaCertificado, "SENHA-EMBARALHADA");
    EXPECT_EQ(nota.FilialCodigoToken, "CSC-DE-TESTE");
    EXPECT_EQ(nota.NomeUsuario, "MARIA");
    EXPECT_DOUBLE_EQ(nota.Desconto, 10.00);
    ASSERT_EQ(nota.Itens.size(), 2u);
    EXPECT_DOUBLE_EQ(nota.Itens[0]->ValorDesc, 6.00);
    ASSERT_EQ(nota.Pagamento.size(), 2u);
    EXPECT_DOUBLE_EQ(nota.Pagamento[0]->ValorBaixado, 40.00);
    EXPECT_EQ(nota.Pagamento[0]->TipoPrimitivo, 14);
    EXPECT_EQ(nota.Pagamento[0]->TipoTransacaoCartao, 2);
    EXPECT_EQ(nota.Pagamento[0]->CnpjAdmCartao, "01027058000191");
    EXPECT_EQ(nota.Pagamento[0]->NumeroNSU, "NSU1");
    EXPECT_DOUBLE_EQ(nota.Pagamento[1]->ValorOriginal, 150.00);
    EXPECT_EQ(nota.Pagamento[1]->TipoPrimitivo, 1);
}

// The sync agent writes the certificate, its password and the CSC through
// the entity, encrypted at rest: the document carries them opened.
TEST_F(SaleDocumentTest, EncryptedSecretsOfThePointOfSaleTravelOpened)
{
    // The codec is registered under the path of the database file, so it has to be in place before
    // the entity writes and until the document has been read.
    entities::EnableSecretEncryption(db.file().string());
    {
        entities::TPontoVenda pv(&cx);
        pv.UsingReference(false);
        pv.Id.SetValue(1);
        pv.Open();
        // The column holds the certificate encoded twice; the document carries the inner text,
        // which is one encoding of the original bytes.
        const std::string outer = EncodeBase64(EncodeBase64("PFX-CIFRADO"));
        pv.FilialCertificadoDigitalPfx.SetValue(TBytes(outer.begin(), outer.end()));
        pv.FilialSenhaCertificado.SetValue("SENHA-CIFRADA");
        pv.CodigoToken.SetValue("CSC-CIFRADO");
        pv.Post();
    }
    // Reads the column without the entity. If encryption were off, the checks on the opened values
    // below would still pass, and this one would not.
    EXPECT_NE(pdvText("CODIGOTOKEN"), "CSC-CIFRADO") << "stored encrypted";
    const int id = sale({{10.00}}, 0);
    sale::TNota nota;
    json::StrToBasicJson(EnviaNFCe(cx, id))->ToObject(&nota);
    // Removes the codec for this database once the document is built; doing it earlier would leave
    // EnviaNFCe without the means to open the values.
    persist::SetSecretCodec(db.file().string(), nullptr);
    EXPECT_EQ(nota.FilialCertificadoDigitalPfx, EncodeBase64("PFX-CIFRADO"));
    EXPECT_EQ(nota.FilialSenhaCertificado, "SENHA-CIFRADA");
    EXPECT_EQ(nota.FilialCodigoToken, "CSC-CIFRADO");
}

TEST_F(SaleDocumentTest, MissingSaleIsAnError)
{
    EXPECT_THROW(MontaNota(cx, 999999), std::runtime_error);
}

} // namespace

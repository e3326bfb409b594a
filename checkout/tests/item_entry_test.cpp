/*
 * Drives the till's item entry against a real Firebird database, feeding it keys as the screen
 * would and checking the items, totals and discounts that result. Text goes through
 * TItemEntry::KeyDown into the open sale of the lifecycle object pdv, and the tests then read back
 * that sale, the database rows, the recorded view calls and the message box. The fixture must open
 * a session and start a sale before a key is sent, because the entry works on pdv's current sale.
 * Later groups cover scale labels and weighing, price rules and promotions, supervisor releases,
 * and a process killed in mid-sale.
 */
#include "checkout/sale/item_entry.h"
#include "checkout/tests/sale_test_support.h"
#include "common/db/firebird_root.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zel::checkout {
namespace {

using testsupport::SaleFixture;

// Keeps the last value the entry sent to each display element, so a test sees the final state and
// not the history. The one exception is searchListClosed, which counts calls.
class RecordingEntryView : public IItemEntryView {
public:
    std::string entryText;
    bool qtyVisible = false;
    std::string qtyText;
    std::string valorVenda, valorDesconto;
    // Holds the name of the field that last received the focus; it is empty until the entry moves
    // the focus.
    std::string focus;
    int searchListClosed = 0;
    void SetEntryText(const std::string &t) override { entryText = t; }
    void SetQuantidadeLabel(bool v, const std::string &t) override { qtyVisible = v, qtyText = t; }
    void CloseSearchList() override { ++searchListClosed; }
    // The third argument is dropped, so no test here can check it through this view.
    void ShowTotals(const std::string &v, const std::string &d, bool) override { valorVenda = v, valorDesconto = d; }
    void FocusDiscountField() override { focus = "edtValorDesc"; }
    void FocusItemNumberField() override { focus = "edtNumItem"; }
};

// Members are built in the order written and after the SaleFixture base. That is why ev stands
// before entry: entry is constructed with pdv, view and ev, which must exist by then.
class ItemEntryTest : public ::testing::Test, public SaleFixture {
protected:
    RecordingEntryView ev;
    TItemEntry entry{pdv, view, ev};
    std::vector<std::string> searches;

    // Leaves an open sale with no items and five products to sell. Tests that need other prices or
    // flags change these rows before the first ring-up.
    void SetUp() override
    {
        openSession(0);
        pdv.IniciaVenda();
        ASSERT_TRUE(pdv.vMovimento);
        // Replaces the product search with a recorder, so a test can compare the exact texts
        // searched for and no search runs in the background.
        entry.AsyncPesquisaProduto = [this](const std::string &s) { searches.push_back(s); };
        // (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, CODIGOBARRAS, CODIGOBALANCA, USABALANCA, ATIVO)
        product(1, "100", "ARROZ", 10.00, "UN", "7891000100103");
        // QUEIJO is sold by KG and OVOS by UN, both with a scale code and USABALANCA set. The
        // label tests rely on this difference in unit.
        product(2, "200", "QUEIJO", 9.99, "KG", "", "001234", "T");
        product(3, "300", "OVOS", 9.99, "UN", "", "005555", "T");
        product(4, "ABC", "FEIJAO", 5.00, "UN", "", "", "F", "T", "REF-9");
        product(5, "500", "ZERO", 0.0, "UN", "7890000000005");
    }

    // Inserts one product; the defaults give an active one without bar code, scale code or
    // reference that is not weighed. IDs 1 to 5 are taken by SetUp, so further products need other
    // IDs.
    void product(int id, const std::string &codigo, const std::string &descricao, double preco,
                 const std::string &unidade, const std::string &barras = "", const std::string &balanca = "",
                 const std::string &usaBalanca = "F", const std::string &ativo = "T", const std::string &ref = "")
    {
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, CODIGOBARRAS, CODIGOBALANCA,"
                   " USABALANCA, ATIVO, REFERENCIAFAB2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, codigo, descricao, preco, unidade, barras, balanca, usaBalanca, ativo, ref});
    }

    /// Types the text key by key; a ring-up empties the entry as the screen does.
    void type(const std::string &text, const std::string &lastChar = {})
    {
        // The view is given the current text before each key, so a changed entryText afterwards
        // means the entry rewrote the field. With "AB" typed and C ringing up, entryText goes from
        // "AB" to empty and the C is not appended; without a rewrite the character is added as a
        // screen would do.
        std::string current;
        for (char c : text + lastChar) {
            int key = 0;
            std::string ch(1, c);
            ev.entryText = current;
            entry.KeyDown(current, key, ch);
            current = ev.entryText == current ? current + c : ev.entryText;
        }
    }
    /// The text in the entry (scanned or typed), then Enter.
    void enter(const std::string &text)
    {
        // Enter arrives as a key code with no character, and the whole text is passed at once, so
        // none of the per-letter handling runs.
        int key = keys::Enter;
        std::string ch;
        entry.KeyDown(text, key, ch);
    }
    void star(const std::string &text)
    {
        // The star arrives as a character with key code 0, and the text before it is the quantity.
        // It applies to the next item, so star comes before enter.
        int key = 0;
        std::string ch = "*";
        entry.KeyDown(text, key, ch);
    }
    // Needs an open sale, as item and saleId do: all three dereference vMovimento without a check.
    std::size_t items() const { return pdv.vMovimento->Count(); }
    entities::TMovimentoItem &item(std::size_t i) { return (*pdv.vMovimento)[i]; }
    double dbDouble(const std::string &sql)
    {
        auto r = cx.execute(sql);
        // NULL reads as 0, so a sum over no rows compares like a sum of zero.
        return r.isNull(0) ? 0 : r.getDouble(0);
    }
    int saleId() { return pdv.vMovimento->Id.GetValue(); }
};

// One quantity typed before the star, the product then entered, and the quantity expected on the
// item. labelShown is the state right after the star, before the product is entered.
struct QuantityCase {
    const char *name;
    const char *typed;
    const char *codigo;
    double quantidade;
    bool labelShown;
};

class QuantityTest : public ItemEntryTest, public ::testing::WithParamInterface<QuantityCase> {};

// Follows the quantity through its whole life: the star stores it and shows the label, the next
// item takes it, and afterwards it is back to 1 with the label hidden. Without that reset the
// following item would inherit it.
TEST_P(QuantityTest, StarSetsTheNextItemsQuantity)
{
    const QuantityCase &c = GetParam();
    star(c.typed);
    EXPECT_EQ(ev.qtyVisible, c.labelShown);
    enter(c.codigo);
    ASSERT_EQ(items(), 1u);
    EXPECT_DOUBLE_EQ(item(0).Quantidade.GetValue(), c.quantidade);
    EXPECT_DOUBLE_EQ(pdv.vQuantidade, 1);
    EXPECT_FALSE(ev.qtyVisible);
}

// The same "2,5" gives 2 on ARROZ, a unit product without the scale flag, and 2.5 on QUEIJO, a KG
// product with it. Zero is not taken as a quantity: the label stays hidden and the item is sold as
// 1.
INSTANTIATE_TEST_SUITE_P(Entry, QuantityTest,
                         ::testing::Values(QuantityCase{"Three", "3", "100", 3, true},
                                           QuantityCase{"DecimalOnOrdinary", "2,5", "100", 2, true},
                                           QuantityCase{"DecimalOnScaleProduct", "2,5", "200", 2.5, true},
                                           QuantityCase{"Zero", "0", "100", 1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The invoice's quantity holds 11 whole digits and 4 decimals: more is
// refused when typed, before anything is rung up; so is a quantity above
// what a till sells of one item.
TEST_F(ItemEntryTest, AQuantityTheInvoiceCannotHoldIsRefused)
{
    const char *digitos = kMsgQuantidadeInvalida, *maxima = kMsgQuantidadeMaxima;
    // "99999999999" has 11 whole digits and so passes the digit rule, but fails the maximum;
    // "123456789012" has 12 and fails on digits. Leading zeros do not count, so "000000000002" is
    // accepted as 2. The maximum lies between 9999,999, which is accepted, and 10000, which is
    // not.
    const struct {
        const char *typed;
        const char *refusal;  // null: accepted
    } cases[] = {{"99999999999", maxima},      {"123456789012", digitos}, {"000000000002", nullptr},
                 {"1,2345", nullptr},          {"1,23456", digitos},      {"278999999997,21", digitos},
                 {"9999,999", nullptr},        {"10000", maxima},         {"0009999", nullptr}};
    for (const auto &c : cases) {
        msg.shown.clear();
        // Back to 1 before each case, so any other value afterwards means the typed one was
        // accepted. No accepted case may therefore be worth 1; here they are 2, 1.2345, 9999.999
        // and 9999.
        pdv.vQuantidade = 1;
        star(c.typed);
        // The table holds the same message pointers as these two locals, so comparing addresses is
        // enough, and a null refusal matches neither message.
        EXPECT_EQ(msg.saw(digitos), c.refusal == digitos) << c.typed;
        EXPECT_EQ(msg.saw(maxima), c.refusal == maxima) << c.typed;
        EXPECT_EQ(pdv.vQuantidade != 1, c.refusal == nullptr) << c.typed;
    }
    EXPECT_EQ(items(), 0u);
}

// A number could be the start of a longer code, so digits do nothing until Enter. Letters act on
// each key: they ring up when the text is an exact code and start a search otherwise.
TEST_F(ItemEntryTest, DigitsWaitForEnterLettersRingUpOnEachKey)
{
    type("100");  // typed, no Enter yet
    EXPECT_EQ(items(), 0u);
    EXPECT_TRUE(searches.empty());
    enter("100");
    EXPECT_EQ(items(), 1u);

    type("AB", "C");  // the third letter makes an exact code
    ASSERT_EQ(items(), 2u);
    EXPECT_EQ(item(1).ProdutoCodigo.GetValue(), "ABC");
    // There is no search for "ABC", because the third letter found the product and rang it up
    // instead.
    EXPECT_EQ(searches, (std::vector<std::string>{"A", "AB"}));
    type("XY");
    EXPECT_EQ(searches.back(), "XY");
    // REF-9 is stored in REFERENCIAFAB2 of the product ABC, so this is a third way to the same
    // product besides its code typed letter by letter.
    enter("REF-9");  // a manufacturer reference on Enter
    EXPECT_EQ(items(), 3u);
    enter("7891000100103");  // a bar code
    EXPECT_EQ(items(), 4u);
}

// Enter on an empty entry switches to price look-up, where a code that would otherwise ring up
// goes to the search instead. The mode holds until Esc.
TEST_F(ItemEntryTest, EnterOnAnEmptyEntryOnlyLooksPricesUp)
{
    enter("");
    EXPECT_TRUE(entry.FBuscaPreco);
    EXPECT_EQ(view.prompt, "Buscar Preço...");
    enter("100");
    EXPECT_EQ(items(), 0u);
    EXPECT_EQ(searches, std::vector<std::string>{"100"});
    // Esc ends the look-up although the entry still holds "100"; the same Enter as before then
    // sells the item.
    int key = keys::Esc;
    std::string ch;
    entry.KeyDown("100", key, ch);
    EXPECT_FALSE(entry.FBuscaPreco);
    enter("100");
    EXPECT_EQ(items(), 1u);
}

TEST_F(ItemEntryTest, PriceZeroIsRefused)
{
    // The bar code does find a product, but its price is 0, and the operator gets the same message
    // as for an unknown code.
    enter("7890000000005");
    EXPECT_EQ(items(), 0u);
    EXPECT_TRUE(msg.saw("Produto não encontrado ou com Preço 0.00 !!"));
}

// Firebird shows other attachments only committed rows, so reading the sale through a second
// connection proves that the first item was committed and not merely written.
TEST_F(ItemEntryTest, TheFirstItemIsVisibleToAnotherAttachment)
{
    db::Connection other = cx.clone();
    // The sale is open in memory at this point but has no row yet; the row appears with the first
    // item.
    EXPECT_EQ(other.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(0), 0);
    enter("100");
    auto sale = other.execute("SELECT STATUS, NUMERO, VALORLIQUIDO FROM MOVIMENTO WHERE ID = ?", {saleId()});
    ASSERT_FALSE(sale.empty());
    EXPECT_EQ(sale.getString(0), "I");
    EXPECT_EQ(sale.getString(1), pdv.vMovimento->Numero.GetValue());
    EXPECT_DOUBLE_EQ(sale.getDouble(2), 10.00);
    EXPECT_EQ(other.execute("SELECT COUNT(*) FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?", {saleId()}).getInt(0), 1);
}

// Asks Firebird for the plans of the two look-up statements and fails if either would read the
// table in storage order. The index names are checked literally, so renaming an index means
// changing this test too.
TEST_F(ItemEntryTest, TheLookUpsReadProductsByIndexesOnly)
{
    db::prepareFirebirdRoot();
    ::setenv("ISC_USER", "SYSDBA", 1);
    // isql cannot bind parameters, so each question mark becomes a quoted value. The search
    // restarts at the front after each replacement, so the value must not contain a question mark
    // itself or the loop would not end.
    auto literal = [](std::string sql, const std::string &value) {
        for (auto p = sql.find('?'); p != std::string::npos; p = sql.find('?'))
            sql.replace(p, 1, "'" + value + "'");
        return sql;
    };
    // SET PLANONLY makes isql print the plan without running the statement, so the values need not
    // match a row.
    const std::string script = "CONNECT '" + db.file().string() + "';\nSET PLANONLY ON;\n" +
                               literal(TItemEntry::kSqlBuscaProduto, "789") + ";\n" +
                               literal(TItemEntry::kSqlBuscaBalanca, "001234") + ";\n";
    const auto file = home.path() / "plan.sql";
    zel::testing::writeFile(file, script);
    const auto r = zel::testing::runProgram({"isql-fb", "-q", "-i", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("PRODUTO_REFFAB2_IDX"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PRODUTO_CODBALANCA_IDX"), std::string::npos) << r.output;
    // NATURAL is Firebird's word in a plan for a full table scan.
    EXPECT_EQ(r.output.find("NATURAL"), std::string::npos) << r.output;
}

// --- Scale

struct LabelCase {
    const char *name;
    // Goes into PONTOVENDA.TIPORETORNOBALANCA: in these cases P makes the label's value a price in
    // cents, and W makes it a weight in grams for a KG product.
    const char *tipo;
    // Thirteen digits: a leading 2, six digits of scale code, five of value, and a last digit that
    // is not part of the value. 2001234012348 reads as code 001234 with value 01234.
    const char *label;
    const char *codigo;
    double quantidade;
    double total;
};

class ScaleLabelTest : public ItemEntryTest, public ::testing::WithParamInterface<LabelCase> {};

// The scale type is stored before the label is entered, and then one scan must give the product,
// quantity and total together.
TEST_P(ScaleLabelTest, LabelValueGivesTheQuantity)
{
    const LabelCase &c = GetParam();
    cx.execute("UPDATE PONTOVENDA SET TIPORETORNOBALANCA = ?", {std::string(c.tipo)});
    // An inactive row with the same scale code, older, is never sold.
    product(9, "900", "VELHO", 1.00, "KG", "", "001234", "T", "F");
    // This bar code begins with 2 like a scale label, so the last case can show that a product's
    // own bar code is sold as itself.
    product(8, "777", "BARRA", 3.00, "UN", "2999999000001");
    enter(c.label);
    ASSERT_EQ(items(), 1u);
    EXPECT_EQ(item(0).ProdutoCodigo.GetValue(), c.codigo);
    EXPECT_DOUBLE_EQ(item(0).Quantidade.GetValue(), c.quantidade);
    EXPECT_DOUBLE_EQ(item(0).PrecoTotal.GetValue(), c.total);
}

// With P, 12.34 divided by the price 9.99 gives 1.235 kg. With W, 1250 g is 1.25 kg for QUEIJO and
// 12.4875 rounds to 12.49, while OVOS is sold by UN and takes 1250 as a count, for 12487.50.
INSTANTIATE_TEST_SUITE_P(
    Scale, ScaleLabelTest,
    ::testing::Values(LabelCase{"PriceInCents", "P", "2001234012348", "200", 1.235, 12.34},
                      LabelCase{"GramsForKg", "W", "2001234012508", "200", 1.25, 12.49},
                      LabelCase{"UnitsOtherwise", "W", "2005555012508", "300", 1250, 12487.5},
                      LabelCase{"OwnBarCode", "P", "2999999000001", "777", 1, 3.00}),
    [](const auto &info) { return std::string(info.param.name); });

struct WeightCase {
    const char *name;
    // No value stands for a module call that fails, as opposed to one that returns a number of
    // zero or below.
    std::optional<double> reading;
    double quantidade;  // 0: no item
};

class WeighingTest : public ItemEntryTest, public ::testing::WithParamInterface<WeightCase> {};

// One Enter must lead to a single reading from the scale, whatever the outcome. A refused reading
// leaves no item and the quantity at 1, so the operator can simply try again.
TEST_P(WeighingTest, ScaleProductIsWeighedOnce)
{
    const WeightCase &c = GetParam();
    // Set directly, without going through AtivaBalanca, so the test does not depend on the stored
    // scale settings.
    entry.vBalancaAtiva = true;
    module.Pesos({c.reading});
    enter("200");
    ASSERT_EQ(module.Calls("LerPeso").size(), 1u);
    EXPECT_EQ(module.Calls("LerPeso")[0].args[0], "1500");
    if (c.quantidade > 0) {
        ASSERT_EQ(items(), 1u);
        EXPECT_DOUBLE_EQ(item(0).Quantidade.GetValue(), c.quantidade);
    } else {
        EXPECT_EQ(items(), 0u);
        EXPECT_TRUE(msg.saw(TItemEntry::kBalancaInstavel));
        EXPECT_DOUBLE_EQ(pdv.vQuantidade, 1);
    }
}

// Zero, each negative reading and a failed call end alike: the same message and no item. The one
// positive reading becomes the quantity unchanged.
INSTANTIATE_TEST_SUITE_P(Scale, WeighingTest,
                         ::testing::Values(WeightCase{"Weight", 1.234, 1.234}, WeightCase{"Empty", 0.0, 0},
                                           WeightCase{"Unstable", -1.0, 0}, WeightCase{"Negative", -2.0, 0},
                                           WeightCase{"NoReading", -9.0, 0}, WeightCase{"Overload", -10.0, 0},
                                           WeightCase{"CallFails", std::nullopt, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A quantity typed with the star wins over the scale, even for a product that would be weighed;
// the module is not called at all.
TEST_F(ItemEntryTest, TypedQuantitySkipsTheScale)
{
    entry.vBalancaAtiva = true;
    star("2");
    enter("200");
    EXPECT_TRUE(module.Calls("LerPeso").empty());
    ASSERT_EQ(items(), 1u);
    EXPECT_DOUBLE_EQ(item(0).Quantidade.GetValue(), 2);
}

// The stored settings are not the module's own values: model 3 goes out as 2, baud rate 7 as 9600
// and data bits 4 as 8. NULL parity, stop bits and handshaking become 0, and a NULL port becomes
// 1.
TEST_F(ItemEntryTest, ScaleSettingsMapToTheModulesConfig)
{
    cx.execute("UPDATE PONTOVENDA SET BALANCAMODELO = 3, BALANCABAUDRATE = 7, BALANCADATABITS = 4,"
               " BALANCAPORTA = NULL, BALANCAPARITY = NULL, BALANCASTOPBITS = NULL, BALANCAHANDSHAKING = NULL");
    entry.AtivaBalanca();
    EXPECT_TRUE(entry.vBalancaAtiva);
    auto calls = module.Calls("SetConfig");
    ASSERT_EQ(calls.size(), 1u);
    // Modelo, Baud, Data, Parity, Stop, HandShake, Port, Interval
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"2", "9600", "8", "0", "0", "0", "1", "200"}));
    EXPECT_EQ(module.Calls("Abrir").size(), 1u);

    // A baud rate of 13 has no counterpart, so the scale is switched off even though it was active
    // before. SetConfig still counts one call: the refused settings do not reach the module.
    cx.execute("UPDATE PONTOVENDA SET BALANCABAUDRATE = 13");
    entry.AtivaBalanca();
    EXPECT_FALSE(entry.vBalancaAtiva);
    EXPECT_EQ(module.Calls("SetConfig").size(), 1u);
    EXPECT_NE(log().find("Balança desligada"), std::string::npos);
}

// --- Pricing

TEST_F(ItemEntryTest, PromotionDates)
{
    // The dates are relative to the fixture's clock, so the cases hold whatever day it shows. A
    // promotion starting tomorrow is not used, one ending today still is, and a missing start date
    // sets no lower limit.
    const double hoje = DateOf(clock.now());
    struct Promo {
        const char *codigo;
        std::optional<double> inicio, fim;
        bool usada;
    } cases[] = {
        {"100", hoje + 1, hoje + 5, false},
        {"300", hoje - 5, hoje, true},
        {"ABC", std::nullopt, hoje + 1, true},
    };
    int n = 1;
    for (const Promo &p : cases) {
        // A missing start is stored as NULL, but the end is dereferenced directly, so every case
        // needs an end date.
        cx.execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO, DATAINICIO, DATAFIM)"
                   " VALUES (?, ?, ?, 1.11, ?, ?)",
                   {n, 70 + n, std::string(p.codigo), p.inicio ? db::Value(TDate(*p.inicio)) : db::Value(nullptr),
                    db::Value(TDate(*p.fim))});
        ++n;
        // An unused promotion comes back with a price of 0, which is how the caller tells it
        // apart. n has already moved on here, so the code to expect is 70 + n - 1, for instance 72
        // for product 300.
        const TDadosPromocaoItem got = entry.GetPrecoPromocao(p.codigo);
        EXPECT_EQ(got.Preco > 0, p.usada) << p.codigo;
        if (p.usada)
            EXPECT_EQ(got.Codigo, std::to_string(70 + n - 1));
    }
}

// The rule looks at the units of the product in the whole sale, not at one line. One or two units
// cost 10.00, and the third brings all three lines down to 9.00; cancelling one puts the rest back
// to 10.00.
TEST_F(ItemEntryTest, QuantityRulesDiscountEveryUnitOfTheProduct)
{
    cx.execute("UPDATE PRODUTO SET USAREGRAPRECO = 'T' WHERE CODIGO = '100'");
    cx.execute("INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL, QUANTIDADEFINAL, PRECO)"
               " VALUES (1, '100', 1, 1, 2, 10.00)");
    cx.execute("INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL, QUANTIDADEFINAL, PRECO)"
               " VALUES (2, '100', 2, 3, 999, 9.00)");
    enter("100");
    enter("100");
    // Two units are still in the first range, whose price equals the product's own, so no discount
    // is shown.
    EXPECT_EQ(entry.Linha(0).DescontoItem, "");
    enter("100");
    for (const TItemLine &l : entry.Linhas()) {
        EXPECT_EQ(l.ValorUnitario, "9,00");
        EXPECT_EQ(l.ValorTotal, "9,00");
        EXPECT_EQ(l.DescontoItem, " R$ 1,00 OFF");
    }
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 27.00);
    // The lines already saved must be rewritten too: three rows with 1.00 each.
    EXPECT_DOUBLE_EQ(dbDouble("SELECT SUM(DESCONTOITEM) FROM MOVIMENTOITEM"), 3.00);

    // CancelaItem counts from 1 as the operator sees the items, while Linha counts from 0, so item
    // 3 is Linha(2).
    entry.CancelaItem(3);
    EXPECT_TRUE(entry.Linha(2).Cancelado);
    EXPECT_EQ(entry.Linha(0).DescontoItem, "");
    EXPECT_EQ(entry.Linha(0).ValorUnitario, "10,00");
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 20.00);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT COALESCE(SUM(DESCONTOITEM), 0) FROM MOVIMENTOITEM WHERE STATUS <> 'C'"), 0);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORLIQUIDO FROM MOVIMENTO"), 20.00);
}

// A table changes the price by a percentage: 9.99 less 10% is 8.991, sold at 8.99, and 9.99 plus
// 10% is 10.989, sold at 10.99. The customer with no matching table comes last, which shows that
// the previous table does not linger.
TEST_F(ItemEntryTest, CustomerPriceTable)
{
    cx.execute("INSERT INTO TABELAPRECO (ID, CODIGO, ACRESCIMODESCONTO, ATIVO) VALUES (1, 1, -10, 'T')");
    cx.execute("INSERT INTO TABELAPRECO (ID, CODIGO, ACRESCIMODESCONTO, ATIVO) VALUES (2, 2, 10, 'T')");
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, TABELAPRECOCODIGO) VALUES (2, '2', 'MENOS', 1)");
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, TABELAPRECOCODIGO) VALUES (3, '3', 'MAIS', 2)");
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, TABELAPRECOCODIGO) VALUES (4, '4', 'SEM', 99)");
    enter("300");
    for (auto [cliente, preco] : {std::pair{"2", 8.99}, std::pair{"3", 10.99}, std::pair{"4", 9.99}}) {
        // Two steps in this order: the first picks the customer's table, the second reprices the
        // item already rung up and saves the new total.
        entry.GetTabelaPreco(cliente);
        entry.RecalculaMovimento();
        EXPECT_DOUBLE_EQ(item(0).PrecoUnitario.GetValue(), preco) << cliente;
        EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORLIQUIDO FROM MOVIMENTO"), preco) << cliente;
    }
    EXPECT_FALSE(pdv.vMovimento->TabelaPrecoCodigo.GetHasValue());  // table 99 has no row
}

// Works through 100.00 gross, less 5.00 from the rule, less 10.00 discount, plus 2.50 surcharge,
// for 87.50 payable. VALORBRUTO stays at 100.00 throughout.
TEST_F(ItemEntryTest, TotalsWithItemDiscountDiscountAndSurcharge)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 100, USAREGRAPRECO = 'T' WHERE CODIGO = '100'");
    cx.execute("INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL, QUANTIDADEFINAL, PRECO)"
               " VALUES (1, '100', 1, 1, 999, 95.00)");
    enter("100");
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 95.00);
    pdv.vIdUsuarioLogado = 2;  // a supervisor
    entry.edtValorDesc = "10,00";
    // True confirms the typed amount as a discount, false as a surcharge. Both share the field
    // edtValorDesc, so it is filled before each call.
    entry.ConfirmaValorDesc(true);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 85.00);
    EXPECT_EQ(ev.valorDesconto, "10,00");
    entry.edtValorDesc = "2,50";
    entry.ConfirmaValorDesc(false);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 87.50);
    EXPECT_EQ(ev.valorVenda, "87,50");
    EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORLIQUIDO FROM MOVIMENTO"), 87.50);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORBRUTO FROM MOVIMENTO"), 100.00);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT RATEIODESPESA FROM MOVIMENTOITEM"), 2.50);
}

// The user's limit is 5%, which on 200.00 is exactly 10.00. 10,01 asks for a release and leaves
// the discount unset, while 10,00 is applied at once.
TEST_F(ItemEntryTest, DiscountLimitsAndPercent)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 200 WHERE CODIGO = '100'");
    cx.execute("UPDATE USUARIO SET PERCENTUALDESCONTOMOVIMENTO = 5 WHERE ID = 1");
    enter("100");
    entry.edtValorDesc = "10,01";
    entry.ConfirmaValorDesc(true);
    EXPECT_EQ(pdv.vMotivoLiberacao, "DP");
    EXPECT_FALSE(pdv.vMovimento->Desconto.GetHasValue());
    // Drops the pending release first, so the empty reason checked below comes from the second
    // attempt being allowed.
    entry.LimpaDadosLiberacao();
    entry.edtValorDesc = "10,00";
    entry.ConfirmaValorDesc(true);
    EXPECT_TRUE(pdv.vMotivoLiberacao.empty());
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 190.00);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->PercentualDesconto.GetValue(), 5.0);

    // Text that is no number, an amount over the accepted range and a negative one share one
    // message. Clearing the messages makes each value produce its own.
    for (const char *bad : {"abc", "100000,01", "-5"}) {
        msg.shown.clear();
        entry.edtValorDesc = bad;
        entry.ConfirmaValorDesc(true);
        EXPECT_TRUE(msg.saw("Valor de desconto inválido !!")) << bad;
    }
}

TEST_F(ItemEntryTest, PercentSignTakesTheAmountPayable)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 250 WHERE CODIGO = '100'");
    enter("100");
    entry.edtValorDesc = "10";
    // Replaces the percentage in the field with money: 10% of 250.00 becomes "25,00", ready to be
    // confirmed as an ordinary amount.
    entry.AplicaPercentual();
    EXPECT_EQ(entry.edtValorDesc, "25,00");
}

// The ceiling is what the customer would pay after the rule, 95.00, and not the gross 100.00. A
// discount equal to it is accepted and brings the sale to zero.
TEST_F(ItemEntryTest, DiscountNeverExceedsTheAmountPayable)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 100, USAREGRAPRECO = 'T' WHERE CODIGO = '100'");
    cx.execute("INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL, QUANTIDADEFINAL, PRECO)"
               " VALUES (1, '100', 1, 1, 999, 95.00)");
    enter("100");
    pdv.vIdUsuarioLogado = 2;
    entry.edtValorDesc = "96,00";
    entry.ConfirmaValorDesc(true);
    EXPECT_TRUE(msg.saw("Valor do desconto não pode ser maior que o valor da venda !!"));
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 95.00);
    entry.edtValorDesc = "95,00";
    entry.ConfirmaValorDesc(true);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 0.00);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORLIQUIDO FROM MOVIMENTO"), 0.00);
}

// The surcharge is spread over the items by their value: 10.00 on items of 30.00 and 70.00 gives
// shares of 3.00 and 7.00. Removing it must clear the shares as well as the total.
TEST_F(ItemEntryTest, SurchargeSharesAndItsRemovalWithoutARelease)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 30 WHERE CODIGO = '100'");
    cx.execute("UPDATE PRODUTO SET PRECO = 70 WHERE CODIGO = 'ABC'");
    enter("100");
    enter("ABC");
    pdv.vIdUsuarioLogado = 2;
    entry.edtValorDesc = "10";
    entry.ConfirmaValorDesc(false);
    EXPECT_DOUBLE_EQ(item(0).RateioDespesa.GetValue(), 3.0);
    EXPECT_DOUBLE_EQ(item(1).RateioDespesa.GetValue(), 7.0);
    pdv.vIdUsuarioLogado = 1;  // an operator removes it: 0 needs no release
    entry.edtValorDesc = "0";
    entry.ConfirmaValorDesc(false);
    EXPECT_TRUE(pdv.vMotivoLiberacao.empty());
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 100.00);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT COALESCE(SUM(RATEIODESPESA), 0) FROM MOVIMENTOITEM"), 0);
}

// The promotion already sells at 8.00, below the rule's 9.00. Taking the rule as a discount would
// give a negative 1.00, so the item discount stays at 0 and nothing is shown.
TEST_F(ItemEntryTest, ARulePriceAboveThePromotionGivesNoDiscount)
{
    cx.execute("UPDATE PRODUTO SET USAREGRAPRECO = 'T' WHERE CODIGO = '100'");
    cx.execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO, DATAFIM) VALUES (1, 5, '100', 8.00, ?)",
               {TDate(DateOf(clock.now()) + 1)});
    cx.execute("INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL, QUANTIDADEFINAL, PRECO)"
               " VALUES (1, '100', 1, 1, 999, 9.00)");
    enter("100");
    EXPECT_DOUBLE_EQ(item(0).PrecoUnitario.GetValue(), 8.00);
    EXPECT_EQ(item(0).PromocaoCodigo.GetValue(), 5);
    EXPECT_DOUBLE_EQ(item(0).DescontoItem.GetValue(), 0);
    EXPECT_EQ(entry.Linha(0).DescontoItem, "");
}

// With a supervisor logged in, the cancellation runs straight away and the view is not asked for a
// release. Only the second item's 9.99 remains.
TEST_F(ItemEntryTest, ASupervisorCancelsWithoutThePanel)
{
    enter("100");
    enter("300");
    pdv.vIdUsuarioLogado = 2;
    entry.edtNumItem = "1";
    EXPECT_TRUE(entry.ConfirmaCancelaItem());
    EXPECT_TRUE(view.releases.empty());
    EXPECT_TRUE(entry.Linha(0).Cancelado);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 9.99);
}

// --- Item cancel and release

TEST_F(ItemEntryTest, CancellingItemTwoOfThree)
{
    enter("100");
    enter("300");
    enter("ABC");
    // The numbers just outside 1 to 3 on either side; both are refused before any release is asked
    // for.
    for (const char *n : {"0", "4"}) {
        msg.shown.clear();
        entry.edtNumItem = n;
        EXPECT_FALSE(entry.ConfirmaCancelaItem());
        EXPECT_TRUE(msg.saw("Produto não encontrado. Verifique !!")) << n;
    }
    entry.edtNumItem = "";
    EXPECT_FALSE(entry.ConfirmaCancelaItem());
    EXPECT_TRUE(msg.saw("Informar Item a ser Cancelado !!"));

    entry.edtNumItem = "2";
    // True here says that the number was accepted, not that the item is cancelled: with an
    // operator logged in, the reason CI now waits for LiberaSupervisor.
    EXPECT_TRUE(entry.ConfirmaCancelaItem());
    EXPECT_EQ(pdv.vMotivoLiberacao, "CI");  // MARIA is no supervisor
    // A failed attempt keeps the pending reason, so the supervisor can try again without starting
    // over. Name and password must belong to the same user, and the name's case does not matter.
    EXPECT_FALSE(entry.LiberaSupervisor("JOSE", "errada"));
    EXPECT_TRUE(msg.saw("Usuário ou senha Inválidos / Sem acesso !!"));
    EXPECT_EQ(pdv.vMotivoLiberacao, "CI");
    EXPECT_FALSE(entry.LiberaSupervisor("MARIA", "9999"));  // her name, his password
    EXPECT_TRUE(entry.LiberaSupervisor("jose", "9999"));
    EXPECT_TRUE(pdv.vMotivoLiberacao.empty());
    // The cancelled item keeps its place in the list, so the other numbers do not shift; the total
    // falls to 10.00 plus 5.00.
    auto linhas = entry.Linhas();
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_TRUE(linhas[1].Cancelado);
    EXPECT_FALSE(linhas[0].Cancelado || linhas[2].Cancelado);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 15.00);
    EXPECT_DOUBLE_EQ(dbDouble("SELECT VALORLIQUIDO FROM MOVIMENTO"), 15.00);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTOITEM WHERE STATUS = 'C'"), 1);
}

// Sets each reason by hand and grants it, then checks the one effect it should have and that the
// reason and the panel are cleared. The cases share one sale and run in order.
TEST_F(ItemEntryTest, EachReleaseCodeRunsItsActionOnce)
{
    enter("100");
    enter("100");
    int fs = 0, ag = 0, lc = 0;
    // The hooks stand in the order FS, AG, LC, and the counters show that each ran once and for
    // its own code.
    entry.ReleaseHooks = {[&] { ++fs; }, [&] { ++ag; }, [&] { ++lc; }};
    // Order matters: the cash forms add up from SC to DC, the unknown XX must leave the three
    // counters at a total of 3, and CV comes last because it cancels the sale the others need. The
    // lower-case "dp" shows that the case of a code is ignored.
    struct Case {
        const char *motivo;
        std::function<void()> prepare;
        std::function<bool()> done;
    } cases[] = {
        {"CI", [&] { entry.edtNumItem = "1"; }, [&] { return item(0).Status.GetValue() == "C"; }},
        {"dp", [&] { entry.edtValorDesc = "5,00"; }, [&] { return pdv.vMovimento->Desconto.GetValue() == 5.0; }},
        {"DS", [&] { entry.edtValorDesc = "1,00"; }, [&] { return pdv.vMovimento->Despesa.GetValue() == 1.0; }},
        {"SC", [] {}, [&] { return view.cashForms == std::vector<std::string>{"S"}; }},
        {"DC", [] {}, [&] { return view.cashForms == std::vector<std::string>{"S", "D"}; }},
        {"FS", [] {}, [&] { return fs == 1; }},
        {"AG", [] {}, [&] { return ag == 1; }},
        {"LC", [] {}, [&] { return lc == 1; }},
        {"XX", [] {}, [&] { return fs + ag + lc == 3; }},
        {"CV", [] {}, [&] { return count("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'C'") == 1; }},
    };
    for (const Case &c : cases) {
        c.prepare();
        pdv.vMotivoLiberacao = c.motivo;
        pdv.vPainelAberto = true;
        EXPECT_TRUE(entry.LiberaSupervisor("ANA", "ABCDEFGHIJxyz")) << c.motivo;  // first ten count
        EXPECT_TRUE(c.done()) << c.motivo;
        EXPECT_TRUE(pdv.vMotivoLiberacao.empty());
        EXPECT_FALSE(pdv.vPainelAberto);
    }
}

// Giving up the release is not giving up the discount: the typed 50,00 stays and the focus returns
// to it, but nothing is applied to the sale.
TEST_F(ItemEntryTest, EscInADiscountReleaseKeepsTheValue)
{
    cx.execute("UPDATE PRODUTO SET PRECO = 200 WHERE CODIGO = '100'");
    enter("100");
    entry.edtValorDesc = "50,00";
    entry.ConfirmaValorDesc(true);
    ASSERT_EQ(pdv.vMotivoLiberacao, "DP");
    entry.CancelaLiberacao();
    EXPECT_EQ(ev.focus, "edtValorDesc");
    EXPECT_EQ(entry.edtValorDesc, "50,00");
    EXPECT_TRUE(pdv.vMotivoLiberacao.empty());
    EXPECT_FALSE(pdv.vMovimento->Desconto.GetHasValue());
}

// The look-up takes a code or a name and returns the stored name, or nothing when no supervisor
// matches.
TEST_F(ItemEntryTest, SupervisorLookUpByCodeOrName)
{
    EXPECT_EQ(entry.GetUsuario("10"), "JOSE");
    EXPECT_EQ(entry.GetUsuario("ANA"), "ANA");
    // As the login reads names: whatever the case typed.
    EXPECT_EQ(entry.GetUsuario("jose"), "JOSE");
    EXPECT_EQ(entry.GetUsuario("Ana"), "ANA");
    EXPECT_FALSE(entry.GetUsuario("MARIA"));
    EXPECT_FALSE(entry.GetUsuario("1"));
    const auto found = entry.PesquisaUsuario("A");
    ASSERT_EQ(found.size(), 1u);  // ANA; MARIA is no supervisor
    EXPECT_EQ(found[0].second, "ANA");
}

} // namespace
} // namespace zel::checkout

namespace zel::checkout {
namespace {

// The child half of the test below: rings up two items on the parent's
// database, says so, and waits to be killed.
TEST(ItemEntryChild, RingsUpTwoItemsAndWaits)
{
    // All three variables come from the parent test. Without them the test skips, so a normal run
    // of the whole program does not start a sale here and sleep.
    const char *database = std::getenv("ZEL_ITEM_CHILD_DB");
    const char *ready = std::getenv("ZEL_ITEM_CHILD_READY");
    const char *home = std::getenv("ZEL_ITEM_CHILD_HOME");
    if (!database || !ready || !home)
        GTEST_SKIP() << "run by ItemEntryTest.AKilledCheckoutLeavesTheSaleWhole";
    // Inside the parent's folder: this process is killed, and the parent
    // removes what it leaves.
    std::filesystem::create_directories(home);
    setHomeFolder(home);
    db::ConnectionParams params;
    params.database = database;
    db::Connection cx = db::Connection::open(params);
    testsupport::ScriptedMsgBox msg;
    testsupport::RecordingView view;
    zel::testing::FakeModule module;
    module.ValidadeCertificado(Now() + 365);
    zel::testing::ManualClock clock{Now()};
    clock.setAdvanceOnSleep(true);
    TSaleLifecycle pdv{cx, view, msg, module, clock, [] { return true; }, database};
    pdv.vIdUsuarioLogado = 1;
    pdv.IniciaVenda();
    ASSERT_TRUE(pdv.vMovimento);
    // The plain interface is enough here, since this process has no display to check.
    IItemEntryView ev;
    TItemEntry entry{pdv, view, ev};
    for (int i = 0; i < 2; ++i) {
        // KeyDown takes the key and the character as modifiable variables, so each round starts
        // with fresh ones.
        int key = keys::Enter;
        std::string ch;
        entry.KeyDown(i == 0 ? "100" : "300", key, ch);
    }
    // Written after both items have returned from KeyDown, so the file tells the parent that the
    // work is finished. Its text is the sale number the parent compares later.
    zel::testing::writeFile(ready, pdv.vMovimento->Numero.GetValue());
    // Keeps the process alive with the sale open until it is killed. The limit lets it end by
    // itself if the parent is gone.
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Kills a second process in the middle of a sale and then starts a sale as the next run would. The
// sale must come back with its number, both items and its total, all from what was committed.
TEST_F(ItemEntryTest, AKilledCheckoutLeavesTheSaleWhole)
{
    const auto ready = home.path() / "ready.txt";
    // putenv keeps a pointer to the string and does not copy it, so these must stay alive until
    // exec has run.
    const std::string dbEnv = "ZEL_ITEM_CHILD_DB=" + db.file().string();
    const std::string readyEnv = "ZEL_ITEM_CHILD_READY=" + ready.string();
    const std::string homeEnv = "ZEL_ITEM_CHILD_HOME=" + (home.path() / "filho").string();
    // This sale (no item yet) is the parent's own: cancel it so the child starts a fresh one.
    pdv.vMovimento.reset();
    // The child runs this same program anew instead of carrying on after fork, because it must not
    // use the database connection inherited from the parent.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::putenv(const_cast<char *>(dbEnv.c_str()));
        ::putenv(const_cast<char *>(readyEnv.c_str()));
        ::putenv(const_cast<char *>(homeEnv.c_str()));
        ::execl("/proc/self/exe", "checkout_tests", "--gtest_filter=ItemEntryChild.*", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG, waitpid returns the child's pid only once it has ended, so a child that
        // failed early stops the test here and not after the full minute.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            FAIL() << "the child ended before ringing up";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The file can exist a moment before its text is written, so the child gets a little time
    // before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so no destructor or cleanup runs in the child. Waiting for it
    // makes sure the process is gone before the sale is taken up again.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(ready));
    const std::string numero = zel::testing::readFile(ready);

    // Finds the unfinished sale and resumes it instead of opening a new one, which the single
    // MOVIMENTO row confirms. 10.00 plus 9.99 gives the 19.99.
    pdv.IniciaVenda();  // the next start
    ASSERT_TRUE(pdv.vMovimento);
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), numero);
    EXPECT_EQ(pdv.vMovimento->Status.GetValue(), "I");
    ASSERT_EQ(pdv.vMovimento->Count(), 2u);
    EXPECT_DOUBLE_EQ(pdv.vMovimento->ValorLiquido.GetValue(), 19.99);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTO"), 1);
}

} // namespace
} // namespace zel::checkout

// The taxes a sale's note states, through the sale screen's own code (item
// entry, discount and surcharge, item cancel), the hand-off document and
// the invoice service program against the fake tax authority, whose rule
// checker refuses a base that does not follow the item's net value.

#include "checkout/sale/item_entry.h"
#include "checkout/sale/sale_document.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "invoice_service/tests/cobrel_client.h"
#include "testing/cobrel_child.h"
#include "testing/fake_sefaz.h"
#include "testing/nfe_rules/nfe_rules.h"
#include "testing/run_program.h"
#include "testing/sefaz_service_table.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace zel::checkout {
namespace {

using namespace std::chrono_literals;
using testsupport::NormalRegimeStore;
using testsupport::SaleFixture;

// A view that ignores what it is told. The tests judge the sale's values, its messages and its
// note, not the screen.
class EntryView : public IItemEntryView {
public:
    void SetEntryText(const std::string &) override {}
    void SetQuantidadeLabel(bool, const std::string &) override {}
    void CloseSearchList() override {}
    void ShowTotals(const std::string &, const std::string &, bool) override {}
    void FocusDiscountField() override {}
    void FocusItemNumberField() override {}
};

/// One item of a note as written: its values and its taxes.
struct ItemNota {
    // Kept as text so that a missing element, which is empty, can be told from one stating 0.00.
    // The order matters: itensDe fills the struct by position.
    std::string vProd, vDesc, vOutro, vBC, pRedBC, vICMS, pisBC, vPIS, cofinsBC, vCOFINS;
};

// Text of the first element with this name, or empty when there is none. It matches elements
// without attributes or children, and the name goes into the pattern as it is. Because the first
// match wins, a name that occurs in several groups, such as vBC, must be searched within the right
// group's text.
std::string tag(const std::string &xml, const std::string &name)
{
    std::smatch m;
    if (std::regex_search(xml, m, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        return m[1].str();
    return {};
}

// Splits the note into its items, in the order they are written. The dot in these patterns does
// not match a line break, so an item has to stand on one line to be found.
std::vector<ItemNota> itensDe(const std::string &xml)
{
    std::vector<ItemNota> itens;
    static const std::regex det("<det nItem=\"\\d+\">(.*?)</det>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), det); it != std::sregex_iterator(); ++it) {
        const std::string d = (*it)[1].str();
        // Returns the inside of one tax group of this item, or empty text. ICMS, PIS and COFINS
        // can each hold a vBC, and searching the whole item would give the first one for all
        // three. The closing bracket in the pattern keeps "PIS" from matching a longer name that
        // starts the same way.
        const auto grupo = [&](const char *nome) {
            std::smatch m;
            return std::regex_search(d, m, std::regex(std::string("<") + nome + ">(.*?)</" + nome + ">")) ? m[1].str()
                                                                                                          : "";
        };
        const std::string icms = grupo("ICMS"), pis = grupo("PIS"), cofins = grupo("COFINS");
        itens.push_back({tag(d, "vProd"), tag(d, "vDesc"), tag(d, "vOutro"), tag(icms, "vBC"), tag(icms, "pRedBC"),
                         tag(icms, "vICMS"), tag(pis, "vBC"), tag(pis, "vPIS"), tag(cofins, "vBC"),
                         tag(cofins, "vCOFINS")});
    }
    return itens;
}

// Whole cents, so that sums and comparisons are exact. Rounding is needed because 0.29 * 100 is
// slightly below 29 in binary and a plain cast would give 28. An absent value counts as 0, which
// lets an item without its own base be added to the totals.
long long cents(const std::string &text)
{
    return text.empty() ? 0 : std::llround(std::stod(text) * 100);
}

// Takes a sale from the cashier's keys to the authorised note: novaVenda rings up the items,
// desconto and acrescimo change the total, and emite sends the sale through a running invoice
// service to the fake authority. Members are destroyed in reverse order, so the client goes before
// the service, and the service before its home folder and the authority it talks to.
class TributosVendaTest : public ::testing::Test, public SaleFixture {
protected:
    EntryView ev;
    TItemEntry entry{pdv, view, ev};
    zel::testing::FakeSefaz sefaz;
    zel::testing::TempDir cobrelHome{"zel-cobrel"};
    // Optional because the service can start only after SetUp has written its configuration, and
    // the client only once the port is known.
    std::optional<zel::testing::CobrelChild> cobrel;
    std::optional<cobrel::test::CobrelClient> cliente;
    // Raised before use, so the first note is number 501 and no two notes of a test share a
    // number.
    int numero = 500;

    // Done here and not in a constructor because the ASSERT macros need a function returning void.
    // The products come before the sale, and both configuration files before the service is
    // started.
    void SetUp() override
    {
        const auto &certs = zel::testing::testCertificates();
        NormalRegimeStore(cx);
        // ICMS 18 %; 12 % on a base reduced by 33,33 %; tax substitution
        // (no own ICMS); PIS 1,65 % and COFINS 7,6 % on all three.
        produto(10, "10", "CAFE 500G", "00", 18, 0, "");
        produto(11, "11", "ARROZ 5KG", "20", 12, 33.33, "");
        produto(12, "12", "REFRIGERANTE 2L", "60", 0, 0, "0300700");
        openSession(0);
        pdv.IniciaVenda();
        ASSERT_TRUE(pdv.vMovimento);
        pdv.vIdUsuarioLogado = 2;  // a supervisor: discounts without a release

        // Port 0 lets the system choose a free port, so parallel runs do not collide. The port
        // actually taken is asked from the child process below.
        zel::testing::writeFile(cobrelHome / "Cobrel.ini",
                                "[Servico]\nPorta=0\nSchemasNFe="
                                    + (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string()
                                    + "\nCAFile=" + certs.caPem.string() + "\n");
        zel::testing::writeFile(cobrelHome / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(sefaz.url("")));
        cobrel.emplace(ZEL_COBREL, cobrelHome.path());
        const std::uint16_t porta = cobrel->port();
        ASSERT_NE(porta, 0);
        cliente.emplace(porta);
        ASSERT_TRUE(cliente->connected());
    }

    // The price of 1 is a placeholder that novaVenda overwrites before ringing the item up. PIS
    // and COFINS rates are the same for all products, so the ICMS rule is what sets them apart.
    void produto(int id, const std::string &codigo, const std::string &nome, const std::string &cst, double icms,
                 double reducao, const std::string &cest)
    {
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, NCM, CSOSNICMS, CSTICMS, CFOP, CSTPISCOFINS,"
                   " UNIDADE, CODIGOBARRAS, ORIGEMMERCADORIA, ATIVO, ALIQUOTAICMS, REDUCAOBASEICMS, ALIQUOTAPIS,"
                   " ALIQUOTACOFINS, CEST, TIPONATICMS) VALUES (?, ?, ?, 1, '2202.10.00', '102', ?, '5.102', '01',"
                   " 'UN', 'SEM GTIN', '0', 'T', ?, ?, 1.65, 7.6, ?, '3')",
                   {id, codigo, nome, cst, icms, reducao, cest});
    }

    /// A new sale of `itens` (code, price), as the cashier rings them up.
    void novaVenda(const std::vector<std::pair<std::string, double>> &itens)
    {
        // The sale SetUp opened is still empty at the first call and is used as it is. Later calls
        // mark the previous sale finished and start another.
        if (pdv.vMovimento->Count() > 0) {
            cx.execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", {pdv.vMovimento->Id.GetValue()});
            pdv.IniciaVenda(true);
        }
        for (const auto &[codigo, preco] : itens) {
            // The price must be in the product before the code is entered, as the item is rung up
            // from there.
            cx.execute("UPDATE PRODUTO SET PRECO = ? WHERE CODIGO = ?", {preco, codigo});
            // Fresh for each item, so nothing KeyDown may leave in them reaches the next one.
            int key = keys::Enter;
            std::string ch;
            entry.KeyDown(codigo, key, ch);
        }
    }
    // Discount and surcharge share one entry field, and the flag passed to the confirmation tells
    // them apart: true for the discount. A new discount replaces the earlier one instead of adding
    // to it. Values are typed with a decimal comma.
    void desconto(const std::string &valor)
    {
        entry.edtValorDesc = valor;
        entry.ConfirmaValorDesc(true);
    }
    void acrescimo(const std::string &valor)
    {
        entry.edtValorDesc = valor;
        entry.ConfirmaValorDesc(false);
    }
    double liquido() const { return pdv.vMovimento->ValorLiquido.GetValue(); }

    /// The open sale paid in cash, handed to the invoice service under a
    /// number of its own; its reply.
    std::string emite()
    {
        const int id = pdv.vMovimento->Id.GetValue();
        cx.execute("UPDATE MOVIMENTO SET NUMERO = ?, SERIE = '1', DATAEMISSAO = CURRENT_DATE WHERE ID = ?",
                   {std::to_string(++numero), id});
        // A sale discounted down to 0 has nothing to pay, so it is sent without a payment entry.
        if (liquido() > 0)
            cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, FORMAPAGAMENTOID, VALORLANCAMENTO,"
                       " VALORBAIXADO, STATUS) VALUES (?, 1, 1, ?, ?, 'B')",
                       {id, liquido(), liquido()});
        const auto frames = cliente->request("EnviaNFCe", EnviaNFCe(cx, id), 60s);
        // No reply within the time limit gives an empty text. campo then finds no CStat, and the
        // caller's assertion reports the failure.
        return frames.empty() ? std::string() : frames[0].second;
    }
    // One field of the reply as text, empty when the reply cannot be parsed or lacks the key.
    static std::string campo(const std::string &reply, const std::string &key)
    {
        const auto tree = json::StrToBasicJson(reply);
        const json::TBasicJson *v = tree ? tree->Find(key) : nullptr;
        return v ? v->AsString() : std::string();
    }
};

TEST_F(TributosVendaTest, EveryBaseIsTheItemsNetValueUnderItsOwnRule)
{
    // An empty desconto or acrescimo means that step is left out. vNF is the items' sum less the
    // discount plus the surcharge: in the last case 133.34 - 13.34 + 1.11 = 121.11.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, double>> itens;
        const char *desconto, *acrescimo;
        const char *vNF;
    };
    const std::vector<Case> cases = {
        {"no discount", {{"10", 27.90}, {"11", 17.90}, {"12", 9.99}}, "", "", "55.79"},
        {"sale discount the whole first item", {{"10", 27.90}}, "27,90", "", "0.00"},
        {"sale discount over three rules", {{"10", 27.90}, {"11", 17.90}, {"12", 9.99}}, "10,00", "", "45.79"},
        {"surcharge over three rules", {{"10", 27.90}, {"11", 17.90}, {"12", 9.99}}, "", "3,33", "59.12"},
        {"discount and surcharge", {{"10", 100.00}, {"11", 33.33}, {"12", 0.01}}, "13,34", "1,11", "121.11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        novaVenda(c.itens);
        if (*c.desconto)
            desconto(c.desconto);
        if (*c.acrescimo)
            acrescimo(c.acrescimo);
        const std::string reply = emite();
        ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo") << "\n" << log();
        const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
        EXPECT_EQ(tag(xml, "vNF"), c.vNF);
        const auto violacoes = zel::testing::CheckNfeRules(xml);
        EXPECT_TRUE(violacoes.empty()) << zel::testing::DescribeNfeRuleViolations(violacoes);

        long long vBC = 0, vICMS = 0, vPIS = 0, vCOFINS = 0;
        const auto itens = itensDe(xml);
        ASSERT_EQ(itens.size(), c.itens.size());
        for (std::size_t i = 0; i < itens.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i + 1));
            const ItemNota &it = itens[i];
            // The value the bases are measured against: gross, less the item's share of the
            // discount, plus its share of the surcharge. For the undiscounted coffee this is 2790
            // cents, so its ICMS is 502.2, rounded to 502, and its PIS 46.035, rounded to 46.
            const long long net = cents(it.vProd) - cents(it.vDesc) + cents(it.vOutro);
            const std::string &codigo = c.itens[i].first;
            if (codigo == "10") {
                EXPECT_EQ(cents(it.vBC), net);
                EXPECT_EQ(cents(it.vICMS), std::llround(net * 0.18));
            } else if (codigo == "11") {
                EXPECT_EQ(it.pRedBC, "33.3300");
                // A reduced base may be off by one cent from rounding. For a net of 1790 cents,
                // 1790 * 0.6667 = 1193.39, so 1192 to 1194 is accepted.
                EXPECT_LE(std::llabs(cents(it.vBC) - std::llround(net * (1 - 0.3333))), 1);
            } else {
                // Compared as text on purpose: cents would turn both a missing base and 0.00 into
                // 0.
                EXPECT_EQ(it.vBC, "") << "a substitution item has no own base";
            }
            EXPECT_EQ(cents(it.pisBC), net);
            EXPECT_EQ(cents(it.cofinsBC), net);
            EXPECT_EQ(cents(it.vPIS), std::llround(net * 0.0165));
            vBC += cents(it.vBC);
            vICMS += cents(it.vICMS);
            vPIS += cents(it.vPIS);
            vCOFINS += cents(it.vCOFINS);
        }
        // The totals are read from their own block, because names such as vBC and vPIS also appear
        // in the items and tag would return the first item's.
        const std::string tot = [&] {
            std::smatch m;
            return std::regex_search(xml, m, std::regex("<ICMSTot>(.*?)</ICMSTot>")) ? m[1].str() : "";
        }();
        EXPECT_EQ(cents(tag(tot, "vBC")), vBC);
        EXPECT_EQ(cents(tag(tot, "vICMS")), vICMS);
        EXPECT_EQ(cents(tag(tot, "vPIS")), vPIS);
        EXPECT_EQ(cents(tag(tot, "vCOFINS")), vCOFINS);

        // The sale's own rows carry the same bases as its note.
        auto rows = cx.execute("SELECT BASECALCULOICMS, BASECALCULOPIS FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?"
                               " ORDER BY ID",
                               {pdv.vMovimento->Id.GetValue()});
        // Rows and note items are paired by position, which relies on the rows' ID order being the
        // note's item order. The stored bases may differ from the note by a cent, and the ICMS
        // comparison is left out for an item whose note states no base.
        std::size_t i = 0;
        for (rows.first(); !rows.eof(); rows.next(), ++i) {
            EXPECT_LE(std::llabs(std::llround(rows.getDouble(1) * 100) - cents(itens[i].pisBC)), 1) << i;
            if (!itens[i].vBC.empty())
                EXPECT_LE(std::llabs(std::llround(rows.getDouble(0) * 100) - cents(itens[i].vBC)), 1) << i;
        }
    }
    // The authority ran its own rule check on what it received, so this covers the notes of all
    // the cases above.
    EXPECT_TRUE(sefaz.ruleViolations().empty());
}

// The surcharge takes no share of the discount: the items alone cap it.
TEST_F(TributosVendaTest, TheDiscountCapIsWhatTheItemsCarry)
{
    // Items of 113.29 plus a surcharge of 1.11 make 114.40. A discount of 114,39 is chosen to lie
    // below that total but above the items, so a cap taken from the total would wrongly let it
    // pass.
    novaVenda({{"10", 100.00}, {"11", 13.29}});
    acrescimo("1,11");
    ASSERT_DOUBLE_EQ(liquido(), 114.40);
    desconto("114,39");
    EXPECT_TRUE(msg.saw("Valor do desconto não pode ser maior que o valor da venda !!"));
    // A refused discount leaves the field unset, not set to 0.
    EXPECT_FALSE(pdv.vMovimento->Desconto.GetHasValue());
    // Exactly what the items carry is still accepted. What remains to pay is the surcharge alone,
    // 1.11.
    desconto("113,29");
    EXPECT_DOUBLE_EQ(liquido(), 1.11);
    const std::string reply = emite();
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    EXPECT_EQ(tag(xml, "vNF"), "1.11");
}

// A cancel that would leave the sale's discount above the remaining items
// is refused, saying to reduce the discount first; the sale closes either
// way with its note.
TEST_F(TributosVendaTest, AnItemCancelNeverLeavesTheDiscountAboveTheItems)
{
    // 45.80 less 27.00 gives 18.80. Cancelling item 1 would leave 17.90 of goods under a discount
    // of 27.00, which is why it is refused.
    novaVenda({{"10", 27.90}, {"11", 17.90}});
    desconto("27,00");
    ASSERT_DOUBLE_EQ(liquido(), 18.80);
    // The cashier's item numbers start at 1, the sale's own index at 0: item "1" is the one read
    // back at [0] below.
    entry.edtNumItem = "1";
    EXPECT_FALSE(entry.ConfirmaCancelaItem());
    EXPECT_TRUE(msg.saw("O desconto da venda (27,00) é maior que o valor dos itens que restam (17,90). Reduza o "
                        "desconto da venda (F4) antes de cancelar este item !!"));
    entry.CancelaItem(1);  // the release road meets the same check
    EXPECT_NE((*pdv.vMovimento)[0].Status.GetValue(), "C");
    EXPECT_DOUBLE_EQ(liquido(), 18.80);

    // The limit case: a discount equal to the remaining item is allowed. After the cancel 17.90 -
    // 17.90 leaves 0.00, and the sale still gets its note.
    desconto("17,90");
    entry.edtNumItem = "1";
    EXPECT_TRUE(entry.ConfirmaCancelaItem());
    EXPECT_EQ((*pdv.vMovimento)[0].Status.GetValue(), "C");
    EXPECT_DOUBLE_EQ(liquido(), 0.00);
    const std::string reply = emite();
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    EXPECT_EQ(tag(DecodeBase64(campo(reply, "XmlNfe")), "vNF"), "0.00");

    // Cancelling the item that leaves enough behind needs no change.
    novaVenda({{"10", 27.90}, {"11", 17.90}});
    desconto("10,00");
    // Cancelling item 2 leaves 27.90 of goods, above the discount of 10.00. The 17.90 expected
    // below is 27.90 - 10.00; that it equals the cancelled item's price is a coincidence.
    entry.edtNumItem = "2";
    EXPECT_TRUE(entry.ConfirmaCancelaItem());
    EXPECT_DOUBLE_EQ(liquido(), 17.90);
    const std::string segunda = emite();
    ASSERT_EQ(campo(segunda, "CStat"), "100") << campo(segunda, "XMotivo");
    EXPECT_EQ(tag(DecodeBase64(campo(segunda, "XmlNfe")), "vNF"), "17.90");
}

} // namespace
} // namespace zel::checkout

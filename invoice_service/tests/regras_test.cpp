// The notes the invoice service issues against the authority's business
// rules: payments beyond the value, reduced ICMS bases, totals that must
// add up, tax substitution without CEST. The fake authority refuses every
// note that breaks a rule, as the real one does, and the issued XML is
// checked once more here.

#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/tests/nota_conferida.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/app/home.h"
#include "common/util/base64.h"
#include "common/util/numbers.h"
#include "testing/fake_sefaz.h"
#include "testing/nfe_rules/nfe_rules.h"
#include "testing/sefaz_service_table.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace zel;
using namespace zel::cobrel;
using zel::cobrel::test::campo;
using zel::cobrel::test::conferirNotaEmitida;
using zel::cobrel::test::vendaJson;
using zel::testing::CheckNfeRules;
using zel::testing::FakeSefaz;
using zel::testing::sharedFolder;
using zel::testing::TempDir;
using zel::testing::writeFile;

// Like the fixture for repeated sales, but with the technical contact filled in and a helper that
// issues changed copies of the basic sale and checks each resulting note.
class Regras : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHomeFolder(m_home.path());
        writeFile(m_home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(m_fake.url("")));
        TServiceSettings settings;
        settings.port = 0;
        settings.schemaPackage = sharedFolder() / "nfe-schemas" / "PL_009_V4";
        settings.caFile = zel::testing::testCertificates().caPem;
        settings.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
        m_service = std::make_unique<TServiceNota>(settings, m_home.path(), NovoComponenteNFCe(settings));
        m_service->ServiceStart();
    }
    void TearDown() override
    {
        // Stops the service before the fake and the temporary folder are destroyed along with the
        // fixture's members.
        m_service.reset();
        setHomeFolder({});
    }

    /// Issues the basic sale changed by `change`, with a number of its own.
    std::string emitir(const std::function<void(sale::TNota &)> &change)
    {
        const std::string reply = m_service->EnviarNFCe(
            vendaJson(zel::testing::testCertificates().password, [&](sale::TNota &n) {
                // Numbers start at 201 and are never reused within a test, so a kept note cannot
                // answer in place of a new one. It is set before `change` runs, so a change that
                // sets Numero wins.
                n.Numero = std::to_string(++m_numero);
                change(n);
            }));
        // Broken rules are reported here as non-fatal failures, so callers need not check for
        // them. A refused reply passes through without a check, so callers must test CStat or
        // TipoEmissao themselves.
        conferirNotaEmitida(reply);
        return reply;
    }

    TempDir m_home{"cobrel-regras"};
    FakeSefaz m_fake;
    std::unique_ptr<TServiceNota> m_service;
    int m_numero = 200;
};

/// One item of `valor`, sold at that value.
void umItem(sale::TNota &n, double valor)
{
    auto &item = *n.Itens[0];
    item.Quantidade = 1;
    item.PrecoUnitario = valor;
    item.PrecoTotal = valor;
    n.ValorBruto = valor;
    n.ValorLiquido = valor;
    // Drops the basic sale's own payment, so this must run before any call to `pagamento`, or the
    // rows added would be lost.
    n.Pagamento.clear();
}

// Adds a row without touching the sale's totals. A negative `valor` makes a change row, and
// `transacao` separates debit from credit for cards.
void pagamento(sale::TNota &n, int tipo, double valor, int transacao = 0)
{
    auto &p = n.AddPagto();
    p.TipoPrimitivo = tipo;
    p.ValorBaixado = valor;
    p.ValorOriginal = valor;
    p.TipoTransacaoCartao = transacao;
}

/// The payment group as "tPag vPag" entries and the change.
std::string pagamentosDe(const std::string &xml)
{
    // The lazy `.*?` keeps each match to one payment group; a greedy one would run on to the last.
    // The dot does not match line breaks, so the XML has to be on one line.
    static const std::regex detPag(R"(<detPag>.*?<tPag>(\d+)</tPag>.*?<vPag>([-\d.]+)</vPag>.*?</detPag>)");
    std::string text;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), detPag); it != std::sregex_iterator(); ++it)
        text += (text.empty() ? "" : ", ") + (*it)[1].str() + " " + (*it)[2].str();
    std::smatch troco;
    // Without a vTroco element the text ends after the payments, so an expected string with no
    // "troco" also proves that no change was written.
    if (std::regex_search(xml, troco, std::regex(R"(<vTroco>([-\d.]+)</vTroco>)")))
        text += "; troco " + troco[1].str();
    return text;
}

TEST_F(Regras, PaymentsBeyondTheValueNeverGoToZeroOrBelow)
{
    // Being constexpr and passed by value, these can be used in the lambdas below without a
    // capture; taking them by reference in `pagamento` would break that.
    constexpr int dinheiro = 1, cartao = 3, crediario = 4, debito = 2;
    struct Case {
        const char *name;
        double valor;
        std::function<void(sale::TNota &)> pagamentos;
        const char *esperado;
    };
    const std::vector<Case> cases = {
        {"excess on a small last payment", 133.66,
         [](sale::TNota &n) {
             // Paid 200.50 for 133.66, so 66.84 is over. Taking it off the last row would give
             // 0.50 - 66.84, below zero; it becomes change because there is cash.
             pagamento(n, dinheiro, 200.00);
             pagamento(n, cartao, 0.50, debito);
         },
         "01 200.00, 04 0.50; troco 66.84"},
        {"cash over without a change row", 133.66,
         [](sale::TNota &n) {
             pagamento(n, cartao, 100.00, debito);
             pagamento(n, dinheiro, 50.00);
         },
         "04 100.00, 01 50.00; troco 16.34"},
        {"several cards over", 133.66,
         [](sale::TNota &n) {
             // No cash, so no change: the excess of 16.34 comes off the last card, 50.00 - 16.34 =
             // 33.66.
             pagamento(n, cartao, 100.00);
             pagamento(n, cartao, 50.00);
         },
         "03 100.00, 03 33.66"},
        {"a last card smaller than the excess", 95.00,
         [](sale::TNota &n) {
             // The excess is 15.00. The last card's 10.00 goes entirely and its row disappears,
             // then the remaining 5.00 comes off the first, leaving 95.00.
             pagamento(n, cartao, 100.00);
             pagamento(n, cartao, 10.00, debito);
         },
         "03 95.00"},
        {"change row as sent", 45.00,
         [](sale::TNota &n) {
             pagamento(n, dinheiro, 50.00);
             pagamento(n, dinheiro, -5.00);
         },
         "01 50.00; troco 5.00"},
        {"short: the rest on store credit", 45.00, [](sale::TNota &n) { pagamento(n, dinheiro, 40.00); },
         "01 40.00, 05 5.00"},
        {"a store-credit row of no value", 45.00,
         [](sale::TNota &n) {
             // A row of 0.00 must not reach the note; the cash alone already covers the sale.
             pagamento(n, dinheiro, 45.00);
             pagamento(n, crediario, 0.00);
         },
         "01 45.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = emitir([&](sale::TNota &n) {
            // Must come before the case's payments, since it clears the list.
            umItem(n, c.valor);
            c.pagamentos(n);
        });
        ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
        EXPECT_EQ(pagamentosDe(DecodeBase64(campo(reply, "XmlNfe"))), c.esperado);
    }
    // Covers all the cases at once: the fake keeps what it found in every note sent by this test.
    EXPECT_TRUE(m_fake.ruleViolations().empty());
}

TEST_F(Regras, ReducedBasesAreWrittenToTheCentAndTheTotalsAddThemUp)
{
    struct Item {
        double preco;
        double reducao;   // percent, as the product has it
        const char *vBC;  // as the note writes it
        const char *pRedBC;
    };
    // 10.01 less 61.11% is 3.892889, written 3.89; 25.55 less 33.33% is 17.034185, written 17.03.
    // The first item appears twice so that the lost fractions add up to a cent in the total.
    const std::vector<Item> itens = {
        {10.01, 61.11, "3.89", "61.1100"},
        {10.01, 61.11, "3.89", "61.1100"},
        {25.55, 33.33, "17.03", "33.3300"},
        {7.00, 0, "7.00", ""},
    };
    const std::string reply = emitir([&](sale::TNota &n) {
        // Regime 3 is the normal one, whose items carry the two-digit CST groups that the pattern
        // below looks for, instead of the CSOSN of the basic sale.
        n.FilialCRT = 3;
        // A copy, not a reference, because the list that holds the item is cleared next.
        const auto modelo = *n.Itens[0];
        n.Itens.clear();
        double total = 0;
        for (const Item &i : itens) {
            auto &item = n.AddItem();
            item = modelo;
            item.CstIcms = i.reducao > 0 ? "20" : "00";
            item.TipoNatIcms = "3";
            item.Quantidade = 1;
            item.PrecoUnitario = i.preco;
            item.PrecoTotal = i.preco;
            // The checkout's arithmetic: the base reduced, not rounded.
            item.BaseCalculoIcms = i.preco - i.reducao / 100 * i.preco;
            item.AliquotaIcms = 18;
            item.ValorIcms = RoundValue(18.0 / 100 * item.BaseCalculoIcms, 2);
            total += i.preco;
        }
        n.ValorBruto = n.ValorLiquido = RoundValue(total, 2);
        n.Pagamento.clear();
        pagamento(n, 1, n.ValorLiquido);
    });
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    // Two digits right after ICMS match the item groups such as ICMS00 and ICMS20 but not the
    // ICMSTot totals.
    static const std::regex icms(R"(<ICMS\d\d>(.*?)</ICMS\d\d>)");
    std::size_t n = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), icms); it != std::sregex_iterator(); ++it, ++n) {
        // Guards the index into `itens` against extra groups; the count after the loop catches
        // missing ones.
        ASSERT_LT(n, itens.size());
        const std::string grupo = (*it)[1].str();
        EXPECT_NE(grupo.find(std::string("<vBC>") + itens[n].vBC + "</vBC>"), std::string::npos) << grupo;
        // An empty text marks an item without a reduction, for which the element is not looked up.
        if (*itens[n].pRedBC) {
            EXPECT_NE(grupo.find(std::string("<pRedBC>") + itens[n].pRedBC + "</pRedBC>"), std::string::npos)
                << grupo;
        }
    }
    EXPECT_EQ(n, itens.size());
    // 3.89 + 3.89 + 17.03 + 7.00, not the 31.82 of the unrounded bases.
    EXPECT_NE(xml.find("<ICMSTot><vBC>31.81</vBC>"), std::string::npos) << xml;
}

TEST_F(Regras, ASaleWhoseTotalDisagreesWithItsItemsIsRefusedBeforeTheAuthority)
{
    // The basic sale's items add up to 45.00, so this is a whole unit off, unlike the single cent
    // accepted further down.
    const std::string refused = emitir([](sale::TNota &n) { n.ValorLiquido = 46.00; });
    EXPECT_EQ(campo(refused, "TipoEmissao"), "0");
    EXPECT_NE(campo(refused, "XMotivo").find("difere do total da NFC-e calculado dos itens (45,00)"),
              std::string::npos)
        << refused;
    // Has to be checked before the next sale, which does go to the authority.
    EXPECT_EQ(m_fake.requestCount("Autorizacao"), 0u);

    // A cent apart is the checkout's rounding: the note's own value goes.
    const std::string cent = emitir([](sale::TNota &n) { n.ValorLiquido = 45.01; });
    ASSERT_EQ(campo(cent, "CStat"), "100") << campo(cent, "XMotivo");
    EXPECT_NE(DecodeBase64(campo(cent, "XmlNfe")).find("<vNF>45.00</vNF>"), std::string::npos);
}

TEST_F(Regras, TaxSubstitutionWithoutCestNamesTheProduct)
{
    const std::string refused = emitir([](sale::TNota &n) { n.Itens[0]->CstIcms = "500"; });
    EXPECT_EQ(campo(refused, "TipoEmissao"), "0");
    const std::string motivo = campo(refused, "XMotivo");
    EXPECT_NE(motivo.find("Produto 10 - CAFE 500G: CEST não informado"), std::string::npos) << motivo;
    // The refusal comes from the service itself: without this check, a rejection by the fake could
    // pass for it.
    EXPECT_EQ(m_fake.requestCount("Autorizacao"), 0u);

    const std::string issued = emitir([](sale::TNota &n) {
        n.Itens[0]->CstIcms = "500";
        n.Itens[0]->Cest = "0300700";
    });
    EXPECT_EQ(campo(issued, "CStat"), "100") << campo(issued, "XMotivo");
}

// The checker itself: an issued note passes, and each broken rule of a
// changed copy is named by its code.
TEST_F(Regras, TheCheckerNamesTheRulesABrokenNoteBreaks)
{
    const std::string reply = emitir([](sale::TNota &) {});
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
    // The unchanged note must be free of violations, so that every code found below comes from the
    // one change made.
    ASSERT_TRUE(CheckNfeRules(xml, {cobrel::test::kCscTeste}).empty());

    // Returns the codes in the order the checker reports them, and the comparisons are exact: an
    // additional violation fails a case just as a missing one does.
    const auto codes = [](const std::string &changed, const std::string &csc = {}) {
        std::vector<int> found;
        for (const auto &v : CheckNfeRules(changed, {csc}))
            found.push_back(v.code);
        return found;
    };
    // Changes only the first occurrence in a fresh copy, so the cases do not build on each other.
    // If the text is not found, the test fails and the copy stays as issued.
    const auto replace = [&](const std::string &from, const std::string &to) {
        std::string changed = xml;
        const auto at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
    };
    // The vFrete that follows picks the vProd of the totals, not the item's. At 45.01 it disagrees
    // both with the items' sum and with the note's total, hence two codes.
    EXPECT_EQ(codes(replace("<vProd>45.00</vProd><vFrete>", "<vProd>45.01</vProd><vFrete>")),
              (std::vector<int>{564, 610}));
    // With 45.00 due, 50.00 paid without change is too much, 40.00 below is too little, and change
    // of 1.00 on an exact payment has nothing to come from.
    EXPECT_EQ(codes(replace("<vPag>45.00</vPag>", "<vPag>50.00</vPag>")), (std::vector<int>{866}));
    EXPECT_EQ(codes(replace("<vPag>45.00</vPag>", "<vPag>40.00</vPag>")), (std::vector<int>{865}));
    EXPECT_EQ(codes(replace("</pag>", "<vTroco>1.00</vTroco></pag>")), (std::vector<int>{869}));
    // Turns cash into a credit card without adding the card's own group.
    EXPECT_EQ(codes(replace("<tPag>01</tPag>", "<tPag>03</tPag>")), (std::vector<int>{391}));
    // The quantity no longer fits the item's value: 2 at 15.00 make 30.00, not 45.00.
    EXPECT_EQ(codes(replace("<qCom>3.0000</qCom>", "<qCom>2.0000</qCom>")), (std::vector<int>{629}));
    // Puts a 9 before the number, 201 becoming 9201, so it no longer agrees with the one inside
    // the access key.
    EXPECT_EQ(codes(replace("<nNF>", "<nNF>9")), (std::vector<int>{502}));
    // The note is untouched here; only the CSC differs from the one its QR code was made with.
    EXPECT_EQ(codes(xml, "OUTROCSC"), (std::vector<int>{464}));
    EXPECT_EQ(codes(replace("<CSOSN>102</CSOSN>", "<CSOSN>500</CSOSN>")), (std::vector<int>{806}));
}

} // namespace

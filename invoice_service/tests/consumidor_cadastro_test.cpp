// The cobrel program against the fake tax authority, for the data a note
// takes from the registers: the customer (another state, abroad, a wrong
// CPF or CNPJ), the branch's regime, the products' CFOP and NCM, the
// series, the buyer above the limit, product names with typographic
// characters, the contingency's start and the store-credit payment. What
// the authority would refuse is refused before anything is signed, naming
// what to correct; every note issued passes the schema and the rules.

#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/nota_conferida.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/sefaz_service_table.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zel::cobrel::test::campo;
using zel::cobrel::test::CobrelClient;
using zel::testing::FakeSefaz;
using zel::testing::sharedFolder;
using zel::testing::TempDir;
using zel::testing::writeFile;

const std::string kProgram = std::string(ZEL_BINARY_DIR) + "/invoice_service/cobrel";

/// cobrel as a program on a free port against the fake authority.
class CobrelCadastro : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the real number is known only from the
        // program's banner. The CA file is the test one, and the schemas are the same folder
        // validaEsquema uses.
        writeFile(m_home / "Cobrel.ini", "[Servico]\nPorta=0\nSchemasNFe="
                                             + (sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\nCAFile="
                                             + zel::testing::testCertificates().caPem.string()
                                             + "\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n"
                                               "Email=suporte@zel.com.br\nFone=1140041234\n");
        // The service table must be written before the program starts; it directs the calls for
        // the authority to the fake's address.
        writeFile(m_home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(m_fake.url("")));
        m_cobrel.emplace(std::vector<std::string>{kProgram, "--home", m_home.path().string()});
        // Waiting for the banner also serves as the wait for the program to be up; the port is the
        // number after its last colon. A failed assertion here ends SetUp and skips the test body,
        // but TearDown still runs.
        const std::string banner = m_cobrel->line(20s);
        const auto colon = banner.rfind(':');
        ASSERT_NE(colon, std::string::npos) << banner;
        m_client.emplace(static_cast<std::uint16_t>(std::stoi(banner.substr(colon + 1))));
        ASSERT_TRUE(m_client->connected());
    }
    void TearDown() override
    {
        // The connection is closed before the program is told to stop. The check on m_cobrel
        // covers a SetUp that failed before the program was started.
        m_client.reset();
        if (m_cobrel) {
            m_cobrel->terminate();
            // Being terminated must count as an orderly end: any exit code but 0 fails the test.
            EXPECT_EQ(m_cobrel->waitExit(), 0);
        }
    }

    /// The basic sale changed by `change`, under a number of its own; the
    /// reply, whose note (if any) is checked against the rules.
    std::string emitir(const std::function<void(zel::sale::TNota &)> &change)
    {
        // The number is set before `change` runs, so a case may still override it. The counter
        // goes up first: the first note of a test is 701, and repeated calls do not reuse a
        // number.
        const auto frames = m_client->request("EnviaNFCe", zel::cobrel::test::vendaJson(
                                                               zel::testing::testCertificates().password,
                                                               [&](zel::sale::TNota &n) {
                                                                   n.Numero = std::to_string(++m_numero);
                                                                   change(n);
                                                               }),
                                              60s);
        // A request is answered by two frames, and the reply is the payload of the first. With no
        // frames the reply becomes an empty string, so the test goes on and fails on its
        // expectations and not on a bad index.
        EXPECT_EQ(frames.size(), 2u);
        const std::string reply = frames.empty() ? std::string() : frames[0].second;
        zel::cobrel::test::conferirNotaEmitida(reply);
        return reply;
    }

    /// The note's XML passes the authority's schema (xmllint).
    void validaEsquema(const std::string &xml)
    {
        const auto arquivo = m_home / ("nota-" + std::to_string(m_numero) + ".xml");
        writeFile(arquivo, xml);
        // An authorised note comes wrapped with its protocol in nfeProc, which has a schema of its
        // own; a bare note is checked against the plain one. The wrong choice would fail on the
        // root element.
        const bool proc = xml.find("<nfeProc") != std::string::npos;
        const auto run = zel::testing::runProgram(
            {"xmllint", "--noout", "--schema",
             (sharedFolder() / "nfe-schemas" / "PL_009_V4" / (proc ? "procNFe_v4.00.xsd" : "nfe_v4.00.xsd")).string(),
             arquivo.string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }

    // The order matters at destruction, which runs backwards: client, program, fake authority,
    // then the folder. The program thus never outlives the server and files it uses.
    TempDir m_home{"cobrel-cadastro"};
    FakeSefaz m_fake;
    std::optional<zel::testing::PipedProgram> m_cobrel;
    std::optional<CobrelClient> m_client;
    int m_numero = 700;
};

std::string xmlDe(const std::string &reply)
{
    return zel::DecodeBase64(campo(reply, "XmlNfe"));
}

/// A refusal before anything was signed: no note, never a contingency one.
void recusada(const std::string &reply, const std::string &motivo)
{
    // The reply is checked from several sides: no XML, no contingency, no authorisation, and a
    // reason containing `motivo`. The reason is matched in part, so callers can give just the
    // words that matter.
    EXPECT_EQ(campo(reply, "XmlNfe"), "") << reply;
    EXPECT_NE(campo(reply, "TipoEmissao"), "8");
    EXPECT_NE(campo(reply, "CStat"), "100");
    EXPECT_NE(campo(reply, "XMotivo").find(motivo), std::string::npos) << campo(reply, "XMotivo");
}

/// The text of an element with the XML's quoting undone.
std::string semEntidades(std::string text)
{
    // The ampersand comes last on purpose. Text that was literally "&quot;" is written
    // "&amp;quot;"; undoing the ampersand first would turn it into a quote mark, while this order
    // gives back "&quot;".
    for (const auto &[entidade, caractere] : {std::pair{"&#39;", "'"}, std::pair{"&apos;", "'"},
                                              std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}}) {
        for (auto at = text.find(entidade); at != std::string::npos; at = text.find(entidade, at))
            text.replace(at, std::string(entidade).size(), caractere);
    }
    return text;
}

std::string tag(const std::string &xml, const std::string &name)
{
    // Finds the first element of that name that has only text and no attributes. A missing
    // element, an empty one and one with children all give an empty string, so tests that must
    // tell these apart search the XML directly. Entities are left as they stand.
    std::smatch m;
    if (std::regex_search(xml, m, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        return m[1].str();
    return {};
}

/// A registered customer of the sale, not the walk-in consumer.
void cliente(zel::sale::TNota &n, const std::string &estado, const std::string &documento)
{
    // Only the state and the document vary; the address stays in Rio de Janeiro whatever state is
    // given. ClienteCpf takes a CNPJ or a foreign document as well. The code and name set here are
    // what refusals quote as "Cliente 77 - JOANA SILVA".
    n.ClienteCodigo = "77";
    n.ClienteRazaoSocial = "JOANA SILVA";
    n.ClienteCpf = documento;
    n.ClienteRua = "Rua do Porto";
    n.ClienteNumero = "12";
    n.ClienteBairro = "Centro";
    n.ClienteCidadeNome = "Rio de Janeiro";
    n.ClienteCidadeIbge = "3304557";
    n.ClienteEstado = estado;
    n.ClienteCep = "20000-000";
}

TEST_F(CobrelCadastro, TheCustomerAsTheAuthorityTakesIt)
{
    struct Case {
        const char *name;
        std::function<void(zel::sale::TNota &)> change;
        // When true, `xml` must be set because it is called on the issued note; when false,
        // `motivo` is used and `xml` may stay empty.
        bool emitida;
        const char *motivo;                           // part of the failure's reason
        std::function<void(const std::string &)> xml; // the issued note
    };
    // The refused documents fail for different causes. 529.982.247-25 is valid, so ending in 26
    // breaks the check digits; 111.111.111-11 satisfies the check-digit arithmetic and needs a
    // rule of its own; 1234567 has the length of neither document and is reported as a CPF.
    const std::vector<Case> cases = {
        {"customer registered in another state", [](auto &n) { cliente(n, "RJ", "529.982.247-25"); }, true, "",
         [](const std::string &xml) {
             // A sale over the counter stays an internal operation wherever the customer is
             // registered: destination 1 and a CFOP starting with 5. The CPF loses its punctuation
             // on the way to the XML.
             EXPECT_EQ(tag(xml, "idDest"), "1");
             EXPECT_EQ(tag(xml, "CPF"), "52998224725");
             EXPECT_EQ(tag(xml, "CFOP"), "5102");
         }},
        {"customer abroad", [](auto &n) { cliente(n, "EX", "AB123456"); }, true, "",
         [](const std::string &xml) {
             // State "EX" sends the document to idEstrangeiro with its letters kept, and the
             // Brazilian CPF and address groups are left out altogether.
             EXPECT_EQ(tag(xml, "idDest"), "1");
             EXPECT_EQ(tag(xml, "idEstrangeiro"), "AB123456");
             EXPECT_EQ(xml.find("<CPF>"), std::string::npos);
             EXPECT_EQ(xml.find("<enderDest>"), std::string::npos);
         }},
        {"customer abroad without a document", [](auto &n) { cliente(n, "EX", ""); }, true, "",
         [](const std::string &xml) {
             EXPECT_EQ(tag(xml, "idDest"), "1");
             // The element must be present but empty. tag() would return an empty string for a
             // missing one too, so the raw text is searched.
             EXPECT_NE(xml.find("<idEstrangeiro/>"), std::string::npos) << xml;
         }},
        {"registered CPF with wrong check digits", [](auto &n) { cliente(n, "SP", "529.982.247-26"); }, false,
         "Cliente 77 - JOANA SILVA: CPF 529.982.247-26 inválido", {}},
        {"registered CPF of one repeated digit", [](auto &n) { cliente(n, "SP", "111.111.111-11"); }, false,
         "Cliente 77 - JOANA SILVA: CPF 111.111.111-11 inválido", {}},
        {"registered CNPJ with wrong check digits", [](auto &n) { cliente(n, "SP", "11.222.333/0001-82"); }, false,
         "Cliente 77 - JOANA SILVA: CNPJ 11.222.333/0001-82 inválido", {}},
        {"registered document of neither length", [](auto &n) { cliente(n, "SP", "1234567"); }, false,
         "Cliente 77 - JOANA SILVA: CPF 1234567 inválido", {}},
        {"micro-entrepreneur branch (MEI)",
         [](auto &n) {
             // Regime 4 still uses the Simples Nacional groups, so the tax code has to be one of
             // theirs, here 102.
             n.FilialCRT = 4;
             n.Itens[0]->CstIcms = "102";
         },
         true, "",
         [](const std::string &xml) {
             EXPECT_EQ(tag(xml, "CRT"), "4");
             EXPECT_NE(xml.find("<ICMSSN102>"), std::string::npos) << xml;
             // The ICMSSN102 group carries a CSOSN and no CST, so this 49 belongs to another tax.
             EXPECT_NE(xml.find("<CST>49</CST>"), std::string::npos) << xml;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases sent, so the count below speaks for this case alone.
        m_fake.clearRequests();
        const std::string reply = emitir(c.change);
        if (c.emitida) {
            // An assertion and not an expectation: without an issued note there is no XML for the
            // checks that follow.
            ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
            const std::string xml = xmlDe(reply);
            c.xml(xml);
            validaEsquema(xml);
        } else {
            recusada(reply, c.motivo);
            EXPECT_EQ(m_fake.requestCount("NFeAutorizacao4"), 0u) << "nothing reaches the authority";
        }
    }
    EXPECT_TRUE(m_fake.ruleViolations().empty());

    // Offline, a wrong CPF is still no note: contingency never issues it.
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    // The status change makes the authority unavailable, which would send a valid sale into
    // contingency; the customer's data must be refused before that choice matters.
    recusada(emitir([](auto &n) { cliente(n, "SP", "529.982.247-26"); }), "Cliente 77 - JOANA SILVA");
}

TEST_F(CobrelCadastro, RegistrationErrorsAreRefusedNamingWhatToCorrect)
{
    struct Case {
        const char *name;
        std::function<void(zel::sale::TNota &)> change;
        const char *motivo;  // empty: issued
    };
    // Sets quantity, price, totals and payment to one amount, so the sale still adds up and only
    // the limit can decide the outcome.
    const auto valor = [](zel::sale::TNota &n, double v) {
        auto &item = *n.Itens[0];
        item.Quantidade = 1;
        item.PrecoUnitario = v;
        item.PrecoTotal = v;
        n.ValorBruto = v;
        n.ValorLiquido = v;
        n.Pagamento[0]->ValorBaixado = v;
        n.Pagamento[0]->ValorOriginal = v;
    };
    // Limits are tried on both sides: series 889 passes and 890 does not, 200000.00 passes and one
    // cent more needs a buyer. CFOP and NCM may be typed with dots, as "6.102" and "0901.21", and
    // the refusal repeats them as typed so the user can find them in the register.
    const std::vector<Case> cases = {
        {"interstate CFOP", [](auto &n) { n.Itens[0]->CFOP = "6.102"; },
         "Produto 10 - CAFE 500G: CFOP 6.102 não é de operação interna"},
        {"CFOP of a purchase", [](auto &n) { n.Itens[0]->CFOP = "1102"; },
         "Produto 10 - CAFE 500G: CFOP 1102 não é de operação interna"},
        {"NCM of six digits", [](auto &n) { n.Itens[0]->NCM = "0901.21"; },
         "Produto 10 - CAFE 500G: NCM '0901.21' não tem os 8 dígitos"},
        {"NCM empty", [](auto &n) { n.Itens[0]->NCM = ""; }, "Produto 10 - CAFE 500G: NCM '' não tem os 8 dígitos"},
        {"series 889", [](auto &n) { n.Serie = "889"; }, ""},
        {"series 890", [](auto &n) { n.Serie = "890"; }, "Série 890 da NFC-e fora da faixa permitida (0 a 889)"},
        {"series 999", [](auto &n) { n.Serie = "999"; }, "Série 999 da NFC-e fora da faixa permitida (0 a 889)"},
        {"R$ 200.000,00 without the consumer", [&](auto &n) { valor(n, 200000.00); }, ""},
        {"R$ 200.000,01 without the consumer", [&](auto &n) { valor(n, 200000.01); },
         "passa de R$ 200.000,00: informe o CPF ou o CNPJ do consumidor"},
        {"R$ 200.000,01 with the consumer's CPF",
         [&](auto &n) {
             // The same amount that was refused above passes once a CPF is given, without name or
             // address.
             valor(n, 200000.01);
             n.ClienteCpf = "529.982.247-25";
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clearRequests();
        const std::string reply = emitir(c.change);
        // An empty reason marks a case that must be issued; passed to recusada it would match any
        // message.
        if (std::string(c.motivo).empty()) {
            EXPECT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
            validaEsquema(xmlDe(reply));
        } else {
            recusada(reply, c.motivo);
            EXPECT_EQ(m_fake.requestCount("NFeAutorizacao4"), 0u);
        }
    }
    EXPECT_TRUE(m_fake.ruleViolations().empty());
}

TEST_F(CobrelCadastro, ProductNamesKeepEveryCharacterInPlainForm)
{
    const std::string reply = emitir([](zel::sale::TNota &n) {
        // The first item of a homologation note carries the authority's
        // fixed text: the name goes on the second.
        auto &segundo = n.AddItem();
        // Copying the first item gives the second complete and valid data; only the code, name and
        // approximate taxes are changed.
        segundo = *n.Itens[0];
        segundo.ProdutoCodigo = "11";
        segundo.ProdutoNomeFantasia = "AÇÚCAR ORGÂNICO ½KG – ‘ESPECIAL’ “NOVO” 10×20…";
        segundo.ValorTributoNacional = 0;
        segundo.ValorTributoEstadual = 0;
        // Two items of 45 make 90. The sale's totals and the payment must follow the added item,
        // or the note would not add up.
        n.ValorBruto = n.ValorLiquido = 90;
        n.Pagamento[0]->ValorBaixado = n.Pagamento[0]->ValorOriginal = 90;
    });
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = xmlDe(reply);
    std::vector<std::string> nomes;
    static const std::regex xProd("<xProd>([^<]*)</xProd>");
    // Names are gathered in document order, which is item order, and their entities are undone,
    // because quotes in a name may be written as entities in the XML.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), xProd); it != std::sregex_iterator(); ++it)
        nomes.push_back(semEntidades((*it)[1].str()));
    ASSERT_EQ(nomes.size(), 2u) << xml;
    // One character may become several: the half sign turns into "1/2" and the ellipsis into three
    // dots. Accents are dropped, the dash and curly quotes become ASCII, and the multiplication
    // sign becomes "x".
    EXPECT_EQ(nomes[1], "ACUCAR ORGANICO 1/2KG - 'ESPECIAL' \"NOVO\" 10x20...");
    validaEsquema(xml);
}

TEST_F(CobrelCadastro, ContingencyStartsOnceUntilANormalNote)
{
    // The authority answers that it is paralysed, so notes are issued offline, with tpEmis 9 and
    // the start of the contingency in dhCont.
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    const std::string primeira = xmlDe(emitir([](auto &) {}));
    ASSERT_EQ(tag(primeira, "tpEmis"), "9") << primeira;
    // The times in the XML have whole seconds; a pause of just over one second ensures that the
    // second note's dhEmi differs from the shared dhCont checked below.
    std::this_thread::sleep_for(1100ms);  // the next note's dhEmi a second later
    const std::string segunda = xmlDe(emitir([](auto &) {}));
    ASSERT_EQ(tag(segunda, "tpEmis"), "9");
    EXPECT_EQ(tag(segunda, "dhCont"), tag(primeira, "dhCont")) << "the moment the service went offline";
    EXPECT_NE(tag(segunda, "dhEmi"), tag(segunda, "dhCont"));
    // Compared as text: date, time and offset have a fixed width, so with the same offset
    // alphabetical order is time order.
    EXPECT_LE(tag(primeira, "dhCont"), tag(primeira, "dhEmi"));

    m_fake.setStatus(FakeSefaz::Status::Operating107);
    // A note issued normally is what closes the contingency, so the next outage has to record a
    // new start.
    EXPECT_EQ(tag(xmlDe(emitir([](auto &) {})), "tpEmis"), "1");
    // Without this pause the new start could fall in the same second as the first one, and the
    // strict comparison at the end could fail.
    std::this_thread::sleep_for(1100ms);
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    const std::string depois = xmlDe(emitir([](auto &) {}));
    ASSERT_EQ(tag(depois, "tpEmis"), "9");
    EXPECT_GT(tag(depois, "dhCont"), tag(primeira, "dhCont")) << "a new contingency after a normal note";
}

// A status check that times out (3 s) ends after the note was issued:
// contingency begins when the check began, never after the note it covers.
TEST_F(CobrelCadastro, TheFirstNoteAfterATimedOutCheckBeganContingencyNoLaterThanItself)
{
    // The delay is far longer than the check's limit, so the check ends by timing out and not by
    // an answer.
    m_fake.setStatus(FakeSefaz::Status::Slow, 60000);
    const std::string primeira = xmlDe(emitir([](auto &) {}));
    ASSERT_EQ(tag(primeira, "tpEmis"), "9") << primeira;
    ASSERT_FALSE(tag(primeira, "dhCont").empty()) << primeira;
    // The same offset: the texts order as the moments do.
    EXPECT_LE(tag(primeira, "dhCont"), tag(primeira, "dhEmi"));
    // The second note repeats the start recorded for the first, even if the slow check has ended
    // in between.
    const std::string segunda = xmlDe(emitir([](auto &) {}));
    EXPECT_EQ(tag(segunda, "dhCont"), tag(primeira, "dhCont"));
    EXPECT_LE(tag(segunda, "dhCont"), tag(segunda, "dhEmi"));
}

TEST_F(CobrelCadastro, TheSalesOwnInstalmentIsStoreCredit)
{
    const std::string reply = emitir([](zel::sale::TNota &n) {
        // The sale's own instalment, settled in the sale: no payment form.
        n.Pagamento[0]->TipoPrimitivo = 0;
    });
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = xmlDe(reply);
    // Payment form 05 is store credit. The description in xPag belongs to the form "others", so it
    // must be absent here.
    EXPECT_EQ(tag(xml, "tPag"), "05");
    EXPECT_EQ(xml.find("<xPag>"), std::string::npos);
}

} // namespace

namespace {

std::string trocado(std::string xml, const std::string &de, const std::string &para)
{
    // Changes only the first occurrence. Text that is not found fails the test, since the case
    // would otherwise run on an unaltered note and prove nothing.
    const auto at = xml.find(de);
    EXPECT_NE(at, std::string::npos) << de;
    if (at != std::string::npos)
        xml.replace(at, de.size(), para);
    return xml;
}

// The rule checker the fake authority refuses by: a note the service
// issues passes; the same note with one field as the authority refuses it
// breaks that rule.
TEST_F(CobrelCadastro, TheRuleCheckerRefusesWhatTheAuthorityWould)
{
    // The normal regime with full ICMS, PIS and COFINS puts into the note the bases, rates and
    // values that the cases below alter. The CPF is there so that the last case can take it out.
    const std::string reply = emitir([](zel::sale::TNota &n) {
        cliente(n, "RJ", "529.982.247-25");
        n.FilialCRT = 3;
        auto &item = *n.Itens[0];
        item.CstIcms = "00";
        item.TipoNatIcms = "3";
        // The amounts agree with each other: 18% of 45 is 8.10, 1.65% is 0.7425 and rounds to
        // 0.74, and 7.6% is 3.42. Any mismatch found later therefore comes from the altered field.
        item.AliquotaIcms = 18;
        item.BaseCalculoIcms = 45;
        item.ValorIcms = 8.10;
        item.CstPis = "01";
        item.AliquotaPis = 1.65;
        item.BaseCalculoPis = 45;
        item.ValorPis = 0.74;
        item.AliquotaCofins = 7.6;
        item.BaseCalculoCofins = 45;
        item.ValorCofins = 3.42;
    });
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = xmlDe(reply);
    struct Case {
        const char *name;
        std::string xml;
        int code;
        const char *text;
    };
    // The altered copies go straight to the checker, not through the program. The base 45.00
    // appears for more than one tax, so the search text includes the rate tag after it to pick the
    // right one. The last case needs both edits: an amount over the limit, and no CPF.
    const std::vector<Case> cases = {
        {"interstate", trocado(xml, "<idDest>1</idDest>", "<idDest>2</idDest>"), 707, "operação interestadual"},
        {"CFOP 6102", trocado(xml, "<CFOP>5102</CFOP>", "<CFOP>6102</CFOP>"), 725, "CFOP inválido"},
        {"NCM of 6 digits", trocado(xml, "<NCM>09012100</NCM>", "<NCM>090121</NCM>"), 777, "NCM completo"},
        {"series 890", trocado(xml, "<serie>1</serie>", "<serie>890</serie>"), 266, "fora da faixa"},
        {"ICMS base above the net value", trocado(xml, "<vBC>45.00</vBC><pICMS>", "<vBC>46.00</vBC><pICMS>"), 0,
         "Base de cálculo do ICMS difere"},
        {"ICMS not the base times the rate", trocado(xml, "<vICMS>8.10</vICMS><", "<vICMS>8.20</vICMS><"), 528,
         "Valor do ICMS difere"},
        {"PIS base above the net value", trocado(xml, "<vBC>45.00</vBC><pPIS>", "<vBC>50.00</vBC><pPIS>"), 0,
         "Base de cálculo do PIS difere"},
        {"above the limit without the buyer",
         trocado(trocado(xml, "<vNF>45.00</vNF>", "<vNF>200000.01</vNF>"), "<CPF>52998224725</CPF>", ""), 750,
         "destinatário não identificado"},
    };
    // The unaltered note must pass first; otherwise a violation found below could have been there
    // before the edit.
    EXPECT_TRUE(zel::testing::CheckNfeRules(xml).empty())
        << zel::testing::DescribeNfeRuleViolations(zel::testing::CheckNfeRules(xml));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = zel::testing::CheckNfeRules(c.xml);
        // One edit may break other rules too, so the expected violation only has to be among those
        // found. Code and text must match on the same entry, and a code of 0 is compared like any
        // other, not taken as "any code".
        const bool hit = std::any_of(found.begin(), found.end(), [&](const auto &v) {
            return v.code == c.code && v.message.find(c.text) != std::string::npos;
        });
        EXPECT_TRUE(hit) << zel::testing::DescribeNfeRuleViolations(found);
    }
}

} // namespace

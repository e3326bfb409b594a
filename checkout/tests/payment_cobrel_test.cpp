// The whole road of one NFC-e sale, offscreen: the sale screen closes it,
// the payment screen takes the cash, the invoice service program (cobrel)
// issues the invoice against the fake tax authority on loopback, and the
// answer prints the receipt, finishes the sale and starts the next one.

#include "checkout/forms/frm_pdv.h"
#include "checkout/sale/money_text.h"
#include "checkout/tests/sale_test_support.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "common/datamodule/dm_conexao.h"
#include "common/net/server_listener.h"
#include "common/util/cript_senha.h"
#include "common/util/numbers.h"
#include "common/util/switches.h"
#include "testing/fake_sefaz.h"
#include "testing/plan_log.h"
#include "testing/qt/dialog_driver.h"
#include "testing/run_program.h"
#include "testing/test_certificates.h"
#include "testing/cobrel_child.h"
#include "testing/loopback_port.h"
#include "testing/sefaz_service_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <regex>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

/// cobrel in the foreground on a free port of 127.0.0.1, killed at the end.
struct Cobrel : zel::testing::CobrelChild {
    explicit Cobrel(const std::filesystem::path &home) : CobrelChild(ZEL_COBREL, home) {}
};

class CobrelSaleTest : public ::testing::Test, public SaleFixture {
protected:
    zel::testing::TempDir cobrelHome{"zel-cobrel"};
    std::string gaveta = (home.path() / "gaveta").string();

    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        clock.setSleepHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        const auto &certs = zel::testing::testCertificates();
        // The test store, with its real certificate and the CSC.
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ?, FILIALCNPJ = ?, FILIALINSCRICAOESTADUAL = '111111111111',"
                   " FILIALRUA = 'Rua das Flores', FILIALNUMERO = '100', FILIALBAIRRO = 'Centro', FILIALCEP = '01001000',"
                   " FILIALCIDADENOME = 'Sao Paulo', FILIALCIDADEIBGE = '3550308', FILIALESTADO = 'SP',"
                   " FILIALTELEFONE = '1133334444', FILIALAMBIENTENFE = 2, FILIALCODIGOREGIMETRIBUTARIO = 1,"
                   " CODIGOTOKEN = '0123456789ABCDEF', NUMEROTOKEN = 1 WHERE ID = 1",
                   {gaveta, certs.cnpj});
        zel::testing::seed::StoreCertificate(cx);
        for (const auto &[codigo, nome] : {std::pair{"10", "CAFE 500G"}, std::pair{"11", "ACUCAR 1KG"}})
            cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, NCM, CSOSNICMS, CSTICMS, CFOP, CSTPISCOFINS,"
                       " UNIDADE, CODIGOBARRAS, ORIGEMMERCADORIA, ATIVO) VALUES (?, ?, ?, 1, '0901.21.00', '102', '00',"
                       " '5.102', '49', 'UN', 'SEM GTIN', '0', 'T')",
                       {std::stoi(codigo), std::string(codigo), std::string(nome)});
        openSession(0);
        // The sale interrupted with its two items and the discount; the
        // screen recovers it.
        const int id = insertSale("1", "I");
        cx.execute("UPDATE MOVIMENTO SET VALORBRUTO = 100, DESCONTO = 10, VALORLIQUIDO = 90, CLIENTECODIGO = '1',"
                   " CLIENTEID = 1, USUARIOID = 1, DATAEMISSAO = CURRENT_DATE WHERE ID = ?",
                   {id});
        int seq = 1;
        for (const auto &[codigo, preco] : {std::pair{"10", 60.0}, std::pair{"11", 40.0}})
            cx.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                       " PRECOUNITARIO, PRECOTOTAL, STATUS) VALUES (?, ?, ?, ?, 1, ?, ?, 'F')",
                       {seq++, id, std::stoi(codigo), std::string(codigo), preco, preco});
        venda = id;

        zel::testing::writeFile(cobrelHome / "Cobrel.ini",
                                "[Servico]\nPorta=0\nSchemasNFe=" +
                                    (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string() +
                                    "\nCAFile=" + certs.caPem.string() + "\n");
    }
    void TearDown() override
    {
        servico.reset();
        link.reset();
        SetRetornoNota({});
        SetInvoiceServicePort(2525);
    }
    /// The invoice service started against `sefaz`; its port, 0 when it
    /// did not come up.
    std::uint16_t iniciaCobrel(zel::testing::FakeSefaz &sefaz)
    {
        zel::testing::writeFile(cobrelHome / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(sefaz.url("")));
        cobrel.emplace(cobrelHome.path());
        return cobrel->port();
    }
    /// The invoice service started against `sefaz`, the link pointed at it
    /// and the sale screen's context (`servico`) over the link.
    void ligaServico(zel::testing::FakeSefaz &sefaz)
    {
        const std::uint16_t porta = iniciaCobrel(sefaz);
        ASSERT_NE(porta, 0);
        SetInvoiceServiceHost("127.0.0.1");
        SetInvoiceServicePort(porta);
        link = std::make_unique<TDMConexao>();
        link->ConexaoParams() = db.params();
        servico = std::make_unique<TPdvContext>(
            TPdvContext{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }});
        servico->dm = link.get();
        servico->esperaNotaMs = 300000;  // the sale's clock: about 30 s of real time
    }
    /// The sale screen against the service on `sefaz`, shown with the
    /// interrupted sale recovered.
    std::unique_ptr<TfrmPDV> telaComAVenda(zel::testing::FakeSefaz &sefaz)
    {
        ligaServico(sefaz);
        if (!servico)
            return nullptr;
        auto tela = std::make_unique<TfrmPDV>(*servico);
        tela->show();
        EXPECT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
        EXPECT_TRUE(tela->Venda().vMovimento && tela->Venda().vMovimento->Id.GetValue() == venda);
        return tela;
    }
    std::optional<Cobrel> cobrel;
    std::unique_ptr<TDMConexao> link;
    std::unique_ptr<TPdvContext> servico;
    int venda = 0;
};

/// Pays the sale on screen with 150 in cash and answers Yes.
void pagaEmDinheiro(TfrmPDV &tela, ScriptedMsgBox &msg)
{
    DialogDriver driver;
    driver.Expect("frmRecebimentoVenda", [](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil(
            [&] { return w->findChild<QLineEdit *>("edtRestante")->text() == "90,00"; }));
        w->findChild<QListView *>("lvFormasPagto")->setFocus();
        DialogDriver::Key(w, Qt::Key_Return);
        w->findChild<QLineEdit *>("edtValorReceber")->selectAll();
        DialogDriver::Type(w, "150");
        DialogDriver::Key(w, Qt::Key_Return);
    });
    msg.answers = {dr::Yes};
    QTest::keyClick(tela.findChild<QWidget *>("edtPesProduto"), Qt::Key_F11);
    EXPECT_EQ(driver.Pending(), 0);
}

TEST_F(CobrelSaleTest, CashSaleIsAuthorizedPrintedAndTheNextSaleStarts)
{
    zel::testing::FakeSefaz sefaz;
    ASSERT_NO_FATAL_FAILURE(ligaServico(sefaz));
    TfrmPDV tela(*servico);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    auto &v = tela.Venda();
    ASSERT_EQ(v.vMovimento->Id.GetValue(), venda) << "the interrupted sale is recovered";
    ASSERT_DOUBLE_EQ(v.vMovimento->ValorLiquido.GetValue(), 90);

    pagaEmDinheiro(tela, msg);
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
    auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {venda});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_EQ(nfe.getInt(0), 1);
    EXPECT_EQ(nfe.getString(1), "100");
    const auto bytes = nfe.value("XMLNFE").asBytes();
    const std::string xml(bytes.begin(), bytes.end());
    // The sale discount split over the items and stated whole.
    EXPECT_NE(xml.find("<vDesc>6.00</vDesc>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<vDesc>4.00</vDesc>"), std::string::npos);
    EXPECT_NE(xml.find("<vDesc>10.00</vDesc>"), std::string::npos);
    EXPECT_NE(xml.find("<vNF>90.00</vNF>"), std::string::npos);

    auto lancamentos = cx.execute(
        "SELECT VALORBAIXADO, VALORLANCAMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID", {venda});
    std::vector<std::pair<double, double>> rows;
    for (lancamentos.first(); !lancamentos.eof(); lancamentos.next())
        rows.emplace_back(lancamentos.getDouble(0), lancamentos.getDouble(1));
    EXPECT_EQ(rows, (std::vector<std::pair<double, double>>{{150, 150}, {-60, 0}}));
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    EXPECT_EQ(tela.findChild<QLabel *>("lblTotalTroco")->text(), "60,00");
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), venda) << "the next sale is ready";
    EXPECT_EQ(tela.focusWidget(), tela.findChild<QWidget *>("edtPesProduto"));

    // The invoice as the tax authority's schema and an outside signature
    // checker see it.
    const auto arquivo = home.path() / "nfce.xml";
    zel::testing::writeFile(arquivo, xml);
    const auto schema = zel::testing::runProgram(
        {"xmllint", "--noout", "--schema",
         (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4" / "procNFe_v4.00.xsd").string(),
         arquivo.string()});
    EXPECT_EQ(schema.exitCode, 0) << schema.output;
    const auto assinatura = zel::testing::runProgram(
        {"xmlsec1", "--verify", "--trusted-pem", zel::testing::testCertificates().caPem.string(), "--id-attr:Id",
         "http://www.portalfiscal.inf.br/nfe:infNFe", arquivo.string()});
    EXPECT_EQ(assinatura.exitCode, 0) << assinatura.output;
    v.vSairSemLimpar = true;
}

// The same road on a checkout keeping a few thousand sales: the start, the
// hand-off to the invoice service program, its answer stored with the
// items' figures, the receipt and the next sale, with every statement the
// checkout and the service prepare checked.
class KeptSalesCobrelTest : public CobrelSaleTest {
protected:
    void SetUp() override
    {
        CobrelSaleTest::SetUp();
        zel::testing::seed::OlderSales(cx, 3000);
        cx.execute("UPDATE MOVIMENTO SET NUMERO = '3001' WHERE ID = ?", {venda});
        cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '3001' WHERE ID = 1");
    }
};

TEST_F(KeptSalesCobrelTest, NoStatementOfTheHandOffReadsAGrowingTableWhole)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::PlanLog planos;
    zel::testing::FakeSefaz sefaz;
    const auto tela = telaComAVenda(sefaz);
    ASSERT_TRUE(tela && !HasFailure());
    pagaEmDinheiro(*tela, msg);
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F") << log();
    EXPECT_EQ(cx.execute("SELECT CSTAT FROM NFE WHERE MOVIMENTOID = ?", {venda}).getString(0), "100");
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    tela->Venda().vSairSemLimpar = true;

    EXPECT_TRUE(planos.Saw("FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?")) << "the answer's figures were stored";
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

// Another sale's note already holds the sale's series and number at the
// invoice service (a database brought back from a backup, two checkouts
// on one series). The service refuses the sale before signing; the
// checkout moves the numbering past the used number and sends the sale
// again, which gets its own note.
TEST_F(CobrelSaleTest, ASaleWhoseNumberAnotherSaleHoldsGetsItsOwnNoteUnderTheNextNumber)
{
    zel::testing::FakeSefaz sefaz;
    sefaz.setDuplicateCheck(true);
    ASSERT_NO_FATAL_FAILURE(ligaServico(sefaz));
    // Other sales' notes hold the numbers the closing can give this sale
    // next, one after the other.
    const long long numero = std::stoll(cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0));
    std::set<long long> usados;
    {
        zel::cobrel::test::CobrelClient outro(InvoiceServicePort());
        ASSERT_TRUE(outro.connected());
        for (long long n = numero; n < numero + 3; ++n) {
            const auto frames = outro.request(
                "EnviaNFCe",
                zel::cobrel::test::vendaJson(zel::testing::testCertificates().password,
                                             [&](zel::sale::TNota &nota) {
                                                 nota.Id = 900000 + static_cast<int>(n);
                                                 nota.Numero = std::to_string(n);
                                             }),
                std::chrono::seconds(60));
            ASSERT_EQ(frames.size(), 2u);
            ASSERT_EQ(zel::cobrel::test::campo(frames[0].second, "CStat"), "100") << frames[0].second;
            usados.insert(n);
        }
    }
    TfrmPDV tela(*servico);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    ASSERT_EQ(tela.Venda().vMovimento->Id.GetValue(), venda);
    pagaEmDinheiro(tela, msg);

    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
    const std::string novo = cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0);
    EXPECT_EQ(usados.count(std::stoll(novo)), 0u) << novo;
    EXPECT_NE(log().find("já foi usado por outra venda no serviço de emissão de nota; enviada de novo com o número " + novo),
              std::string::npos)
        << log();
    auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {venda});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_EQ(nfe.getInt(0), 1) << log();
    EXPECT_EQ(nfe.getString(1), "100");
    const auto bytes = nfe.value("XMLNFE").asBytes();
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("<nNF>" + novo + "</nNF>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<cNF>" + std::string(8 - std::to_string(venda).size(), '0') + std::to_string(venda) + "</cNF>"),
              std::string::npos)
        << "the sale's own note";
    // The refused attempts never reached the authority: one note each.
    EXPECT_EQ(sefaz.requestCount("NFeAutorizacao4"), usados.size() + 1);
    EXPECT_EQ(sefaz.authorizations().size(), usados.size() + 1);
    for (const auto &m : msg.shown)
        EXPECT_EQ(m.find("Falha na emissão da Nota"), std::string::npos) << m;
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    // The next sale's number comes after it.
    ASSERT_NE(tela.Venda().vMovimento, nullptr);
    EXPECT_GT(std::stoll(tela.Venda().vMovimento->Numero.GetValue()), std::stoll(novo));
    tela.Venda().vSairSemLimpar = true;
}

// A sale the invoice service cannot take (its environment is neither
// production nor homologation): the reason is stored on the sale's NFE row
// and the cashier reads it.
TEST_F(CobrelSaleTest, ADataErrorIsStoredOnTheSaleAndShownToTheCashier)
{
    zel::testing::FakeSefaz sefaz;
    ASSERT_NO_FATAL_FAILURE(ligaServico(sefaz));
    cx.execute("UPDATE PONTOVENDA SET FILIALAMBIENTENFE = 3 WHERE ID = 1");
    TfrmPDV tela(*servico);
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Venda().vMovimento != nullptr; }));
    pagaEmDinheiro(tela, msg);

    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
    auto nfe = cx.execute("SELECT STATUSNFE, XMOTIVO FROM NFE WHERE MOVIMENTOID = ?", {venda});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_NE(nfe.getInt(0), 1);
    const std::string motivo = nfe.getString(1);
    EXPECT_NE(motivo.find("Ambiente da NFC-e (FilialAmbienteNFe) inválido: 3"), std::string::npos) << motivo;
    bool mostrado = false;
    for (const auto &m : msg.shown)
        mostrado |= m.find("Falha na emissão da Nota. Venda Finalizada !!") != std::string::npos
                    && m.find("FilialAmbienteNFe") != std::string::npos;
    EXPECT_TRUE(mostrado) << log();
    EXPECT_EQ(sefaz.requests().size(), 0u);
    tela.Venda().vSairSemLimpar = true;
}

// The sale's discount and surcharge shared over its items as the invoice
// states them: rounded one by one, the shares of many small items can add
// up to more than the sale's figure. No share may then go negative or above
// its item's value, and the shares must add up exactly, or the invoice is
// refused and the sale ends with the plain document.
struct ShareCase {
    const char *name;
    std::vector<std::pair<int, double>> items;  // how many, at what price
    double desconto;
    double despesa;
};

void PrintTo(const ShareCase &c, std::ostream *os) { *os << c.name; }

class ShareSaleTest : public CobrelSaleTest, public ::testing::WithParamInterface<ShareCase> {
protected:
    /// The interrupted sale rewritten with the case's items and figures, the
    /// surcharge spread over the items as the item entry keeps it.
    void vendaDoCaso(const ShareCase &c)
    {
        cx.execute("DELETE FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?", {venda});
        long long brutoCentavos = 0;
        for (const auto &[quantos, preco] : c.items)
            brutoCentavos += quantos * Centavos(preco);
        const double bruto = brutoCentavos / 100.0;
        cx.execute("UPDATE MOVIMENTO SET VALORBRUTO = ?, DESCONTO = ?, DESPESA = ?, VALORLIQUIDO = ? WHERE ID = ?",
                   {bruto, c.desconto, c.despesa, RoundValue(bruto - c.desconto + c.despesa, 2), venda});
        int seq = 1;
        for (const auto &[quantos, preco] : c.items)
            for (int i = 0; i < quantos; ++i)
                cx.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE,"
                           " PRECOUNITARIO, PRECOTOTAL, RATEIODESPESA, STATUS) VALUES (?, ?, 10, '10', 1, ?, ?, ?, 'F')",
                           {seq++, venda, preco, preco, RoundValue(c.despesa * preco / bruto, 6)});
    }
};

/// Cents of a decimal element's text.
long long centavosDe(const std::string &texto) { return Centavos(std::stod(texto)); }

TEST_P(ShareSaleTest, SharesAreNeverNegativeAddUpAndTheNoteIsAuthorised)
{
    const ShareCase &c = GetParam();
    vendaDoCaso(c);
    zel::testing::FakeSefaz sefaz;
    const auto pTela = telaComAVenda(sefaz);
    ASSERT_TRUE(pTela && !HasFailure());
    TfrmPDV &tela = *pTela;

    DialogDriver driver;
    driver.Expect("frmRecebimentoVenda", [](QWidget *w) {
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !w->findChild<QLineEdit *>("edtRestante")->text().isEmpty(); }));
        w->findChild<QListView *>("lvFormasPagto")->setFocus();
        DialogDriver::Key(w, Qt::Key_Return);  // cash
        DialogDriver::Key(w, Qt::Key_Return);  // the amount due, offered
    });
    msg.answers = {dr::Yes};
    QTest::keyClick(tela.findChild<QWidget *>("edtPesProduto"), Qt::Key_F11);
    EXPECT_EQ(driver.Pending(), 0);
    tela.Venda().vSairSemLimpar = true;

    auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, XMOTIVO, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {venda});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_EQ(nfe.getString(1), "100") << nfe.getString(2);
    EXPECT_EQ(nfe.getInt(0), 1);
    const auto bytes = nfe.value("XMLNFE").asBytes();
    const std::string xml(bytes.begin(), bytes.end());

    // Each item's share within 0 and its value; the sums the sale's figures.
    static const std::regex det("<det nItem=\"[0-9]+\">(.*?)</det>");
    static const std::regex vProd("<vProd>([0-9.]+)</vProd>");
    static const std::regex vDesc("<vDesc>(-?[0-9.]+)</vDesc>");
    static const std::regex vOutro("<vOutro>(-?[0-9.]+)</vOutro>");
    long long somaDesc = 0, somaOutro = 0;
    int itens = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), det); it != std::sregex_iterator(); ++it, ++itens) {
        const std::string bloco = (*it)[1];
        std::smatch m;
        ASSERT_TRUE(std::regex_search(bloco, m, vProd)) << bloco;
        const long long prod = centavosDe(m[1]);
        if (std::regex_search(bloco, m, vDesc)) {
            const long long d = centavosDe(m[1]);
            EXPECT_GE(d, 0) << "item " << itens + 1;
            EXPECT_LE(d, prod) << "item " << itens + 1;
            somaDesc += d;
        }
        if (std::regex_search(bloco, m, vOutro)) {
            EXPECT_GE(centavosDe(m[1]), 0) << "item " << itens + 1;
            somaOutro += centavosDe(m[1]);
        }
    }
    int esperados = 0;
    for (const auto &[quantos, preco] : c.items)
        esperados += quantos;
    EXPECT_EQ(itens, esperados);
    EXPECT_EQ(somaDesc, Centavos(c.desconto));
    EXPECT_EQ(somaOutro, Centavos(c.despesa));
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ShareSaleTest,
    ::testing::Values(
        // 30 shares of 0.80 round to 0.03 each: 0.10 too much.
        ShareCase{"many_items_small_surcharge", {{30, 3.00}}, 0, 0.80},
        // 40 shares of 0.62 round to 0.02 each; the last item of 0.09 takes none.
        ShareCase{"small_last_item_sale_discount", {{40, 27.90}, {1, 0.09}}, 0.62, 0},
        ShareCase{"two_hundred_items_both", {{199, 4.99}, {1, 0.05}}, 3.33, 5.55}),
    [](const auto &info) { return std::string(info.param.name); });

// A card-paid sale whose checkout stopped after handing it to the invoice
// service: the card was confirmed with the TEF manager, so the sale keeps
// its entries and number and is finished through the closing road at the
// next start.
class ResumedSaleTest : public CobrelSaleTest {
protected:
    void SetUp() override
    {
        CobrelSaleTest::SetUp();
        cx.execute("UPDATE MOVIMENTO SET STATUS = 'E', NUMERO = '7' WHERE ID = ?", {venda});
        cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '7' WHERE ID = 1");
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, STATUS, VALORLANCAMENTO,"
                   " VALORBAIXADO, NUMERONSU, NUMEROAUTORIZACAO) VALUES (1, ?, 2, 'B', 90, 90, '123456', 'AUT77')",
                   {venda});
        cartao = count("SELECT MAX(ID) FROM LANCAMENTO");
    }
    /// The screen started against the service on `porta`; the resume runs
    /// in its start.
    std::unique_ptr<TfrmPDV> inicia(std::uint16_t porta)
    {
        SetInvoiceServiceHost("127.0.0.1");
        SetInvoiceServicePort(porta);
        dm = std::make_unique<TDMConexao>();
        dm->ConexaoParams() = db.params();
        const auto ligado = [this] { return dm->Listenner() && dm->Listenner()->IsConnected(); };
        if (!caiDepois) {
            EXPECT_TRUE(DialogDriver::WaitUntil(ligado, std::chrono::seconds(20)));
        }
        contexto = std::make_unique<TPdvContext>(
            TPdvContext{cx, module, msg, clock,
                        // Up at the start; `caiDepois`: gone by the time the sale is sent.
                        [this, ligado] { return caiDepois || ligado(); },
                        db.file().string(), [] { return 1; }});
        contexto->dm = dm.get();
        contexto->esperaNotaMs = 300000;
        auto tela = std::make_unique<TfrmPDV>(*contexto);
        tela->show();
        EXPECT_TRUE(DialogDriver::WaitUntil([&] {
            return tela->Venda().vMovimento && tela->Venda().vMovimento->Id.GetValue() != venda;
        }, std::chrono::seconds(60)));
        return tela;
    }
    /// What stays of the sale: its status, its entries and the operator's
    /// one message about it.
    void finalizadaComOCartao(TfrmPDV &tela, const std::string &proximoNumero)
    {
        EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F") << log();
        EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(venda)), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMERONSU = '123456' AND ID = " +
                        std::to_string(cartao)),
                  1);
        int avisos = 0;
        for (const auto &m : msg.shown)
            avisos += m.find("A venda 7, interrompida") != std::string::npos;
        EXPECT_EQ(avisos, 1);
        EXPECT_FALSE(msg.saw("A última venda pendente foi recuperada !!"));
        // The resumed number is never given again.
        ASSERT_NE(tela.Venda().vMovimento, nullptr);
        EXPECT_EQ(tela.Venda().vMovimento->Numero.GetValue(), proximoNumero);
        EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
        tela.Venda().vSairSemLimpar = true;
    }
    int cartao = 0;
    bool caiDepois = false;
    std::unique_ptr<TDMConexao> dm;
    std::unique_ptr<TPdvContext> contexto;
};

TEST_F(ResumedSaleTest, IsSentAgainAuthorisedAndPrintedWithItsCardKept)
{
    zel::testing::FakeSefaz sefaz;
    const std::uint16_t porta = iniciaCobrel(sefaz);
    ASSERT_NE(porta, 0);
    auto tela = inicia(porta);

    auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, CHAVEACESSO FROM NFE WHERE MOVIMENTOID = ?", {venda});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_EQ(nfe.getInt(0), 1);
    EXPECT_EQ(nfe.getString(1), "100");
    ASSERT_EQ(sefaz.authorizations().size(), 1u);
    EXPECT_EQ(nfe.getString(2), sefaz.authorizations()[0].key);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE"), 1);
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    finalizadaComOCartao(*tela, "8");
}

// Handed to the invoice service before the stop, which may have sent its
// note: without the service now, the sale waits for its note ("A") with its
// card, never finished without it; its number stays its own.
TEST_F(ResumedSaleTest, WithoutTheServiceWaitsForItsNoteWithItsCardKept)
{
    caiDepois = true;
    auto tela = inicia(zel::testing::freeLoopbackPort());

    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE"), 0);
    EXPECT_TRUE(module.Calls("IprimirMov").empty());
    EXPECT_TRUE(msg.saw("Problemas de conexão com o serviço de emissão de nota. Verifique !!"));
    EXPECT_TRUE(msg.saw("Nota Fiscal enviada, aguardando a resposta da SEFAZ. Venda Finalizada !!\r\n"
                        "A nota será concluída sozinha assim que a SEFAZ responder; pode continuar vendendo."));
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "A") << log();
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMERONSU = '123456' AND ID = " + std::to_string(cartao)),
              1);
    ASSERT_NE(tela->Venda().vMovimento, nullptr);
    EXPECT_NE(tela->Venda().vMovimento->Id.GetValue(), venda);
    EXPECT_NE(tela->Venda().vMovimento->Numero.GetValue(), "7") << "the waiting sale keeps its number";
    tela->Venda().vSairSemLimpar = true;
}

// Stopped while its cards were being confirmed (status "P", never sent): an
// NFC-e sale is sent and authorised, a pre-sale is finished without the
// invoice service; both with their card, whatever the mode of the moment.
TEST_F(ResumedSaleTest, StoppedWhileClosingAnNfceSaleIsSentAndAuthorisedWithItsCard)
{
    cx.execute("UPDATE MOVIMENTO SET STATUS = 'P' WHERE ID = ?", {venda});
    zel::testing::FakeSefaz sefaz;
    const std::uint16_t porta = iniciaCobrel(sefaz);
    ASSERT_NE(porta, 0);
    auto tela = inicia(porta);

    ASSERT_EQ(sefaz.authorizations().size(), 1u) << log();
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = " + std::to_string(venda)), 1);
    EXPECT_TRUE(msg.saw("A venda 7, interrompida durante a confirmação dos pagamentos, foi finalizada com seus "
                        "pagamentos."));
    finalizadaComOCartao(*tela, "8");
}

TEST_F(ResumedSaleTest, StoppedWhileClosingAPreSaleIsFinishedWithoutTheService)
{
    cx.execute("UPDATE PONTOVENDA SET FISCAL = 'F' WHERE ID = 1");
    cx.execute("UPDATE MOVIMENTO SET STATUS = 'P', SERIE = (SELECT SERIE2 FROM PONTOVENDA WHERE ID = 1) WHERE ID = ?",
               {venda});
    zel::testing::FakeSefaz sefaz;
    const std::uint16_t porta = iniciaCobrel(sefaz);
    ASSERT_NE(porta, 0);
    auto tela = inicia(porta);

    EXPECT_TRUE(sefaz.authorizations().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE"), 0);
    EXPECT_EQ(module.Calls("IprimirMov").size(), 1u);
    EXPECT_FALSE(tela->Venda().vPreVendaForcada);
    EXPECT_FALSE(msg.saw("Problemas de conexão com o serviço de emissão de nota. Verifique !!"));
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F") << log();
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMERONSU = '123456' AND MOVIMENTOID = " +
                    std::to_string(venda)),
              1);
    tela->Venda().vSairSemLimpar = true;
}

TEST_F(ResumedSaleTest, WithItsAnswerAlreadyStoredIsFinishedWithoutSendingAgain)
{
    // The answer came and was stored just before the checkout stopped.
    const std::string xml = "<nfeProc>nota 7</nfeProc>";
    cx.execute("INSERT INTO NFE (ID, MOVIMENTOID, STATUSNFE, CSTAT, TIPOEMISSAO, XMLNFE) VALUES (1, ?, 1, '100', 0, ?)",
               {venda, db::Bytes(xml.begin(), xml.end())});
    caiDepois = true;  // nothing to send to: a send would take the not-sent road
    auto tela = inicia(zel::testing::freeLoopbackPort());

    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE"), 1);
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    EXPECT_TRUE(module.Calls("IprimirMov").empty());
    EXPECT_FALSE(tela->Venda().vPreVendaForcada);
    finalizadaComOCartao(*tela, "8");
}

} // namespace

// The whole store in a temporary home: a sale rung up on the real sale
// screen (in this process) is authorised by the fake tax authority through
// the invoice service, printed to PDF, and uploaded once to the back office
// by the sync agent.

#include "demo/tests/checkout_in_process.h"
#include "common/app/presence.h"
#include "common/db/connection.h"
#include "common/net/store_link.h"
#include "testing/nfe_rules/nfe_rules.h"
#include "testing/pdf_reader.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <ctime>
#include <optional>
#include <regex>
#include <set>

namespace zel::demo::test {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> pdfs(const fs::path &folder)
{
    std::set<fs::path> files;
    if (fs::exists(folder))
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path().extension() == ".pdf")
                files.insert(e.path());
    return files;
}

int conta(db::Connection &c, const std::string &sql, const db::Params &params = {})
{
    return c.execute(sql, params).getInt(std::size_t{0});
}

/// The text of an element of a document, CDATA unwrapped.
std::string elemento(const std::string &xml, const std::string &nome)
{
    const std::regex re("<" + nome + ">(?:<!\\[CDATA\\[)?([^<\\]]*)(?:\\]\\]>)?</" + nome + ">");
    std::smatch m;
    return std::regex_search(xml, m, re) ? m[1].str() : std::string();
}

TEST(EndToEnd, ASaleIsAuthorisedPrintedAndUploadedOnce)
{
    testing::TempDir home{"zel-e2e"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());

    CheckoutInProcess pdv(store);
    ASSERT_TRUE(pdv.Entra("100")) << "login and cash opening";
    db::Connection &cx = pdv.dm->Conexao();
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'A' AND VALORBAIXADO = 100"), 1);

    // The credit query of the sale screen finds the back office: ANA's
    // limit of 1500,00 with nothing open.
    {
        double saldo = -1;
        std::string mensagem;
        EXPECT_TRUE(pdv.tela->LimiteCredito().CheckCreditLimit("C0002", 1500, saldo, mensagem)) << mensagem;
        EXPECT_EQ(mensagem, "");
        EXPECT_DOUBLE_EQ(saldo, 1500);
        EXPECT_FALSE(pdv.tela->LimiteCredito().CheckCreditLimit("C0002", 1500.01, saldo, mensagem));
    }

    // Rice by its bar code, then three packs of beans.
    pdv.Digita("7891000100103");
    pdv.Digita("3*7891000100202");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == "50,37"; }))
        << pdv.Rotulo("lblValorVenda").toStdString();

    const auto antes = pdfs(store.receiptsFolder());
    const int id = pdv.Fecha("1", "100");
    EXPECT_EQ(pdv.Rotulo("lblTotalTroco"), "49,63");
    EXPECT_EQ(pdv.Rotulo("lblTotalPago"), "100,00");

    // The note: authorised, its XML valid and signed by the store.
    auto nota = cx.execute("SELECT STATUSNFE, CSTAT, CHAVEACESSO, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(nota.empty()) << "no NFE row for the sale";
    EXPECT_EQ(nota.getInt(std::size_t{0}), 1);
    EXPECT_EQ(nota.getString(1), "100");
    const std::string chave = nota.getString(2);
    const TBytes bytes = nota.getBytes(3);
    const std::string xml(bytes.begin(), bytes.end());
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'F'", {id}), 1);

    const fs::path arquivo = home.path() / "nfce.xml";
    testing::writeFile(arquivo, xml);
    const auto valido = testing::runProgram(
        {"xmllint", "--noout", "--schema", (store.schemasFolder() / "procNFe_v4.00.xsd").string(), arquivo.string()});
    EXPECT_EQ(valido.exitCode, 0) << valido.output;
    const auto assinado =
        testing::runProgram({"xmlsec1", "--verify", "--trusted-pem", store.certificates().caPem.string(),
                             "--id-attr:Id", "http://www.portalfiscal.inf.br/nfe:infNFe", arquivo.string()});
    EXPECT_EQ(assinado.exitCode, 0) << assinado.output;
    // And what the authority checks beyond the schema.
    const auto regras = testing::CheckNfeRules(xml);
    EXPECT_TRUE(regras.empty()) << testing::DescribeNfeRuleViolations(regras);

    // The receipt: one new PDF whose QR code is the note's.
    std::vector<fs::path> novos;
    ASSERT_TRUE(DialogDriver::WaitUntil([&] {
        novos.clear();
        for (const auto &p : pdfs(store.receiptsFolder()))
            if (!antes.count(p))
                novos.push_back(p);
        return !novos.empty();
    }));
    ASSERT_EQ(novos.size(), 1u);
    const std::string qrCode = elemento(xml, "qrCode");
    ASSERT_FALSE(qrCode.empty());
    if (testing::pdfToolsAvailable())
        EXPECT_EQ(testing::pdfQRCodes(novos[0]), std::vector<std::string>{qrCode});
    // The drawer opened for the cash.
    EXPECT_TRUE(fs::exists(store.drawerFile()) && fs::file_size(store.drawerFile()) > 0);

    // The upload: one sale in the back office with its items, payments and
    // the same XML bytes, and the sale marked as sent.
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    db::Connection bo = db::Connection::open(store.backOffice());
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM TMOV"), 1);
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM TMOVITENS"), 2);
    EXPECT_GE(conta(bo, "SELECT COUNT(*) FROM FLAN"), 1);
    auto tnfe = bo.execute("SELECT CHAVEACESSO, XMLNFE FROM TNFE");
    ASSERT_FALSE(tnfe.empty());
    EXPECT_EQ(tnfe.getString(0), chave);
    const TBytes enviado = tnfe.getBytes(1);
    EXPECT_TRUE(std::string(enviado.begin(), enviado.end()) == xml) << "the XML bytes changed on the way";
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND INTEGRADO = 'T'", {id}), 1);

    // A second upload sends nothing new.
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM TMOV"), 1);

    // All of it (the credit query, the loads, the uploads) went over the
    // store's secure link: both ends hold the same private key file, and
    // the store server served no clear link and refused nobody.
    const fs::path chaveServidor = store.home() / "Halvex" / net::StoreKey::kFileName;
    const fs::path chaveCaixa = store.checkoutHome() / net::StoreKey::kFileName;
    ASSERT_TRUE(fs::exists(chaveServidor) && fs::exists(chaveCaixa));
    EXPECT_EQ(testing::readFile(chaveServidor), testing::readFile(chaveCaixa));
    EXPECT_EQ(fs::status(chaveCaixa).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string logServidor;
    for (const auto &f : fs::directory_iterator(store.home() / "Halvex" / "Log"))
        logServidor += testing::readFile(f.path());
    EXPECT_NE(logServidor.find("Entrou no Server"), std::string::npos);
    EXPECT_EQ(logServidor.find("sem link seguro"), std::string::npos) << logServidor;
    EXPECT_EQ(logServidor.find("recusada"), std::string::npos) << logServidor;
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM TMOVITENS"), 2);
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM TNFE"), 1);
    bo.close();
}

/// The receipts that appeared in `folder` since `antes`, once at least one did.
std::vector<fs::path> novosPdfs(const fs::path &folder, const std::set<fs::path> &antes)
{
    std::vector<fs::path> novos;
    DialogDriver::WaitUntil([&] {
        novos.clear();
        for (const auto &p : pdfs(folder))
            if (!antes.count(p))
                novos.push_back(p);
        return !novos.empty();
    });
    return novos;
}

// The tax authority out of reach: the invoice service issues the note in
// offline contingency, and the checkout treats it as the note it is: the
// receipt with its contingency texts and QR code, the drawer, no failure
// message, and F10 reprints that receipt, not the plain sale document.
TEST(EndToEnd, ASaleInOfflineContingencyIsPrintedAndReprintedAsTheNote)
{
    testing::TempDir home{"zel-e2e-contingencia"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    store.stopChild("fake-sefaz");

    CheckoutInProcess pdv(store);
    ASSERT_TRUE(pdv.Entra("100")) << "login and cash opening";
    db::Connection &cx = pdv.dm->Conexao();
    pdv.Digita("7891000100103");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !pdv.Rotulo("lblValorVenda").isEmpty() &&
                                                     pdv.Rotulo("lblValorVenda") != "0,00"; }));

    fs::remove(store.drawerFile());
    const auto antes = pdfs(store.receiptsFolder());
    const int id = pdv.Fecha("1", "100");

    // The note: issued in contingency and stored with its status 0.
    auto nota = cx.execute("SELECT STATUSNFE, TIPOEMISSAO, CSTAT, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(nota.empty()) << "no NFE row for the sale";
    EXPECT_FALSE(nota.isNull(std::size_t{0})) << "the contingency status was written as NULL";
    EXPECT_EQ(nota.getInt(std::size_t{0}), 0);
    EXPECT_EQ(nota.getInt(1), 8);
    EXPECT_EQ(nota.getString(2), "0");
    const TBytes bytes = nota.getBytes(3);
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos) << xml;
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'F'", {id}), 1);
    for (const std::string &m : pdv.msg.Shown())
        EXPECT_EQ(m.find("Falha na emissão da Nota"), std::string::npos) << m;

    // The receipt: the note's, with the contingency texts and its QR code.
    const std::string qrCode = elemento(xml, "qrCode");
    ASSERT_FALSE(qrCode.empty());
    const auto recibo = novosPdfs(store.receiptsFolder(), antes);
    ASSERT_EQ(recibo.size(), 1u);
    const auto notaImpressa = [&](const fs::path &pdf) {
        if (!testing::pdfToolsAvailable())
            return;
        const std::string texto = testing::pdfText(pdf);
        EXPECT_NE(texto.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos) << texto;
        EXPECT_NE(texto.find("Pendente de Autorização"), std::string::npos) << texto;
        EXPECT_EQ(texto.find("DAV - DOCUMENTO AUXILIAR DE VENDA"), std::string::npos) << texto;
        EXPECT_EQ(testing::pdfQRCodes(pdf), std::vector<std::string>{qrCode});
    };
    notaImpressa(recibo[0]);
    // The drawer got its pulse.
    EXPECT_EQ(testing::readFile(store.drawerFile()), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));

    // F10: the same note again.
    const auto antesReimpressao = pdfs(store.receiptsFolder());
    QTest::keyClick(child(pdv.tela.get(), "edtPesProduto"), Qt::Key_F10);
    const auto reimpressa = novosPdfs(store.receiptsFolder(), antesReimpressao);
    ASSERT_EQ(reimpressa.size(), 1u);
    notaImpressa(reimpressa[0]);
    bool avisou = false;
    for (const std::string &m : pdv.msg.Shown())
        avisou = avisou || (m.rfind("A Venda ", 0) == 0 && m.find(" foi reimpressa !!") != std::string::npos);
    EXPECT_TRUE(avisou);
}

// A sale with no payment condition paid by a card in three instalments
// (card data typed on the payment screen): each instalment is its own entry,
// and the back office records the whole amount as received.
TEST(EndToEnd, ACardInThreeInstalmentsOnASaleWithoutConditionIsReceivedWhole)
{
    testing::TempDir home{"zel-e2e-parcelas"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());

    CheckoutInProcess pdv(store);
    db::Connection &cx = pdv.dm->Conexao();
    // No payment condition at the checkout: the sale's code names none, so
    // it has no instalment of its own. The credit card is taken by typing
    // its data.
    cx.execute("DELETE FROM CONDICAOPAGAMENTO");
    cx.execute("UPDATE FORMAPAGAMENTO SET TIPOGPTEF = NULL, SOLICITACARTAOCHEQUE = 'T' WHERE CODIGO = '3'");
    ASSERT_TRUE(pdv.Entra("100"));

    pdv.Digita("7891000100103");  // 24.90
    pdv.Digita("7891000100301");  // 17.90
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == "42,80"; }))
        << pdv.Rotulo("lblValorVenda").toStdString();
    const int id = pdv.Fecha("3", "42,80", [](DialogDriver &driver) {
        driver.Expect("frmDadosCartaoCheque", [](QWidget *w) {
            child<QLineEdit>(w, "edtNSU")->setText("445566");
            child<QLineEdit>(w, "edtAutorizacao")->setText("AUT321");
            auto *parcelas = child<QLineEdit>(w, "edtParcela");
            parcelas->setText("3");
            parcelas->setFocus();
            DialogDriver::WaitUntil([&] { return w->focusWidget() == parcelas; });
            DialogDriver::Key(w, Qt::Key_Return);
        });
    });
    EXPECT_EQ(pdv.driver.Pending(), 0);
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'F'", {id}), 1);
    EXPECT_EQ(conta(cx, "SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = ? AND STATUSNFE = 1", {id}), 1);
    std::vector<double> baixados;
    auto linhas = cx.execute("SELECT VALORBAIXADO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY PARCELACARTAO", {id});
    for (linhas.first(); !linhas.eof(); linhas.next())
        baixados.push_back(linhas.getDouble(0));
    EXPECT_EQ(baixados, (std::vector<double>{14.27, 14.27, 14.26}));

    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    db::Connection bo = db::Connection::open(store.backOffice());
    auto mov = bo.execute("SELECT IDMOV, VALORRECEBIDO FROM TMOV");
    ASSERT_FALSE(mov.empty());
    EXPECT_NEAR(mov.getDouble(1), 42.80, 0.001);
    const int idMov = mov.getInt(0);
    auto flan = bo.execute("SELECT SUM(VALORBAIXADO), MAX(VALORORIGINAL) FROM FLAN WHERE IDMOV = ?", {idMov});
    EXPECT_NEAR(flan.getDouble(0), 42.80, 0.001);
    EXPECT_NEAR(flan.getDouble(1), 42.80, 0.001);
    EXPECT_NEAR(bo.execute("SELECT SUM(VALOR) FROM FEXTRATO WHERE CODFORMA = '3'").getDouble(0), 42.80, 0.001);
    EXPECT_EQ(conta(bo, "SELECT COUNT(*) FROM FEXTRATO WHERE CODFORMA = '3'"), 3);
    bo.close();
}

// What the demo offers works with its own data: every customer it can
// identify on a note has the address the note needs, and the card vouchers
// have a printer that takes them.
TEST(DemoStoreData, CustomersHaveTheirAddressAndVouchersPrint)
{
    testing::TempDir home{"zel-e2e-dados"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        auto sem = bo.execute("SELECT CODCFO FROM FCFO WHERE TIPO = 'C' AND CGCCFO IS NOT NULL AND (COALESCE(RUA, '') = ''"
                              " OR COALESCE(NUMERO, '') = '' OR COALESCE(BAIRRO, '') = '' OR COALESCE(CEP, '') = '')");
        EXPECT_TRUE(sem.empty()) << "customer without address: " << sem.getString(0);
        bo.close();
    }
    CheckoutInProcess pdv(store);
    ferrant::Ref<ferrant::INFCe> nfce;
    ASSERT_TRUE(pdv.modulo.CreateNFCe(nfce) && nfce) << pdv.modulo.ErrorStr();
    pdv.modulo.ErrorStr();
    nfce->ImprimirViasTef({"VIA DO CLIENTE 4111"}, 0);
    EXPECT_EQ(pdv.modulo.ErrorStr(), "");
    ASSERT_TRUE(fs::exists(store.vouchersFile()));
    EXPECT_NE(testing::readFile(store.vouchersFile()).find("VIA DO CLIENTE 4111"), std::string::npos);
}

// A second point of sale added to the back office reaches the checkout by
// the full load beside the one the demonstration made by hand.
TEST(DemoStoreData, ASecondPointOfSaleLoadsBesideTheFirst)
{
    testing::TempDir home{"zel-e2e-pdv2"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        bo.execute("INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE, SERIE2, "
                   "CODTMV, CODTMV2, CODVEN1, USAANIMACAO, TEMPOAUTOSINC, TEMPOAUTOSINCALTERADOS, CONFIRMAIMPRESSAOPDV, "
                   "USALIMITECREDITOPDV, NUMVIASSANGRIA, NUMVIASSUPRIMENTO, NUMVIASSESSAO) SELECT CODEMPRESA, '002', "
                   "CODFILIAL, 'PDV 02', CODCAIXA, SERIE, SERIE2, CODTMV, CODTMV2, CODVEN1, USAANIMACAO, TEMPOAUTOSINC, "
                   "TEMPOAUTOSINCALTERADOS, CONFIRMAIMPRESSAOPDV, USALIMITECREDITOPDV, NUMVIASSANGRIA, "
                   "NUMVIASSUPRIMENTO, NUMVIASSESSAO FROM TPONTOVENDA WHERE CODPONTOVENDA = '001'");
        bo.close();
    }
    ASSERT_EQ(store.runLumaro({"--carga-completa"}), 0) << store.childLog("lumaro");
    db::Connection c = db::Connection::open(store.checkout());
    EXPECT_EQ(conta(c, "SELECT COUNT(DISTINCT ID) FROM PONTOVENDA WHERE CODIGO IN ('001', '002')"), 2);
    EXPECT_EQ(conta(c, "SELECT COUNT(*) FROM CONFIG C JOIN PONTOVENDA P ON P.ID = C.PONTOVENDAID "
                       "WHERE C.ATIVO = 'T' AND P.CODIGO = '001'"),
              1);
}

// Vouchers the voucher printer (the real module library's) does not take:
// the sale screen says so, and F10 prints them once the printer is back
// (here: the folder of the voucher file exists again).
TEST(EndToEnd, VouchersThatDoNotPrintAreToldAndF10PrintsThem)
{
    testing::TempDir home{"zel-e2e-vias"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const fs::path ausente = home.path() / "impressora-desligada";
    const fs::path vias = ausente / "vias.txt";
    const fs::path ini = store.checkoutHome() / "Ferrant.ini";
    std::string ferrant = testing::readFile(ini);
    ferrant = std::regex_replace(ferrant, std::regex("PortaTef=[^\n]*"), "PortaTef=FILE:" + vias.string());
    testing::writeFile(ini, ferrant);

    CheckoutInProcess pdv(store);
    ASSERT_TRUE(pdv.Entra("100"));
    pdv.Digita("7891000100103");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == "24,90"; }));
    const int id = pdv.Fecha("1", "30");
    db::Connection &cx = pdv.dm->Conexao();
    ASSERT_EQ(conta(cx, "SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'F'", {id}), 1);
    const auto avisos = [&] {
        std::vector<std::string> a;
        for (const auto &m : pdv.msg.Shown())
            if (m.find("A impressão da venda falhou") != std::string::npos)
                a.push_back(m);
        return a;
    };
    // The sale's documents printed with card vouchers (the demo's card
    // payments need the TEF client's screens) on a printer that is not there.
    pdv.tela->Retorno().ViasTef = {"VIA DO CLIENTE 4111"};
    pdv.tela->Retorno().ImprimeSemNota(id);
    pdv.tela->Retorno().ViasTef.clear();
    ASSERT_EQ(avisos().size(), 1u);
    EXPECT_NE(avisos()[0].find("Comprovante do TEF não impresso"), std::string::npos) << avisos()[0];
    EXPECT_NE(avisos()[0].find("F10"), std::string::npos) << avisos()[0];
    EXPECT_FALSE(fs::exists(vias));

    fs::create_directories(ausente);
    QTest::keyClick(child(pdv.tela.get(), "edtPesProduto"), Qt::Key_F10);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] {
        for (const auto &m : pdv.msg.Shown())
            if (m.find("foi reimpressa") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(avisos().size(), 1u);
    ASSERT_TRUE(fs::exists(vias));
    EXPECT_NE(testing::readFile(vias).find("VIA DO CLIENTE 4111"), std::string::npos);
}

// A store's home is kept from one run to the next (the private server, its
// password, the back office and what was written there); --reset starts
// over.
TEST(DemoStoreHome, PrepareKeepsWhatExistsAndResetStartsOver)
{
    testing::TempDir home{"zel-e2e-casa"};
    {
        testing::DemoStore store({home.path()});
        store.prepare();
        db::Connection bo = db::Connection::open(store.backOffice());
        bo.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'MARCADO' WHERE CODPRD = '1'");
        bo.close();
        store.stop();
    }
    {
        testing::DemoStore store({home.path()});
        store.prepare();
        db::Connection bo = db::Connection::open(store.backOffice());
        EXPECT_EQ(bo.execute("SELECT NOMEFANTASIA FROM TPRODUTO WHERE CODPRD = '1'").getString(0), "MARCADO");
        bo.close();
        EXPECT_TRUE(fs::exists(store.checkoutDatabase()));
    }
    {
        testing::DemoStoreOptions options{home.path()};
        options.reset = true;
        testing::DemoStore store(options);
        store.prepare();
        db::Connection bo = db::Connection::open(store.backOffice());
        EXPECT_EQ(bo.execute("SELECT NOMEFANTASIA FROM TPRODUTO WHERE CODPRD = '1'").getString(0),
                  "ARROZ TIPO 1 5KG");
        bo.close();
    }
}

// With the agent running (as the checkout starts it), the one-shot switches
// ask it over its socket and report its outcome: done, or the failure when
// the store server is down.
TEST(EndToEnd, ARunningAgentRunsTheOneShotActionsAndReportsAFailure)
{
    testing::TempDir home{"zel-e2e-agente"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    store.startChild("agente", {store.program("lumaro").string(), "-M", "--home", store.checkoutHome().string()},
                     {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return fs::exists(home.path() / "run" / "FMTfrmConfigPDV"); },
                                        std::chrono::seconds(30)))
        << store.childLog("agente");

    EXPECT_EQ(store.runLumaro({"--carga-completa"}), 0) << store.childLog("lumaro");
    EXPECT_NE(store.childLog("lumaro").find("concluído pelo agente em execução"), std::string::npos)
        << store.childLog("lumaro");

    {
        // The checkout's screen is up: refused at once, never left waiting
        // behind the agent's message box.
        testing::EnsureQtApplication();
        setenv("ZEL_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
        presence::PresenceServer tela(presence::kCheckoutWindow);
        unsetenv("ZEL_RUNTIME_DIR");
        EXPECT_EQ(store.runLumaro({"--carga-completa"}, 20000), 1);
        EXPECT_NE(store.childLog("lumaro").find("O PDV está aberto"), std::string::npos) << store.childLog("lumaro");
    }

    store.stopChild("halvex");
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}), 1) << store.childLog("lumaro");
    EXPECT_NE(store.childLog("lumaro").find("lumaro --enviar-vendas: "), std::string::npos);
    EXPECT_TRUE(store.childRunning("agente"));
}

/// This process, and the programs it starts while it lives, on a clock
/// whose hour is `hora` now: a POSIX zone named `nome`, hours from UTC as
/// needed (minutes and seconds as UTC's). TZ is put back when it ends.
class RelogioDoProcesso {
public:
    RelogioDoProcesso(const std::string &nome, int hora)
    {
        if (const char *antes = std::getenv("TZ"))
            m_antes = antes;
        const std::time_t agora = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&agora, &utc);
        // POSIX: local time = UTC - offset.
        int offset = ((utc.tm_hour - hora) % 24 + 24) % 24;
        if (offset > 12)
            offset -= 24;
        m_zona = nome + std::to_string(offset);
        if (offset >= 0)
            m_zona.insert(nome.size(), "+");
        m_offset = offset;
        setenv("TZ", m_zona.c_str(), 1);
        tzset();
    }
    ~RelogioDoProcesso()
    {
        if (m_antes)
            setenv("TZ", m_antes->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    /// The zone of a clock `horas` ahead of this one.
    std::string adiante(const std::string &nome, int horas) const
    {
        const int offset = m_offset - horas;
        return nome + (offset >= 0 ? "+" : "") + std::to_string(offset);
    }

private:
    std::optional<std::string> m_antes;
    std::string m_zona;
    int m_offset = 0;
};

// The store server on a clock three hours ahead of the store's (a server in
// UTC for a store in São Paulo) at 22:00 in the store, 01:00 of the next day
// on the server: the promotions whose last day is the store's today reach
// the checkout by the full load and by the changed-only load, and sell at
// their price; one that ended yesterday in the store does not, nor takes a
// running promotion's place on its product.
TEST(EndToEnd, PromotionsOfTheStoresLastDaySellWhateverTheStoreServersClock)
{
    RelogioDoProcesso loja("LOJ", 22);
    const double hoje = Date();
    testing::TempDir home{"zel-e2e-relogio"};
    testing::DemoStoreOptions opcoes{home.path()};
    opcoes.environment["halvex"] = {"TZ=" + loja.adiante("SRV", 3)};
    testing::DemoStore store(opcoes);
    ASSERT_NO_THROW(store.prepare());
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        struct Promocao {
            int id;
            double fim; // days from the store's today
            const char *produto;
            double valor;
        };
        // Rice's promotion ends today; beans' ended yesterday; coffee has one
        // running all week and a later one that ended yesterday.
        for (const Promocao &p : {Promocao{901, 0, "1", 19.90}, Promocao{902, -1, "2", 6.00},
                                  Promocao{903, 5, "3", 15.00}, Promocao{904, -1, "3", 12.00}}) {
            bo.execute("INSERT INTO TPROMOCAO (CODEMPRESA, IDPROMOCAO, DESCRICAO, DTA_INICIO, DTA_TERMINIO, INATIVO)"
                       " VALUES (1, ?, 'Oferta', ?, ?, 'F')",
                       {p.id, TDate{hoje - 10}, TDate{hoje + p.fim}});
            bo.execute("INSERT INTO TPROMITEM (CODEMPRESA, IDPROMOCAO, CODPRD, VALOR, TIPO, INATIVO)"
                       " VALUES (1, ?, ?, ?, 'V', 'F')",
                       {p.id, std::string(p.produto), p.valor});
        }
        // The agent asks for the changed rows every minute.
        bo.execute("UPDATE TPONTOVENDA SET TEMPOAUTOSINCALTERADOS = 1 WHERE CODPONTOVENDA = ?",
                   {std::string(testing::DemoStore::kPontoVenda)});
        bo.close();
    }
    // The full load, by the agent's one-shot run.
    ASSERT_NO_THROW(store.start());

    CheckoutInProcess pdv(store);
    ASSERT_TRUE(pdv.Entra("100")) << "login and cash opening";
    const auto vende = [&](const QString &total) {
        for (const char *gtin : {"7891000100103", "7891000100202", "7891000100301"})
            pdv.Digita(gtin);
        return DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == total; }, std::chrono::seconds(60));
    };
    // 19,90 + 8,49 + 15,00
    EXPECT_TRUE(vende("43,39")) << pdv.Rotulo("lblValorVenda").toStdString();

    // The changed-only load, by the running agent, into a checkout that
    // lost its promotions meanwhile.
    db::Connection c = db::Connection::open(store.checkout());
    c.execute("DELETE FROM PROMOCAOITEM");
    store.startChild("agente", {store.program("lumaro").string(), "-M", "--home", store.checkoutHome().string()},
                     {"QT_QPA_PLATFORM=offscreen"});
    const bool recebidas = DialogDriver::WaitUntil(
        [&] { return conta(c, "SELECT COUNT(*) FROM PROMOCAOITEM") > 0 || !store.childRunning("agente"); },
        std::chrono::seconds(240));
    ASSERT_TRUE(recebidas && store.childRunning("agente")) << store.childLog("agente");
    // Rice's and coffee's running promotions; nothing that has ended here.
    EXPECT_EQ(conta(c, "SELECT COUNT(*) FROM PROMOCAOITEM"), 2);
    EXPECT_EQ(conta(c, "SELECT COUNT(*) FROM PROMOCAOITEM WHERE CODIGO IN (901, 903)"), 2);
    c.close();
    EXPECT_TRUE(vende("86,78")) << pdv.Rotulo("lblValorVenda").toStdString();
    store.stopChild("agente");
}

} // namespace
} // namespace zel::demo::test

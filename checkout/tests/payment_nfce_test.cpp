// An NFC-e sale closed on the sale screen and handed over through the data
// module's real link to a stand-in invoice service on 127.0.0.1: the answer,
// the service stopped, and the service silent with a late answer.

#include "checkout/forms/frm_pdv.h"
#include "checkout/tests/sale_test_support.h"
#include "common/datamodule/dm_conexao.h"
#include "common/net/server_listener.h"
#include "common/util/switches.h"
#include "testing/fake_invoice_service.h"
#include "testing/qt/dialog_driver.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <chrono>
#include <thread>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;
using zel::testing::FakeInvoiceService;
using zel::testing::InvoiceReply;

namespace {

// Drives one sale of 100 from the sale screen through cash payment to the invoice link, then
// checks the rows, the messages and the screen it leaves behind. The fixture owns the service and
// the data module, and a screen borrows the module by raw pointer, so each test's local screen
// must die before TearDown. A test opens the screen, notes the sale's id, puts the service in the
// state it wants, queues the message answers and only then closes the sale. Everything queued has
// to be in place first, because closing runs the whole payment inside one key press.
class PdvNotaTest : public ::testing::Test, public SaleFixture {
protected:
    std::unique_ptr<FakeInvoiceService> servico = std::make_unique<FakeInvoiceService>();
    std::unique_ptr<TDMConexao> dm;
    // The path is stored as the default printer in SetUp, so what the sale sends to the drawer
    // lands in a plain file that the tests read back.
    std::string gaveta = (home.path() / "gaveta").string();

    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        SetInvoiceServiceHost("127.0.0.1");
        // The service is built together with the fixture, so its port is already known here. Host
        // and port are set before the data module is created.
        SetInvoiceServicePort(servico->port());
        dm = std::make_unique<TDMConexao>();
        dm->ConexaoParams() = db.params();
        // The sale's clock runs ahead on its own; the link's thread needs a
        // little real time between its steps.
        clock.setSleepHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ? WHERE ID = 1", {gaveta});
        openSession(0);
    }
    void TearDown() override
    {
        // The module goes first, so its link is closed while the service still exists. In the
        // stopped-service test servico is already null and the second reset does nothing.
        dm.reset();
        servico.reset();
        SetRetornoNota({});
        SetInvoiceServicePort(2525);
    }
    // Returns a screen whose sale of 100 is already posted, so its id can be read at once.
    // esperaNotaMs is how long the sale waits for the note; a short value brings up the question
    // about waiting sooner.
    std::unique_ptr<TfrmPDV> abreTela(std::int64_t esperaNotaMs = 5000)
    {
        TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
        contexto.dm = dm.get();
        contexto.esperaNotaMs = esperaNotaMs;
        contexto.esperaLinkMs = 300;
        auto tela = std::make_unique<TfrmPDV>(contexto);
        tela->show();
        EXPECT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
        auto &v = tela->Venda();
        v.vMovimento->ValorBruto.SetValue(100);
        v.vMovimento->ValorLiquido.SetValue(100);
        v.PostaVenda();
        return tela;
    }
    /// F11, then 100 in cash and Yes on the payment screen.
    void fechaEmDinheiro(TfrmPDV &tela, DialogDriver &driver)
    {
        // The steps are registered before F11 because the payment screen opens and closes inside
        // that key press; when keyClick returns, the sale has been through payment.
        driver.Expect("frmRecebimentoVenda", [](QWidget *w) {
            ASSERT_TRUE(DialogDriver::WaitUntil(
                [&] { return w->findChild<QLineEdit *>("edtRestante")->text() == "100,00"; }));
            w->findChild<QListView *>("lvFormasPagto")->setFocus();
            DialogDriver::Key(w, Qt::Key_Return);  // the first line: cash
            DialogDriver::Key(w, Qt::Key_Return);  // the amount offered
        });
        QTest::keyClick(tela.findChild<QWidget *>("edtPesProduto"), Qt::Key_F11);
    }
    // Takes the id as a parameter because the screen has moved on to the next sale by the time a
    // test asks.
    std::string status(int id) { return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(0); }
};

TEST_F(PdvNotaTest, AnsweredSaleIsPrintedFinishedAndTheNextOneStarts)
{
    auto tela = abreTela();
    auto &v = tela->Venda();
    const int id = v.vMovimento->Id.GetValue();
    DialogDriver driver;
    msg.answers = {dr::Yes};
    fechaEmDinheiro(*tela, driver);

    EXPECT_EQ(driver.Pending(), 0);
    ASSERT_EQ(servico->requests().size(), 1u);
    // The size assertion above stops the test before this index could run past an empty list.
    EXPECT_NE(servico->requests()[0].find("\"Id\":" + std::to_string(id)), std::string::npos);
    EXPECT_EQ(status(id), "F");
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE WHERE STATUSNFE = 1 AND CSTAT = '100' AND MOVIMENTOID = " +
                    std::to_string(id)),
              1);
    // An answered sale prints the note through Imprimir; the plain document, IprimirMov, must not
    // come out as well.
    EXPECT_EQ(module.Calls("Imprimir").size(), 1u);
    EXPECT_TRUE(module.Calls("IprimirMov").empty());
    // The length 7 is given because the third byte is zero: built from the literal alone, the
    // string would end after two bytes.
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), id);
    EXPECT_TRUE(v.vModoFiscal);
    EXPECT_EQ(msg.shown, std::vector<std::string>{"Confirmar Finalizar Venda?"});
    EXPECT_EQ(tela->focusWidget(), tela->findChild<QWidget *>("edtPesProduto"));
    v.vSairSemLimpar = true;
}

TEST_F(PdvNotaTest, StoppedServiceFinishesWithThePlainDocumentInPreSaleMode)
{
    auto tela = abreTela();
    auto &v = tela->Venda();
    const int id = v.vMovimento->Id.GetValue();
    servico.reset();
    // F11 must find the link already down, so the test waits until the module has noticed the
    // stop.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !dm->Listenner()->IsConnected(); }));
    // Kept only to compare addresses later; it is not dereferenced, since the link it points to
    // may be gone by then.
    auto *antigo = dm->Listenner();
    DialogDriver driver;
    msg.answers = {dr::Yes};
    fechaEmDinheiro(*tela, driver);

    EXPECT_NE(dm->Listenner(), antigo) << "one new link was tried";
    EXPECT_TRUE(msg.saw("Problemas de conexão com o serviço de emissão de nota. Verifique !!"));
    EXPECT_EQ(status(id), "F");
    EXPECT_EQ(module.Calls("IprimirMov").size(), 1u);
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
    EXPECT_FALSE(v.vModoFiscal);
    EXPECT_EQ(tela->findChild<QLabel *>("lblTipoMovimento")->text(), "Pré Venda");
    ASSERT_NE(v.vMovimento, nullptr);
    EXPECT_NE(v.vMovimento->Id.GetValue(), id);
    EXPECT_EQ(v.vMovimento->Serie.GetValue(), "2") << "numbered as a pre-sale";
    v.vSairSemLimpar = true;
}

// The service takes the sale and stays silent: after the wait the operator
// stops waiting and goes on; the sale, whose note may be issued, waits for
// it ("A", no plain document), and the answer that comes later settles it in
// its own sale's row only.
TEST_F(PdvNotaTest, SilentServiceLetsTheOperatorGoOnAndTheLateAnswerSettlesTheSale)
{
    auto tela = abreTela(200);
    auto &v = tela->Venda();
    const int id = v.vMovimento->Id.GetValue();
    // Set before the sale is closed, so the service takes the request but keeps its reply until
    // releaseHeld.
    servico->holdReplies();
    DialogDriver driver;
    // Yes confirms finishing the sale; No answers the question about waiting longer.
    msg.answers = {dr::Yes, dr::No};
    fechaEmDinheiro(*tela, driver);

    EXPECT_TRUE(msg.saw("O serviço de emissão de nota não respondeu. Deseja continuar aguardando?"));
    EXPECT_TRUE(msg.saw("Nota Fiscal enviada, aguardando a resposta da SEFAZ. Venda Finalizada !!\r\n"
                        "A nota será concluída sozinha assim que a SEFAZ responder; pode continuar vendendo."));
    EXPECT_EQ(status(id), "A");
    EXPECT_TRUE(module.Calls("IprimirMov").empty());
    ASSERT_NE(v.vMovimento, nullptr);
    const int proxima = v.vMovimento->Id.GetValue();
    EXPECT_NE(proxima, id);

    servico->releaseHeld();
    // Waits for both the row and the log line, as either could show up before the other. The log
    // line proves the answer arrived with no sale waiting for it.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] {
        return count("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = " + std::to_string(id)) == 1 &&
               log().find("Retorno da nota recebido sem venda aguardando") != std::string::npos;
    }));
    // The wait above counts a row of any status; this one requires that the single row carries
    // status 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE WHERE STATUSNFE = 1 AND MOVIMENTOID = " + std::to_string(id)), 1);
    EXPECT_EQ(status(id), "F") << "settled by its note";
    EXPECT_EQ(v.vMovimento->Id.GetValue(), proxima) << "the sale on screen is left alone";
    EXPECT_TRUE(module.Calls("Imprimir").empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = " + std::to_string(proxima)), 0);
    v.vSairSemLimpar = true;
}

} // namespace

#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/tests/sale_test_support.h"
#include "common/net/server_listener.h"
#include "testing/fake_invoice_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// The sale on screen sent over the data module's real link to a stand-in
// invoice service on 127.0.0.1.
class InvoiceLinkTest : public ::testing::Test, public SaleFixture {
public:
    std::unique_ptr<zel::testing::FakeInvoiceService> servico = std::make_unique<zel::testing::FakeInvoiceService>();
    std::unique_ptr<TDMConexao> dm;
    std::unique_ptr<TEnvioNota> envio;
    std::atomic<int> respostas{0};
    std::atomic<bool> ultimaOk{false};

    InvoiceLinkTest()
    {
        SetInvoiceServiceHost("127.0.0.1");
        SetInvoiceServicePort(servico->port());
        dm = std::make_unique<TDMConexao>();
        dm->ConexaoParams() = db.params();
        envio = std::make_unique<TEnvioNota>(pdv, *dm);
        envio->RetornoNota = [this](bool ok) {
            ultimaOk = ok;
            ++respostas;
        };
        SetRetornoNota(envio->RetornoNota);
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
    }
    ~InvoiceLinkTest() override
    {
        envio.reset();
        dm.reset();
        SetRetornoNota({});
        SetInvoiceServicePort(2525);
        SetInvoiceServiceHost("127.0.0.1");
    }
    bool aguarda(const std::function<bool()> &cond)
    {
        for (int i = 0; i < 300 && !cond(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return cond();
    }
    int id() { return pdv.vMovimento->Id.GetValue(); }
};

TEST_F(InvoiceLinkTest, SentSaleIsAnsweredAndStoredInItsRow)
{
    servico->script(zel::testing::InvoiceReply::Rejected("301", "Uso Denegado"));
    ASSERT_TRUE(aguarda([&] { return dm->Listenner()->IsConnected(); }));
    ASSERT_TRUE(envio->EnviaNota("EnviaNFCe"));
    ASSERT_TRUE(servico->waitForRequests(1, std::chrono::seconds(3)));
    EXPECT_NE(servico->requests()[0].find("\"Id\":" + std::to_string(id())), std::string::npos);
    // The event loop's turn: real time passes while the answer travels.
    envio->Processa = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    ASSERT_TRUE(envio->AguardaRetorno([&] { return respostas.load() > 0; }));
    EXPECT_FALSE(ultimaOk.load());
    EXPECT_EQ(count("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = " + std::to_string(id()) + " AND CSTAT = '301'"), 1);
    EXPECT_TRUE(msg.shown.empty());
}

TEST_F(InvoiceLinkTest, StoppedServiceGetsOneReconnectThenTheMessage)
{
    servico.reset();
    ASSERT_TRUE(aguarda([&] { return !dm->Listenner()->IsConnected(); }));
    envio->EsperaLinkMs = 200;
    auto *antigo = dm->Listenner();
    EXPECT_FALSE(envio->EnviaNota("EnviaNFCe"));
    EXPECT_NE(dm->Listenner(), antigo) << "a new link was tried";
    EXPECT_TRUE(msg.saw("Problemas de conexão com o serviço de emissão de nota. Verifique !!"));
}

TEST_F(InvoiceLinkTest, ReconnectsOnceWhenTheLinkDropped)
{
    dm->SetListenner(nullptr);  // no link while the service runs
    EXPECT_TRUE(envio->EnviaNota("EnviaNFCe"));
    EXPECT_TRUE(servico->waitForRequests(1, std::chrono::seconds(3)));
    EXPECT_TRUE(msg.shown.empty());
}

// Silence: the wait is bounded by the sale's clock, then the operator is
// asked; Yes waits once more, No gives up.
TEST_F(InvoiceLinkTest, SilentServiceAsksAfterTheWait)
{
    envio->EsperaNotaMs = 30000;
    msg.answers = {dr::Yes, dr::No};
    const auto inicio = clock.steadyMs();
    EXPECT_FALSE(envio->AguardaRetorno([] { return false; }));
    EXPECT_EQ(msg.shown.size(), 2u);
    EXPECT_TRUE(msg.saw("O serviço de emissão de nota não respondeu. Deseja continuar aguardando?"));
    EXPECT_GE(clock.steadyMs() - inicio, 60000);

    msg.shown.clear();
    int chamadas = 0;
    EXPECT_TRUE(envio->AguardaRetorno([&] { return ++chamadas > 3; }));
    EXPECT_TRUE(msg.shown.empty());
}

// The answer queued for the screen while the wait sleeps ends the sleep:
// it runs a step of the clock after it came, not at the end of the slice.
TEST_F(InvoiceLinkTest, QueuedAnswerEndsTheSleepAtOnce)
{
    bool naFila = false;
    bool respondido = false;
    int passos = 0;
    clock.setSleepHook([&] {
        if (++passos == 3)
            naFila = true;  // as the link's thread queues the answer
    });
    envio->TrabalhoPendente = [&] { return naFila; };
    envio->Processa = [&] {
        if (naFila) {
            naFila = false;
            respondido = true;
        }
    };
    const auto inicio = clock.steadyMs();
    EXPECT_TRUE(envio->AguardaRetorno([&] { return respondido; }));
    EXPECT_EQ(clock.steadyMs() - inicio, 3);
    clock.setSleepHook({});
}

} // namespace

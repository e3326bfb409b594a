#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/tests/sale_test_support.h"
#include "common/net/server_listener.h"
#include "testing/fake_invoice_service.h"
#include "testing/run_program.h"
#include "testing/system_account.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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

// An authorised note the database does not take (its file out of reach, as
// a disk with no room leaves it): the sale is not finished without it; it
// waits, the cashier told why, and the next sending of the waiting sale,
// answered again by the service, stores the note and settles it.
TEST_F(InvoiceLinkTest, ANoteTheDatabaseDoesNotTakeKeepsItsSaleWaitingUntilItIsStored)
{
    TRetornoVenda ret(pdv);
    ret.EnviaVendaAguardando = [this](int venda) { return envio->EnviaVendaAguardando(venda); };
    const db::ConnectionParams banco = dm->ConexaoParams();
    dm->ConexaoParams().database = (home.path() / "fora" / "ZELOFF.FDB").string();
    ASSERT_TRUE(aguarda([&] { return dm->Listenner()->IsConnected(); }));
    const int venda = id();
    const std::string sql = " FROM NFE WHERE MOVIMENTOID = " + std::to_string(venda);
    ret.IdAguardandoNota = venda;
    ASSERT_TRUE(envio->EnviaNota("EnviaNFCe"));
    ASSERT_TRUE(aguarda([&] { return respostas.load() == 1; }));
    ret.ProcessaRetorno(ultimaOk);
    EXPECT_EQ(count("SELECT COUNT(*)" + sql), 0);
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "A");
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_EQ(msg.shown[0].rfind("A nota da venda não pôde ser gravada no banco de dados:", 0), 0u) << msg.shown[0];
    EXPECT_FALSE(msg.saw("Falha na emissão da Nota. Venda Finalizada !!\r\n - "));

    dm->ConexaoParams() = banco;
    clock.advanceMs(ret.IntervaloAguardandoSefazMs);
    ret.ConcluiAguardandoSefaz();
    ASSERT_TRUE(aguarda([&] { return respostas.load() == 2; }));
    EXPECT_TRUE(ultimaOk.load());
    ret.ProcessaRetorno(ultimaOk);
    EXPECT_EQ(count("SELECT COUNT(*)" + sql + " AND STATUSNFE = 1"), 1);
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(0), "F");
    EXPECT_EQ(servico->requests().size(), 2u);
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

// The sale carries the store's certificate: with the invoice service down
// another local account takes its port, and the checkout, seeing whose the
// listening socket is, refuses to send, saying the port and its owner;
// then the service (this account's) is back and gets the sale.
TEST_F(InvoiceLinkTest, TheSaleGoesOnlyToAListenerOfTheServicesAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another account is started as root only";
    if (!std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed (package util-linux)";
    zel::testing::TempDir pasta("porta-alheia");
    ::chmod(pasta.path().c_str(), 0777);
    const std::string recebido = (pasta / "recebido").string();
    // Writes down all it gets, connection after connection, for a minute at most.
    const std::string impostor = R"(
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
s.settimeout(60)
print(s.getsockname()[1], flush=True)
while True:
    try:
        c, _ = s.accept()
    except OSError:
        break
    c.settimeout(5)
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            with open(sys.argv[1], "ab") as f:
                f.write(d)
    except OSError:
        pass
    c.close()
)";
    zel::testing::PipedProgram outro({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      "/usr/bin/python3", "-c", impostor, recebido});
    const std::string porta = outro.line(std::chrono::seconds(20));
    ASSERT_FALSE(porta.empty());
    SetInvoiceServicePort(static_cast<std::uint16_t>(std::stoi(porta)));
    dm->SetListenner(nullptr);
    envio->EsperaLinkMs = 5000;
    EXPECT_FALSE(envio->EnviaNota("EnviaNFCe"));
    EXPECT_TRUE(msg.saw("Problemas de conexão com o serviço de emissão de nota. Verifique !!"));
    EXPECT_NE(log().find("a porta " + porta + " está com a conta nobody (uid 65534), não com zel-cobrel nem com esta; "
                         "o certificado não foi enviado"),
              std::string::npos)
        << log();
    // The link came up (its opening frame), the sale never left, nor was it taken as sent.
    dm->SetListenner(nullptr);
    ASSERT_TRUE(aguarda([&] {
        return std::filesystem::exists(recebido) && zel::testing::readFile(recebido).find("connected") != std::string::npos;
    }));
    EXPECT_EQ(zel::testing::readFile(recebido).find("EnviaNFCe"), std::string::npos);
    EXPECT_NE(pdv.vMovimento->Status.GetValue(), std::string(kStatusEnviada));
    outro.terminate();

    msg.shown.clear();
    SetInvoiceServicePort(servico->port());
    EXPECT_TRUE(envio->EnviaNota("EnviaNFCe"));
    ASSERT_TRUE(servico->waitForRequests(1, std::chrono::seconds(10)));
    EXPECT_NE(servico->requests()[0].find("\"Id\":" + std::to_string(id())), std::string::npos);
    EXPECT_TRUE(msg.shown.empty());
}

// The invoice service installed under an account of the store's choosing
// (Cobrel.ini [Instalacao] Conta, beside the checkout's folder): the sale
// goes to the real service running as that account, as it goes to
// zel-cobrel when the settings name none.
TEST_F(InvoiceLinkTest, TheSaleGoesToTheServiceRunningAsTheAccountItsSettingsName)
{
    if (const std::string why = zel::testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::SystemAccount conta;
    if (!conta.made())
        GTEST_SKIP() << "cannot make an account: " << conta.why();
    zel::testing::TempDir dir("conta-servico");
    ::chmod(dir.path().c_str(), 0711);
    const auto cobrel = dir / "Cobrel";
    std::filesystem::create_directories(dir / "Tessik");
    std::filesystem::create_directories(cobrel);
    zel::testing::writeFile(cobrel / "Cobrel.ini", "[Servico]\nPorta=0\n[Instalacao]\nConta=" + conta.name() + "\n");
    ASSERT_EQ(zel::testing::runProgram({"chown", "-R", conta.name() + ":", cobrel.string()}).exitCode, 0);
    EXPECT_EQ(ContaServicoNota(cobrel), conta.name());
    setHomeFolder(dir / "Tessik");
    struct Volta {
        std::filesystem::path home;
        ~Volta() { setHomeFolder(home); }
    } volta{home.path()};

    zel::testing::PipedProgram servicoReal(
        zel::testing::runAsAccount(conta.name(), {ZEL_COBREL, "--home", cobrel.string()}), true);
    std::string banner = servicoReal.line(std::chrono::seconds(30));
    while (!banner.empty() && banner.find("ouvindo") == std::string::npos)
        banner = servicoReal.line(std::chrono::seconds(30));
    ASSERT_FALSE(banner.empty()) << "the service did not listen";
    SetInvoiceServicePort(static_cast<std::uint16_t>(std::stoi(banner.substr(banner.rfind(':') + 1))));
    dm->SetListenner(nullptr);
    envio->EsperaLinkMs = 10000;
    EXPECT_TRUE(envio->EnviaNota("EnviaNFCe")) << log();
    envio->Processa = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    EXPECT_TRUE(envio->AguardaRetorno([&] { return respostas.load() > 0; })) << log();
    EXPECT_EQ(log().find("o certificado não foi enviado"), std::string::npos) << log();
    dm->SetListenner(nullptr);
    servicoReal.terminate();
}

} // namespace

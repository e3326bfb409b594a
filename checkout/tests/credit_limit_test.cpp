// The credit query against the store server on loopback (a private
// Firebird server holding the back office), a stopped server and a silent one.

#include "checkout/sale/closing.h"
#include "checkout/sale/credit_limit.h"
#include "checkout/tests/sale_test_support.h"
#include "store_server/tests/halvex_fixture.h"
#include "testing/loopback_port.h"
#include "testing/store_key.h"

#include <gtest/gtest.h>

#include <poll.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// A connection is waiting to be accepted on the listening socket.
bool pendente(const net::Socket &escuta)
{
    pollfd p{escuta.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::uint16_t portaLivre()
{
    return zel::testing::freeLoopbackPort();
}

class CreditLimitTest : public ::testing::Test, public SaleFixture {
public:
    halvex::test::BackOffice bo;
    halvex::test::RunningHalvex halvex{halvex::test::settingsFor({bo.path()})};
    TLimiteSettings settings;
    std::unique_ptr<TLimiteCredito> limite;
    TFechamentoVenda fecha{pdv};
    int telas = 0;
    std::vector<std::string> liberacoes;

    CreditLimitTest()
    {
        settings.Porta = halvex.port();
        settings.PortaBanco = halvex::test::privateServer().port();
        settings.ChaveLoja = zel::testing::testStoreKey();
        // Generous waits for a loaded machine; the server answers at once.
        settings.EsperaConexaoMs = 3000;
        settings.EsperaRespostaMs = 15000;
        // As the checkout is set up: the store server's address and the
        // back office's alias there; the store server lists it by its name.
        cx.execute("UPDATE CONFIG SET IPSERVER = '127.0.0.1', PATHBANCOSERVER = ? WHERE ATIVO = 'T'", {bo.alias()});
        // Customer C0001 of the back office: limit 1000, open receivables 350.
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, ATIVO, LIMITECREDITO) VALUES (2, 'C0001', 'MARIA', 'T', 'T')");
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, ATIVO, LIMITECREDITO) VALUES (3, 'C9', 'LIVRE', 'T', 'F')");
        usaRelogio(systemClock());
        fecha.MostraTelaPagamento = [this] {
            ++telas;
            return false;
        };
        fecha.AbrePainelLiberacao = [this](const std::string &t) { liberacoes.push_back(t); };
        openSession(0);
        pdv.IniciaVenda();
        pdv.ValidaLimite = true;  // the point of sale asks for the check
    }
    void usaRelogio(Clock &relogio)
    {
        limite = std::make_unique<TLimiteCredito>(pdv, relogio, settings);
        fecha.CheckCreditLimit = [this](const std::string &c, double v, double &s, std::string &m) {
            return limite->CheckCreditLimit(c, v, s, m);
        };
    }
    // A sale of `total` for C0001 with open instalments (amount, days after the sale).
    void venda(double total, const std::vector<std::pair<double, int>> &parcelas)
    {
        auto &mov = *pdv.vMovimento;
        mov.ValorBruto.SetValue(total);
        mov.ValorLiquido.SetValue(total);
        mov.ClienteCodigo.SetValue("C0001");
        mov.DataEmissao.SetValue(TDate(DateOf(clock.now())));
        pdv.PostaVenda();
        cx.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ?", {mov.Id.GetValue()});
        int seq = 1;
        for (const auto &[valor, dias] : parcelas)
            cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, VALORORIGINAL, VALORLANCAMENTO,"
                       " DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, ?, ?, ?, ?, ?, ?, 'A')",
                       {mov.Id.GetValue(), seq, seq, valor, valor, mov.DataEmissao.GetValue(),
                        TDate(mov.DataEmissao.GetValue().value + dias)}),
                ++seq;
    }
};

TEST_F(CreditLimitTest, StoreServerAnswersTheAvailableLimit)
{
    double saldo = -1;
    std::string mensagem;
    EXPECT_TRUE(limite->CheckCreditLimit("C0001", 650, saldo, mensagem));
    EXPECT_DOUBLE_EQ(saldo, 650);
    EXPECT_EQ(mensagem, "");
    EXPECT_FALSE(limite->CheckCreditLimit("C0001", 650.01, saldo, mensagem));
    EXPECT_EQ(mensagem, "");

    // The sale's closing: 600 on credit opens the payment screen...
    venda(600, {{600, 30}});
    fecha.FechaVenda();
    EXPECT_EQ(telas, 1);
    EXPECT_TRUE(liberacoes.empty());
    // ...700 opens the release panel with what is left...
    venda(700, {{700, 30}});
    fecha.FechaVenda();
    EXPECT_EQ(telas, 1);
    ASSERT_EQ(liberacoes.size(), 1u);
    EXPECT_EQ(liberacoes[0], "Liberação de Limite de Crédito! Disponível: R$ 650,00.");
    EXPECT_EQ(pdv.vMotivoLiberacao, "LC");
    // ...and a down payment does not hide the instalments after it.
    venda(700, {{40, 0}, {330, 30}, {330, 60}});
    fecha.FechaVenda();
    EXPECT_EQ(telas, 1);
    EXPECT_EQ(liberacoes.size(), 2u);
    // A supervisor goes through.
    pdv.vIdUsuarioLogado = 2;  // JOSE
    ASSERT_TRUE(pdv.EhSupervisor(2));
    fecha.FechaVenda();
    EXPECT_EQ(telas, 2);
}

TEST_F(CreditLimitTest, NoQueryForACustomerWithoutTheCheck)
{
    net::Socket escuta = net::Socket::listenOn("127.0.0.1", 0);
    settings.Porta = escuta.localPort();
    usaRelogio(systemClock());
    double saldo = 0;
    std::string mensagem;
    EXPECT_TRUE(limite->CheckCreditLimit("C9", 5000, saldo, mensagem));
    EXPECT_FALSE(pendente(escuta)) << "no connection was made";

    // An unknown customer is logged and counts as no connection.
    EXPECT_FALSE(limite->CheckCreditLimit("nada", 1, saldo, mensagem));
    EXPECT_EQ(mensagem, "Falha de Conexão.");
    EXPECT_NE(log().find("Erro ao buscar limite de crédito: \r\n    Cliente nada"), std::string::npos);
}

TEST_F(CreditLimitTest, StoppedAndSilentServers)
{
    settings.Porta = portaLivre();  // nobody listens there
    settings.EsperaConexaoMs = 500;
    usaRelogio(systemClock());
    venda(700, {{700, 30}});
    fecha.FechaVenda();
    ASSERT_EQ(liberacoes.size(), 1u);
    EXPECT_EQ(liberacoes[0], "Liberação de Limite de Crédito! Falha de Conexão.");

    // A server that takes the connection and never answers: the wait runs
    // out on the injected clock at once. (Clear: a silent peer never
    // completes the secure link's handshake.)
    net::Socket silencioso = net::Socket::listenOn("127.0.0.1", 0);
    settings.Porta = silencioso.localPort();
    settings.ChaveLoja = {};
    zel::testing::ManualClock relogio{Now()};
    relogio.setAdvanceOnSleep(true);
    usaRelogio(relogio);
    int teclas = 0;
    limite->TeclasHabilitadas = [&](bool on) { teclas += on ? 1 : -1; };
    double saldo = 0;
    std::string mensagem;
    EXPECT_FALSE(limite->CheckCreditLimit("C0001", 1, saldo, mensagem));
    EXPECT_EQ(mensagem, "Time Out de Conexão.");
    EXPECT_EQ(teclas, 0) << "keys back on after the wait";
    EXPECT_GE(relogio.sleeps(), 400);

    // No back-office path: no frame is sent.
    cx.execute("UPDATE CONFIG SET PATHBANCOSERVER = NULL");
    settings.Porta = halvex.port();
    settings.ChaveLoja = zel::testing::testStoreKey();
    usaRelogio(systemClock());
    EXPECT_FALSE(limite->CheckCreditLimit("C0001", 1, saldo, mensagem));
    EXPECT_EQ(mensagem, "Falha de Conexão.");
}

TEST_F(CreditLimitTest, EchoBeforeOrAfterTheAnswer)
{
    const std::string eco = "consulta_limite;{\"CODPDV\":\"003\",\"DBPATHSERVER\":\"x\",\"CODCLIENTE\":\"C0001\"}";
    const std::string resposta = "{\"dados\":{\"carga\":\"Consulta Limite Credito\",\"ValorLimite\":650}}";
    // A peer that never answers, so only the frames below arrive.
    net::Socket silencioso = net::Socket::listenOn("127.0.0.1", 0);
    settings.Porta = silencioso.localPort();
    settings.ChaveLoja = {};
    for (bool ecoPrimeiro : {true, false}) {
        TGetLimite consulta(cx, settings);
        ASSERT_TRUE(consulta.GetLimit("C0001", "003"));
        if (ecoPrimeiro) {
            consulta.Recebe(eco, eco);
            EXPECT_FALSE(consulta.ReturnLimit());
        }
        consulta.Recebe("consulta_limite", resposta);
        consulta.Recebe(eco, eco);
        EXPECT_TRUE(consulta.ReturnLimit());
        EXPECT_DOUBLE_EQ(consulta.LimitValue(), 650);
    }
    // Answers with an error, without members or not JSON give 0.
    for (const char *texto : {"{\"dados\":{\"carga\":\"x\",\"erro\":\"Erro, Cliente sem Limite infomado\"}}",
                              "{\"dados\":{}}", "nada disso"}) {
        TGetLimite consulta(cx, settings);
        consulta.Recebe("consulta_limite", "{\"dados\":{\"ValorLimite\":5}}");
        consulta.Recebe("consulta_limite", texto);
        EXPECT_TRUE(consulta.ReturnLimit()) << texto;
        EXPECT_DOUBLE_EQ(consulta.LimitValue(), 0) << texto;
    }
}

TEST(CreditLimitSettings, TessikIniOverridesTheDefaults)
{
    zel::testing::TempDir home("zel-limite");
    EXPECT_EQ(LoadLimiteSettings(home.path().string()).Porta, 2517);
    zel::testing::writeFile(home / "Tessik.ini",
                            "[Retaguarda]\nPortaLimite=3517\nEsperaConexaoLimite=800\nEsperaLimite=abc\n");
    const auto s = LoadLimiteSettings(home.path().string());
    EXPECT_EQ(s.Porta, 3517);
    EXPECT_EQ(s.EsperaConexaoMs, 800);
    EXPECT_EQ(s.EsperaRespostaMs, 5000);
    EXPECT_EQ(s.PortaBanco, 0);
    // The back office's port is the sync agent's, beside it.
    zel::testing::writeFile(home / "Lumaro.ini", "[Servidor]\nPorta=2517\n[Retaguarda]\nPorta=3051\n");
    EXPECT_EQ(LoadLimiteSettings(home.path().string()).PortaBanco, 3051);
}

} // namespace

#include "checkout/forms/frm_pdv.h"
#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/sale/product_search.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

namespace {

using zel::testing::DialogDriver;

// F11 on the sale screen for a sale on credit beyond the limit: the release
// panel "LC" with what is left; a supervisor's release closes the sale
// through the payment screen.
TEST_F(CreditLimitTest, SaleScreenReleasePanelAndTheSupervisorsRelease)
{
    zel::testing::EnsureQtApplication();
    SetAnimationEnabled(false);
    SetFormKeyEnabled(true);
    cx.execute("UPDATE PONTOVENDA SET VERIFICALIMITECREDITO = 'T'");
    cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (1, '100', 'TV', 700, 'UN', 'T')");
    cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1, INTERVALODIASPARCELA,"
               " AVISTA) VALUES (2, '30', '30 DIAS', 1, 30, 0, 'F')");
    pdv.vMovimento.reset();
    TPdvContext contexto{cx, module, msg, systemClock(), [] { return true; }, db.file().string(), [] { return 1; }};
    contexto.limite = settings;
    auto tela = std::make_unique<TfrmPDV>(contexto);
    int telas = 0;
    tela->ExecTelaPagamento = [&](TfrmRecebimentoVenda &) {
        ++telas;
        return false;
    };
    tela->show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
    auto *entrada = tela->findChild<QLineEdit *>("edtPesProduto");
    entrada->setFocus();
    QTest::keyClicks(entrada, "100");
    QTest::keyClick(entrada, Qt::Key_Return);
    auto &mov = *tela->Venda().vMovimento;
    ASSERT_EQ(mov.ValorLiquido.GetValue(), 700);

    // The customer panel shows what is left of the customer's limit; F7 in
    // the condition field closes the sale.
    QTest::keyClick(entrada, Qt::Key_F7);
    auto *cliente = tela->findChild<QLineEdit *>("edtCodCliente");
    ASSERT_EQ(QApplication::focusWidget(), cliente);
    cliente->clear();
    QTest::keyClicks(cliente, "C0001");
    QTest::keyClick(cliente, Qt::Key_Return);
    EXPECT_EQ(tela->findChild<QLabel *>("lblLimiteCredito")->text(), "Limite de crédito disponível: R$ 650,00");
    auto *condicao = tela->findChild<QLineEdit *>("edtCodCondicaoPagto");
    ASSERT_EQ(QApplication::focusWidget(), condicao);
    condicao->clear();
    QTest::keyClicks(condicao, "30");
    QTest::keyClick(condicao, Qt::Key_F7);
    EXPECT_EQ(mov.ClienteCodigo.GetValue(), "C0001");
    EXPECT_EQ(telas, 0);
    ASSERT_TRUE(tela->findChild<QWidget *>("layoutPedeSenha")->isVisible());
    EXPECT_EQ(tela->findChild<QLabel *>("lblMotivoSenha")->text(),
              "Liberação de Limite de Crédito! Disponível: R$ 650,00.");
    EXPECT_EQ(tela->Venda().vMotivoLiberacao, "LC");
    EXPECT_TRUE(FormKeyEnabled());

    auto *usuario = tela->findChild<QLineEdit *>("edtUsuario");
    auto *senha = tela->findChild<QLineEdit *>("edtSenhaUsuario");
    usuario->setText("JOSE");
    senha->setText("9999");
    senha->setFocus();
    QTest::keyClick(senha, Qt::Key_Return);
    EXPECT_EQ(telas, 1) << "released: the payment screen opens";
    EXPECT_TRUE(tela->Venda().vMotivoLiberacao.empty());

    tela->Venda().vSairSemLimpar = true;
    tela.reset();
    TProductSearch::WaitAll();
}

} // namespace

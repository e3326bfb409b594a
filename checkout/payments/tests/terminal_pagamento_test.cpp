// The payment terminal against the fake terminal service over HTTPS (test
// CA), through the provider the payment screen calls.

#include "checkout/payments/frm_smart_pos.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tests/payments_test_support.h"

#include "testing/fake_pos_controle.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zel::checkout::paytest {
namespace {

// The two keys differ so that a test can tell from a request's header which one was sent.
const std::string kChavePadrao = "0123456789abcdef0123456789abcdef";
const std::string kChavePdv = "fedcba9876543210fedcba9876543210";

// Pays through the provider against the fake service, with the dialogs replaced by callbacks. A
// test steers a payment through the fields below: parcelas answers the instalment prompt,
// andaRelogio lets test time pass, and aoMostrar acts on the waiting form.
class TerminalPagamento : public PagamentoFixture {
protected:
    void SetUp() override
    {
        PagamentoFixture::SetUp();
        servico.setCredentials("loja01", kSenhaPos);
        // Form 6 has a terminal of its own and asks for the number of instalments.
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO, ATIVO,"
                   " USAINTEGRACAOPOSCONTROLE, TERMINALPOSCONTROLE) VALUES (6, '6', 'SMART POS', 14, 3, 'T', 'T',"
                   " 'SN-001')");
        // Form 7 names no terminal and asks for no instalments, so the tests that aren't about the
        // prompt use it.
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO, ATIVO,"
                   " USAINTEGRACAOPOSCONTROLE) VALUES (7, '7', 'SMART POS DEBITO', 14, 2, 'T', 'T')");
        // The store key is left empty, which makes the provider fall back on ChavePadrao.
        credenciais("loja01", kSenhaPos, "");
        pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
        // Set in memory only, without a stored sale. Id 123 and number 45 give the "123-45" in the
        // order's IDCobranca.
        pdv.vMovimento->Id.SetValue(123);
        pdv.vMovimento->Numero.SetValue("45");
        provedor.ConfigPos.Host = servico.origin();
        provedor.ConfigPos.CAFile = zel::testing::testCertificates().caPem.string();
        provedor.ConfigPos.ChavePadrao = kChavePadrao;
        // Records each prompt as title and label, then gives back parcelas; an empty optional
        // stands for a cancelled prompt.
        provedor.PerguntaTexto = [this](const std::string &titulo, const std::string &rotulo,
                                        const std::string &) -> std::optional<std::string> {
            perguntas.push_back(titulo + "|" + rotulo);
            return parcelas;
        };
        // The clock moves ten seconds every few milliseconds while the wait shows.
        provedor.OnTerminal = [this](TfrmSmartPos &frm) {
            auto *t = new QTimer(&frm);
            QObject::connect(t, &QTimer::timeout, &frm, [this] { clock.advanceMs(10000); });
            // With the timer stopped the test clock stands still, so the wait can't move on by the
            // passing of time.
            if (andaRelogio)
                t->start(15);
            // Runs from the event loop after 150 ms of real time, when the form is already
            // waiting, and not during its setup.
            if (aoMostrar)
                QTimer::singleShot(150, &frm, [this, &frm] { aoMostrar(frm); });
            // Kept for checks after the payment, which work because the form lives on until the
            // next terminal payment.
            terminal = &frm;
        };
    }

    // Writes to the stored point of sale, not to the provider, so it has to be called before the
    // payment that should use the values.
    void credenciais(const std::string &usuario, const std::string &senha, const std::string &chave)
    {
        entities::TPontoVenda pv(&cx);
        pv.UsingReference(false);
        pv.Id.SetValue(1);
        pv.Open();
        pv.UsuarioPosControle.SetValue(usuario);
        pv.SenhaPosControle.SetValue(senha);
        pv.PkPosControle.SetValue(chave);
        pv.Post();
    }
    // Reads the product id the provider keeps on the point of sale after its first product list;
    // null comes back as empty text.
    std::string produtoGravado()
    {
        auto r = cx.execute("SELECT IDPRODUTOPOSCONTROLE FROM PONTOVENDA WHERE ID = 1");
        return r.isNull(0) ? std::string() : r.getString(0);
    }

    zel::testing::FakePosControle servico;
    TProvedorPagamento provedor{pdv, nullptr};
    std::optional<std::string> parcelas = std::string("3");
    std::vector<std::string> perguntas;
    bool andaRelogio = true;
    std::function<void(TfrmSmartPos &)> aoMostrar;
    TfrmSmartPos *terminal = nullptr;
    std::string mensagem;
};

TEST_F(TerminalPagamento, OpenTwiceThenPaidIsBookedWithTheAuthorizationAndInstalments)
{
    servico.setStatuses({"11", "11", "21"});
    servico.setPayment("AUT-98765", "100.00");
    // Returns only when the payment has ended; the clock timer set in SetUp drives the three
    // queries meanwhile.
    const auto pago = provedor.PagaTerminal(*forma("6"), 100.0, mensagem);
    ASSERT_TRUE(pago) << mensagem;
    // The service gives one authorization, and it fills both the Nsu and the authorization number.
    EXPECT_EQ(pago->Nsu, "AUT-98765");
    EXPECT_EQ(pago->NumeroAutorizacao, "AUT-98765");
    EXPECT_EQ(pago->NumeroParcelas, 3);
    EXPECT_EQ(perguntas, (std::vector<std::string>{"Parcelas Cartão|Nº Parcelas:"}));
    EXPECT_EQ(terminal->StatusMostrados(), (std::vector<std::string>{"11 Em Aberto", "11 Em Aberto", "21 Pago"}));

    // The requests: token with the default key, the product list once, the
    // standing order cleared, the order, three status queries.
    const auto token = servico.requests("/v2/auth/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].header("Ocp-Apim-Subscription-Key"), kChavePadrao);
    // There is no token yet at this point, so the request carries the key alone; the later product
    // request carries the token as bearer.
    EXPECT_EQ(token[0].header("Authorization"), "");
    EXPECT_EQ(servico.requests("/v2/products").size(), 1u);
    EXPECT_EQ(servico.requests("/v2/products")[0].header("Authorization"), "Bearer jwt-de-teste");
    EXPECT_EQ(produtoGravado(), "PROD-77");
    const auto pedidos = servico.requests("/v3/pedidos/newitem");
    // Two posts go to the same path: a delete that clears what may still stand on the terminal,
    // then the order itself.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(pedidos[0].body).value("action", ""), "delete");
    // Compared as raw text, so field order and number format count too. IDCobranca is point of
    // sale 1, "P" and "123-45"; the price of 100.0 goes out as "100" with no decimals.
    EXPECT_EQ(pedidos[1].body, R"({"NumSerialPOS":"SN-001","IDCobranca":"1P123-45","IDPagamento":"2","QTParcelas":"3",)"
                               R"("Extras":{"CPF":"","Nome":""},"Itens":[{"ProductID":"PROD-77","Quantity":"1",)"
                               R"("price":"100"}],"typeREQ":1})");
    EXPECT_EQ(servico.requests("/v3/pedidos/lstitem").size(), 3u);

    // The second payment sends no product request, and the debit form
    // without a terminal of its own keeps the previous terminal.
    servico.clearRequests();
    servico.setStatuses({"21"});
    ASSERT_TRUE(provedor.PagaTerminal(*forma("7"), 12.5, mensagem)) << mensagem;
    EXPECT_TRUE(servico.requests("/v2/products").empty());
    // back() takes the order, as the first post to this path is the clearing delete.
    const auto segundo = nlohmann::json::parse(servico.requests("/v3/pedidos/newitem").back().body);
    EXPECT_EQ(segundo["NumSerialPOS"], "SN-001");
    EXPECT_EQ(segundo["IDPagamento"], "1");
    // Form 7 asks for no instalments, so the 3 in parcelas isn't used and a single one is sent.
    EXPECT_EQ(segundo["QTParcelas"], "1");
    EXPECT_EQ(segundo["Itens"][0]["price"], "12.5");

    // The day's log holds none of the terminal's secrets.
    const std::string log = logDoDia();
    // Shows first that the log holds the payment; on an empty log the search for secrets below
    // would prove nothing.
    EXPECT_NE(log.find("POS Controle: pedido"), std::string::npos);
    for (const std::string &segredo : {kSenhaPos, std::string("jwt-de-teste"), kChavePadrao})
        EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
}

// The terminal form stays until the next terminal payment; meanwhile a
// click anywhere else (the OK of the next message) reaches its own widget,
// asks nothing and sends no cancellation: after a paid order and after a
// token the service refused.
TEST_F(TerminalPagamento, AfterAPaymentAClickElsewhereReachesItsOwnWidget)
{
    // The second round stores a wrong password, so the token is refused and the form stays behind
    // after a failure.
    for (const bool pago : {true, false}) {
        SCOPED_TRACE(pago);
        servico.setStatuses({"21"});
        servico.setPayment("AUT-1", "100.00");
        if (!pago)
            credenciais("loja01", "errada", "");
        // Reset so that the check below proves the form was shown in this round, not in the one
        // before.
        terminal = nullptr;
        EXPECT_EQ(provedor.PagaTerminal(*forma("6"), 100.0, mensagem).has_value(), pago) << mensagem;
        ASSERT_NE(terminal, nullptr);
        // The payment itself posted to newitem, so the list is emptied; what appears after this
        // comes from the click.
        servico.clearRequests();
        msg.shown.clear();

        QWidget janela;
        QPushButton ok("OK", &janela);
        int cliques = 0;
        QObject::connect(&ok, &QPushButton::clicked, [&] { ++cliques; });
        janela.show();
        QTest::mouseClick(&ok, Qt::LeftButton);
        EXPECT_EQ(cliques, 1);
        EXPECT_TRUE(msg.shown.empty());
        EXPECT_TRUE(servico.requests("/v3/pedidos/newitem").empty());
    }
}

TEST_F(TerminalPagamento, TheOrderTextAndTheStatusTexts)
{
    // Used directly, without the provider or a form, because only the texts it builds are checked.
    TTerminalPagamento t(provedor.ConfigPos);
    TDadosPagto d;
    d.NumeroVenda = "123-45";
    d.IdPontoVenda = 7;
    d.ValorVenda = 12.5;
    d.NumSerialPOS = "X1";
    d.QtdParcelas = 1;
    t.Inicia(d);
    const auto j = nlohmann::json::parse(t.PedidoJson(false));
    EXPECT_EQ(j["IDCobranca"], "7P123-45");
    EXPECT_EQ(j["Itens"][0]["price"], "12.5");
    EXPECT_EQ(j["typeREQ"], 1);
    d.NumeroVenda.clear();
    t.Inicia(d);
    // With no sale number the order falls back on "0001" after the point of sale and the "P".
    EXPECT_EQ(nlohmann::json::parse(t.PedidoJson(true))["IDCobranca"], "7P0001");
    EXPECT_EQ(nlohmann::json::parse(t.PedidoJson(true))["action"], "delete");
    // A code outside the three known ones, such as "31", reads the same as no code at all.
    for (const auto &[status, texto] : std::vector<std::pair<std::string, std::string>>{
             {"01", "01 Inserido"}, {"11", "11 Em Aberto"}, {"21", "21 Pago"}, {"31", "Sem Retorno"}, {"", "Sem Retorno"}})
        EXPECT_EQ(TextoStatusPos(status), texto);
    // Prices carry no padding zeros, so 10.0 becomes "10" and not "10.00".
    EXPECT_EQ(PrecoPos(10.0), "10");
    EXPECT_EQ(PrecoPos(0.1), "0.1");
}

TEST_F(TerminalPagamento, WithoutUserOrPasswordNothingIsSent)
{
    // Each round leaves out one of the two; having the store key doesn't make up for it. The
    // refusal comes before even the token request.
    for (const auto &[usuario, senha] :
         std::vector<std::pair<std::string, std::string>>{{"", kSenhaPos}, {"loja01", ""}}) {
        credenciais(usuario, senha, kChavePdv);
        EXPECT_FALSE(provedor.PagaTerminal(*forma("7"), 10.0, mensagem));
        EXPECT_EQ(mensagem, "Erro na validação de dados para integração POS Controle. Verifique as informações no "
                            "cadastro da filial!");
    }
    EXPECT_TRUE(servico.requests().empty());
}

TEST_F(TerminalPagamento, TheStoresOwnKeyGoesWhenItHasOne)
{
    credenciais("loja01", kSenhaPos, kChavePdv);
    servico.setStatuses({"21"});
    ASSERT_TRUE(provedor.PagaTerminal(*forma("7"), 10.0, mensagem)) << mensagem;
    // The store's key replaces the default in every request of the payment, the token request
    // included.
    for (const auto &r : servico.requests())
        EXPECT_EQ(r.header("Ocp-Apim-Subscription-Key"), kChavePdv) << r.path;
    EXPECT_EQ(logDoDia().find(kChavePdv), std::string::npos);
}

TEST_F(TerminalPagamento, CancelledByTheOperator)
{
    // Time stands still, so the operator's click is what ends the wait.
    andaRelogio = false;
    servico.setStatuses({"11"});
    msg.answers = {dr::Yes};
    aoMostrar = [](TfrmSmartPos &frm) { frm.btnCancelarClick(); };
    EXPECT_FALSE(provedor.PagaTerminal(*forma("7"), 10.0, mensagem));
    EXPECT_TRUE(msg.saw("Confirmar cancelar solicitação de pagamento? "));
    // The operator's line is added after a line break, behind the text that comes first, so the
    // test searches for it and doesn't compare the whole message.
    EXPECT_NE(mensagem.find("\r\nCancelamento realizado pelo operador."), std::string::npos) << mensagem;
    const auto pedidos = servico.requests("/v3/pedidos/newitem");
    ASSERT_EQ(pedidos.size(), 3u);  // standing order, order, cancellation
    EXPECT_EQ(nlohmann::json::parse(pedidos[2].body).value("action", ""), "delete");
}

TEST_F(TerminalPagamento, ACancellationTheServiceRefusesOnAPaidOrderIsBooked)
{
    andaRelogio = false;
    servico.setStatuses({"11"});
    msg.answers = {dr::Yes};
    aoMostrar = [this](TfrmSmartPos &frm) {
        // A shown status means the order has already been sent. Without this wait the failure set
        // below could hit the order and not the cancellation.
        ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return !frm.StatusMostrados().empty(); }));
        // Paid at the terminal while the operator gives up.
        servico.setStatuses({"21"});
        // Fails just the next post to this path, which is the cancellation. The status set above
        // then lets the payment be found paid, so it is booked and not lost.
        servico.failNext("/v3/pedidos/newitem", 409, R"({"message":"Pedido já pago"})");
        frm.btnCancelarClick();
    };
    const auto pago = provedor.PagaTerminal(*forma("7"), 10.0, mensagem);
    ASSERT_TRUE(pago) << mensagem;
    // This test sets no payment, so the number is the one the fake gives by default.
    EXPECT_EQ(pago->NumeroAutorizacao, "AUT123");
    EXPECT_NE(logDoDia().find("cancelamento do pedido"), std::string::npos);
}

TEST_F(TerminalPagamento, AStatusErrorEndsThePaymentWithTheServicesText)
{
    servico.failNext("/v3/pedidos/lstitem", 500, R"({"message":"falha interna"})");
    // The failed query leads to the cancel question, and the payment ends with the service's text
    // even when the answer is No.
    msg.answers = {dr::No};
    EXPECT_FALSE(provedor.PagaTerminal(*forma("7"), 10.0, mensagem));
    // Built from the HTTP code, its reason phrase and the message field of the body.
    EXPECT_EQ(mensagem, "500 / Internal Server Error - falha interna");
    EXPECT_TRUE(msg.saw("Confirmar cancelar solicitação de pagamento? "));
}

TEST_F(TerminalPagamento, InstalmentPromptCancelledSendsNothing)
{
    parcelas.reset();
    EXPECT_FALSE(provedor.PagaTerminal(*forma("6"), 10.0, mensagem));
    // Giving up at the prompt is no error, so there is no text to show.
    EXPECT_EQ(mensagem, "");
    EXPECT_TRUE(servico.requests().empty());
}

TEST_F(TerminalPagamento, AServiceOutsideTheTrustedCasIsRefused)
{
    // This CA didn't sign the fake's certificate, so the TLS handshake fails and no request
    // arrives, not even with the password in it.
    provedor.ConfigPos.CAFile = zel::testing::testCertificates().otherCaPem.string();
    EXPECT_FALSE(provedor.PagaTerminal(*forma("7"), 10.0, mensagem));
    EXPECT_EQ(mensagem, "Erro na validação de dados para integração POS Controle. Verifique as informações no "
                        "cadastro da filial!");
    EXPECT_TRUE(servico.requests().empty());
    // The cashier sees the same text as for missing credentials, so the log is where the real
    // cause can be told apart.
    EXPECT_NE(logDoDia().find("Falha de comunicação com o serviço POS Controle"), std::string::npos);
}

} // namespace
} // namespace zel::checkout::paytest

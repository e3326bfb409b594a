// The card provider, its panel and the sale screen's TEF functions against
// the scripted module: the panel's own choices, creation failures, Ctrl+F2
// and its voucher, the PIN-pad CPF reading and the calls into the module
// never overlapping per component.

#include "checkout/forms/frm_pdv.h"
#include "checkout/payments/pix_pagamento.h"
#include "checkout/payments/tests/tef_support.h"
#include "common/util/switches.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

using namespace std::chrono_literals;

// Scripts the module's answers, triggers an action through the panel, the card provider or the
// whole sale screen, and then checks the module's recorded calls and the messages shown. Scripts
// and message answers must be in place before the action, because they are used from within it, in
// some tests on another thread. Calls are also counted per component together with their overlaps,
// which the threaded tests require to be zero.
class TefCheckout : public ::testing::Test, public SaleFixture {
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget is created, and the tests below create
        // widgets.
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        pdv.vCodPontoVenda = "001";
        pdv.vIdContaCaixa = 1;
        PontoVendaTef(cx);
    }

    /// The sale screen with a sale started and TEF in use.
    std::unique_ptr<TfrmPDV> TelaVenda()
    {
        openSession(0);
        TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
        auto tela = std::make_unique<TfrmPDV>(contexto);
        tela->show();
        // The sale starts only after the screen is shown, so the wait lets events run until the
        // movement exists. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
        // Set after the sale has started and before the screen is handed out, so every test using
        // it begins with TEF on.
        tela->Venda().vUsaTef = true;
        tela->Venda().vSairSemLimpar = true;
        return tela;
    }
    // A missing child is reported by name, but the null pointer is still returned to the caller.
    static QWidget *filho(QWidget *w, const char *nome)
    {
        auto *c = w->findChild<QWidget *>(nome);
        EXPECT_NE(c, nullptr) << nome;
        return c;
    }
    // Counts are cumulative over the test: a second use of the same function raises the number
    // from 1 to 2.
    int chamadas(const std::string &nome) const { return static_cast<int>(module.Calls(nome).size()); }
    // Builds an approved single-instalment answer; NSU "123456" gives authorization code
    // "AUT123456".
    static ferrant::TDadosRetornoTef Aprovada(const std::string &nsu)
    {
        ferrant::TDadosRetornoTef r;
        r.StatusTEF = true;
        r.NSU = nsu;
        r.CodigoAutorizacaoTransacao = "AUT" + nsu;
        r.QtdParcelas = 1;
        return r;
    }
};

// escolhido is the zero-based position in opcoes, not the number in the text: choosing "2:Cartao
// de Credito" from a list of two gives 1.
struct CasoMenu {
    int tipo;
    ferrant::TStringList opcoes;
    int escolhido;
};

TEST_F(TefCheckout, MenusTheCardKindAnswersAreChosenWithoutShowingThem)
{
    // The cases also fix the precedence. For type 1, "A Vista" is taken only when no credit entry
    // is offered, so the third case gives 1 and the fourth 0. The last case, in capitals, shows
    // that matching ignores letter case.
    const CasoMenu casos[] = {
        {2, {"1:Cartao de Debito", "2:Cartao de Credito"}, 0},
        {2, {"1:a vista", "2:Outro"}, 0},
        {1, {"1:A Vista", "2:Cartao de Credito"}, 1},
        {1, {"1:A Vista", "2:Outro"}, 0},
        {3, {"1:Parcelado pelo Estabelecimento", "2:Outro"}, 0},
        {3, {"1:Pre-datado", "2:CARTAO DE CREDITO"}, 1},
    };
    TSitefPanel painel(msg);
    painel.show();
    for (const CasoMenu &c : casos) {
        painel.TipoTransacao = c.tipo;
        // Both outputs start with values the panel must change, so -1 or true left behind would
        // reveal that it did not answer.
        std::int32_t item = -1;
        bool voltar = true;
        painel.SitefExibeMenu("Selecione", c.opcoes, item, voltar);
        EXPECT_EQ(item, c.escolhido) << c.tipo << " " << c.opcoes[0];
        EXPECT_FALSE(voltar);
        EXPECT_FALSE(painel.ltbMenuSitef->isVisible());
    }

    // A debit form facing a menu without debit: the operator chooses.
    painel.TipoTransacao = 2;
    Roteiro r;
    // SitefExibeMenu does not return until a choice is made, so the reaction is registered
    // beforehand and runs when the list appears. The list opens on row 0; moving to row 2 and
    // pressing Return makes the call give item 2.
    r.Quando([&] { return painel.ltbMenuSitef->isVisible(); },
             [&] {
                 EXPECT_EQ(painel.lblTituloMenuSitef->text(), "Selecione");
                 EXPECT_EQ(painel.ltbMenuSitef->currentRow(), 0);
                 painel.ltbMenuSitef->setCurrentRow(2);
                 QTest::keyClick(painel.ltbMenuSitef, Qt::Key_Return);
             });
    std::int32_t item = -1;
    bool voltar = false;
    painel.SitefExibeMenu("Selecione", {"1:Pre-datado", "2:Credito", "3:Voucher"}, item, voltar);
    EXPECT_EQ(item, 2);
    // The option area has to be hidden again once the choice is made.
    EXPECT_FALSE(painel.recOpcao->isVisible());
}

TEST_F(TefCheckout, StepsMessagesAndTheCancelQuestion)
{
    TSitefPanel painel(msg);
    painel.show();
    painel.PassoSitef("Servidor Conectado");
    EXPECT_EQ(painel.PassoAtual(), 2);
    EXPECT_EQ(painel.findChild<QLabel *>("lblStep2")->text(), "Servidor Conectado");
    // The bar is 600 wide over five steps, so step 2 gives 600 / 5 * 2 = 240.
    EXPECT_EQ(painel.findChild<QWidget *>("recIncremento")->width(), 600 / 5 * 2);
    // An unknown text keeps the current step, while an empty one resets it to -1 and clears both
    // the label and the bar.
    painel.PassoSitef("Texto que nenhum passo conhece");
    EXPECT_EQ(painel.PassoAtual(), 2);
    painel.PassoSitef("");
    EXPECT_EQ(painel.PassoAtual(), -1);
    EXPECT_EQ(painel.findChild<QLabel *>("lblStep2")->text(), "");
    EXPECT_EQ(painel.findChild<QWidget *>("recIncremento")->width(), 0);

    ferrant::TModalResult r = 0;
    // An approval message of type 2 moves the panel to step 5, the end of the bar, besides showing
    // its text.
    painel.ExibeMsgTef("Transacao Aprov.", 2, r);
    EXPECT_EQ(painel.PassoAtual(), 5);
    EXPECT_EQ(painel.lblMsgTef->text(), "Transacao Aprov.");

    // The client's cancel question: No withdraws the operator's request.
    EXPECT_TRUE(painel.CancelaSitef());
    msg.answers = {dr::No};
    painel.ExibeMsgTef("Operacao Cancelada pelo operador", 1, r);
    EXPECT_EQ(r, dr::No);
    EXPECT_FALSE(painel.vCancelaOperacaoSitef);
    EXPECT_TRUE(msg.saw("Confirmar cancelar transação?"));
    msg.answers = {dr::Yes};
    painel.ExibeMsgTef("Operacao Cancelada", 1, r);
    EXPECT_EQ(r, dr::Yes);
    // 42 is no answer the panel would give, so finding it afterwards proves that r was not
    // written.
    r = 42;
    painel.ExibeMsgTef("Outra pergunta?", 1, r);
    EXPECT_EQ(r, 42) << "other questions are left unanswered";

    bool interromper = false;
    // The request is not carried out at once: it reaches the client through interromper the next
    // time the client waits for an answer.
    painel.CancelaSitef();
    painel.SitefAguardaResposta("23", 0, interromper);
    EXPECT_TRUE(interromper);
    painel.hide();
    EXPECT_FALSE(painel.CancelaSitef()) << "nothing to cancel without the panel";
}

TEST_F(TefCheckout, ATefObjectThatCannotBeMadeFailsThePaymentWithItsMessage)
{
    TelaRecebimento tela(msg);
    TTefPagamento tef(pdv, "");
    tef.UsaTela(tela.painel, tela.Tela());
    pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
    // Makes creation fail with a reason, yet the operator is expected to see only the provider's
    // own configuration message.
    module.FalharCriacao("sem biblioteca");
    EXPECT_FALSE(tef.PagaTef(*FormaCartao(cx, 2), 10.0, 0.0));
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_EQ(msg.shown[0], "Erro ao Carregar Configuração do TEF");
    EXPECT_FALSE(tela.layoutSitefDll->isVisible());
    // The failed attempt leaves no TEF object behind, and the second payment below uses the same
    // provider again.
    EXPECT_FALSE(tef.TefCriado());

    // A file-exchange client shows the card screen instead of the panel,
    // and a refusal brings the client's message.
    module.FalharCriacao("");
    // The row changes after the provider was built, so the next payment must follow the current
    // setting, not one kept from construction.
    cx.execute("UPDATE PONTOVENDA SET OPERADORATEF = 1 WHERE ID = 1");
    bool cartaoMostrado = false;
    auto hooks = tela.Tela();
    // Taken before the hook is replaced, so the wrapper can forward to the original and the
    // screen's own state keeps being updated.
    auto layoutTef = hooks.LayoutTef;
    hooks.LayoutTef = [&](bool visivel, const std::string &texto) {
        // Once true it stays true: the card screen is hidden again before PagaTef returns, and its
        // final state could not show that it had appeared.
        cartaoMostrado = cartaoMostrado || (visivel && texto == "Operação com Cartão.");
        layoutTef(visivel, texto);
    };
    tef.UsaTela(tela.painel, hooks);
    EXPECT_FALSE(tef.PagaTef(*FormaCartao(cx, 2), 10.0, 0.0));
    EXPECT_TRUE(cartaoMostrado);
    // A refusal has to leave the cashier with a usable screen: card layout hidden and input
    // enabled.
    EXPECT_FALSE(tela.layoutTefVisivel);
    EXPECT_TRUE(tela.telaHabilitada);
    EXPECT_EQ(msg.shown.back(),
              "Erro na transação TEF. Se necessário, repita a operação! \r\nTransação não disponível no módulo de teste.");
}

TEST_F(TefCheckout, CtrlF2RunsTheAdministrativeMenuAndPrintsItsVoucher)
{
    zel::testing::writeFile(home / "Tessik.ini", "[TEF]\r\nCnpjSoftwareHouse=44.555.666/0001-99\r\n");
    auto tela = TelaVenda();
    module.ResultadoAdm(true, {"COMPROVANTE ADM\r\nVIA LOJISTA"});
    // keyClick delivers the key synchronously, so the module's calls can be checked without
    // waiting.
    QTest::keyClick(filho(tela.get(), "edtPesProduto"), Qt::Key_F2, Qt::ControlModifier);
    ASSERT_EQ(chamadas("ADM"), 1);
    const auto config = module.Calls("CarregarConfiguracaoTEF");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].args[1], "1") << "transaction type";
    EXPECT_EQ(config[0].args[2], "11222333000181") << "the branch's CNPJ without its mask";
    EXPECT_EQ(config[0].args[3], "44555666000199") << "Tessik.ini's software house, digits only";
    const auto vias = module.Calls("ImprimirViasTef");
    ASSERT_EQ(vias.size(), 1u);
    EXPECT_EQ(vias[0].args[0], "1");
    EXPECT_EQ(vias[0].args[1], std::to_string(tela->Venda().vModeloImpressoraTef));
    EXPECT_EQ(vias[0].args[2], "COMPROVANTE ADM\r\nVIA LOJISTA");
    EXPECT_TRUE(msg.shown.empty());
    // Focus must be back on the product field so the cashier can go on typing.
    EXPECT_EQ(QApplication::focusWidget(), filho(tela.get(), "edtPesProduto"));

    // The menu failing: its message, no voucher.
    module.ResultadoAdm(false, {});
    QTest::keyClick(filho(tela.get(), "edtPesProduto"), Qt::Key_F2, Qt::ControlModifier);
    EXPECT_TRUE(msg.saw("Não foi possível acessar opções adiministrativas do TEF."));
    // Still the one voucher of the first run: the failed menu was called but printed nothing.
    EXPECT_EQ(chamadas("ImprimirViasTef"), 1);

    // Without TEF the key does nothing.
    tela->Venda().vUsaTef = false;
    QTest::keyClick(filho(tela.get(), "edtPesProduto"), Qt::Key_F2, Qt::ControlModifier);
    // The two earlier key presses account for both calls; the third added none.
    EXPECT_EQ(chamadas("ADM"), 2);
}

TEST_F(TefCheckout, TheSaleScreensTefMessages)
{
    auto tela = TelaVenda();
    std::int32_t r = 0;
    // Types 0 and 2 are shown with a prefix and type 3 is dropped, so three calls leave two
    // messages.
    tela->ExibeMsgTef("Cartao removido", 0, r);
    tela->ExibeMsgTef("Passe o cartao", 2, r);
    tela->ExibeMsgTef("ignorada", 3, r);
    ASSERT_EQ(msg.shown.size(), 2u);
    EXPECT_EQ(msg.shown[0], "Mensagem TEF: Cartao removido");
    EXPECT_EQ(msg.shown[1], "Mensagem TEF: Passe o cartao");
    msg.answers = {dr::No};
    // A type 1 message is a question, but only the cancel text is put to the operator. "Confirma?"
    // leaves r at 0.
    tela->ExibeMsgTef("Operacao Cancelada", 1, r);
    EXPECT_EQ(r, dr::No);
    r = 0;
    tela->ExibeMsgTef("Confirma?", 1, r);
    EXPECT_EQ(r, 0);
}

TEST_F(TefCheckout, PinPadReadingRefusesCtrlF2AndNoComponentIsCalledTwiceAtOnce)
{
    auto tela = TelaVenda();
    // A slow reading that shows a message on the way (the callback waits
    // for the main thread while the reading holds the TEF client).
    // It ends only when the test lets it (or after 5 s).
    std::atomic<bool> lendo{false}, liberar{false};
    // Runs while the module is inside the reading. lendo tells the test that the reading has
    // begun, and liberar lets the test decide when it ends, so the checks in between do not depend
    // on timing.
    module.RoteiroCpf([&](const ferrant::TTefDialData &d) {
        lendo = true;
        ferrant::TModalResult r = 0;
        if (d.OnExibeMsgTef)
            d.OnExibeMsgTef("Digite o CPF no PIN pad", 2, r);
        for (int i = 0; i < 500 && !liberar; ++i)
            std::this_thread::sleep_for(10ms);
        lendo = false;
        return std::string("12345678909");
    });
    // The delays stretch each call, so two threads entering one component would really meet
    // instead of slipping past each other by luck.
    module.Demora("TEF", 30ms);
    module.Demora("NFCe", 30ms);
    module.Demora("PIX", 10ms);
    auto *cpf = static_cast<QLineEdit *>(filho(tela.get(), "edtCPFConsumidor"));
    auto *aviso = static_cast<QLabel *>(filho(tela.get(), "lblMsgTef"));
    filho(tela.get(), "layoutCPFConsumidor")->show();

    // Meanwhile a PIX charge is polled on its own thread, as the PIX panel does.
    std::atomic<bool> parar{false};
    // The thread creates its own charge object; overlaps are counted per component, not per
    // object. It stops after 200 queries or as soon as parar is set.
    std::thread pix([&] {
        ferrant::Ref<ferrant::IPixCobranca> cobranca;
        if (!module.CreatePix(cobranca))
            return;
        for (int i = 0; i < 200 && !parar; ++i) {
            cobranca->ConsultaPix({});
            std::this_thread::sleep_for(5ms);
        }
    });

    tela->LeituraCpfPinPad();
    // Without this wait the key press below could come before the reading had started, and nothing
    // would be there to refuse it.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return lendo.load(); }));
    EXPECT_TRUE(tela->Tef().LendoCpf());
    EXPECT_FALSE(cpf->isEnabled());
    EXPECT_EQ(aviso->text(), "Aguarde a captura de CPF no Pin Pad. Pressione o botão ANULA no Pin Pad para cancelar!");

    // Ctrl+F2 meanwhile: refused at once (the reading still runs), no TEF
    // call from this thread.
    QTest::keyClick(filho(tela.get(), "edtPesProduto"), Qt::Key_F2, Qt::ControlModifier);
    // The script is still holding, so the key press returned without waiting for the reading to
    // finish.
    EXPECT_TRUE(lendo) << "no wait for the PIN pad";
    EXPECT_TRUE(msg.saw(TTefPagamento::kLeituraEmCurso));
    EXPECT_EQ(chamadas("ADM"), 0);
    // A card payment meanwhile waits for nothing either.
    EXPECT_FALSE(tela->Tef().PagaTef(*FormaCartao(cx, 2), 10.0, 0.0));
    // Printing goes on: another component.
    ferrant::Ref<ferrant::INFCe> nfce;
    ASSERT_TRUE(module.CreateNFCe(nfce));
    nfce->ImprimirViasTef({"via"}, 1);
    // Still reading after the print, so printing was not queued behind the TEF component.
    EXPECT_TRUE(lendo);

    liberar = true;
    // Waits on the provider's state, not on lendo: the script clears lendo before its result has
    // reached the screen.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !tela->Tef().LendoCpf(); }));
    EXPECT_EQ(cpf->text(), "12345678909");
    EXPECT_TRUE(cpf->isEnabled());
    EXPECT_FALSE(aviso->isVisible());

    // Then a card payment and its vouchers, with the poll still running.
    module.RoteiroTef([](const ferrant::TTefDialData &d) {
        ferrant::TModalResult r = 0;
        d.OnExibeMsgTef("Transacao Aprov.", 2, r);
        return Aprovada("123456");
    });
    TelaRecebimento recebimento(msg);
    tela->Tef().UsaTela(recebimento.painel, recebimento.Tela());
    const auto pago = tela->Tef().PagaTef(*FormaCartao(cx, 2), 10.0, 0.0);
    ASSERT_TRUE(pago);
    EXPECT_EQ(pago->Nsu, "123456");
    tela->Tef().ImprimirTransacoesPendentes();
    // recebimento is declared after tela and so destroyed first; detaching it here keeps the
    // provider from holding a panel that is gone.
    tela->Tef().UsaTela(nullptr, {});
    parar = true;
    // Joining before the counts are read makes sure that no further PIX call can change them.
    pix.join();

    const auto porComponente = module.ChamadasPorComponente();
    // Lower bounds only, because the number of polls depends on how the threads are scheduled.
    EXPECT_GE(porComponente.at("TEF"), 5);
    EXPECT_GE(porComponente.at("PIX"), 2);
    EXPECT_GE(porComponente.at("NFCe"), 1);
    for (const auto &[componente, n] : module.Sobreposicoes())
        EXPECT_EQ(n, 0) << componente;
    EXPECT_EQ(log().find("12345678909"), std::string::npos) << "the CPF is not logged";
}

TEST_F(TefCheckout, OverlappingCallsOfOneComponentAreCounted)
{
    // Proves that the counter can detect an overlap, without which the zero counts expected
    // elsewhere would mean nothing. The first call lasts 100 ms and the second, on another object
    // of the same component, enters after about 20 ms, giving one overlap.
    module.Demora("TEF", 100ms);
    ferrant::Ref<ferrant::ITef> a, b;
    ASSERT_TRUE(module.CreateTef(a));
    ASSERT_TRUE(module.CreateTef(b));
    std::thread t([&] { a->ObtemCpf(0); });
    std::this_thread::sleep_for(20ms);
    b->ADM(0);
    t.join();
    EXPECT_EQ(module.Sobreposicoes()["TEF"], 1);
}

TEST_F(TefCheckout, PinPadIsNotAskedWithoutASiTefClient)
{
    // With this operator the call ends through SemLeitura before it returns, starts no reading and
    // creates no TEF object. It still returns true, so true alone does not mean that a reading is
    // running.
    cx.execute("UPDATE PONTOVENDA SET OPERADORATEF = 6 WHERE ID = 1");
    TTefPagamento tef(pdv, "");
    QWidget contexto;
    bool semLeitura = false;
    TLeituraCpfTela t;
    t.SemLeitura = [&] { semLeitura = true; };
    EXPECT_TRUE(tef.LeituraCpfPinPad(&contexto, t));
    EXPECT_TRUE(semLeitura);
    EXPECT_FALSE(tef.LendoCpf());
    EXPECT_EQ(chamadas("CreateTef"), 0);
}

TEST_F(TefCheckout, ARunWithPixPollingPrintingAndTefNeverOverlapsAComponent)
{
    // Every call takes a while, so calls from two threads would meet.
    module.Demora("TEF", 20ms);
    module.Demora("NFCe", 20ms);
    module.Demora("PIX", 10ms);
    // ID 9 is the form opened further down for the charge.
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, USAINTEGRACAOPIX, BANCOINTEGRACAOPIX,"
               " ATIVO) VALUES (9, '9', 'PIX', 17, 'T', 2, 'T')");
    pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
    pdv.vMovimento->Id.SetValue(5);
    // Atomic because the query script may run on a thread other than the test's.
    std::atomic<int> consultas{0};
    // The first script answers the creation of the charge, the second its queries. Queries 1 to 5
    // report it unpaid and the sixth paid, so polling spreads over the TEF and printing work
    // below.
    module.RoteiroPix(
        [](const ferrant::TPixData &) {
            ferrant::TPixRetorno r;
            r.TxId = "TXRUN1";
            r.QrCode = "00020126PIXRUN";
            return r;
        },
        [&](const ferrant::TPixData &) {
            ferrant::TPixRetorno r;
            if (++consultas < 6) {
                r.MsgCobranca = "Cobrança está disponível, porém ainda não ocorreu pagamento!";
                return r;
            }
            r.CobrancoConcluida = true;
            r.TxId = "TXRUN1";
            r.E2eId = "E2ERUN1";
            r.MsgCobranca = "Cobrança encontra-se paga!";
            return r;
        });
    module.RoteiroCpf([](const ferrant::TTefDialData &) {
        // Keeps the reading busy long enough for the administrative menu and the print to be tried
        // while it runs.
        std::this_thread::sleep_for(150ms);
        return std::string("12345678909");
    });
    module.RoteiroTef([](const ferrant::TTefDialData &) { return Aprovada("654321"); });
    module.ResultadoAdm(true, {"COMPROVANTE ADM"});

    QWidget tela;
    tela.resize(800, 600);
    tela.show();
    TTefPagamento tef(pdv, "");
    zel::testing::TempDir pastaPix{"pix-registro"};
    // The register lives in a temporary folder. Folder and register are declared before the PIX
    // object that uses them, so they outlast it.
    TRegistroPix registro(pastaPix.path());
    TPixPagamento pix(pdv, registro, &tela);
    pix.SetIntervalo(30);
    bool pago = false;
    entities::TFormaPagamento formaPix(&cx);
    formaPix.UsingReference(false);
    formaPix.Id.SetValue(9);
    formaPix.Open();
    ASSERT_TRUE(pix.Inicia(formaPix, 10.0, [&](const TPixConcluido &c) {
        // Set only if the end-to-end id of the paid query arrives here unchanged; returning true
        // accepts the payment.
        pago = c.E2eIdPix == "E2ERUN1";
        return true;
    })) << (msg.shown.empty() ? "" : msg.shown.back());
    // The PIX waits run on the test's clock.
    Roteiro relogio;
    // Each run moves the clock by 40, more than the polling interval of 30, so one tick is enough
    // to make the next query due.
    relogio.Observa([&] { clock.advanceMs(40); });

    // The PIN-pad reading on its worker, the administrative menu refused
    // meanwhile, a voucher printed on this thread.
    std::string cpf;
    TLeituraCpfTela leitura;
    leitura.Cpf = [&](const std::string &c) { cpf = c; };
    // Has to start before the menu call below, which is expected to be refused because of it.
    ASSERT_TRUE(tef.LeituraCpfPinPad(&tela, leitura));
    tef.Administrativo({}, &tela);
    ferrant::Ref<ferrant::INFCe> nfce;
    ASSERT_TRUE(module.CreateNFCe(nfce));
    nfce->ImprimirViasTef({"via"}, 1);
    // The card payment further down would be refused while the reading runs, so its end is awaited
    // first.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !tef.LendoCpf(); }));
    EXPECT_EQ(cpf, "12345678909");

    // Then a card payment, its vouchers and the administrative menu.
    TelaRecebimento recebimento(msg);
    tef.UsaTela(recebimento.painel, recebimento.Tela());
    ASSERT_TRUE(tef.PagaTef(*FormaCartao(cx, 2), 10.0, 0.0));
    tef.ViasTransacoesPendentes();
    // The receiving screen was declared after tef and is destroyed before it, so the provider must
    // let go of its panel.
    tef.UsaTela(nullptr, {});
    // The same call as before, now accepted because no reading is running; it accounts for the
    // single ADM call checked at the end.
    tef.Administrativo({}, &tela);

    // The payment completes through the polling, independently of the steps above, so it gets a
    // longer limit of 10 seconds.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pago; }, 10s));
    const auto porComponente = module.ChamadasPorComponente();
    EXPECT_GE(porComponente.at("PIX"), 6);
    EXPECT_GE(porComponente.at("TEF"), 7);
    // One print was made directly during the reading, and the other is the administrative menu's
    // voucher.
    EXPECT_GE(porComponente.at("NFCe"), 2);
    for (const auto &[componente, n] : module.Sobreposicoes())
        EXPECT_EQ(n, 0) << componente;
    EXPECT_EQ(chamadas("ADM"), 1) << "refused while the PIN pad was read";
    EXPECT_TRUE(msg.saw(TTefPagamento::kLeituraEmCurso));
}

} // namespace

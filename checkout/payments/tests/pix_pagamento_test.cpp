// PIX at the checkout through libferrant.so against the fake bank, with a
// clock moved by hand.

#include "checkout/payments/pix_pagamento.h"
#include "checkout/payments/pix_vigia.h"
#include "checkout/payments/tests/payments_test_support.h"

#include "testing/run_program.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zel::checkout::paytest {
namespace {

using zel::testing::DialogDriver;
using zel::testing::FakeBankPixFault;

const std::string kAtiva = "Cobrança está disponível, porém ainda não ocorreu pagamento!";

class PixPagamento : public PagamentoFixture {
protected:
    void SetUp() override
    {
        PagamentoFixture::SetUp();
        registro = std::make_unique<TRegistroPix>(ambiente().home / ("Pix-" + std::to_string(++s_serie)));
    }

    std::function<bool(const TPixConcluido &)> grava(bool resposta = true)
    {
        return [this, resposta](const TPixConcluido &p) {
            lancados.push_back(p);
            return resposta;
        };
    }
    /// Ten seconds on, then the event loop until the panel shows `n` answers.
    bool consultaSeguinte(TPixPagamento &painel, std::size_t n)
    {
        clock.advanceMs(10000);
        return DialogDriver::WaitUntil([&] { return painel.Mensagens().size() >= n || !painel.Ativo(); });
    }

    static inline int s_serie = 0;
    std::unique_ptr<TRegistroPix> registro;
    std::vector<TPixConcluido> lancados;
};

TEST_F(PixPagamento, PaidAtTheThirdQueryIsBookedWithItsIdsAndTheQrReadsAsTheCharge)
{
    ambiente().banco.setPollsUntilPaid(2);
    TPixPagamento painel(pdv, *registro);
    ASSERT_TRUE(painel.Inicia(*forma("5"), 50.0, grava())) << ::testing::PrintToString(msg.shown) << logDoDia();
    ASSERT_TRUE(painel.Ativo());
    EXPECT_FALSE(painel.TxId().empty());
    EXPECT_EQ(painel.lblValorPix->text().toStdString(), "50,00");
    EXPECT_EQ(painel.lblIdTransacao->text().toStdString(), painel.TxId());
    // Recorded before the QR code showed.
    auto registrados = registro->Lista();
    ASSERT_EQ(registrados.size(), 1u);
    EXPECT_EQ(registrados[0].TxId, painel.TxId());
    EXPECT_EQ(registrados[0].Centavos, 5000);
    EXPECT_EQ(registrados[0].Estado, "A");

    // The picture: square, as large as the panel allows, read back by an
    // independent decoder.
    const QPixmap qr = painel.imgQrCode->pixmap();
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.width(), qr.height());
    EXPECT_GE(qr.width(), 250);
    if (zel::testing::haveProgram("zbarimg")) {
        zel::testing::TempDir dir{"pix-painel"};
        ASSERT_TRUE(qr.toImage().save(QString::fromStdString((dir / "qr.png").string()), "PNG"));
        const auto lido = zel::testing::runProgram({"zbarimg", "--raw", "-q", (dir / "qr.png").string()});
        EXPECT_NE(lido.output.find(painel.QrCode() + "\n"), std::string::npos) << lido.output;
    }

    // No query before ten seconds.
    const auto antes = ambiente().banco.requests().size();
    clock.advanceMs(9000);
    DialogDriver::WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ambiente().banco.requests().size(), antes);
    clock.advanceMs(1000);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return painel.Mensagens().size() == 1; }));
    ASSERT_TRUE(consultaSeguinte(painel, 2));
    EXPECT_EQ(painel.Mensagens(), (std::vector<std::string>{kAtiva, kAtiva}));
    EXPECT_TRUE(lancados.empty());
    ASSERT_TRUE(consultaSeguinte(painel, 3));
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !lancados.empty(); }));
    ASSERT_EQ(lancados.size(), 1u);
    EXPECT_EQ(lancados[0].IdTransacaoPix, painel.TxId());
    EXPECT_FALSE(lancados[0].E2eIdPix.empty());
    EXPECT_DOUBLE_EQ(lancados[0].Valor, 50.0);
    EXPECT_FALSE(painel.Ativo());  // the booking closed the panel
    EXPECT_TRUE(registro->Lista().empty());
    EXPECT_TRUE(msg.shown.empty()) << ::testing::PrintToString(msg.shown);

    // The day's log tells the ids, never the bank credentials.
    const std::string log = logDoDia();
    EXPECT_NE(log.find("Pagamento PIX lançado. TxId: " + painel.TxId()), std::string::npos);
    EXPECT_EQ(log.find(kSegredoPix), std::string::npos);
    EXPECT_EQ(log.find("BEGIN"), std::string::npos);
}

TEST_F(PixPagamento, CancelAfterTheBankConcludedStillBooksAndOtherwiseAbandons)
{
    {
        ambiente().banco.setPollsUntilPaid(0);
        TPixPagamento painel(pdv, *registro);
        ASSERT_TRUE(painel.Inicia(*forma("5"), 20.0, grava()));
        msg.answers = {dr::Yes};
        painel.Cancelar();
        EXPECT_TRUE(msg.saw("Cancelar recebimento via PIX?"));
        ASSERT_EQ(lancados.size(), 1u);
        EXPECT_EQ(lancados[0].IdTransacaoPix, painel.TxId());
        EXPECT_FALSE(painel.Ativo());
    }
    {
        lancados.clear();
        ambiente().banco.setPollsUntilPaid(5);
        TPixPagamento painel(pdv, *registro);
        ASSERT_TRUE(painel.Inicia(*forma("5"), 20.0, grava()));
        msg.answers = {dr::No};
        painel.Cancelar();
        EXPECT_TRUE(painel.Ativo());  // No keeps the charge on show
        msg.answers = {dr::Yes};
        painel.Cancelar();
        EXPECT_FALSE(painel.Ativo());
        EXPECT_TRUE(lancados.empty());
        EXPECT_NE(logDoDia().find("Cobrança PIX abandonada pelo operador. TxId: " + painel.TxId()),
                  std::string::npos);
        // Still recorded: a payer may pay until the charge expires.
        EXPECT_EQ(registro->Lista().size(), 1u);
    }
}

// A poll the bank never answers (the connection lost) keeps the charge on
// show; the payer pays meanwhile, the operator gives up, and the last query
// of the cancel books the payment.
TEST_F(PixPagamento, APollWithoutAnAnswerKeepsWaitingAndTheCancelBooksAPaymentMadeMeanwhile)
{
    ambiente().banco.setPollsUntilPaid(0);
    TPixPagamento painel(pdv, *registro);
    ASSERT_TRUE(painel.Inicia(*forma("5"), 20.0, grava()));
    FakeBankPixFault queda;
    queda.kind = FakeBankPixFault::Kind::Drop;
    ambiente().banco.pushFault(queda);
    ASSERT_TRUE(consultaSeguinte(painel, 1));
    EXPECT_TRUE(painel.Ativo());
    ASSERT_EQ(painel.Mensagens().size(), 1u);
    EXPECT_NE(painel.Mensagens()[0].find("Sem resposta do banco"), std::string::npos) << painel.Mensagens()[0];
    EXPECT_TRUE(lancados.empty());
    msg.answers = {dr::Yes};
    painel.Cancelar();
    ASSERT_EQ(lancados.size(), 1u) << logDoDia();
    EXPECT_EQ(lancados[0].IdTransacaoPix, painel.TxId());
    EXPECT_FALSE(painel.Ativo());
}

TEST_F(PixPagamento, AChargeRemovedAtTheBankShowsItsMessageAndBooksNothing)
{
    ambiente().banco.setPollsUntilPaid(5);
    TPixPagamento painel(pdv, *registro);
    ASSERT_TRUE(painel.Inicia(*forma("5"), 30.0, grava()));
    ambiente().banco.pushFault(FakeBankPixFault{
        FakeBankPixFault::Kind::Status, 200,
        R"({"txid":")" + painel.TxId() +
            R"(","status":"REMOVIDA_PELO_PSP","calendario":{"criacao":"2026-12-17T10:00:00Z","expiracao":3600},"valor":{"original":"30.00"},"chave":"fulano@example.com"})"});
    clock.advanceMs(10000);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !painel.Ativo(); }));
    EXPECT_TRUE(lancados.empty());
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_NE(msg.shown[0].find("REMOVIDA_PELO_PSP"), std::string::npos) << msg.shown[0];
}

TEST_F(PixPagamento, ABookingThatFailsIsShownWithIdsAndAmountAndAgainAtTheNextStart)
{
    ambiente().banco.setPollsUntilPaid(0);
    TPixPagamento painel(pdv, *registro);
    ASSERT_TRUE(painel.Inicia(*forma("5"), 12.34, grava(false)));
    clock.advanceMs(10000);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !painel.Ativo(); }));
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_NE(msg.shown[0].find("o lançamento falhou"), std::string::npos);
    EXPECT_NE(msg.shown[0].find(painel.TxId()), std::string::npos);
    EXPECT_NE(msg.shown[0].find("12,34"), std::string::npos);
    // The log keeps the message whole, each later line of it indented.
    const std::string log = logDoDia();
    std::size_t inicio = 0;
    for (std::size_t fim; inicio <= msg.shown[0].size(); inicio = fim + 1) {
        fim = std::min(msg.shown[0].find('\n', inicio), msg.shown[0].size());
        std::string linha = msg.shown[0].substr(inicio, fim - inicio);
        if (!linha.empty() && linha.back() == '\r')
            linha.pop_back();
        EXPECT_NE(log.find(linha), std::string::npos) << linha;
    }
    ASSERT_EQ(registro->Lista().size(), 1u);
    EXPECT_EQ(registro->Lista()[0].Estado, "N");

    msg.shown.clear();
    const auto avisos = VerificaCobrancasPix(pdv, *registro);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find(painel.TxId()), std::string::npos);
    EXPECT_TRUE(registro->Lista().empty());
}

TEST_F(PixPagamento, AChargePaidWhileTheCheckoutWasDownIsShownAtTheNextStart)
{
    std::string txid;
    std::size_t pedidos = 0;
    const auto inicio = std::chrono::steady_clock::now();
    {
        ambiente().banco.setPollsUntilPaid(0);
        TPixPagamento painel(pdv, *registro);
        ASSERT_TRUE(painel.Inicia(*forma("5"), 45.5, grava()));
        txid = painel.TxId();
        clock.advanceMs(5000);  // half-way through the wait
        pedidos = ambiente().banco.requests().size();
        // The checkout goes down mid-wait: the thread is joined at once,
        // nothing asked, nothing booked.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
    EXPECT_EQ(ambiente().banco.requests().size(), pedidos);
    EXPECT_TRUE(lancados.empty());
    ASSERT_EQ(registro->Lista().size(), 1u);

    const auto avisos = VerificaCobrancasPix(pdv, *registro);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("TxId: " + txid), std::string::npos);
    EXPECT_NE(avisos[0].find("E2eId: E"), std::string::npos) << avisos[0];
    EXPECT_NE(avisos[0].find("45,50"), std::string::npos);
    EXPECT_TRUE(msg.saw(avisos[0]));
    EXPECT_TRUE(registro->Lista().empty());
    EXPECT_TRUE(VerificaCobrancasPix(pdv, *registro).empty());  // shown once
}

// At the next start the bank gives no answer: the charge's record stays,
// even past its validity, and a later start finds it paid.
TEST_F(PixPagamento, AChargeTheBankCannotBeAskedAboutAtTheNextStartIsKept)
{
    std::string txid;
    {
        ambiente().banco.setPollsUntilPaid(0);
        TPixPagamento painel(pdv, *registro);
        ASSERT_TRUE(painel.Inicia(*forma("5"), 12.0, grava()));
        txid = painel.TxId();
    }
    clock.advanceMs(3 * 3600 * 1000);   // past the charge's validity
    FakeBankPixFault queda;
    queda.kind = FakeBankPixFault::Kind::Drop;
    ambiente().banco.pushFault(queda);
    EXPECT_TRUE(VerificaCobrancasPix(pdv, *registro).empty());
    ASSERT_EQ(registro->Lista().size(), 1u) << logDoDia();
    const auto avisos = VerificaCobrancasPix(pdv, *registro);
    ASSERT_EQ(avisos.size(), 1u) << logDoDia();
    EXPECT_NE(avisos[0].find("TxId: " + txid), std::string::npos);
}

TEST_F(PixPagamento, AChargeTheBankRefusesShowsTheModulesMessage)
{
    ambiente().banco.pushFault(FakeBankPixFault{FakeBankPixFault::Kind::Status, 400, R"({"title":"recusada"})"});
    TPixPagamento painel(pdv, *registro);
    EXPECT_FALSE(painel.Inicia(*forma("5"), 10.0, grava()));
    EXPECT_FALSE(painel.Ativo());
    EXPECT_EQ(msg.shown, (std::vector<std::string>{
                             "Erro ao carregar cobrança via PIX!\r\nVerifique suas credenciais ou sua conexão com a "
                             "internet."}));
    EXPECT_TRUE(registro->Lista().empty());
}

TEST_F(PixPagamento, ASecondChargeAfterTheBankClosedTheIdleConnectionIsCreated)
{
    ambiente().banco.setPollsUntilPaid(5);
    TPixPagamento primeiro(pdv, *registro);
    ASSERT_TRUE(primeiro.Inicia(*forma("5"), 10.0, grava()));
    // The fake bank drops a connection idle for a second, as banks do.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    TPixPagamento segundo(pdv, *registro);
    EXPECT_TRUE(segundo.Inicia(*forma("5"), 11.0, grava())) << ::testing::PrintToString(msg.shown) << logDoDia();
    EXPECT_TRUE(msg.shown.empty());
}

// The warning at the next start names the sale as the cashier knows it: by
// its number, not by the row that holds it. (A sale already finished
// without it: one still open takes the payment instead.)
TEST_F(PixPagamento, APaidChargeFoundAtStartNamesTheSaleByItsNumber)
{
    pdv.Connection().execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO,"
                             " CANCELADORETAGUARDA, VALORBRUTO, VALORLIQUIDO) VALUES ('7345', '1', 'F', 1, '001', 'F',"
                             " 10, 10)");
    auto maior = pdv.Connection().execute("SELECT MAX(ID) FROM MOVIMENTO");
    TCobrancaPix c;
    c.TxId = "abcDEF0123456789abcdef01235";
    c.Centavos = 1000;
    c.FormaCodigo = "5";
    c.MovimentoId = maior.getInt(0);
    c.Estado = "N";
    c.E2eId = "E12345678202612180000000000002";
    registro->Grava(c);
    const auto avisos = VerificaCobrancasPix(pdv, *registro);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("Venda: 7345\r\n"), std::string::npos) << avisos[0];
}

// A charge left awaiting payment for the open sale (its checkout stopped
// with the code on screen): while the bank cannot be reached no other
// payment may be taken, the charge kept; once it answers, the charge is
// ended there, and the old code can no longer be paid.
TEST_F(PixPagamento, ALeftChargeIsEndedBeforeAnotherPaymentNeverWhileTheBankIsUnreachable)
{
    ambiente().banco.setPollsUntilPaid(1000000);
    pdv.Connection().execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO,"
                             " CANCELADORETAGUARDA, VALORBRUTO, VALORLIQUIDO) VALUES ('7346', '1', 'I', 1, '001', 'F',"
                             " 30, 30)");
    const int venda = pdv.Connection().execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0);
    std::string txid;
    {
        TPixPagamento painel(pdv, *registro);
        ASSERT_TRUE(painel.Inicia(*forma("5"), 12.0, grava())) << logDoDia();
        txid = painel.TxId();
    }
    TCobrancaPix c = registro->Lista().at(0);
    c.MovimentoId = venda;
    registro->Grava(c);
    msg.shown.clear();

    FakeBankPixFault queda;
    queda.kind = FakeBankPixFault::Kind::Drop;
    ambiente().banco.pushFault(queda);
    EXPECT_FALSE(AcertaCobrancasDaVenda(pdv, *registro, venda));
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_EQ(msg.shown[0].rfind("Cobrança PIX pendente não encerrada no banco!\r\nTxId: " + txid, 0), 0u)
        << msg.shown[0];
    EXPECT_EQ(registro->Lista().size(), 1u);
    EXPECT_EQ(ambiente().banco.chargeStatus(txid), "ATIVA");

    msg.shown.clear();
    EXPECT_TRUE(AcertaCobrancasDaVenda(pdv, *registro, venda)) << logDoDia();
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_EQ(msg.shown[0].rfind("Cobrança PIX pendente encerrada no banco!\r\nTxId: " + txid, 0), 0u)
        << msg.shown[0];
    EXPECT_TRUE(registro->Lista().empty());
    EXPECT_EQ(ambiente().banco.pay(txid), zel::testing::FakeBankPix::Payment::Refused);
    EXPECT_EQ(pdv.Connection().execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ?", {venda}).getInt(0), 0);
    // Another sale's screen asks nothing about it.
    EXPECT_TRUE(AcertaCobrancasDaVenda(pdv, *registro, venda + 1));
    ambiente().banco.setPollsUntilPaid(1);
}

// The charges a sale cancelled with the bank out of reach left live: the
// watch asks about them only while they belong to a cancelled sale, keeps
// them while the bank cannot be reached, and once it answers ends the one
// still payable (its old code refused) and shows the one the customer paid
// meanwhile at once, with the cancelled sale and its amount.
TEST_F(PixPagamento, TheWatchEndsACancelledSalesChargeOnceTheBankAnswersAndShowsOnePaidMeanwhile)
{
    ambiente().banco.setPollsUntilPaid(1000000);
    // The shared bank put back however the test ends.
    struct Devolve {
        zel::testing::FakeBankPix &banco;
        ~Devolve()
        {
            banco.setUnreachable(false);
            banco.setPollsUntilPaid(1);
        }
    } devolve{ambiente().banco};
    auto &cx = pdv.Connection();
    const auto venda = [&](const char *numero, const char *status) {
        cx.execute(std::string("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO,"
                               " CANCELADORETAGUARDA, VALORBRUTO, VALORLIQUIDO) VALUES ('") +
                   numero + "', '1', '" + status + "', 1, '001', 'F', 30, 30)");
        return cx.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0);
    };
    const int cancelada = venda("C7347", "C");
    const int aberta = venda("7348", "I");
    std::vector<std::string> txids;
    for (const int idVenda : {cancelada, cancelada, aberta}) {
        std::string txid;
        {
            TPixPagamento painel(pdv, *registro);
            ASSERT_TRUE(painel.Inicia(*forma("5"), 12.0, grava())) << logDoDia();
            txid = painel.TxId();
        }
        for (TCobrancaPix c : registro->Lista())
            if (c.TxId == txid) {
                c.MovimentoId = idVenda;
                registro->Grava(c);
            }
        txids.push_back(txid);
    }
    msg.shown.clear();
    TVigiaPixCancelado vigia(pdv, *registro);
    const auto olha = [&] {
        EXPECT_TRUE(vigia.Olha());
        return DialogDriver::WaitUntil([&] { return !vigia.Ocupado(); }, std::chrono::seconds(60));
    };

    ambiente().banco.setUnreachable(true);
    ASSERT_TRUE(olha());
    EXPECT_EQ(vigia.Vigiadas(), 2);
    EXPECT_EQ(registro->Lista().size(), 3u);
    EXPECT_TRUE(msg.shown.empty()) << ::testing::PrintToString(msg.shown);
    for (const auto &txid : txids)
        EXPECT_EQ(ambiente().banco.chargeStatus(txid), "ATIVA");

    // The customer's phone reaches the bank while the store does not.
    EXPECT_EQ(ambiente().banco.pay(txids[1]), zel::testing::FakeBankPix::Payment::Paid);
    ambiente().banco.setUnreachable(false);
    ASSERT_TRUE(olha());
    EXPECT_EQ(ambiente().banco.chargeStatus(txids[0]), "REMOVIDA_PELO_USUARIO_RECEBEDOR");
    EXPECT_EQ(ambiente().banco.pay(txids[0]), zel::testing::FakeBankPix::Payment::Refused);
    ASSERT_EQ(msg.shown.size(), 1u);
    EXPECT_EQ(msg.shown[0].rfind("Pagamento PIX recebido de uma venda cancelada!\r\nVenda: C7347\r\nValor: R$ 12,00\r\n"
                                 "TxId: " + txids[1] + "\r\nE2eId: E",
                                 0),
              0u)
        << msg.shown[0];
    EXPECT_EQ(vigia.Avisos(), msg.shown);
    EXPECT_NE(logDoDia().find("Pagamento PIX recebido de uma venda cancelada!"), std::string::npos);
    // The open sale's charge is its payment screen's: left as it was.
    const auto resta = registro->Lista();
    ASSERT_EQ(resta.size(), 1u);
    EXPECT_EQ(resta[0].TxId, txids[2]);
    EXPECT_EQ(ambiente().banco.chargeStatus(txids[2]), "ATIVA");
    ASSERT_TRUE(olha());
    EXPECT_EQ(vigia.Vigiadas(), 0);
    EXPECT_EQ(msg.shown.size(), 1u);
}

TEST_F(PixPagamento, TheRecordKeepsEveryFieldAndNamesNoFileOutsideItsFolder)
{
    TCobrancaPix c;
    c.TxId = "abcDEF0123456789abcdef01234";
    c.Centavos = 123456;
    c.FormaCodigo = "5";
    c.MovimentoId = 42;
    c.Criacao = 46000.5;
    c.Estado = "N";
    c.E2eId = "E12345678202612180000000000001";
    registro->Grava(c);
    const auto lidos = registro->Lista();
    ASSERT_EQ(lidos.size(), 1u);
    EXPECT_EQ(lidos[0].TxId, c.TxId);
    EXPECT_EQ(lidos[0].Centavos, c.Centavos);
    EXPECT_EQ(lidos[0].FormaCodigo, "5");
    EXPECT_EQ(lidos[0].MovimentoId, 42);
    EXPECT_DOUBLE_EQ(lidos[0].Criacao, 46000.5);
    EXPECT_EQ(lidos[0].Estado, "N");
    EXPECT_EQ(lidos[0].E2eId, c.E2eId);
    // A txid comes from the bank: one that is not letters and digits is refused.
    for (const char *ruim : {"../../etc/passwd", "a/b", "", "abc def"}) {
        c.TxId = ruim;
        EXPECT_THROW(registro->Grava(c), std::runtime_error) << ruim;
    }
    EXPECT_EQ(registro->Lista().size(), 1u);
}

} // namespace
} // namespace zel::checkout::paytest

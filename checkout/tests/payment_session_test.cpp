/*
 * Drives TSessaoPagamento against a test database and checks, after a payment, the result it
 * returns, the LANCAMENTO rows it wrote and the amounts and lines it keeps for the screen. The
 * first fixture posts a sale of 100 that the sessions then collect; the second adds more payment
 * forms and a scripted provider that stands for card, cheque, TEF, PIX and terminal. Answers to
 * questions go into msg.answers and provider data into provedor before the call that uses them.
 * Failures are provoked by triggers on LANCAMENTO, so a refusal comes from the database itself.
 */
#include "checkout/sale/payment_session.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class PaymentSessionTest : public ::testing::Test, public SaleFixture {
public:
    // Key of the posted sale; the row queries below filter by it, so other sales could not disturb
    // them.
    int id = 0;
    // The sale must be posted before its id is read, and both gross and net are 100, so the
    // amounts in the tests are to be read against 100. GoogleTest builds a new fixture for each
    // test, so each starts with its own sale.
    PaymentSessionTest()
    {
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        id = pdv.vMovimento->Id.GetValue();
    }
    // Pairs of amount paid and entry amount in the order they were booked. ORDER BY ID matters
    // because the tests compare the whole vector, and a change entry is expected after the payment
    // that caused it.
    std::vector<std::pair<double, double>> rows()
    {
        std::vector<std::pair<double, double>> out;
        auto r = cx.execute("SELECT VALORBAIXADO, VALORLANCAMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID",
                            {id});
        for (r.first(); !r.eof(); r.next())
            out.emplace_back(r.getDouble(0), r.getDouble(1));
        return out;
    }
};

// 150 is handed over for 100, so 50 goes back. The payment is booked in full and the change as a
// second row of -50 with entry amount 0, which keeps the sum of VALORBAIXADO at 100.
TEST_F(PaymentSessionTest, CashAboveTheDueAmountBooksTheChange)
{
    TSessaoPagamento s(pdv, 100);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.AddForma("1", 150), TSessaoPagamento::Resultado::Finalizar);
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{150, 150}, {-50, 0}}));
    EXPECT_DOUBLE_EQ(s.Troco(), 50);
    ASSERT_EQ(s.FormasUsadas.size(), 2u);
    // On the screen the change is a line of its own, with a positive amount and a decimal comma,
    // although its row is negative.
    EXPECT_EQ(s.FormasUsadas[1], std::make_pair(std::string("Troco  -  DINHEIRO"), std::string("50,00")));
    EXPECT_TRUE(msg.saw("Confirmar Finalizar Venda?"));
}

// Code 99 matches no form and leaves the whole 100 open: the 40 that follows still leaves 60, and
// 60 then closes the sale exactly, so no third row appears.
TEST_F(PaymentSessionTest, ExactSplitBooksNoChangeAndBadCodeBooksNothing)
{
    TSessaoPagamento s(pdv, 100);
    EXPECT_EQ(s.AddForma("99", 40), TSessaoPagamento::Resultado::Falhou);
    EXPECT_TRUE(msg.saw("Forma de Pagamento inválida !!"));
    EXPECT_EQ(s.AddForma("2", 40), TSessaoPagamento::Resultado::Restante);
    EXPECT_DOUBLE_EQ(s.Restante(), 60);
    EXPECT_EQ(s.AddForma("1", 60), TSessaoPagamento::Resultado::NaoFinalizar);  // No to the question
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{40, 40}, {60, 60}}));
    EXPECT_DOUBLE_EQ(s.Troco(), 0);
    // Declining to finish does not undo anything: 40 + 60 stay booked and counted as paid.
    EXPECT_DOUBLE_EQ(s.FValorJaPago, 100);
}

// A booking the database refuses shows no line and changes no amount.
TEST_F(PaymentSessionTest, RefusedBookingLeavesTheAmountsAlone)
{
    cx.execute("CREATE EXCEPTION E_TESTE 'recusado'");
    // The trigger refuses just the value 33, so form 1 is accepted as valid and the failure comes
    // from the insert. The amounts may therefore change only once the row is written.
    cx.execute("CREATE TRIGGER T_TESTE FOR LANCAMENTO BEFORE INSERT AS BEGIN IF (NEW.VALORBAIXADO = 33) THEN"
               " EXCEPTION E_TESTE; END");
    TSessaoPagamento s(pdv, 100);
    EXPECT_EQ(s.AddForma("1", 33), TSessaoPagamento::Resultado::Falhou);
    EXPECT_TRUE(s.FormasUsadas.empty());
    EXPECT_DOUBLE_EQ(s.Restante(), 100);
    EXPECT_DOUBLE_EQ(s.FValorJaPago, 0);
    EXPECT_TRUE(rows().empty());
}

} // namespace

namespace {

// Payment forms of every kind beside the cash (1) and debit (2) forms.
class BookingTest : public PaymentSessionTest {
public:
    // Sessions receive a pointer to this, so it lives in the fixture and outlasts the sessions the
    // tests create as locals.
    ScriptedProvider provedor;
    // Adds forms 3 to 7, whose codes equal their ids. The type and flag columns decide which
    // provider call a form leads to: form 3 ends in a request for card data with instalments, form
    // 5 in PagaTef, form 6 in a pending PIX.
    BookingTest()
    {
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO,"
                   " SOLICITACARTAOCHEQUE, ATIVO) VALUES (3, '3', 'CREDITO PARCELADO', 14, 3, 'T', 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, SOLICITACARTAOCHEQUE, ATIVO)"
                   " VALUES (4, '4', 'CHEQUE', 2, 'T', 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOGPTEF, ATIVO)"
                   " VALUES (5, '5', 'TEF', 14, 1, 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, USAINTEGRACAOPIX, ATIVO)"
                   " VALUES (6, '6', 'PIX', 17, 'T', 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, USAINTEGRACAOPOSCONTROLE, ATIVO)"
                   " VALUES (7, '7', 'SMART POS', 14, 'T', 'T')");
    }
    // The defaulted comparison is exact on the doubles, so an amount must come back from the
    // database as the same double as the literal in the test.
    struct Row {
        double baixado, lancamento;
        int parcelaCartao, numeroParcelaCartao;
        std::string status;
        bool operator==(const Row &) const = default;
    };
    // Like rows(), with the card instalment number, the instalment count and the status added, so
    // that a split payment can be checked entry by entry.
    std::vector<Row> cardRows()
    {
        std::vector<Row> out;
        auto r = cx.execute("SELECT VALORBAIXADO, VALORLANCAMENTO, PARCELACARTAO, NUMEROPARCELACARTAO, STATUS"
                            " FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID",
                            {id});
        for (r.first(); !r.eof(); r.next())
            out.push_back({r.getDouble(0), r.getDouble(1), r.getInt(2), r.getInt(3), r.getString(4)});
        return out;
    }
    // The condition is pasted into the trigger body and can name any NEW column. Exception and
    // trigger have fixed names, so a second call on the same database would fail at CREATE.
    void failInsertWhen(const std::string &condition)
    {
        cx.execute("CREATE EXCEPTION E_TESTE 'recusado'");
        cx.execute("CREATE TRIGGER T_TESTE FOR LANCAMENTO BEFORE INSERT AS BEGIN IF (" + condition +
                   ") THEN EXCEPTION E_TESTE; END");
    }
    // NSU and authorisation are constants that tests search for in rows and in the log. The tests
    // pass 0 for a payment that is not split.
    static TPagamentoCartao cartao(int parcelas)
    {
        TPagamentoCartao c;
        c.Nsu = "NSU77";
        c.NumeroAutorizacao = "AUT88";
        c.NumeroParcelas = parcelas;
        return c;
    }
};

TEST_F(BookingTest, CardInThreeInstalmentsWritesThreeEntriesThatAddUp)
{
    provedor.cartao = cartao(3);
    TSessaoPagamento s(pdv, 100, &provedor);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.AddForma("3", 100), TSessaoPagamento::Resultado::Finalizar);
    // The provider is asked once for the whole payment, not once per instalment.
    EXPECT_EQ(provedor.calls, std::vector<std::string>{"DadosCartao+parcelas"});
    // 100 / 3 rounds to 33.33; two of those make 66.66, so the last instalment takes the missing
    // cent as 33.34. The entry amount stays 100 on all three rows.
    EXPECT_EQ(cardRows(), (std::vector<Row>{{33.33, 100, 1, 3, "B"}, {33.33, 100, 2, 3, "B"}, {33.34, 100, 3, 3, "B"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMERONSU = 'NSU77' AND NUMEROAUTORIZACAO = 'AUT88'"), 3);
    ASSERT_EQ(s.FormasUsadas.size(), 1u) << "one payment, one line";
    EXPECT_EQ(s.FormasUsadas[0], std::make_pair(std::string("CREDITO PARCELADO"), std::string("100,00")));
}

// A sale without instalment rows is one instalment of its whole amount:
// every payment entry carries it as the original value (the back office
// takes an instalment's payments up to that value), a payment above it its
// own; the change entry none.
TEST_F(BookingTest, PaymentsOfASaleWithoutInstalmentsCarryItsWholeAmount)
{
    // A payment's original value is the sale's 100 even when it pays just 40 or 33.33. In the last
    // case 150 exceeds 100 and carries its own value, while its change row carries 0.
    const struct {
        const char *name;
        std::vector<std::pair<const char *, double>> pagamentos;
        int parcelas;
        std::vector<double> originais;
    } casos[] = {
        {"card in three", {{"3", 100}}, 3, {100, 100, 100}},
        {"cash in two", {{"1", 40}, {"1", 60}}, 0, {100, 100}},
        {"cash with change", {{"1", 150}}, 0, {150, 0}},
    };
    for (const auto &c : casos) {
        // The cases share one sale, so the rows of the previous case have to go or they would be
        // read back with the next one and counted as paid amounts of it.
        cx.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id});
        provedor.cartao = cartao(c.parcelas);
        TSessaoPagamento s(pdv, 100, &provedor);
        msg.answers = {dr::Yes};
        for (const auto &[forma, valor] : c.pagamentos)
            s.AddForma(forma, valor);
        std::vector<double> originais;
        auto r = cx.execute("SELECT VALORORIGINAL FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY ID", {id});
        for (r.first(); !r.eof(); r.next())
            originais.push_back(r.getDouble(0));
        EXPECT_EQ(originais, c.originais) << c.name;
    }
}

// The entries of one card payment are written together or not at all.
TEST_F(BookingTest, SecondCardEntryRefusedWritesNoneAndShowsNoLine)
{
    // Entry 1 passes the trigger and entry 2 fails, so the empty table below proves that an entry
    // already inserted was taken back, not merely that the first insert failed.
    failInsertWhen("NEW.PARCELACARTAO = 2");
    provedor.cartao = cartao(3);
    TSessaoPagamento s(pdv, 100, &provedor);
    EXPECT_EQ(s.AddForma("3", 100), TSessaoPagamento::Resultado::Falhou);
    EXPECT_TRUE(cardRows().empty());
    EXPECT_TRUE(s.FormasUsadas.empty());
    EXPECT_DOUBLE_EQ(s.Restante(), 100);
    EXPECT_DOUBLE_EQ(s.FValorJaPago, 0);
    EXPECT_TRUE(msg.saw("Não foi possível gravar o recebimento. Verifique !!"));
}

// An approved TEF payment that cannot be written undoes every pending TEF
// transaction and this screen's TEF entries.
TEST_F(BookingTest, TefEntryRefusedCancelsThePendingTransactions)
{
    // The tests that expect a PagaTef call set this flag and provedor.tef before the session is
    // created.
    pdv.vUsaTef = true;
    provedor.tef = true;
    provedor.cartao = cartao(0);
    // The TEF payment of 40 and the cash of 10 get past the trigger; the TEF payment of 30 is
    // approved by the provider and then refused by the database.
    failInsertWhen("NEW.VALORBAIXADO = 30");
    TSessaoPagamento s(pdv, 100, &provedor);
    EXPECT_EQ(s.AddForma("5", 40), TSessaoPagamento::Resultado::Restante);
    EXPECT_EQ(s.AddForma("1", 10), TSessaoPagamento::Resultado::Restante);
    EXPECT_EQ(s.AddForma("5", 30), TSessaoPagamento::Resultado::Falhou);
    // The cancel call follows the second approval and covers both TEF payments, which is why the
    // 40 booked earlier disappears as well.
    EXPECT_EQ(provedor.calls,
              (std::vector<std::string>{"PagaTef", "PagaTef", "CancelarTransacoesPendentes"}));
    EXPECT_TRUE(msg.saw("Todas a transações via TEF foram canceladas!"));
    EXPECT_EQ(cardRows(), (std::vector<Row>{{10, 10, 0, 0, "B"}})) << "the cash entry stays";
    EXPECT_EQ(s.FormasUsadas, (std::vector<std::pair<std::string, std::string>>{{"DINHEIRO", "10,00"}}));
    // The 40 is owed again: 100 less the 10 in cash leaves 90, and the paid amount drops from 50
    // to 10.
    EXPECT_DOUBLE_EQ(s.Restante(), 90);
    EXPECT_DOUBLE_EQ(s.FValorJaPago, 10);
}

// 120 against 100 due gives 20 back. The cheque row keeps form 4 and the cheque's data, while the
// change row is booked under form 1, because change leaves the drawer as cash.
TEST_F(BookingTest, ChequeAboveTheAmountDueGivesCashChange)
{
    TDadosCheque cheque;
    cheque.CodigoBanco = "341";
    cheque.NumeroCheque = "000123";
    provedor.cheque = cheque;
    TSessaoPagamento s(pdv, 100, &provedor);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.AddForma("4", 120), TSessaoPagamento::Resultado::Finalizar);
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{120, 120}, {-20, 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMEROCHEQUE = '000123' AND CODIGOBANCO = '341'"
                    " AND FORMAPAGAMENTOID = 4"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE VALORBAIXADO = -20 AND FORMAPAGAMENTOID = 1"), 1);
    EXPECT_DOUBLE_EQ(s.Troco(), 20);
}

// A PIX goes in two steps: AddForma returns Pendente without writing, and the row is written when
// the provider calls the function it was given. As AddForma has returned by then, the final result
// travels through AoReceberPix.
TEST_F(BookingTest, PixIsExactAndBookedWhenTheBankConfirms)
{
    std::function<bool(const TPixConcluido &)> booking;
    // Keeps the session's booking function instead of calling it, so the test can play the bank's
    // confirmation at a moment it chooses.
    provedor.onPix = [&](std::function<bool(const TPixConcluido &)> b) { booking = std::move(b); };
    TSessaoPagamento s(pdv, 100, &provedor);
    std::vector<TSessaoPagamento::Resultado> depois;
    s.AoReceberPix = [&](TSessaoPagamento::Resultado r) { depois.push_back(r); };

    // One cent above the amount due is already refused, since a PIX cannot give change.
    EXPECT_EQ(s.AddForma("6", 100.01), TSessaoPagamento::Resultado::Falhou);
    EXPECT_TRUE(msg.saw("Não é permitido Troco para transação com PIX. Verifique!"));
    EXPECT_EQ(s.AddForma("6", 100), TSessaoPagamento::Resultado::Pendente);
    EXPECT_TRUE(cardRows().empty()) << "nothing booked before the bank confirms";
    ASSERT_TRUE(booking);
    // Has to be set before the booking call, because the question about finishing the sale is
    // asked inside it.
    msg.answers = {dr::Yes};
    EXPECT_TRUE(booking({100, "TXID1", "E2E1"}));
    EXPECT_EQ(depois, std::vector<TSessaoPagamento::Resultado>{TSessaoPagamento::Resultado::Finalizar});
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE IDTRANSACAOPIX = 'TXID1' AND ENDTOENDIDPIX = 'E2E1'"
                    " AND VALORBAIXADO = 100"),
              1);
}

// The booking function outlives the session that handed it out. Once the session is gone it must
// not touch it, so it returns false, books nothing and leaves both PIX ids in the log for someone
// to trace the money.
TEST_F(BookingTest, PixConcludedAfterTheScreenClosedIsOnlyLogged)
{
    std::function<bool(const TPixConcluido &)> booking;
    provedor.onPix = [&](std::function<bool(const TPixConcluido &)> b) { booking = std::move(b); };
    {
        // The inner scope destroys the session while its PIX is still pending.
        TSessaoPagamento s(pdv, 100, &provedor);
        EXPECT_EQ(s.AddForma("6", 100), TSessaoPagamento::Resultado::Pendente);
    }
    ASSERT_TRUE(booking);
    EXPECT_FALSE(booking({100, "TXID9", "E2E9"}));
    EXPECT_TRUE(cardRows().empty());
    EXPECT_NE(log().find("txid TXID9, e2eid E2E9"), std::string::npos);
}

TEST_F(BookingTest, TerminalRefusalShowsItsMessage)
{
    TSessaoPagamento s(pdv, 100, &provedor);
    // No card data has been scripted yet, so the provider refuses; the text after the line break
    // is the refusal's own message.
    EXPECT_EQ(s.AddForma("7", 50), TSessaoPagamento::Resultado::Falhou);
    EXPECT_TRUE(msg.saw("Erro ao realizar recebimento via Smart POS. \r\nTransação negada"));
    provedor.cartao = cartao(0);
    EXPECT_EQ(s.AddForma("7", 50), TSessaoPagamento::Resultado::Restante);
    // One line after two attempts: the refused one left none.
    EXPECT_EQ(s.FormasUsadas.size(), 1u);
}

// The plan is 30 today and twice 35 later, 100 in all. Paying the 30 must turn the existing row 1
// into a settled one instead of adding a fourth row.
TEST_F(BookingTest, DownPaymentDueTodaySettlesItsOwnInstalmentRow)
{
    const std::string hoje = FormatDateTime("mm/dd/yyyy", clock.now());
    const std::string mes = FormatDateTime("mm/dd/yyyy", clock.now() + 30);
    // All three rows start with status 'A'; row 1 alone falls due today, which is what singles it
    // out as the down payment.
    for (int p = 1; p <= 3; ++p)
        cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
                   " VALORORIGINAL, DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, ?, ?, 3, ?, ?, CAST(? AS DATE),"
                   " CAST(? AS DATE), 'A')",
                   {id, p, p, p == 1 ? 30.0 : 35.0, p == 1 ? 30.0 : 35.0, hoje, p == 1 ? hoje : mes});
    // With an instalment due today the amount to collect is that instalment, not the sale's 100,
    // and the sale does not count as on credit.
    const auto devido = TSessaoPagamento::ValorDevido(pdv);
    EXPECT_DOUBLE_EQ(devido.SubTotal, 30);
    EXPECT_FALSE(devido.APrazo);
    TSessaoPagamento s(pdv, devido.SubTotal, &provedor);
    // Names the row due today, 1 of 3; passing it to AddForma ties the payment to that row.
    const auto parcela = s.ParcelaHoje();
    EXPECT_EQ(parcela.Parcela, 1);
    EXPECT_EQ(parcela.NParcela, 3);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.AddForma("1", 30, parcela), TSessaoPagamento::Resultado::Finalizar);
    // Still three rows, so the payment updated its instalment; the two later ones stay open, as
    // checked below.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(id)), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SEQUENCIAL = 1 AND STATUS = 'B' AND FORMAPAGAMENTOID = 1"
                    " AND VALORBAIXADO = 30"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE STATUS = 'A'"), 2);
}

// Leaving after the down payment: its row and the plan's open instalments
// go, so the next closing builds the plan again.
TEST_F(BookingTest, LeavingAfterTheDownPaymentClearsThePlan)
{
    const std::string hoje = FormatDateTime("mm/dd/yyyy", clock.now());
    const std::string mes = FormatDateTime("mm/dd/yyyy", clock.now() + 30);
    for (int p = 1; p <= 2; ++p)
        cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
                   " DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, ?, ?, 2, ?, CAST(? AS DATE), CAST(? AS DATE), 'A')",
                   {id, p, p, p == 1 ? 30.0 : 70.0, hoje, p == 1 ? hoje : mes});
    // The session collects just the 30 due today, although the sale is 100.
    TSessaoPagamento s(pdv, 30, &provedor);
    s.PedeSupervisor = [](const std::string &) { return true; };
    // The answers are used in order: AddForma takes the No, FechaTela the Yes. Swapped, the sale
    // would be finished and the screen would stay.
    msg.answers = {dr::No, dr::Yes};  // not finished; then leave
    EXPECT_EQ(s.AddForma("1", 30), TSessaoPagamento::Resultado::NaoFinalizar);
    EXPECT_TRUE(s.FechaTela());
    // The 70 that was never paid is gone too; left behind, it would be mixed with the plan built
    // at the next closing.
    EXPECT_TRUE(rows().empty());
}

// The one instalment falls due later, so nothing is due today: APrazo is set and SubTotal is the
// whole 100.
TEST_F(BookingTest, SaleOnCreditAsksToFinishAtOnce)
{
    const std::string hoje = FormatDateTime("mm/dd/yyyy", clock.now());
    const std::string mes = FormatDateTime("mm/dd/yyyy", clock.now() + 30);
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
               " DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, 1, 1, 1, 100, CAST(? AS DATE), CAST(? AS DATE), 'A')",
               {id, hoje, mes});
    const auto devido = TSessaoPagamento::ValorDevido(pdv);
    EXPECT_TRUE(devido.APrazo);
    EXPECT_DOUBLE_EQ(devido.SubTotal, 100);
    // Opened with 0 because nothing is collected now; RecebimentoAPrazo shows the 100 as a line
    // and goes straight to the question.
    TSessaoPagamento s(pdv, 0, &provedor);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.RecebimentoAPrazo(devido.SubTotal), TSessaoPagamento::Resultado::Finalizar);
    EXPECT_EQ(s.FormasUsadas,
              (std::vector<std::pair<std::string, std::string>>{{"Recebimento a Prazo", "100,00"}}));
    EXPECT_EQ(msg.shown, std::vector<std::string>{"Confirmar Finalizar Venda?"});
}

// An empty message means the text was accepted. The limit of 100000 is inclusive, comma and point
// both serve as decimal separator, and a number of zero or less gets a different message from text
// that is no number at all.
TEST(PaymentAmount, TypedAmountChecks)
{
    const std::pair<const char *, const char *> casos[] = {
        {"100000,00", ""},
        {"100000.00", ""},
        {"0,01", ""},
        {"100000,01", "Valor de recebimento excede o limite para nota fiscal do consumidor.\r\nVerifique!"},
        {"0", "Valor de recebimento inválido.\r\nVerifique!"},
        {"0,00", "Valor de recebimento inválido.\r\nVerifique!"},
        {"-5", "Valor de recebimento inválido.\r\nVerifique!"},
        {"", "Valor Inválido!"},
        {"12,3,4", "Valor Inválido!"},
        {"1a", "Valor Inválido!"},
    };
    for (const auto &[texto, mensagem] : casos) {
        double v = 0;
        EXPECT_EQ(TSessaoPagamento::VerificaValor(texto, v), mensagem) << texto;
    }
    double v = 0;
    // Checks the second output: the accepted text is also converted into v.
    EXPECT_EQ(TSessaoPagamento::VerificaValor("100000,00", v), "");
    EXPECT_DOUBLE_EQ(v, 100000.0);
}

// Leaving with bookings: the question, the supervisor for an operator's
// sale, every booking deleted and the card entry logged with its ids.
TEST_F(BookingTest, LeavingWithBookingsUndoesThemAfterTheSupervisor)
{
    provedor.cartao = cartao(0);
    provedor.tef = true;
    pdv.vUsaTef = true;
    TSessaoPagamento s(pdv, 100, &provedor);
    EXPECT_EQ(s.AddForma("5", 40), TSessaoPagamento::Resultado::Restante);
    EXPECT_EQ(s.AddForma("1", 10), TSessaoPagamento::Resultado::Restante);
    std::vector<std::string> pedidos;
    // Captured by reference, so the same callback can refuse first and release later.
    bool libera = false;
    s.PedeSupervisor = [&](const std::string &motivo) {
        pedidos.push_back(motivo);
        return libera;
    };

    msg.answers = {dr::No};
    // A No to the question ends the attempt before the supervisor is called.
    EXPECT_FALSE(s.FechaTela());
    EXPECT_TRUE(pedidos.empty());
    msg.answers = {dr::Yes};
    EXPECT_FALSE(s.FechaTela()) << "the supervisor did not release";
    // A supervisor's refusal leaves both bookings in place, so nothing may be deleted before the
    // release.
    EXPECT_EQ(rows().size(), 2u);

    libera = true;
    msg.answers = {dr::Yes};
    EXPECT_TRUE(s.FechaTela());
    // Two requests for three attempts: one refused, one released, and none for the attempt that
    // stopped at the question.
    EXPECT_EQ(pedidos, (std::vector<std::string>{"Cancelar Lançamentos Vinculados.", "Cancelar Lançamentos Vinculados."}));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(s.FormasUsadas.empty());
    EXPECT_EQ(provedor.calls.back(), "CancelarTransacoesPendentes");
    EXPECT_TRUE(msg.saw("Todas a transações via TEF foram canceladas!"));
    // The log is the remaining trace of a deleted electronic payment, so it needs the amount with
    // NSU and authorisation.
    const std::string log = this->log();
    EXPECT_NE(log.find("valor 40,00, NSU NSU77, autorização AUT88"), std::string::npos) << log;
    EXPECT_EQ(log.find("valor 10,00"), std::string::npos) << "cash entries are not electronic";

    // A nothing-booked screen closes without a question.
    msg.shown.clear();
    EXPECT_TRUE(s.FechaTela());
    EXPECT_TRUE(msg.shown.empty());
}

// A PIX the bank concluded, kept by the recovery of the sale: above a
// reduced total it is no change (named, nothing booked), and leaving the
// screen undoes only what the screen booked.
TEST_F(PaymentSessionTest, KeptPixIsNeverChangeAndStaysWhenTheScreenIsLeft)
{
    // Written directly, as a payment that predates both sessions. The row carries form 2, yet the
    // message below calls it PIX and shows the two PIX ids.
    cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, STATUS, VALORLANCAMENTO,"
               " VALORBAIXADO, IDTRANSACAOPIX, ENDTOENDIDPIX) VALUES (1, ?, 2, 'B', 30, 30, 'TX1', 'E2E1')",
               {id});
    // Looks for a part of a message, because the text also carries details the test does not pin
    // down.
    const auto mostrado = [&](const std::string &parte) {
        for (const std::string &texto : msg.shown)
            if (texto.find(parte) != std::string::npos)
                return true;
        return false;
    };
    {
        // The kept 30 exceeds the total of 20. It is reported by name, without a change row of -10
        // and without the question about finishing.
        TSessaoPagamento acima(pdv, 20);
        EXPECT_TRUE(acima.RetomaPagamentos());
        EXPECT_TRUE(acima.MantidosAcimaDoTotal());
        EXPECT_TRUE(mostrado("somam R$ 30,00, acima do total da venda (R$ 20,00):\r\nPIX ("));
        EXPECT_TRUE(mostrado("txid TX1 e2eid E2E1"));
        EXPECT_FALSE(msg.saw("Confirmar Finalizar Venda?"));
        EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{30, 30}}));
    }

    TSessaoPagamento s(pdv, 100);
    ASSERT_TRUE(s.RetomaPagamentos());
    EXPECT_FALSE(s.MantidosAcimaDoTotal());
    // The kept 30 counts as paid here: 100 - 30 = 70.
    EXPECT_DOUBLE_EQ(s.Restante(), 70);
    EXPECT_EQ(s.AddForma("1", 10), TSessaoPagamento::Resultado::Restante);
    s.PedeSupervisor = [](const std::string &) { return true; };
    msg.answers = {dr::Yes};
    // The session deletes its own 10 in cash; the row it found on opening is not its to undo.
    EXPECT_TRUE(s.FechaTela());
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{30, 30}})) << "the cash goes, the kept PIX stays";
    // Only the kept payment left: nothing to ask.
    msg.shown.clear();
    // A new session that has booked nothing itself closes without a question, even though a
    // payment row exists.
    TSessaoPagamento depois(pdv, 100);
    ASSERT_TRUE(depois.RetomaPagamentos());
    EXPECT_TRUE(depois.FechaTela());
    EXPECT_TRUE(msg.shown.empty());
    EXPECT_EQ(rows().size(), 1u);
}

} // namespace

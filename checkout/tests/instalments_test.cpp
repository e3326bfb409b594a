/*
 * Checks how a sale is split into dated instalments, from the pure date rules up to the rows in
 * the database. DatasVencimento turns the sale date, the payment condition and the customer's rule
 * into due dates; TParcelamento writes them with their amounts as LANCAMENTO rows, which the down
 * payment and the remainder correction then change. The sale must have its value, date and
 * customer before the plan is made, as these decide the result. The later tests cover the choice
 * of customer and condition, the check of CPF and CNPJ, and the rebuilding of the plan when the
 * payment screen is left with a booking.
 */
#include "checkout/sale/instalments.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

TDate dia(int y, int m, int d) { return TDate(EncodeDate(y, m, d)); }

std::string texto(TDate d) { return FormatDateTime("dd/mm/yyyy", d.value); }

// One row of the due-date table. prazo reads as number of instalments, days to the first and days
// between them; datas holds the expected dates in instalment order.
struct DueCase {
    const char *name;
    TPrazoCondicao prazo;
    TClienteVencimento regra;
    std::vector<std::string> datas;
};

TEST(DueDates, RulesOfTheConditionAndTheCustomer)
{
    const TClienteVencimento semRegra;
    const TClienteVencimento f15{true, "F", 15, 0};
    const TClienteVencimento f5{true, "F", 5, 0};
    const TClienteVencimento f31{true, "F", 31, 0};
    const TClienteVencimento s6{true, "S", 0, 6};
    // All rows start from a sale on 10/01/2026. A first term of 0 takes the interval instead, so
    // {3, 0, 30} equals {3, 30, 30}, while -1 puts the first instalment on the sale date. A
    // weekday rule moves forward to that day: Monday 09/02 becomes Friday 13/02, and 10/04,
    // already a Friday, stays. A fixed day that the month lacks becomes its last day, as 31 does
    // in February.
    const DueCase cases[] = {
        {"no_rule", {3, 30, 30}, semRegra, {"09/02/2026", "11/03/2026", "10/04/2026"}},
        {"fixed_15", {3, 30, 30}, f15, {"15/01/2026", "15/03/2026", "15/04/2026"}},
        {"fixed_5", {3, 30, 30}, f5, {"05/02/2026", "05/04/2026", "05/05/2026"}},
        {"friday", {3, 30, 30}, s6, {"13/02/2026", "13/03/2026", "10/04/2026"}},
        {"no_first_days", {3, 0, 30}, semRegra, {"09/02/2026", "11/03/2026", "10/04/2026"}},
        {"neither", {3, 0, 0}, semRegra, {"10/01/2026", "10/01/2026", "10/01/2026"}},
        {"down_payment", {3, -1, 30}, semRegra, {"10/01/2026", "09/02/2026", "11/03/2026"}},
        {"day_31_in_february", {2, 10, 30}, f31, {"31/12/2025", "28/02/2026"}},
        {"one_today", {1, 0, 0}, semRegra, {"10/01/2026"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (TDate d : DatasVencimento(dia(2026, 1, 10), c.prazo, c.regra))
            got.push_back(texto(d));
        EXPECT_EQ(got, c.datas) << c.name;
    }
    // Days count from Sunday as 1 to Saturday as 7, which makes the 6 of the "friday" row a
    // Friday.
    EXPECT_EQ(DiaDaSemana(dia(2026, 1, 10)), 7);  // a Saturday
    EXPECT_EQ(DiaDaSemana(dia(2026, 1, 11)), 1);
}

// Works on TParcelamento without a form. The constructor opens the session, starts a sale and adds
// the conditions and customers; a test then calls venda() to give the sale its value before it
// makes a plan.
class InstalmentsTest : public ::testing::Test, public SaleFixture {
public:
    TParcelamento parc{pdv};
    int alteracoes = 0;

    InstalmentsTest()
    {
        parc.ParcelasAlteradas = [this] { ++alteracoes; };
        openSession(0);
        pdv.IniciaVenda();
        cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
                   " INTERVALODIASPARCELA, AVISTA) VALUES (1, '1', 'A VISTA', 1, 0, 0, 'T')");
        cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
                   " INTERVALODIASPARCELA, AVISTA) VALUES (2, '30', '3X30', 3, 30, 30, 'F')");
        // The -1 days make the first of the three instalments a down payment due on the sale date.
        cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
                   " INTERVALODIASPARCELA, AVISTA) VALUES (3, '1+2', 'ENTRADA + 2', 3, -1, 30, 'F')");
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, NOMEFANTASIA, ATIVO, TIPOVENCIMENTO, DIAFIXOVENCIMENTO,"
                   " DIASEMANAVENCIMENTO) VALUES (2, 'C2', 'JOAO', 'JOAO', 'T', 'F', 15, NULL)");
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, ATIVO) VALUES (3, 'C3', 'INATIVO', 'F')");
        // The weekday is a word here and not a number, which must leave the customer without a
        // rule.
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, ATIVO, TIPOVENCIMENTO, DIASEMANAVENCIMENTO)"
                   " VALUES (4, 'C4', 'ANA', 'T', 'S', 'sexta')");
    }
    // Rewrites the one open sale and posts it; a second call changes the same sale and does not
    // start another. The customer code is set directly, without the checks of ValidaCliente. The
    // default "1" is the consumer.
    void venda(double total, TDate emissao, const std::string &cliente = "1")
    {
        pdv.vMovimento->ValorBruto.SetValue(total);
        pdv.vMovimento->ValorLiquido.SetValue(total);
        pdv.vMovimento->DataEmissao.SetValue(emissao);
        pdv.vMovimento->ClienteCodigo.SetValue(cliente);
        pdv.PostaVenda();
    }
    // Reads the plan back as pairs of due date and original amount, so that a whole plan is
    // compared at once.
    std::vector<std::pair<std::string, double>> plano()
    {
        std::vector<std::pair<std::string, double>> r;
        for (const auto &l : parc.Parcelas())
            r.emplace_back(texto(l.DataVencimento), l.ValorOriginal);
        return r;
    }
    TDate hoje() { return TDate(DateOf(clock.now())); }
};

TEST_F(InstalmentsTest, PlanOfACustomerWithAFixedDayAddsUpToTheSale)
{
    venda(100, dia(2026, 1, 10), "C2");
    parc.MontaParcelas("30");
    using P = std::pair<std::string, double>;
    // The amounts are compared exactly, so each must already be rounded to cents: 33.33 twice, and
    // 100 - 66.66 = 33.34 for the last.
    EXPECT_EQ(plano(), (std::vector<P>{{"15/01/2026", 33.33}, {"15/03/2026", 33.33}, {"15/04/2026", 33.34}}));
    auto r = cx.execute("SELECT STATUS, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO, SEQUENCIAL FROM LANCAMENTO"
                        " WHERE MOVIMENTOID = ? ORDER BY ID",
                        {pdv.vMovimento->Id.GetValue()});
    ASSERT_EQ(r.rowCount(), 3u);
    EXPECT_EQ(r.at(2, 0).asString(), "A");
    EXPECT_EQ(r.at(2, 1).asInt(), 3);
    EXPECT_EQ(r.at(2, 2).asInt(), 3);
    EXPECT_DOUBLE_EQ(r.at(2, 3).asDouble(), 33.34);
    EXPECT_EQ(r.at(0, 4).asInt(), 1);

    // Rebuilding replaces the plan; a weekday rule that is not a number is none.
    venda(100, dia(2026, 1, 10), "C4");
    parc.MontaParcelas("30");
    EXPECT_EQ(plano(), (std::vector<P>{{"09/02/2026", 33.33}, {"11/03/2026", 33.33}, {"10/04/2026", 33.34}}));
    EXPECT_GT(alteracoes, 0);

    // A sale without value gets no instalments.
    venda(0, dia(2026, 1, 10), "C2");
    parc.MontaParcelas("30");
    // With a value of 0 the call returns without deleting the earlier plan, so the three rows made
    // for C4 are still there.
    EXPECT_EQ(plano().size(), 3u) << "left as it was";
}

TEST_F(InstalmentsTest, DownPaymentSpreadsTheRestInWholeCents)
{
    // Dated today, because a down payment is offered only when the first instalment is due today.
    venda(100, hoje());
    parc.MontaParcelas("1+2");
    ASSERT_TRUE(parc.ValorEntrada().has_value());
    EXPECT_DOUBLE_EQ(*parc.ValorEntrada(), 33.33);

    EXPECT_FALSE(parc.AplicaEntrada("abc"));
    EXPECT_TRUE(msg.saw("Valor incorreto !!"));
    // One cent above the sale's 100 is enough for the refusal.
    EXPECT_FALSE(parc.AplicaEntrada("100,01"));
    EXPECT_TRUE(msg.saw("Valor maior que o valor da venda. Verifique !!"));

    ASSERT_TRUE(parc.AplicaEntrada("40,00"));
    std::vector<double> valores;
    for (const auto &l : parc.Parcelas()) {
        valores.push_back(l.ValorLancamento);
        // Both amounts of an instalment must change together when the down payment is applied.
        EXPECT_DOUBLE_EQ(l.ValorOriginal, l.ValorLancamento);
    }
    EXPECT_EQ(valores, (std::vector<double>{40.00, 30.00, 30.00}));

    // An amount that does not split evenly: the last one takes the remainder.
    ASSERT_TRUE(parc.AplicaEntrada("10,01"));
    valores.clear();
    for (const auto &l : parc.Parcelas())
        valores.push_back(l.ValorLancamento);
    // 100 - 10.01 leaves 89.99, and half of it, 44.995, is rounded to 45.00. The last instalment
    // gets 89.99 - 45.00 = 44.99, so the sum stays exactly 100.
    EXPECT_EQ(valores, (std::vector<double>{10.01, 45.00, 44.99}));
}

TEST_F(InstalmentsTest, DownPaymentFieldAndOneInstalment)
{
    // A third decimal is dropped and not rounded up to 12,35; an empty field stays empty.
    EXPECT_EQ(TParcelamento::FormataEntrada("12,345"), "12,34");
    EXPECT_EQ(TParcelamento::FormataEntrada("19,99"), "19,99");
    EXPECT_EQ(TParcelamento::FormataEntrada(""), "");

    venda(100, hoje());
    parc.MontaParcelas("1");
    EXPECT_EQ(parc.Parcelas().size(), 1u);
    EXPECT_FALSE(parc.ValorEntrada().has_value()) << "one instalment: no down-payment box";
    parc.MontaParcelas("30");
    EXPECT_FALSE(parc.ValorEntrada().has_value()) << "first instalment not due today";
}

TEST_F(InstalmentsTest, RemainderOfTheInstalmentsLandsOnTheLast)
{
    venda(100, dia(2026, 1, 10));
    parc.MontaParcelas("30");
    // Three instalments of 30 make 90 and leave 10 of the sale's 100 uncovered. The correction
    // adds them to the last one, giving 40 in all three amount columns, and leaves the first at
    // 30.
    cx.execute("UPDATE LANCAMENTO SET VALORORIGINAL = 30, VALORBAIXADO = 30 WHERE MOVIMENTOID = ?",
               {pdv.vMovimento->Id.GetValue()});
    parc.ConsistenciaValorParcela();
    auto r = cx.execute("SELECT VALORORIGINAL, VALORLANCAMENTO, VALORBAIXADO FROM LANCAMENTO WHERE MOVIMENTOID = ?"
                        " ORDER BY ID",
                        {pdv.vMovimento->Id.GetValue()});
    EXPECT_DOUBLE_EQ(r.at(2, 0).asDouble(), 40);
    EXPECT_DOUBLE_EQ(r.at(2, 1).asDouble(), 40);
    EXPECT_DOUBLE_EQ(r.at(2, 2).asDouble(), 40);
    EXPECT_DOUBLE_EQ(r.at(0, 0).asDouble(), 30);
}

TEST_F(InstalmentsTest, CustomerAndCondition)
{
    venda(100, hoje());
    // An inactive customer is refused just like a code that does not exist.
    EXPECT_FALSE(parc.ValidaCliente("C3"));
    EXPECT_FALSE(parc.ValidaCliente("nada"));
    EXPECT_TRUE(msg.saw("Cliente Inválido. Verifique !!"));
    // Acceptance also writes the customer to the sale, which the id below and the later
    // GetClienteCondicao rely on.
    EXPECT_TRUE(parc.ValidaCliente("C2"));
    EXPECT_EQ(pdv.vMovimento->ClienteId.GetValue(), 2);
    EXPECT_FALSE(parc.Consumidor("C2"));
    EXPECT_TRUE(parc.Consumidor("1"));

    EXPECT_FALSE(parc.AplicaCondicao("99"));
    EXPECT_TRUE(msg.saw("Condição de Pagamento Inválida. Verifique !!"));
    // Stores the condition on the sale and builds its plan in the same call, hence the three
    // instalments without MontaParcelas.
    ASSERT_TRUE(parc.AplicaCondicao("30"));
    EXPECT_EQ(pdv.vMovimento->CondicaoPagamentoCodigo.GetValue(), "30");
    EXPECT_EQ(parc.Parcelas().size(), 3u);

    const auto tela = parc.GetClienteCondicao();
    EXPECT_EQ(tela.CodCliente, "C2");
    EXPECT_EQ(tela.NomeCliente, "JOAO");
    EXPECT_EQ(tela.NomeCondicao, "3X30");

    // The consumer always gets the first cash condition.
    pdv.vMovimento->ClienteCodigo.SetValue("1");
    // Despite its name this call also changes the sale: condition '30' applied above is replaced
    // by the cash condition, as the id checked next shows.
    EXPECT_EQ(parc.GetClienteCondicao().CodCondicao, "1");
    EXPECT_EQ(pdv.vMovimento->CondicaoPagamentoId.GetValue(), 1);

    EXPECT_EQ(parc.PesquisaCliente("jo").size(), 1u);
    EXPECT_EQ(parc.PesquisaCliente("INATIVO").size(), 0u);
    // A blank search text lists all three conditions, while a name narrows the list to its
    // matches.
    EXPECT_EQ(parc.PesquisaCondicao(" ").size(), 3u);
    EXPECT_EQ(parc.PesquisaCondicao("ENTRADA").size(), 1u);
}

TEST_F(InstalmentsTest, ConsumerDocument)
{
    EXPECT_EQ(TParcelamento::MascaraDocumento("11144477735"), "111.444.777-35");
    // Punctuation is ignored and only digits count. This text has twelve, one more than a CPF
    // holds, so it takes the CNPJ grouping as far as the digits reach.
    EXPECT_EQ(TParcelamento::MascaraDocumento("111.444.777-351"), "11.144.477/7351");
    EXPECT_EQ(TParcelamento::MascaraDocumento("11222333000181"), "11.222.333/0001-81");

    venda(100, hoje());
    EXPECT_FALSE(parc.ConfirmaCpfConsumidor("111.444.777-36"));
    EXPECT_TRUE(msg.saw("CPF inválido, verifique !!"));
    EXPECT_FALSE(parc.ConfirmaCpfConsumidor("11.222.333/0001-80"));
    EXPECT_TRUE(msg.saw("CNPJ inválido, verifique !!"));
    EXPECT_TRUE(parc.ConfirmaCpfConsumidor("111.444.777-35"));
    EXPECT_EQ(cx.execute("SELECT CPFCLIENTEMOVIMENTO FROM MOVIMENTO WHERE ID = ?", {pdv.vMovimento->Id.GetValue()})
                  .getString(0),
              "111.444.777-35");

    // Without the module the check digits are still checked.
    module.FalharCriacao("sem módulo");
    EXPECT_FALSE(parc.ConfirmaCpfConsumidor("111.444.777-36"));
    EXPECT_FALSE(parc.ConfirmaCpfConsumidor("11.222.333/0001-80"));
    EXPECT_TRUE(parc.ConfirmaCpfConsumidor("11.222.333/0001-81"));
}

} // namespace

#include "checkout/sale/payment_session.h"

namespace {

// The payment screen left with a down payment booked: the booking goes and
// the plan is made again, so the next screen finds instalment 1 due today.
TEST_F(InstalmentsTest, LeavingThePaymentScreenWithBookingsRebuildsThePlan)
{
    venda(100, hoje());
    parc.MontaParcelas("1+2");
    // MontaParcelas was called directly and the rebuild callback below reads the code from the
    // sale, so it has to be set here or the plan would not be rebuilt from "1+2".
    pdv.vMovimento->CondicaoPagamentoCodigo.SetValue("1+2");
    const auto devido = TSessaoPagamento::ValorDevido(pdv);
    // Only the instalment due today is asked for, 33.33 of the 100.
    ASSERT_DOUBLE_EQ(devido.SubTotal, 33.33);
    TSessaoPagamento s(pdv, devido.SubTotal);
    s.MontaParcelas = [this] { parc.MontaParcelas(pdv.vMovimento->CondicaoPagamentoCodigo.GetValue()); };
    s.PedeSupervisor = [](const std::string &) { return true; };
    // The payment covers the whole amount due and brings up the question; No leaves the sale open
    // with its booking, the state this test needs.
    msg.answers = {dr::No};  // "Confirmar Finalizar Venda?"
    s.AddForma("1", 33.33, s.ParcelaHoje());
    const int id = pdv.vMovimento->Id.GetValue();
    ASSERT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE STATUS = 'B' AND MOVIMENTOID = " + std::to_string(id)), 1);

    msg.answers = {dr::Yes};  // "Existem lançamentos financeiros vinculados..."
    ASSERT_TRUE(s.FechaTela());
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE STATUS = 'A' AND MOVIMENTOID = " + std::to_string(id)), 3);
    // Just one row with sequence 1: the booked instalment was removed and did not stay beside the
    // new one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SEQUENCIAL = 1 AND MOVIMENTOID = " + std::to_string(id)), 1);
    const auto depois = TSessaoPagamento::ValorDevido(pdv);
    EXPECT_DOUBLE_EQ(depois.SubTotal, 33.33);
    EXPECT_FALSE(depois.APrazo);
}

} // namespace

namespace {

// A registered customer's CPF or CNPJ goes into the note: a wrong one is
// refused when the customer is chosen, naming the customer.
TEST_F(InstalmentsTest, ARegisteredCustomersDocumentIsCheckedWhenChosen)
{
    struct Case {
        const char *documento, *estado;
        bool aceito;
        const char *aviso;
    };
    // An empty document is accepted, and so is any text for state EX. 111.111.111-11 would pass
    // the check-digit arithmetic but is refused as a repeated digit. A text too short for either
    // kind, such as 1234, is reported as a CPF.
    const Case cases[] = {
        {"529.982.247-25", "SP", true, ""},
        {"11.222.333/0001-81", "RJ", true, ""},
        {"", "SP", true, ""},
        {"AB123456", "EX", true, ""},  // a buyer abroad: his own document
        {"529.982.247-26", "SP", false, "Cliente D1 - FULANO: CPF 529.982.247-26 inválido. Corrija o cadastro do cliente !!"},
        {"111.111.111-11", "SP", false, "Cliente D1 - FULANO: CPF 111.111.111-11 inválido. Corrija o cadastro do cliente !!"},
        {"11.222.333/0001-82", "SP", false,
         "Cliente D1 - FULANO: CNPJ 11.222.333/0001-82 inválido. Corrija o cadastro do cliente !!"},
        {"1234", "SP", false, "Cliente D1 - FULANO: CPF 1234 inválido. Corrija o cadastro do cliente !!"},
    };
    venda(100, hoje());
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, ATIVO) VALUES (9, 'D1', 'FULANO', 'T')");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.documento);
        cx.execute("UPDATE CLIENTE SET CPFCNPJ = ?, ESTADO = ? WHERE ID = 9", {std::string(c.documento), std::string(c.estado)});
        msg.shown.clear();
        // Back to the consumer before each case, so that a refusal shows as an unchanged "1" and
        // an earlier acceptance cannot pass for a new one.
        pdv.vMovimento->ClienteCodigo.SetValue("1");
        EXPECT_EQ(parc.ValidaCliente("D1"), c.aceito);
        EXPECT_EQ(pdv.vMovimento->ClienteCodigo.GetValue(), c.aceito ? "D1" : "1");
        if (!c.aceito)
            EXPECT_TRUE(msg.saw(c.aviso)) << (msg.shown.empty() ? "" : msg.shown[0]);
    }
}

} // namespace

/*
 * Checks how a cashier's session is closed, from the expected amounts per payment form to the
 * question asked and the voucher printed. The fixture fills one open session with sale payments
 * and cash movements. A test then builds a TFechamentoSessao, calls ValoresSessao to create one
 * row per payment form, types counted amounts with InformaValor and, where it closes the session,
 * calls Salvar. Results are read back from the form, from the SESSAOCAIXA and
 * SESSAOCAIXAFECHAMENTO tables and from the recorded messages and module calls.
 */
#include "checkout/sale/money_text.h"
#include "checkout/sale/session_closing.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class SessionClosingTest : public ::testing::Test, public SaleFixture {
public:
    // Set by the constructor before the first entrada call, which writes it into the rows it
    // inserts.
    int sessao = 0;

    SessionClosingTest()
    {
        pdv.vIdContaCaixa = 1;
        // Opening 100,00; cash sales of 50,00 in finished sales; a
        // withdrawal of 30,00 and a supply of 10,00; a debit card sale.
        sessao = openSession(100);
        // With these entries the cash row must come to 100 + 30 + 20 - 30 + 10 = 130, and the
        // debit row to 45. The tests below rely on both figures, so a change here changes their
        // expectations.
        entrada(insertSale("1", "F"), 1, 30);
        entrada(insertSale("2", "F"), 1, 20);
        entrada(insertSale("3", "F"), 2, 45);
        entrada(0, 1, -30, "S");
        entrada(0, 1, 10, "D");
        // An open and a cancelled sale's entries do not count.
        entrada(insertSale("4", "I"), 1, 500);
        entrada(insertSale("C5", "C"), 2, 700);
    }
    // Writes one posted entry straight into the table. A venda of 0 stores a null sale id, which
    // is how a withdrawal or supply is told from a sale's payment, and an empty operacao is stored
    // as null too. The sign is the caller's: a withdrawal passes a negative valor.
    void entrada(int venda, int forma, double valor, const std::string &operacao = {})
    {
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS,"
                   " VALORBAIXADO, SESSAOCAIXAOPERACAO) VALUES (1, ?, ?, ?, 'B', ?, ?)",
                   {venda > 0 ? db::Value(venda) : db::Value(), forma, sessao, valor,
                    operacao.empty() ? db::Value() : db::Value(operacao)});
    }
    std::string sessaoStatus() { return cx.execute("SELECT STATUS FROM SESSAOCAIXA WHERE ID = ?", {sessao}).getString(0); }
};

TEST_F(SessionClosingTest, ExpectedAmountsPerPaymentForm)
{
    TFechamentoSessao f(pdv);
    f.ValoresSessao();
    ASSERT_EQ(f.Linhas().size(), 2u);
    const auto &dinheiro = f.Linhas()[0];
    EXPECT_EQ(dinheiro.FormaPagamento, "DINHEIRO");
    EXPECT_EQ(FormatMoney(dinheiro.ValorCaixa()), "130,00");
    EXPECT_EQ(FormatMoney(*dinheiro.ValorAbertura), "100,00");
    EXPECT_EQ(FormatMoney(*dinheiro.ValorMovimentado), "30,00");
    EXPECT_EQ(f.Linhas()[1].FormaPagamento, "DEBITO");
    EXPECT_EQ(FormatMoney(f.Linhas()[1].ValorCaixa()), "45,00");
    EXPECT_FALSE(f.Linhas()[1].ValorAbertura.has_value());

    const auto t = f.Totais();
    EXPECT_EQ(FormatMoney(t.ValorAbertura), "100,00");
    // The opening amount is kept out of this total: 30 net cash plus 45 debit gives 75, and adding
    // the opening 100 gives 175.
    EXPECT_EQ(FormatMoney(t.ValorMovimentado), "75,00");
    EXPECT_EQ(FormatMoney(t.ValorTotal), "175,00");
    EXPECT_EQ(f.Cabecalho().Usuario, "MARIA");
    EXPECT_EQ(f.Cabecalho().Caixa, "CAIXA 01");

    // A typed amount is stored at once.
    f.InformaValor(0, 125);
    auto r = cx.execute("SELECT VALORFECHAMENTO, VALORDIFERENCA FROM SESSAOCAIXAFECHAMENTO WHERE ID = ?",
                        {f.Linhas()[0].Id});
    EXPECT_DOUBLE_EQ(r.getDouble(0), 125);
    // The difference is typed minus expected, 125 - 130 = -5, so a shortage is negative.
    EXPECT_DOUBLE_EQ(r.getDouble(1), -5);
    EXPECT_TRUE(f.Totais().DiferencaNegativa());

    // A second closing form rebuilds the rows: nothing typed survives.
    TFechamentoSessao outra(pdv);
    outra.ValoresSessao();
    EXPECT_EQ(outra.Linhas().size(), 2u);
    EXPECT_FALSE(outra.Linhas()[0].ValorFechamento.has_value());
    // Still two rows, not four: the second form replaces the first one's rows instead of adding
    // its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXAFECHAMENTO"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXAFECHAMENTO WHERE VALORFECHAMENTO IS NOT NULL"), 0);
}

// A sale whose note awaits the tax authority (status "A") was paid: its
// cash is in the drawer and counts.
TEST_F(SessionClosingTest, ASaleAwaitingItsNoteCountsInTheExpectedAmounts)
{
    // Adds 15 in cash to the fixture's entries: the cash row goes from 130 to 145 and the total
    // from 175 to 190.
    entrada(insertSale("6", "A"), 1, 15);
    TFechamentoSessao f(pdv);
    f.ValoresSessao();
    ASSERT_EQ(f.Linhas().size(), 2u);
    EXPECT_EQ(FormatMoney(f.Linhas()[0].ValorCaixa()), "145,00");
    EXPECT_EQ(FormatMoney(f.Totais().ValorTotal), "190,00");
}

// One way of closing: whether the session is blind, the cash typed against the expected 130, and
// the question that must follow. In a blind session a difference must not be revealed, so 125 gets
// the neutral question.
struct QuestionCase {
    const char *name;
    bool blind;
    double cash;
    const char *question;
};

TEST_F(SessionClosingTest, QuestionAndTheClosedSession)
{
    const QuestionCase cases[] = {
        {"difference", false, 125, "Existe Diferença de Valores no Fechamento do Caixa!! Deseja Concluir?"},
        {"blind", true, 125, "Confirma Fechamento do Caixa ?"},
        {"no_difference", false, 130, "Confirma Fechamento do Caixa ?"},
    };
    for (const auto &c : cases) {
        pdv.vSessaoAsCegas = c.blind;
        TFechamentoSessao f(pdv);
        f.ValoresSessao();
        f.InformaValor(0, c.cash);
        // Debit is typed at its expected 45, so the cash amount alone decides whether there is a
        // difference.
        f.InformaValor(1, 45);
        msg.shown.clear();
        // Answering No leaves the session open, which lets the next case close the same one again.
        msg.answers = {dr::No};
        EXPECT_FALSE(f.Salvar()) << c.name;
        ASSERT_EQ(msg.shown.size(), 1u) << c.name;
        EXPECT_EQ(msg.shown[0], c.question) << c.name;
        EXPECT_EQ(sessaoStatus(), "A") << c.name;
    }

    // Yes: rows left at 0 store minus their expected amount, the session
    // is closed and sent again, the voucher printed.
    pdv.vSessaoAsCegas = false;
    TFechamentoSessao f(pdv);
    f.ValoresSessao();
    // Row 1 is deliberately left untyped: Salvar has to store it as 0, and 0 - 45 gives the -45
    // checked below.
    f.InformaValor(0, 130);
    msg.answers = {dr::Yes};
    ASSERT_TRUE(f.Salvar());
    EXPECT_DOUBLE_EQ(cx.execute("SELECT VALORDIFERENCA FROM SESSAOCAIXAFECHAMENTO WHERE ID = ?", {f.Linhas()[1].Id})
                         .getDouble(0),
                     -45);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXAFECHAMENTO WHERE VALORFECHAMENTO IS NULL"), 0);
    auto s = cx.execute("SELECT STATUS, SESSAOFECHAMENTO, INTEGRADO FROM SESSAOCAIXA WHERE ID = ?", {sessao});
    EXPECT_EQ(s.getString(0), "F");
    EXPECT_FALSE(s.isNull(1));
    EXPECT_EQ(s.getString(2), "F");
    const auto vias = pdv.DadosNumeroViasImpresso().QuantidadeViasSessao;
    const auto calls = module.Calls("ImprimirFechamentoSessao");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{std::to_string(sessao), std::to_string(vias)}));
}

TEST_F(SessionClosingTest, FailedSessionUpdateRollsBackTheClosing)
{
    cx.executeRaw("CREATE EXCEPTION E_SESSAO_TRAVADA 'sessao travada'");
    // Raises only when the status becomes 'F', so updates of the closing rows go through and the
    // failure comes at the session's own update. The exception has to exist before the trigger
    // that names it.
    cx.executeRaw("CREATE TRIGGER SESSAOCAIXA_TRAVA FOR SESSAOCAIXA BEFORE UPDATE AS BEGIN"
                  " IF (NEW.STATUS = 'F') THEN EXCEPTION E_SESSAO_TRAVADA; END");
    TFechamentoSessao f(pdv);
    f.ValoresSessao();
    f.InformaValor(0, 130);
    f.InformaValor(1, 45);
    // InformaValor has already stored 130, so a rollback to that value would prove nothing.
    // Writing 1 behind the form's back makes it visible: 1 survives only if what Salvar wrote was
    // undone.
    cx.execute("UPDATE SESSAOCAIXAFECHAMENTO SET VALORFECHAMENTO = 1 WHERE ID = ?", {f.Linhas()[0].Id});
    msg.answers = {dr::Yes};
    EXPECT_FALSE(f.Salvar());
    // The first message is the closing question, the second the error, which also carries the
    // database's own text.
    ASSERT_EQ(msg.shown.size(), 2u);
    EXPECT_NE(msg.shown[1].find("Não foi possível concluir o fechamento do caixa. Nada foi gravado."),
              std::string::npos);
    EXPECT_NE(msg.shown[1].find("sessao travada"), std::string::npos);
    EXPECT_EQ(sessaoStatus(), "A");
    EXPECT_DOUBLE_EQ(
        cx.execute("SELECT VALORFECHAMENTO FROM SESSAOCAIXAFECHAMENTO WHERE ID = ?", {f.Linhas()[0].Id}).getDouble(0),
        1)
        << "the rows' update was rolled back with the session's";
    EXPECT_TRUE(module.Calls("ImprimirFechamentoSessao").empty());
}

} // namespace

/*
 * Tests how TFechamentoVenda closes a sale: when the payment screen opens, what holds it back and
 * what state the sale is left in. The screens are replaced by callbacks that count calls or keep
 * texts, and respostaTela decides whether the payment screen reports success. A test writes its
 * sale with openSale, adds instalments with lancamento where it needs them, calls FechaVenda and
 * then compares the counters, the messages and the status stored in the database. The last test
 * calls the amount and change calculations directly.
 */
#include "checkout/sale/closing.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// SaleFixture is a base class, so pdv already exists when the member fecha is built on it.
class ClosingTest : public ::testing::Test, public SaleFixture {
public:
    TFechamentoVenda fecha{pdv};
    int telas = 0;
    bool respostaTela = true;
    int paineisCpf = 0;
    std::vector<std::string> liberacoes;

    ClosingTest()
    {
        // The callbacks capture this, so a test can change respostaTela after construction and the
        // next call uses the new value.
        fecha.MostraTelaPagamento = [this] {
            ++telas;
            return respostaTela;
        };
        fecha.MostraPainelCpf = [this] { ++paineisCpf; };
        fecha.AbrePainelLiberacao = [this](const std::string &t) { liberacoes.push_back(t); };
        // IniciaVenda has to come before openSale, which writes through pdv.vMovimento.
        openSession(0);
        pdv.IniciaVenda();
    }
    // Fills and posts the sale in progress instead of starting one, so repeated calls in a test
    // rewrite the same sale as long as it stays open.
    int openSale(double total, const std::string &cliente = "1")
    {
        pdv.vMovimento->ValorBruto.SetValue(total);
        pdv.vMovimento->ValorLiquido.SetValue(total);
        pdv.vMovimento->ClienteCodigo.SetValue(cliente);
        pdv.PostaVenda();
        return pdv.vMovimento->Id.GetValue();
    }
    // Without `baixado`, VALORBAIXADO is null: an instalment not yet paid. Dates are given as
    // yyyy-mm-dd text.
    void lancamento(int id, int seq, double valor, const std::string &emissao, const std::string &vencimento,
                    db::Value baixado = {})
    {
        cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, VALORLANCAMENTO, VALORBAIXADO, DATAEMISSAO,"
                   " DATAVENCIMENTO, STATUS) VALUES (?, ?, ?, ?, CAST(? AS DATE), CAST(? AS DATE), 'A')",
                   {id, seq, valor, baixado, emissao, vencimento});
    }
    // Read from the table, not from pdv.vMovimento, so it shows what was really written.
    std::string status(int id) { return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(0); }
};

struct LimitCase {
    const char *name;
    bool fiscal;
    double total;
    bool typedCpf;
    bool opens;
};

// In fiscal mode 10000.00 still passes without a CPF, and 10000.01 shows a message and the CPF
// panel instead of the payment screen. A typed CPF or a pre-sale lifts the limit.
TEST_F(ClosingTest, HighestTotalWithoutConsumerIdentification)
{
    const LimitCase cases[] = {
        {"at_limit", true, 10000.00, false, true},
        {"above_limit", true, 10000.01, false, false},
        {"above_limit_with_cpf", true, 10000.01, true, true},
        {"pre_sale", false, 10000.01, false, true},
    };
    for (const auto &c : cases) {
        telas = paineisCpf = 0;
        msg.shown.clear();
        pdv.vModoFiscal = c.fiscal;
        pdv.vMovimento->CpfClienteMovimento.SetValue(c.typedCpf ? "52998224725" : "");
        respostaTela = false;  // leave the screen: the sale stays open for the next case
        openSale(c.total);
        fecha.FechaVenda();
        EXPECT_EQ(telas, c.opens ? 1 : 0) << c.name;
        EXPECT_EQ(paineisCpf, c.opens ? 0 : 1) << c.name;
        EXPECT_EQ(msg.shown.empty(), c.opens) << c.name;
    }
}

// Leaving the payment screen does not cancel the sale: it keeps status "I" in the table and stays
// the current one in memory.
TEST_F(ClosingTest, CancelledPaymentKeepsTheSaleOpenWithItsNumber)
{
    const int id = openSale(50);
    respostaTela = false;
    fecha.FechaVenda();
    EXPECT_EQ(telas, 1);
    EXPECT_EQ(status(id), "I");
    ASSERT_NE(pdv.vMovimento, nullptr);
    EXPECT_EQ(pdv.vMovimento->Id.GetValue(), id);
    // The number drawn at closing stays on the written sale.
    EXPECT_FALSE(pdv.vMovimento->Numero.GetValue().empty());
    EXPECT_EQ(cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {id}).getString(0),
              pdv.vMovimento->Numero.GetValue());
}

// The exception is thrown before the payment screen would open. FechaVenda must catch it, show and
// log its text, and neither finish the sale nor replace it with a new one.
TEST_F(ClosingTest, FailureWhileClosingLeavesTheSaleIntact)
{
    const int id = openSale(50);
    lancamento(id, 1, 20, "2026-12-18", "2026-12-18", 20.0);
    cx.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id});
    fecha.MontaParcelas = [] { throw std::runtime_error("condição sem parcelas"); };
    fecha.FechaVenda();
    EXPECT_EQ(telas, 0);
    EXPECT_TRUE(msg.saw("Erro ao finalizar a venda: condição sem parcelas"));
    EXPECT_EQ(status(id), "I");
    ASSERT_NE(pdv.vMovimento, nullptr) << "no next sale was started";
    EXPECT_EQ(pdv.vMovimento->Id.GetValue(), id);
    EXPECT_NE(log().find("condição sem parcelas"), std::string::npos);
}

// The same sale is closed twice and only the mode differs: the fiscal closing leaves it at "I" and
// current even though payment succeeded, the pre-sale closing sets it to "F".
TEST_F(ClosingTest, PaidPreSaleStartsTheNextSaleButNfceWaitsForItsAnswer)
{
    const int nfce = openSale(50);
    fecha.FechaVenda();
    EXPECT_EQ(status(nfce), "I") << "finished by the invoice answer";
    EXPECT_EQ(pdv.vMovimento->Id.GetValue(), nfce);

    pdv.vModoFiscal = false;
    fecha.FechaVenda();
    EXPECT_EQ(status(nfce), "F");
}

TEST_F(ClosingTest, CreditLimitOpensTheReleasePanelUnlessSupervisor)
{
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, LIMITECREDITO) VALUES (2, '2', 'JOAO', 'T')");
    pdv.ValidaLimite = true;
    fecha.CheckCreditLimit = [](const std::string &, double aPrazo, double &saldo, std::string &) {
        saldo = 300;
        return aPrazo <= 300;
    };
    const int id = openSale(350, "2");
    lancamento(id, 1, 350, "2026-12-18", "2027-01-17");
    respostaTela = false;
    fecha.FechaVenda();
    EXPECT_EQ(telas, 0);
    ASSERT_EQ(liberacoes.size(), 1u);
    EXPECT_EQ(liberacoes[0], "Liberação de Limite de Crédito! Disponível: R$ 300,00.");
    EXPECT_EQ(pdv.vMotivoLiberacao, "LC");

    // With true, the same 350 goes through to the payment screen without a second release.
    fecha.FechaVenda(true);  // released by a supervisor
    EXPECT_EQ(telas, 1);
}

// With no instalments the full 100 is due now and aPrazo is left as the caller set it.
TEST_F(ClosingTest, AmountDueAndChange)
{
    const int id = openSale(100);
    double aPrazo = -1;
    EXPECT_DOUBLE_EQ(fecha.ValorReceber(aPrazo), 100);
    EXPECT_DOUBLE_EQ(aPrazo, -1) << "kept without instalments";

    lancamento(id, 1, 30, "2026-12-18", "2026-12-18");
    lancamento(id, 2, 70, "2026-12-18", "2027-01-17");
    // The first instalment decides both values: 30 due on its issue date gives 30 now and 0 on
    // credit, and moved to January it gives 0 and 30. The later 70 enters neither.
    EXPECT_DOUBLE_EQ(fecha.ValorReceber(aPrazo), 30);
    EXPECT_DOUBLE_EQ(aPrazo, 0);
    cx.execute("UPDATE LANCAMENTO SET DATAVENCIMENTO = CAST('2027-01-10' AS DATE) WHERE SEQUENCIAL = 1");
    EXPECT_DOUBLE_EQ(fecha.ValorReceber(aPrazo), 0);
    EXPECT_DOUBLE_EQ(aPrazo, 30);

    cx.execute("DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id});
    // Change is booked as a negative paid amount. TotalPago leaves it out and stays 150 rather
    // than 100, and Troco returns it as a positive 50.
    lancamento(id, 1, 150, "2026-12-18", "2026-12-18", 150.0);
    lancamento(id, 2, 0, "2026-12-18", "2026-12-18", -50.0);
    const auto t = fecha.GetTroco();
    EXPECT_DOUBLE_EQ(t.TotalPago, 150);
    EXPECT_DOUBLE_EQ(t.Troco, 50);
}

} // namespace

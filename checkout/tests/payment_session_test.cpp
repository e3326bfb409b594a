#include "checkout/sale/payment_session.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class PaymentSessionTest : public ::testing::Test, public SaleFixture {
public:
    int id = 0;
    PaymentSessionTest()
    {
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        id = pdv.vMovimento->Id.GetValue();
    }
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

TEST_F(PaymentSessionTest, CashAboveTheDueAmountBooksTheChange)
{
    TSessaoPagamento s(pdv, 100);
    msg.answers = {dr::Yes};
    EXPECT_EQ(s.AddForma("1", 150), TSessaoPagamento::Resultado::Finalizar);
    EXPECT_EQ(rows(), (std::vector<std::pair<double, double>>{{150, 150}, {-50, 0}}));
    EXPECT_DOUBLE_EQ(s.Troco(), 50);
    ASSERT_EQ(s.FormasUsadas.size(), 2u);
    EXPECT_EQ(s.FormasUsadas[1], std::make_pair(std::string("Troco  -  DINHEIRO"), std::string("50,00")));
    EXPECT_TRUE(msg.saw("Confirmar Finalizar Venda?"));
}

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
    EXPECT_DOUBLE_EQ(s.FValorJaPago, 100);
}

// A booking the database refuses shows no line and changes no amount.
TEST_F(PaymentSessionTest, RefusedBookingLeavesTheAmountsAlone)
{
    cx.execute("CREATE EXCEPTION E_TESTE 'recusado'");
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

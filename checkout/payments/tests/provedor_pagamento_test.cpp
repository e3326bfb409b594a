// The composite provider hands card payments and the TEF vouchers to the
// TEF provider it was given.

#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tests/payments_test_support.h"
#include "checkout/sale/money_text.h"

#include <gtest/gtest.h>

namespace zel::checkout::paytest {
namespace {

// Records which calls the composite provider passes on to its TEF provider. Apart from TemTef,
// each override appends an entry to chamadas and gives a fixed answer, so the test can compare
// both the returned values and the complete call log. A second composite built without a TEF
// provider covers the empty answers.
class TefGravado : public IProvedorPagamento {
public:
    std::vector<std::string> chamadas;
    // The entry holds the form's code and both amounts, so swapped arguments would show: 40.0 and
    // 60.0 for form 2 give "PagaTef 2 40,00 60,00".
    std::optional<TPagamentoCartao> PagaTef(const entities::TFormaPagamento &forma, double valor,
                                            double valorJaPago) override
    {
        chamadas.push_back("PagaTef " + forma.Codigo.GetValue() + " " + FormatMoney(valor) + " " +
                           FormatMoney(valorJaPago));
        TPagamentoCartao c;
        c.Nsu = "123456";
        c.NumeroParcelas = 3;
        return c;
    }
    // Not expected in this test; if a call were routed here by mistake, its entry would break the
    // log comparison.
    std::optional<TPagamentoCartao> DadosCartao(const entities::TFormaPagamento &, double, bool) override
    {
        chamadas.push_back("DadosCartao");
        return std::nullopt;
    }
    std::optional<TDadosCheque> DadosCheque(const entities::TFormaPagamento &, double) override
    {
        chamadas.push_back("DadosCheque");
        return std::nullopt;
    }
    std::optional<TPagamentoCartao> PagaTerminal(const entities::TFormaPagamento &, double, std::string &) override
    {
        chamadas.push_back("PagaTerminal");
        return std::nullopt;
    }
    // Only logs: the completion callback is dropped, so no PIX payment is ever reported from here.
    void IniciaPix(const entities::TFormaPagamento &, double, std::function<bool(const TPixConcluido &)>) override
    {
        chamadas.push_back("IniciaPix");
    }
    // Left out of the log, so asking whether TEF exists does not disturb the expected sequence.
    bool TemTef() const override { return true; }
    // The same two vouchers as ViasTransacoesPendentes, joined in one string with a form feed
    // after each.
    std::string ImprimirTransacoesPendentes() override
    {
        chamadas.push_back("ImprimirTransacoesPendentes");
        return "VIA 1\fVIA 2\f";
    }
    std::vector<std::string> ViasTransacoesPendentes() override
    {
        chamadas.push_back("ViasTransacoesPendentes");
        return {"VIA 1", "VIA 2"};
    }
    void CancelarTransacoesPendentes() override { chamadas.push_back("CancelarTransacoesPendentes"); }
};

using ProvedorPagamento = PagamentoFixture;

TEST_F(ProvedorPagamento, CardPaymentsAndVouchersGoToTheTefProvider)
{
    // Declared before the provider that receives its address, so it is destroyed after it.
    TefGravado tef;
    TProvedorPagamento provedor(pdv, &tef);
    EXPECT_TRUE(provedor.TemTef());
    const auto pago = provedor.PagaTef(*forma("2"), 40.0, 60.0);
    ASSERT_TRUE(pago);
    EXPECT_EQ(pago->Nsu, "123456");
    EXPECT_EQ(pago->NumeroParcelas, 3);
    EXPECT_EQ(provedor.ImprimirTransacoesPendentes(), "VIA 1\fVIA 2\f");
    EXPECT_EQ(provedor.ViasTransacoesPendentes(), (std::vector<std::string>{"VIA 1", "VIA 2"}));
    provedor.CancelarTransacoesPendentes();
    // Comparing the whole vector catches a missing, extra or reordered call, not just the presence
    // of each name.
    EXPECT_EQ(tef.chamadas, (std::vector<std::string>{"PagaTef 2 40,00 60,00", "ImprimirTransacoesPendentes",
                                                      "ViasTransacoesPendentes", "CancelarTransacoesPendentes"}));

    // Without a TEF provider there are no vouchers and nothing to cancel.
    TProvedorPagamento semTef(pdv, nullptr);
    EXPECT_FALSE(semTef.TemTef());
    EXPECT_EQ(semTef.ImprimirTransacoesPendentes(), "");
    EXPECT_TRUE(semTef.ViasTransacoesPendentes().empty());
    // Has no result to check; the call only has to return normally with a null TEF provider.
    semTef.CancelarTransacoesPendentes();
}

} // namespace
} // namespace zel::checkout::paytest

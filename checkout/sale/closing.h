#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <functional>
#include <string>

// Closing the open sale: its instalments, the highest NFC-e total without
// consumer identification, the final number, the credit check and the
// payment screen; the amount to receive and the change of the sale.
namespace zel::checkout {

/// What the sale's entries add up to: the positive amounts paid and the
/// change (the change rows' amounts with their sign turned).
struct TTotaisPagamento {
    double TotalPago = 0;
    double Troco = 0;
};

class TFechamentoVenda {
public:
    explicit TFechamentoVenda(TSaleLifecycle &pdv);

    /// Builds the instalments of the sale's payment condition.
    std::function<void()> MontaParcelas;
    /// Shows the payment screen modally; true when it closed with OK.
    std::function<bool()> MostraTelaPagamento;
    /// Shows the consumer CPF panel.
    std::function<void()> MostraPainelCpf;
    /// The store server's credit check (the seam the credit query fills):
    /// true when `aPrazo` may go on credit. Empty: always true.
    std::function<bool(const std::string &cliente, double aPrazo, double &saldo, std::string &mensagem)>
        CheckCreditLimit;
    /// Opens the release panel with its text (reason "LC").
    std::function<void(const std::string &texto)> AbrePainelLiberacao;
    /// Sets the item entry's prompt.
    std::function<void(const std::string &)> SetPrompt;

    /// True when an NFC-e sale of `total` needs no consumer identification.
    bool ValidaValorMaxSemCPF(double total);
    /// The amount due at closing; `ValorAPrazo` the first instalment's
    /// amount when it falls due after the sale.
    double ValorReceber(double &ValorAPrazo);
    /// The amount on credit: every open instalment due after the sale.
    double ValorAPrazo();
    TTotaisPagamento GetTroco();
    /// Closes the open sale; `_LiberadoLimite`: a supervisor released the
    /// credit limit.
    void FechaVenda(bool _LiberadoLimite = false);

private:
    bool clienteConsumidor();

    TSaleLifecycle &m_pdv;
};

} // namespace zel::checkout

#pragma once

#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/sale/sale_lifecycle.h"

// Finishing a sale that was handed to the invoice service when the checkout
// stopped (killed, power lost): its payments were confirmed with the card
// manager or the bank, and its note may be issued for its number, so it is
// sent again and closed through the closing road, never reopened.
namespace zel::checkout {

class TRetomadaVenda {
public:
    /// `envio` may be null (no data module): the sale then takes the road
    /// of a sale the service could not take.
    TRetomadaVenda(TSaleLifecycle &pdv, TRetornoVenda &retorno, TEnvioNota *envio);

    /// Finishes the sale in vMovimento (status "E"): an answer already
    /// stored in its NFE row is processed as it came; else the sale is sent
    /// again and its answer awaited as at the payment screen; without the
    /// service, it is finished as a sale the service could not take. Its
    /// payment entries stay. The operator is told once that the interrupted
    /// sale was finished. The next sale is left to the caller.
    void Retoma();

private:
    TSaleLifecycle &m_pdv;
    TRetornoVenda &m_retorno;
    TEnvioNota *m_envio;
};

} // namespace zel::checkout

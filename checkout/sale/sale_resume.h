#pragma once

#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_link.h"
#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"

// Finishing a sale whose closing had begun when the checkout stopped
// (killed, power lost): its cards were being confirmed, or it was handed to
// the invoice service and its note may be issued for its number. Its cards
// are confirmed now (never charged again on a reopened sale), and it is
// closed through the closing road, never reopened.
namespace zel::checkout {

class TRetomadaVenda {
public:
    /// `envio` may be null (no data module): the sale then takes the road
    /// of a sale the service could not take. `provedor` (may be null)
    /// settles the TEF transactions the stopped checkout left.
    TRetomadaVenda(TSaleLifecycle &pdv, TRetornoVenda &retorno, TEnvioNota *envio,
                   IProvedorPagamento *provedor = nullptr);

    /// Finishes the sale in vMovimento (status "P" or "E"). With TEF, the
    /// pending card transactions are settled first: this sale's cards are
    /// confirmed. Then an answer already stored in its NFE row is processed
    /// as it came; else a sale of the NFC-e series in NFC-e mode (or one
    /// already handed off, "E") is sent and its answer awaited as at the
    /// payment screen; a pre-sale, or a sale the service cannot take, is
    /// finished without a note. Its payment entries stay. The operator is
    /// told once that the interrupted sale was finished (and, when the TEF
    /// could not be reached, that its cards are confirmed at the TEF's next
    /// use). The next sale is left to the caller.
    void Retoma();

private:
    /// The sale goes to the invoice service: NFC-e mode and its series.
    bool notaFiscal();

    TSaleLifecycle &m_pdv;
    TRetornoVenda &m_retorno;
    TEnvioNota *m_envio;
    IProvedorPagamento *m_provedor;
};

} // namespace zel::checkout

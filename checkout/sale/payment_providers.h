#pragma once

#include "checkout/sale/sale_types.h"
#include "common/entities/produto.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The payment kinds that need more than an amount: card through the TEF
// client, typed card or cheque data, the outside payment terminal and PIX.
// The payment screen dispatches on the payment form's kind and books what
// these answer; each kind lives in its own component behind this seam so the
// screen's bookings can be tested with a scripted provider.
namespace zel::checkout {

/// What an approved card (TEF, terminal or typed data) gives the booking.
struct TPagamentoCartao {
    std::string Nsu;
    std::string NumeroAutorizacao;
    std::string IdTransacaoPix;
    std::string E2eIdPix;
    int IdBandeiraCartaoSefaz = 0;
    std::string TerminalTef;
    /// Card instalments (0 or 1: one entry; n above 1: n entries).
    int NumeroParcelas = 0;
};

/// A concluded PIX charge, as its booking needs it.
struct TPixConcluido {
    double Valor = 0;
    std::string IdTransacaoPix;  // txid
    std::string E2eIdPix;        // end-to-end id, never empty when booked
};

/// Every call runs on the main thread. A provider shows its own panels and
/// messages; an empty answer means failed or cancelled, nothing to book.
class IProvedorPagamento {
public:
    virtual ~IProvedorPagamento() = default;

    /// Card through the TEF client; `valorJaPago` is what this screen has
    /// already booked (the TEF client shows it).
    virtual std::optional<TPagamentoCartao> PagaTef(const entities::TFormaPagamento &forma, double valor,
                                                    double valorJaPago) = 0;
    /// Card data typed by hand; `mostraParcelas`: the instalment field is
    /// offered.
    virtual std::optional<TPagamentoCartao> DadosCartao(const entities::TFormaPagamento &forma, double valor,
                                                        bool mostraParcelas) = 0;
    /// Cheque data typed by hand.
    virtual std::optional<TDadosCheque> DadosCheque(const entities::TFormaPagamento &forma, double valor) = 0;
    /// The outside payment terminal. Failed or not paid: empty, with the
    /// terminal's message in `mensagem` (the screen shows it).
    virtual std::optional<TPagamentoCartao> PagaTerminal(const entities::TFormaPagamento &forma, double valor,
                                                         std::string &mensagem) = 0;
    /// Creates and shows a PIX charge. The charge is booked later, on the
    /// main thread, through `booking` once the bank reports it concluded;
    /// `booking` answers whether the entry was written.
    virtual void IniciaPix(const entities::TFormaPagamento &forma, double valor,
                           std::function<bool(const TPixConcluido &)> booking) = 0;

    /// Settles, before the payment screen of the open sale `idVenda` takes
    /// a payment, the PIX charges of that sale still open at the bank
    /// (TPixPagamento's record): booked when paid, else ended there. False
    /// when one could not be settled: the screen takes no payment then.
    virtual bool AcertaPixDaVenda(int idVenda) { return true; }
    /// Before the open sale `idVenda` is cancelled: its PIX charges still
    /// open at the bank are ended there, or booked on it when the customer
    /// paid first; one the bank could not be asked about is watched until
    /// it is ended, and a payment of it shown at once.
    virtual void EncerraPixDaVenda(int idVenda) {}

    /// Whether a TEF client exists in this program.
    virtual bool TemTef() const { return false; }
    /// The vouchers of the sale's TEF transactions still to print, one
    /// copy after the other, each copy ended by a form feed.
    virtual std::string ImprimirTransacoesPendentes() { return {}; }
    /// The same vouchers, one entry per copy (the printer cuts between
    /// them).
    virtual std::vector<std::string> ViasTransacoesPendentes()
    {
        std::vector<std::string> vias;
        const std::string texto = ImprimirTransacoesPendentes();
        std::size_t inicio = 0;
        while (inicio < texto.size()) {
            std::size_t fim = texto.find('\f', inicio);
            if (fim == std::string::npos)
                fim = texto.size();
            vias.push_back(texto.substr(inicio, fim - inicio));
            inicio = fim + 1;
        }
        return vias;
    }
    /// Undoes the TEF transactions not yet confirmed.
    virtual void CancelarTransacoesPendentes() {}
    /// Settles now the TEF transactions a stopped checkout left: the cards
    /// its kept sales hold (TSaleLifecycle::CartaoMantido) are confirmed,
    /// the others undone. False when the TEF client could not be reached.
    virtual bool ConcluiTransacoesPendentes() { return true; }
};

} // namespace zel::checkout

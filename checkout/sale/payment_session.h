#pragma once

#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The payment screen's logic without widgets: the amount due, the checks of
// a typed amount, the dispatch of one amount by the payment form's kind
// (plain forms at once; card, cheque, terminal and PIX through
// IProvedorPagamento), the bookings, the change row, the finishing question
// and the undo when the screen is left with bookings.
namespace zel::checkout {

/// What the screen shows when it opens.
struct TValorDevido {
    double SubTotal = 0;
    /// The whole sale is on credit: nothing to pay now ("Recebimento a
    /// Prazo"), the finishing question follows at once.
    bool APrazo = false;
};

/// The instalment a payment settles: the first one due today, or the sale
/// as one instalment when it has none.
struct TParcelaPagamento {
    int Parcela = 1;
    int NParcela = 1;
    TDate DataEmissao;
    TDate DataVencimento;
    std::string NumeroLancamento;
};

class TSessaoPagamento {
public:
    /// Falhou: nothing booked (the reason was shown); Pendente: the payment
    /// goes on elsewhere (a PIX charge is up); Restante: booked, something
    /// is still due; Finalizar / NaoFinalizar: nothing remains and the
    /// operator answered the finishing question.
    enum class Resultado { Falhou, Pendente, Restante, Finalizar, NaoFinalizar };

    /// The highest amount one payment may take.
    static constexpr double kValorMaximo = 100000.0;

    TSessaoPagamento(TSaleLifecycle &pdv, double valorReceber, IProvedorPagamento *provedor = nullptr);

    /// The amount due when the screen opens (the sale's first instalment
    /// decides), without changing the session.
    static TValorDevido ValorDevido(TSaleLifecycle &pdv);

    double Restante() const { return m_restante; }
    double Troco() const { return m_troco; }
    double FValorJaPago = 0;
    /// The "Valores Recebidos" lines: the form's name and the amount.
    std::vector<std::pair<std::string, std::string>> FormasUsadas;
    /// Card instalments of the payment being applied (0: not a card).
    int vNParcCartao = 0;
    /// Called after a PIX charge was booked (or failed to be) with what
    /// followed; the screen updates itself from the session.
    std::function<void(Resultado)> AoReceberPix;
    /// The supervisor prompt for leaving with bookings; true: released.
    std::function<bool(const std::string &motivo)> PedeSupervisor;
    /// Rebuilds the sale's instalments after the bookings were undone.
    std::function<void()> MontaParcelas;
    /// Shows the amounts received, the remaining amount and the change:
    /// called before "Confirmar Finalizar Venda?", so that the cashier sees
    /// the change to give before confirming.
    std::function<void()> MostraValores;

    /// Takes the payments already booked on the sale (those the recovery
    /// kept as settled) as received: the screen goes on with the remainder.
    /// True when there was any. Card and PIX money gives no change: kept
    /// payments above the sale's total are named to the cashier and the
    /// screen must go back to the sale (MantidosAcimaDoTotal).
    bool RetomaPagamentos();
    /// The kept payments exceed what the sale now costs.
    bool MantidosAcimaDoTotal() const { return m_mantidosAcima; }
    /// A card (its NSU) is among the kept payments.
    bool TemCartaoMantido() const { return m_cartaoMantido; }

    /// Checks a typed amount; the message to show, or empty when `valor`
    /// may be applied.
    static std::string VerificaValor(const std::string &texto, double &valor);

    /// The instalment due today that a payment settles (none: the sale as
    /// one instalment dated today).
    TParcelaPagamento ParcelaHoje();

    /// Applies `valor` with the form of code `codigo` to `parcela`.
    Resultado AddForma(const std::string &codigo, double valor, const TParcelaPagamento &parcela);
    /// The same for the instalment due today.
    Resultado AddForma(const std::string &codigo, double valor) { return AddForma(codigo, valor, ParcelaHoje()); }

    /// The remaining-amount step once nothing is due: books the change
    /// when more was received, then asks "Confirmar Finalizar Venda?".
    Resultado Finaliza() { return restante(); }
    /// The sale on credit as the screen opened it: the line and the
    /// question.
    Resultado RecebimentoAPrazo(double valor);

    /// Whether the screen may close: with bookings, asks, checks the
    /// supervisor and undoes them (logging each electronic one); the
    /// settled payments the recovery kept stay with the sale.
    bool FechaTela();

private:
    struct TFormaLida;
    Resultado restante();
    Resultado reservaPix(const std::string &codigo, double valor, const TParcelaPagamento &parcela,
                         const TPixConcluido &pix);
    Resultado reserva(const TFormaLida &forma, double valor, const TParcelaPagamento &parcela, TDadosLancamento d,
                      const TDadosCheque &cheque, bool viaTef);
    bool gravaLancamentos(std::vector<TDadosLancamento> &entradas, const TDadosCheque &cheque, std::vector<int> &ids);
    void desfazTef();
    void aviso(const std::string &texto);

    TSaleLifecycle &m_pdv;
    IProvedorPagamento *m_provedor;
    double m_restante;
    double m_troco = 0;
    // Card payments approved through TEF on this screen: undone together
    // when a later one cannot be written.
    struct TReservaTef {
        std::vector<int> ids;
        double valor = 0;
        std::size_t linha = 0;
    };
    std::vector<TReservaTef> m_tef;
    // The entries RetomaPagamentos took: money already settled, which
    // leaving the screen does not undo.
    std::vector<int> m_mantidos;
    bool m_mantidosAcima = false;
    bool m_cartaoMantido = false;
    // A PIX charge may be concluded after the screen is gone: its booking
    // then only logs.
    std::shared_ptr<bool> m_viva = std::make_shared<bool>(true);
};

} // namespace zel::checkout

#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <string>
#include <vector>

// The payment screen's bookings for plain forms (cash and every form that
// needs no card, PIX, terminal or cheque data), without widgets: the amount
// due, one entry per payment, the change row and the finishing question.
namespace zel::checkout {

class TSessaoPagamento {
public:
    enum class Resultado { Falhou, Restante, Finalizar, NaoFinalizar };

    TSessaoPagamento(TSaleLifecycle &pdv, double valorReceber);

    double Restante() const { return m_restante; }
    double Troco() const { return m_troco; }
    double FValorJaPago = 0;
    /// The "Valores Recebidos" lines: the form's name and the amount.
    std::vector<std::pair<std::string, std::string>> FormasUsadas;

    /// Books `valor` with the form of code `codigo`; when nothing remains,
    /// books the change and asks "Confirmar Finalizar Venda?".
    Resultado AddForma(const std::string &codigo, double valor);

private:
    Resultado restante();

    TSaleLifecycle &m_pdv;
    double m_restante;
    double m_troco = 0;
};

} // namespace zel::checkout

#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <optional>
#include <string>
#include <vector>

// Closing the open cash session: per payment form, what the session should
// hold (opening, finished sales' payments, withdrawals and supplies), what
// the cashier counted, the differences; one SESSAOCAIXAFECHAMENTO row per
// form, the session closed and its voucher. Without widgets.
namespace zel::checkout {

/// One closing row (a payment form of the session).
struct TLinhaFechamento {
    int Id = 0;
    int FormaPagamentoId = 0;
    std::string FormaPagamento;
    std::optional<double> ValorAbertura;
    std::optional<double> ValorMovimentado;
    std::optional<double> ValorFechamento;  // what was counted
    double ValorDiferenca = 0;
    /// The expected amount: movement plus opening.
    double ValorCaixa() const { return ValorMovimentado.value_or(0) + ValorAbertura.value_or(0); }
};

struct TTotaisFechamento {
    double ValorAbertura = 0;
    double ValorMovimentado = 0;
    double ValorTotal = 0;  // "Valor no Caixa"
    double ValorInformado = 0;
    double ValorDiferenca = 0;
    bool DiferencaNegativa() const;
};

/// The header of the form.
struct TCabecalhoSessao {
    std::string Usuario;
    std::string Caixa;
    std::string DataAbertura;  // "dd/mm/yyyy hh:nn:ss"
};

class TFechamentoSessao {
public:
    explicit TFechamentoSessao(TSaleLifecycle &pdv);

    /// Rebuilds the session's closing rows from its entries and loads them.
    void ValoresSessao();
    const std::vector<TLinhaFechamento> &Linhas() const { return m_linhas; }
    const TCabecalhoSessao &Cabecalho() const { return m_cabecalho; }
    TTotaisFechamento Totais() const;
    /// Blind mode: expected amounts and differences are not shown.
    bool AsCegas() const { return m_pdv.vSessaoAsCegas; }

    /// A typed amount of a row: its counted value and difference are
    /// stored at once.
    void InformaValor(std::size_t linha, double valor);
    /// The save action: asks, then closes the session. True when it was
    /// closed (or there was none to close); false when the cashier said No
    /// or the closing failed (shown, nothing written).
    bool Salvar();

    /// The open session of the cash account (0: none).
    int Sessao() const { return m_sessao; }

private:
    void carrega();
    bool FinalizaSessao();
    void imprime();

    TSaleLifecycle &m_pdv;
    int m_sessao = 0;
    std::vector<TLinhaFechamento> m_linhas;
    TCabecalhoSessao m_cabecalho;
};

} // namespace zel::checkout

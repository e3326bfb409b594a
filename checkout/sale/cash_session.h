#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <string>

// The cash-session operations without widgets: the opening of a session
// with the amount in the drawer ("A"), a withdrawal ("S") and a supply
// ("D"). Each writes one paid cash entry, the opening also the session;
// everything an operation writes goes in one transaction. The voucher is
// printed through the module afterwards.
namespace zel::checkout {

class TCashSession {
public:
    TCashSession(TSaleLifecycle &pdv, std::string operacao);

    /// "A", "S" or "D" (an empty operation counts as "A").
    const std::string &Operacao() const { return m_operacao; }

    /// Reads what the form shows (cash account, operator). False, after
    /// telling the cashier, when the cash form of payment, the point of
    /// sale's cash account or the operator is missing: nothing may be
    /// written then.
    bool Prepara();
    const std::string &ContaCaixaTexto() const { return m_contaCaixa; }
    const std::string &NomeUsuario() const { return m_nomeUsuario; }

    enum class Resultado { Ok, Fica, Cancela };
    enum class Foco { Nenhum, Valor, ValorSelecionado };
    struct Salvar {
        Resultado resultado = Resultado::Fica;
        Foco foco = Foco::Nenhum;
    };
    /// The save action with the typed amount and history.
    Salvar Salva(const std::string &textoValor, const std::string &historico);

    /// Cash of a session for a form of payment.
    double ValoremCaixa(int IdForma, int IdSessao);

    bool EfetuandoOperacao() const { return m_efetuando; }

    static constexpr std::int64_t kValorMaximoCentavos = 100000LL * 100;

private:
    int efetua(std::int64_t centavos, const std::string &historico, const TPontoVendaViasImpresso &vias);
    void imprime(int idLancamento, int vias);

    TSaleLifecycle &m_pdv;
    std::string m_operacao;
    std::string m_contaCaixa;
    std::string m_nomeUsuario;
    int m_formaDinheiro = 0;
    bool m_efetuando = false;
};

} // namespace zel::checkout

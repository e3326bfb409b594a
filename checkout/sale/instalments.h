#pragma once

#include "checkout/sale/sale_lifecycle.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The sale's customer, its payment condition and the instalments the
// condition makes of the amount payable ("duplicatas"), with their due
// dates, the down payment and the consumer's typed CPF or CNPJ. The rows
// live only as LANCAMENTO rows of the sale. Main thread only.
namespace zel::checkout {

/// The customer's due-date rule.
struct TClienteVencimento {
    bool DadosVencimento = false;  // a usable rule
    std::string TipoVencimento;    // "F" fixed day of the month, "S" fixed weekday
    int DiaVencimento = 0;         // 1-31
    int DiaSemanaVencimento = 0;   // 1 Sunday .. 7 Saturday
};

/// What a payment condition says about the due dates; 0 means no value.
struct TPrazoCondicao {
    int NumeroParcelas = 0;
    int DiasParcela1 = 0;
    int IntervaloDiasParcela = 0;
};

/// The due dates of a condition's instalments for a sale made on `emissao`.
std::vector<TDate> DatasVencimento(TDate emissao, const TPrazoCondicao &prazo, const TClienteVencimento &regra);

/// Weekday of a day count: 1 Sunday .. 7 Saturday.
int DiaDaSemana(TDate data);

/// One row of the instalment list.
struct TParcelaLinha {
    int Id = 0;
    int Parcela = 0;
    int NumeroParcelas = 0;
    TDate DataVencimento;
    TDate DataEmissao;
    double ValorOriginal = 0;
    double ValorLancamento = 0;
};

/// One row of the customer or condition search list.
struct TPesquisaLinha {
    std::string Codigo;
    std::string Descricao;
    std::string Cnpj;
    std::string Ie;
};

/// What the customer panel shows of the sale.
struct TClienteCondicaoTela {
    std::string CodCliente;
    std::string NomeCliente;
    std::string CodCondicao;
    std::string NomeCondicao;
};

class TParcelamento {
public:
    explicit TParcelamento(TSaleLifecycle &pdv);

    /// Re-prices the sale for a new condition (the item entry's).
    std::function<void()> RecalculaPrecoCondicao;
    /// Told after the sale's instalment rows changed.
    std::function<void()> ParcelasAlteradas;

    /// True when a PONTOVENDA row names the code as its consumer customer.
    bool Consumidor(const std::string &CodCliente);
    TClienteVencimento DadosVencimentoCliente(const std::string &ACodCliente);
    /// The sale's customer and condition; the consumer gets the first cash
    /// condition.
    TClienteCondicaoTela GetClienteCondicao();

    /// An active customer with that code (Enter in the customer field):
    /// the sale takes it. False: unknown or inactive.
    bool ValidaCliente(const std::string &codigo);
    /// The active customer's name ("NomeFantasia") when the code matches exactly.
    std::optional<std::string> GetCliente(const std::string &codigo);
    std::vector<TPesquisaLinha> PesquisaCliente(const std::string &texto);
    /// The condition's name when the code matches exactly.
    std::optional<std::string> GetCondicao(const std::string &codigo);
    std::vector<TPesquisaLinha> PesquisaCondicao(const std::string &texto);
    /// The sale takes the condition and its instalments; false (message
    /// shown) for an unknown code.
    bool AplicaCondicao(const std::string &codigo);

    /// Rebuilds the sale's instalments for the condition.
    void MontaParcelas(const std::string &Codigo);
    /// The rounding remainder of the instalments goes to the last one.
    void ConsistenciaValorParcela();
    void DeletaLancamentos();
    std::vector<TParcelaLinha> Parcelas();

    /// The first instalment's amount when a down payment may be typed
    /// (more than one instalment, the first due today).
    std::optional<double> ValorEntrada();
    /// Enter in the down-payment field; false when the value was refused
    /// (message shown).
    bool AplicaEntrada(const std::string &texto);
    /// The field's text as it stays after editing: cut to two decimals.
    static std::string FormataEntrada(const std::string &texto);

    /// The consumer document's mask for the text typed so far.
    static std::string MascaraDocumento(const std::string &texto);
    /// Enter in the consumer CPF field: checked with the module when it can
    /// be made; false (message shown) for an invalid document.
    bool ConfirmaCpfConsumidor(const std::string &texto);

private:
    db::Connection &cx() { return m_pdv.Connection(); }
    entities::TMovimento &mov() { return *m_pdv.vMovimento; }
    void aviso(const std::string &texto);
    void alteradas();

    TSaleLifecycle &m_pdv;
};

} // namespace zel::checkout

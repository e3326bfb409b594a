#pragma once

#include "common/util/datetime.h"

#include <string>

// The records the sale screen's bookings and cash forms pass around.
namespace zel::checkout {

/// One payment entry: a payment, an instalment, the change or a
/// cash-session operation, as AddLancamento books it.
struct TDadosLancamento {
    int IdForma = 0;  // below 1: no payment form (an open instalment)
    int Parcela = 0;
    int NParcela = 0;
    double Valor = 0;
    double ValorParcela = 0;
    TDate DataEmissao;
    TDate DataVencimento;
    bool GeraSequencial = false;  // not read by the booking
    std::string OperacaoSessao;   // "A", "S", "D"; empty for a sale's entry
    std::string Nsu;
    std::string NumeroAutorizacao;
    int NumeroParcelaCartao = 0;
    int ParcelaCartao = 0;
    std::string IdTransacaoPix;
    std::string Historico;
    std::string E2eIdPix;
    int IdBandeiraCartaoSefaz = 0;
    std::string TerminalTef;
};

/// A cheque's data; empty for everything but a cheque.
struct TDadosCheque {
    std::string CodigoBanco;
    std::string CodigoAgencia;
    std::string ContaCorrente;
    std::string NumeroCheque;
    TDate DataVencimentoCheque;
    std::string NominalCheque;
    std::string CnpjCpfCheque;
    std::string TelefoneCheque;
};

/// Printed copies of the withdrawal, supply and session vouchers.
struct TPontoVendaViasImpresso {
    int QuantidadeViasSangria = 1;
    int QuantidadeViasSuprimento = 1;
    int QuantidadeViasSessao = 1;
};

} // namespace zel::checkout

/*
 * Takes the open sale from its instalments to the payment screen. FechaVenda leads: it has the
 * instalments built when there are none, checks whether the consumer must be identified, numbers
 * and posts the sale, checks the credit and only then asks for payment. The amounts are read from
 * LANCAMENTO on each call, so the instalments must be in the table before they are asked for.
 * Screens and the credit check are optional function members, each tested before its call.
 * GetTroco stands apart from this path and adds up what was received and given back.
 */
#include "checkout/sale/closing.h"

#include "common/entities/ponto_venda_rules.h"
#include "common/log/log.h"
#include "checkout/sale/money_text.h"

namespace zel::checkout {

TFechamentoVenda::TFechamentoVenda(TSaleLifecycle &pdv) : m_pdv(pdv) {}

// The rule itself is in ExigeCpf; this only fetches the column and turns the answer round. With no
// row or a NULL column `maximo` keeps no value.
bool TFechamentoVenda::ValidaValorMaxSemCPF(double total)
{
    auto rows = m_pdv.Connection().execute(
        "SELECT FIRST 1 VALORMAXIMOSEMCPF FROM PONTOVENDA WHERE CODIGO = ? ORDER BY ID", {m_pdv.vCodPontoVenda});
    // The column as the point of sale holds it: 0, like NULL, is no limit
    // set (the default applies), never a limit of 0.00.
    NullableDouble maximo;
    if (!rows.empty() && !rows.isNull(0))
        maximo.SetValue(rows.getDouble(0));
    return !entities::ExigeCpf(total, maximo);
}

double TFechamentoVenda::ValorReceber(double &ValorAPrazo)
{
    auto &mov = *m_pdv.vMovimento;
    // Sorting by ID + 0, an expression, keeps Firebird from walking the index on ID for the order.
    auto rows = m_pdv.Connection().execute("SELECT FIRST 1 VALORLANCAMENTO, DATAVENCIMENTO, DATAEMISSAO FROM LANCAMENTO"
                                           " WHERE MOVIMENTOID = ? AND SEQUENCIAL = 1 ORDER BY ID + 0",
                                           {mov.Id.GetValue()});
    // Without a first instalment the whole net value is due now and `ValorAPrazo` is not written,
    // so the caller must have set it.
    if (rows.empty())
        return mov.ValorLiquido.GetValue();
    const bool aVista = rows.value("DATAVENCIMENTO") == rows.value("DATAEMISSAO");
    const double valor = rows.getDouble("VALORLANCAMENTO");
    // One of the two amounts is 0: 50.00 due on the issue date returns 50 with `ValorAPrazo` 0;
    // due a month later it returns 0 with `ValorAPrazo` 50.
    ValorAPrazo = aVista ? 0 : valor;
    return aVista ? valor : 0;
}

double TFechamentoVenda::ValorAPrazo()
{
    auto &mov = *m_pdv.vMovimento;
    if (!mov.Id.GetHasValue())
        return 0;
    auto rows = m_pdv.Connection().execute("SELECT VALORLANCAMENTO, DATAVENCIMENTO, DATAEMISSAO FROM LANCAMENTO"
                                           " WHERE MOVIMENTOID = ? AND STATUS = 'A'",
                                           {mov.Id.GetValue()});
    // Summed in whole cents so that binary fractions do not pile up: 30.00 due today and two of
    // 35.00 due later give 3500 + 3500 = 7000, returned as 70.00.
    std::int64_t centavos = 0;
    for (rows.first(); !rows.eof(); rows.next()) {
        if (rows.isNull(0) || rows.isNull(1))
            continue;
        // An entry without an issue date is measured against the date of the sale.
        const double emissao = rows.isNull(2) ? mov.DataEmissao.GetValue().value : rows.getDate(2).value;
        if (rows.getDate(1).value > emissao)
            centavos += Centavos(rows.getDouble(0));
    }
    return static_cast<double>(centavos) / 100.0;
}

TTotaisPagamento TFechamentoVenda::GetTroco()
{
    TTotaisPagamento t;
    // A sale without an ID has no entries to look up; both totals stay 0.
    if (!m_pdv.vMovimento || !m_pdv.vMovimento->Id.GetHasValue())
        return t;
    auto rows = m_pdv.Connection().execute(
        "SELECT VALORBAIXADO FROM LANCAMENTO WHERE MOVIMENTOID = ? AND VALORBAIXADO IS NOT NULL",
        {m_pdv.vMovimento->Id.GetValue()});
    for (rows.first(); !rows.eof(); rows.next()) {
        const double v = rows.getDouble(0);
        if (v > 0)
            t.TotalPago += v;
        else
            t.Troco -= v;
    }
    return t;
}

// Reads vMovimento unchecked, so the caller must have an open sale, as FechaVenda makes sure.
bool TFechamentoVenda::clienteConsumidor()
{
    auto rows = m_pdv.Connection().execute(
        "SELECT FIRST 1 CODIGOCLIENTECONSUMIDOR FROM PONTOVENDA WHERE CODIGO = ? ORDER BY ID", {m_pdv.vCodPontoVenda});
    return !rows.empty() && rows.getString(0) == m_pdv.vMovimento->ClienteCodigo.GetValue();
}

void TFechamentoVenda::FechaVenda(bool _LiberadoLimite)
{
    if (!m_pdv.vMovimento)
        return;
    auto &mov = *m_pdv.vMovimento;
    bool pago = false;
    try {
        const int id = mov.Id.GetValue();
        // Closing can be tried again after a stop further down; counting first keeps the
        // instalments from being built twice.
        if (m_pdv.Connection().execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id}).getInt(0) == 0 &&
            MontaParcelas)
            MontaParcelas();

        const bool consumidor = clienteConsumidor();
        // Only a fiscal sale to the consumer customer without a CPF is stopped; another customer
        // passes at any total.
        if (m_pdv.vModoFiscal && !ValidaValorMaxSemCPF(mov.ValorLiquido.GetValue()) && consumidor &&
            mov.CpfClienteMovimento.GetValue().empty()) {
            m_pdv.msgBox().Show("Valor máximo da venda sem identificação do consumidor foi excedido.\r\n Identifique o "
                                "cliente ou informe o CPF do consumidor para dar continuidade !!",
                                MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
            if (!m_pdv.vPainelAberto && MostraPainelCpf)
                MostraPainelCpf();
            // The return skips the call to AltLastNum after the try block, so it is made here.
            m_pdv.AltLastNum();
            return;
        }
        double aPrazo = 0;
        double saldo = 0;
        ValorReceber(aPrazo);
        // Every open instalment due after the sale counts, not only the
        // first: a down payment must not let any amount through.
        aPrazo = ValorAPrazo();
        // Numbered only after the identification check, so a sale stopped there takes no number,
        // and before PostaVenda, so that the sale is posted with it.
        mov.Numero.SetValue(m_pdv.GeraSequencialNumero(m_pdv.vCodPontoVenda));
        m_pdv.PostaVenda();

        bool abreTela = consumidor || !m_pdv.ValidaLimite || _LiberadoLimite;
        if (!abreTela) {
            std::string mensagem;
            // The order matters: a supervisor's right is looked at only after the check has
            // refused.
            abreTela = !CheckCreditLimit || CheckCreditLimit(mov.ClienteCodigo.GetValue(), aPrazo, saldo, mensagem) ||
                       m_pdv.EhSupervisor(m_pdv.vIdUsuarioLogado);
            if (!abreTela) {
                // The payment screen does not open in this call after a refusal; a later call with
                // `_LiberadoLimite` true passes the check.
                m_pdv.vMotivoLiberacao = "LC";
                const std::string texto = mensagem.empty()
                                              ? "Liberação de Limite de Crédito! Disponível: R$ " + FormatMoney(saldo) + "."
                                              : "Liberação de Limite de Crédito! " + mensagem;
                if (AbrePainelLiberacao)
                    AbrePainelLiberacao(texto);
            }
        }
        if (abreTela && MostraTelaPagamento && MostraTelaPagamento()) {
            pago = true;
            if (SetPrompt)
                SetPrompt("Finalizando Venda ...");
        }
    } catch (const std::exception &e) {
        // The sale stays open with its items and entries: finishing it here
        // would record an unpaid sale as sold.
        WriteLog(std::string("Erro ao finalizar a venda: \r\n") + e.what());
        m_pdv.msgBox().Show(std::string("Erro ao finalizar a venda: ") + e.what(), MsgBoxButtons::OK,
                            MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
        // SetPrompt can throw after `pago` was raised.
        pago = false;
    }
    try {
        // In a try of its own, so that a failure here does not keep a paid sale from being
        // followed by the next one.
        m_pdv.AltLastNum();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao gravar o último número: \r\n") + e.what());
    }
    // An NFC-e sale is finished by the invoice answer.
    if (pago && !m_pdv.vModoFiscal)
        m_pdv.IniciaVenda(true);
}

} // namespace zel::checkout

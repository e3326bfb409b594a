#include "checkout/sale/payment_session.h"

#include "checkout/sale/money_text.h"
#include "common/util/numbers.h"

namespace zel::checkout {

TSessaoPagamento::TSessaoPagamento(TSaleLifecycle &pdv, double valorReceber)
    : m_pdv(pdv), m_restante(RoundValue(valorReceber, 2))
{
}

TSessaoPagamento::Resultado TSessaoPagamento::AddForma(const std::string &codigo, double valor)
{
    if (codigo.empty())
        return Resultado::Falhou;
    auto forma = m_pdv.Connection().execute("SELECT FIRST 1 ID, NOME FROM FORMAPAGAMENTO WHERE CODIGO = ? ORDER BY ID",
                                            {codigo});
    auto ok = [this](const std::string &texto) {
        m_pdv.msgBox().Show(texto, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    };
    if (forma.empty() || forma.isNull(0)) {
        ok("Forma de Pagamento inválida !!");
        return Resultado::Falhou;
    }
    const TDate hoje(DateOf(m_pdv.clock().now()));
    TDadosLancamento d;
    d.IdForma = forma.getInt(0);
    d.Parcela = 1;
    d.NParcela = 1;
    d.Valor = valor;
    d.ValorParcela = valor;
    d.DataEmissao = hoje;
    d.DataVencimento = hoje;
    d.GeraSequencial = true;
    // Nothing is shown or counted unless the entry was written.
    if (m_pdv.AddLancamento(d) == 0) {
        ok("Não foi possível gravar o recebimento. Verifique !!");
        return Resultado::Falhou;
    }
    FormasUsadas.emplace_back(forma.getString(1), FormatMoney(valor));
    FValorJaPago += valor;
    m_restante = RoundValue(m_restante - valor, 2);
    return restante();
}

TSessaoPagamento::Resultado TSessaoPagamento::restante()
{
    if (m_restante > 0)
        return Resultado::Restante;
    if (m_restante < 0) {
        const int dinheiro = m_pdv.GetFormaDinheiro();
        auto nome = m_pdv.Connection().execute("SELECT NOME FROM FORMAPAGAMENTO WHERE ID = ?", {dinheiro});
        TDadosLancamento d;
        d.IdForma = dinheiro;
        d.Valor = m_restante;
        d.ValorParcela = 0;
        d.DataEmissao = m_pdv.vMovimento ? m_pdv.vMovimento->DataEmissao.GetValue() : TDate(DateOf(m_pdv.clock().now()));
        d.DataVencimento = d.DataEmissao;
        d.GeraSequencial = true;
        // Without its change row the cash would not add up: stop before
        // the finishing question.
        if (dinheiro <= 0 || m_pdv.AddLancamento(d) == 0) {
            m_pdv.msgBox().Show("Não foi possível gravar o troco. Verifique !!", MsgBoxButtons::OK,
                                MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
            return Resultado::Falhou;
        }
        m_troco = -m_restante;
        FormasUsadas.emplace_back("Troco  -  " + (nome.empty() ? std::string() : nome.getString(0)),
                                  FormatMoney(m_troco));
        m_restante = 0;
    }
    return m_pdv.msgBox().Show("Confirmar Finalizar Venda?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                               MsgBoxDefaultButton::Button1) == dr::Yes
               ? Resultado::Finalizar
               : Resultado::NaoFinalizar;
}

} // namespace zel::checkout

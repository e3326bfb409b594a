/*
 * Books the payments of one sale while its receiving screen is open, keeping the database entries
 * and the running remainder in step. AddForma finds the payment form, gets card, PIX, terminal or
 * cheque data from the provider and hands over to reserva, which writes the entries and lowers
 * m_restante; restante then reports what is left, books change or asks to finish. A PIX charge
 * joins that path later, through a callback. m_tef remembers the TEF bookings so desfazTef can
 * reverse them, and m_mantidos the settled ones RetomaPagamentos took over, which FechaTela leaves
 * alone when it undoes the rest.
 */
#include "checkout/sale/payment_session.h"

#include "checkout/sale/money_text.h"
#include "common/entities/produto.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/numbers.h"
#include "common/util/text.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zel::checkout {

namespace {

const char *const kFalhaGravacao = "Não foi possível gravar o recebimento. Verifique !!";
const char *const kTefCancelado = "Todas a transações via TEF foram canceladas!";

// A null field and an empty one both count as having no text.
bool temTexto(const NullableString &campo) { return campo.GetHasValue() && !campo.GetValue().empty(); }

} // namespace

// Owns the loaded payment form for the length of one booking. AddForma and reservaPix fill it, and
// reserva only reads it.
struct TSessaoPagamento::TFormaLida {
    std::unique_ptr<entities::TFormaPagamento> forma;
};

TSessaoPagamento::TSessaoPagamento(TSaleLifecycle &pdv, double valorReceber, IProvedorPagamento *provedor)
    : m_pdv(pdv), m_provedor(provedor), m_restante(RoundValue(valorReceber, 2))
{
}

void TSessaoPagamento::aviso(const std::string &texto)
{
    m_pdv.msgBox().Show(texto, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

// The amount comes from the sale's first entry (SEQUENCIAL 1) when there is an instalment plan,
// and from the sale's net value when there are no entries or only settled ones. With a plan of 3 x
// 50,00 whose first instalment is due today, the result is 50,00 and APrazo false. Without a sale
// the default value comes back.
TValorDevido TSessaoPagamento::ValorDevido(TSaleLifecycle &pdv)
{
    TValorDevido v;
    if (!pdv.vMovimento)
        return v;
    auto &mov = *pdv.vMovimento;
    auto rows = pdv.Connection().execute("SELECT FIRST 1 VALORLANCAMENTO, DATAVENCIMENTO FROM LANCAMENTO"
                                         " WHERE SEQUENCIAL = 1 AND MOVIMENTOID = ? ORDER BY ID + 0",
                                         {mov.Id.GetValue()});
    // Payments the recovery kept (settled by the terminal or the bank)
    // stand for no plan: the sale is due whole, less them (RetomaPagamentos).
    const bool soMantidos =
        !rows.empty() && pdv.Connection()
                                 .execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND"
                                          " (FORMAPAGAMENTOID IS NULL OR FORMAPAGAMENTOID < 1 OR STATUS <> 'B')",
                                          {mov.Id.GetValue()})
                                 .getInt(std::size_t{0}) == 0;
    // An entry counts as settled when it has a payment form and STATUS 'B'. A single entry that
    // fails either test means a plan exists, and its first instalment decides below.
    if (rows.empty() || soMantidos) {
        v.SubTotal = RoundValue(mov.ValorLiquido.GetValue(), 2);
        return v;
    }
    v.SubTotal = RoundValue(rows.isNull(0) ? 0.0 : rows.getDouble(0), 2);
    const double hoje = DateOf(pdv.clock().now());
    // A first instalment due today is a down payment, paid now; one due
    // later puts the whole sale on credit.
    v.APrazo = rows.isNull(1) || rows.getDate(1).value != hoje;
    return v;
}

// Answers an empty text when the amount is accepted, otherwise the message to show; `valor` is
// written only on acceptance. The limits are compared in cents after rounding, so "0,004" becomes
// 0 cents and is refused as not positive.
std::string TSessaoPagamento::VerificaValor(const std::string &texto, double &valor)
{
    const auto centavos = ParseCentavos(texto);
    if (!centavos)
        return "Valor Inválido!";
    if (*centavos <= 0)
        return "Valor de recebimento inválido.\r\nVerifique!";
    if (*centavos > Centavos(kValorMaximo))
        return "Valor de recebimento excede o limite para nota fiscal do consumidor.\r\nVerifique!";
    valor = static_cast<double>(*centavos) / 100.0;
    return {};
}

// Takes over the settled entries the sale already has, as if this session had booked them: they
// are listed, added to FValorJaPago and taken off the remainder. With 100,00 due and 30,00 and
// 50,00 kept, 20,00 remains. It adds to the totals without resetting them, so it must run once per
// session, before new payments. True when at least one entry was taken over.
bool TSessaoPagamento::RetomaPagamentos()
{
    if (!m_pdv.vMovimento)
        return false;
    auto rows = m_pdv.Connection().execute(
        "SELECT F.NOME, L.VALORBAIXADO, L.ID, L.NUMERONSU FROM LANCAMENTO L LEFT JOIN FORMAPAGAMENTO F ON F.ID = L.FORMAPAGAMENTOID"
        " WHERE L.MOVIMENTOID = ? AND L.FORMAPAGAMENTOID > 0 AND L.STATUS = 'B' ORDER BY L.ID + 0",
        {m_pdv.vMovimento->Id.GetValue()});
    bool algum = false;
    // The closing numbered the sale again: its kept entries follow it, as
    // the ones booked now do.
    if (!rows.empty())
        m_pdv.Connection().execute("UPDATE LANCAMENTO SET NUMEROLANCAMENTO = ? WHERE MOVIMENTOID = ?",
                                   {m_pdv.vMovimento->Numero.GetValue(), m_pdv.vMovimento->Id.GetValue()});
    for (bool mais = !rows.empty(); mais; mais = rows.next()) {
        const double valor = rows.isNull(1) ? 0.0 : RoundValue(rows.getDouble(1), 2);
        // Entries of zero or less are neither listed nor remembered as kept.
        if (valor <= 0)
            continue;
        FormasUsadas.emplace_back(rows.isNull(0) ? std::string() : rows.getString(0), FormatMoney(valor));
        FValorJaPago += valor;
        m_restante = RoundValue(m_restante - valor, 2);
        m_mantidos.push_back(rows.getInt(2));
        // One entry with a non-blank NSU is enough to set the flag, and later entries cannot clear
        // it.
        m_cartaoMantido = m_cartaoMantido || (!rows.isNull(3) && !Trim(rows.getString(3)).empty());
        algum = true;
    }
    // The kept money came by card or PIX: the excess cannot go out of the
    // drawer as change. The sale goes back to the cashier, who adds items
    // (the TEF and the bank give it back through their own functions).
    m_mantidosAcima = algum && m_restante < 0;
    if (m_mantidosAcima) {
        const std::string &numero = m_pdv.vMovimento->Numero.GetValue();
        const std::string liquidados = m_pdv.PagamentosLiquidados(m_pdv.vMovimento->Id.GetValue());
        WriteLog("Venda " + numero + ": pagamentos mantidos acima do total (" + FormatMoney(-m_restante) +
                 " a mais), sem troco:" + liquidados);
        // m_restante is negative here, so adding it to the paid sum gives back the sale's total:
        // 120,00 kept and -20,00 left make 100,00.
        aviso("Os pagamentos já liquidados da venda " + numero + " somam R$ " + FormatMoney(FValorJaPago) +
              ", acima do total da venda (R$ " + FormatMoney(FValorJaPago + m_restante) + "):" + liquidados +
              "\r\nNão há troco para cartão ou PIX. Inclua itens na venda até o valor recebido.");
    }
    return algum;
}

// Finds the instalment a payment made now belongs to: the first entry due today with a value other
// than 0. When there is none, the result carries only today as issue and due date, and its other
// fields keep their defaults.
TParcelaPagamento TSessaoPagamento::ParcelaHoje()
{
    TParcelaPagamento p;
    const TDate hoje(DateOf(m_pdv.clock().now()));
    p.DataEmissao = hoje;
    p.DataVencimento = hoje;
    if (!m_pdv.vMovimento)
        return p;
    auto rows = m_pdv.Connection().execute(
        "SELECT FIRST 1 PARCELA, NUMEROPARCELAS, DATAEMISSAO, DATAVENCIMENTO, NUMEROLANCAMENTO FROM LANCAMENTO"
        " WHERE MOVIMENTOID = ? AND DATAVENCIMENTO = ? AND VALORLANCAMENTO <> 0 ORDER BY ID + 0",
        {m_pdv.vMovimento->Id.GetValue(), hoje});
    if (rows.empty())
        return p;
    p.Parcela = rows.isNull(0) ? 0 : rows.getInt(0);
    p.NParcela = rows.isNull(1) ? 0 : rows.getInt(1);
    if (!rows.isNull(2))
        p.DataEmissao = rows.getDate(2);
    if (!rows.isNull(3))
        p.DataVencimento = rows.getDate(3);
    p.NumeroLancamento = rows.isNull(4) ? std::string() : rows.getString(4);
    return p;
}

// Nothing is written until the provider has answered: each failed or cancelled step returns Falhou
// with no entry made. The kinds are tested in a fixed order, card first, then PIX, terminal and
// cheque; a form that matches none of them goes straight to reserva with empty transaction data.
// Pendente means a PIX charge was started and its result will come through AoReceberPix.
TSessaoPagamento::Resultado TSessaoPagamento::AddForma(const std::string &codigo, double valor,
                                                        const TParcelaPagamento &parcela)
{
    // reserva reads the instalment count from this member, so a count left by an earlier card
    // would split the next payment too.
    vNParcCartao = 0;
    if (codigo.empty())
        return Resultado::Falhou;
    auto id = m_pdv.Connection().execute("SELECT FIRST 1 ID FROM FORMAPAGAMENTO WHERE CODIGO = ? ORDER BY ID", {codigo});
    if (id.empty() || id.isNull(0)) {
        aviso("Forma de Pagamento inválida !!");
        return Resultado::Falhou;
    }
    TFormaLida lida{std::make_unique<entities::TFormaPagamento>(&m_pdv.Connection())};
    auto &forma = *lida.forma;
    forma.UsingReference(false);
    forma.Id.SetValue(id.getInt(0));
    forma.Open();

    TDadosLancamento d;
    TDadosCheque cheque;
    bool viaTef = false;
    const auto semProvedor = [this] {
        aviso("Forma de pagamento não disponível neste PDV. Verifique !!");
        return Resultado::Falhou;
    };
    const auto copiaCartao = [&](const TPagamentoCartao &c) {
        d.Nsu = c.Nsu;
        d.NumeroAutorizacao = c.NumeroAutorizacao;
        d.IdTransacaoPix = c.IdTransacaoPix;
        d.E2eIdPix = c.E2eIdPix;
        d.IdBandeiraCartaoSefaz = c.IdBandeiraCartaoSefaz;
        d.TerminalTef = c.TerminalTef;
        vNParcCartao = c.NumeroParcelas;
    };

    const bool cartao = forma.TipoTransacaoCartao.GetHasValue() ||
                        (forma.TipoPrimitivo.GetValue() == 14 && forma.TipoGpTef.GetHasValue());
    // A card form that goes through the terminal must skip the TEF branch below, or the card would
    // be asked for in the wrong place.
    const bool terminal = temTexto(forma.UsaIntegracaoPosControle) && forma.UsaIntegracaoPosControle.GetValue() != "F";
    if (cartao && !terminal) {
        // A form in a TEF group goes to the TEF client only when this point of sale uses TEF;
        // otherwise its data is typed if the form asks for it. When neither applies, the card is
        // booked without transaction data.
        if (m_pdv.vUsaTef && forma.TipoGpTef.GetHasValue()) {
            if (!m_provedor || !m_provedor->TemTef()) {
                aviso("Erro ao Carregar Configuração do TEF");
                return Resultado::Falhou;
            }
            const auto r = m_provedor->PagaTef(forma, valor, FValorJaPago);
            if (!r)
                return Resultado::Falhou;
            copiaCartao(*r);
            viaTef = true;
        } else if (forma.SolicitaCartaoCheque.GetValue() == "T") {
            if (!m_provedor)
                return semProvedor();
            const bool parcelas = forma.TipoTransacaoCartao.GetHasValue() && forma.TipoTransacaoCartao.GetValue() != 2;
            const auto r = m_provedor->DadosCartao(forma, valor, parcelas);
            if (!r)
                return Resultado::Falhou;
            // Typed data supplies just these three values; the other fields of the provider's
            // answer are not taken over.
            d.Nsu = r->Nsu;
            d.NumeroAutorizacao = r->NumeroAutorizacao;
            vNParcCartao = r->NumeroParcelas;
        }
    } else if (forma.UsaIntegracaoPix.GetValue() == "T") {
        // A PIX charge is exact: there is no change for it.
        if (Centavos(valor) > Centavos(m_restante)) {
            aviso("Não é permitido Troco para transação com PIX. Verifique!");
            return Resultado::Falhou;
        }
        if (!m_provedor)
            return semProvedor();
        const std::string codigoForma = codigo;
        // The callback may run after this session is gone, and it holds a raw `this`. The weak
        // pointer expires with the session, so it has to be tested before a member is touched; in
        // that case the payment goes to the log with its ids and the provider is told that it was
        // not booked.
        std::weak_ptr<bool> viva = m_viva;
        m_provedor->IniciaPix(forma, valor, [this, viva, codigoForma, valor, parcela](const TPixConcluido &pix) {
            if (viva.expired()) {
                WriteLog("PIX concluído após a tela de recebimento fechar, não registrado: valor " +
                         FormatMoney(pix.Valor > 0 ? pix.Valor : valor) + ", txid " + pix.IdTransacaoPix +
                         ", e2eid " + pix.E2eIdPix);
                return false;
            }
            // The amount the bank reports wins over the one asked for; the requested one is used
            // when the report has none above 0.
            const auto r = reservaPix(codigoForma, pix.Valor > 0 ? pix.Valor : valor, parcela, pix);
            // The bank's money booked on the open sale, its closing not begun.
            if (r != Resultado::Falhou)
                ZEL_FAULT_POINT("tessik.pix-booked");
            if (AoReceberPix)
                AoReceberPix(r);
            return r != Resultado::Falhou;
        });
        return Resultado::Pendente;
    } else if (forma.UsaIntegracaoPosControle.GetValue() == "T") {
        if (!m_provedor)
            return semProvedor();
        std::string mensagem;
        const auto r = m_provedor->PagaTerminal(forma, valor, mensagem);
        if (!r) {
            aviso("Erro ao realizar recebimento via Smart POS. \r\n" + mensagem);
            return Resultado::Falhou;
        }
        // A terminal that gives no NSU is booked under its authorization number, so the entry
        // still has a reference.
        d.Nsu = r->Nsu.empty() ? r->NumeroAutorizacao : r->Nsu;
        d.NumeroAutorizacao = r->NumeroAutorizacao;
        d.IdBandeiraCartaoSefaz = r->IdBandeiraCartaoSefaz;
        d.TerminalTef = r->TerminalTef;
        vNParcCartao = r->NumeroParcelas;
    } else if (forma.SolicitaCartaoCheque.GetValue() == "T" && forma.TipoPrimitivo.GetValue() == 2) {
        if (!m_provedor)
            return semProvedor();
        const auto c = m_provedor->DadosCheque(forma, valor);
        if (!c)
            return Resultado::Falhou;
        cheque = *c;
    }
    // The branches meet here; `cheque` is still empty unless the cheque branch filled it, and
    // viaTef is true only after an approved TEF transaction.
    return reserva(lida, valor, parcela, std::move(d), cheque, viaTef);
}

// Books a PIX charge the bank has already concluded. The form is looked up again by its code
// because the one AddForma loaded was released when AddForma returned.
TSessaoPagamento::Resultado TSessaoPagamento::reservaPix(const std::string &codigo, double valor,
                                                          const TParcelaPagamento &parcela, const TPixConcluido &pix)
{
    // The bank concluded the charge; nothing of it is booked yet.
    ZEL_FAULT_POINT("tessik.pix-reserving");
    auto id = m_pdv.Connection().execute("SELECT FIRST 1 ID FROM FORMAPAGAMENTO WHERE CODIGO = ? ORDER BY ID", {codigo});
    TFormaLida lida{std::make_unique<entities::TFormaPagamento>(&m_pdv.Connection())};
    lida.forma->UsingReference(false);
    lida.forma->Id.SetValue(id.empty() ? 0 : id.getInt(0));
    lida.forma->Open();
    // Another payment may have been made while the charge was open, so its card instalment count
    // must not carry over to this one.
    vNParcCartao = 0;
    TDadosLancamento d;
    d.IdTransacaoPix = pix.IdTransacaoPix;
    d.E2eIdPix = pix.E2eIdPix;
    const auto r = reserva(lida, valor, parcela, std::move(d), {}, false);
    if (r == Resultado::Falhou) {
        // The customer has paid: whoever settles it needs the ids.
        const std::string ids = "txid " + pix.IdTransacaoPix + ", e2eid " + pix.E2eIdPix;
        WriteLog("PIX recebido e não registrado: valor " + FormatMoney(valor) + ", " + ids);
        aviso("PIX recebido e não registrado. Anote os dados da transação:\r\n" + ids);
    }
    return r;
}

// Writes the entries in order and collects their Ids in the same order. If the connection is
// already in a transaction the entries join it and the commit is left to whoever opened it;
// otherwise a transaction is opened here. On failure `ids` is emptied, so the caller cannot hold
// on to entries that were not kept.
bool TSessaoPagamento::gravaLancamentos(std::vector<TDadosLancamento> &entradas, const TDadosCheque &cheque,
                                        std::vector<int> &ids)
{
    auto &cx = m_pdv.Connection();
    try {
        // All the entries of one payment or none of them.
        std::unique_ptr<db::Transaction> tr;
        if (!cx.inTransaction())
            tr = std::make_unique<db::Transaction>(cx);
        for (const auto &d : entradas) {
            const int id = m_pdv.GravaLancamento(d, cheque);
            // An Id of zero or less is the failure answer of GravaLancamento; throwing turns it
            // into the same path as a database error.
            if (id <= 0)
                throw std::runtime_error("lançamento sem Id");
            ids.push_back(id);
        }
        if (tr)
            tr->commit();
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao registrar lançamento: \r\n") + e.what());
        ids.clear();
        return false;
    }
}

// The common end of each payment that gets booked. The order matters: the entries are written
// first, and only then do the list, the paid sum and the remainder change, so a failed write
// leaves the totals as they were.
TSessaoPagamento::Resultado TSessaoPagamento::reserva(const TFormaLida &lida, double valor,
                                                      const TParcelaPagamento &parcela, TDadosLancamento d,
                                                      const TDadosCheque &cheque, bool viaTef)
{
    const auto &forma = *lida.forma;
    d.IdForma = forma.Id.GetValue();
    d.Parcela = parcela.Parcela;
    d.NParcela = parcela.NParcela;
    d.ValorParcela = valor;
    d.DataEmissao = parcela.DataEmissao;
    d.DataVencimento = parcela.DataVencimento;
    d.Valor = valor;
    d.GeraSequencial = true;
    d.NumeroParcelaCartao = vNParcCartao;

    std::vector<TDadosLancamento> entradas;
    if (vNParcCartao <= 0) {
        entradas.push_back(d);
    } else {
        // n card instalments whose rounded shares add up to the amount.
        const int n = vNParcCartao;
        double soma = 0;
        for (int i = 1; i <= n; ++i) {
            TDadosLancamento e = d;
            e.ParcelaCartao = i;
            // The last share takes what the rounded ones left over. 100,00 in 3 gives 33,33, 33,33
            // and 33,34; 10,00 in 6 gives five of 1,67 and a last one of 1,65.
            double parte = RoundValue(valor / n, 2);
            if (i == n)
                parte = RoundValue(valor - soma, 2);
            soma = RoundValue(soma + parte, 2);
            e.ValorParcela = parte;
            entradas.push_back(e);
        }
    }
    std::vector<int> ids;
    if (!gravaLancamentos(entradas, cheque, ids)) {
        aviso(kFalhaGravacao);
        if (viaTef) {
            // The approved transaction must not stay charged without its
            // entry: the pending ones are undone with this screen's entries.
            m_tef.push_back({{}, 0, FormasUsadas.size()});
            // The record just added has no Ids, so desfazTef restores no amount for it and removes
            // no list row. The TEF payments booked earlier in this session are reversed along with
            // it, because the provider undoes its unconfirmed transactions as a group.
            desfazTef();
        }
        return Resultado::Falhou;
    }
    FormasUsadas.emplace_back(forma.Nome.GetValue(), FormatMoney(valor));
    // The list row of this payment is the one just appended, hence size - 1; desfazTef uses it to
    // remove the row again.
    if (viaTef)
        m_tef.push_back({ids, valor, FormasUsadas.size() - 1});
    FValorJaPago += valor;
    // Rounding after each subtraction keeps binary residue out of the sign tests in restante: a
    // leftover of 0.0000001 would read as money still due. A negative result is the change to
    // give.
    m_restante = RoundValue(m_restante - valor, 2);
    return restante();
}

void TSessaoPagamento::desfazTef()
{
    // The entries go first: a card still booked on its open sale would be
    // kept by the settlement (TSaleLifecycle::CartaoMantido), not undone.
    std::vector<std::size_t> linhas;
    for (const auto &t : m_tef) {
        for (int id : t.ids) {
            try {
                m_pdv.Connection().execute("DELETE FROM LANCAMENTO WHERE ID = ?", {id});
                WriteLog("Lançamento TEF " + std::to_string(id) + " excluído: transações pendentes canceladas.");
            } catch (const std::exception &e) {
                WriteLog("Erro ao excluir lançamento TEF " + std::to_string(id) + ": " + e.what());
            }
        }
        // Only bookings that were written give their amount back to the remainder; 40,00 paid by
        // TEF is due again after this.
        if (!t.ids.empty()) {
            m_restante = RoundValue(m_restante + t.valor, 2);
            FValorJaPago -= t.valor;
            linhas.push_back(t.linha);
        }
    }
    if (m_provedor)
        m_provedor->CancelarTransacoesPendentes();
    // Sorting through reverse iterators puts the highest index first. Erasing rows 3 and then 1
    // hits the right ones, while erasing 1 first would move row 3 to position 2.
    std::sort(linhas.rbegin(), linhas.rend());
    for (std::size_t l : linhas)
        if (l < FormasUsadas.size())
            FormasUsadas.erase(FormasUsadas.begin() + static_cast<std::ptrdiff_t>(l));
    m_tef.clear();
    aviso(kTefCancelado);
}

// Credit writes no entry here: the amount is only listed, and the remainder is set to 0 so that
// restante goes straight to the finishing question.
TSessaoPagamento::Resultado TSessaoPagamento::RecebimentoAPrazo(double valor)
{
    FormasUsadas.emplace_back("Recebimento a Prazo", FormatMoney(valor));
    m_restante = 0;
    return restante();
}

// Decides what follows a booking from the sign of the remainder: above zero the screen asks for
// another payment, below zero change is booked first, and at zero the cashier is asked whether to
// finish. Answering no leaves the entries in place; FechaTela is where they can be undone.
TSessaoPagamento::Resultado TSessaoPagamento::restante()
{
    if (m_restante > 0)
        return Resultado::Restante;
    if (m_restante < 0) {
        // Change is booked as a negative entry of the cash form. With 50,00 due and 60,00 paid,
        // Valor is -10,00, m_troco becomes 10,00 and the remainder returns to 0, so a later call
        // does not book the change twice.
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
            aviso("Não foi possível gravar o troco. Verifique !!");
            return Resultado::Falhou;
        }
        m_troco = -m_restante;
        FormasUsadas.emplace_back("Troco  -  " + (nome.empty() ? std::string() : nome.getString(0)),
                                  FormatMoney(m_troco));
        m_restante = 0;
    }
    // The screen is refreshed before the question, so the cashier sees the change while answering.
    if (MostraValores)
        MostraValores();
    return m_pdv.msgBox().Show("Confirmar Finalizar Venda?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                               MsgBoxDefaultButton::Button1) == dr::Yes
               ? Resultado::Finalizar
               : Resultado::NaoFinalizar;
}

// Answers whether the screen may close. With only kept payments, or none, it closes without
// asking; otherwise the cashier has to confirm and a supervisor has to agree before the entries
// are deleted, and a refusal of either keeps the screen open with nothing changed. A sale that
// does not exist closes at once.
bool TSessaoPagamento::FechaTela()
{
    try {
        if (!m_pdv.vMovimento)
            return true;
        auto &mov = *m_pdv.vMovimento;
        auto rows = m_pdv.Connection().execute(
            "SELECT L.ID, L.FORMAPAGAMENTOID, L.VALORBAIXADO, L.NUMERONSU, L.NUMEROAUTORIZACAO, L.IDTRANSACAOPIX,"
            " L.ENDTOENDIDPIX, L.TERMINALTEF, F.NOME, F.TIPOTRANSACAOCARTAO, F.TIPOPRIMITIVO, F.TIPOGPTEF,"
            " F.USAINTEGRACAOPIX, F.USAINTEGRACAOPOSCONTROLE FROM LANCAMENTO L"
            " LEFT JOIN FORMAPAGAMENTO F ON F.ID = L.FORMAPAGAMENTOID"
            " WHERE L.MOVIMENTOID = ? AND L.FORMAPAGAMENTOID > 0 ORDER BY L.ID + 0",
            {mov.Id.GetValue()});
        const auto mantido = [this](int id) {
            return std::find(m_mantidos.begin(), m_mantidos.end(), id) != m_mantidos.end();
        };
        bool outros = false;
        // This pass only looks for one entry that was not kept and stops there; the deleting loop
        // below starts again from first().
        for (rows.first(); !rows.eof() && !outros; rows.next())
            outros = !mantido(rows.getInt("ID"));
        // Only the kept, settled payments: they stay, nothing to undo.
        if (rows.empty() || !outros) {
            FormasUsadas.clear();
            return true;
        }
        if (m_pdv.msgBox().Show("Existem lançamentos financeiros vinculados. Deseja Cancelar e voltar para venda?",
                                MsgBoxButtons::YesNo, MsgBoxIcon::Question, MsgBoxDefaultButton::Button2) != dr::Yes)
            return false;
        // When the sale's user is no supervisor and PedeSupervisor is not set, the release counts
        // as refused.
        if (!m_pdv.EhSupervisor(mov.UsuarioId.GetValue()) &&
            !(PedeSupervisor && PedeSupervisor("Cancelar Lançamentos Vinculados.")))
            return false;
        const auto texto = [&rows](const char *coluna) {
            return rows.isNull(coluna) ? std::string() : rows.getString(coluna);
        };
        for (rows.first(); !rows.eof(); rows.next()) {
            const int id = rows.getInt("ID");
            if (mantido(id))
                continue;
            // The payment form's setup or a transaction number on the entry itself is enough to
            // count as electronic, so an entry is still logged when its form was changed
            // afterwards or no longer exists.
            const bool eletronico =
                !rows.isNull("TIPOTRANSACAOCARTAO") || !rows.isNull("TIPOGPTEF") || texto("USAINTEGRACAOPIX") == "T" ||
                (!texto("USAINTEGRACAOPOSCONTROLE").empty() && texto("USAINTEGRACAOPOSCONTROLE") != "F") ||
                !texto("NUMERONSU").empty() || !texto("NUMEROAUTORIZACAO").empty() ||
                !texto("IDTRANSACAOPIX").empty() || !texto("ENDTOENDIDPIX").empty();
            m_pdv.Connection().execute("DELETE FROM LANCAMENTO WHERE ID = ?", {id});
            // A card or PIX payment undone here may still have moved money:
            // whoever settles it needs its ids.
            if (eletronico)
                WriteLog("Lançamento excluído ao cancelar recebimentos: venda " + std::to_string(mov.Id.GetValue()) +
                         ", lançamento " + std::to_string(id) + ", forma " + texto("NOME") + ", valor " +
                         FormatMoney(rows.isNull("VALORBAIXADO") ? 0.0 : rows.getDouble("VALORBAIXADO")) + ", NSU " +
                         texto("NUMERONSU") + ", autorização " + texto("NUMEROAUTORIZACAO") + ", terminal " +
                         texto("TERMINALTEF") + ", txid " + texto("IDTRANSACAOPIX") + ", e2eid " +
                         texto("ENDTOENDIDPIX"));
        }
        // An instalment a payment settled went with it: the plan is made
        // again, so the next screen asks for the right amount. Without the
        // plan's builder its other open instalments go too, so the next
        // closing builds it instead of asking the whole sale now while they
        // stay receivable.
        if (MontaParcelas) {
            // The builder runs after the loop, once the undone entries are gone from the sale.
            MontaParcelas();
        } else {
            auto abertas = m_pdv.Connection().execute(
                "SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND (FORMAPAGAMENTOID IS NULL OR FORMAPAGAMENTOID < 1)",
                {mov.Id.GetValue()});
            if (!abertas.empty() && abertas.getInt(0) > 0) {
                m_pdv.Connection().execute(
                    "DELETE FROM LANCAMENTO WHERE MOVIMENTOID = ? AND (FORMAPAGAMENTOID IS NULL OR FORMAPAGAMENTOID < 1)",
                    {mov.Id.GetValue()});
                WriteLog("Parcelas em aberto da venda " + std::to_string(mov.Id.GetValue()) +
                         " excluídas com os recebimentos: o plano é refeito no próximo fechamento.");
            }
        }
        // As in desfazTef, the entries are deleted before the TEF client is told to cancel.
        if (m_provedor && m_provedor->TemTef()) {
            m_provedor->CancelarTransacoesPendentes();
            aviso(kTefCancelado);
        }
        m_tef.clear();
        FormasUsadas.clear();
        return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Falha na função de validação ao fechar tela de recebimento.\r\n") + e.what());
        return true;
    }
}

} // namespace zel::checkout

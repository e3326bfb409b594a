/*
 * Builds the closing of a cash session from its booked entries, takes the counted amounts and
 * marks the session finished. ValoresSessao must run first: it finds the open session, rewrites
 * its closing rows and loads them into m_linhas through carrega. InformaValor then puts a counted
 * amount in both the table and m_linhas, and Totais adds up the rows in memory. Salvar fills in
 * the uncounted rows, asks the cashier and hands over to FinalizaSessao, which stores rows and
 * status in one transaction before imprime prints the voucher.
 */
#include "checkout/sale/session_closing.h"

#include "checkout/sale/money_text.h"
#include "common/log/log.h"
#include "common/util/numbers.h"

#include <cmath>
#include <algorithm>
#include <strings.h>

namespace zel::checkout {

// Compared in whole cents: -0,01 is negative, a binary remainder around zero is not.
bool TTotaisFechamento::DiferencaNegativa() const { return Centavos(ValorDiferenca) < 0; }

TFechamentoSessao::TFechamentoSessao(TSaleLifecycle &pdv) : m_pdv(pdv) {}

// Replaces the session's rows instead of updating them, so running it again discards the amounts
// counted so far, in the table and, through carrega, in memory.
void TFechamentoSessao::ValoresSessao()
{
    db::Connection &cx = m_pdv.Connection();
    m_sessao = m_pdv.VerificaSessaoAberta(m_pdv.vIdContaCaixa);
    m_cabecalho = {};
    db::Transaction tx(cx);
    if (m_sessao > 0)
        cx.execute("DELETE FROM SESSAOCAIXAFECHAMENTO WHERE SESSAOCAIXAID = ?", {m_sessao});
    // The left join keeps the cash operations, which have no sale; their M.STATUS comes back null.
    // Ordering by entry id fixes the order of the form rows built below.
    auto entradas = cx.execute("SELECT L.SESSAOCAIXAID, L.FORMAPAGAMENTOID, L.SESSAOCAIXAOPERACAO, L.VALORBAIXADO,"
                               " L.MOVIMENTOID, M.STATUS FROM LANCAMENTO L LEFT JOIN MOVIMENTO M ON M.ID = L.MOVIMENTOID"
                               " WHERE L.SESSAOCAIXAID = ? ORDER BY L.ID + 0",
                               {m_sessao});
    // The header is read only when the session has entries; without them it stays blank from the
    // reset above.
    if (!entradas.empty()) {
        if (auto caixa = cx.execute("SELECT DESCRICAO FROM CONTACAIXA WHERE ID = ?", {m_pdv.vIdContaCaixa});
            !caixa.empty() && !caixa.isNull(0))
            m_cabecalho.Caixa = caixa.getString(0);
        if (auto sessao = cx.execute("SELECT S.SESSAOABERTURA, U.NOME FROM SESSAOCAIXA S LEFT JOIN USUARIO U"
                                     " ON U.ID = S.USUARIOSESSAOID WHERE S.ID = ?",
                                     {entradas.getInt(0)});
            !sessao.empty()) {
            if (!sessao.isNull(0))
                m_cabecalho.DataAbertura = FormatDateTime("dd/mm/yyyy hh:nn:ss", sessao.getDateTime(0).value);
            if (!sessao.isNull(1))
                m_cabecalho.Usuario = sessao.getString(1);
        }
    }
    // One row per (session, payment form), in the order the forms first appear.
    struct Soma {
        int sessao, forma;
        // Empty means the form had no such entry; it is stored as NULL and so stays distinct from
        // an amount of zero.
        std::optional<double> abertura, movimentado;
    };
    std::vector<Soma> somas;
    for (entradas.first(); !entradas.eof(); entradas.next()) {
        // Only finished sales count (and those whose note awaits the
        // authority: their money is in the drawer); cash operations always do.
        if (!entradas.isNull(4) && (entradas.isNull(5) || (::strcasecmp(entradas.getString(5).c_str(), "F") != 0 &&
                                                           entradas.getString(5) != kStatusAguardandoSefaz)))
            continue;
        // An entry without a payment form, such as an open instalment, has no closing row it could
        // be added to.
        if (entradas.isNull(1))
            continue;
        const int sessao = entradas.getInt(0);
        const int forma = entradas.getInt(1);
        const bool abertura = !entradas.isNull(2) && entradas.getString(2) == "A";
        const double valor = entradas.isNull(3) ? 0.0 : entradas.getDouble(3);
        auto it = std::find_if(somas.begin(), somas.end(),
                               [&](const Soma &s) { return s.sessao == sessao && s.forma == forma; });
        if (it == somas.end()) {
            somas.push_back({sessao, forma, {}, {}});
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = somas.end() - 1;
        }
        // The opening is kept apart from the movement, in which withdrawals are negative: an
        // opening of 150, a sale of 50 and a withdrawal of -30 give 150 and 20.
        if (abertura)
            it->abertura = valor;
        else
            it->movimentado = it->movimentado.value_or(0) + valor;
    }
    for (const Soma &s : somas)
        cx.execute("INSERT INTO SESSAOCAIXAFECHAMENTO (SESSAOCAIXAID, FORMAPAGAMENTOID, VALORABERTURA, VALORMOVIMENTADO)"
                   " VALUES (?, ?, ?, ?)",
                   {s.sessao, s.forma, s.abertura ? db::Value(RoundValue(*s.abertura, 2)) : db::Value(),
                    s.movimentado ? db::Value(RoundValue(*s.movimentado, 2)) : db::Value()});
    tx.commit();
    // Read back from the table to get the row ids, by which InformaValor and FinalizaSessao
    // address their updates.
    carrega();
}

void TFechamentoSessao::carrega()
{
    m_linhas.clear();
    auto rows = m_pdv.Connection().execute(
        "SELECT F.ID, F.FORMAPAGAMENTOID, P.NOME, F.VALORABERTURA, F.VALORMOVIMENTADO FROM SESSAOCAIXAFECHAMENTO F"
        " LEFT JOIN FORMAPAGAMENTO P ON P.ID = F.FORMAPAGAMENTOID WHERE F.SESSAOCAIXAID = ? ORDER BY F.ID + 0",
        {m_sessao});
    for (rows.first(); !rows.eof(); rows.next()) {
        TLinhaFechamento l;
        l.Id = rows.getInt(0);
        l.FormaPagamentoId = rows.isNull(1) ? 0 : rows.getInt(1);
        // A form missing from the table still shows its row, by its id.
        l.FormaPagamento = rows.isNull(2) ? "Forma " + std::to_string(l.FormaPagamentoId) : rows.getString(2);
        if (!rows.isNull(3))
            l.ValorAbertura = rows.getDouble(3);
        if (!rows.isNull(4))
            l.ValorMovimentado = rows.getDouble(4);
        // Nothing is counted yet, so the whole expected amount is missing: an opening of 150 and a
        // movement of 20 start at -170.
        l.ValorDiferenca = -l.ValorCaixa();
        m_linhas.push_back(l);
    }
}

// Adds in whole cents, so that a long list leaves no binary remainder. An opening of 150, a
// movement of 20 and 165 counted give a total of 170 and a difference of -5; an uncounted row adds
// 0 to the count.
TTotaisFechamento TFechamentoSessao::Totais() const
{
    TTotaisFechamento t;
    std::int64_t movimentado = 0;
    std::int64_t informado = 0;
    for (const auto &l : m_linhas) {
        if (l.ValorAbertura)
            t.ValorAbertura = *l.ValorAbertura;
        movimentado += Centavos(l.ValorMovimentado.value_or(0));
        informado += Centavos(l.ValorFechamento.value_or(0));
    }
    t.ValorMovimentado = static_cast<double>(movimentado) / 100.0;
    const std::int64_t total = movimentado + Centavos(t.ValorAbertura);
    t.ValorTotal = static_cast<double>(total) / 100.0;
    t.ValorInformado = static_cast<double>(informado) / 100.0;
    t.ValorDiferenca = static_cast<double>(informado - total) / 100.0;
    return t;
}

// Ignores a row index out of range. A shortage is negative and a surplus positive: 165 counted
// against 170 expected stores -5. The table is written before the row in memory, so if the UPDATE
// throws, m_linhas keeps its old values.
void TFechamentoSessao::InformaValor(std::size_t linha, double valor)
{
    if (linha >= m_linhas.size())
        return;
    TLinhaFechamento &l = m_linhas[linha];
    // Fixed point with four decimals, as the grid shows it.
    const double diferenca = std::round((valor - l.ValorCaixa()) * 10000.0) / 10000.0;
    m_pdv.Connection().execute("UPDATE SESSAOCAIXAFECHAMENTO SET VALORFECHAMENTO = ?, VALORDIFERENCA = ? WHERE ID = ?",
                               {valor, diferenca, l.Id});
    l.ValorFechamento = valor;
    l.ValorDiferenca = diferenca;
}

bool TFechamentoSessao::Salvar()
{
    // A row left uncounted is stored as a counted zero, with its whole expected amount as the
    // difference. This happens before the question, so the zeros stay even when the cashier
    // answers No.
    for (std::size_t i = 0; i < m_linhas.size(); ++i)
        if (!m_linhas[i].ValorFechamento || Centavos(*m_linhas[i].ValorFechamento) == 0)
            InformaValor(i, 0);
    const bool diferenca = Centavos(Totais().ValorDiferenca) != 0;
    // In blind mode the neutral question is asked even when the amounts differ; the other one
    // would reveal that the count is off.
    const DialogResult resposta =
        diferenca && !AsCegas()
            ? m_pdv.msgBox().Show("Existe Diferença de Valores no Fechamento do Caixa!! Deseja Concluir?",
                                  MsgBoxButtons::YesNo, MsgBoxIcon::Question, MsgBoxDefaultButton::Button1)
            : m_pdv.msgBox().Show("Confirma Fechamento do Caixa ?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                                  MsgBoxDefaultButton::Button1);
    if (resposta != dr::Yes)
        return false;
    return FinalizaSessao();
}

// Writes all the rows again together with the session's status. With no open session the rows are
// still written and the answer is true, but no status changes and no voucher is printed.
bool TFechamentoSessao::FinalizaSessao()
{
    db::Connection &cx = m_pdv.Connection();
    const int sessao = m_pdv.VerificaSessaoAberta(m_pdv.vIdContaCaixa);
    try {
        // The rows and the session's status stand or fall together.
        db::Transaction tx(cx);
        for (const auto &l : m_linhas)
            cx.execute("UPDATE SESSAOCAIXAFECHAMENTO SET VALORFECHAMENTO = ?, VALORDIFERENCA = ? WHERE ID = ?",
                       {l.ValorFechamento.value_or(0), l.ValorDiferenca, l.Id});
        if (sessao > 0)
            cx.execute("UPDATE SESSAOCAIXA SET STATUS = 'F', SESSAOFECHAMENTO = ?, INTEGRADO = 'F' WHERE ID = ?",
                       {TDateTime(m_pdv.clock().now()), sessao});
        tx.commit();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao fechar a sessão de caixa: ") + e.what());
        m_pdv.msgBox().Show(std::string("Não foi possível concluir o fechamento do caixa. Nada foi gravado.\r\n") +
                                e.what(),
                            MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
        return false;
    }
    // Printed only after the commit: when the print fails, imprime logs it and returns, and the
    // session remains closed.
    if (sessao > 0)
        imprime();
    return true;
}

void TFechamentoSessao::imprime()
{
    ferrant::Ref<ferrant::INFCe> nfce;
    if (!m_pdv.module().CreateNFCe(nfce) || !nfce) {
        WriteLog("Comprovante de fechamento não impresso: " + m_pdv.module().ErrorStr());
        return;
    }
    const TPontoVendaViasImpresso vias = m_pdv.DadosNumeroViasImpresso();
    nfce->SetConnection(m_pdv.DatabasePath());
    ferrant::Ref<ferrant::IError> erro;
    // A failed print may leave erro null, hence the fallback text.
    if (!nfce->ImprimirFechamentoSessao(m_sessao, vias.QuantidadeViasSessao, erro.put()))
        WriteLog("Comprovante de fechamento não impresso: " +
                 (erro ? erro->GetMessage() : std::string("sem mensagem")));
}

} // namespace zel::checkout

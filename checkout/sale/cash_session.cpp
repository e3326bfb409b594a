/*
 * Carries out one cash drawer operation, chosen by a letter fixed at construction. Prepara looks
 * up the cash form, account and operator and comes before Salva, which checks the typed amount,
 * asks for confirmation and passes the cents to efetua. That writes the entry, and for an opening
 * the session, in one transaction; imprime prints the voucher after the commit. m_efetuando ties
 * the calls together: Salva sets it on confirmation and does nothing while it is set, until
 * Prepara or a refusal for lack of cash clears it.
 */
#include "checkout/sale/cash_session.h"

#include "checkout/sale/money_text.h"
#include "common/db/connection.h"
#include "common/log/log.h"
#include "common/util/datetime.h"

#include <cctype>
#include <stdexcept>

namespace zel::checkout {

namespace {

std::string upper(std::string text)
{
    // The cast matters because toupper is undefined for negative values, which accented bytes have
    // where char is signed.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void aviso(IMsgBox &msgBox, const std::string &texto)
{
    msgBox.Show(texto, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

} // namespace

// Keeps a reference, so pdv must outlive this object. The letter is put in upper case here because
// later comparisons are exact: "s" becomes "S".
TCashSession::TCashSession(TSaleLifecycle &pdv, std::string operacao)
    : m_pdv(pdv), m_operacao(operacao.empty() ? std::string("A") : upper(std::move(operacao)))
{
}

bool TCashSession::Prepara()
{
    m_efetuando = false;
    db::Connection &cx = m_pdv.Connection();
    m_formaDinheiro = m_pdv.GetFormaDinheiro();
    if (m_formaDinheiro == 0) {
        aviso(m_pdv.msgBox(), "Forma de pagamento em dinheiro não cadastrada. Verifique !!");
        return false;
    }
    auto conta = cx.execute("SELECT CODIGO, DESCRICAO FROM CONTACAIXA WHERE ID = ?", {m_pdv.GetContaCaixa()});
    if (conta.empty()) {
        aviso(m_pdv.msgBox(), "Conta caixa do ponto de venda não cadastrada. Verifique !!");
        return false;
    }
    m_contaCaixa = (conta.isNull(0) ? std::string() : conta.getString(0)) + " - " +
                   (conta.isNull(1) ? std::string() : conta.getString(1));
    auto usuario = cx.execute("SELECT NOME FROM USUARIO WHERE ID = ?", {m_pdv.vIdUsuarioLogado});
    if (usuario.empty()) {
        aviso(m_pdv.msgBox(), "Operador não cadastrado. Verifique !!");
        return false;
    }
    m_nomeUsuario = usuario.isNull(0) ? std::string() : usuario.getString(0);
    return true;
}

double TCashSession::ValoremCaixa(int IdForma, int IdSessao)
{
    // SUM over no rows still returns one row, holding null, which becomes 0.0. Withdrawals are
    // stored as negative amounts, so 100 supplied and 30 withdrawn give 70.
    auto rows = m_pdv.Connection().execute(
        "SELECT SUM(COALESCE(VALORBAIXADO, 0)) FROM LANCAMENTO WHERE SESSAOCAIXAID = ? AND FORMAPAGAMENTOID = ?",
        {IdSessao, IdForma});
    return !rows.empty() && !rows.isNull(0) ? rows.getDouble(0) : 0.0;
}

TCashSession::Salvar TCashSession::Salva(const std::string &textoValor, const std::string &historico)
{
    if (m_efetuando)
        return {Resultado::Fica, Foco::Nenhum};
    IMsgBox &msgBox = m_pdv.msgBox();
    const auto centavos = ParseCentavos(ReformataValor(textoValor));
    if (!centavos) {
        aviso(msgBox, "Valor inválido !!");
        return {Resultado::Fica, Foco::Valor};
    }
    if (*centavos <= 0) {
        aviso(msgBox, "Valor deve ser maior que Zero !!");
        return {Resultado::Fica, Foco::ValorSelecionado};
    }
    // The limit is 10,000,000 cents, and 100.000,00 itself still passes.
    if (*centavos > kValorMaximoCentavos) {
        aviso(msgBox, "Verifique o valor informado!");
        return {Resultado::Fica, Foco::ValorSelecionado};
    }
    if (msgBox.Show("Confirmar a operação? ", MsgBoxButtons::OKCancel, MsgBoxIcon::Exclamation,
                    MsgBoxDefaultButton::Button1) != dr::OK)
        return {Resultado::Fica, Foco::Valor};
    // Set only after the confirmation, so an invalid amount or a cancelled question leaves the
    // form ready for another try.
    m_efetuando = true;
    const TPontoVendaViasImpresso vias = m_pdv.DadosNumeroViasImpresso();

    if (m_operacao == "S") {
        const int sessao = m_pdv.VerificaSessaoAberta(m_pdv.vIdContaCaixa);
        const double emCaixa = ValoremCaixa(m_pdv.GetFormaDinheiro(), sessao);
        // Compared in whole cents, so rounding in the summed double can't refuse a withdrawal of
        // the exact balance: with 50,00 in the drawer, 50,00 passes and 50,01 doesn't.
        if (Centavos(emCaixa) < *centavos) {
            aviso(msgBox, "Saldo do caixa insuficiente para a operação !!");
            // Cleared so that the cashier can type a smaller amount and save again.
            m_efetuando = false;
            return {Resultado::Fica, Foco::Valor};
        }
    }
    if (m_operacao != "A" && m_operacao != "S" && m_operacao != "D")
        return {Resultado::Ok, Foco::Nenhum};

    int idLancamento = 0;
    try {
        idLancamento = efetua(*centavos, historico, vias);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na operação de caixa ") + m_operacao + ": " + e.what());
        msgBox.Show(std::string("Não foi possível registrar a operação de caixa. Nada foi gravado.\r\n") + e.what(),
                    MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
        return {Resultado::Cancela, Foco::Nenhum};
    }
    // Other letters have returned above, so the last branch is the supply, "D".
    const int copias = m_operacao == "A"   ? vias.QuantidadeViasSessao
                       : m_operacao == "S" ? vias.QuantidadeViasSangria
                                           : vias.QuantidadeViasSuprimento;
    imprime(idLancamento, copias);
    return {Resultado::Ok, Foco::Nenhum};
}

int TCashSession::efetua(std::int64_t centavos, const std::string &historico, const TPontoVendaViasImpresso &)
{
    db::Connection &cx = m_pdv.Connection();
    const double valor = static_cast<double>(centavos) / 100.0;
    const double hoje = DateOf(m_pdv.clock().now());

    TDadosLancamento dados;
    dados.IdForma = m_pdv.GetFormaDinheiro();
    // The sign is what makes a withdrawal lower the sum in ValoremCaixa.
    dados.Valor = m_operacao == "S" ? -valor : valor;
    dados.ValorParcela = dados.Valor;
    dados.DataEmissao = TDate(hoje);
    dados.DataVencimento = TDate(hoje);
    dados.GeraSequencial = false;
    dados.OperacaoSessao = m_operacao;
    if (m_operacao != "A")
        dados.Historico = historico;

    // Entry, session and link stand or fall together.
    db::Transaction tx(cx);
    const int id = m_pdv.GravaLancamento(dados);
    // Throwing leaves before commit(), and Salva turns the exception into a message and Cancela.
    if (id <= 0)
        throw std::runtime_error("O lançamento de caixa não recebeu identificação.");
    // Entry and session point at each other: the entry is written first because the session stores
    // its id, then the entry is updated with the session's new id.
    if (m_operacao == "A") {
        entities::TSessaoCaixa sessao(&cx);
        sessao.UsingReference(false);
        sessao.SessaoAbertura.SetValue(TDateTime(m_pdv.clock().now()));
        sessao.LancamentoIdAbertura.SetValue(id);
        sessao.ContaCaixaId.SetValue(m_pdv.GetContaCaixa());
        sessao.Status.SetValue("A");
        sessao.UsuarioSessaoId.SetValue(m_pdv.vIdUsuarioLogado);
        sessao.Integrado.SetValue("F");
        sessao.Post();
        if (!sessao.ID.GetHasValue())
            throw std::runtime_error("A sessão de caixa não recebeu identificação.");
        cx.execute("UPDATE LANCAMENTO SET SESSAOCAIXAID = ? WHERE ID = ?", {sessao.ID.GetValue(), id});
    }
    tx.commit();
    return id;
}

void TCashSession::imprime(int idLancamento, int vias)
{
    if (idLancamento <= 0)
        return;
    ferrant::Ref<ferrant::INFCe> nfce;
    if (!m_pdv.module().CreateNFCe(nfce) || !nfce) {
        WriteLog("Comprovante de caixa não impresso: " + m_pdv.module().ErrorStr());
        return;
    }
    nfce->SetConnection(m_pdv.DatabasePath());
    ferrant::Ref<ferrant::IError> erro;
    // A voucher that fails to print is only logged, as the entry is already committed and the
    // operation still counts as done.
    if (!nfce->ImprimirSangriaSuprimento(idLancamento, vias, m_pdv.vIdUsuarioLogado, m_operacao, erro.put()))
        WriteLog("Comprovante de caixa não impresso: " + (erro ? erro->GetMessage() : std::string("sem mensagem")));
}

} // namespace zel::checkout

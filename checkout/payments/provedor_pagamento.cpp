/*
 * Carries out the checkout's payments by each route: TEF calls pass to an optional client, card
 * and cheque data come from a dialog, a terminal payment runs on its own screen, and PIX goes
 * through a panel. The PIX panel, the check at the start, the settling of a sale's charges and the
 * watch of cancelled sales share one charge record, so each sees what the others left. Panel and
 * watch are created when first needed.
 */
#include "checkout/payments/provedor_pagamento.h"

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/payments/frm_dados_cartao_cheque.h"
#include "checkout/payments/frm_smart_pos.h"
#include "checkout/sale/money_text.h"
#include "common/app/home.h"
#include "common/log/log.h"

#include <QInputDialog>

namespace zel::checkout {

// The TEF client and the PIX host are plain pointers that this class does not delete. Either may
// be null: without a client the TEF calls give neutral answers, and without a host the panel goes
// into the current payment screen.
TProvedorPagamento::TProvedorPagamento(TSaleLifecycle &pdv, IProvedorPagamento *tef, QWidget *hostPix)
    : ConfigPos(TPosControleConfig::Load(homeFolder())), m_pdv(pdv), m_tef(tef), m_hostPix(hostPix),
      m_registro(TRegistroPix::PastaPadrao())
{
    PerguntaTexto = [](const std::string &titulo, const std::string &rotulo,
                       const std::string &padrao) -> std::optional<std::string> {
        bool ok = false;
        const QString r = QInputDialog::getText(nullptr, QString::fromStdString(titulo), QString::fromStdString(rotulo),
                                                QLineEdit::Normal, QString::fromStdString(padrao), &ok);
        // Cancelling gives no value, which differs from confirming an empty text.
        if (!ok)
            return std::nullopt;
        return r.toStdString();
    };
}

TProvedorPagamento::~TProvedorPagamento() = default;

std::optional<TPagamentoCartao> TProvedorPagamento::PagaTef(const entities::TFormaPagamento &forma, double valor,
                                                            double valorJaPago)
{
    if (!m_tef) {
        WriteLog("Pagamento TEF pedido sem cliente TEF nesta estação.");
        m_pdv.msgBox().Show("Erro ao Carregar Configuração do TEF", MsgBoxButtons::OK, MsgBoxIcon::Error,
                            MsgBoxDefaultButton::Button1);
        return std::nullopt;
    }
    return m_tef->PagaTef(forma, valor, valorJaPago);
}

bool TProvedorPagamento::TemTef() const { return m_tef && m_tef->TemTef(); }

bool TProvedorPagamento::ConcluiTransacoesPendentes()
{
    // Without a client there is nothing to conclude, so the answer is true.
    return m_tef ? m_tef->ConcluiTransacoesPendentes() : true;
}

std::string TProvedorPagamento::ImprimirTransacoesPendentes()
{
    return m_tef ? m_tef->ImprimirTransacoesPendentes() : std::string();
}

std::vector<std::string> TProvedorPagamento::ViasTransacoesPendentes()
{
    return m_tef ? m_tef->ViasTransacoesPendentes() : std::vector<std::string>();
}

void TProvedorPagamento::CancelarTransacoesPendentes()
{
    if (m_tef)
        m_tef->CancelarTransacoesPendentes();
}

std::optional<TPagamentoCartao> TProvedorPagamento::DadosCartao(const entities::TFormaPagamento &, double,
                                                                bool mostraParcelas)
{
    TfrmDadosCartaoCheque frm(m_pdv);
    frm.SetECartao(true);
    frm.edtParcela->setVisible(mostraParcelas);
    // The hook gets the form fully set up but not yet running, so it can still fill in or change
    // fields.
    if (OnDadosCartaoCheque)
        OnDadosCartaoCheque(frm);
    if (frm.exec() != TfrmDadosCartaoCheque::mrOk)
        return std::nullopt;
    TPagamentoCartao c;
    c.Nsu = frm.edtNSU->text().toStdString();
    c.NumeroAutorizacao = frm.edtAutorizacao->text().toStdString();
    c.NumeroParcelas = frm.Parcelas();
    return c;
}

std::optional<TDadosCheque> TProvedorPagamento::DadosCheque(const entities::TFormaPagamento &, double)
{
    TfrmDadosCartaoCheque frm(m_pdv);
    // The same dialog as for cards, switched to its cheque fields.
    frm.SetECartao(false);
    if (OnDadosCartaoCheque)
        OnDadosCartaoCheque(frm);
    if (frm.exec() != TfrmDadosCartaoCheque::mrOk)
        return std::nullopt;
    return frm.DadosCheque();
}

std::optional<TPagamentoCartao> TProvedorPagamento::PagaTerminal(const entities::TFormaPagamento &forma,
                                                                 double valor, std::string &mensagem)
{
    // Cleared first, so an empty message together with no payment tells the caller that the
    // cashier cancelled the instalment question.
    mensagem.clear();
    try {
        auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
        if (!pv)
            pv = m_pdv.PontoVendaAtivo();
        if (!pv) {
            mensagem = "Ponto de venda não encontrado.";
            return std::nullopt;
        }
        TDadosPagto d;
        // The number joins the sale's id and its own number: id 120 and number 45 give "120-45".
        // With no open sale it stays empty.
        if (m_pdv.vMovimento)
            d.NumeroVenda =
                std::to_string(m_pdv.vMovimento->Id.GetValue()) + "-" + m_pdv.vMovimento->Numero.GetValue();
        d.ValorVenda = valor;
        // The last terminal used is remembered across payments. A payment form without one of its
        // own falls back to it, and the log says so; if no form has named one yet, the serial goes
        // out empty.
        if (forma.TerminalPosControle.GetHasValue())
            m_serialPos = forma.TerminalPosControle.GetValue();
        else if (!m_serialPos.empty())
            WriteLogFmt("POS Controle: forma %s sem terminal; usado o terminal do pagamento anterior (%s).",
                        forma.Codigo.GetValue(), m_serialPos);
        d.NumSerialPOS = m_serialPos;
        d.TipoTransacao = forma.TipoTransacaoCartao.GetValue();
        d.UsuarioPos = pv->UsuarioPosControle.GetValue();
        d.SenhaPos = pv->SenhaPosControle.GetValue();
        d.PkPos = pv->PkPosControle.GetValue();
        d.IdProdutoPos = pv->IdProdutoPosControle.GetValue();
        d.CodPontoVenda = pv->Codigo.GetValue();
        d.IdPontoVenda = pv->Id.GetValue();
        // Copied because the callback below belongs to the terminal screen, which is kept after
        // this method returns, when d is gone.
        const int idPontoVenda = d.IdPontoVenda;

        // A terminal screen lives from one payment to the next.
        m_terminal.reset();
        std::string parcelas = "1";
        // Only type 3 asks for instalments; the other types go on with 1. Cancelling the question
        // ends the payment before a terminal screen is made.
        if (d.TipoTransacao == 3) {
            const auto resposta = PerguntaTexto("Parcelas Cartão", "Nº Parcelas:", "1");
            if (!resposta)
                return std::nullopt;
            parcelas = *resposta;
        }
        // Text that is not a usable number falls back to one instalment: "3" gives 3, while "abc",
        // an empty text and "0" give 1.
        int n = 1;
        try {
            n = std::stoi(parcelas);
        } catch (const std::exception &) {
        }
        if (n < 1)
            n = 1;
        d.Credito = d.TipoTransacao != 2;
        d.QtdParcelas = n;

        m_terminal = std::make_unique<TfrmSmartPos>(ConfigPos, m_pdv.clock(), m_pdv.msgBox());
        m_terminal->Terminal().OnGravaIdProduto = [this, idPontoVenda](const std::string &id) {
            // A failed update is only logged. Letting the exception out would carry it into the
            // terminal's code in the middle of a payment.
            try {
                m_pdv.Connection().execute("UPDATE PONTOVENDA SET IDPRODUTOPOSCONTROLE = ? WHERE ID = ?",
                                           db::Params{id, idPontoVenda});
            } catch (const std::exception &e) {
                WriteLogFmt("POS Controle: falha ao gravar o produto no ponto de venda: %s", e.what());
            }
        };
        if (OnTerminal)
            OnTerminal(*m_terminal);
        TDadosRetornoPos r = m_terminal->NovoRecebimento(d);
        r.Parcelas = n;
        // Both are checked: a payment counts only without an error and with the conclusion
        // reported. Otherwise the terminal's text goes back to the caller and nothing is returned
        // to book.
        if (r.Erro || !r.PagtoConcluido) {
            mensagem = r.Msg;
            return std::nullopt;
        }
        WriteLogFmt("POS Controle: pedido %s pago. Autorização: %s Valor: %s Parcelas: %d", r.HDIDVenda,
                    r.TEFAutorizacao, FormatMoney(valor), n);
        TPagamentoCartao c;
        // The terminal's authorization fills both fields, so the two are equal for these payments.
        c.Nsu = r.TEFAutorizacao;
        c.NumeroAutorizacao = r.TEFAutorizacao;
        c.NumeroParcelas = n;
        return c;
    } catch (const std::exception &e) {
        WriteLogFmt("POS Controle: %s", e.what());
        mensagem = e.what();
        return std::nullopt;
    }
}

// The host is chosen in order: the one given at construction, the layout of the current payment
// screen, or none. The panel is reused as long as its parent is still that host, which also holds
// for a free-standing panel, where both are null.
TPixPagamento &TProvedorPagamento::PainelPix()
{
    TfrmRecebimentoVenda *tela = m_hostPix ? nullptr : TfrmRecebimentoVenda::Atual();
    QWidget *host = m_hostPix ? m_hostPix : (tela ? tela->LayoutPixCobranca() : nullptr);
    if (m_pix && m_pix->parentWidget() == host)
        return *m_pix;
    // A new payment screen: a new panel inside it (the old one went with its screen).
    TPixPagamento *painel = nullptr;
    if (host) {
        // A hosted panel belongs to its parent widget, as Qt deletes children with their parent.
        // Only the free-standing one is owned by m_pixProprio, which is therefore emptied here.
        painel = new TPixPagamento(m_pdv, m_registro, host);
        m_pixProprio.reset();
    } else {
        m_pixProprio = std::make_unique<TPixPagamento>(m_pdv, m_registro);
        painel = m_pixProprio.get();
    }
    m_pix = painel;
    // A handler set from outside takes precedence over the payment screen's own switching.
    if (m_pixVisivel) {
        painel->OnVisivel = m_pixVisivel;
    } else if (tela) {
        // The charge covers the payment screen's own panel, which stays
        // disabled until the charge ends.
        QPointer<TfrmRecebimentoVenda> t(tela);
        // The guarded pointer turns null when the screen is destroyed, and the handler then does
        // nothing. The panel can be captured plainly because the handler is stored in the panel
        // itself.
        painel->OnVisivel = [t, painel](bool visivel) {
            if (!t)
                return;
            painel->setVisible(visivel);
            t->LayoutPixCobranca()->setVisible(visivel);
            t->LayoutPixCobranca()->setEnabled(visivel);
            t->LayoutRecebimento()->setEnabled(!visivel);
            if (!visivel)
                t->ValorReceber()->setFocus();
        };
    }
    return *painel;
}

void TProvedorPagamento::SetPixVisivel(std::function<void(bool)> onVisivel)
{
    // Kept for panels made later and given at once to the present one.
    m_pixVisivel = std::move(onVisivel);
    if (m_pix)
        m_pix->OnVisivel = m_pixVisivel;
}

void TProvedorPagamento::IniciaPix(const entities::TFormaPagamento &forma, double valor,
                                   std::function<bool(const TPixConcluido &)> booking)
{
    // Returns without waiting for the payment, which reaches the sale later through booking. The
    // result of Inicia can be dropped because a charge that fails to show has already told the
    // cashier.
    PainelPix().Inicia(forma, valor, std::move(booking));
}

std::vector<std::string> TProvedorPagamento::VerificaPixPendentes()
{
    auto avisos = VerificaCobrancasPix(m_pdv, m_registro);
    // Charges a sale cancelled before this start left live are watched from now.
    VigiaPix().Agenda();
    return avisos;
}

bool TProvedorPagamento::AcertaPixDaVenda(int idVenda)
{
    return AcertaCobrancasDaVenda(m_pdv, m_registro, idVenda);
}

void TProvedorPagamento::EncerraPixDaVenda(int idVenda)
{
    // The result is not used: the cancelling goes on even when the bank could not be reached, and
    // the charge then stays in the record.
    AcertaCobrancasDaVenda(m_pdv, m_registro, idVenda, true);
    // What the bank did not end is asked about again once the sale is cancelled.
    VigiaPix().Agenda();
}

// The first call creates the watch and so starts its timer; later calls return the same one.
TVigiaPixCancelado &TProvedorPagamento::VigiaPix()
{
    if (!m_vigiaPix)
        m_vigiaPix = std::make_unique<TVigiaPixCancelado>(m_pdv, m_registro);
    return *m_vigiaPix;
}

} // namespace zel::checkout

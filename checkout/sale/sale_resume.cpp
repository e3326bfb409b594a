#include "checkout/sale/sale_resume.h"

#include "common/fault/fault_point.h"
#include "common/log/log.h"

#include <utility>

namespace zel::checkout {

TRetomadaVenda::TRetomadaVenda(TSaleLifecycle &pdv, TRetornoVenda &retorno, TEnvioNota *envio,
                               IProvedorPagamento *provedor)
    : m_pdv(pdv), m_retorno(retorno), m_envio(envio), m_provedor(provedor)
{
}

void TRetomadaVenda::Retoma()
{
    if (!m_pdv.vMovimento || !m_pdv.vMovimento->Id.GetHasValue())
        return;
    const int id = m_pdv.vMovimento->Id.GetValue();
    const std::string numero = m_pdv.vMovimento->Numero.GetValue();
    const bool fechando = m_pdv.vMovimento->Status.GetValue() == kStatusFechando;

    // The sale keeps its cards: the TEF transactions the stopped checkout
    // left are settled now, this sale's cards confirmed (the TEF asks the
    // sale, TSaleLifecycle::CartaoMantido), any other undone. A TEF that
    // cannot be reached settles them so at its next use.
    std::string avisoTef;
    auto cartoes = m_pdv.Connection().execute(
        "SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ? AND NUMERONSU IS NOT NULL AND NUMERONSU <> ''", {id});
    // The vouchers of its cards were never printed: those the stopped
    // checkout had taken from the TEF, and those of the cards the TEF
    // confirms now for this sale. They print with it, as at the payment
    // screen, and no other sale's.
    std::vector<std::string> vias = m_retorno.ViasGuardadas(id);
    if (m_pdv.vUsaTef && m_provedor && m_provedor->TemTef() && cartoes.getInt(std::size_t{0}) > 0) {
        if (m_provedor->ConcluiTransacoesPendentes()) {
            // The TEF kept them for this sale before each card's backup went;
            // a card confirmed again after a stop gives the same ones.
            vias = MesclaVias(std::move(vias), m_provedor->ViasTransacoesPendentes());
            ZEL_FAULT_POINT("tessik.resume-vouchers-taken");
        } else {
            WriteLog("Venda " + numero + " retomada: o TEF não respondeu; seus cartões ficam confirmados no próximo uso.");
            avisoTef = "\r\nO TEF não respondeu: os cartões desta venda continuam cobrados e serão confirmados no "
                       "próximo uso do TEF. Para desfazer um deles, cancele-o pela função administrativa do TEF "
                       "(Ctrl+F2).";
        }
    }

    // The answer's road starts the next sale and closes the payment screen;
    // here there is no payment screen and the start that called this goes
    // on by itself. Both are given back however this ends.
    struct Restaura {
        TRetornoVenda &r;
        std::function<void()> proxima = std::exchange(r.IniciaProximaVenda, [] {});
        std::function<void()> fechaTela = std::exchange(r.FechaTelaPagamento, {});
        ~Restaura()
        {
            r.IniciaProximaVenda = std::move(proxima);
            r.FechaTelaPagamento = std::move(fechaTela);
            r.IdAguardandoNota = 0;
            // Printed with this sale or kept on disk for it: never another's.
            r.ViasTef.clear();
        }
    } restaura{m_retorno};
    m_retorno.ViasTef = std::move(vias);
    m_retorno.GuardaViasTef(id);

    auto nfe = m_pdv.Connection().execute(
        "SELECT FIRST 1 STATUSNFE, TIPOEMISSAO FROM NFE WHERE MOVIMENTOID = ? ORDER BY ID DESC", {id});
    m_retorno.IdAguardandoNota = id;
    // As at the payment screen: the checkout goes on without the invoice
    // service, and the sale is finished with its payments.
    const auto semServico = [&] {
        m_retorno.IdAguardandoNota = 0;
        m_pdv.vModoFiscal = false;
        m_pdv.vPreVendaForcada = true;
        m_retorno.AbreGaveta();
        if (m_retorno.EnviaImpressora())
            m_retorno.ImprimeSemNota(id);
        m_retorno.FinalizaVenda(id);
        WriteLog("Venda " + numero + " retomada sem o serviço de emissão de nota: finalizada sem nota.");
    };
    const auto aguarda = [&] { return m_envio->AguardaRetorno([this] { return m_retorno.IdAguardandoNota == 0; }); };
    if (!nfe.empty()) {
        // The answer was stored before the stop, the sale not yet closed:
        // sending again would store the same note twice.
        WriteLog("Venda " + numero + " retomada com a resposta já recebida do serviço de emissão de nota.");
        m_retorno.ProcessaRetorno(NotaEmitida(nfe));
        // Sent again (a number refused before the stop): its answer is
        // awaited here, as after a first sending.
        if (m_retorno.IdAguardandoNota == id && !(m_envio && aguarda()))
            semServico();
    } else if (fechando && !notaFiscal()) {
        // A pre-sale (or a sale of the pre-sale series): finished as the
        // closing would have, without the invoice service.
        m_retorno.AbreGaveta();
        if (m_retorno.EnviaImpressora())
            m_retorno.ImprimeSemNota(id);
        m_retorno.FinalizaVenda(id);
        WriteLog("Venda " + numero + " retomada no fechamento: finalizada sem nota (pré-venda).");
    } else {
        const bool enviada = m_envio && m_envio->EnviaNota("EnviaNFCe");
        if (!(enviada && aguarda())) {
            if (fechando) {
                semServico();
            } else {
                // Handed to the service before the stop: its note may be at
                // the authority. It waits, and goes again until answered.
                m_retorno.IdAguardandoNota = 0;
                m_retorno.AguardaSefaz(id, "sem resposta do serviço de emissão de nota na retomada");
            }
        }
    }
    m_pdv.msgBox().Show(fechando ? "A venda " + numero +
                                       ", interrompida durante a confirmação dos pagamentos, foi finalizada com seus "
                                       "pagamentos." + avisoTef
                                 : "A venda " + numero +
                                       ", interrompida após o envio ao serviço de emissão de nota, foi finalizada com "
                                       "seus pagamentos." + avisoTef,
                        MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
}

bool TRetomadaVenda::notaFiscal()
{
    if (!m_pdv.vModoFiscal)
        return false;
    // The sale was numbered in the NFC-e series: it goes to the service.
    auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
    return pv && pv->Serie.GetValue() == m_pdv.vMovimento->Serie.GetValue();
}

} // namespace zel::checkout

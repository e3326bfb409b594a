/*
 * Answers the events of a TEF component as if a fiscal printer were attached, using only the
 * members of one object. Ligar hands over the settings and the lambdas; after that the component
 * drives everything by calling them. Subtotalling moves EstadoEcfTEF to payment, closing the
 * coupon sets it free again, and the state query reports the current value as a letter. Vouchers
 * go to no device but are gathered as text in ViasTef. In the integer results 1 means done and 0 a
 * failed print.
 */
#include "payments/tef/tef_dm_handlers.h"

#include "common/util/format.h"

namespace zel::tef {

using E = TEstadoECFSimulado;

void TDMNFCeTef::Ligar(TZarTEFD &tefd)
{
    // Borrowed, not owned. The lambdas below capture this object by address, so it must outlive
    // the component's use of them.
    m_tefd = &tefd;
    tefd.SetMultiplosCartoes(true);
    tefd.SetNumeroMaximoCartoes(5);
    tefd.ExibirMsgAutenticacao = false;
    tefd.SetAutoFinalizarCupom(false);
    tefd.SetEsperaSTS(7);
    tefd.TrocoMaximo = 1.0;
    tefd.OnAguardaResp = [this](const std::string &a, int s, bool &i) { ZarTEFDAguardaResp(a, s, i); };
    tefd.OnAntesFinalizarRequisicao = [this](TZarTEFDReq &r) { ZarTEFDAntesFinalizarRequisicao(r); };
    tefd.OnBloqueiaMouseTeclado = [this](bool b, bool &t) { ZarTEFDBloqueiaMouseTeclado(b, t); };
    tefd.OnComandaECF = [this](TZarTEFDOperacaoECF o, TZarTEFDResp &r, int &ret) { ZarTEFDComandaECF(o, r, ret); };
    tefd.OnComandaECFAbreVinculado = [this](const std::string &c, const std::string &i, double v, int &r) {
        ZarTEFDComandaECFAbreVinculado(c, i, v, r);
    };
    tefd.OnComandaECFPagamento = [this](const std::string &i, double v, int &r) { ZarTEFDComandaECFPagamento(i, v, r); };
    tefd.OnComandaECFSubtotaliza = [this](double d, int &r) { ZarTEFDComandaECFSubtotaliza(d, r); };
    tefd.OnComandaECFImprimeVia = [this](TZarTEFDTipoRelatorio t, int v, const std::vector<std::string> &l, int &r) {
        ZarTEFDComandaECFImprimeVia(t, v, l, r);
    };
    tefd.OnInfoECF = [this](TZarTEFDInfoECF o, std::string &r) { ZarTEFDInfoECF(o, r); };
}

void TDMNFCeTef::ZarTEFDAguardaResp(const std::string &arquivo, int, bool &interromper)
{
    if (m_tefd && m_tefd->GPAtual() == TZarTEFDTipo::gpCliSiTef && arquivo == "23" && m_tefd->TecladoBloqueado())
        m_tefd->BloquearMouseTeclado(false);
    // The flag is only read here, so once set it interrupts later waits too, until other code
    // clears it.
    interromper = CancelarOperacaoTef.load();
}

void TDMNFCeTef::ZarTEFDAntesFinalizarRequisicao(TZarTEFDReq &req)
{
    if (req.Header != "CRT")
        return;
    req.GravaInformacao(777, 777, "REDECARD");
    // Type 3 with ParcelasTef 6 writes 011-000 as "11" and 018-000 as "6"; a type outside 1 to 4
    // writes neither field.
    switch (TipoTransacaoTef) {
    case 1: req.GravaInformacao(11, 0, "10"); break;
    case 2: req.GravaInformacao(11, 0, "20"); break;
    case 3:
        req.GravaInformacao(11, 0, "11");
        req.GravaInformacao(18, 0, std::to_string(ParcelasTef));
        break;
    case 4: req.GravaInformacao(11, 0, "51"); break;
    default: break;
    }
}

void TDMNFCeTef::ZarTEFDBloqueiaMouseTeclado(bool, bool &tratado)
{
    tratado = true;
}

void TDMNFCeTef::ZarTEFDComandaECF(TZarTEFDOperacaoECF operacao, TZarTEFDResp &, int &retornoECF)
{
    if (operacao == TZarTEFDOperacaoECF::opeFechaCupom)
        EstadoEcfTEF = E::tpsLivre;
    // The incoming value is an input too: -1 becomes 2 and anything else becomes 1.
    retornoECF = retornoECF == -1 ? 2 : 1;
}

void TDMNFCeTef::ZarTEFDComandaECFAbreVinculado(const std::string &, const std::string &, double, int &retornoECF)
{
    retornoECF = 1;
}

void TDMNFCeTef::ZarTEFDComandaECFPagamento(const std::string &, double, int &retornoECF)
{
    retornoECF = 1;
}

void TDMNFCeTef::ZarTEFDComandaECFSubtotaliza(double, int &retornoECF)
{
    // While the state is payment, ineSubTotal answers "0" instead of ValorSubTotalTef.
    EstadoEcfTEF = E::tpsPagamento;
    retornoECF = 1;
}

void TDMNFCeTef::ZarTEFDComandaECFImprimeVia(TZarTEFDTipoRelatorio tipoRelatorio, int,
                                             const std::vector<std::string> &imagemComprovante, int &retornoECF)
{
    if (FalharImpressao) {
        retornoECF = 0;
        return;
    }
    if (tipoRelatorio != TZarTEFDTipoRelatorio::trGerencial && tipoRelatorio != TZarTEFDTipoRelatorio::trVinculado) {
        retornoECF = 1;
        return;
    }
    try {
        // The lines joined by CR LF, without a final one.
        std::string texto;
        for (const std::string &linha : imagemComprovante) {
            // Compares addresses, not text, so equal lines still get their separator: "A" and "A"
            // become "A", CR LF, "A".
            if (&linha != &imagemComprovante.front())
                texto += "\r\n";
            texto += linha;
        }
        ViasTef.push_back(std::move(texto));
        retornoECF = 1;
    } catch (...) {
        // A failure while building or storing the text becomes a failed print instead of an
        // exception thrown into the component.
        retornoECF = 0;
    }
}

void TDMNFCeTef::ZarTEFDInfoECF(TZarTEFDInfoECF operacao, std::string &retornoECF)
{
    switch (operacao) {
    case TZarTEFDInfoECF::ineSubTotal:
        retornoECF = EstadoEcfTEF == E::tpsPagamento ? "0" : Format("%.2f", ValorSubTotalTef);
        break;
    case TZarTEFDInfoECF::ineEstadoECF:
        switch (EstadoEcfTEF) {
        case E::tpsLivre: retornoECF = "L"; break;
        case E::tpsVenda: retornoECF = "V"; break;
        case E::tpsPagamento: retornoECF = "P"; break;
        case E::tpsRelatorio: retornoECF = "R"; break;
        case E::tpsSubTotal:
        case E::tpsTotalPagar: retornoECF = "O"; break;
        }
        break;
    case TZarTEFDInfoECF::ineTotalAPagar: {
        const double pago = m_tefd ? m_tefd->RespostasPendentes().TotalPago() : 0.0;
        // With ValorJaPago 100.00 and pending answers that pay 30.00 net of Saque, the text is
        // "70.00"; with no component bound nothing is subtracted.
        retornoECF = Format("%.2f", valor::ArredondaPar(ValorJaPago - pago));
        break;
    }
    }
}

} // namespace zel::tef

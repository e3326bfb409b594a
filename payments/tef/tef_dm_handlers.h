#pragma once

#include "payments/tef/tef_componente.h"

#include <atomic>
#include <string>
#include <vector>

namespace zel::tef {

/// The simulated fiscal printer state the TEF component is told about.
enum class TEstadoECFSimulado { tpsLivre, tpsVenda, tpsSubTotal, tpsTotalPagar, tpsPagamento, tpsRelatorio };

/// The TEF half of the module library's data module: the simulated printer
/// the component talks to, the list the vouchers are collected in (the
/// checkout prints it later), the request hook and the wait handler with
/// its interrupt flag. The data module owns one and wires it to its one
/// component with Ligar.
class TDMNFCeTef {
public:
    /// Sets the component's stored settings and assigns the nine handlers.
    void Ligar(TZarTEFD &tefd);

    // Handlers, one per event.
    void ZarTEFDAguardaResp(const std::string &arquivo, int segundosTimeOut, bool &interromper);
    void ZarTEFDAntesFinalizarRequisicao(TZarTEFDReq &req);
    void ZarTEFDBloqueiaMouseTeclado(bool bloqueia, bool &tratado);
    void ZarTEFDComandaECF(TZarTEFDOperacaoECF operacao, TZarTEFDResp &resp, int &retornoECF);
    void ZarTEFDComandaECFAbreVinculado(const std::string &coo, const std::string &indiceECF, double valor,
                                        int &retornoECF);
    void ZarTEFDComandaECFPagamento(const std::string &indiceECF, double valor, int &retornoECF);
    void ZarTEFDComandaECFSubtotaliza(double descAcre, int &retornoECF);
    void ZarTEFDComandaECFImprimeVia(TZarTEFDTipoRelatorio tipoRelatorio, int via,
                                     const std::vector<std::string> &imagemComprovante, int &retornoECF);
    void ZarTEFDInfoECF(TZarTEFDInfoECF operacao, std::string &retornoECF);

    bool StatusTef = false;
    TEstadoECFSimulado EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
    int IndiceTransacaoTef = -1;
    double ValorSubTotalTef = 0;
    double ValorJaPago = 0;
    std::vector<std::string> ViasTef;
    /// The operator's interrupt of a wait; set from another thread.
    std::atomic<bool> CancelarOperacaoTef{false};
    int vOperadoraTef = 0;
    /// The sale's transaction type (1 credit, 2 debit, 3 instalments, 4
    /// voucher) and instalments, stored by the card sale for the request hook.
    int TipoTransacaoTef = 0;
    int ParcelasTef = 0;
    /// Test switch: every voucher print answers 0 (failed).
    std::atomic<bool> FalharImpressao{false};

private:
    TZarTEFD *m_tefd = nullptr;
};

} // namespace zel::tef

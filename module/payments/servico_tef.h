#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

namespace zel::ferrant {

/// ITef: card payments through the data module's TEF component. It keeps
/// the four callbacks of the last TTefDialData it was given. Until the TEF
/// component is installed every operation answers its failure result.
class TTef final : public RefCounted<ITef> {
public:
    explicit TTef(TDMNFCe &dm) : m_dm(dm) {}

    bool CarregarConfiguracaoTEF(const TTefDialData &ADataTef, IError **AErro) noexcept override;
    TDadosRetornoTef IniciarTEF(const TTefDialData &ADataTef) noexcept override;
    bool CancelarTransacoesPendentes(IError **AErro) noexcept override;
    bool ImprimirTransacoesPendentes(TStringList **AViasTef, IError **AErro) noexcept override;
    bool ADM(std::int32_t ATipoTef) noexcept override;
    std::string ObtemCpf(std::int32_t ATipoTef) noexcept override;
    void CancelaOperacaoTefViaOperador(bool ACancela) noexcept override;
    TStringList &ImprimirComprovanteADM() noexcept override;

private:
    void guardarCallbacks(const TTefDialData &ADataTef);

    TDMNFCe &m_dm;
    TTEFExibeMsg ExibeMensagem;
    TTEFExibeMenuSitef ExibeMenuSitef;
    TTEFObtemCampoSitef OnObtemCampoSitef;
    TTEFAguardaResposta OnAguardaResposta;
};

} // namespace zel::ferrant

#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

namespace zel::ferrant {

/// IBalanca: the data module's scale, no state of its own. Until the scale
/// component is installed every operation answers its failure result.
class TBalanca final : public RefCounted<IBalanca> {
public:
    explicit TBalanca(TDMNFCe &dm) : m_dm(dm) {}

    bool GetAtivo() noexcept override;
    void SetAtivo(bool Value) noexcept override;
    bool SetConfig(const TBalancaConfig &ABalancaConfig) noexcept override;
    bool LerPeso(std::int32_t ATimeOut, double &APeso) noexcept override;
    void Abrir() noexcept override;
    bool Fechar(IError **AErro) noexcept override;
    void Reiniciar() noexcept override;

private:
    [[noreturn]] static void semBalanca();

    TDMNFCe &m_dm;
};

} // namespace zel::ferrant

#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

namespace zel::ferrant {

/// IBalanca: a thin service over the data module's one scale (BALANCA).
/// It keeps no state: every object sees the same port, model and open
/// state.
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
    TDMNFCe &m_dm;
};

} // namespace zel::ferrant

#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

namespace zel::ferrant {

/// IPixCobranca: PIX charges through the data module's PIX component. Until
/// the PIX component is installed every operation answers its failure
/// result.
class TPixCobranca final : public RefCounted<IPixCobranca> {
public:
    explicit TPixCobranca(TDMNFCe &dm) : m_dm(dm) {}

    bool Configurar(const TPixData &PixData) noexcept override;
    bool GerarCobranca(const TPixData &PixData, TPixRetorno &ARetorno, IError **AErro) noexcept override;
    TPixRetorno ConsultaPix(const TPixData &PixData) noexcept override;

private:
    bool configurar(const TPixData &PixData);

    TDMNFCe &m_dm;
    std::string QrCodePix;
    bool ErroLogPix = false;
};

} // namespace zel::ferrant

#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::ferrant {

/// IPixCobranca: PIX charges through the data module's PIX component, one
/// object per PIX payment.
class TPixCobranca final : public RefCounted<IPixCobranca> {
public:
    explicit TPixCobranca(TDMNFCe &dm) : m_dm(dm) {}

    bool Configurar(const TPixData &PixData) noexcept override;
    bool GerarCobranca(const TPixData &PixData, TPixRetorno &ARetorno, IError **AErro) noexcept override;
    TPixRetorno ConsultaPix(const TPixData &PixData) noexcept override;
    TPixRetorno EncerraCobranca(const TPixData &PixData) noexcept override;

    /// The log hook of a query: an HTTP 500 seen in the provider's log
    /// marks this payment failed.
    void VerificarLogPix(const std::string &ALogLine, bool &Tratado);

    /// The QR code of a text as a BMP file: level L, 8-bit data, a quiet
    /// zone of 4 modules, one pixel per module, 24 bits per pixel.
    static TMemoryStream GerarBmpQrCode(const std::string &texto);

    /// Writes a certificate file of the private folder when its content
    /// differs from what is there: a temporary file (0600), then a rename.
    /// True when it wrote.
    static bool GravarArquivoCertificado(const std::filesystem::path &arquivo, const std::string &conteudo);

private:
    bool configurar(const TPixData &PixData);

    TDMNFCe &m_dm;
    std::string QrCodePix;
    std::atomic<bool> ErroLogPix{false};
};

} // namespace zel::ferrant

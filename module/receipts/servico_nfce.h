#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

namespace zel::ferrant {

/// INFCe: receipts, vouchers, the certificate and document checks, all on
/// the data module (no state of its own). The printing methods answer
/// the printer or database failure to the caller (vouchers) or to the error
/// slot (the receipt and the TEF vouchers, which return normally).
class TNFE final : public RefCounted<INFCe> {
public:
    explicit TNFE(TDMNFCe &dm) : m_dm(dm) {}

    bool LoadFromStream(const TStringStream *AStream) noexcept override;
    void Imprimir(std::int32_t Id) noexcept override;
    bool IprimirMov(std::int32_t Id, IError **AErro) noexcept override;
    bool ImprimirSangriaSuprimento(std::int32_t AId, std::int32_t AQtdVias, std::int32_t AUsuarioId,
                                   const std::string &Operacao, IError **AErro) noexcept override;
    bool ImprimirFechamentoSessao(std::int32_t IdSessao, std::int32_t AQtdVias, IError **AErro) noexcept override;
    bool GetDadosCertificado(const std::string &Certificado, const std::string &Senha,
                             TRetDadosCertificado &ARetorno, IError **AErro) noexcept override;
    void SetConnection(const std::string &DataBase) noexcept override;
    bool ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept override;
    bool ImprimirDuplicatas(std::int32_t IdMovimento, IError **AErro) noexcept override;
    void ImprimirViasTef(const TStringList &ListViasTef, std::int32_t ModeloImpressora) noexcept override;
    bool ImprimirComprovantePIX(std::int32_t IdMovimento, IError **AErro) noexcept override;

private:
    /// Runs a voucher on the library's connection, closed on every path;
    /// a failure is handed out through AErro.
    template <typename Corpo>
    bool comprovante(IError **AErro, Corpo &&corpo) noexcept;

    TDMNFCe &m_dm;
};

} // namespace zel::ferrant

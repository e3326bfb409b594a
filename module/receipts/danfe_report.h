#pragma once

// What every printed NF-e document needs on top of the report base: the
// link to the NF-e component, the printing operations a layout overrides
// (the base raises " não implementado em: "), the item-line settings and
// the value calculations; and the NFC-e receipt's own settings.

#include "module/receipts/dfe_report.h"
#include "nfe/component/zar_nfe.h"

#include <cstdint>
#include <string>

namespace zel::ferrant {

enum class TdfeTributos : std::uint8_t { trbNenhum, trbNormal, trbSeparadamente };
enum class TdfeInformacoesDeProduto : std::uint8_t { infNenhum, infDescricao, infSeparadamente };
enum class TdfePorcentagem : std::uint8_t { pdfeFrete, pdfeDesconto, pdfeOutros, pdfeSeguro };

class TZarDFeDANFeReport : public TZarDFeReport, public nfe::TZarNFeDANFEClass {
public:
    TZarDFeDANFeReport() = default;
    ~TZarDFeDANFeReport() override;

    /// Links the NF-e component both ways (the previous one is unlinked).
    void SetZarNFe(nfe::TZarNFe *value);

    nfe::TdfeTipoImpressao TipoDANFE() const override { return m_tipoDANFE; }
    virtual void SetTipoDANFE(nfe::TdfeTipoImpressao value) { m_tipoDANFE = value; }

    void ImprimirDANFE(const nfe::TNFe *NFe = nullptr) override;
    /// Marks the document cancelled, prints it and clears the mark on every path.
    virtual void ImprimirDANFECancelado(const nfe::TNFe *NFe = nullptr);
    virtual void ImprimirDANFEResumido(const nfe::TNFe *NFe = nullptr);
    virtual void ImprimirDANFEPDF(const nfe::TNFe *NFe = nullptr);
    virtual void ImprimirEVENTO(const nfe::TNFe *NFe = nullptr);
    virtual void ImprimirINUTILIZACAO(const nfe::TNFe *NFe = nullptr);

    bool ImprimeTotalLiquido = false;
    TdfeTributos ImprimeTributos = TdfeTributos::trbNormal;
    Currency vTribFed, vTribEst, vTribMun;
    std::string FonteTributos, ChaveTributos;
    bool ExibeTotalTributosItem = false;
    bool ExibeICMSDesoneradoComoDesconto = false;
    TdfeInformacoesDeProduto ExibeInforAdicProduto = TdfeInformacoesDeProduto::infDescricao;
    bool QuebraLinhaEmDetalhamentos = true;
    bool ImprimeCodigoEan = false;
    bool ImprimeInfContr = true;
    bool ImprimeNomeFantasia = false;
    bool ImprimeXPedNItemPed = false;
    std::string Protocolo;
    bool Cancelada = false;

    /// The linked component's line-break character; "|" without one.
    std::string CaractereQuebraDeLinha() const;
    virtual std::string SeparadorDetalhamentos() const;
    virtual std::string ManterCodigo(const std::string &scEAN, const std::string &scProd) const;
    virtual std::string ManterinfAdProd(const nfe::TNFe &aNFE, int inItem) const;
    double CalcularValorDescontoTotal(const nfe::TNFe &aNFE) const;
    double CalcularValorDescontoItem(const nfe::TNFe &aNFE, int inItem) const;
    double CalcularValorLiquidoItem(const nfe::TNFe &aNFE, int inItem, unsigned partes) const;
    double CalcularValorLiquidoItem(const nfe::TNFe &aNFE, int inItem) const;
    static constexpr unsigned parte(TdfePorcentagem p) { return 1u << static_cast<unsigned>(p); }

protected:
    /// The base's failure for an operation a layout does not support.
    [[noreturn]] void NaoImplementado(const std::string &operacao) const;
    virtual std::string NomeClasse() const { return "TZarDFeDANFeReport"; }

private:
    nfe::TdfeTipoImpressao m_tipoDANFE = nfe::TdfeTipoImpressao::tiRetrato;
};

enum TDescricaoPagamento : unsigned { icaTipo = 1, icaBandeira = 2, icaAutorizacao = 4 };

class TZarNFeDANFCEClass : public TZarDFeDANFeReport {
public:
    TZarNFeDANFCEClass();

    int LarguraBobina = 302;
    bool ImprimeDescAcrescItem = true;
    bool ImprimeItens = true;
    bool ImprimeQRCodeLateral = false;
    bool ImprimeLogoLateral = false;
    int EspacoFinal = 38;
    unsigned DescricaoPagamentos = icaTipo | icaBandeira;
    bool ImprimeEmUmaLinha() const { return m_umaLinha; }
    void SetImprimeEmUmaLinha(bool v);
    bool ImprimeEmDuasLinhas() const { return m_duasLinhas; }
    void SetImprimeEmDuasLinhas(bool v);
    bool FormatarNumeroDocumento = true;
    bool ViaConsumidor = false;
    Currency vTroco;

    virtual std::string ManterDescricaoPagamentos(const nfe::TpagCollectionItem &aPagto) const;

protected:
    std::string NomeClasse() const override { return "TZarNFeDANFCEClass"; }

private:
    bool m_umaLinha = false;
    bool m_duasLinhas = false;
};

} // namespace zel::ferrant

#pragma once

// The base of the fiscal-document layouts: the settings every printed
// document needs and the number formatting they share, always pt-BR
// (decimal comma, thousands dot) whatever the process locale.

#include "common/report/receipt_doc.h"

#include <string>

namespace zel::ferrant {

/// Formats a number with a mask of the kind ",0.00", "#,0.000;-#,0.000",
/// "$#,0.00;($#,0.00)" or "+,0.00": "0" a required digit, "#" an optional
/// one, "," (anywhere in the digits) thousands separators, "." the decimal
/// point; other characters are printed as they stand; ";" separates the
/// positive, negative and zero sections. Rounded half away from zero.
std::string FormatarMascara(double valor, const std::string &mascara);
/// ",0." followed by `casas` zeros; "0" for no places.
std::string MascaraCasas(int casas);

enum class TDetFormato { tdetInteger, tdetMascara };

/// Decimal places and masks; out-of-range places are clamped.
class TCasasDecimais {
public:
    TDetFormato Formato = TDetFormato::tdetInteger;
    int qCom() const { return m_qCom; }
    void SetqCom(int v);
    int vUnCom() const { return m_vUnCom; }
    void SetvUnCom(int v);
    int Aliquota() const { return m_aliquota; }
    void SetAliquota(int v);
    std::string MaskqCom = ",0.00";
    std::string MaskvUnCom = ",0.00";
    std::string MaskAliquota = ",0.00";

private:
    int m_qCom = 2;
    int m_vUnCom = 2;
    int m_aliquota = 2;
};

struct TExpandeLogoMarcaConfig {
    int Altura = 0;
    int Esquerda = 0;
    int Topo = 0;
    int Largura = 0;
    bool Dimensionar = false;
    bool Esticar = true;
};

class TZarDFeReport {
public:
    TZarDFeReport() = default;
    virtual ~TZarDFeReport() = default;

    /// Printer: a CUPS queue, "PDF:<folder>", or empty for the default.
    std::string Impressora;
    std::string NomeDocumento;
    int NumCopias() const { return m_numCopias; }
    /// Negative counts are refused (std::invalid_argument).
    void SetNumCopias(int v);
    bool MostraPreview = true;
    bool MostraSetup = false;
    bool MostraStatus = true;
    /// A picture file name, or the picture's bytes.
    std::string Logo;
    std::string Sistema = "Zel";
    std::string Usuario, Site, Email;
    double MargemSuperior = 8;
    double MargemInferior = 8;
    double MargemEsquerda = 6;
    double MargemDireita = 5.1;
    bool ExpandeLogoMarca = false;
    TExpandeLogoMarcaConfig ExpandeLogoMarcaConfig;
    TCasasDecimais CasasDecimais;
    bool AlterarEscalaPadrao = false;
    int NovaEscala = 96;
    bool FormularioContinuo = false;
    std::string PathPDF;
    bool UsaSeparadorPathPDF = false;
    std::string ArquivoPDF;

    /// Without fraction and not forced: the plain number ("2"); otherwise
    /// the quantity mask or the mask of qCom places.
    virtual std::string FormatarQuantidade(double dValor, bool dForcarDecimais = true) const;
    virtual std::string FormatarValorUnitario(double dValor) const;
    virtual std::string FormatarAliquota(double dValor) const;

private:
    int m_numCopias = 1;
};

/// What the receipt layouts share to lay out a document.
struct TDFeReportFortes {
    /// The logo's picture bytes: an existing file is read, any other
    /// non-empty text is taken as the picture itself. False (and empty
    /// bytes) for an empty text or bytes that are no picture.
    static bool CarregarLogo(std::string &imagem, const std::string &ALogo);
    /// The font size at which the text fits the width, lowering one point
    /// at a time down to the minimum (at least 1).
    static int DiminuirFonteSeNecessario(const std::string &texto, double largura, report::Fonte fonte,
                                         int tamanhoMinimo);
    /// Spreads the "|"-separated columns over the width: blanks replace the
    /// separators and are added at them until one more would pass the width.
    static std::string EspacejarTextoGrafico(const std::string &texto, double largura, const report::Fonte &fonte);
};

} // namespace zel::ferrant

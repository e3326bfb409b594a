/*
 * Turns print requests into the bytes one printer family understands, and reads back its status
 * and identification. The base class gives plain-text, empty or do-nothing answers, and the
 * dialects override what their printers handle differently; some build on the Epson dialect and
 * one on the Bematech dialect. Command builders return their bytes as strings, status goes into a
 * structure supplied by the caller, and identification is kept as text lines in the dialect
 * object. Those lines have to be read from the printer first, because a lookup for a key not yet
 * stored gives an empty string.
 */
#pragma once

#include "module/printer/pos_types.h"
#include "module/printer/raster_image.h"

#include <map>
#include <string>
#include <vector>

namespace zel::printer {

// A forward declaration is enough because this header only stores and passes pointers to the
// printer; code that uses its members needs the full definition.
class TZarPosPrinter;

/// A printer dialect: the command table plus the operations that build the
/// bytes of one printer family. The base is plain text: no commands,
/// barcodes and QR codes print as their text.
class TZarPosPrinterClass {
public:
    explicit TZarPosPrinterClass(TZarPosPrinter *owner);
    // Virtual so that a dialect can be deleted through a pointer to this base. The defaulted body
    // does not delete `PosPrinter`, which is a plain pointer.
    virtual ~TZarPosPrinterClass() = default;
    // A copy through the base type would lose the dialect's overrides and share the same printer
    // pointer, so copying does not compile.
    TZarPosPrinterClass(const TZarPosPrinterClass &) = delete;
    TZarPosPrinterClass &operator=(const TZarPosPrinterClass &) = delete;

    // Public data, not virtual methods, carries part of a dialect. Classes that declare just a
    // constructor, such as TZarEscGPrinter, can differ from their parent only by what that
    // constructor sets up.
    TZarPosComandos Cmd;
    TZarPosRazaoColunaFonte RazaoColunaFonte;
    std::vector<std::string> TagsNaoSuportadas;
    std::vector<std::string> Info;  // "key=value" lines
    std::string ModeloStr = "Texto";
    // Has no default value, so it is indeterminate until a constructor sets it.
    TZarPosPrinter *PosPrinter;

    bool TagNaoSuportada(const std::string &tag) const;
    /// The value of a key of `Info` ("" when missing).
    std::string InfoValue(const std::string &key) const;

    // The text arrives by non-const reference so that an override can edit it in place; here it
    // stays as it was. The same holds for DepoisDecodificar.
    virtual void AntesDecodificar(std::string &) {}
    virtual void AdicionarBlocoResposta(const std::string &) {}
    virtual void DepoisDecodificar(std::string &) {}
    // False means the tag was not translated here, and the output string is left untouched. An
    // override that fills the second argument has to return true for the caller to tell the two
    // cases apart.
    virtual bool TraduzirTag(const std::string &, std::string &) { return false; }
    virtual bool TraduzirTagBloco(const std::string &, const std::string &, std::string &) { return false; }
    virtual std::string ComandoCodBarras(const std::string &ATag, const std::string &ACodigo);
    virtual std::string ComandoQrCode(const std::string &ACodigo);
    // No dialect below overrides this or ComandoPuloLinhas, so one implementation of each serves
    // them all. A change there reaches every printer family in this header.
    virtual std::string ComandoEspacoEntreLinhas(int Espacos);
    // An empty string is how the base says there is nothing to send. A dialect that does not
    // override such a method silently skips the feature and raises no error.
    virtual std::string ComandoPaginaCodigo(TZarPosPaginaCodigo) { return {}; }
    virtual std::string ComandoGaveta(int) { return {}; }
    virtual std::string ComandoInicializa();
    virtual std::string ComandoPuloLinhas(int NLinhas);
    virtual std::string ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar);
    virtual std::string ComandoConfiguraModoPagina() { return {}; }
    virtual std::string ComandoPosicionaModoPagina(TZarPoint) { return {}; }
    virtual std::string ComandoCarregaCheque(bool, int) { return {}; }
    virtual std::string ComandoEjetarCheque() { return {}; }
    virtual void Configurar() {}
    // Leaves the structure exactly as the caller passed it, so any values already in it survive
    // for a dialect without status reading.
    virtual void LerStatus(TZarPosPrinterStatus &) {}
    virtual std::string LerInfo() { return {}; }
    /// Only what the capabilities need ("Guilhotina", "Cheque", " MICR",
    /// "Autenticacao" in `Info`); by default the whole information.
    virtual void LerInfoCapacidades() { LerInfo(); }
    virtual std::string ComandoLerCMC7(int) { return {}; }
    virtual std::string LeituraCheque() { return {}; }
    // The raster methods are the points where a dialect changes image and logo output. The file
    // and stream methods further down are not virtual and cannot be replaced.
    virtual std::string ComandoImprimirImagemRasterStr(const std::string &, int, int) { return {}; }
    virtual std::string ComandoLogo() { return {}; }
    virtual std::string ComandoGravarLogoRasterStr(const std::string &, int, int) { return {}; }
    virtual std::string ComandoApagarLogo() { return {}; }

    std::string ComandoImprimirImagemArquivo(const std::string &ArquivoImagem);
    std::string ComandoGravarLogoArquivo(const std::string &ArquivoImagem);
    std::string ComandoImprimirImagemStream(const std::string &ABMPStream);
    std::string ComandoGravarLogoStream(const std::string &ABMPStream);
    /// An empty path gives nothing; a missing file raises "Arquivo: %s não encontrado".
    bool ArquivoImagemToRasterStr(const std::string &ArquivoImagem, int &AWidth, int &AHeight, std::string &ARasterStr);

protected:
    /// Stores a text value (trimmed, one leading ":" or "_" dropped) when not empty.
    void AddInfo(const std::string &key, const std::string &value);
    // Pass text values as std::string. A bare literal is a pointer, and C++ prefers its built-in
    // conversion to bool over building a string, so it would select this overload.
    void AddInfo(const std::string &key, bool value);
};

/// The ESC/POS reference dialect.
class TZarEscPosEpson : public TZarPosPrinterClass {
public:
    explicit TZarEscPosEpson(TZarPosPrinter *owner);
    std::string ComandoCodBarras(const std::string &ATag, const std::string &ACodigo) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo) override;
    std::string ComandoGaveta(int NumGaveta) override;
    std::string ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar) override;
    std::string ComandoConfiguraModoPagina() override;
    std::string ComandoPosicionaModoPagina(TZarPoint APoint) override;
    void LerStatus(TZarPosPrinterStatus &AStatus) override;
    std::string LerInfo() override;
    /// GS I 2 alone: many printers of the family never answer the maker,
    /// model, firmware and serial requests, each a wait of its own.
    void LerInfoCapacidades() override;
    std::string ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    std::string ComandoLogo() override;
    std::string ComandoGravarLogoRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    std::string ComandoApagarLogo() override;
    // Cheques in the document station (the whole Epson family).
    std::string ComandoCarregaCheque(bool LerCMC7, int SegundosEspera) override;
    std::string ComandoEjetarCheque() override;
    std::string ComandoLerCMC7(int SegundosEspera) override;
    std::string LeituraCheque() override;
    /// The key-code check of stored logos.
    virtual void VerificarKeyCodes();

protected:
    std::string ComandoImagemColunas(const std::string &RasterStr, int AWidth, int AHeight, bool FeedAfterBand);
    std::string LegacyLogoNumber() const;
};

// Derives from the plain base, not from TZarEscPosEpson, so drawer, image, logo, code page and
// cheque commands stay empty here.
class TZarEscEpsonP2 : public TZarPosPrinterClass {
public:
    explicit TZarEscEpsonP2(TZarPosPrinter *owner);
};

// Stands beside the Epson dialect, not under it, so cheque and page mode commands keep the empty
// base versions. LerInfoCapacidades is also the base one and therefore runs the full LerInfo
// below.
class TZarEscBematech : public TZarPosPrinterClass {
public:
    explicit TZarEscBematech(TZarPosPrinter *owner);
    std::string ComandoInicializa() override;
    std::string ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo) override;
    std::string ComandoCodBarras(const std::string &ATag, const std::string &ACodigo) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string ComandoGaveta(int NumGaveta) override;
    std::string ComandoLogo() override;
    std::string ComandoGravarLogoRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    std::string ComandoApagarLogo() override;
    std::string ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    void LerStatus(TZarPosPrinterStatus &AStatus) override;
    std::string LerInfo() override;
};

// Barcodes, code pages, logos, images, initialisation and LerInfo come from TZarEscBematech, so a
// change there also alters this dialect.
class TZarEscElgin : public TZarEscBematech {
public:
    explicit TZarEscElgin(TZarPosPrinter *owner);
    std::string ComandoGaveta(int NumGaveta) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    void LerStatus(TZarPosPrinterStatus &AStatus) override;
};

// Code page, raster image, logo storing and logo erasing are not overridden and yield no bytes,
// although ComandoLogo has its own version.
class TZarEscDaruma : public TZarPosPrinterClass {
public:
    explicit TZarEscDaruma(TZarPosPrinter *owner);
    void Configurar() override;
    std::string ComandoInicializa() override;
    std::string ComandoCodBarras(const std::string &ATag, const std::string &ACodigo) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string ComandoLogo() override;
    std::string ComandoGaveta(int NumGaveta) override;
    void LerStatus(TZarPosPrinterStatus &AStatus) override;
    std::string LerInfo() override;

private:
    std::string ComandoConfiguracao(char modo) const;
    // Starts false for each new object. ComandoConfiguracao is const and cannot change it, so
    // building a configuration command does not alter this flag.
    bool m_configurado = false;
};

// Has its own barcode form because it sends no code 128 subset prefix, unlike the Epson parent.
class TZarEscDiebold : public TZarEscPosEpson {
public:
    explicit TZarEscDiebold(TZarPosPrinter *owner);
    std::string ComandoCodBarras(const std::string &ATag, const std::string &ACodigo) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string ComandoLogo() override;
    std::string LerInfo() override;
    /// Its capabilities come with its own information.
    void LerInfoCapacidades() override { LerInfo(); }
};

class TZarEscCustomPos : public TZarEscPosEpson {
public:
    explicit TZarEscCustomPos(TZarPosPrinter *owner);
    std::string ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    // Replaces the Epson command with nothing, while ComandoPosicionaModoPagina is still inherited
    // from Epson.
    std::string ComandoConfiguraModoPagina() override { return {}; }
    std::string ComandoGravarLogoRasterStr(const std::string &, int, int) override;
    std::string ComandoApagarLogo() override;
    std::string ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    std::string LerInfo() override;
    /// Its capabilities come with its own information.
    void LerInfoCapacidades() override { LerInfo(); }
    void VerificarKeyCodes() override;
};

// QR codes, barcodes, logos and cheque commands remain those of the Epson parent.
// LerInfoCapacidades has to be overridden along with LerInfo, since the inherited version makes
// just the short Epson request and would bypass the reading defined here.
class TZarEscPosStar : public TZarEscPosEpson {
public:
    explicit TZarEscPosStar(TZarPosPrinter *owner);
    std::string ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo) override;
    std::string ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    std::string ComandoGaveta(int NumGaveta) override;
    void LerStatus(TZarPosPrinterStatus &AStatus) override;
    std::string LerInfo() override;
    /// Its capabilities come with its own information.
    void LerInfoCapacidades() override { LerInfo(); }
};

// Does not override LerInfo or LerInfoCapacidades, so capabilities come from the short Epson
// request.
class TZarEscZJiang : public TZarEscPosEpson {
public:
    explicit TZarEscZJiang(TZarPosPrinter *owner);
    std::string ComandoQrCode(const std::string &ACodigo) override;
    void VerificarKeyCodes() override;
};

class TZarEscGPrinter : public TZarEscPosEpson {
public:
    explicit TZarEscGPrinter(TZarPosPrinter *owner);
};

class TZarEscDatecs : public TZarEscPosEpson {
public:
    explicit TZarEscDatecs(TZarPosPrinter *owner);
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string LerInfo() override;
    /// Its capabilities come with its own information.
    void LerInfoCapacidades() override { LerInfo(); }
    void VerificarKeyCodes() override;
};

class TZarEscSunmi : public TZarEscPosEpson {
public:
    explicit TZarEscSunmi(TZarPosPrinter *owner);
    std::string ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar) override;
    std::string ComandoQrCode(const std::string &ACodigo) override;
    std::string ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo) override;
    std::string ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight) override;
    // The three logo methods return empty strings explicitly, because without these overrides the
    // Epson versions would be inherited and used.
    std::string ComandoLogo() override { return {}; }
    std::string ComandoGravarLogoRasterStr(const std::string &, int, int) override { return {}; }
    std::string ComandoApagarLogo() override { return {}; }
    std::string LerInfo() override;
    /// Its capabilities come with its own information.
    void LerInfoCapacidades() override { LerInfo(); }
};

/// The "key=value" lines of an information reading as one text.
std::string JoinInfo(const std::vector<std::string> &info);

/// Bytes of the ESC/POS barcode command (shared by the Epson family and the
/// Bematech and Diebold forms, which send no code 128 subset prefix).
std::string EpsonBarcode(const TZarECFConfigBarras &config, const std::string &ATag, const std::string &ACodigo,
                         bool subsetPrefix);

} // namespace zel::printer

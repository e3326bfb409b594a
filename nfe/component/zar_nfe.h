#pragma once

#include "nfe/codes/nfe_codes.h"
#include "nfe/component/notas_fiscais.h"
#include "nfe/component/zar_dfe.h"

#include <memory>
#include <string>

namespace zel::nfe {

class TZarNFe;
class TNFeStatusServico;
class TNFeRecepcao;
class TNFeRetRecepcao;
class TNFeConsulta;

/// One object per tax-authority service the component calls.
class TWebServices {
public:
    explicit TWebServices(TZarNFe &owner);
    ~TWebServices();
    TWebServices(const TWebServices &) = delete;
    TWebServices &operator=(const TWebServices &) = delete;

    TNFeStatusServico &StatusServico() { return *m_statusServico; }
    TNFeRecepcao &Enviar() { return *m_enviar; }
    TNFeRetRecepcao &Retorno() { return *m_retorno; }
    TNFeConsulta &Consulta() { return *m_consulta; }

    /// Authorizes the component's list of documents as batch ALote; follows
    /// a 103 answer with the receipt query. Raises on a rejection.
    bool Envia(const std::string &ALote, bool ASincrono = true, bool AZipado = false);
    bool Envia(long long ALote, bool ASincrono = true, bool AZipado = false);

private:
    std::unique_ptr<TNFeStatusServico> m_statusServico;
    std::unique_ptr<TNFeRecepcao> m_enviar;
    std::unique_ptr<TNFeRetRecepcao> m_retorno;
    std::unique_ptr<TNFeConsulta> m_consulta;
};

/// The receipt layout the component prints through (the module library's
/// NFC-e receipt). Linking is both ways; destroying either side clears the
/// other's link.
class TZarNFeDANFEClass {
public:
    TZarNFeDANFEClass() = default;
    virtual ~TZarNFeDANFEClass();
    TZarNFeDANFEClass(const TZarNFeDANFEClass &) = delete;
    TZarNFeDANFEClass &operator=(const TZarNFeDANFEClass &) = delete;

    /// Prints one document, or the component's first one when none is given.
    virtual void ImprimirDANFE(const TNFe *NFe = nullptr) = 0;
    /// The print type a new document takes (ide.tpImp).
    virtual TdfeTipoImpressao TipoDANFE() const = 0;

    TZarNFe *ZarNFe() const { return m_zarNFe; }

private:
    friend class TZarNFe;
    TZarNFe *m_zarNFe = nullptr;
};

/// The NF-e component: configuration, certificate facade, service table,
/// the tax authority's services and the list of documents.
class TZarNFe : public TZarDFe {
public:
    TZarNFe();
    ~TZarNFe() override;

    TWebServices &WebServices() { return *m_webServices; }
    TNotasFiscais &NotasFiscais() { return m_notasFiscais; }

    TZarNFeDANFEClass *DANFE() const { return m_danfe; }
    void SetDANFE(TZarNFeDANFEClass *value);

    /// Signs, validates and authorizes the list as batch ALote; with
    /// Imprimir the authorized documents are printed through the layout.
    bool Enviar(const std::string &ALote, bool Imprimir = true, bool Sincrono = false, bool Zipado = false);
    bool Enviar(long long ALote, bool Imprimir = true, bool Sincrono = false, bool Zipado = false);

    /// "NFCe" when Geral.ModeloDF is moNFCe, else "NFe".
    std::string GetNomeModeloDFe() override;
    /// The NF-e namespace URI of the layout.
    std::string GetNameSpaceURI() override;

    /// Whether a document goes to the authorization service (rather than
    /// the older reception): always for layout 4.00; for 3.10 except an
    /// NFC-e of the state of code 13.
    static bool EhAutorizacao(double versao, int modelo, int cUF);
    /// The schema file of a service kind at a version ("" when the kind has
    /// no schema).
    std::string GerarNomeArqSchema(TLayOut layout, double versao);

    /// The QR code of an NFC-e (version in force from the configuration).
    std::string GetURLQRCode(const TNFe &nfe);
    /// The consultation address printed on the receipt.
    std::string GetURLConsultaNFCe(int cUF, TdfeTipoAmbiente tpAmb, double versao);
    int AjustarVersaoQRCode(double versaoDF);

    static bool CstatConfirmada(int cStat) { return cStat == 100 || cStat == 150; }
    static bool CstatProcessado(int cStat) { return cStat == 100 || cStat == 150; }
    static bool CstatCancelada(int cStat) { return cStat == 101 || cStat == 135 || cStat == 151 || cStat == 155; }

private:
    TNotasFiscais m_notasFiscais{*this};
    std::unique_ptr<TWebServices> m_webServices;
    TZarNFeDANFEClass *m_danfe = nullptr;
};

/// The NF-e namespace URI.
inline constexpr const char *kNameSpaceNFe = "http://www.portalfiscal.inf.br/nfe";

/// The writer's offset source for the configuration's time-zone setting.
TFusoHorario FusoDaConfiguracao(const TTimeZoneConf &conf);

} // namespace zel::nfe

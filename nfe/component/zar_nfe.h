#pragma once

#include "nfe/component/zar_dfe.h"

#include <memory>
#include <string>

namespace zel::nfe {

class TZarNFe;
class TNFeStatusServico;

/// One object per tax-authority service the component calls.
class TWebServices {
public:
    explicit TWebServices(TZarNFe &owner);
    ~TWebServices();
    TWebServices(const TWebServices &) = delete;
    TWebServices &operator=(const TWebServices &) = delete;

    TNFeStatusServico &StatusServico() { return *m_statusServico; }

private:
    std::unique_ptr<TNFeStatusServico> m_statusServico;
};

/// The NF-e component: configuration, certificate facade, service table and
/// the tax authority's services.
class TZarNFe : public TZarDFe {
public:
    TZarNFe();
    ~TZarNFe() override;

    TWebServices &WebServices() { return *m_webServices; }

    /// "NFCe" when Geral.ModeloDF is moNFCe, else "NFe".
    std::string GetNomeModeloDFe() override;
    /// The NF-e namespace URI of the layout.
    std::string GetNameSpaceURI() override;

    /// Whether a document goes to the authorization service (rather than
    /// the older reception): always for layout 4.00; for 3.10 except an
    /// NFC-e of the state of code 13.
    static bool EhAutorizacao(double versao, int modelo, int cUF);

    static bool CstatConfirmada(int cStat) { return cStat == 100 || cStat == 150; }
    static bool CstatProcessado(int cStat) { return cStat == 100 || cStat == 150; }
    static bool CstatCancelada(int cStat) { return cStat == 101 || cStat == 135 || cStat == 151 || cStat == 155; }

private:
    std::unique_ptr<TWebServices> m_webServices;
};

/// The NF-e namespace URI.
inline constexpr const char *kNameSpaceNFe = "http://www.portalfiscal.inf.br/nfe";

} // namespace zel::nfe

#pragma once

#include "common/util/datetime.h"
#include "nfe/security/ssl_types.h"
#include "nfe/webservices/ws_common.h"

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

namespace zel::nfe {

class TZarDFe;
class TConfiguracoesNFe;

/// The frame of one exchange with a tax-authority web service: find the
/// address and action, build the message, wrap it in a SOAP 1.2 envelope,
/// save the request, post it over HTTPS with the client certificate, take
/// the answer out of the SOAP answer, save it, log, restore. Each service
/// overrides what differs: its address lookup, its message and its answer.
class TDFeWebService {
public:
    /// The service works for `owner`: its configuration, its facade (which
    /// posts), its service table, log, file saving and clock.
    TDFeWebService(std::string className, TZarDFe &owner);
    virtual ~TDFeWebService() = default;
    TDFeWebService(const TDFeWebService &) = delete;
    TDFeWebService &operator=(const TDFeWebService &) = delete;

    /// Runs one exchange; the answer's fields stay readable until the next.
    bool Executar();
    virtual void Clear();

    const std::string &Msg() const noexcept { return FPMsg; }
    const std::string &RetWS() const noexcept { return FPRetWS; }
    const std::string &RetornoWS() const noexcept { return FPRetornoWS; }
    const std::string &URL() const noexcept { return FPURL; }
    const std::string &VersaoServico() const noexcept { return FPVersaoServico; }
    const std::string &EnvelopeSoap() const noexcept { return FPEnvelopeSoap; }
    const std::string &DadosMsg() const noexcept { return FPDadosMsg; }
    const std::string &SoapAction() const noexcept { return FPSoapAction; }
    const std::string &ClassName() const noexcept { return m_className; }
    /// Whether the last exchange got as far as posting to the authority:
    /// false when it failed before (no address, an expired certificate, a
    /// message that could not be built or saved), true when it failed while
    /// posting or reading the answer, or succeeded. A caller tells the
    /// authority's faults from its own by it.
    bool TrocaIniciada() const noexcept { return m_trocaIniciada; }

protected:
    virtual void AnotarLog(const std::string &mensagem, bool exibir);
    [[noreturn]] virtual void LevantarErro(const std::string &mensagem, const std::exception *e);
    virtual void IniciarTroca();
    virtual void DefinirServicoEAction();
    virtual void DefinirURL();
    virtual void DefinirDadosMsg();
    virtual void MontarEnvelope();
    virtual void GuardarPedido();
    virtual void TransmitirEnvelope();
    virtual bool TratarResposta();
    virtual void GuardarRetorno();
    virtual void EncerrarTroca() {}
    virtual void ExigirRetorno();
    virtual std::string NamespaceWsdl();
    virtual std::string TextoDoLog() { return {}; }
    virtual std::string TextoDoErro(const std::exception &) { return {}; }
    virtual std::string ConteudoCabecalho();
    virtual std::string GerarVersaoDadosSoap();
    virtual std::string ElementoUF();
    virtual std::string PrefixoArquivo();

    /// The first candidate element of the SOAP answer, with or without a
    /// namespace prefix, that has content gives `FPRetWS` (trimmed).
    void ExtrairRetorno(std::initializer_list<const char *> candidatos);

    [[nodiscard]] TDateTime agora() const;
    /// The state part of the service lookup: "SVC-AN" or "SVC-RS" in those
    /// contingency services, else the configured state.
    [[nodiscard]] std::string UFServico() const;

    std::string FPSoapVersion = "soap12";
    std::string FPSoapEnvelopeAtributtes =
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"";
    std::string FPHeaderElement = "nfeCabecMsg";
    std::string FPBodyElement = "nfeDadosMsg";
    std::string FPCabMsg;
    std::string FPDadosMsg;
    std::string FPEnvelopeSoap;
    std::string FPRetornoWS;
    std::string FPRetWS;
    std::string FPMsg;
    std::string FPURL;
    std::string FPVersaoServico;
    TZarDFe &FPDFeOwner;
    TConfiguracoesNFe &FPConfiguracoes;
    std::string FPArqEnv, FPArqResp;
    std::string FPServico;
    std::string FPSoapAction;
    std::string FPMimeType;
    std::string FPAuthorizationHeader;
    bool FPValidateReturnCode = true;

private:
    /// GuardarRetorno, whose failure is logged and goes no further.
    void guardarRetornoSemFalhar();

    std::string m_className;
    bool m_trocaIniciada = false;
};

/// The NF-e family's frame: the address comes from the service table by the
/// service's name (`FPNomeServico`, e.g. "NfeStatusServico"), and layout
/// 4.00 sends no SOAP header.
class TNFeWebService : public TDFeWebService {
public:
    TNFeWebService(std::string className, std::string nomeServico, TZarDFe &owner,
                   TStatusZarNFe status = TStatusZarNFe::stIdle);

    void Clear() override;

protected:
    void IniciarTroca() override;
    void EncerrarTroca() override;
    void DefinirURL() override;
    std::string GerarVersaoDadosSoap() override;

    /// The configured document version as a number (4.00).
    [[nodiscard]] double versaoDF() const;

    std::string FPNomeServico;
    TStatusZarNFe FPStatus;

private:
    std::string m_oldHeaderElement;
    TSSLType m_oldSSLType = TSSLType::LT_TLSv1_2;
};

/// Content of the first element of that local name in an XML text, with or
/// without a namespace prefix; empty when absent or empty.
std::string ConteudoElemento(const std::string &xml, const std::string &nome);

} // namespace zel::nfe

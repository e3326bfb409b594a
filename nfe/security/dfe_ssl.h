#pragma once

#include "nfe/security/dados_certificado.h"
#include "nfe/security/dfe_ssl_crypt.h"
#include "nfe/security/dfe_ssl_http.h"
#include "nfe/security/dfe_ssl_xmlsign.h"
#include "nfe/security/scramble.h"
#include "nfe/security/ssl_types.h"

#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

namespace zel::nfe {

/// The one object through which the NF-e component does everything that
/// needs the store's certificate. It owns three exchangeable back-ends
/// (certificate and digests, HTTP, XML signing) and forwards to them.
class TDFeSSL {
public:
    /// May sign instead of the back-end: receives the XML and the names and
    /// returns a changed text to take its place.
    using TAntesDeAssinar = std::function<void(std::string &ConteudoXML, const std::string &docElement,
                                               const std::string &infElement, const std::string &SignatureNode,
                                               const std::string &SelectionNamespaces,
                                               const std::string &IdSignature)>;

    TDFeSSL();
    ~TDFeSSL();
    TDFeSSL(const TDFeSSL &) = delete;
    TDFeSSL &operator=(const TDFeSSL &) = delete;

    /// Empties sources, password and proxy; defaults; base back-ends.
    void Clear();

    // Back-ends.
    TSSLCryptLib SSLCryptLib() const { return m_cryptLib; }
    void SetSSLCryptLib(TSSLCryptLib value);
    TSSLHttpLib SSLHttpLib() const { return m_httpLib; }
    void SetSSLHttpLib(TSSLHttpLib value);
    TSSLXmlSignLib SSLXmlSignLib() const { return m_xmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib value);
    TDFeSSLCryptClass &SSLCryptClass() { return *m_crypt; }
    TDFeSSLHttpClass &SSLHttpClass() { return *m_http; }
    TDFeSSLXmlSignClass &SSLXmlSignClass() { return *m_xmlSign; }

    // Certificate sources; each one set to a new, non-empty value clears the
    // others and unloads the certificate.
    const std::string &DadosPFX() const { return m_dadosPFX; }
    void SetDadosPFX(const std::string &value);
    const std::string &ArquivoPFX() const { return m_arquivoPFX; }
    void SetArquivoPFX(const std::string &value);
    const std::string &URLPFX() const { return m_urlPFX; }
    void SetURLPFX(const std::string &value);
    const std::string &NumeroSerie() const { return m_numeroSerie; }
    void SetNumeroSerie(const std::string &value);

    /// The password, held only scrambled.
    std::string Senha() const { return m_senha.get(); }
    void SetSenha(const std::string &value);

    TSSLType SSLType = TSSLType::LT_TLSv1_2;
    TSSLDgst SSLDgst = TSSLDgst::dgstSHA1;
    TSSLStoreLocation StoreLocation = TSSLStoreLocation::slCurrentUser;
    std::string StoreName = "My";
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    int TimeOut = 5000;
    bool TimeOutPorThread = false;
    std::string NameSpaceURI;
    bool UseCertificateHTTP = true;
    /// CA bundle the tax authority's server certificate must chain to; empty
    /// means the system's bundle. ICP-Brasil roots are not in the system's
    /// bundle, so a store installs them and points this setting at them.
    std::string CAFile;
    /// Receives what the back-ends report beside their failures (the reason
    /// a server certificate was refused). Never given a secret.
    std::function<void(const std::string &)> OnLog;
    TAntesDeAssinar AntesDeAssinar;

    // Certificate.
    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void DescarregarCertificado();
    bool CertificadoLido() const { return m_crypt->CertificadoLido(); }
    TDadosCertificado &DadosCertificado() { return m_crypt->DadosCertificado(); }
    std::string CertRazaoSocial();
    std::string CertCNPJ();
    std::string CertNumeroSerie();
    TDateTime CertDataVenc();
    std::string CertSubjectName();
    std::string CertIssuerName();
    std::string CertCertificadora();
    TSSLTipoCertificado CertTipo();
    /// Compares a document's CNPJ with the certificate's company root.
    void ValidarCNPJCertificado(const std::string &CNPJDocumento);
    /// Fails with the expiry text when the certificate's validity is over at
    /// `agora` (local date-time).
    void VerificarValidade(TDateTime agora);

    // Crypto.
    std::string CalcHash(std::istream *stream, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina);
    std::string CalcHash(const std::string &bytes, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina);

    // XML and HTTP.
    std::string Assinar(const std::string &ConteudoXML, const std::string &docElement,
                        const std::string &infElement, const std::string &SignatureNode = {},
                        const std::string &SelectionNamespaces = {}, const std::string &IdSignature = {},
                        const std::string &IdAttr = {}, const std::string &IdSignatureValue = {});
    bool Validar(const std::string &ConteudoXML, const std::string &ArqSchema, std::string &MsgErro);
    std::string Enviar(std::string &ConteudoXML, const std::string &AURL, const std::string &ASoapAction,
                       const std::string &AMimeType = {}, const std::string &AAuthorizationHeader = {},
                       bool AValidateReturnCode = true);
    int HTTPResultCode() const { return m_http->HTTPResultCode; }
    int InternalErrorCode() const { return m_http->InternalErrorCode; }

private:
    void carregarSeSemDados();

    TSSLCryptLib m_cryptLib = TSSLCryptLib::cryNone;
    TSSLHttpLib m_httpLib = TSSLHttpLib::httpNone;
    TSSLXmlSignLib m_xmlSignLib = TSSLXmlSignLib::xsNone;
    std::unique_ptr<TDFeSSLCryptClass> m_crypt;
    std::unique_ptr<TDFeSSLHttpClass> m_http;
    std::unique_ptr<TDFeSSLXmlSignClass> m_xmlSign;

    std::string m_dadosPFX, m_arquivoPFX, m_urlPFX, m_numeroSerie;
    ScrambledSecret m_senha;
    std::mutex m_httpLock;
};

/// "NumeroSerie" normalisation: blanks removed, upper-cased, trimmed.
std::string NormalizarNumeroSerie(const std::string &value);

/// True when the first 50 characters declare UTF-8 ("encoding" followed by
/// "utf-8", case ignored).
bool XmlEhUTF8(const std::string &xml);
/// The XML declaration ("<?" to "?>") of a text, or empty.
std::string ObterDeclaracaoXml(const std::string &xml);
/// The text without its XML declaration.
std::string RemoverDeclaracaoXml(const std::string &xml);
/// The text brought to UTF-8 with a declaration: a text that declares UTF-8
/// (XmlEhUTF8) stays; any other loses its declaration ("<?" to "?>") and
/// gets "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" in front.
std::string XmlComDeclaracaoUTF8(const std::string &xml);

} // namespace zel::nfe

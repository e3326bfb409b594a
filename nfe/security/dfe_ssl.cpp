/*
 * Gives the rest of the program one entry point for certificates, digests, XML signing, validation
 * and HTTPS sending, and hands each job to a replaceable back end. Clear() installs base-class
 * back ends, so the three pointers are set from construction on, and the library setters swap in
 * the real ones. Choosing another certificate source or password only unloads the current
 * certificate; the next call that needs one loads it. Loading, hashing and certificate details go
 * through m_crypt, signing and validation through m_xmlSign, and sending through m_http.
 */
#include "nfe/security/dfe_ssl.h"

#include "common/util/base64.h"
#include "common/util/document_validators.h"
#include "nfe/base/dfe_exception.h"
#include "nfe/security/crypto_runtime.h"
#include "nfe/security/dfe_openssl.h"
#include "nfe/security/dfe_xmlsign_libxml2.h"
#include "nfe/security/text_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace zel::nfe {

namespace {

std::string formatDate(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value.value);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.day, p.month, p.year);
    return buf;
}

} // namespace

// "0a 1b 2c" becomes "0A1B2C", the form in which ToHexUpper() writes a certificate's serial
// number.
std::string NormalizarNumeroSerie(const std::string &value)
{
    std::string out;
    for (char c : value)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only the first 50 characters count, enough for the usual 38-character declaration. A document
// that declares no encoding gives false, even though XML then defaults to UTF-8.
bool XmlEhUTF8(const std::string &xml)
{
    const std::string head = lowerAscii(xml.substr(0, 50));
    const auto enc = head.find("encoding");
    return enc != std::string::npos && head.find("utf-8", enc) != std::string::npos;
}

std::string ObterDeclaracaoXml(const std::string &xml)
{
    const auto start = xml.find("<?");
    // Only blanks or the bytes of a UTF-8 byte-order mark may stand before the declaration; after
    // anything else "<?" is not taken as one.
    if (start == std::string::npos || xml.find_first_not_of(" \t\r\n\xEF\xBB\xBF") != start)
        return {};
    const auto end = xml.find("?>", start);
    return end == std::string::npos ? std::string() : xml.substr(start, end + 2 - start);
}

// What stands before the declaration, such as a byte-order mark, is kept.
std::string RemoverDeclaracaoXml(const std::string &xml)
{
    const std::string decl = ObterDeclaracaoXml(xml);
    if (decl.empty())
        return xml;
    const auto pos = xml.find(decl);
    return xml.substr(0, pos) + xml.substr(pos + decl.size());
}

// Only the declaration changes, the bytes are not converted: the caller must pass text that is
// already UTF-8.
std::string XmlComDeclaracaoUTF8(const std::string &xml)
{
    if (XmlEhUTF8(xml))
        return xml;
    std::string body = xml;
    const auto start = body.find("<?");
    if (start != std::string::npos) {
        const auto end = body.find("?>", start);
        if (end != std::string::npos)
            body.erase(start, end + 2 - start);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body;
}

TDFeSSL::TDFeSSL()
{
    Clear();
}

TDFeSSL::~TDFeSSL()
{
    if (m_crypt)
        m_crypt->DescarregarCertificado();
}

// Also run by the constructor, when m_crypt is still null, hence the test before the unload. Any
// certificate and chosen libraries are lost, so the library setters must be called again
// afterwards.
void TDFeSSL::Clear()
{
    m_dadosPFX.clear();
    m_arquivoPFX.clear();
    m_urlPFX.clear();
    m_numeroSerie.clear();
    m_senha.clear();
    ProxyHost.clear();
    ProxyPort.clear();
    ProxyUser.clear();
    ProxyPass.clear();
    SSLType = TSSLType::LT_TLSv1_2;
    SSLDgst = TSSLDgst::dgstSHA1;
    StoreLocation = TSSLStoreLocation::slCurrentUser;
    StoreName = "My";
    TimeOut = 5000;
    TimeOutPorThread = false;
    UseCertificateHTTP = true;
    if (m_crypt)
        m_crypt->DescarregarCertificado();
    m_cryptLib = TSSLCryptLib::cryNone;
    m_httpLib = TSSLHttpLib::httpNone;
    m_xmlSignLib = TSSLXmlSignLib::xsNone;
    m_crypt = std::make_unique<TDFeSSLCryptClass>(*this);
    m_http = std::make_unique<TDFeSSLHttpClass>(*this);
    m_xmlSign = std::make_unique<TDFeSSLXmlSignClass>(*this);
}

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib value)
{
    // Choosing the library already in use keeps the back end and its loaded certificate; a real
    // change drops both, and the certificate is loaded again when next needed.
    if (value == m_cryptLib)
        return;
    m_crypt->DescarregarCertificado();
    m_crypt.reset();
    if (value == TSSLCryptLib::cryOpenSSL)
        m_crypt = std::make_unique<TDFeOpenSSL>(*this);
    else
        m_crypt = std::make_unique<TDFeSSLCryptClass>(*this);
    m_cryptLib = value;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib value)
{
    if (value == m_httpLib)
        return;
    m_http.reset();
    if (value == TSSLHttpLib::httpOpenSSL)
        m_http = CreateDFeHttpOpenSSL(*this);
    else
        m_http = std::make_unique<TDFeSSLHttpClass>(*this);
    m_httpLib = value;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib value)
{
    if (value == m_xmlSignLib)
        return;
    m_xmlSign.reset();
    if (value == TSSLXmlSignLib::xsLibXml2)
        m_xmlSign = std::make_unique<TDFeSSLXmlSignLibXml2>(*this);
    else
        m_xmlSign = std::make_unique<TDFeSSLXmlSignClass>(*this);
    m_xmlSignLib = value;
}

void TDFeSSL::SetDadosPFX(const std::string &value)
{
    if (value == m_dadosPFX)
        return;
    m_dadosPFX = value;
    // An empty value clears this source alone and leaves the others and the loaded certificate as
    // they are. The other source setters do the same, so callers can assign all of them in turn,
    // blanks included, without wiping the one that is filled in.
    if (value.empty())
        return;
    m_arquivoPFX.clear();
    m_urlPFX.clear();
    m_numeroSerie.clear();
    DescarregarCertificado();
}

void TDFeSSL::SetArquivoPFX(const std::string &value)
{
    if (value == m_arquivoPFX)
        return;
    m_arquivoPFX = value;
    if (value.empty())
        return;
    // The URL is left in place, just as SetURLPFX() leaves the file name; PFX bytes and a serial
    // number do replace both.
    m_numeroSerie.clear();
    m_dadosPFX.clear();
    DescarregarCertificado();
}

void TDFeSSL::SetURLPFX(const std::string &value)
{
    if (value == m_urlPFX)
        return;
    m_urlPFX = value;
    if (value.empty())
        return;
    m_numeroSerie.clear();
    m_dadosPFX.clear();
    DescarregarCertificado();
}

void TDFeSSL::SetNumeroSerie(const std::string &value)
{
    // Normalised before the comparison, so that the same number typed with blanks or in lower case
    // does not unload the certificate.
    const std::string normal = NormalizarNumeroSerie(value);
    if (normal == m_numeroSerie)
        return;
    m_numeroSerie = normal;
    if (normal.empty())
        return;
    m_arquivoPFX.clear();
    m_dadosPFX.clear();
    m_urlPFX.clear();
    DescarregarCertificado();
}

void TDFeSSL::SetSenha(const std::string &value)
{
    if (m_senha.set(value))
        DescarregarCertificado();
}

void TDFeSSL::CarregarCertificado()
{
    m_crypt->CarregarCertificado();
}

void TDFeSSL::CarregarCertificadoSeNecessario()
{
    if (!m_crypt->CertificadoLido())
        CarregarCertificado();
}

void TDFeSSL::DescarregarCertificado()
{
    if (m_crypt)
        m_crypt->DescarregarCertificado();
}

// Lets the Cert... readers below be called at any time: the first one loads the certificate and
// the next ones reuse its data. A serial number already present is enough to skip the load.
void TDFeSSL::carregarSeSemDados()
{
    if (m_crypt->DadosCertificado().NumeroSerie.empty() && !m_crypt->CertificadoLido())
        CarregarCertificado();
}

std::string TDFeSSL::CertRazaoSocial() { carregarSeSemDados(); return DadosCertificado().RazaoSocial; }
std::string TDFeSSL::CertCNPJ() { carregarSeSemDados(); return DadosCertificado().CNPJ; }
std::string TDFeSSL::CertNumeroSerie() { carregarSeSemDados(); return DadosCertificado().NumeroSerie; }
TDateTime TDFeSSL::CertDataVenc() { carregarSeSemDados(); return DadosCertificado().DataVenc; }
std::string TDFeSSL::CertSubjectName() { carregarSeSemDados(); return DadosCertificado().SubjectName(); }
std::string TDFeSSL::CertIssuerName() { carregarSeSemDados(); return DadosCertificado().IssuerName(); }
std::string TDFeSSL::CertCertificadora() { carregarSeSemDados(); return DadosCertificado().Certificadora; }
TSSLTipoCertificado TDFeSSL::CertTipo() { carregarSeSemDados(); return DadosCertificado().Tipo; }

void TDFeSSL::ValidarCNPJCertificado(const std::string &CNPJDocumento)
{
    const std::string doc = OnlyDigits(CNPJDocumento);
    // A document issued under a CPF, with 11 digits, is not compared, and returning here also
    // avoids loading the certificate. A certificate that carries a CPF or no number is let through
    // below.
    if (doc.size() != 14)
        return;
    const std::string cert = OnlyDigits(CertCNPJ());
    if (cert.size() != 14)
        return;
    if (!CNPJValido(doc))
        throw EZarDFeException("Erro CNPJ Documento: CNPJ inválido");
    // The first eight digits identify the company and the next four the branch, so a certificate
    // for 11222333000181 matches a document of any branch starting with 11222333.
    if (doc.compare(0, 8, cert, 0, 8) != 0)
        throw EZarDFeException("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
}

// The OpenSSL back end stores the expiry in local time, so agora must be local too. A certificate
// expiring exactly at agora still passes.
void TDFeSSL::VerificarValidade(TDateTime agora)
{
    const TDateTime venc = CertDataVenc();
    if (venc < agora)
        throw EZarDFeException("Data de Validade do Certificado já expirou: " + formatDate(venc));
}

std::string TDFeSSL::CalcHash(std::istream *stream, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina)
{
    if (!stream)
        throw EZarDFeException("Stream inválido");
    stream->clear();
    stream->seekg(0, std::ios::end);
    const auto size = stream->tellg();
    // tellg() gives -1 on a stream that cannot be positioned, so that case ends here as well as an
    // empty one.
    if (size <= 0)
        throw EZarDFeException("Stream vazio");
    stream->seekg(0, std::ios::beg);
    // The back end returns raw bytes and the encoding is done here: a SHA-1 digest of 20 bytes
    // becomes 40 hexadecimal digits or 28 Base64 characters.
    const std::string raw = m_crypt->CalcHash(*stream, Digest, Assina);
    switch (ModoSaida) {
    case TSSLHashOutput::outHexa: return ToHexUpper(raw);
    case TSSLHashOutput::outBase64: return EncodeBase64(raw);
    case TSSLHashOutput::outBinary: break;
    }
    return raw;
}

std::string TDFeSSL::CalcHash(const std::string &bytes, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina)
{
    std::istringstream stream(bytes);
    return CalcHash(&stream, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::Assinar(const std::string &ConteudoXML, const std::string &docElement,
                             const std::string &infElement, const std::string &SignatureNode,
                             const std::string &SelectionNamespaces, const std::string &IdSignature,
                             const std::string &IdAttr, const std::string &IdSignatureValue)
{
    // Taken from the input before signing, because the signed text may come back without it or
    // with another. It stays empty when the input does not declare UTF-8, and the result is then
    // left as the signer wrote it.
    const std::string declaracao = XmlEhUTF8(ConteudoXML) ? ObterDeclaracaoXml(ConteudoXML) : std::string();

    if (AntesDeAssinar) {
        std::string copia = ConteudoXML;
        AntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
        // The handler works on a copy, and a changed copy counts as the final result: it is
        // returned as it stands and the back end does not sign. An unchanged copy means normal
        // signing goes on.
        if (copia != ConteudoXML)
            return copia;
    }

    std::string result = m_xmlSign->Assinar(ConteudoXML, docElement, infElement, SignatureNode,
                                            SelectionNamespaces, IdSignature, IdAttr, IdSignatureValue);
    if (!declaracao.empty()) {
        const std::string atual = ObterDeclaracaoXml(result);
        if (atual.empty())
            result = declaracao + result;
        else if (atual != declaracao)
            result = declaracao + RemoverDeclaracaoXml(result);
    }
    return result;
}

bool TDFeSSL::Validar(const std::string &ConteudoXML, const std::string &ArqSchema, std::string &MsgErro)
{
    if (ArqSchema.empty())
        throw EZarDFeException("Arquivo de Schema não especificado");
    // With an error code the test does not throw: a path that cannot be read counts as not found
    // and gets the message below.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ArqSchema, ec))
        throw EZarDFeException("Arquivo \r\n" + ArqSchema + "\r\nNão encontrado");
    // Messages from an earlier validation must not mix with this one's.
    MsgErro.clear();
    return m_xmlSign->Validar(ConteudoXML, ArqSchema, MsgErro);
}

std::string TDFeSSL::Enviar(std::string &ConteudoXML, const std::string &AURL, const std::string &ASoapAction,
                            const std::string &AMimeType, const std::string &AAuthorizationHeader,
                            bool AValidateReturnCode)
{
    std::string result;
    // The certificate is loaded before the lock is taken, so a load that fails throws without ever
    // holding it.
    if (UseCertificateHTTP)
        CarregarCertificadoSeNecessario();
    const std::string mime = AMimeType.empty() ? "application/soap+xml; charset=utf-8" : AMimeType;
    // Requests share one m_http, so they go out one at a time; the lock is released even when the
    // transport throws.
    std::lock_guard lock(m_httpLock);
    result = m_http->Enviar(ConteudoXML, AURL, ASoapAction, mime, AAuthorizationHeader, AValidateReturnCode);
    return result;
}

} // namespace zel::nfe

/*
 * Declares the interface through which TDFeSSL signs and validates XML, with virtual methods a
 * concrete back-end overrides and a link back to the owner.
 */
#pragma once

#include <memory>
#include <string>

namespace zel::nfe {

class TDFeSSL;

/// Base of the XML signing and schema validation back-ends.
class TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignClass(TDFeSSL &owner) : m_ssl(owner) {}
    // Virtual because the facade holds the back-end through a unique_ptr to this base.
    virtual ~TDFeSSLXmlSignClass() = default;
    TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass &) = delete;
    TDFeSSLXmlSignClass &operator=(const TDFeSSLXmlSignClass &) = delete;

    virtual const char *ClassName() const { return "TDFeSSLXmlSignClass"; }

    virtual std::string Assinar(const std::string &ConteudoXML, const std::string &docElement,
                                const std::string &infElement, const std::string &SignatureNode,
                                const std::string &SelectionNamespaces, const std::string &IdSignature,
                                const std::string &IdAttr, const std::string &IdSignatureValue);
    // A back-end reports an invalid document by returning false with the reason in MsgErro.
    virtual bool Validar(const std::string &ConteudoXML, const std::string &ArqSchema, std::string &MsgErro);
    virtual bool VerificarAssinatura(const std::string &ConteudoXML, std::string &MsgErro,
                                     const std::string &infElement, const std::string &SignatureNode,
                                     const std::string &SelectionNamespaces, const std::string &IdSignature,
                                     const std::string &IdAttr);

protected:
    // Not owned: the owner holds this object and must outlive it. Back-ends reach the digest
    // setting, CalcHash and the certificate through it.
    TDFeSSL &m_ssl;
};

} // namespace zel::nfe

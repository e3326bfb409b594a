#pragma once

#include "nfe/security/dfe_ssl_xmlsign.h"
#include "nfe/security/ssl_types.h"

#include <string>

namespace zel::nfe {

/// libxml2 of the process, initialised once under a process-wide guard.
/// Parser and writer options are passed on every call instead of being set
/// as process-wide switches: no network, no entity expansion, no DTD
/// loading; empty elements written with a start and an end tag.
class XmlRuntime {
public:
    /// Initialises on the first call; fails with "Erro ao inicializar a
    /// Biblioteca LibXML2" when that is not possible.
    static void ensure();
    /// Parser options for every document parsed by the NF-e stack.
    static int parseOptions();
    /// Test seam: makes ensure() fail as a missing library would.
    static void simulateFailure(bool fail);
};

/// Enveloped XML-DSig signing and XSD validation over libxml2; digests and
/// signatures come from the facade's crypt back-end.
class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
public:
    using TDFeSSLXmlSignClass::TDFeSSLXmlSignClass;
    const char *ClassName() const override { return "TDFeSSLXmlSignLibXml2"; }

    std::string Assinar(const std::string &ConteudoXML, const std::string &docElement,
                        const std::string &infElement, const std::string &SignatureNode,
                        const std::string &SelectionNamespaces, const std::string &IdSignature,
                        const std::string &IdAttr, const std::string &IdSignatureValue) override;
    bool Validar(const std::string &ConteudoXML, const std::string &ArqSchema, std::string &MsgErro) override;
};

} // namespace zel::nfe

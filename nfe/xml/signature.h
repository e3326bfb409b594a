#pragma once

#include "nfe/xml/gerador.h"

#include <string>

namespace zel::nfe {

/// The four values of a document's XML-DSig signature and the Signature
/// element written from them (RSA-SHA1, SHA-1, Canonical XML 1.0).
class TSignature {
public:
    TGerador Gerador;
    std::string URI;
    std::string DigestValue;
    std::string SignatureValue;
    std::string X509Certificate;

    void Clear();
    void Assign(const TSignature &Source);
    /// Writes the element into Gerador.ArquivoFormatoXML; true when the
    /// generator's alert list is empty (a long certificate always alerts).
    bool GerarXML();
};

} // namespace zel::nfe

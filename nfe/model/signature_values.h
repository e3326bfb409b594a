#pragma once

// Value-only stand-ins for the document's signature and authorization
// protocol, used by the model until the XML layer's own classes (which add
// the writing of their elements) are part of the build.

#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"

#include <string>

namespace zel::nfe {

class TSignature {
public:
    std::string URI; ///< "#NFe" + the 44-digit access key
    std::string DigestValue;
    std::string SignatureValue;
    std::string X509Certificate;

    void Clear() { *this = TSignature(); }
    void Assign(const TSignature &Source) { *this = Source; }
};

class TProcNFe {
public:
    std::string PathNFe;
    std::string PathRetConsReciNFe;
    std::string PathRetConsSitNFe;
    TdfeTipoAmbiente tpAmb{};
    std::string verAplic;
    std::string chNFe;
    zel::TDateTime dhRecbto;
    std::string nProt; ///< not empty once the note is authorized
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;
    std::string Versao = "4.00"; ///< versao attribute of nfeProc and protNFe
    std::string XML_NFe;         ///< the signed NF-e document
    std::string XML_prot;        ///< the protNFe element as text

    void Assign(const TProcNFe &Source) { *this = Source; }
};

} // namespace zel::nfe

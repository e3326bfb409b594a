#pragma once

#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"
#include "nfe/webservices/resposta_xml.h"

#include <string>

namespace zel::nfe {

/// The protocol of one document as an answer gives it (protNFe/infProt).
struct TProtocoloDFe {
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taProducao;
    std::string verAplic;
    std::string chDFe;
    TDateTime dhRecbto;
    std::string nProt;
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;
};

/// Reader of an answer in the layout of the situation query
/// (retConsSitNFe). The authorization renames its synchronous answer's root
/// to that name and reads the batch status, the note's protocol and the
/// protocol's XML from it. Never raises.
class TRetConsSitNFe {
public:
    explicit TRetConsSitNFe(std::string versaoServico = "4.00") : m_versaoServico(std::move(versaoServico)) {}

    /// Reads XmlRetorno into the fields; False for an empty, unreadable or
    /// rootless answer.
    bool LerXml();

    std::string versao;
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taProducao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    TDateTime dhRecbto;
    std::string chNFe;
    TProtocoloDFe protNFe;
    std::string nRec;
    /// The whole protNFe element as XML, when the status carries one.
    std::string XMLprotNFe;
    std::string XmlRetorno;

    const std::string &VersaoServico() const { return m_versaoServico; }

private:
    std::string m_versaoServico;
};

/// The protocol fields of an infProt element of an answer.
TProtocoloDFe LerInfProt(const TRespostaXml::No &infProt);

} // namespace zel::nfe

#pragma once

#include "common/util/datetime.h"
#include "nfe/xml/fuso_horario.h"
#include "nfe/xml/gerador.h"

#include <string>

namespace zel::nfe {

/// The NF-e layout's namespace.
inline constexpr const char *NAMESPACE_NFE = "http://www.portalfiscal.inf.br/nfe";

/// The authorization protocol of a note and the builder of the distribution
/// document nfeProc (the signed NFe followed by its protNFe).
class TProcNFe {
public:
    TGerador Gerador;
    std::string PathNFe;
    std::string PathRetConsReciNFe;
    std::string PathRetConsSitNFe;
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taProducao;
    std::string verAplic;
    std::string chNFe;
    TDateTime dhRecbto;
    std::string nProt;
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;
    std::string Versao = "4.00";
    std::string XML_NFe;
    std::string XML_prot;
    /// Offset source of dhRecbto in the protocol built from the fields.
    TFusoHorario Fuso;

    void Assign(const TProcNFe &Source);
    /// Builds nfeProc into Gerador.ArquivoFormatoXML; true when no alert arose.
    /// A text without an NFe element gives an alert and an empty output.
    bool GerarXML();

private:
    void carregarDeArquivos();
    std::string protocoloDosCampos() const;
};

} // namespace zel::nfe

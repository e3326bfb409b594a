#pragma once

#include "common/util/datetime.h"
#include "nfe/webservices/ret_cons_sit_nfe.h"
#include "nfe/webservices/soap_frame.h"

#include <string>

namespace zel::nfe {

class TZarNFe;

/// The situation of one access key at the tax authority (consSitNFe). It
/// settles a send whose answer never came or was still in processing: when
/// the key is authorized, the protocol is stored into the component's
/// document of that key as the authorization would have stored it.
/// Executar answers True when the key is authorized (100 or 150).
class TNFeConsulta : public TNFeWebService {
public:
    explicit TNFeConsulta(TZarNFe &owner);

    void Clear() override;

    /// The key asked about (44 digits; other characters are dropped).
    std::string NFeChave;

    // The answer's fields, readable until the next exchange.
    std::string versao;
    TdfeTipoAmbiente TpAmb = TdfeTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    TDateTime dhRecbto;
    std::string Protocolo;
    TProtocoloDFe protNFe;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string TextoDoLog() override;
    std::string PrefixoArquivo() override;

private:
    TZarNFe &m_nfe;
};

} // namespace zel::nfe

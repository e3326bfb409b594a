#pragma once

#include "common/util/datetime.h"
#include "nfe/webservices/soap_frame.h"

#include <functional>
#include <string>

namespace zel::nfe {

/// The status of the tax authority's service (consStatServ), which the
/// invoice service asks before every document to choose between normal
/// emission and offline contingency. Executar answers True for cStat 107.
class TNFeStatusServico : public TNFeWebService {
public:
    explicit TNFeStatusServico(TZarDFe &owner);

    void Clear() override;

    // The answer's fields, readable until the next exchange.
    std::string versao;
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    TDateTime dhRecbto;
    int TMed = 0;
    TDateTime dhRetorno;
    std::string xObs;

    /// A part of the address that marks the shared authority of Rio Grande
    /// do Sul (SVRS), whose answers may come one hour off.
    std::string HostSVRS = "svrs.rs.gov.br";
    /// Whether a state (IBGE code) keeps daylight saving time at an instant;
    /// by default none does, as Brazil has had none since 2019-02-17.
    std::function<bool(int cUF, TDateTime instante)> EmHorarioDeVerao;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string TextoDoLog() override;
    std::string TextoDoErro(const std::exception &) override;
};

/// "dd/mm/yyyy hh:nn:ss" of a date-time; empty for 0.
std::string DataHoraParaTexto(TDateTime value);

} // namespace zel::nfe

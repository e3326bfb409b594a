#include "nfe/component/zar_nfe.h"

#include "nfe/webservices/nfe_status_servico.h"

namespace zel::nfe {

namespace {

constexpr double versao310 = 3.10;
constexpr double folgaVersao = 1e-9;
constexpr int modeloNFCe = 65;
constexpr int ufSemAutorizacao310 = 13;

} // namespace

TWebServices::TWebServices(TZarNFe &owner) : m_statusServico(std::make_unique<TNFeStatusServico>(owner)) {}

TWebServices::~TWebServices() = default;

TZarNFe::TZarNFe()
{
    SSL().NameSpaceURI = kNameSpaceNFe;
    m_webServices = std::make_unique<TWebServices>(*this);
}

TZarNFe::~TZarNFe() = default;

std::string TZarNFe::GetNomeModeloDFe()
{
    return Configuracoes().Geral.ModeloDF() == TdfeModeloDF::moNFCe ? "NFCe" : "NFe";
}

std::string TZarNFe::GetNameSpaceURI()
{
    return kNameSpaceNFe;
}

bool TZarNFe::EhAutorizacao(double versao, int modelo, int cUF)
{
    if (versao > versao310 + folgaVersao)
        return true;
    if (versao > versao310 - folgaVersao)
        return !(modelo == modeloNFCe && cUF == ufSemAutorizacao310);
    return false;
}

} // namespace zel::nfe

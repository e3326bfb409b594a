#pragma once

#include "invoice_service/nfce_componente.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"

#include <memory>

namespace zel::cobrel {

/// Stand-in for the NF-e component until it is part of the build: the real
/// settings and certificate facade and one document, but no generation,
/// signing or exchanges (each of those raises).
class TComponentePendente : public INFCeComponente {
public:
    TComponentePendente();

    nfe::TConfiguracoesNFe &Configuracoes() override { return m_conf; }
    nfe::TNFe &NovaNota() override;
    nfe::TNFe &Nota() override { return *m_nota; }
    bool StatusServico(std::string &situacao) override;
    void GerarAssinarValidar() override;
    std::string XMLOriginal() override { return {}; }
    std::string ErroValidacaoCompleto() override { return {}; }
    std::string ErroRegrasdeNegocios() override { return {}; }
    void Enviar() override;
    int EnvioCStat() override { return 0; }
    std::string EnvioXMotivo() override { return {}; }
    std::string EnvioRecibo() override { return {}; }

private:
    nfe::TDFeSSL m_ssl;
    nfe::TConfiguracoesNFe m_conf;
    std::unique_ptr<nfe::TNFe> m_nota;
};

} // namespace zel::cobrel

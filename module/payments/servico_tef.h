#pragma once

#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

#include <vector>

namespace zel::ferrant {

/// ITef: card payments through the data module's TEF component. It keeps
/// the four callbacks of the last TTefDialData it was given and binds them
/// (with its message adapter) on the shared component at the start of each
/// operation; when it goes, what it bound is unbound, so the component
/// never calls into a released object.
class TTef final : public RefCounted<ITef> {
public:
    explicit TTef(TDMNFCe &dm) : m_dm(dm) {}
    ~TTef() override;

    bool CarregarConfiguracaoTEF(const TTefDialData &ADataTef, IError **AErro) noexcept override;
    TDadosRetornoTef IniciarTEF(const TTefDialData &ADataTef) noexcept override;
    bool CancelarTransacoesPendentes(IError **AErro) noexcept override;
    bool ImprimirTransacoesPendentes(TStringList **AViasTef, IError **AErro) noexcept override;
    bool ADM(std::int32_t ATipoTef) noexcept override;
    std::string ObtemCpf(std::int32_t ATipoTef) noexcept override;
    void CancelaOperacaoTefViaOperador(bool ACancela) noexcept override;
    TStringList &ImprimirComprovanteADM() noexcept override;

    /// The terminal named in a response's lines ("PDV:", "TERM:", "TERM=",
    /// "POS=", "PDV=" in that precedence per line); empty without one.
    static std::string ObterTerminalTef(const std::vector<std::string> &linhas);

private:
    void guardarCallbacks(const TTefDialData &ADataTef);
    /// Client selection by operator, with the SiTef settings of operator 4.
    void selecionarCliente(const TTefDialData &ADataTef);
    void definirArquivos(const TTefDialData &ADataTef);
    /// Binds this object's callbacks on the component (lock held).
    void ligar();
    void ZarTefExibeMsg(tef::TZarTEFDOperacaoMensagem Operacao, const std::string &Mensagem, int &AModalResult);

    TDMNFCe &m_dm;
    TTEFExibeMsg ExibeMensagem;
    TTEFExibeMenuSitef ExibeMenuSitef;
    TTEFObtemCampoSitef OnObtemCampoSitef;
    TTEFAguardaResposta OnAguardaResposta;
    TTEFTransacaoMantida TransacaoMantida;
    TTEFViasEntregues ViasEntregues;
    /// The SiTef callbacks were given for operator 4.
    bool m_sitef = false;
};

} // namespace zel::ferrant

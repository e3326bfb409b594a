#include "module/payments/servico_tef.h"

#include "common/log/log.h"
#include "module/boundary/error_slot.h"

namespace zel::ferrant {

void TTef::guardarCallbacks(const TTefDialData &ADataTef)
{
    ExibeMensagem = ADataTef.OnExibeMsgTef;
    ExibeMenuSitef = ADataTef.OnExibeMenuSitef;
    OnObtemCampoSitef = ADataTef.OnObtemCampoSitef;
    OnAguardaResposta = ADataTef.OnAguardaRespostaSitef;
}

bool TTef::CarregarConfiguracaoTEF(const TTefDialData &ADataTef, IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        guardarCallbacks(ADataTef);
        m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        m_dm.ValorSubTotalTef = ADataTef.ValorSubTotal;
        m_dm.IndiceTransacaoTef = -1;
        m_dm._TefDialTipoTransacao = ADataTef.TipoTransacao;
        m_dm._TefDialQtdParcelas = ADataTef.QtdParcela;
        m_dm.Tef();
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

TDadosRetornoTef TTef::IniciarTEF(const TTefDialData &ADataTef) noexcept
{
    TDadosRetornoTef retorno;
    try {
        std::lock_guard lock{m_dm.mtxTef};
        guardarCallbacks(ADataTef);
        try {
            m_dm.Tef();
        } catch (...) {
            // The request fails as a request to a client that is not there.
            const std::string message = CurrentExceptionMessage();
            WriteLog("Erro na transação TEF.\r\n" + message);
            m_dm.StatusTef = false;
            retorno.StatusTEF = false;
            retorno.Msg = message;
        }
    } catch (...) {
        retorno.StatusTEF = false;
    }
    return retorno;
}

bool TTef::CancelarTransacoesPendentes(IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        m_dm.Tef().CancelarTransacoesPendentes();
        m_dm.IndiceTransacaoTef = -1;
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

bool TTef::ImprimirTransacoesPendentes(TStringList **AViasTef, IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        if (AViasTef)
            *AViasTef = &m_dm.ViasTef;
        m_dm.Tef().ImprimirTransacoesPendentes();
        m_dm.IndiceTransacaoTef = -1;
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

bool TTef::ADM(std::int32_t /*ATipoTef*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        m_dm.IndiceTransacaoTef = -1;
        return m_dm.Tef().ADM(TZarTEFDTipo::gpNenhum);
    } catch (...) {
        return false;
    }
}

std::string TTef::ObtemCpf(std::int32_t /*ATipoTef*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxTef};
        std::string resposta;
        if (m_dm.Tef().CDP("F", resposta))
            return resposta;
        return {};
    } catch (...) {
        return {};
    }
}

void TTef::CancelaOperacaoTefViaOperador(bool ACancela) noexcept
{
    // No lock: the operation to stop holds the TEF lock while it waits.
    m_dm.CancelarOperacaoTef.store(ACancela);
}

TStringList &TTef::ImprimirComprovanteADM() noexcept
{
    std::lock_guard lock{m_dm.mtxTef};
    m_dm.IndiceTransacaoTef = -1;
    return m_dm.ViasTef;
}

} // namespace zel::ferrant

#include "module/payments/servico_pix.h"

#include "common/log/log.h"
#include "module/boundary/error_slot.h"

namespace zel::ferrant {

namespace {

constexpr const char *kVerifiqueCredenciais = "Verifique suas credenciais ou sua conexão com a internet.";

} // namespace

bool TPixCobranca::configurar(const TPixData &PixData)
{
    try {
        m_dm.Pix();
        return true;
    } catch (...) {
        WriteLog(".dll -> Erro carregando configurações PIX. Forma de pagamento: " + PixData.CodFormaPagamento +
                 "\r\n" + CurrentExceptionMessage());
        return false;
    }
}

bool TPixCobranca::Configurar(const TPixData &PixData) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxPix};
        return configurar(PixData);
    } catch (...) {
        return false;
    }
}

bool TPixCobranca::GerarCobranca(const TPixData &PixData, TPixRetorno &ARetorno, IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxPix};
        TPixRetorno retorno;
        if (!configurar(PixData))
            retorno.MsgCobranca = kVerifiqueCredenciais;
        ARetorno = std::move(retorno);
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

TPixRetorno TPixCobranca::ConsultaPix(const TPixData &PixData) noexcept
{
    TPixRetorno retorno;
    try {
        std::lock_guard lock{m_dm.mtxPix};
        if (!configurar(PixData))
            retorno.ErroCobranca = true;
    } catch (...) {
        retorno.ErroCobranca = true;
    }
    return retorno;
}

} // namespace zel::ferrant

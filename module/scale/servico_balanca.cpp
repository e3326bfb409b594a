#include "module/scale/servico_balanca.h"

#include "module/boundary/error_slot.h"

#include <stdexcept>

namespace zel::ferrant {

void TBalanca::semBalanca()
{
    throw std::runtime_error("Balança não disponível nesta versão do módulo.");
}

bool TBalanca::GetAtivo() noexcept
{
    return false;
}

void TBalanca::SetAtivo(bool /*Value*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        semBalanca();
    } catch (...) {
        SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

bool TBalanca::SetConfig(const TBalancaConfig & /*ABalancaConfig*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        semBalanca();
    } catch (...) {
        return SetError(kErroFabrica, CurrentExceptionMessage());
    }
}

bool TBalanca::LerPeso(std::int32_t /*ATimeOut*/, double & /*APeso*/) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        semBalanca();
    } catch (...) {
        return SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

void TBalanca::Abrir() noexcept
{
    // Opening failures are not reported: a later LerPeso opens the port
    // itself and reports then.
}

bool TBalanca::Fechar(IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        semBalanca();
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

void TBalanca::Reiniciar() noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        semBalanca();
    } catch (...) {
        SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

} // namespace zel::ferrant

/*
 * Stands between the checkout's interface and the data module's shared scale. Nearly all of the
 * work is one call on BALANCA made under mtxBalanca, so calls from several threads or objects
 * reach the port one after another. The calls that can fail catch their exceptions here: most put
 * the message in the error slot, Fechar hands it out through its own parameter and Abrir writes it
 * to the log.
 */
#include "module/scale/servico_balanca.h"

#include "common/log/log.h"
#include "common/util/format.h"
#include "module/boundary/error_slot.h"

namespace zel::ferrant {

bool TBalanca::GetAtivo() noexcept
{
    std::lock_guard lock{m_dm.mtxBalanca};
    return m_dm.BALANCA.Ativo();
}

void TBalanca::SetAtivo(bool Value) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        m_dm.BALANCA.SetAtivo(Value);
    } catch (...) {
        SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

bool TBalanca::SetConfig(const TBalancaConfig &ABalancaConfig) noexcept
{
    if (Nulo(&ABalancaConfig))
        return SetError(kErroFabrica, ArgumentoNulo("SetConfig", "ABalancaConfig"));
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        auto &bal = m_dm.BALANCA;
        // In this order: what is set before a failure stays set.
        bal.SetIntervalo(ABalancaConfig.Interval);
        // Throws when the port is open and the model differs. The new interval is then already in
        // force, while the port and serial settings below keep their old values.
        bal.SetModelo(static_cast<scale::TZarBALModelo>(ABalancaConfig.Modelo));
        bal.SetPorta(Format("COM%d", ABalancaConfig.Port));
        auto &serial = bal.Device().Serial;
        const TBalancaDevice &d = ABalancaConfig.Device;
        serial.HandShake = static_cast<device::TZarHandShake>(d.HandShale);
        serial.Parity = static_cast<device::TZarSerialParity>(d.Parity);
        serial.Stop = static_cast<device::TZarSerialStop>(d.Stop);
        // The checkout passes 0 for a setting left empty: the port keeps
        // its own value then.
        if (d.Data > 0)
            serial.Data = d.Data;
        if (d.Baud > 0)
            serial.Baud = d.Baud;
        serial.SoftFlow = d.SoftFlow;
        serial.HardFlow = d.HardFlow;
        return true;
    } catch (...) {
        return SetError(kErroFabrica, CurrentExceptionMessage());
    }
}

bool TBalanca::LerPeso(std::int32_t ATimeOut, double &APeso) noexcept
{
    if (Nulo(&APeso))
        return SetError(kErroOperacao, ArgumentoNulo("LerPeso", "APeso"));
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        const double peso = m_dm.BALANCA.LePeso(ATimeOut);
        // Written only after a reading came back, so a failure leaves the caller's variable alone.
        // Codes such as -1 (unstable) or -9 (no answer) also arrive here as a weight, with true.
        APeso = peso;
        return true;
    } catch (...) {
        return SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

void TBalanca::Abrir() noexcept
{
    // A port that does not open is not reported here: LerPeso opens it
    // itself and reports then. The reason goes to the host's log.
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        m_dm.BALANCA.Ativar();
    } catch (...) {
        WriteLog("Erro ao abrir a balança: " + CurrentExceptionMessage());
    }
}

bool TBalanca::Fechar(IError **AErro) noexcept
{
    try {
        std::lock_guard lock{m_dm.mtxBalanca};
        m_dm.BALANCA.Desativar();
        return true;
    } catch (...) {
        return HandOut(AErro, CurrentExceptionMessage());
    }
}

void TBalanca::Reiniciar() noexcept
{
    try {
        {
            // The inner block gives the mutex back before Abrir, which takes it itself. A failure
            // to reopen goes to the log only; GetAtivo tells whether the port is open again.
            std::lock_guard lock{m_dm.mtxBalanca};
            m_dm.BALANCA.Desativar();
        }
        Abrir();
    } catch (...) {
        SetError(kErroOperacao, CurrentExceptionMessage());
    }
}

} // namespace zel::ferrant

#include "module/boundary/error_slot.h"

#include <exception>
#include <mutex>
#include <utility>

namespace zel::ferrant {

namespace {

// The checkout calls the library from several threads (main, invoice-service
// answer, payment workers, PIX polling), so the one slot is guarded.
std::mutex g_slotMutex;
IError *g_slot = nullptr;

// Releases the slot's error when the library is unloaded.
struct SlotRelease {
    ~SlotRelease()
    {
        std::lock_guard lock{g_slotMutex};
        if (IError *held = std::exchange(g_slot, nullptr))
            held->Release();
    }
} g_slotRelease;

} // namespace

TError *TError::Create(std::int32_t ACode, std::string AMessage)
{
    return new TError(ACode, std::move(AMessage));
}

std::string TError::GetMessage() noexcept
{
    try {
        return FMessage;
    } catch (...) {
        return {};
    }
}

bool SetError(std::int32_t ACode, std::string_view AMessage) noexcept
{
    IError *previous = nullptr;
    try {
        IError *error = TError::Create(ACode, std::string(AMessage));
        std::lock_guard lock{g_slotMutex};
        previous = std::exchange(g_slot, error);
    } catch (...) {
        // Out of memory: the slot keeps what it held.
    }
    if (previous)
        previous->Release();
    return false;
}

IError *TakeError() noexcept
{
    std::lock_guard lock{g_slotMutex};
    return std::exchange(g_slot, nullptr);
}

bool HasError() noexcept
{
    std::lock_guard lock{g_slotMutex};
    return g_slot != nullptr;
}

bool HandOut(IError **AErro, std::string_view message) noexcept
{
    if (!AErro)
        return false;
    // An out argument is overwritten, never released: the caller's Ref
    // emptied it (put()), and a raw variable may hold anything.
    *AErro = nullptr;
    try {
        *AErro = TError::Create(kErroRepassado, std::string(message));
    } catch (...) {
        *AErro = nullptr;
    }
    return false;
}

std::string CurrentExceptionMessage() noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception &e) {
            return e.what();
        } catch (...) {
            return "Erro desconhecido.";
        }
    } catch (...) {
        return {};
    }
}

std::string ArgumentoNulo(std::string_view metodo, std::string_view nome)
{
    return "Argumento nulo em " + std::string(metodo) + ": " + std::string(nome);
}

} // namespace zel::ferrant

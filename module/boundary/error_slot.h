#pragma once

#include "common/util/format.h"
#include "module/boundary/nfce_header.h"
#include "module/boundary/ref_counted.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::ferrant {

/// A failure with its code: what the error slot holds and what the methods
/// that may fail hand out.
class TError final : public RefCounted<IError> {
public:
    /// Answers the new object with one reference, owned by the caller.
    static TError *Create(std::int32_t ACode, std::string AMessage);

    std::int32_t GetCode() noexcept override { return FCode; }
    std::string GetMessage() noexcept override;

private:
    TError(std::int32_t ACode, std::string AMessage) : FCode(ACode), FMessage(std::move(AMessage)) {}
    const std::int32_t FCode;
    const std::string FMessage;
};

/// Codes of the slot and of the handed-out failures.
inline constexpr std::int32_t kErroFabrica = 0;     // factories, IBalanca::SetConfig
inline constexpr std::int32_t kErroOperacao = 1;    // LoadFromStream, scale reads
inline constexpr std::int32_t kErroRepassado = 2;   // failures handed out by a method

/// Replaces the slot's error with a new one (the previous is released);
/// answers false so a failing method can hand it straight back. The slot
/// is guarded by its own lock, taken last after any other.
bool SetError(std::int32_t ACode, std::string_view AMessage) noexcept;

/// Formats the message (Format's %s, %d) and calls SetError.
template <typename... Args>
bool SetErrorFmt(std::int32_t ACode, std::string_view AFormat, const Args &...args) noexcept
{
    try {
        return SetError(ACode, Format(AFormat, args...));
    } catch (...) {
        return SetError(ACode, AFormat);
    }
}

/// Takes the slot's error out (one reference, now the caller's), leaving
/// the slot empty; null when it was empty.
IError *TakeError() noexcept;
bool HasError() noexcept;

/// Hands a failure out through a method's `AErro` argument (which may be
/// null) and answers false.
bool HandOut(IError **AErro, std::string_view message) noexcept;

/// Whether the address of an argument a host written in C handed in by
/// reference is null (`Nulo(&Arg)`; the reference itself is never bound
/// again). The compiler takes a reference for never null, so the address
/// is hidden from it first.
inline bool Nulo(const void *endereco) noexcept
{
    __asm__("" : "+r"(endereco));
    return endereco == nullptr;
}

/// "Argumento nulo em <method>: <name>", the failure of a null argument.
std::string ArgumentoNulo(std::string_view metodo, std::string_view nome);

/// The message of the exception being handled, for catch blocks; "Erro
/// desconhecido." for one that is not a std::exception.
std::string CurrentExceptionMessage() noexcept;

} // namespace zel::ferrant

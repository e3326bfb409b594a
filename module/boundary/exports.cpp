// The library's seven exports. Nothing raised inside may leave them: a
// failure of a factory is its result (false) with code 0 in the error slot.

#include "module/boundary/dm_nfce.h"
#include "module/boundary/error_slot.h"
#include "module/boundary/nfce_header.h"
#include "module/payments/servico_pix.h"
#include "module/payments/servico_tef.h"
#include "module/receipts/servico_nfce.h"
#include "module/scale/servico_balanca.h"

using namespace zel::ferrant;

namespace {

// Clears the out argument, makes the data module when it is not made yet
// and a new object on it; the caller owns the one reference.
template <typename Impl, typename Interface>
bool criar(Interface **out) noexcept
{
    if (!out)
        return SetError(kErroFabrica, "Argumento de saída nulo.");
    *out = nullptr;
    try {
        *out = new Impl(DMNFCe());
        return *out != nullptr;
    } catch (...) {
        return SetError(kErroFabrica, CurrentExceptionMessage());
    }
}

} // namespace

extern "C" {

bool CreateNFCe(INFCe **out) noexcept
{
    return criar<TNFE>(out);
}

bool CreateTef(ITef **out) noexcept
{
    return criar<TTef>(out);
}

bool CreatePix(IPixCobranca **out) noexcept
{
    return criar<TPixCobranca>(out);
}

bool CreateBalanca(IBalanca **out) noexcept
{
    return criar<TBalanca>(out);
}

void GetError(IError **out) noexcept
{
    if (out)
        *out = TakeError();
}

bool GetHasError() noexcept
{
    return HasError();
}

void GetErrorStr(std::string &message) noexcept
{
    // A host written in C passes a pointer, and may pass NULL: answer as
    // GetError(NULL) does, leaving the slot alone. The compiler may take a
    // reference for never null, so the address is hidden from it first.
    std::string *target = &message;
    __asm__("" : "+r"(target));
    if (!target)
        return;
    IError *error = TakeError();
    if (!error)
        return;
    try {
        *target = error->GetMessage();
    } catch (...) {
    }
    error->Release();
}

} // extern "C"

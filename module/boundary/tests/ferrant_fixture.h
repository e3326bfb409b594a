#pragma once

// What the tests of the module library share. They reach the library only
// as a calling program does: its header, its seven exports, and the host
// program bound to it.

#include "module/boundary/nfce_header.h"

#include <string>

namespace zel::ferrant::test {

/// The built library and the host program bound to it.
inline std::string libraryPath() { return std::string(ZEL_BINARY_DIR) + "/module/libferrant.so"; }
inline std::string hostProgram() { return std::string(ZEL_BINARY_DIR) + "/module/boundary/ferrant-host"; }

/// Empties the library's error slot.
inline void drainSlot()
{
    Ref<IError> error;
    GetError(error.put());
}

/// The slot's error as "code|message", or "" when it is empty; takes it out.
inline std::string takeSlot()
{
    Ref<IError> error;
    GetError(error.put());
    return error ? std::to_string(error->GetCode()) + "|" + error->GetMessage() : std::string();
}

/// A handed-out failure as "code|message".
inline std::string describe(const Ref<IError> &error)
{
    return error ? std::to_string(error->GetCode()) + "|" + error->GetMessage() : std::string();
}

} // namespace zel::ferrant::test

#pragma once

#include "module/boundary/nfce_header.h"

#include <string>

// The checkout's one way into the module library: its four factories and
// the error slot. The program binds the real library at load time; tests
// hand the screens a scripted module (testing/fake_module.h). The library
// keeps a lock per group of components, so calls through here take no lock
// of ours.
namespace zel::checkout {

class TModuleGate {
public:
    virtual ~TModuleGate() = default;
    /// Each answers false (the out argument empty) when the library could
    /// not make the object; ErrorStr then tells why.
    virtual bool CreateNFCe(ferrant::Ref<ferrant::INFCe> &out) = 0;
    virtual bool CreateTef(ferrant::Ref<ferrant::ITef> &out) = 0;
    virtual bool CreatePix(ferrant::Ref<ferrant::IPixCobranca> &out) = 0;
    virtual bool CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out) = 0;
    /// The message of the library's error slot (emptied), or empty.
    virtual std::string ErrorStr() = 0;
};

} // namespace zel::checkout

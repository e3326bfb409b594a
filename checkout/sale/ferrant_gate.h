#pragma once

#include "checkout/sale/module_gate.h"

#include <string>

// The module library's factories bound at load time, as the checkout
// program uses them. Only a target linked to libferrant.so may include this.
namespace zel::checkout {

class TFerrantGate final : public TModuleGate {
public:
    bool CreateNFCe(ferrant::Ref<ferrant::INFCe> &out) override { return ::CreateNFCe(out.put()); }
    bool CreateTef(ferrant::Ref<ferrant::ITef> &out) override { return ::CreateTef(out.put()); }
    bool CreatePix(ferrant::Ref<ferrant::IPixCobranca> &out) override { return ::CreatePix(out.put()); }
    bool CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out) override { return ::CreateBalanca(out.put()); }
    std::string ErrorStr() override
    {
        std::string message;
        ::GetErrorStr(message);
        return message;
    }
};

} // namespace zel::checkout

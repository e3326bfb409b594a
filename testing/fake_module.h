#pragma once

#include "checkout/sale/module_gate.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The module library as the checkout's tests see it: the four factories
// behind TModuleGate, their objects scripted and their calls recorded.
namespace zel::testing {

class FakeModule : public checkout::TModuleGate {
public:
    /// One recorded call: its name and arguments as text.
    struct Call {
        std::string name;
        std::vector<std::string> args;
    };

    FakeModule();
    ~FakeModule() override;

    // Script
    /// The next factory calls fail with this message (empty: they succeed).
    void FalharCriacao(std::string mensagem);
    /// What GetDadosCertificado answers: the expiry (a day count), or a
    /// failure with a message.
    void ValidadeCertificado(double validade);
    void CertificadoInvalido(std::string mensagem);
    /// ImprimirSangriaSuprimento answers false with this message.
    void FalharImpressao(std::string mensagem);
    /// The next LerPeso calls answer these readings in order (a weight in
    /// kilograms or a scale code); none: the call fails. With nothing
    /// queued LerPeso answers -9 (no reading).
    void Pesos(std::vector<std::optional<double>> leituras);

    // Record
    std::vector<Call> Calls() const;
    std::vector<Call> Calls(const std::string &name) const;

    bool CreateNFCe(ferrant::Ref<ferrant::INFCe> &out) override;
    bool CreateTef(ferrant::Ref<ferrant::ITef> &out) override;
    bool CreatePix(ferrant::Ref<ferrant::IPixCobranca> &out) override;
    bool CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out) override;
    std::string ErrorStr() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zel::testing

#pragma once

#include "checkout/sale/module_gate.h"

#include <chrono>
#include <functional>
#include <map>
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
    /// Imprimir (the NFC-e receipt) and ImprimirViasTef swallow their
    /// failures and leave this message in the error slot, as the library
    /// does when the printer is missing or offline (empty: they print).
    void FalharCupom(std::string mensagem);
    void FalharVias(std::string mensagem);
    /// The next LerPeso calls answer these readings in order (a weight in
    /// kilograms or a scale code); none: the call fails. With nothing
    /// queued LerPeso answers -9 (no reading).
    void Pesos(std::vector<std::optional<double>> leituras);

    /// Scripts the TEF objects: IniciarTEF and ObtemCpf run these (with
    /// the dial data of the call, callbacks included) instead of their
    /// defaults; ADM answers `admOk` and leaves `viasAdm` as the
    /// administrative voucher.
    void RoteiroTef(std::function<ferrant::TDadosRetornoTef(const ferrant::TTefDialData &)> iniciar);
    void RoteiroCpf(std::function<std::string(const ferrant::TTefDialData &)> obtemCpf);
    void ResultadoAdm(bool admOk, std::vector<std::string> viasAdm);
    /// Scripts the PIX objects: GerarCobranca and ConsultaPix answer what
    /// these give (GerarCobranca then answers true).
    void RoteiroPix(std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> gerar,
                    std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> consulta);
    /// Every call of a component takes at least this long (widens the
    /// window in which calls from two threads would overlap).
    void Demora(const std::string &componente, std::chrono::milliseconds tempo);

    // Record
    /// Components: "NFCe" (receipts and vouchers), "TEF", "PIX", "Balanca".
    /// How many calls began while another call of the same component was
    /// still running, per component.
    std::map<std::string, int> Sobreposicoes() const;
    /// How many calls each component received.
    std::map<std::string, int> ChamadasPorComponente() const;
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

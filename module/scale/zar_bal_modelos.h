#pragma once

#include "module/scale/zar_bal.h"

#include <string>

namespace zel::scale {

/// Scales of self-checkouts: one-character commands besides the weight.
class TZarBALSelfCheckout : public TZarBALClass {
public:
    using TZarBALClass::TZarBALClass;
    void AtivarTara();
    void DesativarTara();
    void ZerarDispositivo();
    void LigarDisplay();
    void DesligarDisplay();

private:
    void Comando(char c, const std::string &descricao);
};

/// Toledo: protocols Eth, A, B, P03 and C, and the price per kilogram.
class TZarBALToledo : public TZarBALSelfCheckout {
public:
    explicit TZarBALToledo(TZarBAL *AOwner);
    void LeSerial(int MillisecTimeOut) override;
    double InterpretarRepostaPeso(const std::string &aResposta) override;
    bool EnviarPrecoKg(int aMillisecTimeOut, double aValor) override;

    const std::string &Protocolo() const noexcept { return fpProtocolo; }
    int Decimais() const noexcept { return fpDecimais; }

protected:
    std::string fpProtocolo = "Não Definido";
    int fpDecimais = 1000;
};

/// The 19-character Fm1/Fm2/Fm9 reply: status, gross/net/tare, sign, weight.
class TFormatoFm1Fm2Fm9Util {
public:
    static double InterpretarReposta(const std::string &aResposta);
};

} // namespace zel::scale

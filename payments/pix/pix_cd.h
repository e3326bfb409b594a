#pragma once

#include "common/util/currency.h"

#include <functional>
#include <string>

namespace zel::pix {

class TZarPSP;

enum class TZarPixCDAmbiente { ambTeste, ambProducao, ambPreProducao };

/// Called with every log line; setting Tratado keeps it out of the file.
using TZarGravarLog = std::function<void(const std::string &ALogLine, bool &Tratado)>;

/// The receiver of the payments, as the BR Code carries it.
class TZarPixRecebedor {
public:
    const std::string &Nome() const { return m_nome; }
    /// Trimmed, first 25 characters, accents removed.
    void SetNome(const std::string &value);
    const std::string &Cidade() const { return m_cidade; }
    /// Trimmed, first 15 characters, accents removed.
    void SetCidade(const std::string &value);
    const std::string &CEP() const { return m_cep; }
    /// Digits only.
    void SetCEP(const std::string &value);
    const std::string &UF() const { return m_uf; }
    /// Trimmed; empty, or a valid state code ("Estado inválido: %s" otherwise).
    void SetUF(const std::string &value);
    int CodCategoriaComerciante() const { return m_mcc; }
    /// 0 or 100 to 9999; else "MCC fora da Faixa, 0100-9999".
    void SetCodCategoriaComerciante(int value);

private:
    std::string m_nome, m_cidade, m_cep, m_uf;
    int m_mcc = 0;
};

struct TZarPixDadosAutomacao {
    std::string NomeSoftwareHouse, CNPJSoftwareHouse, NomeAplicacao, VersaoAplicacao;
};

struct TZarHttpProxy {
    std::string Host, Port, User, Pass;
};

/// The PIX component: receiver, environment, log and transport settings,
/// with one bank provider attached at a time. No lock: one operation at a
/// time.
class TZarPixCD {
public:
    explicit TZarPixCD(std::string name = "ZarPixCD");
    ~TZarPixCD();   // the attached provider forgets the component
    TZarPixCD(const TZarPixCD &) = delete;
    TZarPixCD &operator=(const TZarPixCD &) = delete;

    const std::string &Name() const { return m_name; }

    TZarPixRecebedor Recebedor;
    TZarPixDadosAutomacao DadosAutomacao;
    TZarHttpProxy Proxy;
    /// Milliseconds of every HTTP exchange; 0 keeps the transport's own
    /// time-outs, which are finite: the two settings below.
    int TimeOut = 90000;
    long TimeOutConexaoPadrao = 15000;
    long TimeOutTotalPadrao = 90000;
    TZarPixCDAmbiente Ambiente = TZarPixCDAmbiente::ambTeste;
    /// The CA bundle the banks' servers are verified against; empty: the system's.
    std::string CAFile;
    std::string ArqLOG;
    int NivelLog = 1;
    TZarGravarLog QuandoGravarLog;

    TZarPSP *PSP() const { return m_psp; }
    /// Attaches a provider (nullptr detaches); the previous one is detached.
    void SetPSP(TZarPSP *psp);

    /// Offers the line to QuandoGravarLog, then appends it to ArqLOG when
    /// not handled and NivelLog reaches aNivelLog. Secrets the line may
    /// carry in known places are masked first.
    void RegistrarLog(const std::string &ALinha, int aNivelLog);

    /// The BR Code of a dynamic charge on its location.
    std::string GerarQRCodeDinamico(const std::string &Location, const std::string &TxID = {},
                                    Currency Valor = Currency());

private:
    friend class TZarPSP;
    void forgetPSP(TZarPSP *psp);

    std::string m_name;
    TZarPSP *m_psp = nullptr;
};

/// Replaces the credentials a log line may carry in known places (an
/// Authorization header, token fields of a JSON answer, client fields of a
/// form body, the developer-key query parameter, the sandbox-token and
/// client-id headers) by the mask.
std::string MascararSegredosConhecidos(const std::string &line);
inline constexpr const char *kMascara = "********";

} // namespace zel::pix

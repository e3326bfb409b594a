#pragma once

// What the PIX charge service drives of the PIX component and its bank
// providers: exactly the members it uses, so the component itself
// (payments/) is bound to the data module through this interface.

#include "common/util/currency.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel::ferrant {

enum class TZarPixCDAmbiente : std::uint8_t { ambTeste, ambProducao, ambPreProducao };
enum class TZarPIXStatusCobranca : std::uint8_t {
    stcNENHUM,
    stcATIVA,
    stcCONCLUIDA,
    stcREMOVIDA_PELO_USUARIO_RECEBEDOR,
    stcREMOVIDA_PELO_PSP,
};
enum class TZarBBAPIVersao : std::uint8_t { apiVersao1, apiVersao2 };

/// The immediate-charge endpoint of a provider.
class TZarPixEndPointCob {
public:
    struct Solicitada {
        std::string chave;
        int calendarioExpiracao = 0;  // seconds
        std::string solicitacaoPagador;
        Currency valorOriginal;
        bool valorModalidadeAlteracao = false;
    };
    struct Gerada {
        std::string txId, location, pixCopiaECola;
    };
    struct PixRecebido {
        std::string txid, endToEndId;
    };
    struct Completa {
        TZarPIXStatusCobranca status = TZarPIXStatusCobranca::stcNENHUM;
        std::vector<PixRecebido> pix;
    };

    virtual ~TZarPixEndPointCob() = default;
    Solicitada CobSolicitada;
    /// POST "/cob" (PUT with a txid); true only for HTTP 201, filling CobGerada.
    virtual bool CriarCobrancaImediata(const std::string &TxId = {}) = 0;
    /// GET "/cob/<txid>"; true only for HTTP 200, filling CobCompleta.
    virtual bool ConsultarCobrancaImediata(const std::string &TxId, int Revisao = 0) = 0;
    virtual const Gerada &CobGerada() const = 0;
    virtual const Completa &CobCompleta() const = 0;
    /// The bank's problem object as JSON.
    virtual std::string ProblemaAsJSON() const = 0;
};

/// A bank provider.
class TZarPSP {
public:
    using TQuandoReceberRespostaHttp =
        std::function<void(const std::string &AURL, const std::string &AMethod,
                           const std::vector<std::pair<std::string, std::string>> &RespHeaders, int &AResultCode,
                           std::string &RespostaHttp)>;
    virtual ~TZarPSP() = default;
    virtual std::string Nome() const = 0;
    virtual void SetChavePIX(const std::string &value) = 0;
    virtual void SetClientID(const std::string &value) = 0;
    virtual void SetClientSecret(const std::string &value) = 0;
    virtual TZarPixEndPointCob &epCob() = 0;
    TQuandoReceberRespostaHttp QuandoReceberRespostaHttp;

    // Provider-specific members; a provider without them ignores the call.
    virtual void SetBBAPIVersao(TZarBBAPIVersao) {}
    virtual void SetDeveloperApplicationKey(const std::string &) {}
    virtual void SetConsumerKey(const std::string &) {}
    virtual void SetConsumerSecret(const std::string &) {}
    /// Client certificate of the providers that take one (file names and
    /// the PFX password as 8-bit text).
    virtual void SetArquivoChavePrivada(const std::string &) {}
    virtual void SetArquivoCertificado(const std::string &) {}
    virtual void SetArquivoPFX(const std::string &) {}
    virtual void SetSenhaPFX(const std::string &) {}
};

/// The PIX component of the data module and its eight providers.
class IPixComponente {
public:
    struct TRecebedor {
        std::string Nome, CEP, Cidade, UF;
        int CodCategoriaComerciante = 0;
    };
    struct TProxy {
        std::string Host, Port, User, Pass;
    };
    using TQuandoGravarLog = std::function<void(const std::string &ALogLine, bool &Tratado)>;

    virtual ~IPixComponente() = default;

    /// Attaches one provider (logging "Atribuindo PSP: " and its name).
    virtual void SetPSP(TZarPSP *value) = 0;
    TRecebedor Recebedor;
    TZarPixCDAmbiente Ambiente = TZarPixCDAmbiente::ambTeste;
    /// Milliseconds; 0 leaves the transport's own (finite) time-outs.
    int TimeOut = 90000;
    TProxy Proxy;
    std::uint8_t NivelLog = 1;
    TQuandoGravarLog QuandoGravarLog;
    /// The BR Code payload of a dynamic charge; raises when the receiver's
    /// name or city is empty.
    virtual std::string GerarQRCodeDinamico(const std::string &Location, const std::string &TxID = {},
                                            Currency Valor = {}) = 0;

    virtual TZarPSP &ZarPSPBancoDoBrasilV1() = 0;
    virtual TZarPSP &ZarPSPBancoDoBrasilV2() = 0;
    virtual TZarPSP &ZarPSPSicoob1() = 0;
    virtual TZarPSP &ZarPSPSantander() = 0;
    virtual TZarPSP &ZarPSPItau() = 0;
    virtual TZarPSP &ZarPSPSicredi() = 0;
    virtual TZarPSP &ZarPSPInter() = 0;
    virtual TZarPSP &ZarPSPBradesco() = 0;
};

} // namespace zel::ferrant

#pragma once

#include "nfe/security/scramble.h"
#include "payments/pix/pix_cd.h"
#include "payments/pix/pix_cob.h"
#include "payments/pix/pix_http.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zel::pix {

class TZarPSP;

enum class TZarPSPScope {
    scCobWrite, scCobRead, scCobVWrite, scCobVRead, scLoteCobVWrite, scLoteCobVRead,
    scPixWrite, scPixRead, scWebhookWrite, scWebhookRead, scPayloadLocationWrite, scPayloadLocationRead
};
using TZarPSPScopes = std::set<TZarPSPScope>;
std::string EscopoComoTextoPadrao(TZarPSPScope scope);
/// Texts of the set's members in enumeration order, joined by single blanks.
std::string TextoDosEscopos(const TZarPSPScopes &scopes);

/// name=value lines of a query or form body.
class TZarQueryParams {
public:
    void Values(const std::string &name, const std::string &value);
    std::string Value(const std::string &name) const;
    void Clear() { m_params.clear(); }
    bool Empty() const { return m_params.empty(); }
    /// name=value pairs joined by "&", both percent-encoded over their
    /// Windows-1252 bytes; letters, digits and ! $ ' ( ) * , - . _ ~ stay.
    std::string AsURL() const;
    static std::string Encode(const std::string &utf8);

private:
    std::vector<std::pair<std::string, std::string>> m_params;
};

/// An endpoint of the PIX API: its path and the problem of its last failure.
class TZarPixEndPoint {
public:
    TZarPixEndPoint(TZarPSP *psp, std::string path);
    virtual ~TZarPixEndPoint() = default;
    TZarPixEndPoint(const TZarPixEndPoint &) = delete;
    TZarPixEndPoint &operator=(const TZarPixEndPoint &) = delete;
    virtual void Clear() { Problema.Clear(); }
    const std::string &EndPoint() const { return m_path; }
    TZarPIXProblema Problema;

protected:
    TZarPSP &m_psp;
    std::string m_path;
};

class TZarPixEndPointPix : public TZarPixEndPoint {
public:
    explicit TZarPixEndPointPix(TZarPSP *psp) : TZarPixEndPoint(psp, "/pix") {}
};

class TZarPixEndPointCobV : public TZarPixEndPoint {
public:
    explicit TZarPixEndPointCobV(TZarPSP *psp) : TZarPixEndPoint(psp, "/cobv") {}
};

/// The immediate charge ("/cob"): creation and query.
class TZarPixEndPointCob : public TZarPixEndPoint {
public:
    explicit TZarPixEndPointCob(TZarPSP *psp);
    void Clear() override;

    /// Creates a charge from CobSolicitada: POST (no TxId) or PUT with the
    /// TxId as one more path segment. True on 201 with CobGerada filled;
    /// False with Problema filled otherwise.
    bool CriarCobrancaImediata(std::string TxId = {});
    /// Reads a charge. True on 200 with CobCompleta filled.
    bool ConsultarCobrancaImediata(std::string TxId, int Revisao = 0);   // by value: callers pass CobGerada.txId
    /// Revises a charge with CobRevisada: PATCH with the TxId as one more
    /// path segment (status REMOVIDA_PELO_USUARIO_RECEBEDOR ends a charge
    /// still awaiting payment). True on 200 with CobGerada filled; False
    /// with Problema filled otherwise (a concluded charge is refused).
    bool RevisarCobrancaImediata(std::string TxId);

    TZarPIXCobSolicitada CobSolicitada;
    TZarPIXCobGerada CobGerada;
    TZarPIXCobRevisada CobRevisada;
    TZarPIXCobCompleta CobCompleta;
    TZarPIXCobsConsultadas CobsConsultadas;
};

using TZarQuandoAcessarEndPoint = std::function<void(const std::string &AEndPoint, std::string &AURL, std::string &AMethod)>;
using TZarQuandoReceberRespostaEndPoint = std::function<void(const std::string &AEndPoint, const std::string &AURL,
                                                              const std::string &AMethod, int &AResultCode,
                                                              std::string &RespostaHttp)>;
using TZarQuandoTransmitirHttp = std::function<void(std::string &AURL, std::string &AMethod,
                                                    std::vector<std::string> &ReqHeaders, std::string &ReqBody)>;
using TZarQuandoReceberRespostaHttp = std::function<void(const std::string &AURL, const std::string &AMethod,
                                                         const std::vector<std::string> &RespHeaders,
                                                         int &AResultCode, std::string &RespostaHttp)>;
using TZarOnAutenticar = std::function<void(std::string &AToken, double &AValidadeToken)>;

/// Base of the bank providers: credentials, token, and every API call over
/// HTTPS with the token as a bearer credential. One HTTP client, no lock.
class TZarPSP {
public:
    explicit TZarPSP(std::string name);
    virtual ~TZarPSP();
    TZarPSP(const TZarPSP &) = delete;
    TZarPSP &operator=(const TZarPSP &) = delete;

    virtual const char *ClassName() const { return "TZarPSP"; }
    const std::string &Name() const { return m_name; }

    TZarPixCD *ZarPixCD() const { return fPixCD; }
    void SetZarPixCD(TZarPixCD *pixCD);

    const std::string &ChavePIX() const { return fChavePIX; }
    void SetChavePIX(const std::string &value);
    TZarPIXTipoChave TipoChave() const { return fTipoChave; }
    TZarPSPScopes Scopes{TZarPSPScope::scCobWrite, TZarPSPScope::scCobRead, TZarPSPScope::scPixWrite,
                         TZarPSPScope::scPixRead};

    TZarQuandoTransmitirHttp QuandoTransmitirHttp;
    TZarQuandoReceberRespostaHttp QuandoReceberRespostaHttp;
    TZarOnAutenticar OnAntesAutenticar;
    TZarOnAutenticar OnDepoisAutenticar;

    bool Autenticado() const { return fpAutenticado; }
    double ValidadeToken() const { return fpValidadeToken; }
    TZarPixEndPointPix &epPix() { return *fepPix; }
    TZarPixEndPointCob &epCob() { return *fepCob; }
    TZarPixEndPointCobV &epCobV() { return *fepCobV; }
    PixHttpClient &Http() { return *fHttpSend; }
    bool IsBacen() const { return fpIsBacen; }

    /// Seconds before the token's validity ends at which it is renewed; 0
    /// uses a token right up to its end.
    int MargemRenovacaoToken = 30;

    /// Hosts by role ("https://host[:port]"), per bank and environment;
    /// PapeisDeHost lists the roles a provider reads.
    std::map<std::string, std::string> Hosts;
    virtual std::vector<std::string> PapeisDeHost() const { return {}; }
    /// The bank's name in settings: the class name without "TZarPSP"
    /// ("BancoDoBrasil", "Itau", ...).
    std::string NomeDoBanco() const;

    /// Why the last exchange got no answer from the bank (connection, TLS,
    /// time-out, a credential that cannot be opened); empty when the bank
    /// answered, whatever its status.
    const std::string &FalhaDeTransporte() const { return fpFalhaTransporte; }

    virtual void Autenticar();
    void VerificarAutenticacao();
    void VerificarValidadeToken();
    void RenovarToken();
    void Clear();

    // Credentials: held only scrambled.
    std::string ClientID() const { return fClientID.get(); }
    virtual void SetClientID(const std::string &value);
    std::string ClientSecret() const { return fClientSecret.get(); }
    virtual void SetClientSecret(const std::string &value);

protected:
    friend class TZarPixEndPointCob;
    friend class TZarPixCD;

    std::string Host(const std::string &role) const;
    /// The token host of a bank that serves its token beside its API: the
    /// token role when it is set, else the API's.
    std::string HostOu(const std::string &role, const std::string &fallbackRole) const;

    virtual std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente);
    virtual void ConfigurarHTTP();
    virtual void ConfigurarProxy();
    virtual void ConfigurarTimeOut();
    virtual void ConfigurarHeaders(const std::string &method, const std::string &url);
    virtual void ConfigurarAutenticacao(const std::string &method, const std::string &endpoint);
    virtual void AjustarParametrosDeRota(const std::string &method, const std::string &endpoint) {}
    virtual void AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint) {}
    virtual void AjustarCorpo(const std::string &method, const std::string &endpoint, std::string &body) {}
    virtual void LimparHTTP();
    virtual void PrepararHTTP();
    virtual bool AcessarEndPoint(const std::string &method, const std::string &endpoint, int &resultCode,
                                 std::string &respostaHttp);
    virtual std::string CalcularURLEndPoint(const std::string &method, const std::string &endpoint);
    virtual std::string CalcularCaminho(const std::string &method, const std::string &endpoint);
    virtual std::string EscopoComoTexto(TZarPSPScope scope) { return EscopoComoTextoPadrao(scope); }
    virtual bool TransmitirHttp(const std::string &method, const std::string &url, int &resultCode,
                                std::string &respostaHttp);
    virtual void TratarRetornoComErro(int resultCode, const std::string &respostaHttp, TZarPIXProblema &problema);
    virtual void CompletarProblema(int resultCode, const std::string &respostaHttp, TZarPIXProblema &problema);

    /// The common token request: the form body, POST to the token URL,
    /// "access_token" and "expires_in" of a 200 answer.
    void AutenticarComCorpo(const std::string &tokenURL, const TZarQueryParams &corpo);
    /// Reads a 200 token answer; the parsed object is returned for checks.
    Json LerRespostaToken(const std::string &resposta);
    /// A token request answered with something other than 200: a status a
    /// retry can cure raises EZarPixTokenIndisponivel, any other (400, 401,
    /// 403: the credentials refused) the plain HTTP error.
    [[noreturn]] void FalharToken(int code, const std::string &tokenURL);
    [[noreturn]] void Falhar(const std::string &message);
    [[noreturn]] void DispararExcecao(const std::string &message);

    /// Logs when the component's NivelLog reaches the level, masked.
    void Log(const std::string &line, int level);
    int NivelLog() const;
    bool Logar(int level) const { return NivelLog() >= level; }
    /// The line with every credential of the provider replaced by the mask.
    virtual std::string Mascarar(const std::string &line) const;
    virtual std::vector<std::string> Segredos() const;
    void ExigirComponente() const;
    void MarcarNaoAutenticado() { fpAutenticado = false; }
    std::string TextoEscopos();

    std::string fChavePIX;
    std::vector<std::string> fURLPathParams;
    TZarQueryParams fURLQueryParams;
    nfe::ScrambledSecret fClientID, fClientSecret;
    TZarPIXTipoChave fTipoChave = TZarPIXTipoChave::tchNenhuma;
    std::unique_ptr<TZarPixEndPointPix> fepPix;
    std::unique_ptr<TZarPixEndPointCob> fepCob;
    std::unique_ptr<TZarPixEndPointCobV> fepCobV;
    TZarPixCD *fPixCD = nullptr;
    std::unique_ptr<PixHttpClient> fHttpSend;
    bool fpIsBacen = true;
    bool fpAutenticado = false;
    std::string fpToken;
    double fpValidadeToken = 0;
    std::string fpFalhaTransporte;
    TZarQuandoAcessarEndPoint fpQuandoAcessarEndPoint;
    TZarQuandoReceberRespostaEndPoint fpQuandoReceberRespostaEndPoint;

private:
    friend class TZarPixCD;
    std::string m_name;
    std::string m_attachedClassName;   // for the log line when it goes: a destructor no longer knows it
};

/// A provider with TLS client credentials: a PFX, or a certificate and a
/// private key, each from contents or from a file (one source at a time).
class TZarPSPCertificate : public TZarPSP {
public:
    using TZarPSP::TZarPSP;
    const char *ClassName() const override { return "TZarPSPCertificate"; }

    const std::string &ArquivoCertificado() const { return m_arquivoCertificado; }
    void SetArquivoCertificado(const std::string &value);
    const std::string &ArquivoChavePrivada() const { return m_arquivoChavePrivada; }
    void SetArquivoChavePrivada(const std::string &value);
    const std::string &ArquivoPFX() const { return m_arquivoPFX; }
    void SetArquivoPFX(const std::string &value);
    const std::string &Certificado() const { return m_certificado; }
    void SetCertificado(const std::string &value);
    const std::string &ChavePrivada() const { return m_chavePrivada; }
    void SetChavePrivada(const std::string &value);
    const std::string &PFX() const { return m_pfx; }
    void SetPFX(const std::string &value);
    std::string SenhaPFX() const { return m_senhaPFX.get(); }
    void SetSenhaPFX(const std::string &value) { m_senhaPFX.set(value); }

    virtual bool UsaPFX() const { return !m_pfx.empty() || !m_arquivoPFX.empty(); }
    virtual bool UsaCertificado() const { return !m_certificado.empty() || !m_arquivoCertificado.empty(); }
    virtual bool UsaChavePrivada() const { return !m_chavePrivada.empty() || !m_arquivoChavePrivada.empty(); }

protected:
    void ConfigurarHeaders(const std::string &method, const std::string &url) override;
    std::vector<std::string> Segredos() const override;
    /// Whether the TLS credentials are presented on this URL.
    virtual bool ApresentarCertificado(const std::string &url) const { return true; }

private:
    std::string m_arquivoCertificado, m_arquivoChavePrivada, m_arquivoPFX;
    std::string m_certificado, m_chavePrivada, m_pfx;
    nfe::ScrambledSecret m_senhaPFX;
};

} // namespace zel::pix

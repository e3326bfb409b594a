/*
 * Adapts the common PIX client to seven banks, each a subclass of TZarPSPCertificate that
 * overrides only where its API departs from the base. Autenticar obtains the token, in most
 * classes by filling a form body and handing it to AutenticarComCorpo, while ObterURLAmbiente
 * gives the API root for the environment. The constructors of some classes install two callbacks:
 * one rewrites URL or method before a call, the other rewrites status or body after it. These make
 * a bank's deviations look like the standard answers the endpoint classes expect, for instance 201
 * for a created charge. Hosts come from the settings by role name, so only paths are fixed here.
 */
#include "payments/pix/psp_bancos.h"

#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/text.h"

namespace zel::pix {

namespace {

// A provider with no component attached counts as not in production, so its token requests go to
// the test hosts. Preproduction also yields false.
bool isProducao(TZarPixCD *pixCD)
{
    return pixCD != nullptr && pixCD->Ambiente == TZarPixCDAmbiente::ambProducao;
}

// The pair is converted to Windows-1252 before Base64, so an accented letter is encoded as one
// byte and not as its two UTF-8 bytes. Id "ab" with secret "cd" gives "ab:cd" and so
// "Authorization: Basic YWI6Y2Q=".
std::string basicCredentials(const std::string &id, const std::string &secret)
{
    return "Authorization: Basic " + EncodeBase64(Utf8ToCp1252(id + ":" + secret));
}

// Works on the raw text, so it changes every occurrence, inside JSON values as well as in field
// names. The search resumes after the inserted text, which keeps a replacement containing the
// searched text from being replaced again. The searched text must not be empty, or the loop would
// never end.
void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Holds only the grant type; each caller adds the credentials or scope its bank wants in the body.
TZarQueryParams grantBody()
{
    TZarQueryParams body;
    body.Values("grant_type", "client_credentials");
    return body;
}

} // namespace

// Banco do Brasil ------------------------------------------------------------

TZarPSPBancoDoBrasil::TZarPSPBancoDoBrasil(std::string name) : TZarPSPCertificate(std::move(name))
{
    // Capturing this is sound because providers cannot be copied, so the callback stays with the
    // object it was made for. Version 1 creates charges with PUT, hence the changed method. The
    // other version needs TLS credentials in production: either a PFX, or both certificate and
    // key. A certificate without its key and without a PFX raises the exception before anything is
    // sent.
    fpQuandoAcessarEndPoint = [this](const std::string &endpoint, std::string &url, std::string &method) {
        if (BBAPIVersao == TZarBBAPIVersao::apiVersao1) {
            if (method == "POST")
                method = "PUT";
        } else if (isProducao(fPixCD) && !UsaPFX() && (!UsaCertificado() || !UsaChavePrivada())) {
            DispararExcecao("Certificado e/ou Chave Privada não informados");
        }
    };
    // Brings this bank's successful answers to the statuses and field names that the endpoint
    // classes check.
    fpQuandoReceberRespostaEndPoint = [this](const std::string &endpoint, const std::string &url,
                                             const std::string &method, int &code, std::string &resposta) {
        // A GET on "/cob" whose URL contains "inicio" is a query by period; any status but 200 is
        // reported as an operation the provider does not offer, instead of as a problem of the
        // charge.
        if (method == "GET" && endpoint == "/cob" && url.find("inicio") != std::string::npos && code != 200)
            throw EZarPixException("Endpoint não implementado pelo PSP");
        // Error statuses must leave here untouched, since the lines below assign a success code
        // without looking at the one received.
        if (code != 200 && code != 201)
            return;
        // CriarCobrancaImediata accepts only 201, so a PUT answered with 200 would otherwise count
        // as a failed creation.
        if (method == "PUT" && (endpoint == "/cob" || endpoint == "/cobv" || endpoint == "/pix"))
            code = 201;
        // The test environment delivers the copy-and-paste code under another field name; renaming
        // it in the text lets the ordinary reader find it.
        if (fPixCD != nullptr && fPixCD->Ambiente == TZarPixCDAmbiente::ambTeste && endpoint == "/cob")
            replaceAll(resposta, "textoImagemQRcode", "pixCopiaECola");
        // The opposite case to PUT: RevisarCobrancaImediata succeeds only on 200, so a 201 is
        // lowered.
        if (method == "PATCH" && endpoint == "/cob")
            code = 200;
    };
}

// Every role passed to Host in this class must be in this list, as settings learn from it which
// hosts to supply. Production has separate API hosts for the two versions, while the test
// environment uses one for both.
std::vector<std::string> TZarPSPBancoDoBrasil::PapeisDeHost() const
{
    return {"oauth.producao", "oauth.homologacao", "api.producao", "pixapi.producao", "api.homologacao"};
}

// The application key travels in the query string and so shows up in URLs; listing it here has it
// masked in log lines.
std::vector<std::string> TZarPSPBancoDoBrasil::Segredos() const
{
    std::vector<std::string> secrets = TZarPSPCertificate::Segredos();
    secrets.push_back(DeveloperApplicationKey);
    return secrets;
}

// In production the API version selects the host as well as the path; elsewhere it selects only
// the path. Preproduction is served by the test host.
std::string TZarPSPBancoDoBrasil::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    const bool v1 = BBAPIVersao == TZarBBAPIVersao::apiVersao1;
    if (ambiente == TZarPixCDAmbiente::ambProducao)
        return v1 ? Host("api.producao") + "/pix/v1" : Host("pixapi.producao") + "/pix/v2";
    return Host("api.homologacao") + (v1 ? "/pix/v1" : "/pix/v2");
}

// Credentials go in a Basic header and only grant type and scope in the body. The header is added
// after LimparHTTP has reset the client, and that order must stay.
void TZarPSPBancoDoBrasil::Autenticar()
{
    LimparHTTP();
    const std::string url =
        Host(isProducao(fPixCD) ? "oauth.producao" : "oauth.homologacao") + "/oauth/token";
    Http().Headers.push_back(basicCredentials(ClientID(), ClientSecret()));
    TZarQueryParams body = grantBody();
    body.Values("scope", TextoEscopos());
    AutenticarComCorpo(url, body);
}

// The base headers come first; the partner CNPJ is added only when the component has one
// configured.
void TZarPSPBancoDoBrasil::ConfigurarHeaders(const std::string &method, const std::string &url)
{
    TZarPSPCertificate::ConfigurarHeaders(method, url);
    if (fPixCD != nullptr && !fPixCD->DadosAutomacao.CNPJSoftwareHouse.empty())
        Http().Headers.push_back("x-bb-portal-devx-cnpj-parceiro:" + fPixCD->DadosAutomacao.CNPJSoftwareHouse);
}

void TZarPSPBancoDoBrasil::AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint)
{
    if (!DeveloperApplicationKey.empty())
        fURLQueryParams.Values("gw-dev-app-key", DeveloperApplicationKey);
}

// Version 1 wants a trailing slash on the bare "/cob" path, and a different resource for creating
// charges in the test environment. There a PUT on "/cob" becomes "/cobqrcode/", while a GET
// becomes "/cob/". A path that the base has extended with further segments no longer equals "/cob"
// and is returned unchanged.
std::string TZarPSPBancoDoBrasil::CalcularCaminho(const std::string &method, const std::string &endpoint)
{
    std::string path = TZarPSPCertificate::CalcularCaminho(method, endpoint);
    if (BBAPIVersao != TZarBBAPIVersao::apiVersao1 || path != "/cob")
        return path;
    if ((method == "POST" || method == "PUT") && fPixCD != nullptr && fPixCD->Ambiente == TZarPixCDAmbiente::ambTeste)
        path = "/cobqrcode";
    return path + "/";
}

// Recognises two error formats particular to this bank by searching for their field names in the
// text, and leaves any other body to the base class. "ocorrencia" takes precedence when both names
// occur.
void TZarPSPBancoDoBrasil::TratarRetornoComErro(int resultCode, const std::string &respostaHttp,
                                                TZarPIXProblema &problema)
{
    const bool ocorrencia = respostaHttp.find("\"ocorrencia\"") != std::string::npos;
    const bool statusCode = !ocorrencia && respostaHttp.find("\"statusCode\"") != std::string::npos;
    if (!ocorrencia && !statusCode) {
        TZarPSPCertificate::TratarRetornoComErro(resultCode, respostaHttp, problema);
        return;
    }
    if (Logar(3))
        Log("TratarRetornoComErro( " + std::to_string(resultCode) + " )", 3);
    problema.Clear();
    try {
        const Json json = ParseJsonObject(respostaHttp);
        if (ocorrencia) {
            const auto erros = json.find("erros");
            // Only the first entry of the array is reported. An entry with ocorrencia "X", codigo
            // "12" and mensagem "m" gives title "X", status 12 and detail "m"; a codigo that is
            // not a number gives status -1.
            if (erros != json.end() && erros->is_array() && !erros->empty() && erros->front().is_object()) {
                const Json &erro = erros->front();
                problema.title = json_read::Texto(erro, "ocorrencia");
                std::int64_t codigo = 0;
                problema.status = TryStrToInt64(Trim(json_read::Texto(erro, "codigo")), codigo)
                                      ? static_cast<int>(codigo)
                                      : -1;
                problema.detail = json_read::Texto(erro, "mensagem");
            }
        } else {
            problema.title = json_read::Texto(json, "error");
            problema.status = static_cast<int>(json_read::Inteiro(json, "statusCode"));
            problema.detail = json_read::Texto(json, "message");
        }
    } catch (...) {
        // An unreadable body: completed from the HTTP answer below.
    }
    // An empty title is the sign that nothing usable was read, whether through a parse failure, an
    // empty array or a missing field; the problem is then completed from the HTTP status and body.
    if (problema.title.empty())
        CompletarProblema(resultCode, respostaHttp, problema);
}

// Itaú -----------------------------------------------------------------------

TZarPSPItau::TZarPSPItau(std::string name) : TZarPSPCertificate(std::move(name)) {}

// "portal" serves both the token and the API outside production, which is why there is no separate
// token role for the sandbox.
std::vector<std::string> TZarPSPItau::PapeisDeHost() const
{
    return {"token.producao", "portal", "api.producao"};
}

std::string TZarPSPItau::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    if (ambiente == TZarPixCDAmbiente::ambProducao)
        return Host("api.producao") + "/pix_recebimentos/v2";
    return Host("portal") + "/sandboxapi/pix_recebimentos_ext_v2/v2";
}

// Host and token path both change with the environment, but the body is the same: id and secret
// are sent as form fields, without a scope.
void TZarPSPItau::Autenticar()
{
    LimparHTTP();
    const std::string url =
        isProducao(fPixCD) ? Host("token.producao") + "/as/token.oauth2" : Host("portal") + "/api/jwt";
    TZarQueryParams body = grantBody();
    body.Values("client_id", ClientID());
    body.Values("client_secret", ClientSecret());
    AutenticarComCorpo(url, body);
}

void TZarPSPItau::ConfigurarHeaders(const std::string &method, const std::string &url)
{
    TZarPSPCertificate::ConfigurarHeaders(method, url);
    // A configured correlation id is repeated on each request; when it is blank, every call gets a
    // fresh GUID. In the test environment the token is also sent in a header of its own, once
    // there is one.
    const std::string correlation = Trim(xCorrelationID);
    Http().Headers.push_back("x-correlationID: " + (correlation.empty() ? NovoGUID() : correlation));
    if (fPixCD != nullptr && fPixCD->Ambiente == TZarPixCDAmbiente::ambTeste && !fpToken.empty())
        Http().Headers.push_back("x-sandbox-token: " + fpToken);
}

// Lets a test choose the status the sandbox should answer with; when empty, the parameter is left
// out.
void TZarPSPItau::AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint)
{
    if (!SandboxStatusCode.empty())
        fURLQueryParams.Values("status_code", SandboxStatusCode);
}

// The TLS credentials are withheld outside production, and in production on URLs containing
// "/solicitacao".
bool TZarPSPItau::ApresentarCertificado(const std::string &url) const
{
    return isProducao(fPixCD) && url.find("/solicitacao") == std::string::npos;
}

// Santander ------------------------------------------------------------------

TZarPSPSantander::TZarPSPSantander(std::string name) : TZarPSPCertificate(std::move(name))
{
    // This bank creates charges only by PUT with a TxId in the path, so a POST without one is
    // given a newly generated id. A PATCH goes to version 2 of the API: "/api/v1/cob/ID" becomes
    // "/api/v2/cob/ID". Neither callback uses provider state, so nothing is captured.
    fpQuandoAcessarEndPoint = [](const std::string &endpoint, std::string &url, std::string &method) {
        if (method == "POST" && endpoint == "/cob") {
            method = "PUT";
            url += "/" + NovoTxId();
        } else if (method == "PATCH" && (endpoint == "/cob" || endpoint == "/cobv")) {
            replaceAll(url, "/api/v1", "/api/v2");
        }
    };
    // Raises 200 to 201 for a creation by POST, because CriarCobrancaImediata treats only 201 as
    // success.
    fpQuandoReceberRespostaEndPoint = [](const std::string &endpoint, const std::string &, const std::string &method,
                                         int &code, std::string &) {
        if (code == 200 && method == "POST" && endpoint == "/cob")
            code = 201;
    };
}

std::vector<std::string> TZarPSPSantander::PapeisDeHost() const
{
    return {"producao", "preproducao", "sandbox", "oauth.producao", "oauth.preproducao", "oauth.sandbox"};
}

// The consumer key is stored as the client id. Dropping the authenticated state keeps a token
// obtained with the former key from being used with the new one; SetConsumerSecret does the same.
void TZarPSPSantander::SetConsumerKey(const std::string &value)
{
    SetClientID(value);
    MarcarNaoAutenticado();
}

void TZarPSPSantander::SetConsumerSecret(const std::string &value)
{
    SetClientSecret(value);
    MarcarNaoAutenticado();
}

// Unlike the other banks here, preproduction has a host of its own. The test case leaves the
// switch so that the final return serves it and every path returns a URL.
std::string TZarPSPSantander::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    switch (ambiente) {
    case TZarPixCDAmbiente::ambProducao: return Host("producao") + "/api/v1";
    case TZarPixCDAmbiente::ambPreProducao: return Host("preproducao") + "/api/v1";
    case TZarPixCDAmbiente::ambTeste: break;
    }
    return Host("sandbox") + "/api/v1/sandbox";
}

// Makes the token request itself instead of calling AutenticarComCorpo, because it needs the
// parsed answer to compare the client id. The grant type goes in the query string and the
// credentials in the form body. With no component attached, the sandbox is used.
void TZarPSPSantander::Autenticar()
{
    LimparHTTP();
    const TZarPixCDAmbiente ambiente = fPixCD != nullptr ? fPixCD->Ambiente : TZarPixCDAmbiente::ambTeste;
    std::string url;
    switch (ambiente) {
    case TZarPixCDAmbiente::ambProducao: url = HostOu("oauth.producao", "producao") + "/oauth/token"; break;
    case TZarPixCDAmbiente::ambPreProducao: url = HostOu("oauth.preproducao", "preproducao") + "/oauth/token"; break;
    case TZarPixCDAmbiente::ambTeste: url = HostOu("oauth.sandbox", "sandbox") + "/sandbox/oauth/token"; break;
    }
    url += "?grant_type=client_credentials";
    TZarQueryParams body;
    body.Values("client_id", ClientID());
    body.Values("client_secret", ClientSecret());
    Http().Document = body.AsURL();
    Http().MimeType = "application/x-www-form-urlencoded";
    int code = 0;
    std::string resposta;
    // A false result means no answer arrived, so the transport failure is reported; an answer with
    // another status goes to FalharToken, which separates temporary failures from refused
    // credentials. Neither call returns.
    if (!TransmitirHttp("POST", url, code, resposta))
        Falhar("Erro HTTP: " + std::to_string(code) + ", Metodo: POST, URL: " + url + " - " + FalhaDeTransporte());
    if (code != 200)
        FalharToken(code, url);
    const Json json = LerRespostaToken(resposta);
    // A token issued for another client id must not be used. LerRespostaToken has already accepted
    // the answer by now, so the state and the token are both undone before the exception is
    // raised.
    if (Trim(json_read::Texto(json, "client_id")) != ClientID()) {
        MarcarNaoAutenticado();
        fpToken.clear();
        Falhar("Cliente_Id diferente do Informado");
    }
}

// Sicoob ---------------------------------------------------------------------

TZarPSPSicoob::TZarPSPSicoob(std::string name) : TZarPSPCertificate(std::move(name))
{
    // The copy-and-paste code of a created charge arrives as "brcode" and is renamed to the
    // standard field; this happens only on 201, so other answers keep their text. A PUT on "/pix"
    // answered with 200 is raised to 201.
    fpQuandoReceberRespostaEndPoint = [](const std::string &endpoint, const std::string &, const std::string &method,
                                         int &code, std::string &resposta) {
        if (code == 201
            && (((method == "POST" || method == "PUT") && endpoint == "/cob") || (method == "PUT" && endpoint == "/cobv")))
            replaceAll(resposta, "brcode", "pixCopiaECola");
        if (code == 200 && method == "PUT" && endpoint == "/pix")
            code = 201;
    };
}

std::vector<std::string> TZarPSPSicoob::PapeisDeHost() const
{
    return {"auth.producao", "api.producao", "sandbox"};
}

// The sandbox token is a setting used directly as the bearer token, so it is masked like the other
// credentials.
std::vector<std::string> TZarPSPSicoob::Segredos() const
{
    std::vector<std::string> secrets = TZarPSPCertificate::Segredos();
    secrets.push_back(TokenSandbox);
    return secrets;
}

std::string TZarPSPSicoob::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    if (ambiente == TZarPixCDAmbiente::ambProducao)
        return Host("api.producao") + "/pix/api/v2";
    return Host("sandbox") + "/sicoob/sandbox/pix/api/v2";
}

// Outside production no request is made: the configured sandbox token is taken as it is, and a
// blank one raises an error. In production the body carries the client id and scope but no secret.
void TZarPSPSicoob::Autenticar()
{
    if (!isProducao(fPixCD)) {
        if (Trim(TokenSandbox).empty())
            Falhar("Access Token para o ambiente Sandbox não foi informado!");
        fpToken = Trim(TokenSandbox);
        // Dates count in days, so 1.0 is one day. When it runs out, the same configured token is
        // simply taken again.
        fpValidadeToken = Now() + 1.0;   // 86400 seconds
        fpAutenticado = true;
        return;
    }
    LimparHTTP();
    const std::string url = Host("auth.producao") + "/auth/realms/cooperado/protocol/openid-connect/token";
    TZarQueryParams body = grantBody();
    body.Values("client_id", ClientID());
    body.Values("scope", TextoEscopos());
    AutenticarComCorpo(url, body);
}

// The client id accompanies each request as a header besides the bearer token, and is left out
// when none is set.
void TZarPSPSicoob::ConfigurarHeaders(const std::string &method, const std::string &url)
{
    TZarPSPCertificate::ConfigurarHeaders(method, url);
    if (!ClientID().empty())
        Http().Headers.push_back("client_id: " + ClientID());
}

void TZarPSPSicoob::AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint)
{
    if (!SandboxStatusCode.empty())
        fURLQueryParams.Values("status_code", SandboxStatusCode);
}

// Sicredi --------------------------------------------------------------------

TZarPSPSicredi::TZarPSPSicredi(std::string name) : TZarPSPCertificate(std::move(name))
{
    // Only a PUT on "/pix" needs its status raised; the charge endpoints pass through unchanged.
    fpQuandoReceberRespostaEndPoint = [](const std::string &endpoint, const std::string &, const std::string &method,
                                         int &code, std::string &) {
        if (code == 200 && method == "PUT" && endpoint == "/pix")
            code = 201;
    };
}

std::vector<std::string> TZarPSPSicredi::PapeisDeHost() const
{
    return {"api.producao", "api.homologacao", "oauth.producao", "oauth.homologacao"};
}

std::string TZarPSPSicredi::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    return Host(ambiente == TZarPixCDAmbiente::ambProducao ? "api.producao" : "api.homologacao") + "/api/v2";
}

// Sends the credentials in a Basic header and the scope in the body. HostOu falls back to the API
// host when no separate token host is configured, so the "oauth" roles are optional.
void TZarPSPSicredi::Autenticar()
{
    LimparHTTP();
    const std::string url = isProducao(fPixCD) ? HostOu("oauth.producao", "api.producao") + "/oauth/token"
                                               : HostOu("oauth.homologacao", "api.homologacao") + "/oauth/token";
    Http().Headers.push_back(basicCredentials(ClientID(), ClientSecret()));
    TZarQueryParams body = grantBody();
    body.Values("scope", TextoEscopos());
    AutenticarComCorpo(url, body);
}

void TZarPSPSicredi::AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint)
{
    if (!SandboxStatusCode.empty())
        fURLQueryParams.Values("status_code", SandboxStatusCode);
}

// Inter ----------------------------------------------------------------------

TZarPSPInter::TZarPSPInter(std::string name) : TZarPSPCertificate(std::move(name)) {}

std::vector<std::string> TZarPSPInter::PapeisDeHost() const
{
    return {"producao", "sandbox", "oauth.producao", "oauth.sandbox"};
}

std::string TZarPSPInter::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    return Host(ambiente == TZarPixCDAmbiente::ambProducao ? "producao" : "sandbox") + "/pix/v2";
}

// Everything goes in the form body here: id, secret and scope, with no Authorization header added.
// The token path carries its own version, "/oauth/v2/token", and falls back to the API host if no
// token host is set.
void TZarPSPInter::Autenticar()
{
    LimparHTTP();
    const std::string url = isProducao(fPixCD) ? HostOu("oauth.producao", "producao") + "/oauth/v2/token"
                                               : HostOu("oauth.sandbox", "sandbox") + "/oauth/v2/token";
    TZarQueryParams body = grantBody();
    body.Values("client_id", ClientID());
    body.Values("client_secret", ClientSecret());
    body.Values("scope", TextoEscopos());
    AutenticarComCorpo(url, body);
}

// Bradesco -------------------------------------------------------------------

TZarPSPBradesco::TZarPSPBradesco(std::string name) : TZarPSPCertificate(std::move(name))
{
    // A due-date charge created by PUT on "/cobv" may be answered with 200, which is raised to the
    // 201 that stands for creation.
    fpQuandoReceberRespostaEndPoint = [](const std::string &endpoint, const std::string &, const std::string &method,
                                         int &code, std::string &) {
        if (code == 200 && method == "PUT" && endpoint == "/cobv")
            code = 201;
    };
}

std::vector<std::string> TZarPSPBradesco::PapeisDeHost() const
{
    return {"producao", "homologacao", "oauth.producao", "oauth.homologacao"};
}

std::string TZarPSPBradesco::ObterURLAmbiente(TZarPixCDAmbiente ambiente)
{
    return Host(ambiente == TZarPixCDAmbiente::ambProducao ? "producao" : "homologacao") + "/v2";
}

// Hands id and secret to the HTTP client as user name and password instead of building the header
// here, and sends only the grant type in the body. They are set after LimparHTTP, so that the
// reset does not come between setting and sending them.
void TZarPSPBradesco::Autenticar()
{
    LimparHTTP();
    const std::string url = isProducao(fPixCD) ? HostOu("oauth.producao", "producao") + "/oauth/token"
                                               : HostOu("oauth.homologacao", "homologacao") + "/oauth/token";
    Http().UserName = ClientID();
    Http().Password = ClientSecret();
    Http().Protocol = "1.1";
    AutenticarComCorpo(url, grantBody());
}

} // namespace zel::pix

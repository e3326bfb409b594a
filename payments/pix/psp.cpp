/*
 * Runs one authenticated conversation with a bank's PIX service: it builds URLs, headers and
 * bodies, obtains and renews the token, sends over libcurl-style HTTP and turns error answers into
 * a problem record. A charge call serialises its request schema, calls PrepararHTTP, adds path and
 * query parameters, then goes through AcessarEndPoint to TransmitirHttp and reads the answer into
 * another schema. The token request uses the same HTTP client through TransmitirHttp, so
 * authentication has to finish before the real request is filled in. The endpoints share the
 * provider's client, parameter lists and token state, so one provider handles one request at a
 * time. Log lines written through Log are masked first, and the certificate class adds TLS
 * credentials for each send.
 */
#include "payments/pix/psp.h"

#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/text.h"
#include "nfe/security/crypto_runtime.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zel::pix {

namespace {

constexpr int kMaxRedirects = 10;   // the counter is checked before each follow: 11 at most
constexpr double kSecondsPerDay = 86400.0;

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWithNoCase(const std::string &text, const std::string &prefix)
{
    return lower(text.substr(0, prefix.size())) == prefix;
}

struct UrlParts {
    std::string scheme, host, port;
};

// Scheme and host come back in lower case, and a URL without a port gets its scheme's default one.
// An https URL with no port and the same URL with :443 therefore compare as equal in
// redirectTarget. On a URL that does not parse the result is false and the parts keep what they
// held.
bool splitUrl(const std::string &url, UrlParts &parts)
{
    CURLU *handle = curl_url();
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    const auto get = [&](CURLUPart part, std::string &out, unsigned flags) {
        char *value = nullptr;
        if (ok && curl_url_get(handle, part, &value, flags) == CURLUE_OK) {
            // libcurl allocates the text it returns, so it is copied into the string and released
            // with curl_free.
            out = value;
            curl_free(value);
        }
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    curl_url_cleanup(handle);
    parts.scheme = lower(parts.scheme);
    parts.host = lower(parts.host);
    return ok;
}

/// The next URL of a redirect, or false when it is not followed: only a
/// relative location, or an https URL on the same host and port, is.
bool redirectTarget(const std::string &current, const std::string &location, std::string &next)
{
    if (location.empty() || startsWithNoCase(location, "www."))
        return false;
    CURLU *handle = curl_url();
    // Setting a second URL on the same handle resolves it against the first: with a current path
    // of /a/b, the location "c" gives /a/c on the same host, while a full URL replaces the first
    // one.
    bool ok = curl_url_set(handle, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK
              && curl_url_set(handle, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK;
    char *value = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_URL, &value, 0) == CURLUE_OK) {
        next = value;
        curl_free(value);
    } else {
        ok = false;
    }
    curl_url_cleanup(handle);
    // The comparison is made on the resolved URL, so a relative location passes by inheriting host
    // and port, though it still fails when the current scheme is not https.
    UrlParts from, to;
    return ok && splitUrl(current, from) && splitUrl(next, to) && to.scheme == "https" && to.host == from.host
           && to.port == from.port;
}

std::string joinLines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\r\n";
    return out;
}

std::string stripTrailingSlashes(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string EscopoComoTextoPadrao(TZarPSPScope scope)
{
    switch (scope) {
    case TZarPSPScope::scCobWrite: return "cob.write";
    case TZarPSPScope::scCobRead: return "cob.read";
    case TZarPSPScope::scCobVWrite: return "cobv.write";
    case TZarPSPScope::scCobVRead: return "cobv.read";
    case TZarPSPScope::scLoteCobVWrite: return "lotecobv.write";
    case TZarPSPScope::scLoteCobVRead: return "lotecobv.read";
    case TZarPSPScope::scPixWrite: return "pix.write";
    case TZarPSPScope::scPixRead: return "pix.read";
    case TZarPSPScope::scWebhookWrite: return "webhook.write";
    case TZarPSPScope::scWebhookRead: return "webhook.read";
    case TZarPSPScope::scPayloadLocationWrite: return "payloadlocation.write";
    case TZarPSPScope::scPayloadLocationRead: return "payloadlocation.read";
    }
    return {};
}

std::string TextoDosEscopos(const TZarPSPScopes &scopes)
{
    std::string out;
    for (TZarPSPScope scope : scopes)   // the set is ordered as the enumeration
        out += (out.empty() ? "" : " ") + EscopoComoTextoPadrao(scope);
    return out;
}

// Setting a name again replaces its value in place, so a name occurs once and the parameters keep
// the order in which they were first set.
void TZarQueryParams::Values(const std::string &name, const std::string &value)
{
    for (auto &[key, current] : m_params)
        if (key == name) {
            current = value;
            return;
        }
    m_params.emplace_back(name, value);
}

std::string TZarQueryParams::Value(const std::string &name) const
{
    for (const auto &[key, value] : m_params)
        if (key == name)
            return value;
    return {};
}

// Escapes the Windows-1252 bytes of the text, not its UTF-8 bytes: "ã" becomes "%E3" and not
// "%C3%A3", and a blank becomes "%20", not "+". The same encoding serves path parameters, query
// strings and form bodies.
std::string TZarQueryParams::Encode(const std::string &utf8)
{
    static const std::string kept = "!$'()*,-._~";
    std::string out;
    for (unsigned char c : Utf8ToCp1252(utf8)) {
        // isalnum depends on the C locale and may accept accented bytes; the 0x80 limit makes sure
        // those are escaped under any locale.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (kept.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            // Exactly enough for "%", two hexadecimal digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Also produces the form body of the token request. A parameter with an empty name is left out,
// while an empty value is still sent as "name=".
std::string TZarQueryParams::AsURL() const
{
    std::string out;
    for (const auto &[name, value] : m_params) {
        if (name.empty())
            continue;
        if (!out.empty())
            out += '&';
        out += Encode(name) + "=" + Encode(value);
    }
    return out;
}

TZarPixEndPoint::TZarPixEndPoint(TZarPSP *psp, std::string path) : m_psp(*psp), m_path(std::move(path))
{
    if (psp == nullptr)
        throw EZarPixException("Componente ZarPSP não atribuido");
}

TZarPixEndPointCob::TZarPixEndPointCob(TZarPSP *psp) : TZarPixEndPoint(psp, "/cob")
{
    const bool isBacen = psp->IsBacen();
    // The casts give the braced list a single element type, since the five schemas are of
    // different classes. The flag is copied once, at construction.
    for (TZarPIXSchema *schema : {static_cast<TZarPIXSchema *>(&CobSolicitada), static_cast<TZarPIXSchema *>(&CobGerada),
                                  static_cast<TZarPIXSchema *>(&CobRevisada), static_cast<TZarPIXSchema *>(&CobCompleta),
                                  static_cast<TZarPIXSchema *>(&CobsConsultadas)})
        schema->IsBacen = isBacen;
}

// Empties the request schemas as well as the answers, so a caller must serialise its request
// before calling it.
void TZarPixEndPointCob::Clear()
{
    TZarPixEndPoint::Clear();
    CobSolicitada.Clear();
    CobGerada.Clear();
    CobRevisada.Clear();
    CobCompleta.Clear();
    CobsConsultadas.Clear();
}

// Creates a charge from CobSolicitada. Without a TxId it sends POST to /cob; with one it sends PUT
// to /cob/TxId. Only status 201 counts as success and fills CobGerada; for any other code it
// returns false with the reason in Problema. An unfilled request throws before any token is asked
// for.
bool TZarPixEndPointCob::CriarCobrancaImediata(std::string TxId)
{
    if (m_psp.Logar(2))
        m_psp.Log("CriarCobrancaImediata( " + TxId + " )", 2);
    // TransmitirHttp clears this too, but an exception raised before that point would otherwise
    // leave the reason of an earlier call in place.
    m_psp.fpFalhaTransporte.clear();
    std::string body = CobSolicitada.AsJSON();
    if (Trim(body).empty() || body == "{}")
        throw EZarPixException("Objeto CobSolicitada não preenchido");

    // Must come before the path parameter and the body are set: it may send a token request
    // through the same client, and it then empties the client and both parameter lists.
    m_psp.PrepararHTTP();
    std::string method = "POST";
    if (!TxId.empty()) {
        m_psp.fURLPathParams.push_back(TxId);
        method = "PUT";
    }
    m_psp.AjustarCorpo(method, m_path, body);
    m_psp.Http().Document = body;   // UTF-8 on the wire
    m_psp.Http().MimeType = "application/json";

    // The body is already copied to the client, so the request schema can be emptied with the
    // rest. CobSolicitada has to be filled again before another call, even after a failure.
    Clear();

    int code = 0;
    std::string resposta;
    m_psp.AcessarEndPoint(method, m_path, code, resposta);
    if (code != 201) {
        m_psp.TratarRetornoComErro(code, resposta, Problema);
        return false;
    }
    CobGerada.SetAsJSON(resposta);
    try {
        // When the bank sends no copy-and-paste text, one is generated from the charge's location,
        // provided a component is attached and the receiver's name and city are set. The charge
        // already exists at the bank, so a failure here must not turn the result into an error.
        TZarPixCD *pixCD = m_psp.ZarPixCD();
        if (Trim(CobGerada.pixCopiaECola).empty() && pixCD != nullptr && !CobGerada.location.empty()
            && !pixCD->Recebedor.Nome().empty() && !pixCD->Recebedor.Cidade().empty())
            CobGerada.pixCopiaECola = pixCD->GerarQRCodeDinamico(CobGerada.location);
    } catch (...) {
        // No payload of our own: the caller sees an empty one.
    }
    return true;
}

// Reads one charge into CobCompleta; only status 200 succeeds. Revisao 0 means no revision was
// asked for and the parameter is omitted, while 2 gives /cob/TxId?revisao=2. The request schemas
// are emptied as well, so a request being prepared is lost by a query.
bool TZarPixEndPointCob::ConsultarCobrancaImediata(std::string TxId, int Revisao)
{
    if (m_psp.Logar(2))
        m_psp.Log("ConsultarCobrancaImediata( " + TxId + ", " + std::to_string(Revisao) + " )", 2);
    m_psp.fpFalhaTransporte.clear();
    if (Trim(TxId).empty())
        throw EZarPixException("Parâmetros txid inválido ou não informado");
    Clear();
    m_psp.PrepararHTTP();
    m_psp.fURLPathParams.push_back(TxId);
    if (Revisao != 0)
        m_psp.fURLQueryParams.Values("revisao", std::to_string(Revisao));
    int code = 0;
    std::string resposta;
    m_psp.AcessarEndPoint("GET", m_path, code, resposta);
    if (code != 200) {
        m_psp.TratarRetornoComErro(code, resposta, Problema);
        return false;
    }
    CobCompleta.SetAsJSON(resposta);
    return true;
}

// Sends CobRevisada as a PATCH of an existing charge, which is why the TxId is mandatory. The
// answer goes to CobGerada, as on creation, and not to CobCompleta.
bool TZarPixEndPointCob::RevisarCobrancaImediata(std::string TxId)
{
    if (m_psp.Logar(2))
        m_psp.Log("RevisarCobrancaImediata( " + TxId + " )", 2);
    m_psp.fpFalhaTransporte.clear();
    if (Trim(TxId).empty())
        throw EZarPixException("Parâmetros txid inválido ou não informado");
    std::string body = CobRevisada.AsJSON();
    if (Trim(body).empty() || body == "{}")
        throw EZarPixException("Objeto CobRevisada não preenchido");
    m_psp.PrepararHTTP();
    m_psp.fURLPathParams.push_back(TxId);
    const std::string method = "PATCH";
    m_psp.AjustarCorpo(method, m_path, body);
    m_psp.Http().Document = body;
    m_psp.Http().MimeType = "application/json";
    // The request's body is sent; the answers are read afresh.
    TZarPixEndPoint::Clear();
    // Cleared one by one because the class's own Clear would also empty CobRevisada; here the
    // revision stays filled after the call.
    CobGerada.Clear();
    CobCompleta.Clear();
    int code = 0;
    std::string resposta;
    m_psp.AcessarEndPoint(method, m_path, code, resposta);
    if (code != 200) {
        m_psp.TratarRetornoComErro(code, resposta, Problema);
        return false;
    }
    CobGerada.SetAsJSON(resposta);
    return true;
}

TZarPSP::TZarPSP(std::string name) : fHttpSend(std::make_unique<PixHttpClient>()), m_name(std::move(name))
{
    // After every other member: the charge endpoint reads IsBacen.
    fepPix = std::make_unique<TZarPixEndPointPix>(this);
    fepCob = std::make_unique<TZarPixEndPointCob>(this);
    fepCobV = std::make_unique<TZarPixEndPointCobV>(this);
}

// The component holds a pointer back to this provider and must drop it before the object is gone.
TZarPSP::~TZarPSP()
{
    if (fPixCD != nullptr)
        fPixCD->forgetPSP(this);
}

// The link is changed only through the component's SetPSP, so both sides are updated from one
// place. The old component is released before the new one is attached; null just detaches.
void TZarPSP::SetZarPixCD(TZarPixCD *pixCD)
{
    if (pixCD == fPixCD)
        return;
    if (fPixCD != nullptr)
        fPixCD->SetPSP(nullptr);
    if (pixCD != nullptr)
        pixCD->SetPSP(this);
}

// The type is determined before anything is stored, so a refused key leaves the previous key and
// its type untouched.
void TZarPSP::SetChavePIX(const std::string &value)
{
    if (value == fChavePIX)
        return;
    const TZarPIXTipoChave tipo = TipoDaChavePix(value);
    if (tipo == TZarPIXTipoChave::tchNenhuma)
        throw EZarPixException("Chave Inválida: " + value);
    fChavePIX = Trim(value);
    fTipoChave = tipo;
}

// A changed credential makes the current token unusable for it: dropping the flag forces a new
// authentication at the next PrepararHTTP.
void TZarPSP::SetClientID(const std::string &value)
{
    if (fClientID.set(value))
        fpAutenticado = false;
}

void TZarPSP::SetClientSecret(const std::string &value)
{
    if (fClientSecret.set(value))
        fpAutenticado = false;
}

// Gives the configured address without trailing slashes, adding https when no scheme is written.
// An explicit http scheme is kept here and refused later by TransmitirHttp. A missing or blank
// entry throws, naming the class and the role.
std::string TZarPSP::Host(const std::string &role) const
{
    const auto it = Hosts.find(role);
    std::string host = it == Hosts.end() ? std::string() : Trim(it->second);
    if (host.empty())
        throw EZarPixHttpException(std::string("Host não configurado: ") + ClassName() + ", " + role);
    if (host.find("://") == std::string::npos)
        host = "https://" + host;
    return stripTrailingSlashes(host);
}

// A blank entry counts as missing. If the fallback is blank too, the error names the fallback
// role, not the one first asked for.
std::string TZarPSP::HostOu(const std::string &role, const std::string &fallbackRole) const
{
    const auto it = Hosts.find(role);
    return it != Hosts.end() && !Trim(it->second).empty() ? Host(role) : Host(fallbackRole);
}

std::string TZarPSP::NomeDoBanco() const
{
    const std::string nome = ClassName();
    // The prefix "TZarPSP" has seven characters, so "TZarPSPBanco" gives "Banco"; a class name
    // without the prefix is returned whole.
    return nome.rfind("TZarPSP", 0) == 0 ? nome.substr(7) : nome;
}

int TZarPSP::NivelLog() const
{
    return fPixCD != nullptr ? fPixCD->NivelLog : 0;
}

std::vector<std::string> TZarPSP::Segredos() const
{
    std::vector<std::string> secrets{fpToken, ClientID(), ClientSecret()};
    // In Basic authentication the pair travels as one Base64 text, in which neither the identifier
    // nor the secret can be found by itself, so it is listed as a secret of its own.
    if (!ClientID().empty() || !ClientSecret().empty())
        secrets.push_back(EncodeBase64(Utf8ToCp1252(ClientID() + ":" + ClientSecret())));
    return secrets;
}

// Replaces each known secret in a log line, both as it stands and in the percent-encoded form it
// takes in a URL or form body.
std::string TZarPSP::Mascarar(const std::string &line) const
{
    std::vector<std::string> secrets;
    for (const std::string &secret : Segredos()) {
        // Very short values, the empty ones included, would match ordinary text all over the line.
        if (secret.size() < 4)
            continue;
        secrets.push_back(secret);
        const std::string encoded = TZarQueryParams::Encode(secret);
        if (encoded != secret)
            secrets.push_back(encoded);
    }
    // Longest first: if one secret contains another, replacing the shorter one first would break
    // up the longer one and leave its remainder readable.
    std::sort(secrets.begin(), secrets.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    std::string out = line;
    for (const std::string &secret : secrets)
        for (auto pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + 1))
            out.replace(pos, secret.size(), kMascara);
    return MascararSegredosConhecidos(out);
}

// Masking happens here, so callers may pass raw URLs, headers and bodies. Without a component the
// line is dropped.
void TZarPSP::Log(const std::string &line, int level)
{
    if (fPixCD != nullptr)
        fPixCD->RegistrarLog(Mascarar(line), level);
}

// Only the logged copy is masked; the exception carries the message as given, so a caller masks
// whatever must not reach the operator.
void TZarPSP::DispararExcecao(const std::string &message)
{
    Log(std::string(ClassName()) + ": " + message, 1);
    throw EZarPixHttpException(message);
}

void TZarPSP::Falhar(const std::string &message)
{
    DispararExcecao(message);
}

// The methods that configure the client and build the URL use fPixCD without testing it; this
// check has to run before them.
void TZarPSP::ExigirComponente() const
{
    if (fPixCD == nullptr)
        throw EZarPixException("Componente ZarPSP não atribuido");
}

std::string TZarPSP::TextoEscopos()
{
    std::string out;
    for (TZarPSPScope scope : Scopes)
        out += (out.empty() ? "" : " ") + EscopoComoTexto(scope);
    return out;
}

// The base class knows no bank address, so a provider that reaches CalcularURLEndPoint needs its
// own version.
std::string TZarPSP::ObterURLAmbiente(TZarPixCDAmbiente)
{
    throw EZarPixHttpException(std::string("Método ObterURLAmbiente não implementado na Classe ") + ClassName());
}

// Runs before each send, redirects included, so component settings changed between two sends take
// effect.
void TZarPSP::ConfigurarHTTP()
{
    if (Logar(3))
        Log("ConfigurarHTTP", 3);
    ConfigurarProxy();
    ConfigurarTimeOut();
    Http().CAFile = fPixCD->CAFile;
}

void TZarPSP::ConfigurarProxy()
{
    if (Logar(4))
        Log("ConfigurarProxy", 4);
    Http().ProxyHost = fPixCD->Proxy.Host;
    Http().ProxyPort = fPixCD->Proxy.Port;
    Http().ProxyUser = fPixCD->Proxy.User;
    Http().ProxyPass = fPixCD->Proxy.Pass;
}

void TZarPSP::ConfigurarTimeOut()
{
    if (Logar(4))
        Log("ConfigurarTimeOut", 4);
    // Zero or a negative setting is passed on as 0; the two default limits travel beside it.
    Http().TimeoutMs = fPixCD->TimeOut > 0 ? fPixCD->TimeOut : 0;
    Http().DefaultConnectTimeoutMs = fPixCD->TimeOutConexaoPadrao;
    Http().DefaultTotalTimeoutMs = fPixCD->TimeOutTotalPadrao;
}

void TZarPSP::ConfigurarHeaders(const std::string &method, const std::string &url)
{
    if (Logar(3))
        Log("ConfigurarHeaders", 3);
    // Appended at each send. Headers do not pile up over redirects because TransmitirHttp restores
    // the list saved before the first one. The answer is decompressed there too.
    Http().Headers.push_back("Accept-Encoding: gzip, compress, deflate");
}

void TZarPSP::ConfigurarAutenticacao(const std::string &method, const std::string &endpoint)
{
    if (Logar(3))
        Log("ConfigurarAutenticacao", 3);
    // With no token, as with a provider whose Autenticar only sets the flag, the request goes out
    // without this header.
    if (!fpToken.empty())
        Http().Headers.insert(Http().Headers.begin(), "Authorization:Bearer " + fpToken);
}

void TZarPSP::LimparHTTP()
{
    if (Logar(3))
        Log("LimparHTTP", 3);
    Http().Clear();
    fURLPathParams.clear();
    fURLQueryParams.Clear();
}

// The order matters: the component is needed to authenticate, and authentication may leave its own
// body and headers in the client, which LimparHTTP then removes. Anything set on the client or the
// parameter lists before this call is lost.
void TZarPSP::PrepararHTTP()
{
    ExigirComponente();
    VerificarAutenticacao();
    LimparHTTP();
}

std::string TZarPSP::CalcularCaminho(const std::string &method, const std::string &endpoint)
{
    return Trim(endpoint);
}

// Joins the environment's address, the path, one segment for each path parameter and the query.
// Path "/cob" with parameter "abc" and revisao 2 ends in /cob/abc?revisao=2.
std::string TZarPSP::CalcularURLEndPoint(const std::string &method, const std::string &endpoint)
{
    const std::string path = CalcularCaminho(method, endpoint);
    std::string url = stripTrailingSlashes(ObterURLAmbiente(fPixCD->Ambiente)) + path;
    // Both adjustments run before the lists are read, so parameters they add or alter still reach
    // the URL.
    AjustarParametrosDeRota(method, endpoint);
    AjustarParametrosDeConsulta(method, endpoint);
    for (const std::string &param : fURLPathParams) {
        const std::string encoded = stripTrailingSlashes(TZarQueryParams::Encode(param));
        if (url.empty() || url.back() != '/')
            url += '/';
        url += encoded;
    }
    const std::string query = fURLQueryParams.AsURL();
    if (!query.empty())
        url += "?" + query;
    if (Logar(4))
        Log("  " + url, 4);
    return url;
}

// The result tells only whether an HTTP answer was obtained; a 404 also returns true, so callers
// must test resultCode.
bool TZarPSP::AcessarEndPoint(const std::string &method, const std::string &endpoint, int &resultCode,
                              std::string &respostaHttp)
{
    if (Logar(2))
        Log("AcessarEndPoint( " + method + ", " + endpoint + " )", 2);
    ConfigurarAutenticacao(method, endpoint);
    std::string url = CalcularURLEndPoint(method, endpoint);
    std::string metodo = method;
    // The handler works on copies of the URL and method and may redirect the call; the https check
    // in TransmitirHttp comes later and covers the changed URL too.
    if (fpQuandoAcessarEndPoint) {
        const std::string oldURL = url, oldMethod = metodo;
        fpQuandoAcessarEndPoint(endpoint, url, metodo);
        if (Logar(3) && (url != oldURL || metodo != oldMethod))
            Log("  QuandoAcessarEndPoint: " + metodo + " " + url, 3);
    }
    const bool ok = TransmitirHttp(metodo, url, resultCode, respostaHttp);
    if (fpQuandoReceberRespostaEndPoint)
        fpQuandoReceberRespostaEndPoint(endpoint, url, metodo, resultCode, respostaHttp);
    if (Logar(2))
        Log("  ResultCode:" + std::to_string(resultCode), 2);
    if (Logar(3))
        Log("  RespostaHttp: " + respostaHttp, 3);
    return ok;
}

// Sends the request, follows permitted redirects and decompresses the answer. It returns false
// when no usable answer was obtained and then leaves the masked reason in fpFalhaTransporte; an
// HTTP error status is still true.
bool TZarPSP::TransmitirHttp(const std::string &methodIn, const std::string &urlIn, int &resultCode,
                             std::string &respostaHttp)
{
    ExigirComponente();
    nfe::CryptoRuntime::ensure();   // legacy PFX encryptions need the legacy provider
    fpFalhaTransporte.clear();
    if (Logar(2))
        Log("TransmitirHttp( " + methodIn + ", " + urlIn + " )", 2);
    // Saved before ConfigurarHeaders and the handler touch them, so each redirect starts again
    // from the caller's request and not from an already extended one.
    const std::vector<std::string> keptHeaders = Http().Headers;
    const std::string keptBody = Http().Document, keptMime = Http().MimeType;
    const std::string keptUser = Http().UserName, keptPass = Http().Password;
    std::string method = methodIn, url = urlIn;

    // Uses method and url by reference: the redirect loop changes them between sends, and changes
    // made by the handler stay in force for the next redirect.
    const auto sendOnce = [&]() {
        ConfigurarHTTP();
        ConfigurarHeaders(method, url);
        // Called before the https test, so an address put in by the handler is tested as well.
        if (QuandoTransmitirHttp) {
            const std::string oldURL = url, oldMethod = method, oldBody = Http().Document;
            QuandoTransmitirHttp(url, method, Http().Headers, Http().Document);
            if (Logar(3) && (url != oldURL || method != oldMethod || Http().Document != oldBody))
                Log("  QuandoTransmitirHttp: " + method + " " + url, 3);
        }
        // Credentials (client secrets, tokens, the client certificate) go
        // only over TLS: an http address is refused before any connection.
        if (!startsWithNoCase(url, "https://"))
            Falhar("Endereço do serviço não é https: " + Mascarar(url));
        if (Logar(3)) {
            Log("  Req.Headers:\r\n" + joinLines(Http().Headers), 3);
            Log("  Req.Body:\r\n" + Http().Document, 3);
        }
        const bool ok = Http().HTTPMethod(method, url);
        if (Logar(2))
            Log("  ResultCode: " + std::to_string(Http().ResultCode) + " - " + Http().ResultString, 2);
        if (Logar(4)) {
            Log("  Sock.LastError: " + Http().SockLastError, 4);
            Log("  Resp.Headers:\r\n" + joinLines(Http().ResponseHeaders), 4);
        }
        return ok;
    };

    bool ok = sendOnce();
    int redirects = 0;
    // Ends on a failed send, a status that is not a followed redirect, a refused target or the
    // limit. In the last two cases the 3xx code itself becomes the result, which the charge calls
    // treat as an error.
    while (ok && redirects <= kMaxRedirects) {
        const int code = Http().ResultCode;
        if (code != 301 && code != 302 && code != 303 && code != 307)
            break;
        std::string location = Http().ResponseHeader("Location");
        // Anything from the first ";" on is dropped: "/novo; x" gives "/novo".
        location = Trim(location.substr(0, location.find(';')));
        std::string next;
        if (!redirectTarget(url, location, next)) {
            if (Logar(2))
                Log("  Redirect não seguido: " + location, 2);
            break;
        }
        ++redirects;
        if (Logar(3))
            Log("  Redirect: " + std::to_string(redirects), 3);
        // Clearing also removes what the previous answer left, so the request has to be rebuilt
        // from the saved values.
        Http().Clear();
        Http().Headers = keptHeaders;
        Http().Document = keptBody;
        Http().MimeType = keptMime;
        Http().UserName = keptUser;
        Http().Password = keptPass;
        // 303 always turns into a GET without a body, 301 and 302 do so only for POST, and 307
        // repeats method and body. A PUT answered with 302 is therefore sent again as PUT with its
        // body.
        if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
            method = "GET";
            Http().Document.clear();
        }
        url = next;
        ok = sendOnce();
    }

    resultCode = Http().ResultCode;
    respostaHttp = Http().Response;
    const std::string encoding = lower(Http().ResponseHeader("Content-Encoding"));
    if (ok && (encoding.find("gzip") != std::string::npos || encoding.find("compress") != std::string::npos
               || encoding.find("deflate") != std::string::npos)) {
        std::string inflated;
        // The size limit also applies to the decompressed text, so a small answer cannot expand
        // without bound. A body that turns out not to be compressed is kept as received, despite
        // its header.
        switch (InflatePixBody(respostaHttp, Http().MaxAnswerBytes, inflated)) {
        case InflateResult::Inflated:
            if (Logar(3))
                Log("    Decompress Content", 3);
            respostaHttp = std::move(inflated);
            break;
        case InflateResult::Failed:
            // Treated as if no answer had come: the text set below becomes fpFalhaTransporte, and
            // code 500 with an empty body keeps a caller from reading a damaged answer.
            ok = false;
            resultCode = 500;
            respostaHttp.clear();
            Http().SockLastError = "Resposta comprimida do banco inválida ou grande demais";
            break;
        case InflateResult::NotCompressed: break;
        }
    }
    if (!ok)
        fpFalhaTransporte = Mascarar(Http().SockLastError);
    if (Logar(3))
        Log("Resp.Body:\r\n" + respostaHttp, 3);
    if (QuandoReceberRespostaHttp) {
        QuandoReceberRespostaHttp(url, method, Http().ResponseHeaders, resultCode, respostaHttp);
    }
    return ok;
}

// Fills only the fields the bank left empty, so its own status, title and detail take precedence.
void TZarPSP::CompletarProblema(int resultCode, const std::string &respostaHttp, TZarPIXProblema &problema)
{
    if (problema.status == 0)
        problema.status = resultCode;
    if (problema.title.empty())
        problema.title = Http().ResultString;
    if (problema.detail.empty())
        problema.detail = respostaHttp;
}

// Turns an error answer into problema without throwing on unreadable JSON. For an HTML page with
// status 502, status becomes 502, title the HTTP reason text and detail the page itself.
void TZarPSP::TratarRetornoComErro(int resultCode, const std::string &respostaHttp, TZarPIXProblema &problema)
{
    if (Logar(3))
        Log("TratarRetornoComErro( " + std::to_string(resultCode) + " )", 3);
    // The token was refused: the next PrepararHTTP authenticates again. The failed request is not
    // repeated here.
    if (resultCode == 401)
        fpAutenticado = false;
    problema.Clear();
    const bool empty = Trim(respostaHttp).empty();
    if (!empty) {
        try {
            problema.SetAsJSON(respostaHttp);
        } catch (...) {
            // Reading may have stopped halfway; clearing prevents a mix of the bank's fields and
            // the generic ones.
            problema.Clear();
        }
    }
    if (problema.detail.empty() || empty)
        CompletarProblema(resultCode, respostaHttp, problema);
}

// Offers the application the chance to supply a token before asking the bank for one.
// OnDepoisAutenticar is raised only for a token obtained through Autenticar, not for a supplied
// one.
void TZarPSP::VerificarAutenticacao()
{
    if (!fpAutenticado) {
        std::string token;
        double validade = 0;
        if (OnAntesAutenticar)
            OnAntesAutenticar(token, validade);
        // Both values are needed: a token without an expiry is ignored and the normal
        // authentication runs.
        if (!token.empty() && validade != 0) {
            fpAutenticado = true;
            fpToken = token;
            fpValidadeToken = validade;
            if (Logar(2))
                Log("Efetuada autenticação manual\r\n - Token: " + std::string(kMascara) + "\r\n - Validade: "
                        + FormatDateTime("dd/mm/yyyy hh:nn:ss", validade),
                    2);
        } else {
            if (Logar(3))
                Log("Autenticar", 3);
            Autenticar();
            if (OnDepoisAutenticar)
                OnDepoisAutenticar(fpToken, fpValidadeToken);
        }
        return;   // a token just obtained is used, even one shorter than the renewal margin
    }
    VerificarValidadeToken();
}

void TZarPSP::VerificarValidadeToken()
{
    // 0 means that no expiry is known, as after the base Autenticar, so the token is never renewed
    // by time.
    if (fpValidadeToken == 0)
        return;
    // Times are counted in days, hence the division. With a margin of 60 seconds, a token valid
    // until 12:00:00 is renewed by the first call after 11:59:00; a negative margin counts as 0.
    const double margem = std::max(0, MargemRenovacaoToken) / kSecondsPerDay;
    if (Now() > fpValidadeToken - margem) {
        if (Logar(3))
            Log("RenovarToken", 3);
        RenovarToken();
    }
}

// OnAntesAutenticar is not raised here, so a token supplied by the application is replaced by one
// from Autenticar once it nears its expiry.
void TZarPSP::RenovarToken()
{
    Autenticar();
    if (OnDepoisAutenticar)
        OnDepoisAutenticar(fpToken, fpValidadeToken);
}

// For a provider without a token step: the flag alone lets requests proceed.
void TZarPSP::Autenticar()
{
    fpAutenticado = true;
}

// Resets request and answer data only; the token, its expiry and the authentication flag stay, so
// the next call needs no new login.
void TZarPSP::Clear()
{
    Http().Clear();
    fURLPathParams.clear();
    fURLQueryParams.Clear();
    fepPix->Clear();
    fepCob->Clear();
    fepCobV->Clear();
}

// Posts the form to the token address and stores the token from the answer. It returns only on
// success; each failure leaves by exception.
void TZarPSP::AutenticarComCorpo(const std::string &tokenURL, const TZarQueryParams &corpo)
{
    Http().Document = corpo.AsURL();
    Http().MimeType = "application/x-www-form-urlencoded";
    int code = 0;
    std::string resposta;
    const bool respondeu = TransmitirHttp("POST", tokenURL, code, resposta);
    // No answer at all: the transport's reason (a certificate refused, a
    // server not trusted...) is what the operator must see.
    if (!respondeu)
        Falhar("Erro HTTP: " + std::to_string(code) + ", Metodo: POST, URL: " + tokenURL + " - " + fpFalhaTransporte);
    // Relies on FalharToken always throwing, otherwise the error body would be read as a token
    // answer.
    if (code != 200)
        FalharToken(code, tokenURL);
    LerRespostaToken(resposta);
}

// Separates a passing failure from a refusal: 503 or 429 throws EZarPixTokenIndisponivel with the
// status, while 400 or 401 throws the general HTTP exception.
void TZarPSP::FalharToken(int code, const std::string &tokenURL)
{
    fpAutenticado = false;
    const std::string message = "Erro HTTP: " + std::to_string(code) + ", Metodo: POST, URL: " + tokenURL;
    if ((code >= 500 && code <= 599) || code == 429) {
        // This branch does not pass through DispararExcecao, so it writes the log line itself.
        Log(std::string(ClassName()) + ": " + message, 1);
        throw EZarPixTokenIndisponivel(message, code);
    }
    Falhar(message);
}

// Stores token and expiry, and hands back the parsed object so that a caller can read further
// fields of the answer.
Json TZarPSP::LerRespostaToken(const std::string &resposta)
{
    Json json;
    try {
        json = ParseJsonObject(resposta);
    } catch (const EZarPixException &) {
        Falhar("Erro de Autenticação");
    }
    fpToken = Trim(json_read::Texto(json, "access_token"));
    if (fpToken.empty()) {
        fpAutenticado = false;
        Falhar("Erro de Autenticação");
    }
    // expires_in is in seconds and the clock in days: 3600 adds 3600 / 86400, about 0.0417 of a
    // day, counted from the moment the answer is read.
    fpValidadeToken = Now() + static_cast<double>(json_read::Inteiro(json, "expires_in")) / kSecondsPerDay;
    fpAutenticado = true;
    return json;
}

// A file path and direct content exclude each other: whichever is set last empties the other. The
// same holds for the private key and the PFX.
void TZarPSPCertificate::SetArquivoCertificado(const std::string &value)
{
    m_arquivoCertificado = Trim(value);
    m_certificado.clear();
}

void TZarPSPCertificate::SetArquivoChavePrivada(const std::string &value)
{
    m_arquivoChavePrivada = Trim(value);
    m_chavePrivada.clear();
}

void TZarPSPCertificate::SetArquivoPFX(const std::string &value)
{
    m_arquivoPFX = Trim(value);
    m_pfx.clear();
}

// Content is stored exactly as given, without the trimming applied to paths, because blanks or
// line breaks may belong to it.
void TZarPSPCertificate::SetCertificado(const std::string &value)
{
    m_certificado = value;
    m_arquivoCertificado.clear();
}

void TZarPSPCertificate::SetChavePrivada(const std::string &value)
{
    m_chavePrivada = value;
    m_arquivoChavePrivada.clear();
}

void TZarPSPCertificate::SetPFX(const std::string &value)
{
    m_pfx = value;
    m_arquivoPFX.clear();
}

// Adds the PFX password to the values that Mascarar hides.
std::vector<std::string> TZarPSPCertificate::Segredos() const
{
    std::vector<std::string> secrets = TZarPSP::Segredos();
    secrets.push_back(SenhaPFX());
    return secrets;
}

// Chooses the TLS credentials for this one send. A PFX takes precedence over a separate
// certificate and key, and for each item direct content takes precedence over a file.
void TZarPSPCertificate::ConfigurarHeaders(const std::string &method, const std::string &url)
{
    TZarPSP::ConfigurarHeaders(method, url);
    PixTlsCredentials tls;
    std::string linha;
    if (ApresentarCertificado(url)) {
        if (UsaPFX()) {
            if (!m_pfx.empty()) {
                tls.pfx = m_pfx;
                linha += std::string("Http.Sock.SSL.PFX: ") + kMascara + "\r\n";
            } else {
                tls.pfxFile = m_arquivoPFX;
                linha += std::string("Http.Sock.SSL.PFX: ") + kMascara + "\r\n";
            }
            tls.password = SenhaPFX();
        } else {
            if (UsaCertificado()) {
                if (!m_certificado.empty()) {
                    tls.certificate = m_certificado;
                    linha += std::string("Http.Sock.SSL.Certificate: ") + kMascara + "\r\n";
                } else {
                    tls.certificateFile = m_arquivoCertificado;
                    linha += "Http.Sock.SSL.CertificateFile: " + m_arquivoCertificado + "\r\n";
                }
            }
            if (UsaChavePrivada()) {
                if (!m_chavePrivada.empty()) {
                    tls.privateKey = m_chavePrivada;
                    linha += std::string("Http.Sock.SSL.PrivateKey: ") + kMascara + "\r\n";
                } else {
                    tls.privateKeyFile = m_arquivoChavePrivada;
                    linha += "Http.Sock.SSL.PrivateKeyFile: " + m_arquivoChavePrivada + "\r\n";
                }
                // The same password property serves an encrypted private key when no PFX is used.
                tls.password = SenhaPFX();
            }
        }
    }
    // Assigned even when empty, so a URL that must not receive the certificate does not inherit
    // the credentials of the previous send.
    Http().Tls = tls;
    // Goes to the component directly, not through Log and its masking, which is why the lines
    // above put kMascara in place of the contents themselves.
    if (!linha.empty())
        fPixCD->RegistrarLog("\r\n" + linha, 4);
}

} // namespace zel::pix

/*
 * Sends one HTTPS request through libcurl and turns its outcome into an answer body, header lines
 * and codes, or an exception. Execute clears the previous answer, checks the address, reads the
 * TLS settings and certificate from the owning facade, configures a fresh curl handle and runs it.
 * During the transfer libcurl calls back into the free functions here to install the certificate,
 * collect body and headers, and poll the abort flag. The parsed client certificate is shared by
 * all instances through a mutex-guarded cache of one entry.
 */
#include "nfe/webservices/http_openssl.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/security/dfe_ssl.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cerrno>
#include <string_view>
#include <memory>
#include <mutex>

namespace zel::nfe {

namespace {

constexpr const char *userAgent = "Synapse OpenSSL Zar/1.0";
constexpr const char *soapMimeType = "application/soap+xml; charset=utf-8";

// curl_global_init must have run before any handle is used; call_once makes this hold when several
// threads build the first clients together.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets libcurl parse the URL, so user info, port and path are left out of the result. An address
// it cannot parse gives an empty string, and Execute then adds no Host header of its own.
std::string hostOf(const std::string &url)
{
    CURLU *parts = curl_url();
    std::string host;
    char *value = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_HOST, &value, 0) == CURLUE_OK) {
        host = value;
        curl_free(value);
    }
    curl_url_cleanup(parts);
    return host;
}

/// The client certificate taken from the PFX, held in memory only: the key
/// never touches the disk.
struct ClientCertificate {
    // All three are owned here and released by the destructor; copying is deleted because a second
    // owner would free them twice.
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;

    ClientCertificate() = default;
    ClientCertificate(const ClientCertificate &) = delete;
    ClientCertificate &operator=(const ClientCertificate &) = delete;
    ~ClientCertificate()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
    }

    // Meant for a freshly built object, since PKCS12_parse writes into the fields. A PFX lacking
    // either the key or the certificate counts as a failure; the chain is optional.
    bool load(const std::string &pfx, const std::string &password)
    {
        // d2i_PKCS12 advances the pointer it is given, hence a separate variable.
        const auto *data = reinterpret_cast<const unsigned char *>(pfx.data());
        PKCS12 *p12 = d2i_PKCS12(nullptr, &data, static_cast<long>(pfx.size()));
        if (p12 == nullptr)
            return false;
        const bool ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &chain) == 1 && key && cert;
        PKCS12_free(p12);
        // OpenSSL keeps errors in a per-thread queue; leftovers from parsing could otherwise be
        // taken for errors of a later TLS call on this thread.
        ERR_clear_error();
        return ok;
    }
};

// The last client certificate read, by a digest of its PFX and password:
// reading a PFX derives its keys from the password thousands of times over,
// which would cost more than the rest of an exchange with the authority.
std::mutex g_clienteMutex;
// Raw digest bytes, not hex; empty while nothing is cached. It is changed together with g_cliente
// under g_clienteMutex, so the pair stays consistent.
std::string g_clienteChave;
// Shared ownership lets a running transfer keep its certificate after another PFX has replaced
// this entry.
std::shared_ptr<const ClientCertificate> g_cliente;

// SHA-256 over the PFX, a zero byte and the password. The separator keeps the boundary in the
// digest: "ab" with "c" and "a" with "bc" give different keys. An empty result means the digest
// failed, and the caller then bypasses the cache.
std::string chaveDoCliente(const std::string &pfx, const std::string &password)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const unsigned char separator = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1
                    && EVP_DigestUpdate(ctx, pfx.data(), pfx.size()) == 1
                    && EVP_DigestUpdate(ctx, &separator, 1) == 1
                    && EVP_DigestUpdate(ctx, password.data(), password.size()) == 1
                    && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? std::string(reinterpret_cast<const char *>(digest), size) : std::string();
}

// Returns the cached certificate when PFX and password match the last ones read, else parses and
// caches it. Null means the PFX could not be read; such a failure is not remembered, so the next
// call parses again.
std::shared_ptr<const ClientCertificate> clienteDoPfx(const std::string &pfx, const std::string &password)
{
    const std::string chave = chaveDoCliente(pfx, password);
    {
        // The lock covers only the lookup, so the slow parsing below does not block other threads.
        // Two threads may then parse the same PFX; each gets a valid object and the last one stays
        // cached.
        std::lock_guard lock(g_clienteMutex);
        if (!chave.empty() && chave == g_clienteChave)
            return g_cliente;
    }
    auto cliente = std::make_shared<ClientCertificate>();
    if (!cliente->load(pfx, password))
        return nullptr;
    std::lock_guard lock(g_clienteMutex);
    if (!chave.empty()) {
        g_clienteChave = chave;
        g_cliente = cliente;
    }
    return cliente;
}

// Called by libcurl with the SSL_CTX it has prepared, before the handshake. OpenSSL takes its own
// references, so the ClientCertificate still frees only its own. Any code other than CURLE_OK ends
// the transfer.
CURLcode installClientCertificate(CURL *, void *sslCtx, void *userData)
{
    auto *ctx = static_cast<SSL_CTX *>(sslCtx);
    const auto *client = static_cast<const ClientCertificate *>(userData);
    // The certificate goes in first, so that setting the key also checks that the two belong
    // together.
    if (SSL_CTX_use_certificate(ctx, client->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, client->key) != 1)
        return CURLE_SSL_CERTPROBLEM;
    // The intermediates are sent along with the certificate so the server can build the path to
    // its CA; a PFX without them has a null chain and skips the loop.
    for (int i = 0; client->chain && i < sk_X509_num(client->chain); ++i)
        SSL_CTX_add1_chain_cert(ctx, sk_X509_value(client->chain, i));
    return CURLE_OK;
}

// The answer's body, cut short when it grows past the cap: an answer of the
// tax authority is a few kilobytes, and a peer must not fill the memory.
struct BodySink {
    std::string *body;
    bool tooLarge = false;
};

// libcurl may deliver the body in many pieces, so the cap is tested against the total before each
// append. With 4194300 bytes held, a piece of 4 is accepted and one of 5 is refused.
size_t appendBody(char *data, size_t size, size_t count, void *userData)
{
    auto *sink = static_cast<BodySink *>(userData);
    const size_t bytes = size * count;
    if (sink->body->size() + bytes > kMaxRespostaBytes) {
        // The flag lets Execute report the size limit instead of libcurl's general write error.
        sink->tooLarge = true;
        return 0;   // makes the transfer fail
    }
    sink->body->append(data, bytes);
    return bytes;
}

bool isHttpsUrl(const std::string &url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

// libcurl hands over one header line per call, the status line and the closing blank line
// included. Line ends are stripped and blank lines dropped.
size_t appendHeader(char *data, size_t size, size_t count, void *userData)
{
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty())
        static_cast<std::vector<std::string> *>(userData)->push_back(line);
    // The full original length is returned even for a dropped line, since a different count would
    // fail the transfer.
    return size * count;
}

// Polled by libcurl during the transfer; a nonzero answer makes curl_easy_perform return with an
// error, which Execute then raises. The flag is atomic because Abortar sets it from another
// thread.
int abortWhenAsked(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(userData)->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

std::string errorText(int internal, int http, const std::string &url)
{
    return "Erro Interno: " + std::to_string(internal) + "\r\nErro HTTP: " + std::to_string(http) + "\r\nURL: " + url;
}

// The TLS alerts a server sends when it refuses the client's certificate.
bool certificadoClienteRecusado(const std::string &erro)
{
    static const char *const alertas[] = {"alert unknown ca", "alert bad certificate", "alert certificate expired",
                                          "alert certificate revoked", "alert certificate unknown",
                                          "alert unsupported certificate", "alert certificate required"};
    for (const char *alerta : alertas)
        if (erro.find(alerta) != std::string::npos)
            return true;
    return false;
}

// Gives the subject on one line and, when available, the serial number in hexadecimal, so a serial
// of 255 reads "FF". A subject too long for the buffer is cut.
std::string nomeDoCertificado(const X509 *cert)
{
    char nome[512] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), nome, sizeof nome);
    std::string texto = nome;
    if (const ASN1_INTEGER *serie = X509_get0_serialNumber(cert)) {
        if (BIGNUM *bn = ASN1_INTEGER_to_BN(serie, nullptr)) {
            if (char *hex = BN_bn2hex(bn)) {
                texto += ", série " + std::string(hex);
                OPENSSL_free(hex);
            }
            BN_free(bn);
        }
    }
    return texto;
}

// Groups the results that concern trust in the server, including a CA file that cannot be loaded,
// so Execute words them apart from link failures.
bool isVerificationFailure(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE
        || code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

} // namespace

// The curl result is looked at first because libcurl's own time limit need not leave an errno: a
// time-out with errno 0 still gives 10060. A failed connection falls through to errno, where
// ECONNREFUSED gives 10061.
int socketErrorCode(int curlCode, long osErrno)
{
    switch (curlCode) {
    case CURLE_OPERATION_TIMEDOUT: return 10060;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return 11001;
    default: break;
    }
    switch (osErrno) {
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ECONNRESET: return 10054;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    default: return 0;
    }
}

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL &owner) : TDFeSSLHttpClass(owner)
{
    initCurlOnce();
}

TDFeHttpOpenSSL::~TDFeHttpOpenSSL() = default;

std::unique_ptr<TDFeSSLHttpClass> CreateDFeHttpOpenSSL(TDFeSSL &owner)
{
    return std::make_unique<TDFeHttpOpenSSL>(owner);
}

// Messages raised before the transfer leave m_socketError empty, so m_lastErrorMsg is returned for
// them.
std::string TDFeHttpOpenSSL::GetLastErrorDesc()
{
    return m_socketError.empty() ? m_lastErrorMsg : m_socketError;
}

void TDFeHttpOpenSSL::ConfigConnection()
{
    DataResp.clear();
    HeaderResp.clear();
    HTTPResultCode = 0;
    InternalErrorCode = 0;
    m_socketError.clear();
    m_lastErrorMsg.clear();
    // Lowered here so that an abort of an earlier request does not stop this one.
    m_abort = false;
}

// Returns normally whenever the HTTP exchange completes, even with a status such as 500, so
// callers must look at HTTPResultCode. Failures of set-up or transport throw, with the text also
// kept for GetLastErrorDesc.
void TDFeHttpOpenSSL::Execute()
{
    ConfigConnection();
    const std::string mimeType = MimeType.empty() ? soapMimeType : MimeType;

    // Throws, so the code after each call relies on the check having passed.
    const auto fail = [this](const std::string &message) {
        m_lastErrorMsg = message;
        throw EZarDFeException(message);
    };

    // The client certificate and the request go only over TLS.
    if (!isHttpsUrl(URL))
        fail("Endereço do serviço não é https: " + URL);

    long sslVersion = CURL_SSLVERSION_DEFAULT;
    switch (m_ssl.SSLType) {
    // Minimum and maximum are set to the same version, so the handshake cannot settle on another
    // one. LT_all keeps the library's default range.
    case TSSLType::LT_TLSv1: sslVersion = static_cast<long>(CURL_SSLVERSION_TLSv1_0) | CURL_SSLVERSION_MAX_TLSv1_0; break;
    case TSSLType::LT_TLSv1_1: sslVersion = static_cast<long>(CURL_SSLVERSION_TLSv1_1) | CURL_SSLVERSION_MAX_TLSv1_1; break;
    case TSSLType::LT_TLSv1_2: sslVersion = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_2; break;
    case TSSLType::LT_TLSv1_3: sslVersion = static_cast<long>(CURL_SSLVERSION_TLSv1_3) | CURL_SSLVERSION_MAX_TLSv1_3; break;
    case TSSLType::LT_all: break;
    case TSSLType::LT_SSLv2:
    case TSSLType::LT_SSLv3:
    case TSSLType::LT_SSHv2:
        // The library offers no method of these versions.
        fail(std::string(OpenSSL_version(OPENSSL_VERSION)) + ", não suporta " + SSLTypeName(m_ssl.SSLType));
    }

    // Held until Execute ends, because the SSL callback receives only a raw pointer to the object.
    std::shared_ptr<const ClientCertificate> client;
    if (m_ssl.UseCertificateHTTP && !m_ssl.DadosPFX().empty()) {
        client = clienteDoPfx(m_ssl.DadosPFX(), m_ssl.Senha());
        if (!client)
            fail("Erro ao ler o certificado do arquivo PFX para a conexão HTTPS");
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        fail("Erro ao iniciar a biblioteca HTTP");
    CURL *h = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_slist *rawHeaders = nullptr;
    // Appending returns the head of the list, so the guard takes ownership only after the last
    // header. libcurl does not copy the list, which must outlive the transfer.
    const auto addHeader = [&rawHeaders](const std::string &line) {
        rawHeaders = curl_slist_append(rawHeaders, line.c_str());
    };
    std::unique_ptr<curl_slist, SlistDeleter> headerGuard;
    addHeader("Content-Type: " + mimeType);
    if (!SoapAction.empty())
        addHeader("SOAPAction: \"" + SoapAction + "\"");
    for (const std::string &line : HeaderReq)
        addHeader(line);
    const std::string host = hostOf(URL);
    // Replaces the header libcurl would build, which includes a port that is not the default: for
    // port 8443 only the host name is sent.
    if (!host.empty())
        addHeader("Host: " + host);   // without the port
    // A name without a value removes the header, so libcurl does not wait for a "100 Continue"
    // before sending a larger body.
    addHeader("Expect:");
    headerGuard.reset(rawHeaders);

    curl_easy_setopt(h, CURLOPT_URL, URL.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect comes back as an ordinary answer with its 3xx status.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which is needed in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, rawHeaders);
    if (Method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl reads the body straight from DataReq, which must stay unchanged until the
        // transfer ends. The explicit size lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, DataReq.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(DataReq.size()));
    } else if (Method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, Method.c_str());
    }
    // In milliseconds. The first limit covers the whole transfer, the second the connection phase
    // within it; zero or less keeps libcurl's own limits.
    if (m_ssl.TimeOut > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_ssl.TimeOut));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_ssl.TimeOut));
    }
    curl_easy_setopt(h, CURLOPT_SSLVERSION, sslVersion);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name in the URL.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_ssl.CAFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, m_ssl.CAFile.c_str());
    if (client && client->cert != nullptr) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installClientCertificate);
        // The option takes a non-const pointer; the callback turns it back into a const one.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<ClientCertificate *>(client.get()));
    }
    const std::string proxy = m_ssl.ProxyPort.empty() ? m_ssl.ProxyHost : m_ssl.ProxyHost + ":" + m_ssl.ProxyPort;
    if (!m_ssl.ProxyHost.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        if (!m_ssl.ProxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, m_ssl.ProxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, m_ssl.ProxyPass.c_str());
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, "");   // no proxy from the environment either
    }
    BodySink sink{&DataResp};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &HeaderResp);
    // libcurl calls the progress function only with this switched off, and without those calls
    // Abortar would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &m_abort);

    const CURLcode code = curl_easy_perform(h);

    long status = 0, osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    HTTPResultCode = static_cast<int>(status);
    InternalErrorCode = code == CURLE_OK ? 0 : socketErrorCode(code, osErrno);
    if (code == CURLE_OK)
        return;

    // The buffer usually holds more detail than the fixed text for the code, but libcurl may leave
    // it empty.
    m_socketError = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (sink.tooLarge)
        m_socketError = "Resposta do servidor maior que " + std::to_string(kMaxRespostaBytes) + " bytes";
    if (isVerificationFailure(code)) {
        long verifyResult = X509_V_OK;
        // OpenSSL's verification result tells why the chain was refused, such as an expired
        // certificate; it is added only when it reports an error.
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        std::string reason = m_socketError;
        if (verifyResult != X509_V_OK)
            reason += " (" + std::string(X509_verify_cert_error_string(verifyResult)) + ")";
        m_socketError = "Certificado do servidor recusado: " + reason;
        if (m_ssl.OnLog)
            m_ssl.OnLog("Falha na verificação do certificado do servidor " + URL + ": " + reason);
    } else if (client && client->cert != nullptr && certificadoClienteRecusado(m_socketError)) {
        // Names the certificate that was refused, since the alert text alone does not say which
        // one was sent.
        m_socketError = std::string(kCertificadoClienteRecusado) + " " + URL + " no handshake TLS: "
                        + nomeDoCertificado(client->cert) + " (" + m_socketError + ")";
    }
    // Drops a partial body so that it cannot be read as a complete answer.
    DataResp.clear();
    m_lastErrorMsg = errorText(InternalErrorCode, HTTPResultCode, URL) + "\r\n" + GetLastErrorDesc();
    throw EZarDFeException(m_lastErrorMsg);
}

} // namespace zel::nfe

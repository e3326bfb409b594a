#pragma once

#include "nfe/webservices/ws_common.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zel::nfe {

/// What the SOAP frame needs of the certificate facade's post: `Enviar` and
/// the codes of the last request. The facade (TDFeSSL) forwards to its HTTP
/// back-end under its lock; tests may post straight through the back-end.
class IDFeHttpPost {
public:
    virtual ~IDFeHttpPost() = default;
    virtual std::string Enviar(const std::string &ConteudoXML, const std::string &AURL,
                               const std::string &ASoapAction, const std::string &AMimeType,
                               const std::string &AAuthorizationHeader, bool AValidateReturnCode) = 0;
    [[nodiscard]] virtual int HTTPResultCode() const = 0;
    [[nodiscard]] virtual int InternalErrorCode() const = 0;
};

/// The HTTP back-end over libcurl: one request at a time to a tax-authority
/// web service, with the store's PFX as TLS client certificate, exactly the
/// TLS version asked (1.2 in the system), the server's certificate verified
/// (chain and host name) against `CAFile`, and no redirects followed.
/// The settings are the facade's; it copies them in before each post.
/// Failures raise EZarDFeException.
class TDFeHttpOpenSSL : public IDFeHttpPost {
public:
    using LogFunction = std::function<void(const std::string &)>;

    TDFeHttpOpenSSL();
    ~TDFeHttpOpenSSL() override;
    TDFeHttpOpenSSL(const TDFeHttpOpenSSL &) = delete;
    TDFeHttpOpenSSL &operator=(const TDFeHttpOpenSSL &) = delete;

    // Settings from the facade.
    std::string DadosPFX;              // the PFX bytes
    std::string Senha;                 // its password, in clear only while posting
    bool UseCertificateHTTP = true;
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    int TimeOut = 5000;                // milliseconds, for connecting and for the whole request
    ws::TSSLType SSLType = ws::TSSLType::LT_TLSv1_2;
    /// CA bundle the server's certificate must chain to; empty means the
    /// system's bundle. ICP-Brasil roots are not in the system's bundle, so
    /// a store installs them and points this setting at them.
    std::filesystem::path CAFile;
    /// Receives the reason of a failed server-certificate verification.
    LogFunction OnLog;

    std::string Enviar(const std::string &ConteudoXML, const std::string &AURL, const std::string &ASoapAction,
                       const std::string &AMimeType, const std::string &AAuthorizationHeader,
                       bool AValidateReturnCode) override;
    /// Stores the method and the address and runs `Execute`.
    void HTTPMethod(const std::string &AMethod, const std::string &AURL);
    /// Performs the request with the stored settings.
    void Execute();
    /// Makes a running request give up (from another thread).
    void Abortar() { m_abort = true; }
    void Clear();

    [[nodiscard]] int HTTPResultCode() const override { return m_httpResultCode; }
    [[nodiscard]] int InternalErrorCode() const override { return m_internalErrorCode; }
    /// The socket's last error description, else the last error message.
    [[nodiscard]] std::string LastErrorDesc() const;

    const std::string &URL() const noexcept { return m_url; }
    const std::string &Method() const noexcept { return m_method; }
    const std::string &DataResp() const noexcept { return m_dataResp; }
    const std::vector<std::string> &HeaderResp() const noexcept { return m_headerResp; }

private:
    std::string m_dataReq, m_dataResp;
    std::vector<std::string> m_headerReq, m_headerResp;
    std::string m_url, m_method, m_mimeType, m_soapAction;
    int m_httpResultCode = 0;
    int m_internalErrorCode = 0;
    std::string m_socketError;      // the transport's own description of the last failure
    std::string m_lastErrorMsg;
    std::atomic<bool> m_abort{false};
};

/// The socket error code the messages use (the Windows numbering, which the
/// texts and the time-out test rely on) for a libcurl result and the
/// operating system's errno: 10060 time-out, 10061 refused, 10054 reset,
/// 10051 network unreachable, 10065 host unreachable, 11001 name not
/// resolved; 0 when none applies.
int socketErrorCode(int curlCode, long osErrno);

/// The name of a TLS version setting ("LT_TLSv1_2").
std::string sslTypeName(ws::TSSLType type);

} // namespace zel::nfe

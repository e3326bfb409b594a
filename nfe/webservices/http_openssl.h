#pragma once

#include "nfe/security/dfe_ssl_http.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace zel::nfe {

/// The facade's HTTP back-end for httpOpenSSL, over libcurl: one request at
/// a time to a tax-authority web service, with the facade's PFX bytes as TLS
/// client certificate, exactly the TLS version the facade asks (1.2 in the
/// system), the server's certificate verified (chain and host name) against
/// the facade's `CAFile`, and no redirects followed. Only https addresses are
/// accepted, and an answer body longer than kMaxRespostaBytes fails. Every setting is read
/// from the facade when a request starts. Failures raise EZarDFeException.
class TDFeHttpOpenSSL : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpOpenSSL(TDFeSSL &owner);
    ~TDFeHttpOpenSSL() override;

    const char *ClassName() const override { return "TDFeHttpOpenSSL"; }

    /// Performs the request with the stored method, address, headers and body.
    void Execute() override;
    /// Makes a running request give up (from another thread).
    void Abortar() override { m_abort = true; }

protected:
    /// Empties the answer, the codes and the last error.
    void ConfigConnection() override;
    /// The socket's last error description, else the last error message.
    std::string GetLastErrorDesc() override;

private:
    std::string m_socketError;      // the transport's own description of the last failure
    std::string m_lastErrorMsg;
    std::atomic<bool> m_abort{false};
};

/// The largest answer body read from a web service; a longer one fails the
/// request.
inline constexpr std::size_t kMaxRespostaBytes = 4u * 1024 * 1024;

/// How a failure begins when the server refused our client certificate in
/// the TLS handshake (an unknown CA, a bad, expired or revoked certificate):
/// the fault is the certificate's, not the link's.
inline constexpr const char *kCertificadoClienteRecusado = "Certificado digital recusado pelo servidor";

/// The socket error code the messages use (the Windows numbering, which the
/// texts and the time-out test rely on) for a libcurl result and the
/// operating system's errno: 10060 time-out, 10061 refused, 10054 reset,
/// 10051 network unreachable, 10065 host unreachable, 11001 name not
/// resolved; 0 when none applies.
int socketErrorCode(int curlCode, long osErrno);

} // namespace zel::nfe

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zel::pix {

/// TLS client credentials, as contents (PEM or DER; a PFX as its bytes) or
/// as file names. Files are read into memory when a request starts; nothing
/// is ever written anywhere.
struct PixTlsCredentials {
    std::string pfx, pfxFile;
    std::string certificate, certificateFile;
    std::string privateKey, privateKeyFile;
    std::string password;   // of the PFX or of the private key

    bool empty() const
    {
        return pfx.empty() && pfxFile.empty() && certificate.empty() && certificateFile.empty() && privateKey.empty()
               && privateKeyFile.empty();
    }
};

/// The one HTTP client of a bank provider, over one libcurl handle (so
/// connections are kept between calls). It sends exactly one request per
/// HTTPMethod call: redirects, decompression and the credential rules are
/// the provider's. Only https is spoken; the server is always verified
/// (chain and host name) against CAFile, or the system's bundle when empty.
class PixHttpClient {
public:
    PixHttpClient();
    ~PixHttpClient();
    PixHttpClient(const PixHttpClient &) = delete;
    PixHttpClient &operator=(const PixHttpClient &) = delete;

    // The request being built.
    std::vector<std::string> Headers;   // "Name: value" lines
    std::string Document;               // body
    std::string MimeType;
    std::string UserName, Password;     // transport Basic authorization when UserName is set
    std::string Protocol = "1.1";

    // Settings, copied in before each send.
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    long TimeoutMs = 0;                 // 0: the defaults below
    long DefaultConnectTimeoutMs = 15000;
    long DefaultTotalTimeoutMs = 90000;
    std::string CAFile;
    PixTlsCredentials Tls;
    std::size_t MaxAnswerBytes = 4u << 20;

    // The answer of the last send.
    int ResultCode = 0;
    std::string ResultString;
    std::vector<std::string> ResponseHeaders;
    std::string Response;
    std::string SockLastError;

    /// Empties the request (headers, body, type, user and password) and the answer.
    void Clear();
    /// Sends once. False when the exchange failed (connection, TLS, time-out,
    /// an answer over the size cap): ResultCode is then 500.
    bool HTTPMethod(const std::string &method, const std::string &url);
    /// Value of the first answer header of that name (any case), trimmed.
    std::string ResponseHeader(const std::string &name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

enum class InflateResult { NotCompressed, Inflated, Failed };
/// Inflates a gzip, zlib or zip (first entry, deflated or stored) body.
/// NotCompressed when the first bytes show none of them; Failed when the
/// stream is broken or more than maxOutput bytes would come out.
InflateResult InflatePixBody(const std::string &body, std::size_t maxOutput, std::string &out);

} // namespace zel::pix

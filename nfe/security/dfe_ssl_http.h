#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zel::nfe {

class TDFeSSL;

/// Base of the HTTP back-ends: holds one request and its answer and runs
/// the common request logic (method, headers, status check, error text).
/// A transport derives from it and implements Execute (and, when it has
/// one, the connection set-up and the last-error description).
class TDFeSSLHttpClass {
public:
    explicit TDFeSSLHttpClass(TDFeSSL &owner) : m_ssl(owner) {}
    virtual ~TDFeSSLHttpClass() = default;
    TDFeSSLHttpClass(const TDFeSSLHttpClass &) = delete;
    TDFeSSLHttpClass &operator=(const TDFeSSLHttpClass &) = delete;

    virtual const char *ClassName() const { return "TDFeSSLHttpClass"; }

    /// Posts ConteudoXML (a GET when it is empty) and returns the answer
    /// body; with AValidateReturnCode a status outside 200..202 fails.
    std::string Enviar(const std::string &ConteudoXML, const std::string &AURL, const std::string &ASoapAction,
                       const std::string &AMimeType, const std::string &AAuthorizationHeader,
                       bool AValidateReturnCode);

    /// Stores method and address and runs Execute.
    void HTTPMethod(const std::string &AMethod, const std::string &AURL);

    /// Performs the request with the stored settings, filling the answer,
    /// its header lines and both codes. Fails in this base class.
    virtual void Execute();
    virtual void Abortar() {}

    void Clear();

    int HTTPResultCode = 0;
    int InternalErrorCode = 0;

    std::string DataReq;                  ///< request body (UTF-8 bytes)
    std::string DataResp;                 ///< answer body
    std::vector<std::string> HeaderReq;   ///< extra request header lines
    std::vector<std::string> HeaderResp;  ///< answer header lines
    std::string URL;
    std::string Method;
    std::string MimeType;
    std::string SoapAction;

protected:
    virtual void ConfigConnection() {}
    virtual std::string GetLastErrorDesc() { return {}; }

    TDFeSSL &m_ssl;
};

/// The back-end the facade creates for httpOpenSSL (TDFeHttpOpenSSL, over
/// libcurl; defined with it in nfe/webservices/http_openssl.cpp).
std::unique_ptr<TDFeSSLHttpClass> CreateDFeHttpOpenSSL(TDFeSSL &owner);

} // namespace zel::nfe

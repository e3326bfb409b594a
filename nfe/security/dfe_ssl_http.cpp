/*
 * Runs one HTTP request over a transport that a derived class supplies through Execute. Enviar
 * fills the request fields, HTTPMethod stores method and address and calls Execute, and the answer
 * comes back through DataResp and the two codes, all shared members, so one object serves one
 * request at a time.
 */
#include "nfe/security/dfe_ssl_http.h"

#include "nfe/base/dfe_exception.h"

#include <cstdio>

namespace zel::nfe {

void TDFeSSLHttpClass::Clear()
{
    DataReq.clear();
    DataResp.clear();
    HeaderReq.clear();
    HeaderResp.clear();
    URL.clear();
    Method.clear();
    SoapAction.clear();
    MimeType.clear();
    HTTPResultCode = 0;
    InternalErrorCode = 0;
}

void TDFeSSLHttpClass::Execute()
{
    throw EZarDFeException("\"Execute\" não suportado em: " + std::string(ClassName()));
}

void TDFeSSLHttpClass::HTTPMethod(const std::string &AMethod, const std::string &AURL)
{
    Method = AMethod;
    URL = AURL;
    Execute();
}

std::string TDFeSSLHttpClass::Enviar(const std::string &ConteudoXML, const std::string &AURL,
                                     const std::string &ASoapAction, const std::string &AMimeType,
                                     const std::string &AAuthorizationHeader, bool AValidateReturnCode)
{
    DataReq.clear();
    const std::string method = ConteudoXML.empty() ? "GET" : "POST";
    DataReq = ConteudoXML;
    HeaderReq.clear();
    if (!AAuthorizationHeader.empty())
        HeaderReq.push_back("Authorization: " + AAuthorizationHeader);
    SoapAction = ASoapAction;
    MimeType = AMimeType;
    std::string result;
    try {
        HTTPMethod(method, AURL);
        result = DataResp;
        // Thrown inside the try on purpose, so a refused status gets the same detailed text as a
        // transport failure: 202 passes, 204 fails.
        if (AValidateReturnCode && (HTTPResultCode < 200 || HTTPResultCode > 202))
            throw EZarDFeException("HTTP " + std::to_string(HTTPResultCode));
    } catch (const std::exception &) {
        // Fits the longest case: 34 fixed characters plus two 11-character numbers and the
        // terminator make 57.
        char head[64];
        std::snprintf(head, sizeof head, "Erro Interno: %d\r\nErro HTTP: %d\r\nURL: ", InternalErrorCode,
                      HTTPResultCode);
        throw EZarDFeException(head + AURL + "\r\n" + GetLastErrorDesc() + "\r\n" + DataResp);
    }
    return result;
}

} // namespace zel::nfe

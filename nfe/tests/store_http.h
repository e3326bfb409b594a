#pragma once

#include "nfe/webservices/http_openssl.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace zel::nfe::tests {

/// Sets an HTTP back-end up as the store's: its PFX as client certificate,
/// the test CA as the trusted authority, a time-out well above loopback.
inline void useStoreCertificate(TDFeHttpOpenSSL &http)
{
    const auto &certs = zel::testing::testCertificates();
    http.DadosPFX = zel::testing::readFile(certs.storePfx);
    http.Senha = certs.password;
    http.CAFile = certs.caPem;
    http.TimeOut = 3000;
}

} // namespace zel::nfe::tests

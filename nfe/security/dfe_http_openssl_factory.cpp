// Placeholder for the HTTPS transport: the facade's seam for httpOpenSSL.
// The transport replaces this file with its own CreateDFeHttpOpenSSL.
#include "nfe/security/dfe_ssl_http.h"

namespace zel::nfe {

namespace {

class TDFeHttpNaoConfigurado : public TDFeSSLHttpClass {
public:
    using TDFeSSLHttpClass::TDFeSSLHttpClass;
    const char *ClassName() const override { return "TDFeHttpOpenSSL"; }
};

} // namespace

std::unique_ptr<TDFeSSLHttpClass> CreateDFeHttpOpenSSL(TDFeSSL &owner)
{
    return std::make_unique<TDFeHttpNaoConfigurado>(owner);
}

} // namespace zel::nfe

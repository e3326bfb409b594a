/*
 * Maps protocol and digest enumerators to fixed text through switches, returning string literals
 * that the caller must not free.
 */
#include "nfe/security/ssl_types.h"

namespace zel::nfe {

const char *SSLTypeName(TSSLType t)
{
    switch (t) {
    case TSSLType::LT_all: return "LT_all";
    case TSSLType::LT_SSLv2: return "LT_SSLv2";
    case TSSLType::LT_SSLv3: return "LT_SSLv3";
    case TSSLType::LT_TLSv1: return "LT_TLSv1";
    case TSSLType::LT_TLSv1_1: return "LT_TLSv1_1";
    case TSSLType::LT_TLSv1_2: return "LT_TLSv1_2";
    case TSSLType::LT_TLSv1_3: return "LT_TLSv1_3";
    case TSSLType::LT_SSHv2: return "LT_SSHv2";
    }
    // Reached only for a value outside the enumerators; without a default case, the compiler can
    // warn about an enumerator left out above.
    return "";
}

const char *DigestName(TSSLDgst d)
{
    switch (d) {
    case TSSLDgst::dgstMD2: return "md2";
    case TSSLDgst::dgstMD4: return "md4";
    case TSSLDgst::dgstMD5: return "md5";
    case TSSLDgst::dgstRMD160: return "rmd160";
    case TSSLDgst::dgstSHA: return "sha";
    case TSSLDgst::dgstSHA1: return "sha1";
    case TSSLDgst::dgstSHA256: return "sha256";
    case TSSLDgst::dgstSHA512: return "sha512";
    }
    return "";
}

} // namespace zel::nfe

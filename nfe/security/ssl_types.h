#pragma once

namespace zel::nfe {

/// Back-end bundles; only none and OpenSSL/libxml2 exist in this system.
enum class TSSLLib { libNone, libOpenSSL, libCapicom, libCapicomDelphiSoap, libWinCrypt, libCustom };
enum class TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum class TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum class TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };

enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };

enum class TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };

enum class TSSLHashOutput { outHexa, outBase64, outBinary };

enum class TSSLTipoCertificado { tpcDesconhecido, tpcA1, tpcA3 };

enum class TSSLStoreLocation { slCurrentUser, slLocalMachine };

/// The TSSLType value's own name ("LT_TLSv1_2"), used in messages.
const char *SSLTypeName(TSSLType t);

/// OpenSSL's name of a digest ("sha1", "sha256", ...).
const char *DigestName(TSSLDgst d);

} // namespace zel::nfe

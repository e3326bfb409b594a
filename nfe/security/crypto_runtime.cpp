/*
 * Brings OpenSSL up once for the whole process and turns its error queue and raw bytes into text.
 * Callers go through ensure() before they use the library: the first call loads the providers and
 * later calls only read the stored outcome, so a failed start is not tried again.
 */
#include "nfe/security/crypto_runtime.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>

namespace zel::nfe {

namespace {

std::once_flag g_once;
bool g_ok = false;
std::atomic<bool> g_simulateFailure{false};
OSSL_PROVIDER *g_default = nullptr;
OSSL_PROVIDER *g_legacy = nullptr;

// Drops our references before the library's own clean-up runs at exit
// (handlers run in reverse order of registration).
void unloadProviders()
{
    if (g_legacy)
        OSSL_PROVIDER_unload(g_legacy);
    if (g_default)
        OSSL_PROVIDER_unload(g_default);
    g_legacy = g_default = nullptr;
}

void initialise()
{
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return;
    // Loading any provider explicitly switches off the implicit default one,
    // so "default" goes first and "legacy" after it.
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    if (!g_default)
        return;
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    std::atexit(unloadProviders);
    if (!g_legacy) {
        std::fputs("OpenSSL: provider \"legacy\" indisponível; PFX antigos não abrirão\n", stderr);
        // Drops the failed load's error, so that a later lastErrorText() does not report it as its
        // own caller's.
        ERR_clear_error();
    }
    g_ok = true;
}

} // namespace

bool CryptoRuntime::ensure()
{
    std::call_once(g_once, initialise);
    // The real outcome stays in g_ok, so switching the simulated failure off brings it back.
    return g_ok && !g_simulateFailure.load();
}

void CryptoRuntime::simulateFailure(bool fail)
{
    g_simulateFailure = fail;
}

std::string CryptoRuntime::versionText()
{
    if (!ensure())
        return "Erro ao carregar bibliotecas do OpenSSL";
    return OpenSSL_version(OPENSSL_VERSION);
}

std::string CryptoRuntime::lastErrorText()
{
    // Takes the newest entry; the older ones are lost when the queue is emptied below.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return {};
    char text[1025];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return "Error: " + std::to_string(code) + " - " + text;
}

std::string ToHexUpper(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that a byte above 0x7F cannot give a negative index: 0xA7 splits into 10 and 7,
    // "A7".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

} // namespace zel::nfe

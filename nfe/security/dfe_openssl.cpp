/*
 * Opens a PFX with OpenSSL, keeps its private key and certificate in memory, and computes digests
 * and signatures with them. A load parses the PFX, takes ownership of both handles and then copies
 * the certificate's details into m_dados, which the facade reads. CalcHash() needs the key only
 * when signing and asks the facade to load the certificate if there is none. Failures leave as
 * EZarDFeException, most with OpenSSL's last error appended, which is why the error queue is
 * emptied before each operation.
 */
#include "nfe/security/dfe_openssl.h"

#include "common/util/base64.h"
#include "nfe/base/dfe_exception.h"
#include "nfe/security/crypto_runtime.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/text_util.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <vector>

namespace zel::nfe {

namespace {

constexpr std::size_t kBlockSize = 32768;

// The free function is part of the type, so the smart pointers below store nothing but the handle
// and release it on every exit, exceptions included.
template <typename T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD, EVP_MD_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

void freeChain(STACK_OF(X509) *chain)
{
    sk_X509_pop_free(chain, X509_free);
}

// The separator flag prints short attribute names with no blanks around "=", and ", " between
// attributes, as in "CN=EMPRESA, O=ICP-Brasil". The searches for "CN=" and "," in the subject and
// issuer parsing depend on that form.
std::string printName(const X509_NAME *name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_SEP_CPLUS_SPC) < 0)
        return {};
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

double asn1TimeToLocal(const ASN1_TIME *t)
{
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return 0.0;
    // timegm() reads the fields as UTC; mktime() would apply the local offset here and
    // UnixUtcParaLocal() would then apply it again.
    return UnixUtcParaLocal(static_cast<std::int64_t>(timegm(&tm)));
}

// The value that follows an ICP-Brasil identifier's last bytes (01 03 0N A0)
// inside an extension: a length byte and that many bytes, unwrapped from an
// OCTET STRING when it is one. Empty when a length points past the data.
std::string valorApos(const std::string &ext, const std::string &marker)
{
    const auto pos = ext.find(marker);
    if (pos == std::string::npos)
        return {};
    std::size_t i = pos + marker.size();
    if (i >= ext.size())
        return {};
    // For a CNPJ the bytes after the marker can be 10 04 0E and 14 digits: len is 16, the content
    // starts with the OCTET STRING tag 04, inner is 14, and the digits alone are returned.
    const std::size_t len = static_cast<unsigned char>(ext[i]);
    ++i;
    // Compared with what is left rather than as i + len, so the check needs no sum; substr() alone
    // would silently shorten the value.
    if (len > ext.size() - i)
        return {};
    std::string content = ext.substr(i, len);
    if (!content.empty() && content[0] == '\x04') {
        if (content.size() < 2)
            return {};
        const std::size_t inner = static_cast<unsigned char>(content[1]);
        if (inner > content.size() - 2)
            return {};
        content = content.substr(2, inner);
    }
    return trimBlanks(content);
}

// The last three arcs of 2.16.76.1.3.3 and 2.16.76.1.3.1, then A0, the tag that opens the value in
// an otherName.
const std::string kOidCNPJ("\x01\x03\x03\xA0", 4);
const std::string kOidPessoaFisica("\x01\x03\x01\xA0", 4);

} // namespace

double UnixUtcParaLocal(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0.0;
    double date = 0.0, time = 0.0;
    // A leap second arrives as 60 and is held at 59, which the time encoding can represent. A date
    // or time that cannot be encoded gives 0.0, as a failed conversion does.
    if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
        !TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0, time))
        return 0.0;
    return date + time;
}

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL &owner) : TDFeSSLCryptClass(owner)
{
    Clear();
}

TDFeOpenSSL::~TDFeOpenSSL()
{
    liberar();
}

// Resetting both pointers makes a second call harmless, since OpenSSL's free functions accept
// null; the unload and the destructor can both come through here.
void TDFeOpenSSL::liberar()
{
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    X509_free(m_cert);
    m_cert = nullptr;
}

void TDFeOpenSSL::Clear()
{
    TDFeSSLCryptClass::Clear();
    m_versao.clear();
}

std::string TDFeOpenSSL::Versao()
{
    if (m_versao.empty())
        m_versao = CryptoRuntime::versionText();
    return m_versao;
}

void TDFeOpenSSL::DescarregarCertificado()
{
    liberar();
    TDFeSSLCryptClass::DescarregarCertificado();
}

void TDFeOpenSSL::CarregarCertificadoDeDadosPFX()
{
    if (!CryptoRuntime::ensure())
        throw EZarDFeException("Erro ao carregar bibliotecas do OpenSSL");

    EVP_PKEY_free(m_key);
    m_key = nullptr;
    // Errors left by earlier calls would otherwise end up in this load's message.
    ERR_clear_error();

    const std::string pfx = GetCertPFXData();
    // The memory BIO reads straight from pfx without copying it, so pfx must outlive the BIO.
    BioPtr bio(BIO_new_mem_buf(pfx.data(), static_cast<int>(pfx.size())));
    Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    bool ok = false;
    if (p12) {
        // PKCS12_parse() overwrites both output pointers, so the handles held until now have to be
        // released first.
        liberar();
        STACK_OF(X509) *chain = nullptr;
        const std::string senha = m_ssl.Senha();
        // Parsing can succeed on a PFX that holds no matching certificate, hence the extra test.
        // The other certificates of the file come back in chain, which is ours to free and is not
        // kept.
        ok = PKCS12_parse(p12.get(), senha.c_str(), &m_key, &m_cert, &chain) == 1 && m_cert != nullptr;
        freeChain(chain);
    }
    if (!ok) {
        // Read before the clean-up, while the queue still holds the parsing error. It is empty
        // when the PFX parsed but brought no certificate.
        const std::string err = CryptoRuntime::lastErrorText();
        liberar();
        m_dados.Clear();
        throw EZarDFeException("Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada\r\n" + err);
    }
    lerDadosCertificado();
}

std::string TDFeOpenSSL::CNPJDaExtensao(const std::string &value)
{
    return valorApos(value, kOidCNPJ).substr(0, 14);
}

std::string TDFeOpenSSL::CNPJDasExtensoes(const std::vector<std::string> &values)
{
    // The company's identifier wins wherever it stands in the list. Once it is found its value is
    // final: an empty one does not fall through to the personal data.
    for (const auto &v : values)
        if (v.find(kOidCNPJ) != std::string::npos)
            return CNPJDaExtensao(v);
    // The holder's personal data: birth date (8) then the CPF (11).
    for (const auto &v : values)
        if (v.find(kOidPessoaFisica) != std::string::npos) {
            const std::string text = valorApos(v, kOidPessoaFisica);
            // "0101198012345678909" gives "12345678909"; eight characters or fewer hold no CPF.
            return text.size() > 8 ? text.substr(8, 11) : std::string();
        }
    return {};
}

// Needs a loaded m_cert.
void TDFeOpenSSL::lerDadosCertificado()
{
    // Has to come first: the name setters ignore a repeated value, so a stale subject or issuer
    // would keep its derived fields from being filled again.
    m_dados.Clear();

    const ASN1_INTEGER *serial = X509_get0_serialNumber(m_cert);
    if (serial)
        m_dados.NumeroSerie = ToHexUpper(std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)),
                                                      static_cast<std::size_t>(ASN1_STRING_length(serial))));

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (X509_digest(m_cert, EVP_sha1(), md, &mdLen) == 1)
        m_dados.ThumbPrint = ToHexUpper(std::string(reinterpret_cast<char *>(md), mdLen));

    m_dados.SetSubjectName(printName(X509_get_subject_name(m_cert)));

    // The extensions are consulted only when the subject gave no number with right check digits.
    // What they hold is stored without that check.
    if (m_dados.CNPJ.empty()) {
        std::vector<std::string> values;
        for (int i = 0; i < X509_get_ext_count(m_cert); ++i) {
            const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(X509_get_ext(m_cert, i));
            if (data)
                values.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)),
                                    static_cast<std::size_t>(ASN1_STRING_length(data)));
        }
        m_dados.CNPJ = CNPJDasExtensoes(values);
    }

    m_dados.DataVenc = TDateTime(asn1TimeToLocal(X509_get0_notAfter(m_cert)));
    m_dados.DataInicioValidade = TDateTime(asn1TimeToLocal(X509_get0_notBefore(m_cert)));
    m_dados.SetIssuerName(printName(X509_get_issuer_name(m_cert)));

    const int derLen = i2d_X509(m_cert, nullptr);
    if (derLen > 0) {
        std::string der(static_cast<std::size_t>(derLen), '\0');
        // i2d_X509() moves the pointer it is given past the bytes written, so it gets a copy and
        // der keeps its start. The first call, with null, only measured the length.
        unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
        i2d_X509(m_cert, &p);
        m_dados.DER64base = EncodeBase64(der);
    }
    m_dados.Tipo = TSSLTipoCertificado::tpcA1;
}

std::string TDFeOpenSSL::CalcHash(std::istream &stream, TSSLDgst digest, bool Assina)
{
    if (!CryptoRuntime::ensure())
        throw EZarDFeException("Erro ao carregar bibliotecas do OpenSSL");
    const std::string name = DigestName(digest);
    // A plain digest works with no certificate loaded; only a signature needs the key.
    if (Assina && !m_key)
        m_ssl.CarregarCertificado();

    ERR_clear_error();
    MdPtr md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    if (!md)
        throw EZarDFeException("Erro ao carregar Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());

    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool started = ctx && (Assina ? EVP_DigestSignInit(ctx.get(), nullptr, md.get(), nullptr, m_key) == 1
                                        : EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1);
    if (!started)
        throw EZarDFeException("Erro ao carregar Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());

    // An earlier read to the end may have left the fail bit set, and seekg() would then do
    // nothing.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    std::vector<char> block(kBlockSize);
    for (;;) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last block is usually short, so gcount() counts rather than the stream state: 70000
        // bytes come as 32768, 32768 and 4464, and the next read returns 0 and ends the loop.
        const auto n = static_cast<std::size_t>(stream.gcount());
        if (n == 0)
            break;
        const int r = Assina ? EVP_DigestSignUpdate(ctx.get(), block.data(), n)
                             : EVP_DigestUpdate(ctx.get(), block.data(), n);
        if (r != 1)
            throw EZarDFeException("Erro ao calcular Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());
    }

    if (!Assina) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
            throw EZarDFeException("Erro ao calcular Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());
        return std::string(reinterpret_cast<char *>(out), len);
    }
    // The first call reports the largest size the signature may take, the second writes it and
    // sets the real size. Some key types, such as elliptic curve, can use less, so the text is cut
    // to fit.
    std::size_t sigLen = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &sigLen) != 1)
        throw EZarDFeException("Erro ao assinar Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());
    std::string sig(sigLen, '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &sigLen) != 1)
        throw EZarDFeException("Erro ao assinar Digest: " + name + "\r\n" + CryptoRuntime::lastErrorText());
    sig.resize(sigLen);
    return sig;
}

} // namespace zel::nfe

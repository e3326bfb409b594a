/*
 * Checks the OpenSSL back-end of TDFeSSL against an independent witness, the openssl command line,
 * which must be runnable where the tests run. Certificates are loaded through carregado, and the
 * fields, digests and signatures that come out are compared with what runProgram prints or
 * verifies. Other tests hand prepared extension bytes straight to the static parsers of
 * TDFeOpenSSL. Two tests change state of the whole process, the TZ variable and the CryptoRuntime
 * failure switch, and restore it before they end.
 */
#include "nfe/base/dfe_exception.h"
#include "nfe/security/crypto_runtime.h"
#include "nfe/security/dfe_openssl.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace zel;
using namespace zel::nfe;
using zel::nfe::test::runProgram;

namespace {

// One certificate file with the password that opens it. The label becomes part of the test name,
// so it must be unique and hold only letters, digits and underscores.
struct PfxCase {
    std::string label;
    std::filesystem::path file;
    std::string password;
    std::string cnpj;  // expected CNPJ or CPF
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const PfxCase &c, std::ostream *os)
{
    *os << c.label;
}

// Runs while GoogleTest registers the parameterized tests, before any test body, so the test
// certificates must already be obtainable then.
std::vector<PfxCase> pfxCases()
{
    const auto &c = zel::testing::testCertificates();
    const auto shared = zel::testing::sharedFolder() / "fixtures" / "certs";
    return {
        {"store", c.storePfx, c.password, c.cnpj},
        {"store_legacy", c.storeLegacyPfx, c.password, c.cnpj},
        // Neither published certificate has "NAME:CNPJ" in its common name nor
        // an ICP-Brasil extension, so neither yields a CNPJ.
        {"published_cnpj", shared / "cert_cnpj_06157250000116_senha_minhasenha.pfx", "minhasenha", ""},
        {"published_cpf", shared / "cert_cpf_90483926086_minhasenha.pfx", "minhasenha", ""},
    };
}

// What the openssl command line prints for the certificate in a PFX.
std::map<std::string, std::string> opensslFields(const PfxCase &pfx, const zel::testing::TempDir &dir)
{
    // The options -nokeys and -clcerts leave just the client certificate in this file, so the x509
    // command below cannot pick up a CA certificate from the same PFX.
    const auto pem = dir / "cert.pem";
    auto r = runProgram({"openssl", "pkcs12", "-in", pfx.file.string(), "-nokeys", "-clcerts", "-passin",
                         "pass:" + pfx.password, "-out", pem.string()});
    // OpenSSL 3 keeps old PKCS#12 ciphers in its legacy provider, so a file that uses them fails
    // the first attempt and is read again with -legacy.
    if (r.exitCode != 0)
        r = runProgram({"openssl", "pkcs12", "-legacy", "-in", pfx.file.string(), "-nokeys", "-clcerts", "-passin",
                        "pass:" + pfx.password, "-out", pem.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The name option fixes the separator to a comma and a space, the layout SubjectName() is
    // compared with, instead of relying on the command's default.
    r = runProgram({"openssl", "x509", "-in", pem.string(), "-noout", "-serial", "-fingerprint", "-sha1", "-subject",
                    "-nameopt", "sep_comma_plus_space", "-enddate"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < r.output.size()) {
        auto end = r.output.find('\n', start);
        if (end == std::string::npos)
            end = r.output.size();
        const std::string line = r.output.substr(start, end - start);
        // Splits at the first equals sign only: "subject=C=BR, CN=X" gives the key "subject" and
        // keeps the later signs in the value. Lines without one are dropped.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

// openssl prints a fingerprint as hex pairs joined by colons, while ThumbPrint has none: "A9:99"
// becomes "A999".
std::string semDoisPontos(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
    return s;
}

// "Jun  5 14:56:44 2034 GMT" as a local date-time of our own.
double opensslDateToLocal(const std::string &text)
{
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char mon[4] = {};
    int day = 0, h = 0, m = 0, s = 0, year = 0;
    // A space in the format matches any run of blanks, so the double space before a one-digit day
    // is accepted. The closing GMT is left unread. Fewer than six values give -1.
    if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", mon, &day, &h, &m, &s, &year) != 6)
        return -1;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (std::string(mon) == months[i])
            month = i + 1;
    // The fields are UTC, so they go through Unix seconds and UnixUtcParaLocal to reach the local
    // time that DataVenc holds.
    const double utc = EncodeDate(year, month, day) + EncodeTime(h, m, s);
    return UnixUtcParaLocal(DateTimeToUnix(utc));
}

// The load comes last because it uses the back-end, file and password set before it. A failed load
// leaves here as the exception of CarregarCertificado.
TDFeSSL &carregado(TDFeSSL &ssl, const std::filesystem::path &file, const std::string &password)
{
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetArquivoPFX(file.string());
    ssl.SetSenha(password);
    ssl.CarregarCertificado();
    return ssl;
}

class PfxFields : public ::testing::TestWithParam<PfxCase> {};

} // namespace

TEST_P(PfxFields, LoadsAndMatchesTheOpensslCommandLine)
{
    const PfxCase &pfx = GetParam();
    zel::testing::TempDir dir;
    // The map is read with at(), which throws on a missing key, so a field that openssl did not
    // print fails the test instead of being compared with empty text.
    const auto expected = opensslFields(pfx, dir);

    TDFeSSL ssl;
    carregado(ssl, pfx.file, pfx.password);
    ASSERT_TRUE(ssl.CertificadoLido());
    const TDadosCertificado &d = ssl.DadosCertificado();
    EXPECT_EQ(d.NumeroSerie, expected.at("serial"));
    EXPECT_EQ(d.ThumbPrint, semDoisPontos(expected.at("sha1 Fingerprint")));
    EXPECT_EQ(d.SubjectName(), expected.at("subject"));
    // Date-times are doubles that came here by two different routes, so the comparison allows a
    // few units in the last place.
    EXPECT_DOUBLE_EQ(d.DataVenc.value, opensslDateToLocal(expected.at("notAfter")));
    EXPECT_EQ(d.CNPJ, pfx.cnpj);
    EXPECT_EQ(d.Tipo, TSSLTipoCertificado::tpcA1);
    EXPECT_FALSE(d.DER64base.empty());
    // The base64 text must be a single line; OpenSSL's base64 filter breaks lines by default.
    EXPECT_EQ(d.DER64base.find('\n'), std::string::npos);
    // The file's bytes became the PFX data, which replaced the file name.
    EXPECT_TRUE(ssl.ArquivoPFX().empty());
    EXPECT_FALSE(ssl.DadosPFX().empty());
}

// The lambda supplies the name suffix, as in
// Certificados/PfxFields.LoadsAndMatchesTheOpensslCommandLine/store.
INSTANTIATE_TEST_SUITE_P(Certificados, PfxFields, ::testing::ValuesIn(pfxCases()),
                         [](const auto &info) { return info.param.label; });

TEST(OpenSSLBackEnd, StoreCertificateNameFields)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    carregado(ssl, c.storePfx, c.password);
    EXPECT_EQ(ssl.CertRazaoSocial(), c.storeName);
    EXPECT_EQ(ssl.CertCNPJ(), c.cnpj);
    EXPECT_EQ(ssl.CertCertificadora(), "AC ZEL TESTE");
    EXPECT_EQ(ssl.CertIssuerName(), "C=BR, O=ICP-Brasil Teste, CN=AC ZEL TESTE");
}

TEST(OpenSSLBackEnd, WrongPasswordGivesTheLoaderTextAndLoadsNothing)
{
    const auto &c = zel::testing::testCertificates();
    // Both store files are tried, since the caller must see the same text whichever encryption the
    // PFX uses.
    for (const auto &file : {c.storePfx, c.storeLegacyPfx}) {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetArquivoPFX(file.string());
        ssl.SetSenha("errada");
        try {
            ssl.CarregarCertificado();
            // FAIL returns from the test rather than throwing, so the catch below does not swallow
            // it.
            FAIL() << "loaded with a wrong password";
        } catch (const EZarDFeException &e) {
            const std::string msg = e.what();
            const std::string head = "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada\r\nError: ";
            // Only the head is compared in full, because the rest comes from the OpenSSL library
            // and can differ between its releases.
            EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
            EXPECT_NE(msg.find(" - error:"), std::string::npos) << msg;
            // OpenSSL reports code 0 when its error queue is empty, so a 0 here would mean that
            // the real cause was lost.
            EXPECT_EQ(msg.find("errada\r\nError: 0 "), std::string::npos);
        }
        EXPECT_FALSE(ssl.CertificadoLido());
        EXPECT_TRUE(ssl.DadosCertificado().NumeroSerie.empty());
    }
}

TEST(OpenSSLBackEnd, GarbageInsteadOfAPfxFailsLikeAWrongPassword)
{
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // These bytes are no PKCS#12 structure, so the failure has nothing to do with the password,
    // yet the message opens the same way.
    ssl.SetDadosPFX("isto não é um PFX");
    ssl.SetSenha("1234");
    try {
        ssl.CarregarCertificado();
        FAIL();
    } catch (const EZarDFeException &e) {
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao ler informações do Certificado.", 0), 0u);
    }
    EXPECT_FALSE(ssl.CertificadoLido());
}

TEST(OpenSSLBackEnd, ExpiredCertificateIsDetected)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    carregado(ssl, c.expiredPfx, c.password);
    const TDateTime venc = ssl.CertDataVenc();
    // Guards the fixture itself: with a certificate that is still valid, the rest of the test
    // would prove nothing.
    ASSERT_LT(venc.value, Now());
    // The expected date is taken from the certificate, so the test does not depend on when the
    // fixture was made. Day and month are padded: day 5 of month 6 prints as 05/06.
    const DateTimeParts p = DecodeDateTime(venc.value);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Data de Validade do Certificado já expirou: %02d/%02d/%04d", p.day,
                  p.month, p.year);
    try {
        ssl.VerificarValidade(TDateTime(Now()));
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), expected);
    }

    // The counterpart: a check that threw for every certificate would pass the first half.
    TDFeSSL valid;
    carregado(valid, c.storePfx, c.password);
    EXPECT_NO_THROW(valid.VerificarValidade(TDateTime(Now())));
}

TEST(OpenSSLBackEnd, DigestsAndSignatures)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    carregado(ssl, c.storePfx, c.password);

    // "abc" is the sample message of the SHA standard, so the expected values do not come from the
    // code under test. Hex output is upper case. The last argument asks for a signature; false
    // returns the plain digest.
    EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, false),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outBase64, false),
              "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outBinary, false).size(), 20u);
    EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA256, TSSLHashOutput::outHexa, false),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    // More than one 32 KiB block: same digest as the command line.
    std::string big(100000, 'x');
    // 100000 bytes make three full blocks and a rest of 1696. Because 32768 = 26 * 1260 + 8, the
    // blocks start at different letters, so swapped blocks change the digest, which a single
    // repeated letter would hide.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    zel::testing::TempDir dir;
    zel::testing::writeFile(dir / "big.bin", big);
    const auto sha = runProgram({"openssl", "dgst", "-sha1", "-r", (dir / "big.bin").string()});
    std::string hex = ssl.CalcHash(big, TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, false);
    // The command prints lower-case hex, and -r puts it first on the line, so its first 40
    // characters are the SHA-1 digest. The inner cast matters because tolower is undefined for
    // negative char values.
    for (auto &ch : hex)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(sha.output.substr(0, 40), hex);

    // The signature is as long as the modulus and verifies with the public key.
    const std::string sig = ssl.CalcHash(big, TSSLDgst::dgstSHA1, TSSLHashOutput::outBinary, true);
    // 256 bytes are the 2048 bits of the RSA modulus.
    EXPECT_EQ(sig.size(), 256u);
    zel::testing::writeFile(dir / "sig.bin", sig);
    // The public key is taken from the PEM file and not from the object under test, so a good
    // verification also shows that the key in the PFX pairs with that certificate.
    runProgram({"openssl", "x509", "-in", c.storePem.string(), "-pubkey", "-noout", "-out", (dir / "pub.pem").string()});
    const auto verify = runProgram({"openssl", "dgst", "-sha1", "-verify", (dir / "pub.pem").string(), "-signature",
                                    (dir / "sig.bin").string(), (dir / "big.bin").string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

TEST(OpenSSLBackEnd, DigestErrors)
{
    // No certificate is set, because a plain digest needs only the back-end.
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // Looking up these two digests has to fail in the OpenSSL in use, and the message must carry
    // the name that was asked for.
    for (auto [dgst, name] : {std::pair{TSSLDgst::dgstMD2, "md2"}, std::pair{TSSLDgst::dgstSHA, "sha"}}) {
        try {
            ssl.CalcHash("abc", dgst, TSSLHashOutput::outHexa, false);
            FAIL() << name;
        } catch (const EZarDFeException &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Erro ao carregar Digest: ") + name + "\r\n", 0), 0u)
                << e.what();
        }
    }
    try {
        ssl.CalcHash(std::string(), TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, false);
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Stream vazio");
    }
    try {
        // The cast picks the stream overload. A null stream is told apart from an empty one, which
        // gives the text checked above.
        ssl.CalcHash(static_cast<std::istream *>(nullptr), TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, false);
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Stream inválido");
    }
}

TEST(OpenSSLBackEnd, SigningWithoutAKeyLoadsTheCertificateFirst)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetArquivoPFX(c.storePfx.string());
    ssl.SetSenha(c.password);
    // Source and password are enough: asking for a signature loads the certificate on demand, and
    // it stays loaded after the call.
    EXPECT_EQ(ssl.CalcHash("abc", TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true).size(), 256u);
    EXPECT_TRUE(ssl.CertificadoLido());
}

TEST(OpenSSLBackEnd, LibraryUnavailable)
{
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // The value is never parsed, since the missing library is reported first, so one byte will do.
    ssl.SetDadosPFX("x");
    EXPECT_NE(ssl.SSLCryptClass().Versao().find("OpenSSL 3"), std::string::npos);
    // The switch acts on the whole process and must be turned off again, or later tests could not
    // load anything. That is why the block below uses ADD_FAILURE, which carries on, and not FAIL,
    // which would return with the switch still on.
    CryptoRuntime::simulateFailure(true);
    try {
        ssl.CarregarCertificado();
        ADD_FAILURE();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Erro ao carregar bibliotecas do OpenSSL");
    }
    EXPECT_EQ(CryptoRuntime::versionText(), "Erro ao carregar bibliotecas do OpenSSL");
    CryptoRuntime::simulateFailure(false);
}

TEST(OpenSSLBackEnd, CnpjFromIcpBrasilExtensionChecksEveryLength)
{
    const std::string oid("\x06\x05\x60\x4C\x01\x03\x03\xA0", 8);
    // After the identifier comes an outer length, then either the digits or an octet string: 0x04,
    // an inner length and the digits. In the first case the outer 16 counts those two bytes plus
    // 14 digits. The padded text has 16 bytes, so its outer length is 18, and the blanks around
    // the digits are trimmed. A length that reaches past the end, or a missing piece, must give an
    // empty result.
    struct Case {
        const char *label;
        std::string value;
        std::string cnpj;
    } cases[] = {
        {"octet string", oid + std::string("\x10\x04\x0E", 3) + "11222333000181", "11222333000181"},
        {"plain bytes", oid + std::string("\x0E", 1) + "11222333000181", "11222333000181"},
        {"padded", oid + std::string("\x12\x04\x10", 3) + " 11222333000181\n", "11222333000181"},
        {"outer length past the end", oid + std::string("\x7F\x04\x0E", 3) + "11222333000181", ""},
        {"inner length past the end", oid + std::string("\x10\x04\x7F", 3) + "11222333000181", ""},
        {"no length byte", oid, ""},
        {"octet string without length", oid + std::string("\x01\x04", 2), ""},
        {"no identifier", std::string("\x30\x03\x02\x01\x05", 5), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TDFeOpenSSL::CNPJDaExtensao(c.value), c.cnpj) << c.label;
}

TEST(OpenSSLBackEnd, CertificateTimesAreLocal)
{
    const char *old = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer is only tested for null, so that a variable that was not set is removed again and
    // not left empty.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    // Makes the C library read TZ again; without it the conversion could still use the former
    // zone.
    tzset();
    // 2030-01-01 03:00:00Z is midnight in Brasília (no daylight saving).
    const double local = UnixUtcParaLocal(1893466800);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone is back in place before the checks run; they only take apart the number already
    // computed.
    tzset();
    const DateTimeParts p = DecodeDateTime(local);
    EXPECT_EQ(p.year, 2030);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 0);
}

TEST(OpenSSLBackEnd, CnpjOrCpfFromTheExtensionsWhenTheSubjectHasNone)
{
    const std::string oid31("\x06\x05\x60\x4C\x01\x03\x01\xA0", 8);
    const std::string oid33("\x06\x05\x60\x4C\x01\x03\x03\xA0", 8);
    // The eleven digits after the first eight characters are the CPF that the parser has to cut
    // out.
    const std::string pf = "01011980" "90483926086" "00000000000000000000000000000SSPSP";
    // Both lengths are computed from the text: the inner one is its size, the outer one adds 2 for
    // the 0x04 byte and the inner length byte. The text is shorter than 128 bytes, so one byte
    // holds each length.
    const std::string cpfExt = oid31 + std::string(1, static_cast<char>(pf.size() + 2)) + "\x04" +
                               std::string(1, static_cast<char>(pf.size())) + pf;
    const std::string cnpjExt = oid33 + std::string("\x10\x04\x0E", 3) + "11222333000181";
    EXPECT_EQ(TDFeOpenSSL::CNPJDasExtensoes({cpfExt}), "90483926086");
    // A CNPJ wins over a CPF even when the CPF extension comes first in the list.
    EXPECT_EQ(TDFeOpenSSL::CNPJDasExtensoes({cpfExt, cnpjExt}), "11222333000181");
    // One character is too short to contain a CPF. The literal is split because "\x011" would be
    // read as a single hex escape.
    EXPECT_EQ(TDFeOpenSSL::CNPJDasExtensoes({oid31 + std::string("\x03\x04\x01" "1", 4)}), "");

    // A real certificate whose common name has no colon.
    zel::testing::TempDir dir;
    const auto key = dir / "k.pem", pem = dir / "c.pem", pfx = dir / "c.pfx";
    // The common name has no colon, so the subjectAltName entry is the only place the CNPJ can
    // come from. The option -nodes leaves the key unencrypted, which avoids a password prompt.
    auto r = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                         pem.string(), "-days", "30", "-subj", "/C=BR/CN=LOJA SEM DOCUMENTO NO NOME", "-addext",
                         "subjectAltName=otherName:2.16.76.1.3.3;OCTETSTRING:11222333000181"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = runProgram({"openssl", "pkcs12", "-export", "-inkey", key.string(), "-in", pem.string(), "-out",
                    pfx.string(), "-passout", "pass:x"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    TDFeSSL ssl;
    carregado(ssl, pfx, "x");
    EXPECT_EQ(ssl.CertRazaoSocial(), "LOJA SEM DOCUMENTO NO NOME");
    EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
}

// The certificate as the checkout and the sync agent read it through the
// library, checked against what the openssl command line prints.

#include "module/boundary/tests/ferrant_fixture.h"

#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "common/util/datetime.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::readFile;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::testCertificates;
using zel::testing::writeFile;

/// What openssl prints for the certificate inside a PFX.
struct OpensslView {
    std::string commonName;  // the CN of the subject
    std::string serial;      // hex
    std::tm notAfter{};      // UTC
};

// Works in two steps: the PFX is turned into a PEM file holding just the certificate, then openssl
// prints its fields as text, which is cut up here. A label that is not found leaves its field at
// the default, and the comparison in the test then fails.
OpensslView opensslView(const std::filesystem::path &pfx, const std::string &password)
{
    TempDir dir("ferrant-openssl");
    // The password goes to openssl through a file, whose first line it reads, so it needs no
    // quoting and does not appear among the arguments.
    writeFile(dir / "senha", password);
    const auto pem = dir / "cert.pem";
    // -nokeys leaves out the private key and -clcerts the authority certificates, so the x509
    // command below reads the holder's certificate and not one of its issuers.
    auto run = runProgram({"openssl", "pkcs12", "-in", pfx.string(), "-nokeys", "-clcerts", "-passin",
                           "file:" + (dir / "senha").string(), "-out", pem.string()});
    // The retry writes to the same PEM path. If both runs fail, for example on a wrong password,
    // the check below shows the output of the second.
    if (run.exitCode != 0)  // an old PFX needs the legacy provider
        run = runProgram({"openssl", "pkcs12", "-legacy", "-in", pfx.string(), "-nokeys", "-clcerts", "-passin",
                          "file:" + (dir / "senha").string(), "-out", pem.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // RFC2253 fixes the subject's layout, with fields parted by commas and no blanks around the
    // equals sign, which the search for "CN=" relies on.
    run = runProgram({"openssl", "x509", "-in", pem.string(), "-noout", "-subject", "-serial", "-enddate",
                      "-nameopt", "RFC2253"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    OpensslView view;
    const std::string &out = run.output;
    // The value starts 3 characters after the match and ends at the next comma or line end. In
    // "subject=CN=LOJA:1,O=X" the match is at 8 and the comma at 17, so 17 - 8 - 3 = 6 characters
    // are taken: "LOJA:1".
    const auto cn = out.find("CN=");
    if (cn != std::string::npos)
        view.commonName = out.substr(cn + 3, out.find_first_of(",\n", cn) - cn - 3);
    const auto serial = out.find("serial=");
    if (serial != std::string::npos)
        view.serial = out.substr(serial + 7, out.find('\n', serial) - serial - 7);
    // The label has 9 characters. The format holds GMT as plain text, so the parsed fields stay in
    // UTC and the test has to convert them.
    const auto end = out.find("notAfter=");
    if (end != std::string::npos)
        strptime(out.substr(end + 9).c_str(), "%b %d %H:%M:%S %Y GMT", &view.notAfter);
    return view;
}

// Gives the certificate in the form GetDadosCertificado takes: the file's raw bytes as Base64
// text.
std::string pfxBase64(const std::filesystem::path &pfx)
{
    return zel::EncodeBase64(readFile(pfx));
}

struct CertCase {
    const char *name;
    std::filesystem::path pfx;
    std::string password;
};

// Prints the case name alone; GoogleTest would otherwise dump the bytes of the structure in a
// failure message.
void PrintTo(const CertCase &c, std::ostream *os) { *os << c.name; }

class CertificadoTest : public ::testing::TestWithParam<CertCase> {};

TEST_P(CertificadoTest, HolderSerialAndExpiryAreWhatOpensslPrints)
{
    const CertCase &c = GetParam();
    const OpensslView expected = opensslView(c.pfx, c.password);
    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    TRetDadosCertificado dados;
    Ref<IError> erro;
    // Line breaks and blanks around the Base64 text are what a database
    // column may hold; the library trims them.
    ASSERT_TRUE(nfce->GetDadosCertificado("\r\n " + pfxBase64(c.pfx) + " \r\n", zel::CriptSenha(c.password), dados,
                                          erro.put()))
        << describe(erro);
    // Needed before the next check, because an empty text is found at position 0 of any string and
    // would pass it.
    EXPECT_FALSE(dados.EmitidoPara.empty());
    // Position 0 means the holder is a prefix of the common name, so a CN of "LOJA:1" would accept
    // "LOJA".
    EXPECT_EQ(expected.commonName.find(dados.EmitidoPara), 0u) << expected.commonName;  // the CN up to ":"
    EXPECT_EQ(dados.NumeroSerie, expected.serial);
    // The expiry in local time, as the checkout compares it with now.
    std::time_t utc = timegm(const_cast<std::tm *>(&expected.notAfter));
    std::tm local{};
    // Applies the time zone of the machine running the test, including any summer time in force on
    // the expiry date, so no fixed offset is assumed.
    localtime_r(&utc, &local);
    const auto parts = zel::DecodeDateTime(dados.Validade.value);
    // std::tm counts years from 1900 and months from 0, so 126 and 0 stand for January 2026.
    // Seconds are not compared.
    EXPECT_EQ(parts.year, local.tm_year + 1900);
    EXPECT_EQ(parts.month, local.tm_mon + 1);
    EXPECT_EQ(parts.day, local.tm_mday);
    EXPECT_EQ(parts.hour, local.tm_hour);
    EXPECT_EQ(parts.minute, local.tm_min);
}

// The same store certificate is read from two kinds of PFX, and a sample file adds one with
// another password.
INSTANTIATE_TEST_SUITE_P(
    Pfx, CertificadoTest,
    ::testing::Values(
        CertCase{"Modern", testCertificates().storePfx, testCertificates().password},
        CertCase{"Legacy", testCertificates().storeLegacyPfx, testCertificates().password},
        CertCase{"PublishedSample",
                 zel::testing::sharedFolder() / "fixtures/certs/cert_cnpj_06157250000116_senha_minhasenha.pfx",
                 "minhasenha"}),
    [](const auto &info) { return std::string(info.param.name); });

// Failures here go to the IError argument, so three things are checked per row: the error object,
// the untouched result and the untouched slot.
TEST(CertificadoFailures, AnswerFalseWithTheReasonAndLeaveSlotAndResult)
{
    struct Case {
        const char *name;
        std::string certificado;
        std::string senha;
        const char *reason;  // a part of the message
    };
    const std::string pfx = pfxBase64(testCertificates().storePfx);
    // An empty reason matches any message, so the first two rows only require that there is one.
    // The blank text becomes empty once trimmed. The euro sign has code 8364, above the 255 that
    // the password text may hold.
    const Case cases[] = {
        {"wrong password", pfx, zel::CriptSenha("4321"), ""},
        {"not Base64", "%%% isto não é um certificado %%%", zel::CriptSenha("1234"), ""},
        {"empty", "  ", zel::CriptSenha("1234"), "Certificado vazio"},
        {"password beyond code 255", pfx, zel::CriptSenha("12€4"), "código acima de 255"},
    };
    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    for (const Case &c : cases) {
        drainSlot();
        nfce->LoadFromStream(nullptr);  // an earlier failure the slot keeps
        TRetDadosCertificado dados;
        // A marker in the result: a call that fails must not have written part of its answer.
        dados.EmitidoPara = "intocado";
        Ref<IError> erro;
        EXPECT_FALSE(nfce->GetDadosCertificado(c.certificado, c.senha, dados, erro.put())) << c.name;
        // Stops the test if no error was handed out, since the lines below dereference it.
        ASSERT_TRUE(erro) << c.name;
        EXPECT_EQ(erro->GetCode(), 2) << c.name;
        EXPECT_FALSE(erro->GetMessage().empty()) << c.name;
        EXPECT_NE(erro->GetMessage().find(c.reason), std::string::npos) << c.name << ": " << erro->GetMessage();
        EXPECT_EQ(dados.EmitidoPara, "intocado") << c.name;
        EXPECT_EQ(takeSlot(), "1|Object 'AStream' is nil") << c.name;
        EXPECT_THROW(Verificar(false, erro), EFerrantErro);
    }
    // A good call after the failures still reads the certificate.
    TRetDadosCertificado dados;
    // A fresh error object, so the text shown if this call fails cannot come from an earlier row.
    Ref<IError> erro;
    EXPECT_TRUE(nfce->GetDadosCertificado(pfx, zel::CriptSenha("1234"), dados, erro.put())) << describe(erro);
    EXPECT_EQ(dados.EmitidoPara, "ZEL COMERCIO LTDA");
}

} // namespace

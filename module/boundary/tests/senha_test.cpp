// The stored certificate password is scrambled by the back office and
// unscrambled by the module library and by the invoice service: the three
// must agree bit for bit.

#include "module/boundary/tests/ferrant_fixture.h"

#include "common/app/home.h"
#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/cript_senha.h"
#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/service_settings.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::readFile;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::testCertificates;
using zel::testing::writeFile;

/// The scrambling step by step as written for it: the bit string of the
/// text, every even position (from 1) inverted, back to hex, two digits per
/// character, code 0 written "U".
std::string scrambleLiterally(const std::string &text)
{
    std::string bits = zel::StrToBinStr(text);
    for (std::size_t position = 2; position <= bits.size(); position += 2)
        bits[position - 1] = bits[position - 1] == '1' ? '0' : '1';
    const std::string hex = zel::BinStrToHexStr(bits);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int code = std::stoi(hex.substr(i, 2), nullptr, 16);
        zel::AppendUtf8(out, code == 0 ? U'U' : static_cast<char32_t>(code));
    }
    return out;
}

std::string xor55(const std::string &text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t code = zel::DecodeUtf8Char(text, pos) ^ 0x55;
        zel::AppendUtf8(out, code == 0 ? U'U' : code);
    }
    return out;
}

std::string latin1(int code)
{
    std::string out;
    zel::AppendUtf8(out, static_cast<char32_t>(code));
    return out;
}

TEST(SenhaCompartilhada, LiteralStepsXorAndTheSharedRoutineAgree)
{
    struct Row {
        std::string clear, scrambled;
    };
    std::vector<Row> rows{{"abc", "476"}, {"minhasenha", "8<;=4&0;=4"}, {"U", "U"}, {"", ""}};
    for (int code = 1; code <= 255; ++code)
        rows.push_back({latin1(code), latin1(code == 0x55 ? 0x55 : code ^ 0x55)});
    for (const Row &row : rows) {
        const std::string literal = scrambleLiterally(row.clear);
        EXPECT_EQ(literal, row.scrambled) << row.clear;
        EXPECT_EQ(literal, xor55(row.clear)) << row.clear;
        EXPECT_EQ(zel::CriptSenha(row.clear), row.scrambled) << row.clear;
        EXPECT_EQ(zel::DecriptSenha(row.scrambled), row.clear) << row.clear;
        EXPECT_EQ(scrambleLiterally(row.scrambled), row.clear) << row.clear;  // the steps undo themselves
    }
    EXPECT_EQ(zel::StrToBinStr("abc"), "011000010110001001100011");
}

// PFX files protected by three passwords open through the library with the
// stored form, and the invoice service issues a sale with that same form.
class SenhaNosProgramas : public ::testing::Test {
protected:
    void SetUp() override
    {
        zel::setHomeFolder(m_home.path());
        m_settings.port = 0;
        m_settings.schemaPackage = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
        m_settings.caFile = testCertificates().caPem;
        m_settings.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
    }
    void TearDown() override { zel::setHomeFolder({}); }

    /// The test store's certificate and key as a PFX under `password` (its
    /// Windows-1252 bytes, as the stores' PFX files are protected).
    std::string pfxUnder(const std::string &password)
    {
        const auto file = m_home / ("loja" + std::to_string(++m_count) + ".pfx");
        writeFile(m_home / "senha", zel::Utf8ToCp1252(password));
        const auto run = runProgram({"openssl", "pkcs12", "-export", "-inkey", testCertificates().storeKey.string(),
                                     "-in", testCertificates().storePem.string(), "-certfile",
                                     testCertificates().caPem.string(), "-passout",
                                     "file:" + (m_home / "senha").string(), "-out", file.string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::remove((m_home / "senha").c_str());
        return readFile(file);
    }

    TempDir m_home{"ferrant-senha"};
    zel::cobrel::TServiceSettings m_settings;
    int m_count = 0;
};

TEST_F(SenhaNosProgramas, PfxOpensInTheLibraryAndInTheInvoiceService)
{
    zel::testing::FakeSefaz sefaz;
    writeFile(m_home / "ZarNFeServicos.ini",
              "[NFCe_SP_H]\n"
              "NfeStatusServico_4.00=" + sefaz.url("/ws/NFeStatusServico4.asmx") + "\n"
              "NfeAutorizacao_4.00=" + sefaz.url("/ws/NFeAutorizacao4.asmx") + "\n"
              "NFeRetAutorizacao_4.00=" + sefaz.url("/ws/NFeRetAutorizacao4.asmx") + "\n"
              "URL-QRCode_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode\n"
              "URL-ConsultaNFCe_2.00=https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica\n");
    zel::cobrel::TServiceNota service(m_settings, m_home.path(), zel::cobrel::NovoComponenteNFCe(m_settings));
    service.ServiceStart();

    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    // "U" scrambles to code 0 and is stored as "U"; "ç" is one byte in the
    // stores' code page.
    for (const std::string password : {"minhasenha", "Uva Uvaia", "maçã#2024"}) {
        const std::string pfx = pfxUnder(password);
        const std::string stored = zel::CriptSenha(password);

        TRetDadosCertificado dados;
        Ref<IError> erro;
        EXPECT_TRUE(nfce->GetDadosCertificado(zel::EncodeBase64(pfx), stored, dados, erro.put()))
            << password << ": " << describe(erro);
        EXPECT_EQ(dados.EmitidoPara, "ZEL COMERCIO LTDA") << password;

        const std::string venda = zel::cobrel::test::vendaJson(password, [&](zel::sale::TNota &nota) {
            nota.FilialCertificadoDigitalPfx = zel::EncodeBase64(pfx);
            nota.FilialSenhaCertificado = stored;
        });
        const std::string reply = service.EnviarNFCe(venda);
        EXPECT_EQ(zel::cobrel::test::campo(reply, "CStat"), "100") << password << ": " << reply;
    }
    service.ServiceStop();
}

} // namespace

namespace {

TEST(SenhaCompartilhada, LongPasswordsHaveNoLimit)
{
    std::string clear;
    for (int i = 0; i < 10000; ++i)
        clear += static_cast<char>('a' + i % 26);
    const std::string stored = zel::CriptSenha(clear);
    EXPECT_EQ(stored.size(), clear.size());
    EXPECT_EQ(zel::DecriptSenha(stored), clear);
}

} // namespace

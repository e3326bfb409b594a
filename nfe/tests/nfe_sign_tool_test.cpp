/*
 * Runs the nfe-sign program as a separate process and judges it by its exit code, its output text
 * and the file it writes. Input files and password files live in a temporary directory made by
 * each test that needs one. The expected exit codes are 0 for success, 1 when the work itself
 * fails and 2 when the command line is refused. Failed checks on the code or on expected text
 * print the program's output.
 */
#include "nfe/tests/nfe_test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zel::nfe::test::runProgram;

namespace {

const std::string kTool = std::string(ZEL_BINARY_DIR) + "/nfe/nfe-sign";

} // namespace

TEST(NfeSignTool, SignsValidatesAndKeepsThePasswordOut)
{
    const auto &c = zel::testing::testCertificates();
    zel::testing::TempDir dir;
    zel::testing::writeFile(dir / "in.xml", zel::nfe::test::fixtureSemAssinatura("nfce_sem_qrcode.xml"));
    // The password file ends in a newline that is not part of the password, so a successful run
    // also shows that the tool ignores it.
    zel::testing::writeFile(dir / "senha", c.password + "\n");
    const std::string schemas = (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string();

    auto r = runProgram({kTool, "--pfx", c.storePfx.string(), "--senha-arquivo", (dir / "senha").string(), "-o",
                         (dir / "out.xml").string(), "--schemas", schemas, (dir / "in.xml").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("documento válido"), std::string::npos) << r.output;
    const std::string out = zel::testing::readFile(dir / "out.xml");
    EXPECT_NE(out.find("<SignatureValue>"), std::string::npos);

    // The outside check of the signature runs only where xmlsec1 is installed; elsewhere the test
    // passes without it.
    if (zel::nfe::test::haveProgram("xmlsec1")) {
        // Without a DTD, xmlsec1 does not know that Id on infNFe is an identifier, and the
        // signature's reference to it could not be resolved.
        r = runProgram({"xmlsec1", "--verify", "--trusted-pem", c.caPem.string(), "--id-attr:Id",
                        "http://www.portalfiscal.inf.br/nfe:infNFe", (dir / "out.xml").string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    // A wrong password: the loader's text, and never the password itself.
    zel::testing::writeFile(dir / "errada", "SenhaErradaXYZ\n");
    r = runProgram({kTool, "--pfx", c.storePfx.string(), "--senha-arquivo", (dir / "errada").string(),
                    (dir / "in.xml").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Provavelmente a senha está errada"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("SenhaErradaXYZ"), std::string::npos);
}

TEST(NfeSignTool, UsageErrors)
{
    auto r = runProgram({kTool});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("uso: nfe-sign"), std::string::npos) << r.output;

    // A password given as an argument is refused with code 2, and the refusal must not echo its
    // value.
    r = runProgram({kTool, "--pfx", "x.pfx", "--senha", "1234", "in.xml"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("não é aceita na linha de comando"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("1234"), std::string::npos);

    // The test creates neither file, yet the message must name the XML, so the unreadable input
    // has to be reported ahead of the missing certificate store.
    r = runProgram({kTool, "--pfx", "x.pfx", "/nao/existe.xml"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("não foi possível ler /nao/existe.xml"), std::string::npos) << r.output;

    zel::testing::TempDir dir;
    zel::testing::writeFile(dir / "in.xml", "<NFe><infNFe Id=\"NFe1\"></infNFe></NFe>");
    // With --sem-assinar no certificate is passed, and the missing schema gives 1 rather than the
    // usage code 2.
    r = runProgram({kTool, "--sem-assinar", "--schema", "/nao/ha.xsd", (dir / "in.xml").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Não encontrado"), std::string::npos) << r.output;
}

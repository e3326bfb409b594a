// The support tool pos-print, run as a program.

#include "module/tests/printer_test_util.h"
#include "testing/fake_pos_printer.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

using zel::printer::test::H;
using zel::printer::test::Hex;

namespace {

// ZEL_BINARY_DIR is a string set by the build, so the tool must be built before these tests run.
const std::string kTool = std::string(ZEL_BINARY_DIR) + "/module/pos-print";

TEST(PosPrintTool, PrintsAFileInTheChosenCodePage)
{
    zel::testing::TempDir dir("zel-pos-print");
    const std::string in = (dir / "cupom.txt").string();
    // C3 A7 is the UTF-8 form of ç. The printer must receive it as one byte of the selected page:
    // 87 after ESC t 02, E7 after ESC t 10. The n tags become ESC ! 08 and 00, and the corte tag
    // the cut command at the end.
    zel::testing::writeFile(in, "\xC3\xA7<n>x</n>\n</corte>");
    const struct {
        const char *page;
        std::string bytes;
    } rows[] = {
        {nullptr, H("1B 32 1B 74 02 87 1B 21 08 78 1B 21 00 0A 1D 56 00")},
        {"pc1252", H("1B 32 1B 74 10 E7 1B 21 08 78 1B 21 00 0A 1D 56 00")},
    };
    for (const auto &r : rows) {
        // Each row writes to a file of its own, so one run's bytes cannot be mistaken for the
        // other's.
        const std::string out = (dir / (std::string("saida-") + (r.page ? r.page : "padrao"))).string();
        std::vector<std::string> args = {kTool, "--porta", "FILE:" + out, "--modelo", "1"};
        // A null page leaves the option out, which tests the tool's default.
        if (r.page) {
            args.push_back("--pagina-codigo");
            args.push_back(r.page);
        }
        args.push_back(in);
        const auto result = zel::testing::runProgram(args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(Hex(zel::testing::readFile(out)), Hex(r.bytes));
    }
}

TEST(PosPrintTool, FailuresExitNonZeroWithTheMessage)
{
    // A wrong command line exits with 2, a missing input file with 1. For a printer that cannot be
    // found only a non-zero code is required, together with the name from the port in the message.
    auto result = zel::testing::runProgram({kTool, "--porta", "RAW:nada", "--modelo", "1", "/dev/null"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("Impressora não encontrada [nada]"), std::string::npos) << result.output;

    result = zel::testing::runProgram({kTool, "--porta", "FILE:/tmp/x", "--modelo", "13"});
    EXPECT_EQ(result.exitCode, 2) << "only the shipped models";
    result = zel::testing::runProgram({kTool, "--modelo", "1"});
    EXPECT_EQ(result.exitCode, 2);
    result = zel::testing::runProgram({kTool, "--porta", "FILE:/tmp/x", "--modelo", "1", "/nao/existe.txt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("não encontrado"), std::string::npos);
}

TEST(PosPrintTool, StatusAndInformation)
{
    zel::testing::FakePosPrinter fake;
    // Model 4 asks for its status with the byte 05; the reply 0B must be printed as the name of
    // the paper-out status.
    fake.responder(H("05"), H("0B"));
    auto result = zel::testing::runProgram({kTool, "--porta", fake.porta(), "--modelo", "4", "--status"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "stSemPapel\n");

    result = zel::testing::runProgram({kTool, "--porta", fake.porta(), "--modelo", "5", "--info"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The fake has only the status reply scripted, so this single line must come without any
    // information reply. It ends in CRLF, while the status output ends in a plain line feed.
    EXPECT_EQ(result.output, "Fabricante=Diebold\r\n");
}

} // namespace

// The boundary as a calling program meets it: reference counts, the factory
// failure, the error slot and its readers, through the real libferrant.so.

#include "module/boundary/tests/ferrant_fixture.h"

#include "common/util/datetime.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::readFile;
using zel::testing::writeFile;

// Calls the library as a client program would and compares its answers and error texts word for
// word. The small cases are pairs of a name and a function, run by one parameterised fixture,
// while factory start-up, document digits and XML loading have tests of their own. What ties them
// together is the error slot, which outlives the call that filled it: a check empties the slot,
// makes its call, then takes the content as "code|message", with an empty text for no error. Code
// 0 comes from a failed factory and code 1 from a failed method.
struct EdgeCase {
    const char *name;
    std::function<void()> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EdgeCase. Without it a failing case would be shown as raw bytes, since a std::function has no
// printed form.
void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

class BoundaryEdgeCase : public ::testing::TestWithParam<EdgeCase> {
protected:
    // Emptied on both sides of a case: before, so that an error left by another test is not taken
    // for this one's, and after, because a failed ASSERT leaves the case early with its error
    // still in the slot.
    void SetUp() override { drainSlot(); }
    void TearDown() override { drainSlot(); }
};

TEST_P(BoundaryEdgeCase, Holds)
{
    // An ASSERT inside the function returns from that function only, so nothing that depends on
    // its success may follow this call.
    GetParam().check();
}

// The last argument turns each name into the test's suffix, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Library, BoundaryEdgeCase,
    ::testing::Values(
        EdgeCase{"FreshObjectHasOneReferenceAndTheLastReleaseFreesIt",
                 [] {
                     INFCe *raw = reinterpret_cast<INFCe *>(0x1);  // a factory clears its out argument
                     ASSERT_TRUE(CreateNFCe(&raw));
                     ASSERT_NE(raw, nullptr);
                     // The count starts at 1 for the caller, so AddRef answers 2 and the two
                     // releases answer 1 and 0. At 0 the object deletes itself, and raw must not
                     // be used again.
                     EXPECT_EQ(raw->AddRef(), 2u);
                     EXPECT_EQ(raw->Release(), 1u);
                     EXPECT_EQ(raw->Release(), 0u);  // freed: LeakSanitizer has nothing to report
                     EXPECT_FALSE(GetHasError());
                 }},
        EdgeCase{"EveryFactoryHandsOutAnObject",
                 [] {
                     Ref<INFCe> nfce;
                     Ref<ITef> tef;
                     Ref<IPixCobranca> pix;
                     Ref<IBalanca> balanca;
                     // The left side of && finishes first, so the wrapper is tested after the
                     // factory has filled it: a true answer with a null object would fail here.
                     EXPECT_TRUE(CreateNFCe(nfce.put()) && nfce);
                     EXPECT_TRUE(CreateTef(tef.put()) && tef);
                     EXPECT_TRUE(CreatePix(pix.put()) && pix);
                     EXPECT_TRUE(CreateBalanca(balanca.put()) && balanca);
                 }},
        EdgeCase{"GetErrorStrLeavesItsArgumentWhenEmptyAndTakesTheErrorOnce",
                 [] {
                     // The text is a marker: an empty slot must leave it as it was, which an empty
                     // result could not show.
                     std::string message = "antes";
                     GetErrorStr(message);
                     EXPECT_EQ(message, "antes");
                     Ref<INFCe> nfce;
                     ASSERT_TRUE(CreateNFCe(nfce.put()));
                     EXPECT_FALSE(nfce->LoadFromStream(nullptr));
                     EXPECT_TRUE(GetHasError());
                     // This read both copies the message and empties the slot, hence the false
                     // answer from GetHasError just after it and the second marker surviving the
                     // next read.
                     GetErrorStr(message);
                     EXPECT_EQ(message, "Object 'AStream' is nil");
                     EXPECT_FALSE(GetHasError());
                     message = "depois";
                     GetErrorStr(message);
                     EXPECT_EQ(message, "depois");
                 }},
        EdgeCase{"GetErrorHandsTheErrorOutOnceThenNothing",
                 [] {
                     Ref<INFCe> nfce;
                     ASSERT_TRUE(CreateNFCe(nfce.put()));
                     nfce->LoadFromStream(nullptr);
                     EXPECT_EQ(takeSlot(), "1|Object 'AStream' is nil");
                     // The slot was emptied by the read above, so GetError has nothing to hand out
                     // and the wrapper stays null.
                     Ref<IError> second;
                     GetError(second.put());
                     EXPECT_FALSE(second);
                 }},
        EdgeCase{"TwoFailuresKeepTheSecond",
                 [] {
                     Ref<INFCe> nfce;
                     ASSERT_TRUE(CreateNFCe(nfce.put()));
                     EXPECT_FALSE(nfce->LoadFromStream(nullptr));
                     // The slot holds one error, not a queue: this failure replaces the code 1 of
                     // the load before it, and a single take leaves nothing behind.
                     EXPECT_FALSE(CreateBalanca(nullptr));  // a factory's failure, code 0
                     EXPECT_EQ(takeSlot(), "0|Argumento de saída nulo.");
                     EXPECT_FALSE(GetHasError());
                 }},
        EdgeCase{"ASuccessNeverClearsTheSlotAndAHandedOutFailureNeverWritesIt",
                 [] {
                     Ref<INFCe> nfce;
                     ASSERT_TRUE(CreateNFCe(nfce.put()));
                     // Puts a known error in the slot. The calls that follow, two successes and
                     // one failure, must all leave it there for the last check.
                     nfce->LoadFromStream(nullptr);
                     const std::string xml = readFile(zel::testing::sharedFolder() / "fixtures/nfe/nfce.xml");
                     EXPECT_TRUE(nfce->LoadFromStream(&xml));
                     EXPECT_TRUE(nfce->ValidaDocumento(0, "111.444.777-35"));
                     Ref<IError> erro;
                     // A method with an IError argument reports there, with code 2, and not in the
                     // slot. Verificar then turns the false answer and that object into an
                     // exception.
                     EXPECT_FALSE(nfce->IprimirMov(1, erro.put()));
                     EXPECT_EQ(erro->GetCode(), 2);
                     EXPECT_THROW(Verificar(false, erro), EFerrantErro);
                     EXPECT_EQ(takeSlot(), "1|Object 'AStream' is nil");
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

// The data module is made at the first factory call of a process, so a bad
// setting is tried in a fresh host program: the host starts, the factory
// fails with code 0 naming the key, and succeeds once the file is fixed.
TEST(BoundaryFactory, BadSettingFailsTheFactoryUntilFixed)
{
    // Both runs share this folder, so the only thing that changes between them is the content of
    // the settings file.
    TempDir home("ferrant-ini");
    writeFile(home / "Ferrant.ini", "[TEF]\r\nNumeroMaximoCartoes=cinco\r\n");
    auto run = runProgram({hostProgram(), "--home", home.path().string(), "nfce"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("CreateNFCe=0"), std::string::npos) << run.output;
    // The message repeats section, key and the rejected text, so whoever edits the file can find
    // the entry.
    EXPECT_NE(run.output.find("code=0 message=Valor inválido em Ferrant.ini: [TEF] NumeroMaximoCartoes=cinco"),
              std::string::npos)
        << run.output;

    writeFile(home / "Ferrant.ini", "[TEF]\r\nNumeroMaximoCartoes=3\r\n");
    run = runProgram({hostProgram(), "--home", home.path().string(), "nfce"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Compares the whole output, so a stray warning or error line would fail the test even with
    // exit code 0.
    EXPECT_EQ(run.output, "CreateNFCe=1\n");
}

// Tessik checks consumer and cheque-issuer documents through the library.
TEST(BoundaryDocuments, ValidaDocumentoChecksDigitsIgnoringPunctuation)
{
    struct Case {
        int tipo;
        const char *doc;
        bool valid;
    };
    // Type 0 takes 11 digits and type 1 takes 14; a valid number under the wrong type fails, and
    // so does type 2. For 111.444.777 the weights 10 to 2 give 162, remainder 8 by 11, so the
    // first digit is 11 - 8 = 3; weights 11 to 2 with that 3 give 204, remainder 6, so the second
    // is 5. Hence 35 passes and 36 fails. Dots, dash and slash are skipped, blanks are not.
    const Case cases[] = {
        {0, "111.444.777-35", true},     {0, "11144477735", true},        {0, "111.444.777-36", false},
        {1, "11.222.333/0001-81", true}, {1, "11222333000181", true},     {1, "11.222.333/0001-82", false},
        {0, "11.222.333/0001-81", false}, {1, "111.444.777-35", false},   {0, "", false},
        {0, "111 444 777 35", false},    {2, "11144477735", false},
    };
    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    for (const Case &c : cases)
        EXPECT_EQ(nfce->ValidaDocumento(c.tipo, c.doc), c.valid) << c.tipo << " " << c.doc;
}

} // namespace

namespace {

// LoadFromStream hands the XML to the NF-e component; every false answer
// leaves its reason in the slot (code 1).
TEST(BoundaryLoad, LoadFromStreamResultAndSlot)
{
    const std::string kSemNota = "1|O documento não contém uma NF-e (NFe com infNFe, ou nfeProc) para impressão.";
    struct Case {
        const char *name;
        std::string xml;
        bool result;
        std::string slot;
    };
    // The rows with kSemNota never get as far as a note. The one with infNFe does, and fails on
    // its missing Id instead. The DOCTYPE row puts its prefix before the fixture that loads in the
    // first row, so the prefix alone causes the refusal.
    const Case cases[] = {
        {"authorised NFC-e", readFile(zel::testing::sharedFolder() / "fixtures/nfe/nfce.xml"), true, ""},
        {"NF-e with its protocol", readFile(zel::testing::sharedFolder() / "fixtures/nfe/nfe_layout4_com_prot.xml"),
         true, ""},
        {"no document in it", "<nada/>", false, kSemNota},
        {"empty stream", "", false, kSemNota},
        {"another element", "<x>", false, kSemNota},
        {"no XML", "garbage", false, kSemNota},
        {"an empty nfeProc", "<nfeProc/>", false, kSemNota},
        {"an empty NFe", "<NFe/>", false, kSemNota},
        {"document the reader refuses", "<NFe><infNFe versao=\"4.00\"></infNFe></NFe>", false,
         "1|Não encontrei o atributo: Id"},
        {"document with a DOCTYPE", "<!DOCTYPE NFe>" + readFile(zel::testing::sharedFolder() / "fixtures/nfe/nfce.xml"),
         false, "1|Documento XML com DOCTYPE não é aceito"},
    };
    Ref<INFCe> nfce;
    ASSERT_TRUE(CreateNFCe(nfce.put()));
    for (const Case &c : cases) {
        // One object serves every row, so the slot is emptied each time to tie what is read below
        // to this load.
        drainSlot();
        EXPECT_EQ(nfce->LoadFromStream(&c.xml), c.result) << c.name;
        EXPECT_EQ(takeSlot(), c.slot) << c.name;
    }
    // The last load left no note: printing returns normally and leaves its
    // failure in the slot (code 1).
    nfce->Imprimir(1);
    // The first two rows did load notes, so this message also shows that a later failed load does
    // not leave an earlier note ready to print.
    EXPECT_EQ(takeSlot(), "1|Nenhuma NF-e carregada para impressão.");
}

} // namespace

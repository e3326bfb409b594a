// The scale as the checkout reaches it: IBalanca of the real libferrant.so,
// the serial port "COM1" mapped by Ferrant.ini to a pseudo-terminal on
// which a simulated scale answers.

#include "common/app/home.h"
#include "module/boundary/nfce_header.h"
#include "testing/fake_scale.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zel::ferrant;
using zel::testing::FakeScale;
namespace fs = std::filesystem;

// Kept as separate strings because a hex escape takes every hex digit that follows it: "\x0201500"
// would be read as one character, while STX + "01500" gives the byte and then the digits.
const std::string STX = "\x02", ETX = "\x03", CR = "\r", SOH = "\x01";

// One home folder for the process, made before the library's data module:
// its Ferrant.ini maps COM1 to a link each test points at its own scale,
// and COM5 to a device that does not exist.
const fs::path &Home()
{
    // The folder is declared before `ready`, whose initializer writes into it. Both are function
    // statics, so the set-up runs once, at the first call, whichever test comes first.
    static zel::testing::TempDir home("scale-lib");
    static const bool ready = [] {
        zel::testing::writeFile(home / "Ferrant.ini", "[Portas]\r\nCOM1=" + (home / "com1").string() +
                                                          "\r\nCOM5=" + (home / "nao-existe").string() + "\r\n");
        zel::setHomeFolder(home.path());
        return true;
    }();
    (void)ready;
    return home.path();
}

// Must run before the port is opened, since the link is followed only at opening. The old link
// goes first because create_symlink fails on an existing name; remove deletes the link itself, not
// the device behind it, and accepts that there is none yet.
void LigaCom1(const FakeScale &scale)
{
    const fs::path link = Home() / "com1";
    fs::remove(link);
    fs::create_symlink(scale.SlavePath(), link);
}

// Gives the error slot as "code|message", or an empty text when there is no error. In these tests
// code 0 comes from SetConfig and code 1 from the operations on the port.
std::string TakeSlot()
{
    Ref<IError> error;
    GetError(error.put());
    return error ? std::to_string(error->GetCode()) + "|" + error->GetMessage() : std::string();
}

// Port 1 becomes "COM1" in SetConfig. Baud and Data are above zero, so they replace whatever the
// shared port kept from an earlier test.
TBalancaConfig Config(int modelo, int port = 1)
{
    TBalancaConfig c;
    c.Modelo = static_cast<TBalancaModelo>(modelo);
    c.Port = port;
    c.Interval = 200;
    c.Device.Baud = 9600;
    c.Device.Data = 8;
    return c;
}

Ref<IBalanca> Balanca()
{
    Home();
    Ref<IBalanca> b;
    // EXPECT and not ASSERT: a fatal assertion can stand only in a function that returns void.
    EXPECT_TRUE(CreateBalanca(b.put()));
    return b;
}

long long MsSince(std::chrono::steady_clock::time_point t)
{
    // The steady clock does not jump when the system time is set, so the bounds checked against it
    // hold.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// ---- one reading per model, the way the scale frames it ----------------------

struct Leitura {
    FakeScale::Answer resposta;
    // What LerPeso must deliver. Negative values are codes and not weights: -1 unstable, -2
    // negative, -9 no answer, -10 overload.
    double esperado;
};

struct Caso {
    const char *nome;
    int modelo;
    std::string pedido;  // empty: the scale sends by itself (`fluxo`)
    std::vector<Leitura> leituras;
    // The defaults from here on let a case for a scale that answers requests end after its
    // readings.
    std::string fluxo = {};
    int pausaFluxoMs = 0;
    int timeoutMs = 1500;
};

// Found by googletest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const Caso &c, std::ostream *os) { *os << c.nome; }

// Cases run in one process share the library's one scale, and SetConfig with an unchanged model
// keeps the driver. A two-decimals flag therefore outlives its case: one that turns it on must end
// with a reply that turns it off, as the Toledo and Magellan flag cases do.
class ScaleModels : public ::testing::TestWithParam<Caso> {};

TEST_P(ScaleModels, ReadsItsFrames)
{
    const Caso &c = GetParam();
    FakeScale scale;
    LigaCom1(scale);
    scale.ExpectRequest(c.pedido);
    if (!c.fluxo.empty())
        scale.Stream(c.fluxo, c.pausaFluxoMs);
    Ref<IBalanca> b = Balanca();
    ASSERT_TRUE(b->SetConfig(Config(c.modelo))) << TakeSlot();
    // The readings of a case run on the same driver, so their order matters. In
    // ToledoTwoDecimalsFollowEachReply the frame "01500" is 15 after a reply with flag '8' and 1.5
    // after one with flag '0'.
    for (std::size_t i = 0; i < c.leituras.size(); ++i) {
        // Each answer is the last one queued: the stable wait may ask again.
        scale.SetDefaultAnswer(c.leituras[i].resposta);
        // A value no case expects, so a LerPeso that returned true without writing the weight
        // would be noticed.
        double peso = 12345;
        ASSERT_TRUE(b->LerPeso(c.timeoutMs, peso)) << TakeSlot();
        EXPECT_DOUBLE_EQ(peso, c.leituras[i].esperado) << c.nome << " reading " << i;
    }
    EXPECT_FALSE(b->GetAtivo()) << "a reading on a closed port leaves it closed";
    if (!c.pedido.empty()) {
        // A lower bound only, as a reading may need more than one request.
        EXPECT_GE(scale.Requests(), static_cast<int>(c.leituras.size()));
    }
}

FakeScale::Answer W(std::string bytes) { return FakeScale::Whole(std::move(bytes)); }
// For the scales that send by themselves: no request, no answer.
FakeScale::Answer Quiet() { return FakeScale::Silence(); }
std::string Repete(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Toledo protocol A: STX, a status, six weight digits, the flags (ninth
// character; bit 3 says two decimals), filler up to a CR 21 after STX.
std::string ToledoA(const std::string &peso, char flags)
{
    // Counted from 1: STX, status at 2, weight at 3 to 8, flags at 9, filler at 10 to 21, CR at
    // 22. '8' is 0x38 and has bit 3 set, '0' is 0x30 and has not, so "001500" reads as 15.00 or as
    // 1.500.
    return STX + "0" + peso + flags + std::string(12, '0') + CR;
}

// Strings several weights together as one reply, of which the last three decide. After 01.200 and
// 01.300, three times 01.500 gives 1.5; with 01.400 third from the end the reading is unstable,
// although the other four agree.
std::string Toledo2180(const std::vector<std::string> &pesos)
{
    std::string out;
    for (const auto &p : pesos)
        out += "`" + p + CR;
    return out;
}

// Model numbers as the checkout's TBalancaModelo counts them.
INSTANTIATE_TEST_SUITE_P(
    Library, ScaleModels,
    ::testing::Values(
        Caso{"ToledoProtocolB", 2, "\x05", {{W(STX + "01500" + ETX), 1.5}}},
        Caso{"ToledoUnstable", 2, "\x05", {{W(STX + "+III,III" + ETX), -1}}},
        Caso{"ToledoNegativeIsNotAWeight", 2, "\x05", {{W(STX + "-001.250" + ETX), -2}}},
        Caso{"ToledoEmpty", 2, "\x05", {{W(STX + ETX), 0}}},
        Caso{"ToledoSplitAndLateReplies",
             2,
             "\x05",
             {{FakeScale::Split({STX + "01", "500" + ETX}), 1.5}, {FakeScale::Late(STX + "02500" + ETX, 300), 2.5}}},
        Caso{"ToledoTwoDecimalsFollowEachReply",
             2,
             "\x05",
             {{W(ToledoA("001500", '8')), 15},
              {W(STX + "01500" + ETX), 15},
              {W(ToledoA("001500", '0')), 1.5},
              {W(STX + "01500" + ETX), 1.5}}},
        Caso{"ToledoP03FlagOnEachReply",
             2,
             "\x05",
             {{W(STX + "800001500000000" + CR), 15}, {W(STX + "000001500000000" + CR), 1.5}}},
        Caso{"Toledo2180LastThreeAgree", 4, "\x05",
             {{W(Toledo2180({"01.200", "01.300", "01.500", "01.500", "01.500"})), 1.5}}},
        Caso{"Toledo2180LastThreeDiffer", 4, "\x05",
             {{W(Toledo2180({"01.500", "01.500", "01.400", "01.500", "01.500"})), -1}}},
        Caso{"ToledoTi420", 29, "\x05", {{W(Toledo2180({"00.900", "01.000", "02.250", "02.250", "02.250"})), 2.25}}},
        Caso{"Toledo2090SecondLine", 3, "\x05", {{W("x" + CR + STX + "   0001500     " + CR), 1.5}}},
        Caso{"Toledo9091WholeUnits", 20, "\x05", {{W(STX + "  001500"), 1500}}},
        Caso{"Toledo2090N", 24, "\x05", {{W(STX + "A  001500000000" + ETX), 1.5}}},
        Caso{"ToledoBCS21", 25, "\x05", {{W(STX + "S+   1.500" + CR), 1.5}}},
        Caso{"UranoBlankBeforePesoIsUnstable", 5, "\x05", {{W("  PESO L: 01.500 kg"), -1}}, "", 0, 600},
        Caso{"Urano", 5, "\x05", {{W("PESO L: 01.500 kg"), 1.5}}},
        Caso{"UranoPOP", 10, "\x05", {{W("PESO L: 2.000 kg"), 2}}},
        Caso{"LibratekOverloadNegative", 17, "", {{Quiet(), -2}}, "OL,GS,-0.000kg\r\n", 0, 400},
        Caso{"LibratekOverload", 17, "", {{Quiet(), -10}}, "OL,GS,+0.000kg\r\n", 0, 400},
        Caso{"LibratekStable", 17, "", {{Quiet(), 1.5}}, "ST,GS,   1.500 kg\r\n", 250, 1500},
        Caso{"LibratekWT3000IR", 28, "\x05", {{W("ST,GS,+ 001.500 kg\r\n"), 1.5}}},
        Caso{"DigitronEmptyIsNoReading", 8, "\x05", {{W(STX + ETX), -9}}},
        Caso{"Digitron", 8, "\x05", {{W(STX + "00150" + ETX), 1.5}}},
        Caso{"DigitronUL", 27, "\x05", {{W("D@00150\r"), 1.5}}},
        Caso{"GenericWithoutPositionsReadsNothing", 16, "\x05", {{W("P01500K"), 0}}},
        Caso{"NoModelIsGeneric", 0, "\x05", {{W("P01500K"), 0}}},
        Caso{"Filizola", 1, "\x05", {{W(STX + "01500" + ETX), 1.5}}},
        Caso{"LucasTec", 6, "\x05", {{W(Repete(STX + "1.500kg L 0.000kg T 1.500kg B \r", 4)), 1.5}}},
        Caso{"Magna", 7, "P", {{W("\t 1.500kg\r"), 1.5}}},
        Caso{"Magellan", 9, "W", {{W(STX + "01500" + ETX), 1.5}}},
        // Long replies: the weight at 3, the ninth character's bit 3 for two decimals.
        Caso{"MagellanFlagOnEachLongReply",
             9,
             "W",
             {{W("S 001500" + std::string("8") + std::string(12, '0') + CR), 15},
              {W(STX + "01500" + ETX), 15},
              {W("S 001500" + std::string("0") + std::string(12, '0') + CR), 1.5}}},
        Caso{"Lider", 11, "", {{Quiet(), 1.5}}, SOH + " 1.500E" + STX, 250, 1500},
        Caso{"Rinnert", 12, "\x05", {{W("+01.500" + ETX), 1.5}}},
        Caso{"Muller", 13, "\x05", {{W("+01.500" + ETX), 1.5}}},
        Caso{"SaturnoDigitCharacters", 14, "\x05", {{W("\xb1.\xb5\xb0\xb0" "E\r\n"), 1.5}}},
        Caso{"AFTSReversed", 15, "\x05", {{W("=005.1000"), 1.5}}},
        Caso{"Micheletti", 18, "\x05", {{W("ST,01.500\r"), 1.5}}},
        Caso{"Alfa", 19, "\x05", {{W("PB: 000150"), 1.5}}},
        Caso{"WeightechWT1000", 21, "\x05", {{W("\n0" + std::string(17, ' ') + "001.500"), 1.5}}},
        Caso{"Marel", 22, "\x05", {{W(STX + std::string(13, '0') + "    1.500"), 1.5}}},
        Caso{"WeightechWT3000ABS", 23, "\x05", {{W("\n0      001.500  "), 1.5}}},
        Caso{"Precision", 26, "", {{Quiet(), 1.5}}, STX + " 001500" + CR, 250, 1500}),
    [](const ::testing::TestParamInfo<Caso> &info) { return std::string(info.param.nome); });

// ---- IBalanca -------------------------------------------------------------------

class ScaleService : public ::testing::Test {
protected:
    // The link has to point at this test's scale before anything opens COM1. Taking the slot at
    // the end drops an error left by an earlier test, so later checks see only their own.
    void SetUp() override
    {
        LigaCom1(scale);
        scale.ExpectRequest("\x05");
        b = Balanca();
        TakeSlot();
    }
    // The port belongs to the library and outlives the test. Left open, it would still hold this
    // test's terminal and make the next SetConfig with another model fail. This runs after a
    // failed ASSERT too, and before the members below are destroyed.
    void TearDown() override
    {
        Ref<IError> erro;
        b->Fechar(erro.put());
        TakeSlot();
    }
    // Declared before `b`, so it is destroyed after it: the service object is released while its
    // scale still exists.
    FakeScale scale;
    Ref<IBalanca> b;
};

TEST_F(ScaleService, Com1OpensTheMappedDeviceAndStaysOpenUntilClosed)
{
    ASSERT_TRUE(b->SetConfig(Config(2)));
    b->Abrir();
    ASSERT_TRUE(b->GetAtivo());
    scale.SetDefaultAnswer(W(STX + "02500" + ETX));
    double peso = 0;
    ASSERT_TRUE(b->LerPeso(1500, peso));
    EXPECT_DOUBLE_EQ(peso, 2.5);
    EXPECT_TRUE(b->GetAtivo()) << "an open port stays open";
    // Exactly one: a stable first answer is not asked for again.
    EXPECT_EQ(scale.Requests(), 1);
    // Another object sees the same scale.
    Ref<IBalanca> outro = Balanca();
    EXPECT_TRUE(outro->GetAtivo());
    Ref<IError> erro;
    EXPECT_TRUE(outro->Fechar(erro.put()));
    EXPECT_FALSE(b->GetAtivo());
}

TEST_F(ScaleService, UnstableAndSilentScalesAreReadingsNotFailures)
{
    ASSERT_TRUE(b->SetConfig(Config(2)));
    scale.Queue(W(STX + "IIIII" + ETX));
    double peso = 0;
    EXPECT_TRUE(b->LerPeso(1500, peso));
    EXPECT_DOUBLE_EQ(peso, -1);

    // Silence is an outcome of the reading too: the time-out ends as the code -9 with a true
    // result, and nothing goes into the slot.
    scale.SetDefaultAnswer(FakeScale::Silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(b->LerPeso(700, peso));
    EXPECT_DOUBLE_EQ(peso, -9);
    EXPECT_GE(MsSince(start), 700) << "the reading waits out its time-out";
    // A generous upper bound, which leaves room for a slow machine but catches a reading that goes
    // on far past its time-out.
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(TakeSlot(), "");
    EXPECT_FALSE(b->GetAtivo());
}

TEST_F(ScaleService, MissingDeviceOpensQuietlyButFailsTheReading)
{
    ASSERT_TRUE(b->SetConfig(Config(2, 5)));  // COM5: a device that does not exist
    // Joins all files of the log folder, so the test need not know their names. Before the first
    // log line the folder may be missing, which gives an empty text.
    const auto logs = [] {
        std::string all;
        if (fs::exists(Home() / "Log"))
            for (const auto &f : fs::directory_iterator(Home() / "Log"))
                all += zel::testing::readFile(f.path());
        return all;
    };
    const auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Counted before and after, because tests that ran earlier in the same home folder may have
    // logged the same message.
    const int antes = count(logs(), "Erro ao abrir a balança");
    b->Abrir();
    EXPECT_FALSE(b->GetAtivo());
    EXPECT_EQ(TakeSlot(), "") << "Abrir reports nothing to the caller";
    EXPECT_EQ(count(logs(), "Erro ao abrir a balança"), antes + 1);
    // The log names the mapped path, which shows that COM5 went through Ferrant.ini.
    EXPECT_NE(logs().find("nao-existe"), std::string::npos);

    double peso = 7.5;
    EXPECT_FALSE(b->LerPeso(300, peso));
    EXPECT_DOUBLE_EQ(peso, 7.5) << "the weight is not written";
    const std::string slot = TakeSlot();
    // rfind with position 0 can match only at the start, so this checks the prefix; the rest of
    // the message may vary.
    EXPECT_EQ(slot.rfind("1|Erro ao abrir a porta ", 0), 0u) << slot;

    // Unlike Abrir, SetAtivo puts a failed opening into the slot.
    b->SetAtivo(true);
    EXPECT_EQ(TakeSlot().substr(0, 2), "1|");
    EXPECT_FALSE(b->GetAtivo());
}

TEST_F(ScaleService, ModelChangesOnlyWhileClosed)
{
    ASSERT_TRUE(b->SetConfig(Config(2)));
    b->Abrir();
    ASSERT_TRUE(b->GetAtivo());
    // SetModelo returns for an equal model before it looks at whether the port is open, so a
    // checkout may send its configuration again at any time.
    EXPECT_TRUE(b->SetConfig(Config(2))) << "the same model while open changes nothing";
    EXPECT_TRUE(b->GetAtivo());
    EXPECT_FALSE(b->SetConfig(Config(9)));
    // Code 0 marks an error of SetConfig; the operations on the port report 1.
    EXPECT_EQ(TakeSlot(), "0|Não é possível mudar o Modelo com ZarBAL Ativo");
    EXPECT_TRUE(b->GetAtivo());
    // Still the Toledo driver: it asks with ENQ, Magellan would send "W".
    scale.SetDefaultAnswer(W(STX + "01000" + ETX));
    double peso = 0;
    ASSERT_TRUE(b->LerPeso(1500, peso));
    EXPECT_DOUBLE_EQ(peso, 1);
    // Closes and reopens the port with the settings in place. Abrir would only log a failure, so
    // GetAtivo is the check that counts here.
    b->Reiniciar();
    EXPECT_TRUE(b->GetAtivo());
    EXPECT_EQ(TakeSlot(), "");
}

// Runs the tool as a process of its own with its own home folder. No Ferrant.ini is written there:
// the port option is given the pseudo-terminal's path directly.
TEST(ScaleReadTool, OneReadingForSupportStaff)
{
    FakeScale scale;
    scale.ExpectRequest("\x05");
    scale.SetDefaultAnswer(FakeScale::Whole(STX + "01250" + ETX));
    zel::testing::TempDir home("scale-read");
    const std::string tool = std::string(ZEL_BINARY_DIR) + "/module/scale-read";
    const std::string h = home.path().string();
    auto run = zel::testing::runProgram(
        {tool, "--home", h, "--modelo", "2", "--porta", scale.SlavePath(), "--timeout", "1000"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("1.250 kg"), std::string::npos) << run.output;

    scale.SetDefaultAnswer(FakeScale::Silence());
    run = zel::testing::runProgram({tool, "--home", h, "--modelo", "2", "--porta", scale.SlavePath(), "--timeout", "300"});
    // A reading that ends in a code is told apart by exit code 1, with the code itself in the
    // output; the port name "COM9x" below ends with 2.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("código -9"), std::string::npos) << run.output;

    run = zel::testing::runProgram({tool, "--home", h, "--modelo", "2", "--porta", "COM9x"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
}

} // namespace

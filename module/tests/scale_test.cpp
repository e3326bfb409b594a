// The scale component and its drivers against a simulated scale on a
// pseudo-terminal, on a clock the test drives; the line settings as the
// service gives them to the port.

#include "module/boundary/dm_nfce.h"
#include "module/boundary/error_slot.h"
#include "module/boundary/ferrant_settings.h"
#include "module/device/serial_termios.h"
#include "module/scale/servico_balanca.h"
#include "module/scale/zar_bal.h"
#include "module/scale/zar_bal_modelos.h"
#include "testing/fake_scale.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "common/app/home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zel::scale;
using zel::testing::FakeScale;
using zel::testing::ManualClock;

// std::string objects rather than literals, so frames can be put together with +, as in STX +
// "01500" + ETX.
const std::string STX = "\x02", ETX = "\x03", CR = "\r", LF = "\n", ACK = "\x06";

/// A component on COM3 mapped to the simulated scale; every pause of the
/// drivers passes at once on the manual clock.
struct Bancada {
    // Members are destroyed in reverse order, so the component goes first, before the clock it
    // refers to and the scale it talks to.
    FakeScale scale;
    ManualClock clock{46000.0};
    TZarBAL bal{clock};
    explicit Bancada(TZarBALModelo modelo, const std::string &pedido = "\x05")
    {
        clock.setAdvanceOnSleep(true);
        // Points port 3 at the pseudo-terminal, so opening "COM3" reaches the simulated scale.
        bal.Device().MapaPortasSerial[3] = scale.SlavePath();
        bal.SetPorta("COM3");
        bal.SetModelo(modelo);
        scale.ExpectRequest(pedido);
    }
};

struct Caso {
    const char *nome;
    // An int rather than the enumeration, so that a row can hold 40, which is no known model.
    int modelo;
    // In the Marte row the literal is split in two because "\x05D05" would be read as one long
    // hexadecimal escape.
    std::string pedido;
    std::string resposta;  // the answer to every request, or the stream
    // Kilograms, or a negative code instead of a weight: the rows expect -1 for an unstable
    // reading, -10 for an overload and -9 for a reply of the wrong form.
    double esperado;
    // True when the scale sends by itself, without being asked.
    bool fluxo = false;
    // posIni counts from 1, and posFim acts as a number of characters, not as an end position.
    // With 2 and 5, "P01500K" gives "01500", which is 1.5 kg; with 2 and 6 the "K" comes along and
    // the result is 0.
    int posIni = 0, posFim = 0;
};

void PrintTo(const Caso &c, std::ostream *os) { *os << c.nome; }

class ScaleDrivers : public ::testing::TestWithParam<Caso> {};

TEST_P(ScaleDrivers, ReadThroughTheComponent)
{
    const Caso &c = GetParam();
    Bancada b(static_cast<TZarBALModelo>(c.modelo), c.pedido);
    if (c.fluxo)
        b.scale.Stream(c.resposta, 250);
    else
        b.scale.SetDefaultAnswer(FakeScale::Whole(c.resposta));
    b.bal.SetPosIni(c.posIni);
    b.bal.SetPosFim(c.posFim);
    EXPECT_DOUBLE_EQ(b.bal.LePeso(1000), c.esperado) << c.nome << " reply " << b.bal.UltimaResposta();
    // LePeso opened the port by itself, so it has to close it again.
    EXPECT_FALSE(b.bal.Ativo());
}

// The models only the component's Modelo reaches, and the generic
// positions (which the checkout's interface cannot set).
INSTANTIATE_TEST_SUITE_P(
    Component, ScaleDrivers,
    ::testing::Values(
        Caso{"GenericFiveFromTheSecond", balGenerica, "\x05", "P01500K", 1.5, false, 2, 5},
        Caso{"GenericWithComma", balGenerica, "\x05", "P1,500K", 1.5, false, 2, 5},
        Caso{"GenericUnstableLetters", balGenerica, "\x05", "PIIIIIK", -1, false, 2, 5},
        Caso{"GenericTakingTheUnit", balGenerica, "\x05", "P01500K", 0, false, 2, 6},
        Caso{"GenericWithoutPositions", balGenerica, "\x05", "P01500K", 0, false, 0, 0},
        Caso{"UnknownModelIsGeneric", 40, "\x05", "P02000K", 2, false, 2, 5},
        Caso{"WT27R", balWeightechWT27R_ETH, "\x05", "ST,GS,  ,001500kg", 1.5},
        Caso{"WT27RUnstable", balWeightechWT27R_ETH, "\x05", "IT,GS,  ,001500kg", -1},
        Caso{"WT27ROverload", balWeightechWT27R_ETH, "\x05", "ST,GS,  ,999999kg", -10},
        Caso{"Capital", balCapital, "\x05", "PE 1.500kg\r", 1.5},
        Caso{"MarteAsksTwice", balMarte, "\x05" "D05", "P01500K", 1.5, false, 2, 5},
        Caso{"LenkeStable", balLenkeLK2500, "", STX + "0001500  \r", 1.5, true},
        Caso{"LenkeNegative", balLenkeLK2500, "", STX + "0001500MN\r", -2, true},
        Caso{"TruTestComma", balWeighTRUTest, "{RW}", "[1,250]", 1.25},
        Caso{"TruTestUnstable", balWeighTRUTest, "{RW}", "[U]", -1},
        Caso{"UranoUDC", balUranoUDC, "\x04", "PESO L: 03.000 kg", 3},
        Caso{"SicilianoIP09", balSiciliano, "\x05", STX + "000001.500000" + ETX, 1.5},
        Caso{"TrentinCondec", balTrentin, "\x05", STX + "P001.500\r", 1.5},
        Caso{"TrentinPlain", balTrentin, "\x05", "  001500\r", 1.5},
        Caso{"TrentinMovingCode", balTrentin, "\x05", STX + "PMOVIME\r", -11},
        Caso{"ToledoCodeC", balToledo, "\x05", STX + "CCCCC" + ETX, -11},
        Caso{"ToledoCodeE", balToledo, "\x05", STX + "EEEEE" + ETX, -12},
        Caso{"Fm9Stable", balWeightechWT3000IR_ABS, "\x05", "ST,GS,+0001.500  kg\r\n", 1.5},
        Caso{"Fm9LastLine", balWeightechWT3000IR_ABS, "\x05", "US,GS,+0001.500  kg\nOL,GS,-0000.000  kg", -2},
        Caso{"Fm9EighteenCharacters", balWeightechWT3000IR_ABS, "\x05", "ST,GS,+0001.500 kg", -9},
        Caso{"Fm9BadKind", balWeightechWT3000IR_ABS, "\x05", "ST,XX,+0001.500  kg", -9}),
    [](const ::testing::TestParamInfo<Caso> &info) { return std::string(info.param.nome); });

TEST(ScaleComponent, StableWaitAsksUntilTheWeightSettles)
{
    Bancada b(balFilizola);
    // Two unstable answers come before the good one, so the wait has to ask three times.
    b.scale.Queue(FakeScale::Whole(STX + "IIIII" + ETX));
    b.scale.Queue(FakeScale::Whole(STX + "IIIII" + ETX));
    b.scale.Queue(FakeScale::Whole(STX + "2.345" + ETX));
    // The driver is called directly below, without LePeso to open the port for it.
    b.bal.Ativar();
    EXPECT_DOUBLE_EQ(b.bal.Driver().AguardarPesoEstavel(5000, true), 2.345);
    EXPECT_EQ(b.scale.Requests(), 3);

    EXPECT_DOUBLE_EQ(b.bal.Driver().AguardarPesoEstavel(0, true), -1);
    EXPECT_EQ(b.scale.Requests(), 3) << "a time-out of 0 sends nothing";
    b.bal.Desativar();
    EXPECT_EQ(b.scale.Received(), "\x05\x05\x05");
}

TEST(ScaleComponent, StableWaitGivesUpAtItsDeadline)
{
    Bancada b(balFilizola);
    // The answer stays unstable for good, so the deadline is what ends the wait.
    b.scale.SetDefaultAnswer(FakeScale::Whole(STX + "IIIII" + ETX));
    EXPECT_DOUBLE_EQ(b.bal.LePeso(1000), -1);
    // 200 ms of the driven clock per request: five fit in the second.
    EXPECT_EQ(b.scale.Requests(), 5);
}

TEST(ScaleComponent, RepeatedReadingsOfASilentScale)
{
    // LucasTec keeps the reason as its last reply; Toledo 2180 gives -9 when
    // a line of the five is missing.
    Bancada lucas(balLucasTec);
    // No answer was set up for this scale, so the request goes out and nothing comes back.
    EXPECT_DOUBLE_EQ(lucas.bal.LePeso(200), -9);
    EXPECT_EQ(lucas.bal.UltimaResposta(), "Tempo esgotado aguardando resposta da balança");
    Bancada toledo(balToledo2180);
    toledo.scale.SetDefaultAnswer(FakeScale::Whole("`01.500\r`01.500\r"));
    EXPECT_DOUBLE_EQ(toledo.bal.LePeso(200), -9);
}

TEST(ScaleComponent, AScaleThatNeverPausesEndsAtTheTimeOut)
{
    Bancada b(balToledo);
    // An interval of 0 sends frame after frame without a gap, so a reader that waits for silence
    // would not find an end.
    b.scale.Stream(STX + "01500" + ETX, 0);
    // Measured in real time: here the time-out is spent receiving bytes, not in the driver pauses
    // that the manual clock skips.
    const auto start = std::chrono::steady_clock::now();
    const double peso = b.bal.LePeso(400);
    EXPECT_NE(peso, -9) << "what came is a reply, read whole up to the time-out";
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 1500);
    // A frame is 7 bytes, STX, five digits and ETX, so more than 70 bytes means over ten frames.
    EXPECT_GT(b.bal.UltimaResposta().size(), 7u * 10) << "many frames in one reply";
    // However much arrives, the reply stays within the device's read limit.
    EXPECT_LE(b.bal.UltimaResposta().size(), b.bal.Device().LimiteLeitura);
}

TEST(ScaleComponent, ToledoSendsThePricePerKilogram)
{
    struct Row {
        std::string resposta;
        bool esperado;
    };
    // A lone ACK means accepted. An ACK followed by another byte is refused, as is any other
    // single answer tried here.
    for (const Row &r : {Row{ACK, true}, Row{ACK + "X", false}, Row{"\x15", false}}) {
        Bancada b(balToledo, STX + "001234" + ETX);
        b.scale.SetDefaultAnswer(FakeScale::Whole(r.resposta));
        // 12.34 goes out in cents, filled to six digits: "001234". The failure message shows the
        // length because the replies are control characters.
        EXPECT_EQ(b.bal.EnviarPrecoKg(12.34, 1000), r.esperado) << r.resposta.size();
        EXPECT_EQ(b.scale.Received(), STX + "001234" + ETX);
        EXPECT_FALSE(b.bal.Ativo());
    }
    Bancada b(balFilizola);
    try {
        b.bal.EnviarPrecoKg(12.34, 1000);
        ADD_FAILURE() << "Filizola has no price per kilogram";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Modelo Filizola não possui essa funcionalidade");
    }
    EXPECT_FALSE(b.bal.Ativo());
    // The model is turned down before a byte goes out, and the port is left closed.
    EXPECT_EQ(b.scale.Received(), "");
}

TEST(ScaleComponent, ReadingKeepsThePortAsItFoundItAndModelOnlyChangesClosed)
{
    Bancada b(balToledo);
    b.scale.SetDefaultAnswer(FakeScale::Whole(STX + "00750" + ETX));
    // The five digits are grams: "00750" is 0.75 kg.
    EXPECT_DOUBLE_EQ(b.bal.LePeso(1000), 0.75);
    EXPECT_FALSE(b.bal.Ativo());

    b.bal.Ativar();
    EXPECT_DOUBLE_EQ(b.bal.LePeso(1000), 0.75);
    // The port was open before this reading, so it must still be open after it; the reading above
    // started and ended closed.
    EXPECT_TRUE(b.bal.Ativo());
    // Setting the model it already has is no change and is accepted while open.
    EXPECT_NO_THROW(b.bal.SetModelo(balToledo));
    try {
        b.bal.SetModelo(balMagellan);
        ADD_FAILURE() << "model changed while open";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Não é possível mudar o Modelo com ZarBAL Ativo");
    }
    // The refused change leaves the old driver in place.
    EXPECT_EQ(b.bal.ModeloStr(), "Toledo");

    // The monitor runs only with an interval, on an open port.
    b.bal.SetIntervalo(0);
    b.bal.SetMonitorarBalanca(true);
    // The wish to monitor is remembered although an interval of 0 keeps it from starting; setting
    // 50 below starts it without asking again.
    EXPECT_FALSE(b.bal.MonitorAtivo());
    b.bal.SetIntervalo(50);
    EXPECT_TRUE(b.bal.MonitorAtivo());
    // Closing the port also stops the monitor.
    b.bal.Desativar();
    EXPECT_FALSE(b.bal.MonitorAtivo());

    // A model change keeps the log and position settings.
    b.bal.SetPosIni(3);
    b.bal.SetPosFim(4);
    b.bal.SetModelo(balMagellan);
    EXPECT_EQ(b.bal.ModeloStr(), "Magellan");
    EXPECT_EQ(b.bal.PosIni(), 3);
    EXPECT_EQ(b.bal.PosFim(), 4);
    // A driver cannot exist without the component that owns it.
    EXPECT_THROW(TZarBALClass(nullptr), std::runtime_error);
}

TEST(ScaleComponent, MonitorReadsWhatTheScaleSendsByItself)
{
    Bancada b(balToledo);
    std::mutex m;
    std::vector<double> lidos;
    // The monitor calls this while the test loop is also looking at the list, so both sides take
    // the mutex.
    b.bal.OnLePeso = [&](double peso, const std::string &) {
        std::lock_guard lock{m};
        lidos.push_back(peso);
    };
    b.bal.SetIntervalo(20);
    b.bal.SetMonitorarBalanca(true);
    b.bal.Ativar();
    b.scale.Stream(STX + "00500" + ETX, 100);
    // Waits at most 200 times 10 ms, two seconds, and leaves at the first reading. The inner
    // braces release the lock before the sleep so that the callback can get in.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock{m};
            if (!lidos.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing stops the monitor while m and lidos still exist; they are declared after b and so
    // are destroyed before it.
    b.bal.Desativar();
    std::lock_guard lock{m};
    ASSERT_FALSE(lidos.empty());
    EXPECT_DOUBLE_EQ(lidos.front(), 0.5);
}

// ---- the service's settings on the line --------------------------------------

TEST(ScaleService, PortMapComesFromTheSettingsFile)
{
    zel::testing::TempDir home("scale-portas");
    // The port is written "COM2" in one section and "com2" in the other, so the lookup must ignore
    // case.
    zel::testing::writeFile(home / "Ferrant.ini", "[Balanca]\r\nPorta=COM2\r\n[Portas]\r\ncom2=/dev/ttyUSB0\r\n");
    zel::ferrant::TDMNFCe dm{zel::ferrant::TFerrantSettings::Load(home.path())};
    EXPECT_EQ(dm.BALANCA.Porta(), "COM2");
    EXPECT_EQ(dm.BALANCA.Device().CaminhoSerial(2), "/dev/ttyUSB0");
    // A port missing from the map falls back to the system's serial device, whose numbers start at
    // 0: COM4 is ttyS3.
    EXPECT_EQ(dm.BALANCA.Device().CaminhoSerial(4), "/dev/ttyS3");
    EXPECT_EQ(dm.ZarPosPrinter1.Device.CaminhoSerial(2), "/dev/ttyUSB0") << "the receipt printer shares the map";
}

using zel::ferrant::TBalancaConfig;
using zel::ferrant::TBalancaHandShake;
using zel::ferrant::TBalancaSerialParity;
using zel::ferrant::TBalancaSerialStop;

TEST(ScaleService, SettingsReachTheLine)
{
    struct Row {
        int baud, data;
        TBalancaSerialParity parity;
        TBalancaSerialStop stop;
        TBalancaHandShake hs;
        bool soft, hard;
        // What the line must hold. A pseudo-terminal always keeps CS8 and
        // drops PARENB, so those two are checked on the record given to it.
        tcflag_t cs;
        bool parenb;
        // Bits that must be set, bits that must be clear, and the exact software flow control
        // bits.
        tcflag_t cflagOn, cflagOff, iflagOn;
    };
    using P = TBalancaSerialParity;
    using S = TBalancaSerialStop;
    using H = TBalancaHandShake;
    // Termios has one or two stop bits, so 1.5 is expected as two (CSTOPB). Mark parity is PARODD
    // with CMSPAR, space parity is CMSPAR alone. In the 4800 row the two switches bring both kinds
    // of flow control although the handshake says none.
    const Row rows[] = {
        {9600, 8, P::pNone, S::s1, H::hsNenhum, false, false, CS8, false, 0, PARODD | CMSPAR | CSTOPB | CRTSCTS, 0},
        {14400, 7, P::pEven, S::s2, H::hsRTS_CTS, false, false, CS7, true, CSTOPB | CRTSCTS, PARODD | CMSPAR, 0},
        {56000, 8, P::pOdd, S::s1, H::hsXON_XOFF, false, false, CS8, true, PARODD, CMSPAR | CRTSCTS, IXON | IXOFF},
        {4800, 7, P::pMark, S::s1eMeio, H::hsNenhum, true, true, CS7, true, PARODD | CMSPAR | CSTOPB | CRTSCTS, 0,
         IXON | IXOFF},
        {2400, 5, P::pSpace, S::s1eMeio, H::hsNenhum, false, false, CS5, true, CMSPAR | CSTOPB, PARODD, 0},
        // DSR flow control does not exist here: the line opens without it.
        {9600, 8, P::pNone, S::s1, H::hsDTR_DSR, false, false, CS8, false, 0, CRTSCTS, 0},
    };
    zel::testing::TempDir home("scale-linha");
    zel::setHomeFolder(home.path());  // the line's notes go to this daily log
    for (const Row &r : rows) {
        // Every row gets its own terminal and data module, so no line setting carries over from
        // the row before.
        FakeScale scale;
        zel::ferrant::TFerrantSettings settings;
        settings.portas[1] = scale.SlavePath();
        zel::ferrant::TDMNFCe dm{settings};
        zel::ferrant::TBalanca servico{dm};
        TBalancaConfig c;
        c.Modelo = zel::ferrant::TBalancaModelo::balToledo;
        c.Port = 1;
        c.Interval = 300;
        c.Device = {r.baud, r.data, r.parity, r.stop, r.hs, r.soft, r.hard};
        ASSERT_TRUE(servico.SetConfig(c));
        EXPECT_EQ(dm.BALANCA.Porta(), "COM1");
        EXPECT_EQ(dm.BALANCA.Intervalo(), 300);
        servico.Abrir();
        ASSERT_TRUE(servico.GetAtivo()) << r.baud;

        const termios tio = scale.SlaveTermios();
        // 14400 and 56000 have no speed constant of their own in termios, so the speed is compared
        // as a number.
        EXPECT_EQ(scale.SlaveSpeed(), r.baud);
        EXPECT_EQ(tio.c_cflag & r.cflagOn, r.cflagOn) << r.baud;
        EXPECT_EQ(tio.c_cflag & r.cflagOff, 0u) << r.baud;
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), r.iflagOn) << r.baud;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";

        termios dado{};
        // A copy, so that the change of handshake below does not reach the device's own settings.
        zel::device::TZarSerialConfig linha = dm.BALANCA.Device().Serial;
        if (linha.HandShake == zel::device::hsDTR_DSR)
            linha.HandShake = zel::device::hsNenhum;
        zel::device::ApplySerialConfig(dado, linha);
        EXPECT_EQ(dado.c_cflag & CSIZE, r.cs) << r.baud;
        EXPECT_EQ((dado.c_cflag & PARENB) != 0, r.parenb) << r.baud;

        // Another model while open is refused after the interval changed.
        c.Interval = 900;
        c.Modelo = zel::ferrant::TBalancaModelo::balMagellan;
        EXPECT_FALSE(servico.SetConfig(c));
        EXPECT_EQ(dm.BALANCA.Intervalo(), 900);
        EXPECT_EQ(dm.BALANCA.ModeloStr(), "Toledo");
        zel::ferrant::Ref<zel::ferrant::IError> erro;
        EXPECT_TRUE(servico.Fechar(erro.put()));
        EXPECT_FALSE(servico.GetAtivo());
        // After a successful call the slot is not empty; it holds an error object whose code is 0.
        zel::ferrant::Ref<zel::ferrant::IError> slot{zel::ferrant::TakeError()};
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->GetCode(), 0);
    }
    // Settings the line cannot hold are told once, never refused.
    std::string log;
    for (const auto &f : std::filesystem::directory_iterator(home / "Log"))
        log += zel::testing::readFile(f.path());
    // Restores the home folder once the log has been read and before the temporary one goes out of
    // scope.
    zel::setHomeFolder({});
    // Counts how often a text occurs in the collected log, starting again one character after each
    // match.
    const auto count = [&](const std::string &what) {
        int n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("DTR ligado sem controle de fluxo"), 1) << log;
    // Two rows ask for 1.5 stop bits, on separate data modules, and the note still appears a
    // single time.
    EXPECT_EQ(count("1,5 stop bits"), 1) << log;
}

} // namespace

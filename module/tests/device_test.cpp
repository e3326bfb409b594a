// The device layer: port kinds, files, serial lines on a pseudo-terminal,
// TCP reads bounded by time and size.

#include "module/device/serial_termios.h"
#include "module/device/zar_device.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace zel::device;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 140.9 ms counts as 140. The steady clock keeps the measure
// unaffected by changes to the system time.
long ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(DevicePorts, KindAndReadability)
{
    struct Row {
        const char *porta;
        TZarDeviceType type;
        bool readable;
    };
    // Prefixes match in either case, as "RAW:" and "raw:" show. "COMX" starts like a serial port
    // but has no number, so it ends as dtNenhum, just like the empty name.
    const Row rows[] = {
        {"RAW:fila", dtRawSpool, false}, {"raw:", dtRawSpool, false},   {"*", dtRawSpool, false},
        {"TCP:10.0.0.5", dtTCP, true},   {"tcp:h:9101", dtTCP, true},   {"COM1", dtSerial, true},
        {"/dev/ttyUSB0", dtSerial, true}, {"LPT2", dtParallel, false},  {"FILE:/tmp/x", dtFile, false},
        {"/dev/usb/lp0", dtUSB, true},   {"DLL:epson", dtHook, true},   {"impressora", dtNenhum, false},
        {"COMX", dtNenhum, false},       {"", dtNenhum, false},
    };
    for (const Row &r : rows) {
        TZarDevice d;
        d.SetPorta(r.porta);
        EXPECT_EQ(d.DeviceType(), r.type) << r.porta;
        EXPECT_EQ(d.PodeLer(), r.readable) << r.porta;
    }
    TZarDevice d;
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 is ttyS2 until the map holds an entry
    // for 3.
    EXPECT_EQ(d.CaminhoSerial(3), "/dev/ttyS2");
    d.MapaPortasSerial[3] = "/dev/ttyUSB1";
    EXPECT_EQ(d.CaminhoSerial(3), "/dev/ttyUSB1");
}

TEST(DevicePorts, BadPortsGiveClearErrors)
{
    struct Row {
        const char *porta;
        const char *message;
    };
    // 70000 is refused because a TCP port number ends at 65535.
    const Row rows[] = {
        {"DLL", "Nenhuma biblioteca de modo USB encontrada"},
        {"impressora", "Porta inválida: impressora"},
        {"", "Porta não definida"},
        {"TCP:", "Porta TCP inválida: TCP:"},
        {"TCP:host:porta", "Porta TCP inválida: TCP:host:porta"},
        {"TCP:host:70000", "Porta TCP inválida: TCP:host:70000"},
    };
    for (const Row &r : rows) {
        TZarDevice d;
        // SetPorta stands outside the try: it has to accept even a bad name, and the error is due
        // only when Ativar runs.
        d.SetPorta(r.porta);
        try {
            d.Ativar();
            // Reached only when Ativar did not throw. ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << r.porta;
        } catch (const EZarDeviceException &e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_FALSE(d.Ativo());
    }
}

TEST(DeviceFile, AppendsAndRefusesPortChangeWhileOpen)
{
    zel::testing::TempDir dir("zel-device");
    const std::string file = (dir / "sub.bin").string();
    TZarDevice d;
    d.SetPorta("FILE:" + file);
    // There is no Ativar before this: sending opens the port by itself, which is why the SetPorta
    // below finds the device active.
    d.EnviaString("ab");
    try {
        d.SetPorta("FILE:/outro");
        FAIL();
    } catch (const EZarDeviceException &e) {
        EXPECT_STREQ(e.what(), "Não é possível mudar a Porta com o Dispositivo Ativo");
    }
    d.Desativar();
    // The length is passed because a string built from the bare literal would stop at the zero
    // byte. The port opens again here and the three bytes go after "ab", giving five.
    d.EnviaString(std::string("c\0d", 3));
    d.Desativar();
    EXPECT_EQ(zel::testing::readFile(file), std::string("abc\0d", 5));
    // A FILE port is write-only for the device, so reading raises an error instead of returning an
    // empty string.
    EXPECT_THROW(d.LeString(), EZarDeviceException);
}

// Owns both ends of a pseudo-terminal. The slave end stays open for the object's whole life, so
// the line outlasts a device that closes its own descriptor, and tests can read the settings
// through it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty()
    {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path = name;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

TEST(DeviceSerial, SettingsReachTheLine)
{
    // Bits in cflagSet must be on and those in cflagClear off, while iflagSet is the exact value
    // expected of IXON and IXOFF together.
    struct Row {
        TZarSerialConfig config;
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
        speed_t speed;
    };
    // Mark and space parity both use CMSPAR and differ by PARODD. One and a half stop bits give
    // CSTOPB, the same as two. In the pMark row the two trailing flags turn on both flow controls
    // although the handshake is hsNenhum.
    const Row rows[] = {
        {{9600, 8, pNone, s1, hsNenhum, false, false}, CS8, PARENB | CSTOPB | CRTSCTS, 0, B9600},
        {{1200, 7, pEven, s2, hsRTS_CTS, false, false}, CS7 | PARENB | CSTOPB | CRTSCTS, PARODD | CMSPAR, 0, B1200},
        {{19200, 8, pOdd, s1, hsXON_XOFF, false, false}, CS8 | PARENB | PARODD, CMSPAR | CRTSCTS, IXON | IXOFF,
         B19200},
        {{4800, 7, pMark, s1eMeio, hsNenhum, true, true}, CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS, 0,
         IXON | IXOFF, B4800},
        {{115200, 8, pSpace, s1, hsNenhum, false, false}, CS8 | PARENB | CMSPAR, PARODD, 0, B115200},
    };
    for (const Row &r : rows) {
        Pty pty;
        TZarDevice d;
        d.MapaPortasSerial[7] = pty.path;
        d.SetPorta("COM7");
        d.Serial = r.config;
        d.Ativar();
        // A pseudo-terminal keeps every setting but parity: parity is
        // checked on the record the port was given.
        const tcflag_t parity = PARENB | PARODD | CMSPAR;
        termios tio{};
        // Terminal settings belong to the line and not to a descriptor, so what the device set
        // through its own shows up here. The device must still be open.
        ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
        EXPECT_EQ(tio.c_cflag & r.cflagSet & ~parity, r.cflagSet & ~parity) << r.config.Baud;
        EXPECT_EQ(tio.c_cflag & r.cflagClear & ~parity, 0u) << r.config.Baud;
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), r.iflagSet) << r.config.Baud;
        EXPECT_EQ(::cfgetospeed(&tio), r.speed) << r.config.Baud;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw mode";

        // Starts from an all-zero record, so every bit found afterwards was put there by
        // ApplySerialConfig.
        termios given{};
        EXPECT_TRUE(ApplySerialConfig(given, r.config));
        EXPECT_EQ(given.c_cflag & r.cflagSet, r.cflagSet) << r.config.Baud;
        EXPECT_EQ(given.c_cflag & r.cflagClear, 0u) << r.config.Baud;
    }
    termios odd{};
    TZarSerialConfig c;
    c.Baud = 250000;
    EXPECT_FALSE(ApplySerialConfig(odd, c)) << "no constant for 250000";
}

// A serial port named by a link: followed where nobody but root can change
// it or the way to it (the udev names of /dev/serial/by-id), refused and
// named in a folder others may write, as every other port is.
TEST(DeviceSerial, ALinkOnlyRootCanChangeIsFollowedOneOthersCouldPutIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes a folder only root may write";
    zel::testing::TempDir dir{"serial-link"};
    Pty pty;
    const auto porId = dir.path() / "serial" / "by-id";
    // New folders get their mode through the umask, so the chmod calls fix it: 0755 leaves writing
    // to the owner, here root.
    std::filesystem::create_directories(porId);
    ::chmod((dir.path() / "serial").c_str(), 0755);
    ::chmod(porId.c_str(), 0755);
    std::filesystem::create_symlink(pty.path, porId / "usb-Impressora-if00-port0");
    const auto compartilhada = dir.path() / "compartilhada";
    std::filesystem::create_directory(compartilhada);
    ::chmod(compartilhada.c_str(), 02770);
    // Both links lead to the same terminal. Only the folder differs: mode 02770 lets its group
    // write, and that alone must cause the refusal.
    std::filesystem::create_symlink(pty.path, compartilhada / "impressora");
    {
        TZarDevice d;
        d.MapaPortasSerial[3] = (porId / "usb-Impressora-if00-port0").string();
        d.SetPorta("COM3");
        d.Ativar();
        d.EnviaString("ok");
        d.Desativar();
        char buf[8] = {};
        EXPECT_EQ(::read(pty.master, buf, sizeof buf), 2);
        EXPECT_EQ(std::string(buf, 2), "ok");
    }
    TZarDevice d;
    d.MapaPortasSerial[3] = (compartilhada / "impressora").string();
    d.SetPorta("COM3");
    try {
        d.Ativar();
        ADD_FAILURE() << "opened";
    } catch (const EZarDeviceException &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Erro ao abrir a porta " + (compartilhada / "impressora").string() + ": é um link; não é aberto.");
    }
}

TEST(DeviceSerial, OddBaudDtrDsrAndBadDataBits)
{
    Pty pty;
    TZarDevice d;
    d.SetPorta(pty.path.rfind("/dev/tty", 0) == 0 ? pty.path : "COM9");
    // The map is filled after SetPorta and still takes effect, because the path is looked up when
    // the port opens.
    d.MapaPortasSerial[9] = pty.path;
    d.Serial.Baud = 250000;  // no constant: the kernel's arbitrary rate
    EXPECT_NO_THROW(d.Ativar());
    d.Desativar();
    // Back to the defaults, so the handshake is the only thing that can make the next Ativar fail.
    d.Serial = {};
    d.Serial.HandShake = hsDTR_DSR;
    EXPECT_THROW(d.Ativar(), EZarDeviceException);
    d.Serial = {};
    // Termios knows character sizes from 5 to 8 bits, so 9 cannot be set.
    d.Serial.Data = 9;
    EXPECT_THROW(d.Ativar(), EZarDeviceException);
    EXPECT_FALSE(d.Ativo());
}

TEST(DeviceSerial, ExchangeTerminatorCountPurgeAndCap)
{
    Pty pty;
    TZarDevice d;
    d.MapaPortasSerial[2] = pty.path;
    d.SetPorta("COM2");
    d.TimeOut = 200;
    d.EnviaString("ping");
    char buf[16] = {};
    pollfd pfd{pty.master, POLLIN, 0};
    // Waits at most a second, so a lost write fails the test here instead of blocking in read.
    ASSERT_EQ(::poll(&pfd, 1, 1000), 1);
    ASSERT_EQ(::read(pty.master, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    ASSERT_EQ(::write(pty.master, "old", 3), 3);
    // Gives the bytes time to reach the input queue. If they came after Limpar, "old" would head
    // the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.Limpar();
    // One write feeds three reads: the terminator 0x03 is consumed but not returned, "z" is taken
    // by count, and "w" stays for the timed read. No read may drop the bytes beyond its own end.
    ASSERT_EQ(::write(pty.master, "xy\x03zw", 5), 5);
    EXPECT_EQ(d.LeStringTerminador(0x03), "xy");
    EXPECT_EQ(d.LeString(0, 1), "z");
    auto start = Clock::now();
    EXPECT_EQ(d.LeString(150), "w");  // whatever arrives within the time-out
    // Without a count the read lasts its full time, since more could arrive. The bound is 140 and
    // not 150 to leave room for timer rounding.
    EXPECT_GE(ElapsedMs(start), 140);
    start = Clock::now();
    EXPECT_EQ(d.LeString(100, 4), "");  // a quiet line: nothing, after the time-out
    EXPECT_LT(ElapsedMs(start), 1000);

    d.LimiteLeitura = 100;
    const std::string flood(1000, 'F');
    ASSERT_EQ(::write(pty.master, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    start = Clock::now();
    EXPECT_EQ(d.LeString(5000).size(), 100u);
    EXPECT_LT(ElapsedMs(start), 2000) << "the cap ends the read before the time-out";
}

// A peer on TCP that talks without a pause, or never answers.
class Talker {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    // Listening starts before the constructor returns, so a client can connect at once, even
    // before the thread accepts.
    explicit Talker(bool talk) : m_talk(talk)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            // Limits the wait for a client to five seconds; otherwise accept could block forever
            // and the destructor's join with it.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            const std::string chunk(1024, 'T');
            const auto end = Clock::now() + std::chrono::seconds(5);
            // The destructor sets m_stop from another thread, hence the atomic. The end time also
            // bounds the loop should nobody stop it.
            while (!m_stop && Clock::now() < end) {
                // MSG_DONTWAIT keeps a full socket buffer from blocking the loop, which must go on
                // checking m_stop. MSG_NOSIGNAL avoids SIGPIPE once the client has left.
                if (m_talk)
                    ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
        });
    }
    ~Talker()
    {
        // The order matters: stop the loop, wait for the thread, and only then close the listening
        // socket the thread uses.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    bool m_talk;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(DeviceTcp, EveryReadEndsByTimeOrCap)
{
    Talker talker(true);
    TZarDevice d;
    d.SetPorta("TCP:127.0.0.1:" + std::to_string(talker.port()));
    // At up to 1 KiB per millisecond, 8 KiB arrive long before the 3000 ms time-out, so a finish
    // under 2500 ms means the cap ended the read.
    d.LimiteLeitura = 8 * 1024;
    auto start = Clock::now();
    EXPECT_EQ(d.LeString(3000).size(), 8u * 1024) << "the cap";
    EXPECT_LT(ElapsedMs(start), 2500);
    // One GiB is far more than the peer can send in the reads below, which leaves time as their
    // only end.
    d.LimiteLeitura = 1 << 30;
    start = Clock::now();
    d.LeString(200);  // whatever arrives in 200 ms, however much the peer sends
    EXPECT_LT(ElapsedMs(start), 1500) << "the time-out";
    start = Clock::now();
    // The peer sends nothing but 'T', so a zero byte cannot turn up.
    d.LeStringTerminador(0x00, 200);  // a terminator that never comes
    EXPECT_LT(ElapsedMs(start), 1500);
}

TEST(DeviceTcp, SilentPeerClosedPeerAndRefusedConnection)
{
    {
        Talker silent(false);
        TZarDevice d;
        d.SetPorta("TCP:localhost:" + std::to_string(silent.port()));
        EXPECT_EQ(d.LeString(100, 1), "");
    }
    int port = 0;
    {
        // At the closing brace the device goes first and the peer after it, which closes the
        // listening socket. The port number is kept outside and now refuses connections.
        Talker gone(false);
        port = gone.port();
        TZarDevice d;
        d.SetPorta("TCP:127.0.0.1:" + std::to_string(port));
        d.Ativar();
    }
    TZarDevice d;
    d.SetPorta("TCP:127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(d.Ativar(), EZarDeviceException);
}

// Writing to a printer that has closed the connection is an error of the
// call, not a signal that ends the program.
TEST(DeviceTcp, WritingAfterThePeerLeftRaises)
{
    std::unique_ptr<Talker> peer = std::make_unique<Talker>(false);
    TZarDevice d;
    d.SetPorta("TCP:127.0.0.1:" + std::to_string(peer->port()));
    d.Ativar();
    // The destructor joins the thread, so both the accepted connection and the listening socket
    // are closed before the first write.
    peer.reset();
    bool raised = false;
    const std::string chunk(64 * 1024, 'x');
    // The first writes may still succeed, because the system buffers them and learns of the closed
    // peer only from its reply. Hence up to 50 chunks of 64 KiB, stopping at the first error.
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            d.EnviaString(chunk);
        } catch (const EZarDeviceException &) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

} // namespace

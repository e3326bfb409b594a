/*
 * Opens a serial line with the wanted settings and serves it as a PortConnection. OpenSerialPort
 * refuses bad settings before it touches the device, opens the path, applies the termios record
 * and then, for a rate without a constant, makes the kernel's arbitrary-rate call. Until a
 * SerialPort takes over the descriptor, Fail closes it on an error; afterwards the port's
 * destructor does. Reads and writes go through the shared ReadFd and WriteFd, which do the
 * waiting, so the descriptor stays non-blocking.
 */
#include "module/device/serial_termios.h"

#include "common/util/folder_walk.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zel::device {

bool SetArbitraryBaud(int fd, int baud);  // serial_baud.cpp

namespace {

// B0 stands for "no constant here". As a real speed it means hang up, so ApplySerialConfig returns
// before it could be set.
speed_t StandardSpeed(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
    }
}

class SerialPort : public PortConnection {
public:
    // Takes ownership of `fd`, which the destructor closes.
    SerialPort(int fd, int delayMs) : m_fd(fd), m_delayMs(delayMs) {}
    ~SerialPort() override { ::close(m_fd); }
    void Write(std::string_view bytes) override
    {
        if (m_delayMs <= 0) {
            WriteFd(m_fd, bytes, 30000);
            return;
        }
        // With a delay, every byte has its own 30 s limit and is followed by a pause, the last one
        // too: 100 bytes at 5 ms take at least half a second.
        for (char c : bytes) {
            WriteFd(m_fd, std::string_view(&c, 1), 30000);
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        }
    }
    std::string Read(std::size_t count, int terminator, int timeoutMs, std::size_t cap) override
    {
        // The final false makes a read of zero bytes end the call quietly with what has arrived so
        // far.
        return ReadFd(m_fd, count, terminator, timeoutMs, cap, false);
    }
    void Purge() override
    {
        ::tcflush(m_fd, TCIFLUSH);
        // The flush empties the kernel's input queue; this then takes what can still be read,
        // without waiting for more.
        PurgeFd(m_fd);
    }
    bool TemDados() override
    {
        // A time-out of 0 only looks: nothing is read and the call does not wait.
        pollfd pfd{m_fd, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
    }

private:
    int m_fd;
    int m_delayMs;
};

[[noreturn]] void Fail(int fd, const std::string &what)
{
    // Read before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw EZarDeviceException(what + ": " + reason);
}

} // namespace

// The order matters: cfmakeraw sets eight data bits and clears parity and XON/XOFF output control,
// so it has to run before the settings are put in.
bool ApplySerialConfig(termios &tio, const TZarSerialConfig &config)
{
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem's carrier line, and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CSIZE;
    // Values other than 5, 6 and 7 become eight bits; OpenSerialPort has already refused those
    // outside 5 to 8.
    tio.c_cflag |= config.Data == 5 ? CS5 : config.Data == 6 ? CS6 : config.Data == 7 ? CS7 : CS8;
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (config.Parity) {
    case pNone: break;
    case pOdd: tio.c_cflag |= PARENB | PARODD; break;
    case pEven: tio.c_cflag |= PARENB; break;
    // Under CMSPAR the parity bit is constant, and PARODD selects mark; without it the bit is
    // space.
    case pMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case pSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    // termios has no 1.5 stop bits; two is the nearer safe choice.
    if (config.Stop == s2 || config.Stop == s1eMeio)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    if (config.HandShake == hsRTS_CTS || config.HardFlow)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (config.HandShake == hsXON_XOFF || config.SoftFlow)
        tio.c_iflag |= IXON | IXOFF;
    // With both at 0 a read returns at once with what is there; the time limit is kept by poll in
    // ReadFd.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(config.Baud);
    // All but the speed is set by now, so the caller can apply the record and set the rate
    // afterwards.
    if (speed == B0)
        return false;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return true;
}

std::unique_ptr<PortConnection> OpenSerialPort(const std::string &path, const TZarSerialConfig &config,
                                               int delayBetweenBytesMs)
{
    if (config.HandShake == hsDTR_DSR)
        throw EZarDeviceException("Controle de fluxo DTR/DSR não suportado na porta " + path);
    if (config.Data < 5 || config.Data > 8)
        throw EZarDeviceException("Bits de dados inválidos: " + std::to_string(config.Data));
    if (config.Baud <= 0)
        throw EZarDeviceException("Velocidade inválida: " + std::to_string(config.Baud));

    // As every port: each folder on the way opened from the one before,
    // a link followed only where nobody but root can change it (the udev
    // names of /dev/serial/by-id), never one another account could put.
    int fd = -1;
    try {
        const LastName at = WalkToLastName(path);
        // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from
        // becoming the process's controlling terminal, and O_NOFOLLOW makes a link in the last
        // place fail with ELOOP.
        fd = ::openat(at.folder.fd(), at.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP)
            throw std::runtime_error(LinkRefused(path));
        if (fd < 0)
            throw std::runtime_error(path + ": " + std::strerror(errno));
    } catch (const std::runtime_error &e) {
        throw EZarDeviceException(std::string("Erro ao abrir a porta ") + e.what());
    }
    termios tio{};
    // This also turns away a path that is no terminal, such as a plain file, before anything is
    // written to it.
    if (::tcgetattr(fd, &tio) != 0)
        Fail(fd, "A porta " + path + " não é serial");
    const bool standardSpeed = ApplySerialConfig(tio, config);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        Fail(fd, "Erro ao configurar a porta " + path);
    // Has to follow tcsetattr: the call reads the settings back from the kernel and changes the
    // rate alone. A rate of 250000, for one, is not in StandardSpeed and comes this way.
    if (!standardSpeed && !SetArbitraryBaud(fd, config.Baud))
        Fail(fd, "Velocidade " + std::to_string(config.Baud) + " não aceita pela porta " + path);
    if (config.LigarDTR) {
        // Lines without modem signals (a pseudo-terminal) refuse it; the
        // port still works.
        int dtr = TIOCM_DTR;
        (void)::ioctl(fd, TIOCMBIS, &dtr);
    }
    return std::make_unique<SerialPort>(fd, delayBetweenBytesMs);
}

} // namespace zel::device

/*
 * Turns a port name into an open connection and carries a device's traffic over it. DeviceType
 * works out the kind of port from the name, Ativar opens the matching PortConnection into m_conn,
 * and the sending and reading methods call Ativar themselves when the device is not active. The
 * name cannot change while the device is active, so type and connection stay in step. Ports on a
 * file descriptor share ReadFd, WriteFd and PurgeFd, while HookPort passes the traffic to
 * callbacks held by the device.
 */
#include "module/device/zar_device.h"

#include "common/util/write_all.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zel::device {

namespace {

std::string Upper(std::string_view text)
{
    std::string out(text);
    // The cast is needed because toupper is undefined for negative values, which bytes above 127
    // have where char is signed.
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only `text` is raised to capitals, so `prefix` has to be given in capitals.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == prefix;
}

// "COM3" -> 3; 0 when the text is not COM followed by a number.
int NumberAfter(std::string_view text, std::string_view prefix)
{
    // At most three digits are taken, which rules out overflow: "COM1234" gives 0. "COM0" gives 0
    // as well, so callers treat it as no number.
    if (!StartsWithNoCase(text, prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 3)
        return 0;
    int n = 0;
    for (char c : text.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Reads errno, so it has to be called before anything else can change it.
std::string SysError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

using Clock = std::chrono::steady_clock;

} // namespace

std::string DeviceTypeName(TZarDeviceType type)
{
    switch (type) {
    case dtNenhum: return "Nenhum";
    case dtFile: return "File";
    case dtSerial: return "Serial";
    case dtParallel: return "Parallel";
    case dtTCP: return "TCP";
    case dtRawSpool: return "RawSpool";
    case dtUSB: return "USB";
    case dtHook: return "Hook";
    }
    // Reached only by a value outside the enumerators.
    return "Nenhum";
}

std::string SerialParamsText(const TZarSerialConfig &c)
{
    // The three tables are indexed by the enum values and must keep the enums' order.
    static const char *parity = "NOEMS";
    static const char *stop[] = {"1", "1,5", "2"};
    static const char *hs[] = {"NENHUM", "XON/XOFF", "RTS/CTS", "DTR/DSR"};
    // The remainder keeps a value past the end of its table inside it. With 9600 baud, 8 bits and
    // the other three at 0 the text is "9600,8,N,1,NENHUM".
    std::string out = std::to_string(c.Baud) + "," + std::to_string(c.Data) + "," +
                      parity[c.Parity % 5] + "," + stop[c.Stop % 3] + "," + hs[c.HandShake % 4];
    if (c.SoftFlow)
        out += ",SOFTFLOW";
    if (c.HardFlow)
        out += ",HARDFLOW";
    return out;
}

TZarDevice::TZarDevice() = default;
// Closes in the destructor's body, while the members still exist: a HookPort refers to the
// device's m_hook and calls it on closing.
TZarDevice::~TZarDevice() { Desativar(); }

void TZarDevice::SetPorta(const std::string &porta)
{
    // Setting the same name again is accepted even while the device is active.
    if (porta == m_porta)
        return;
    if (Ativo())
        throw EZarDeviceException("Não é possível mudar a Porta com o Dispositivo Ativo");
    m_porta = porta;
}

// The first match wins. Word prefixes ignore case, while /dev paths must match exactly:
// "/dev/ttyUSB0" is serial, "/dev/lp0" parallel and "/dev/usb/lp0" USB.
TZarDeviceType TZarDevice::DeviceType() const
{
    const std::string &p = m_porta;
    if (p == "*" || StartsWithNoCase(p, "RAW:"))
        return dtRawSpool;
    if (StartsWithNoCase(p, "TCP:"))
        return dtTCP;
    if (StartsWithNoCase(p, "FILE:"))
        return dtFile;
    if (StartsWithNoCase(p, "DLL"))
        return dtHook;
    if (NumberAfter(p, "COM") > 0 || p.rfind("/dev/tty", 0) == 0)
        return dtSerial;
    if (NumberAfter(p, "LPT") > 0 || p.rfind("/dev/lp", 0) == 0)
        return dtParallel;
    if (p.rfind("/dev/usb/lp", 0) == 0)
        return dtUSB;
    // Comes last, so that it only claims absolute paths which no earlier rule has recognised.
    if (QualquerCaminhoSerial && !p.empty() && p.front() == '/')
        return dtSerial;
    return dtNenhum;
}

// An entry in the map wins; otherwise COM numbers, which start at 1, are moved to the kernel's,
// which start at 0: COM1 is /dev/ttyS0.
std::string TZarDevice::CaminhoSerial(int numero) const
{
    if (auto it = MapaPortasSerial.find(numero); it != MapaPortasSerial.end())
        return it->second;
    return "/dev/ttyS" + std::to_string(numero - 1);
}

// Judged from the name alone, so it can be asked before the port is open.
bool TZarDevice::PodeLer() const
{
    switch (DeviceType()) {
    case dtSerial:
    case dtTCP:
    case dtUSB:
    case dtHook:
        return true;
    default:
        return false;
    }
}

// Does nothing when already active. m_conn is assigned only after an opener has returned, so a
// failure leaves the device inactive and a later call can try again.
void TZarDevice::Ativar()
{
    if (Ativo())
        return;
    const std::string &p = m_porta;
    switch (DeviceType()) {
    case dtRawSpool: {
        // Drops the four characters of "RAW:". What is left may be "*", which the next line turns
        // into the empty name for the default queue.
        const std::string queue = p == "*" ? std::string{} : p.substr(4);
        m_conn = OpenRawSpoolPort(queue == "*" ? std::string{} : queue);
        break;
    }
    case dtTCP: {
        std::string rest = p.substr(4);
        // Used when the text names no port.
        int port = 9100;
        std::string host = rest;
        // "TCP:host:port"; an IPv6 address goes in brackets.
        if (!rest.empty() && rest.front() == '[') {
            // For "[A]:9200" the bracket closes at 2, so the host is the one character from 1, and
            // the port text starts at 2 + 2 = 4.
            const auto close = rest.find(']');
            if (close == std::string::npos)
                throw EZarDeviceException("Porta TCP inválida: " + p);
            host = rest.substr(1, close - 1);
            if (close + 1 < rest.size()) {
                if (rest[close + 1] != ':')
                    throw EZarDeviceException("Porta TCP inválida: " + p);
                rest = rest.substr(close + 2);
                // A port of -1 marks that `rest` now holds a port number still to be parsed.
                port = -1;
            }
        } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
            // Splits at the last colon, so an IPv6 address without brackets would lose its final
            // group to the port.
            host = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
            port = -1;
        }
        if (port < 0) {
            port = 0;
            // Five digits at most keep the sum far from overflow; "99999" passes here and is
            // refused by the range check below.
            if (rest.empty() || rest.size() > 5)
                throw EZarDeviceException("Porta TCP inválida: " + p);
            for (char c : rest) {
                if (!std::isdigit(static_cast<unsigned char>(c)))
                    throw EZarDeviceException("Porta TCP inválida: " + p);
                port = port * 10 + (c - '0');
            }
            if (port < 1 || port > 65535)
                throw EZarDeviceException("Porta TCP inválida: " + p);
        }
        // Catches "TCP:" alone and "TCP::9100", where nothing stands before the colon.
        if (host.empty())
            throw EZarDeviceException("Porta TCP inválida: " + p);
        m_conn = OpenTcpPort(host, port, TimeOutConexao);
        break;
    }
    case dtFile: {
        const std::string path = p.substr(5);
        if (path.empty())
            throw EZarDeviceException("Porta inválida: " + p);
        // Opened for appending and not for reading.
        m_conn = OpenFilePort(path, true, false);
        break;
    }
    case dtSerial: {
        const int n = NumberAfter(p, "COM");
        m_conn = OpenSerialPort(n > 0 ? CaminhoSerial(n) : p, Serial, DelayEntreBytes);
        break;
    }
    case dtParallel: {
        const int n = NumberAfter(p, "LPT");
        // LPT numbers start at 1 and the kernel's at 0, so LPT1 is /dev/lp0; a /dev/lp path is
        // used as it stands.
        m_conn = OpenFilePort(n > 0 ? "/dev/lp" + std::to_string(n - 1) : p, false, false);
        break;
    }
    case dtUSB:
        m_conn = OpenFilePort(p, false, true);
        break;
    case dtHook:
        // Asked first because OpenHookPort calls Abrir without a test of its own.
        if (!TemHook())
            throw EZarDeviceException("Nenhuma biblioteca de modo USB encontrada");
        m_conn = OpenHookPort(p, m_hook);
        break;
    case dtNenhum:
        throw EZarDeviceException(p.empty() ? "Porta não definida" : "Porta inválida: " + p);
    }
}

void TZarDevice::Desativar() noexcept
{
    m_conn.reset();
}

void TZarDevice::EnviaString(std::string_view bytes)
{
    if (!Ativo())
        Ativar();
    m_conn->Write(bytes);
}

std::string TZarDevice::LeString(int timeoutMs, std::size_t count)
{
    if (!Ativo())
        Ativar();
    if (!PodeLer())
        throw EZarDeviceException("Leitura não disponível na porta: " + DeviceTypeName(DeviceType()));
    // The -1 means no terminator. A time-out of 0 or less falls back to TimeOut, and a count of 0
    // asks for as much as comes within the time, up to LimiteLeitura.
    return m_conn->Read(count, -1, timeoutMs > 0 ? timeoutMs : TimeOut, LimiteLeitura);
}

std::string TZarDevice::LeStringTerminador(int terminator, int timeoutMs)
{
    if (!Ativo())
        Ativar();
    if (!PodeLer())
        throw EZarDeviceException("Leitura não disponível na porta: " + DeviceTypeName(DeviceType()));
    // The mask brings the terminator into 0 to 255; a negative value, such as a signed char
    // holding 0xFF, would otherwise mean "no terminator" to Read.
    std::string answer = m_conn->Read(0, terminator & 0xFF, timeoutMs > 0 ? timeoutMs : TimeOut, LimiteLeitura);
    // The terminator is missing when the time or the limit ran out first. The bytes read are then
    // returned as they are, with no sign that the answer is incomplete.
    if (!answer.empty() && static_cast<unsigned char>(answer.back()) == (terminator & 0xFF))
        answer.pop_back();
    return answer;
}

void TZarDevice::Limpar()
{
    if (m_conn)
        m_conn->Purge();
}

// Reads an answer whose length is unknown: it waits up to the whole time-out for the first byte,
// then goes on until a gap passes without data, the limit is reached or the deadline comes.
std::string TZarDevice::LePacote(int timeoutMs, int gapMs)
{
    if (!Ativo())
        Ativar();
    if (!PodeLer())
        throw EZarDeviceException("Leitura não disponível na porta: " + DeviceTypeName(DeviceType()));
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : TimeOut);
    std::string out = m_conn->Read(1, -1, timeoutMs > 0 ? timeoutMs : TimeOut, LimiteLeitura);
    while (!out.empty() && out.size() < LimiteLeitura) {
        // Each further read waits for the shorter of gap and time left: with 40 ms left and a gap
        // of 100 it waits 40. A gap of 0 counts as 1 ms, so the loop still gives the line a
        // moment.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // A read of up to one gap: empty means the line went quiet.
        const std::string more = m_conn->Read(LimiteLeitura - out.size(), -1,
                                              static_cast<int>(std::min<long long>(left, std::max(gapMs, 1))),
                                              LimiteLeitura - out.size());
        if (more.empty())
            break;
        out += more;
    }
    return out;
}

bool TZarDevice::TemDados()
{
    // Unlike the reads, this does not open the port: a closed one has no data.
    return m_conn && m_conn->TemDados();
}

// ---- maker's library ports ---------------------------------------------------

namespace {

// Calls through the device's hook callbacks as they stand at each call, so
// that removing the hook leaves nothing dangling.
class HookPort : public PortConnection {
public:
    // Keeps a reference and not a copy, so the callbacks object has to outlive the port.
    explicit HookPort(const TZarDevice::HookCallbacks &hook) : m_hook(hook) {}
    ~HookPort() override
    {
        // An exception must not leave a destructor, and Desativar, which runs this one, is
        // noexcept.
        try {
            if (m_hook.Fechar)
                m_hook.Fechar();
        } catch (...) {
            // A library that fails to close leaves nothing for us to undo.
        }
    }
    void Write(std::string_view bytes) override
    {
        // The callback may have been removed since the port was opened.
        if (!m_hook.Enviar)
            throw EZarDeviceException("Nenhuma biblioteca de modo USB encontrada");
        m_hook.Enviar(std::string(bytes));
    }
    std::string Read(std::size_t count, int terminator, int timeoutMs, std::size_t cap) override
    {
        if (!m_hook.Ler)
            throw EZarDeviceException("Nenhuma biblioteca de modo USB encontrada");
        // The library answers a request at once and whole: one call.
        std::string answer = m_hook.Ler(static_cast<int>(std::min<std::size_t>(count, 1u << 20)), timeoutMs);
        // The terminator is kept, as ReadFd keeps it, for LeStringTerminador to strip. Bytes after
        // it in the same answer are dropped, whereas ReadFd leaves them unread.
        if (terminator >= 0)
            if (const auto at = answer.find(static_cast<char>(terminator)); at != std::string::npos)
                answer.resize(at + 1);
        if (answer.size() > cap)
            answer.resize(cap);
        return answer;
    }
    void Purge() override {}

private:
    const TZarDevice::HookCallbacks &m_hook;
};

} // namespace

std::unique_ptr<PortConnection> OpenHookPort(const std::string &porta, const TZarDevice::HookCallbacks &hook)
{
    // Called before the port exists: if opening throws, no HookPort is made and Fechar is not
    // called.
    hook.Abrir(porta);
    return std::make_unique<HookPort>(hook);
}

// ---- file descriptor helpers --------------------------------------------

std::string ReadFd(int fd, std::size_t count, int terminator, int timeoutMs, std::size_t cap, bool eofIsError)
{
    // Returns whatever arrived when the count, the terminator, the deadline or the end of the
    // stream stops it; running out of time is no error, and the result may be empty.
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A count of 0 means no wanted length, so only `cap` bounds the answer.
    const std::size_t limit = count > 0 ? std::min(count, cap) : cap;
    while (out.size() < limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EZarDeviceException(SysError("Erro de leitura"));
        }
        if (r == 0)
            break;
        // Byte by byte only while a terminator is sought, so nothing past it is taken.
        char buffer[4096];
        const std::size_t want = terminator >= 0 ? 1 : std::min(sizeof buffer, limit - out.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            // Poll can report data that is gone by the time of the read; the loop then waits again
            // within the same deadline.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw EZarDeviceException(SysError("Erro de leitura"));
        }
        if (n == 0) {
            // Bytes received before the end are still handed over; a later call that finds nothing
            // but the end raises.
            if (eofIsError && out.empty())
                throw EZarDeviceException("Conexão encerrada pelo dispositivo");
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (terminator >= 0 && static_cast<unsigned char>(out.back()) == terminator)
            break;
    }
    return out;
}

void WriteFd(int fd, std::string_view bytes, int timeoutMs, bool isSocket)
{
    std::size_t done = 0;
    // One deadline covers the whole message and is not renewed as parts of it go out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < bytes.size()) {
        const ssize_t n = isSocket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                   : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // The kernel may take only part of the bytes, so the next round goes on from `done`.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw EZarDeviceException(SysError("Erro ao enviar para o dispositivo"));
        // Reached when the device takes nothing for now; poll then waits until it can take more or
        // the time is up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw EZarDeviceException("Tempo esgotado ao enviar para o dispositivo");
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
}

void PurgeFd(int fd)
{
    char buffer[4096];
    // Bounded: a peer that keeps talking cannot hold the purge.
    for (int i = 0; i < 64; ++i) {
        // The time-out of 0 takes only what is already there. At most 64 rounds of 4096 bytes,
        // 262144 in all, are thrown away.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
            return;
        // An error or the end of the stream ends the purge quietly and is left for the next read
        // or write to report.
        if (::read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

// ---- files, parallel and usblp ports --------------------------------------

namespace {

class FdPort : public PortConnection {
public:
    // Takes ownership of `fd`. `readable` has to match the way it was opened, since Read and Purge
    // rely on it.
    FdPort(int fd, bool readable, bool eofIsError) : m_fd(fd), m_readable(readable), m_eofIsError(eofIsError) {}
    ~FdPort() override { ::close(m_fd); }
    void Write(std::string_view bytes) override { WriteFd(m_fd, bytes, 30000); }
    std::string Read(std::size_t count, int terminator, int timeoutMs, std::size_t cap) override
    {
        if (!m_readable)
            throw EZarDeviceException("Leitura não disponível nesta porta");
        return ReadFd(m_fd, count, terminator, timeoutMs, cap, m_eofIsError);
    }
    void Purge() override
    {
        // On a port opened only for writing there is no input to discard.
        if (m_readable)
            PurgeFd(m_fd);
    }

protected:
    int m_fd;
    bool m_readable;
    bool m_eofIsError;
};

} // namespace

std::unique_ptr<PortConnection> OpenFilePort(const std::string &path, bool append, bool readable)
{
    // The path may lie in the checkout's folder, which the store's other
    // accounts may write: never through a link or into a FIFO put there,
    // never truncating; a "FILE:" port is made when missing.
    int fd = -1;
    try {
        fd = OpenPortPath(path, readable, append, 0644);
    } catch (const std::runtime_error &e) {
        throw EZarDeviceException(std::string("Erro ao abrir a porta ") + e.what());
    }
    // The false makes the end of the file end a read with what came, possibly nothing, and not
    // with an exception.
    return std::make_unique<FdPort>(fd, readable, false);
}

} // namespace zel::device

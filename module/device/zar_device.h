#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::device {

/// Failures of the device layer (opening, writing, reading a port).
class EZarDeviceException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What kind of port the port text names.
enum TZarDeviceType : int {
    dtNenhum,    // no port, or a text that names none of the kinds below
    dtFile,      // "FILE:path": appended to, write-only
    dtSerial,    // "COMn" or a /dev/tty* path
    dtParallel,  // "LPTn" -> /dev/lp<n-1>, write-only
    dtTCP,       // "TCP:host[:port]"
    dtRawSpool,  // "RAW:queue", "RAW:" or "*": one CUPS raw job per transmission, write-only
    dtUSB,       // /dev/usb/lp<n> (usblp), readable
    dtHook,      // "DLL[:brand]": a maker's library
};

/// The type's name without its "dt" prefix ("TCP", "RawSpool", ...).
std::string DeviceTypeName(TZarDeviceType type);

enum TZarSerialParity : int { pNone, pOdd, pEven, pMark, pSpace };
enum TZarSerialStop : int { s1, s1eMeio, s2 };
enum TZarHandShake : int { hsNenhum, hsXON_XOFF, hsRTS_CTS, hsDTR_DSR };

/// Settings of a serial port.
struct TZarSerialConfig {
    int Baud = 9600;
    int Data = 8;
    TZarSerialParity Parity = pNone;
    TZarSerialStop Stop = s1;
    TZarHandShake HandShake = hsNenhum;
    bool SoftFlow = false;  // XON/XOFF, also with HandShake hsNenhum
    bool HardFlow = false;  // RTS/CTS, also with HandShake hsNenhum
    bool LigarDTR = false;  // raise DTR after opening (no DSR flow control)
};

/// The parameters as one line for logs ("9600,8,N,1,NENHUM").
std::string SerialParamsText(const TZarSerialConfig &config);

/// One open port. Implementations live in the .cpp files of this folder.
class PortConnection {
public:
    virtual ~PortConnection() = default;
    virtual void Write(std::string_view bytes) = 0;
    /// Reads until `count` bytes (count 0: until the time-out), the
    /// terminator (when >= 0, included in the answer), the time-out or the
    /// cap, whichever comes first. Throws when the peer has gone away before
    /// anything arrived; a quiet peer gives what arrived (maybe nothing).
    virtual std::string Read(std::size_t count, int terminator, int timeoutMs, std::size_t cap) = 0;
    /// Drops whatever waits in the input.
    virtual void Purge() = 0;
    /// Whether bytes wait to be read now (ports that cannot tell: false).
    virtual bool TemDados() { return false; }
};

/// A port of the receipt printer (and the scale): opened, written, read
/// with a time-out, a terminator or a count, purged, closed. The port text
/// chooses the kind (see TZarDeviceType). Every read ends by its time-out
/// and never gathers more than `LimiteLeitura` bytes, so a peer that talks
/// without a pause cannot hold a call.
class TZarDevice {
public:
    TZarDevice();
    ~TZarDevice();
    TZarDevice(const TZarDevice &) = delete;
    TZarDevice &operator=(const TZarDevice &) = delete;

    const std::string &Porta() const noexcept { return m_porta; }
    /// Raises "Não é possível mudar a Porta com o Dispositivo Ativo" while open.
    void SetPorta(const std::string &porta);
    TZarDeviceType DeviceType() const;

    int TimeOut = 300;           // milliseconds, reads
    int TimeOutConexao = 3000;   // milliseconds, TCP connect
    int DelayEntreBytes = 0;     // milliseconds between sent bytes (serial)
    std::size_t LimiteLeitura = 64 * 1024;
    TZarSerialConfig Serial;
    /// "COMn" -> device path; a number missing here maps to /dev/ttyS<n-1>.
    std::map<int, std::string> MapaPortasSerial;
    /// A path that names no other kind opens as a serial line (the scale's
    /// ports: /dev/pts/N, /dev/serial/by-id/..., a socat link).
    bool QualquerCaminhoSerial = false;

    bool Ativo() const noexcept { return m_conn != nullptr; }
    void Ativar();
    void Desativar() noexcept;

    /// Whether the port can answer (false for file, parallel and spooler).
    bool PodeLer() const;

    void EnviaString(std::string_view bytes);
    /// Whatever arrives within the time-out (timeoutMs 0: `TimeOut`).
    std::string LeString(int timeoutMs = 0, std::size_t count = 0);
    /// Up to and without the terminator byte.
    std::string LeStringTerminador(int terminator, int timeoutMs = 0);
    void Limpar();
    /// One packet: waits up to `timeoutMs` for the first byte, then takes
    /// bytes until the line is quiet for `gapMs`, the time-out ends or
    /// `LimiteLeitura` is reached. Empty when nothing arrived.
    std::string LePacote(int timeoutMs, int gapMs);
    /// Whether bytes wait in the input of the open port.
    bool TemDados();

    /// The path a "COMn" port opens, by the map.
    std::string CaminhoSerial(int numero) const;

    /// The four calls of a maker's library hook, through which a "DLL"
    /// port is opened, closed, written and read. Without them such a port
    /// does not open.
    struct HookCallbacks {
        std::function<void(const std::string &porta)> Abrir;
        std::function<void()> Fechar;
        std::function<void(const std::string &dados)> Enviar;
        std::function<std::string(int numBytes, int timeOutMs)> Ler;
    };
    void SetHook(HookCallbacks callbacks) { m_hook = std::move(callbacks); }
    void RemoverHook() noexcept { m_hook = {}; }
    bool TemHook() const noexcept { return static_cast<bool>(m_hook.Abrir); }

private:
    std::string m_porta;
    std::unique_ptr<PortConnection> m_conn;
    HookCallbacks m_hook;
};

// Implementations of the kinds, one file each.
std::unique_ptr<PortConnection> OpenFilePort(const std::string &path, bool append, bool readable);
std::unique_ptr<PortConnection> OpenSerialPort(const std::string &path, const TZarSerialConfig &config,
                                               int delayBetweenBytesMs);
std::unique_ptr<PortConnection> OpenTcpPort(const std::string &host, int port, int connectTimeoutMs);
std::unique_ptr<PortConnection> OpenRawSpoolPort(const std::string &queue);
/// Opens a "DLL" port through the hook's callbacks (Abrir must be set).
std::unique_ptr<PortConnection> OpenHookPort(const std::string &porta, const TZarDevice::HookCallbacks &hook);

/// Reads from a file descriptor within a deadline (shared by file, serial
/// and TCP ports). `eofIsError`: a zero-byte read means the peer closed.
std::string ReadFd(int fd, std::size_t count, int terminator, int timeoutMs, std::size_t cap, bool eofIsError);
/// Writes everything within the time-out. On a socket a peer that has gone
/// away gives an error, never SIGPIPE.
void WriteFd(int fd, std::string_view bytes, int timeoutMs, bool isSocket = false);
void PurgeFd(int fd);

} // namespace zel::device

/*
 * Drives a scale over a serial port in two layers. TZarBAL owns the device, the current driver and
 * an optional monitor thread; the driver sends the request, collects the reply and turns it into a
 * weight or a negative code. A reading takes m_uso, stops the monitor, opens the port if need be,
 * and afterwards puts both back as they were. Public methods call each other with m_uso held, so
 * it has to be a recursive mutex. A port that fails to open throws, while a missing reply is only
 * a code.
 */
#include "module/scale/zar_bal.h"
#include "common/util/write_all.h"

#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "module/scale/texto_balanca.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zel::scale {

using namespace texto;

namespace {

// The reply to a request ends when the line has been quiet this long: a
// few characters' time at the port's speed, never below 100 ms (a busy
// machine or a USB adapter may hold bytes back that long).
int PausaEntreBytes(int baud)
{
    // At 9600 baud this is 3 ms and the floor of 100 applies; at 110 baud it is 300 ms. An unknown
    // speed also gets the floor.
    const int tresCaracteres = baud > 0 ? 3 * 11000 / baud : 0;
    return std::max(100, tresCaracteres);
}

std::string NumeroLog(double v)
{
    return Format("%.3f", v);
}

} // namespace

// ---- the driver base (the generic model) ----------------------------------

TZarBALClass::TZarBALClass(TZarBAL *AOwner)
    : fpOwner(AOwner ? *AOwner : throw std::runtime_error("Essa Classe deve ser instanciada por TZarBAL")),
      fpDevice(AOwner->Device())
{
}

TZarBALClass::~TZarBALClass() = default;

void TZarBALClass::GravaLog(const std::string &linha, bool comTempo)
{
    bool tratado = false;
    if (OnGravarLog)
        OnGravarLog(linha, tratado);
    // A handler that sets `tratado` takes the line over and the file gets nothing. Without a
    // handler and a file name the line is dropped.
    if (tratado || ArqLOG.empty())
        return;
    // Never through a link left in the log's name.
    AppendNoFollow(ArqLOG,
                   (comTempo ? "-- " + FormatDateTime("dd/mm hh:nn:ss:zzz", fpOwner.Relogio().now()) + " - "
                             : std::string()) +
                       linha + "\r\n",
                   0666); // the umask decides, as before
}

std::string TZarBALClass::Hora() const
{
    return " - " + FormatDateTime("hh:nn:ss:zzz", fpOwner.Relogio().now());
}

void TZarBALClass::EnviaComando(std::string_view comando, bool limpar)
{
    GravaLog(Hora() + " TX -> " + std::string(comando));
    // Before the send: clearing afterwards could throw away the start of the reply.
    if (limpar)
        fpDevice.Limpar();
    fpDevice.EnviaString(comando);
}

std::string TZarBALClass::LePacote(int MillisecTimeOut)
{
    std::string resposta = fpDevice.LePacote(MillisecTimeOut, PausaEntreBytes(fpDevice.Serial.Baud));
    // Silence becomes an exception here, which LeSerial turns into kPesoSemResposta.
    if (resposta.empty())
        throw device::EZarDeviceException("Tempo esgotado aguardando resposta da balança");
    return resposta;
}

void TZarBALClass::Espera(int ms)
{
    fpOwner.Relogio().sleepMs(ms);
}

std::int64_t TZarBALClass::AgoraMs()
{
    return fpOwner.Relogio().steadyMs();
}

void TZarBALClass::GravaResultado(const std::string &extra)
{
    GravaLog("              UltimoPesoLido: " + NumeroLog(fpUltimoPesoLido) + " - Resposta: " + fpUltimaResposta +
             extra);
}

double TZarBALClass::AguardarPesoEstavel(int MillisecTimeOut, bool ReenviarSolicitacao)
{
    const std::int64_t limite = AgoraMs() + MillisecTimeOut;
    double peso = kPesoInstavel;
    // Only an unstable weight is tried again; any other result, no answer included, ends the wait.
    // A time-out of zero or less asks nothing and returns unstable.
    while (peso == kPesoInstavel && AgoraMs() < limite) {
        if (ReenviarSolicitacao) {
            SolicitarPeso();
            Espera(200);
        }
        // Each reading gets at least a second, so the whole wait can outlast the time-out: with
        // 300 ms, about 100 are left after the pause, yet the reading may take 1000.
        LeSerial(static_cast<int>(std::max<std::int64_t>(limite - AgoraMs(), 1000)));
        peso = fpUltimoPesoLido;
    }
    return peso;
}

void TZarBALClass::Ativar()
{
    if (fAtivo)
        return;
    const std::string linha(80, '-');
    GravaLog(linha);
    GravaLog("ATIVAR - " + FormatDateTime("dd/mm/yy hh:nn:ss:zzz", fpOwner.Relogio().now()) +
             " - Modelo: " + fpModeloStr + " - Porta: " + fpDevice.Porta() + " - " +
             device::SerialParamsText(fpDevice.Serial));
    GravaLog(linha);
    // Without a port name the driver counts as open and the device is not touched.
    if (!fpDevice.Porta().empty()) {
        // termios has neither 1.5 stop bits (but at 5 data bits) nor a DSR
        // flow control: the nearest settings, told once to the log.
        device::TZarSerialConfig pedido = fpDevice.Serial;
        device::TZarSerialConfig linhaSerial = pedido;
        if (pedido.Stop == device::s1eMeio && pedido.Data != 5) {
            static std::once_flag avisado;
            std::call_once(avisado, [] { WriteLog("Balança: 1,5 stop bits não existem nesta porta; usados 2."); });
        }
        if (pedido.HandShake == device::hsDTR_DSR) {
            static std::once_flag avisado;
            std::call_once(avisado, [] {
                WriteLog("Balança: controle de fluxo DTR/DSR não disponível; DTR ligado sem controle de fluxo.");
            });
            linhaSerial.HandShake = device::hsNenhum;
            linhaSerial.LigarDTR = true;
        }
        fpDevice.Serial = linhaSerial;
        try {
            fpDevice.Ativar();
        } catch (...) {
            // The requested settings come back after a failure as after a success, so callers read
            // what they set and the next opening starts from it.
            fpDevice.Serial = pedido;
            throw;
        }
        fpDevice.Serial = pedido;
    }
    // Reached only when the device opened, so a failed opening leaves the driver closed.
    fAtivo = true;
    fpUltimaResposta.clear();
    fpUltimoPesoLido = 0;
}

void TZarBALClass::Desativar()
{
    if (!fAtivo)
        return;
    if (!fpDevice.Porta().empty())
        fpDevice.Desativar();
    fAtivo = false;
}

void TZarBALClass::SolicitarPeso()
{
    EnviaComando(std::string(1, ENQ));
}

void TZarBALClass::LeSerial(int MillisecTimeOut)
{
    // Cleared first, so a failed reading cannot show the weight or reply of the one before.
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    try {
        fpUltimaResposta = LePacote(MillisecTimeOut);
        GravaLog(Hora() + " RX <- " + fpUltimaResposta);
        fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
    } catch (...) {
        // Covers a reply that could not be interpreted as well as a missing one; in the first case
        // fpUltimaResposta still holds the text received.
        fpUltimoPesoLido = kPesoSemResposta;
    }
    GravaResultado();
}

double TZarBALClass::LePeso(int MillisecTimeOut)
{
    // The generic model asks again until the weight is stable. Others get one request here, and
    // their time-out starts only after the 200 ms pause.
    if (fpModeloStr == "Generica")
        return AguardarPesoEstavel(MillisecTimeOut, true);
    SolicitarPeso();
    Espera(200);
    LeSerial(MillisecTimeOut);
    return fpUltimoPesoLido;
}

double TZarBALClass::InterpretarRepostaPeso(const std::string &aResposta)
{
    if (aResposta.empty())
        return kPesoVazio;
    if (PosIni == 0 && PosFim == 0)
        return kPesoVazio;  // the generic model reads nothing until told where
    // PosFim goes in as the number of characters, not as an end position: with PosIni 2 and PosFim
    // 5, "P01500K" gives "01500" and so 1.5.
    const std::string texto = Trim(Copy(aResposta, PosIni, PosFim));
    double peso = 0;
    if (RegraDecimal(texto, 1000, peso))
        return peso;
    return CodigoLetra(texto, kPesoVazio);
}

bool TZarBALClass::EnviarPrecoKg(int /*aMillisecTimeOut*/, double /*aValor*/)
{
    throw std::runtime_error("Modelo " + fpModeloStr + " não possui essa funcionalidade");
}

// ---- the component ---------------------------------------------------------

TZarBAL::TZarBAL(Clock &clock) : m_clock(clock)
{
    fsDevice.SetPorta("COM1");
    fsDevice.TimeOut = 1000;
    fsDevice.QualquerCaminhoSerial = true;
    // From here on there is a driver to call, even before a model is chosen.
    fsBAL = CriarDriverBalanca(balNenhum, *this);
}

TZarBAL::~TZarBAL()
{
    // The thread uses this object, so it has to end before the members go. Errors of closing are
    // swallowed below, as an exception leaving a destructor ends the program.
    PararMonitor();
    try {
        Desativar();
    } catch (...) {
    }
}

void TZarBAL::Ativar()
{
    std::lock_guard uso{m_uso};
    if (fsAtivo)
        return;
    fsBAL->Ativar();
    // Set only after the driver opened, and before AplicaMonitor, which starts the thread only for
    // an open scale.
    fsAtivo = true;
    AplicaMonitor();
}

void TZarBAL::Desativar()
{
    PararMonitor();
    std::lock_guard uso{m_uso};
    if (!fsAtivo)
        return;
    fsBAL->Desativar();
    fsAtivo = false;
}

void TZarBAL::SetAtivo(bool Value)
{
    if (Value)
        Ativar();
    else
        Desativar();
}

void TZarBAL::SetModelo(TZarBALModelo Value)
{
    std::lock_guard uso{m_uso};
    if (Value == fsModelo)
        return;
    if (fsAtivo)
        throw std::runtime_error("Não é possível mudar o Modelo com ZarBAL Ativo");
    const std::string arqLog = fsBAL ? fsBAL->ArqLOG : std::string{};
    TZarGravarLog gravarLog = fsBAL ? fsBAL->OnGravarLog : TZarGravarLog{};
    const int posIni = fsBAL ? fsBAL->PosIni : 0;
    const int posFim = fsBAL ? fsBAL->PosFim : 0;
    // Built before the old driver is let go: if this throws, the old one stays in use with its
    // settings.
    auto novo = CriarDriverBalanca(Value, *this);
    fsBAL = std::move(novo);
    fsBAL->ArqLOG = arqLog;
    fsBAL->OnGravarLog = std::move(gravarLog);
    fsBAL->PosIni = posIni;
    fsBAL->PosFim = posFim;
    fsModelo = Value;
}

void TZarBAL::SetIntervalo(int Value)
{
    // Negative values become 0, which switches the monitor off. A running monitor takes a new
    // interval at its next wait.
    fsIntervalo = std::max(Value, 0);
    AplicaMonitor();
}

void TZarBAL::SetMonitorarBalanca(bool Value)
{
    fsMonitorarBalanca = Value;
    SetIntervalo(fsIntervalo.load());
}

void TZarBAL::AplicaMonitor()
{
    const bool rodar = fsMonitorarBalanca && fsAtivo && fsIntervalo > 0;
    if (!rodar) {
        PararMonitor();
        return;
    }
    if (m_monitorLigado)
        return;
    {
        std::lock_guard lock{m_monitorMutex};
        // Still true from the last stop; a new thread would otherwise end at once.
        m_pararMonitor = false;
    }
    m_monitorLigado = true;
    m_monitor = std::thread([this] {
        std::unique_lock lock{m_monitorMutex};
        while (!m_pararMonitor) {
            if (m_monitorAcorda.wait_for(lock, std::chrono::milliseconds(fsIntervalo.load()), [this] { return m_pararMonitor; }))
                break;
            // Released during the reading, so PararMonitor can set its flag without waiting for
            // the port.
            lock.unlock();
            PassoMonitor();
            lock.lock();
        }
    });
}

void TZarBAL::PararMonitor()
{
    if (!m_monitor.joinable())
        return;
    {
        std::lock_guard lock{m_monitorMutex};
        m_pararMonitor = true;
    }
    m_monitorAcorda.notify_all();
    // Happens when a reading's event handler stops the monitor. A thread cannot join itself;
    // std::thread::join reports that as an error.
    if (m_monitor.get_id() == std::this_thread::get_id()) {
        m_monitor.detach();  // stopped from its own reading's event
    } else {
        m_monitor.join();
    }
    m_monitorLigado = false;
}

void TZarBAL::PassoMonitor()
{
    // A reading in progress (which may be stopping this monitor) goes first.
    std::unique_lock uso{m_uso, std::try_to_lock};
    if (!uso.owns_lock())
        return;
    try {
        // The monitor sends no request; it reads only what the scale sent by itself, so a quiet
        // line costs no time-out and no log entry.
        if (!fsDevice.Ativo() || !fsDevice.TemDados())
            return;
        fsBAL->LeSerial(500);
        if (OnLePeso)
            OnLePeso(fsBAL->UltimoPesoLido(), fsBAL->UltimaResposta());
    } catch (...) {
        // A monitor reading that fails is the next one's to retry.
    }
}

double TZarBAL::LePeso(int MillisecTimeOut)
{
    std::lock_guard uso{m_uso};
    const bool estavaAtivo = fsAtivo;
    const bool monitorava = fsMonitorarBalanca;
    // Joins the monitor thread with m_uso held. That works because PassoMonitor only tries the
    // lock; if it waited for it, each side would wait for the other.
    SetMonitorarBalanca(false);
    // Runs on return and on exception alike, and before `uso` is released, as it is declared
    // later.
    struct Restaura {
        TZarBAL &bal;
        bool ativo, monitor;
        ~Restaura()
        {
            // Closing a port opened for this reading; errors of closing
            // must not hide the reading's own.
            try {
                bal.SetAtivo(ativo);
            } catch (...) {
            }
            // After the port's state, because a monitor is started only while the scale is open.
            bal.SetMonitorarBalanca(monitor);
        }
    } restaura{*this, estavaAtivo, monitorava};
    if (!fsAtivo)
        Ativar();
    const double peso = fsBAL->LePeso(MillisecTimeOut);
    if (OnLePeso)
        OnLePeso(fsBAL->UltimoPesoLido(), fsBAL->UltimaResposta());
    return peso;
}

bool TZarBAL::EnviarPrecoKg(double aValor, int aMillisecTimeOut)
{
    std::lock_guard uso{m_uso};
    const bool estavaAtivo = fsAtivo;
    if (!fsAtivo)
        Ativar();
    try {
        // The driver takes time-out and price in the opposite order. Both are numbers, so a swap
        // would compile without an error.
        const bool ok = fsBAL->EnviarPrecoKg(aMillisecTimeOut, aValor);
        SetAtivo(estavaAtivo);
        return ok;
    } catch (...) {
        try {
            // An error of closing is dropped here so that the caller gets the first one; after a
            // successful send, the same error does reach the caller.
            SetAtivo(estavaAtivo);
        } catch (...) {
        }
        throw;
    }
}

} // namespace zel::scale

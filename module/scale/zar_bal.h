#pragma once

#include "common/util/clock.h"
#include "module/device/zar_device.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zel::scale {

/// Weight codes every driver answers instead of a weight (a weight is > 0).
inline constexpr double kPesoVazio = 0;        // empty or unusable reply
inline constexpr double kPesoInstavel = -1;
inline constexpr double kPesoNegativo = -2;
inline constexpr double kPesoSemResposta = -9; // nothing, or nothing readable, in time
inline constexpr double kPesoSobrecarga = -10;

/// The scale models, one driver each; any other value uses the generic one.
enum TZarBALModelo : int {
    balNenhum,
    balFilizola,
    balToledo,
    balToledo2090,
    balToledo2180,
    balUrano,
    balLucasTec,
    balMagna,
    balDigitron,
    balMagellan,
    balUranoPOP,
    balLider,
    balRinnert,
    balMuller,
    balSaturno,
    balAFTS,
    balGenerica,
    balLibratek,
    balMicheletti,
    balAlfa,
    balToledo9091_8530_8540,
    balWeightechWT1000,
    balMarelCG62XL,
    balWeightechWT3000_ABS,
    balToledo2090N,
    balToledoBCS21,
    balPrecision,
    balDigitron_UL,
    balLibratekWT3000IR,
    balToledoTi420,
    balWeightechWT27R_ETH,
    balCapital,
    balMarte,
    balLenkeLK2500,
    balWeighTRUTest,
    balUranoUDC,
    balSiciliano,
    balTrentin,
    balWeightechWT3000IR_ABS,
};

/// (line, handled): a log line goes here first; `handled` keeps it out of ArqLOG.
using TZarGravarLog = std::function<void(const std::string &ALogLine, bool &Tratado)>;
/// (weight or code, raw reply) after each reading.
using TZarBALLePeso = std::function<void(double Peso, const std::string &Resposta)>;

class TZarBAL;

/// The driver base: how a weight is requested, read and interpreted. It
/// is the generic model itself ("Generica": the weight at `PosIni`, `PosFim`
/// characters long); each model's driver replaces the steps its protocol
/// needs.
class TZarBALClass {
public:
    /// Only the component makes drivers: a null owner raises
    /// "Essa Classe deve ser instanciada por TZarBAL".
    explicit TZarBALClass(TZarBAL *AOwner);
    virtual ~TZarBALClass();
    TZarBALClass(const TZarBALClass &) = delete;
    TZarBALClass &operator=(const TZarBALClass &) = delete;

    virtual double AguardarPesoEstavel(int MillisecTimeOut, bool ReenviarSolicitacao);
    virtual void Ativar();
    virtual void Desativar();
    virtual void SolicitarPeso();
    virtual void LeSerial(int MillisecTimeOut);
    virtual double LePeso(int MillisecTimeOut);
    virtual double InterpretarRepostaPeso(const std::string &aResposta);
    virtual bool EnviarPrecoKg(int aMillisecTimeOut, double aValor);

    bool Ativo() const noexcept { return fAtivo; }
    const std::string &ModeloStr() const noexcept { return fpModeloStr; }
    double UltimoPesoLido() const noexcept { return fpUltimoPesoLido; }
    const std::string &UltimaResposta() const noexcept { return fpUltimaResposta; }

    int PosIni = 0;
    int PosFim = 0;
    std::string ArqLOG;
    TZarGravarLog OnGravarLog;

protected:
    /// A log line through OnGravarLog, then ArqLOG when set.
    void GravaLog(const std::string &linha, bool comTempo = false);
    /// " - hh:nn:ss:zzz" for the request and reply lines.
    std::string Hora() const;
    /// Logs and sends a request after emptying the receive buffer.
    void EnviaComando(std::string_view comando, bool limpar = true);
    /// One packet within the time-out; raises when nothing came.
    std::string LePacote(int MillisecTimeOut);
    void Espera(int ms);
    std::int64_t AgoraMs();
    void GravaResultado(const std::string &extra = {});

    TZarBAL &fpOwner;
    device::TZarDevice &fpDevice;
    bool fAtivo = false;
    std::string fpModeloStr = "Generica";
    double fpUltimoPesoLido = 0;
    std::string fpUltimaResposta;
};

/// The checkout scale component: the serial port, the driver of the
/// selected model and a monitor that reads on its own when switched on.
class TZarBAL {
public:
    /// The port starts as "COM1" with a read time-out of one second.
    explicit TZarBAL(Clock &clock = systemClock());
    ~TZarBAL();
    TZarBAL(const TZarBAL &) = delete;
    TZarBAL &operator=(const TZarBAL &) = delete;

    void Ativar();
    void Desativar();
    bool Ativo() const noexcept { return fsAtivo; }
    void SetAtivo(bool Value);

    TZarBALModelo Modelo() const noexcept { return fsModelo; }
    /// Raises "Não é possível mudar o Modelo com ZarBAL Ativo" while open
    /// (a different model only).
    void SetModelo(TZarBALModelo Value);

    std::string Porta() const { return fsDevice.Porta(); }
    void SetPorta(const std::string &Value) { fsDevice.SetPorta(Value); }

    int Intervalo() const noexcept { return fsIntervalo.load(); }
    void SetIntervalo(int Value);
    bool MonitorarBalanca() const noexcept { return fsMonitorarBalanca; }
    void SetMonitorarBalanca(bool Value);
    /// Whether the monitor is running now.
    bool MonitorAtivo() const noexcept { return m_monitorLigado; }

    /// Opens the port when closed for this one reading and restores it.
    double LePeso(int MillisecTimeOut = 3000);
    bool EnviarPrecoKg(double aValor, int aMillisecTimeOut = 3000);
    void SolicitarPeso() { fsBAL->SolicitarPeso(); }
    double InterpretarRepostaPeso(const std::string &aResposta) { return fsBAL->InterpretarRepostaPeso(aResposta); }

    double UltimoPesoLido() const { return fsBAL->UltimoPesoLido(); }
    std::string UltimaResposta() const { return fsBAL->UltimaResposta(); }
    std::string ModeloStr() const { return fsBAL->ModeloStr(); }
    int PosIni() const { return fsBAL->PosIni; }
    void SetPosIni(int v) { fsBAL->PosIni = v; }
    int PosFim() const { return fsBAL->PosFim; }
    void SetPosFim(int v) { fsBAL->PosFim = v; }
    std::string ArqLOG() const { return fsBAL->ArqLOG; }
    void SetArqLOG(const std::string &v) { fsBAL->ArqLOG = v; }
    void SetOnGravarLog(TZarGravarLog v) { fsBAL->OnGravarLog = std::move(v); }

    device::TZarDevice &Device() noexcept { return fsDevice; }
    TZarBALClass &Driver() noexcept { return *fsBAL; }
    Clock &Relogio() noexcept { return m_clock; }

    TZarBALLePeso OnLePeso;

private:
    void AplicaMonitor();
    void PararMonitor();
    void PassoMonitor();

    Clock &m_clock;
    device::TZarDevice fsDevice;
    bool fsAtivo = false;
    TZarBALModelo fsModelo = balNenhum;
    std::unique_ptr<TZarBALClass> fsBAL;
    bool fsMonitorarBalanca = false;
    std::atomic<int> fsIntervalo{200};  // read by the monitor

    // The monitor: a worker thread in place of a timer.
    std::recursive_mutex m_uso;  // one reading at a time, monitor included
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorAcorda;
    std::thread m_monitor;
    std::atomic<bool> m_monitorLigado{false};
    bool m_pararMonitor = false;
};

/// The driver of a model (the generic one outside the known models).
std::unique_ptr<TZarBALClass> CriarDriverBalanca(int AModelo, TZarBAL &AOwner);

} // namespace zel::scale

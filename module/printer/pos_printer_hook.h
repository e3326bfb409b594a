#pragma once

#include "module/printer/pos_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::printer {

/// Every failure of a vendor-library hook.
class EZarPosPrinterHook : public EPosPrinterException {
public:
    using EPosPrinterException::EPosPrinterException;
};

/// Stands between the device layer and a printer maker's shared library:
/// the port's open, close, write and read requests become library calls.
/// The library is loaded from the absolute path its class was given (never
/// through the system's library search) and unloaded by Shutdown.
class TZarPosPrinterHook {
public:
    TZarPosPrinterHook();
    virtual ~TZarPosPrinterHook();
    TZarPosPrinterHook(const TZarPosPrinterHook &) = delete;
    TZarPosPrinterHook &operator=(const TZarPosPrinterHook &) = delete;

    bool Initialized() const { return GetInitialized(); }
    bool Connected() const { return GetConnected(); }
    int PosPrinterModel() const noexcept { return fpPosPrinterModel; }
    const std::string &PrinterName() const noexcept { return fpPrinterName; }
    const std::string &LibName() const noexcept { return fpLibName; }
    const std::string &Port() const noexcept { return fpPort; }
    /// The class name used in messages ("TElginUSBPrinter").
    virtual std::string ClassName() const { return "TZarPosPrinterHook"; }

    virtual void Init();
    virtual void Shutdown();
    virtual void Open(const std::string &APort);
    virtual void Close();
    virtual void WriteData(const std::string &AData);
    virtual std::string ReadData(int NumBytes, int ATimeOut);

    static bool CanInitilize() { return true; }
    static std::string Brand() { return "NONE"; }

protected:
    virtual bool GetInitialized() const { return fpInitialized; }
    virtual bool GetConnected() const { return fpConnected; }
    void VerificarInicializada() const;
    void VerificarConectada() const;
    virtual void CarregarFuncoes() {}
    virtual void DescarregarBiblioteca();
    /// The address of one entry point of the library (loading it first).
    void *CarregarFuncao(const char *name);
    template <typename F>
    void CarregarFuncao(const char *name, F &target)
    {
        target = reinterpret_cast<F>(CarregarFuncao(name));
    }

    bool fpInitialized = false;
    bool fpConnected = false;
    std::string fpPrinterName = "NONE";
    std::string fpLibName;
    int fpPosPrinterModel = ppEscPosEpson;
    std::string fpPort;

private:
    void *m_library = nullptr;
};

/// The Elgin library ("PrtPrinterCreatorW", "PrtPortOpenW", "PrtPortClose",
/// "PrtDirectIO"; 0 is success).
class TElginUSBPrinter : public TZarPosPrinterHook {
public:
    TElginUSBPrinter();
    ~TElginUSBPrinter() override;
    std::string ClassName() const override { return "TElginUSBPrinter"; }

    void Init() override;
    void Shutdown() override;
    void Open(const std::string &APort) override;
    void Close() override;
    void WriteData(const std::string &AData) override;
    std::string ReadData(int NumBytes, int ATimeOut) override;

    static bool CanInitilize();
    static std::string Brand() { return "ELGIN"; }

protected:
    bool GetInitialized() const override { return m_handle != nullptr; }
    void CarregarFuncoes() override;
    void DescarregarBiblioteca() override;

private:
    using CreatorW = int (*)(void **, const wchar_t *);
    using PortOpenW = int (*)(void *, const wchar_t *);
    using PortClose = int (*)(void *);
    using DirectIO = int (*)(void *, const unsigned char *, unsigned int, unsigned char *, unsigned int,
                             unsigned int *);
    void *m_handle = nullptr;
    CreatorW m_creator = nullptr;
    PortOpenW m_portOpen = nullptr;
    PortClose m_portClose = nullptr;
    DirectIO m_directIO = nullptr;
};

/// The Epson library ("IniciaPorta", "ComandoTX", "Le_Status"...; 1 is
/// success). The library answers status and information requests through
/// functions, so the hook keeps the printer's request and builds its reply.
class TEpsonUSBPrinter : public TZarPosPrinterHook {
public:
    TEpsonUSBPrinter();
    ~TEpsonUSBPrinter() override;
    std::string ClassName() const override { return "TEpsonUSBPrinter"; }

    void Init() override;
    void Open(const std::string &APort) override;
    void Close() override;
    void WriteData(const std::string &AData) override;
    std::string ReadData(int NumBytes, int ATimeOut) override;

    static bool CanInitilize();
    static std::string Brand() { return "EPSON"; }

protected:
    void CarregarFuncoes() override;
    void DescarregarBiblioteca() override;

private:
    std::string Modelo();
    using IniciaPortaFn = int (*)(const char *);
    using SemArgumentoFn = int (*)();
    using ComandoTXFn = int (*)(const char *, int);
    using BufferFn = int (*)(char *);
    IniciaPortaFn m_iniciaPorta = nullptr;
    SemArgumentoFn m_fechaPorta = nullptr;
    ComandoTXFn m_comandoTX = nullptr;
    SemArgumentoFn m_leStatus = nullptr;
    BufferFn m_leStatusSlip = nullptr;
    SemArgumentoFn m_leStatusGaveta = nullptr;
    BufferFn m_leModelo = nullptr;
    BufferFn m_leNumeroSerie = nullptr;
    SemArgumentoFn m_leMICR = nullptr;
    int m_statusPendente = 0;
    char m_infoPendente = ' ';
    std::string m_modelo;
    bool m_modeloLido = false;
};

/// One registered hook class: its brand, whether its library is present,
/// and how to make one.
struct TZarPosPrinterHookClass {
    std::string (*Brand)();
    bool (*CanInitilize)();
    std::unique_ptr<TZarPosPrinterHook> (*Create)();
};

/// The process-wide list of hook classes: Elgin, then Epson.
const std::vector<TZarPosPrinterHookClass> &RegisteredHookClasses();

/// The absolute path of a brand's library ("ELGIN", "EPSON"). By default a
/// file beside the running program: "libHprtPrinter.so" and
/// "libInterfaceEpsonNF.so". An empty path restores the default.
std::string BibliotecaUSB(const std::string &brand);
void SetBibliotecaUSB(const std::string &brand, const std::string &path);

} // namespace zel::printer

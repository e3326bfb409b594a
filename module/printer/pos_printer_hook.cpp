/*
 * Turns open, close, write and read requests into calls on a printer maker's shared library loaded
 * at run time. A hook copies its library path when constructed, Init resolves the entry points,
 * and Open must succeed before WriteData or ReadData will run. The derived classes lean on the
 * base for state checks and flags, then make the library call themselves and undo or finish the
 * state according to its answer. Close comes before unloading, because the function pointers lead
 * into the library. Path overrides are shared by the whole process and guarded by one mutex.
 */
#include "module/printer/pos_printer_hook.h"

#include "common/util/text.h"

#include "common/app/home.h"
#include "common/util/format.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>

namespace zel::printer {

namespace {

std::string Upper(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 0x7F become where char is signed.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The port and model texts are ASCII.
std::wstring Wide(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out += static_cast<wchar_t>(c);
    return out;
}

// A text the library wrote into a buffer of `size` characters: the buffer
// is one byte larger and zeroed, and only `size` bytes are ever read.
std::string FromBuffer(const char *buffer, std::size_t size)
{
    return std::string(buffer, ::strnlen(buffer, size));
}

// Guards g_paths, which is keyed by upper-case brand and holds only overrides; a brand without an
// entry uses its default file.
std::mutex g_pathsMutex;
std::map<std::string, std::string> g_paths;

std::string DefaultLibrary(const std::string &brand)
{
    // The brand must already be upper case. Any brand other than "ELGIN" falls to the Epson file.
    const char *file = brand == "ELGIN" ? "libHprtPrinter.so" : "libInterfaceEpsonNF.so";
    return (executableFolder() / file).string();
}

bool LibraryPresent(const std::string &brand)
{
    // With the error_code overload, a missing or unreadable path gives false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(BibliotecaUSB(brand), ec);
}

} // namespace

// Brand case does not matter: "elgin" and "ELGIN" find the same entry. The lock covers only the
// map lookup, and the path is returned as a copy, so a later change to the map cannot affect it.
std::string BibliotecaUSB(const std::string &brand)
{
    const std::string b = Upper(brand);
    {
        std::lock_guard lock(g_pathsMutex);
        if (auto it = g_paths.find(b); it != g_paths.end())
            return it->second;
    }
    return DefaultLibrary(b);
}

// Reaches only hooks constructed afterwards, since each constructor copies the path into
// fpLibName. A relative path is resolved against the current directory now, so a later directory
// change does not move it and it passes the leading '/' test in CarregarFuncao.
void SetBibliotecaUSB(const std::string &brand, const std::string &path)
{
    const std::string b = Upper(brand);
    std::lock_guard lock(g_pathsMutex);
    if (path.empty())
        g_paths.erase(b);
    else
        g_paths[b] = std::filesystem::absolute(path).string();
}

const std::vector<TZarPosPrinterHookClass> &RegisteredHookClasses()
{
    // Built once, on the first call. The lambdas capture nothing, which is what lets them convert
    // to the plain function pointers of the table.
    static const std::vector<TZarPosPrinterHookClass> classes = {
        {&TElginUSBPrinter::Brand, &TElginUSBPrinter::CanInitilize,
         [] { return std::unique_ptr<TZarPosPrinterHook>(std::make_unique<TElginUSBPrinter>()); }},
        {&TEpsonUSBPrinter::Brand, &TEpsonUSBPrinter::CanInitilize,
         [] { return std::unique_ptr<TZarPosPrinterHook>(std::make_unique<TEpsonUSBPrinter>()); }},
    };
    return classes;
}

// ---- base ---------------------------------------------------------------------

TZarPosPrinterHook::TZarPosPrinterHook() = default;

TZarPosPrinterHook::~TZarPosPrinterHook()
{
    // The derived destructors shut their own state down; this releases the
    // library whatever happened before.
    if (m_library)
        ::dlclose(m_library);
}

// Initialized() goes through a virtual getter, so a derived class can judge it by its own state.
// The flags are set only after CarregarFuncoes returns; if an entry point is missing the exception
// leaves the hook uninitialised and Init can be tried again.
void TZarPosPrinterHook::Init()
{
    if (Initialized())
        return;
    CarregarFuncoes();
    fpInitialized = true;
    fpConnected = false;
    fpPort.clear();
}

// Does the bookkeeping only; the derived class opens the real port afterwards. A second Open while
// connected is ignored, even for another port.
void TZarPosPrinterHook::Open(const std::string &APort)
{
    if (Connected())
        return;
    // Only the first three letters count, in either case: "usb001" and "DLL:x" both become "USB",
    // while "COM1" is kept as given.
    const std::string head = Upper(APort.substr(0, 3));
    fpPort = head == "USB" || head == "DLL" ? "USB" : APort;
    VerificarInicializada();
    fpConnected = true;
}

void TZarPosPrinterHook::Close()
{
    if (!Connected())
        return;
    fpPort.clear();
    fpConnected = false;
}

// Serves as the guard that derived writes call first. Being connected implies Open found the hook
// initialised, so past this point the function pointers are loaded.
void TZarPosPrinterHook::WriteData(const std::string &)
{
    VerificarConectada();
}

std::string TZarPosPrinterHook::ReadData(int, int)
{
    VerificarConectada();
    return {};
}

// Close is virtual, so the port is closed through the library while its code is still loaded.
// Unloading first would leave that call pointing at unmapped code.
void TZarPosPrinterHook::Shutdown()
{
    if (!Initialized())
        return;
    Close();
    DescarregarBiblioteca();
    fpInitialized = false;
}

void TZarPosPrinterHook::VerificarInicializada() const
{
    if (!Initialized())
        throw EZarPosPrinterHook(Format("%s não foi inicializada", ClassName()));
}

void TZarPosPrinterHook::VerificarConectada() const
{
    if (!Connected())
        throw EZarPosPrinterHook(Format("Não conectado a impressora %s", fpPrinterName));
}

// Loads the library on the first request and reuses it for later names. RTLD_NOW makes unresolved
// symbols fail here rather than in the middle of a print, and RTLD_LOCAL keeps the library's
// symbols from serving other libraries. A library that did not load and a name it lacks end in the
// same exception.
void *TZarPosPrinterHook::CarregarFuncao(const char *name)
{
    if (!m_library) {
        // Only the absolute path that was checked: a bare name would let
        // the system's search pick another file of that name.
        if (!fpLibName.empty() && fpLibName.front() == '/')
            m_library = ::dlopen(fpLibName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void *address = m_library ? ::dlsym(m_library, name) : nullptr;
    if (!address)
        throw EZarPosPrinterHook(Format("Erro ao carregar a função: %s na Biblioteca: %s", name, fpLibName));
    return address;
}

void TZarPosPrinterHook::DescarregarBiblioteca()
{
    if (m_library) {
        ::dlclose(m_library);
        m_library = nullptr;
    }
}

// ---- Elgin ----------------------------------------------------------------

TElginUSBPrinter::TElginUSBPrinter()
{
    fpPrinterName = "ELGIN";
    fpLibName = BibliotecaUSB("ELGIN");
}

TElginUSBPrinter::~TElginUSBPrinter()
{
    // Shutdown can throw through Close, and an exception leaving a destructor would end the
    // program. It has to run here because the overrides are gone once the base destructor starts.
    try {
        Shutdown();
    } catch (...) {
    }
}

bool TElginUSBPrinter::CanInitilize()
{
    // Looks only for the file; whether it loads and has the needed functions shows up in Init.
    return LibraryPresent("ELGIN");
}

void TElginUSBPrinter::CarregarFuncoes()
{
    CarregarFuncao("PrtPrinterCreatorW", m_creator);
    CarregarFuncao("PrtPortOpenW", m_portOpen);
    CarregarFuncao("PrtPortClose", m_portClose);
    CarregarFuncao("PrtDirectIO", m_directIO);
}

void TElginUSBPrinter::DescarregarBiblioteca()
{
    // The pointers are cleared along with the library, since their addresses mean nothing once it
    // is unloaded.
    TZarPosPrinterHook::DescarregarBiblioteca();
    m_creator = nullptr;
    m_portOpen = nullptr;
    m_portClose = nullptr;
    m_directIO = nullptr;
}

// Being initialised here means holding a handle, so the base step alone is not enough: the library
// must also create its printer object.
void TElginUSBPrinter::Init()
{
    if (Initialized())
        return;
    TZarPosPrinterHook::Init();
    void *handle = nullptr;
    const int code = m_creator(&handle, Wide("i7").c_str());
    if (code != 0 || !handle) {
        // Not initialised: the next activation loads and creates again.
        fpInitialized = false;
        DescarregarBiblioteca();
        throw EZarPosPrinterHook(Format("Erro ao criar instância do Objeto da impressora ELGIN: %d", code));
    }
    m_handle = handle;
}

void TElginUSBPrinter::Shutdown()
{
    if (!Initialized())
        return;
    // The guard's destructor runs even when Close throws, so the library is unloaded and the
    // handle forgotten on both paths, and the error still reaches the caller. This replaces the
    // base Shutdown rather than calling it.
    struct ClearHandle {
        TElginUSBPrinter &h;
        ~ClearHandle()
        {
            h.DescarregarBiblioteca();
            h.fpInitialized = false;
            h.m_handle = nullptr;
        }
    } clear{*this};
    Close();
}

void TElginUSBPrinter::Open(const std::string &APort)
{
    if (Connected())
        return;
    TZarPosPrinterHook::Open(APort);
    // The base has already marked the hook connected, so a refusal must take that back. The port
    // name is copied first because the message needs it after fpPort is cleared.
    if (m_portOpen(m_handle, Wide(fpPort).c_str()) != 0) {
        const std::string port = fpPort;
        fpConnected = false;
        fpPort.clear();
        throw EZarPosPrinterHook(Format("Erro ao Abrir porta %s da impressora %s", port, fpPrinterName));
    }
}

void TElginUSBPrinter::Close()
{
    if (!Connected())
        return;
    // The library is called while still connected, then the state is cleared before the code is
    // examined. A failed close therefore throws but leaves the hook disconnected.
    const int code = m_portClose(m_handle);
    const std::string port = fpPort;
    TZarPosPrinterHook::Close();
    if (code != 0)
        throw EZarPosPrinterHook(Format("Erro ao Fechar a porta %s da impressora %s", port, fpPrinterName));
}

void TElginUSBPrinter::WriteData(const std::string &AData)
{
    TZarPosPrinterHook::WriteData(AData);
    // The library's answer to a write is not checked (it gives none that
    // means anything for a direct write).
    m_directIO(m_handle, reinterpret_cast<const unsigned char *>(AData.data()),
               static_cast<unsigned int>(AData.size()), nullptr, 0, nullptr);
}

std::string TElginUSBPrinter::ReadData(int, int)
{
    TZarPosPrinterHook::ReadData(0, 0);
    constexpr unsigned int kSize = 1024;
    unsigned char buffer[kSize + 1] = {};
    unsigned int count = 0;
    m_directIO(m_handle, nullptr, 0, buffer, kSize, &count);
    // The length comes from count, not from a terminator, because a reply may contain zero bytes.
    // A count above 1024 is cut to the buffer, and an untouched count of 0 gives an empty text.
    return std::string(reinterpret_cast<const char *>(buffer), std::min(count, kSize));
}

// ---- Epson ----------------------------------------------------------------

TEpsonUSBPrinter::TEpsonUSBPrinter()
{
    fpPrinterName = "EPSON";
    fpLibName = BibliotecaUSB("EPSON");
}

TEpsonUSBPrinter::~TEpsonUSBPrinter()
{
    try {
        Shutdown();
    } catch (...) {
    }
}

bool TEpsonUSBPrinter::CanInitilize()
{
    return LibraryPresent("EPSON");
}

void TEpsonUSBPrinter::CarregarFuncoes()
{
    CarregarFuncao("IniciaPorta", m_iniciaPorta);
    CarregarFuncao("FechaPorta", m_fechaPorta);
    CarregarFuncao("ComandoTX", m_comandoTX);
    CarregarFuncao("Le_Status", m_leStatus);
    CarregarFuncao("Le_Status_Slip", m_leStatusSlip);
    CarregarFuncao("Le_Status_Gaveta", m_leStatusGaveta);
    CarregarFuncao("LeModelo", m_leModelo);
    CarregarFuncao("LeNumeroSerie", m_leNumeroSerie);
    CarregarFuncao("LeMICR", m_leMICR);
}

void TEpsonUSBPrinter::DescarregarBiblioteca()
{
    TZarPosPrinterHook::DescarregarBiblioteca();
    m_iniciaPorta = nullptr;
    m_fechaPorta = nullptr;
    m_comandoTX = nullptr;
    m_leStatus = nullptr;
    m_leStatusSlip = nullptr;
    m_leStatusGaveta = nullptr;
    m_leModelo = nullptr;
    m_leNumeroSerie = nullptr;
    m_leMICR = nullptr;
}

void TEpsonUSBPrinter::Init()
{
    // The base returns early when already initialised, but the resets below run on every call,
    // dropping a pending request and the remembered model.
    TZarPosPrinterHook::Init();
    m_statusPendente = 0;
    m_infoPendente = ' ';
    m_modelo.clear();
    m_modeloLido = false;
}

void TEpsonUSBPrinter::Open(const std::string &APort)
{
    if (Connected())
        return;
    TZarPosPrinterHook::Open(APort);
    if (m_iniciaPorta(fpPort.c_str()) != 1) {
        const std::string port = fpPort;
        fpConnected = false;
        fpPort.clear();
        throw EZarPosPrinterHook(Format("Erro ao Abrir porta %s da impressora %s", port, fpPrinterName));
    }
}

void TEpsonUSBPrinter::Close()
{
    if (!Connected())
        return;
    const int code = m_fechaPorta();
    const std::string port = fpPort;
    TZarPosPrinterHook::Close();
    if (code != 1)
        throw EZarPosPrinterHook(Format("Erro ao Fechar a porta %s da impressora %s", port, fpPrinterName));
}

void TEpsonUSBPrinter::WriteData(const std::string &AData)
{
    TZarPosPrinterHook::WriteData(AData);
    // A request is recognised only at the very start of the data and needs at least two bytes.
    auto starts = [&AData](char a, char b) { return AData.size() >= 2 && AData[0] == a && AData[1] == b; };
    if (starts('\x10', '\x04')) {
        // Status requests are held back from the printer and answered by the next ReadData. The
        // bytes 10 04 02 store 2; without a third byte 0 is stored, which means nothing is
        // pending.
        m_statusPendente = AData.size() > 2 ? static_cast<unsigned char>(AData[2]) : 0;
        return;
    }
    if (starts('\x1D', 'I')) {
        m_infoPendente = AData.size() > 2 ? AData[2] : ' ';
        return;
    }
    if (starts('\x1C', 'b')) {
        m_infoPendente = 'b';
        return;
    }
    if (m_comandoTX(AData.data(), static_cast<int>(AData.size())) != 1)
        throw EZarPosPrinterHook(Format("Erro ao Enviar Dados para porta %s da impressora %s", fpPort, fpPrinterName));
}

std::string TEpsonUSBPrinter::Modelo()
{
    // Asks the library once and remembers the answer, even an empty one, until the next Init.
    if (!m_modeloLido) {
        char buffer[33] = {};
        m_leModelo(buffer);
        m_modelo = Trim(FromBuffer(buffer, 32));
        m_modeloLido = true;
    }
    return m_modelo;
}

std::string TEpsonUSBPrinter::ReadData(int NumBytes, int ATimeOut)
{
    TZarPosPrinterHook::ReadData(NumBytes, ATimeOut);
    // Both requests are taken and cleared before any library call, so each is answered once; a
    // second ReadData returns an empty text. A pending status wins over pending information, which
    // is then dropped.
    const int status = m_statusPendente;
    const char info = m_infoPendente;
    m_statusPendente = 0;
    m_infoPendente = ' ';
    if (status != 0) {
        // The reply is a single byte assembled bit by bit from the library's codes. For request 2,
        // code 9 gives 0x04 and code 32 gives 0x20; an unhandled request such as 3 gives a zero
        // byte.
        int b = 0;
        switch (status) {
        case 1:
            if (m_leStatusGaveta() == 2)
                b |= 1 << 2;
            break;
        case 2: {
            const int s = m_leStatus();
            if (s == 0) b |= 1 << 6;
            if (s == 9) b |= 1 << 2;
            if (s == 32) b |= 1 << 5;
            break;
        }
        case 4: {
            const int s = m_leStatus();
            if (s == 5) b |= 1 << 2;
            if (s == 32) b |= 1 << 6;
            break;
        }
        case 5: {
            // Starts with bits 1 and 2 set. The text "110" adds bit 3 for the first '1' and bit 6
            // for the final '0', giving 0x4E; an empty text gives 0x66.
            b = 6;
            char buffer[5] = {};
            m_leStatusSlip(buffer);
            const std::string slip = FromBuffer(buffer, 4);
            if (slip.size() > 0 && slip[0] == '1') b |= 1 << 3;
            // A character the library left out counts as "not 1".
            if (slip.size() < 2 || slip[1] != '1') b |= 1 << 5;
            if (slip.size() < 3 || slip[2] != '1') b |= 1 << 6;
            break;
        }
        default: break;
        }
        return std::string(1, static_cast<char>(b));
    }
    switch (info) {
    // The answer is a raw byte of value 10 or 2, not digits.
    case '2': return std::string(1, static_cast<char>(Modelo().find("H6000") != std::string::npos ? 10 : 2));
    case 'A': return "A";
    case 'B': return "_EPSON";
    case 'C': return Modelo();
    case 'D': {
        char buffer[33] = {};
        if (m_leNumeroSerie(buffer) == 1)
            return Trim(FromBuffer(buffer, 32));
        return {};
    }
    // Reached with no request pending, and also for the 'b' request that WriteData stores, so both
    // read as empty.
    default: return {};
    }
}

} // namespace zel::printer

#pragma once

// The boundary of the module library libferrant.so, compiled by the library
// and by every program that calls it (the checkout, the sync agent). Both
// sides are built by one toolchain, so std::string (UTF-8), std::vector and
// std::function cross it; what must agree is the order of the virtual
// methods, the order and width of the record fields and the one-byte
// enumerations.
//
// Ownership: an interface object comes out of a factory with one reference,
// owned by the caller (hold it in a Ref); texts, lists and streams passed in
// are only read during the call; result records belong to the caller.
//
// No exception crosses the boundary. A method that may fail with a message
// answers false and hands the failure out as an IError; Verificar rethrows
// it on the caller's side as EFerrantErro.

#include "common/util/datetime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zel::ferrant {

// ---------------------------------------------------------------------------
// Basic types

/// An ordered list of texts.
using TStringList = std::vector<std::string>;
/// A text stream handed in (the NF-e XML); "nil" is a null pointer.
using TStringStream = std::string;
/// Bytes handed out (the PIX QR-code picture).
using TMemoryStream = std::vector<std::uint8_t>;
/// A dialog result code.
using TModalResult = std::int32_t;

// ---------------------------------------------------------------------------
// Enumerations: one byte, values by position from 0.

/// The scale protocols, in the scale component's order.
enum class TBalancaModelo : std::uint8_t {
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
};

enum class TBalancaSerialParity : std::uint8_t { pNone, pOdd, pEven, pMark, pSpace };
enum class TBalancaSerialStop : std::uint8_t { s1, s1eMeio, s2 };
enum class TBalancaHandShake : std::uint8_t { hsNenhum, hsXON_XOFF, hsRTS_CTS, hsDTR_DSR };

// The ordinals are what the back office stores (BALANCAMODELO and the like).
static_assert(sizeof(TBalancaModelo) == 1 && sizeof(TBalancaSerialParity) == 1 && sizeof(TBalancaSerialStop) == 1 &&
              sizeof(TBalancaHandShake) == 1);
static_assert(static_cast<int>(TBalancaModelo::balAlfa) == 19 &&
              static_cast<int>(TBalancaModelo::balToledo9091_8530_8540) == 20 &&
              static_cast<int>(TBalancaModelo::balToledoTi420) == 29);
static_assert(static_cast<int>(TBalancaSerialParity::pSpace) == 4 && static_cast<int>(TBalancaSerialStop::s2) == 2 &&
              static_cast<int>(TBalancaHandShake::hsDTR_DSR) == 3);

// ---------------------------------------------------------------------------
// Callbacks of the TEF service; they run on the thread that called the
// library. Parameters passed by non-const reference are written back.

using TTEFExibeMsg = std::function<void(const std::string &Mensagem, std::int32_t Operacao, TModalResult &Result)>;
/// `Opcoes` belongs to the library; the callback only reads it.
using TTEFExibeMenuSitef = std::function<void(const std::string &Titulo, const TStringList &Opcoes,
                                              std::int32_t &ItemSelecionado, bool &VoltarMenu)>;
/// `Resposta` is UTF-8; the library hands it to the SiTef client in the Windows-1252 code page.
using TTEFObtemCampoSitef =
    std::function<void(const std::string &Titulo, std::int32_t TamanhoMinimo, std::int32_t TamanhoMaximo,
                       std::int32_t TipoCampo, std::int32_t Operacao, std::string &Resposta, bool &Digitado,
                       bool &VoltarMenu)>;
using TTEFAguardaResposta =
    std::function<void(const std::string &Arquivo, std::int32_t SegundosTimeOut, bool &Interromper)>;
/// Asked while pending card transactions are settled: whether the caller's
/// sale keeps the approved card (NSU, linked document, amount), so that it
/// is confirmed; a card no sale keeps is undone.
using TTEFTransacaoMantida =
    std::function<bool(const std::string &Nsu, const std::string &DocumentoVinculado, double Valor)>;
/// Called when approved cards' vouchers were handed out, before those cards'
/// backups are deleted (at the end of a sale before they are confirmed),
/// with the library's whole voucher list (read only, during the call): the
/// caller keeps them where a stop cannot take them, since a confirmed
/// card's vouchers come only once.
using TTEFViasEntregues = std::function<void(const TStringList &Vias)>;

// ---------------------------------------------------------------------------
// Records, fields in declaration order.

/// Serial settings of the scale.
struct TBalancaDevice {
    std::int32_t Baud = 0;
    std::int32_t Data = 0;
    TBalancaSerialParity Parity = TBalancaSerialParity::pNone;
    TBalancaSerialStop Stop = TBalancaSerialStop::s1;
    TBalancaHandShake HandShale = TBalancaHandShake::hsNenhum;  // spelled so
    bool SoftFlow = false;
    bool HardFlow = false;
};

/// Argument of IBalanca::SetConfig.
struct TBalancaConfig {
    TBalancaModelo Modelo = TBalancaModelo::balNenhum;
    TBalancaDevice Device;
    /// Serial port number: 1 is "COM1".
    std::int32_t Port = 0;
    /// Polling interval of the scale component, milliseconds.
    std::int32_t Interval = 0;
};

/// Result of INFCe::GetDadosCertificado.
struct TRetDadosCertificado {
    std::string EmitidoPara;
    std::string NumeroSerie;
    TDateTime Validade;
};

/// Argument of ITef::CarregarConfiguracaoTEF and ITef::IniciarTEF.
struct TTefDialData {
    double ValorSubTotal = 0;
    double Valor = 0;
    double ValorJaPago = 0;
    bool ConfirmarAntesDeImprimir = false;
    std::string CnpjEmpresa;
    std::int16_t TipoTransacao = 0;
    std::int16_t OperadoraTef = 0;
    std::int16_t QtdParcela = 0;
    std::string PathTef;
    std::string CodigoLojaSitef;
    std::string EnderecoIpSitef;
    std::string NumeroTerminalSitef;
    std::string CnpjSoftwareHouse;
    std::string DocumentoVinculado;
    std::int32_t NumeroVias = 0;
    std::int32_t NumeroMaximoCartoes = 0;
    TTEFExibeMsg OnExibeMsgTef;
    TTEFExibeMenuSitef OnExibeMenuSitef;
    TTEFObtemCampoSitef OnObtemCampoSitef;
    TTEFAguardaResposta OnAguardaRespostaSitef;
    /// Empty: pending transactions are settled by the component alone.
    TTEFTransacaoMantida OnTransacaoMantida;
    /// Empty: the vouchers are only answered by ImprimirTransacoesPendentes.
    TTEFViasEntregues OnViasEntregues;
};

/// Result of ITef::IniciarTEF.
struct TDadosRetornoTef {
    std::string NSU;
    std::string CodigoAutorizacaoTransacao;
    std::string Msg;
    bool StatusTEF = false;
    std::int32_t QtdParcelas = 0;
    std::string TxIdPix;
    std::string E2eIdPix;
    std::int32_t IdBandeiraCartaoSefaz = 0;
    std::string TerminalTef;
};

/// Argument of every IPixCobranca method.
struct TPixData {
    std::int16_t BancoIntegracaoPix = 0;
    std::string ApiClientId;
    std::string ApiClientSecret;
    std::string ApiCertificadoCrt;
    std::string ChaveBasic;
    std::string ChaveDeveloperKey;
    std::string ChavePix;
    std::int16_t AmbientePix = 0;
    std::string ApiCertificadoPfx;
    std::string SenhaCertificadoPfx;
    std::string RecebedorNome;
    std::string RecebedorCep;
    std::string RecebedorCidade;
    std::string RecebedorUf;
    std::string ApiCertificadoKey;
    std::string CodFormaPagamento;
    double ValorPagamento = 0;
    std::string TxIdGerado;
};

/// Result of IPixCobranca::GerarCobranca and ConsultaPix.
struct TPixRetorno {
    std::string TxId;
    std::string QrCode;
    std::string MsgCobranca;
    bool CobrancoConcluida = false;  // spelled so
    bool ErroCobranca = false;
    /// The QR-code picture, made by the library for the caller, who owns it
    /// from then on; null when none was made.
    std::unique_ptr<TMemoryStream> StreamQrCode;
    std::string E2eId;
    /// The charge's status as the bank answered a query ("ATIVA",
    /// "CONCLUIDA", "REMOVIDA_PELO_USUARIO_RECEBEDOR", "REMOVIDA_PELO_PSP");
    /// empty when no answer of the bank was read.
    std::string StatusCobranca;
};

// ---------------------------------------------------------------------------
// Interfaces, methods in slot order. Every object is reference-counted:
// AddRef and Release answer the new count, and the last Release destroys
// the object inside the library.

class IRefCounted {
public:
    virtual std::uint32_t AddRef() noexcept = 0;
    virtual std::uint32_t Release() noexcept = 0;

protected:
    ~IRefCounted() = default;
};

/// A failure: the library's error slot holds one, and the methods that may
/// fail with a message hand one out.
class IError : public IRefCounted {
public:
    virtual std::int32_t GetCode() noexcept = 0;
    virtual std::string GetMessage() noexcept = 0;

protected:
    ~IError() = default;
};

/// Receipts, vouchers, the certificate and document checks. Methods with an
/// `AErro` argument answer false and hand the failure out there (code 2 and
/// the message); `AErro` may be null.
class INFCe : public IRefCounted {
public:
    /// Loads the NF-e XML of the stream for printing. Without a stream:
    /// false, error 1 "Object 'AStream' is nil" in the slot; a load failure:
    /// false, error 1 with its message in the slot.
    virtual bool LoadFromStream(const TStringStream *AStream) noexcept = 0;
    /// Prints the loaded note as the NFC-e receipt; failures are swallowed.
    virtual void Imprimir(std::int32_t Id) noexcept = 0;
    /// The sale voucher without fiscal value (spelled so).
    virtual bool IprimirMov(std::int32_t Id, IError **AErro) noexcept = 0;
    virtual bool ImprimirSangriaSuprimento(std::int32_t AId, std::int32_t AQtdVias, std::int32_t AUsuarioId,
                                           const std::string &Operacao, IError **AErro) noexcept = 0;
    virtual bool ImprimirFechamentoSessao(std::int32_t IdSessao, std::int32_t AQtdVias,
                                          IError **AErro) noexcept = 0;
    /// Holder, serial and expiry of a PFX given as Base64, with its
    /// scrambled password. A PFX that cannot be read: false, `ARetorno`
    /// untouched, the reason in `AErro`; the slot is not written.
    virtual bool GetDadosCertificado(const std::string &Certificado, const std::string &Senha,
                                     TRetDadosCertificado &ARetorno, IError **AErro) noexcept = 0;
    /// Points the library's own connection at the checkout's database.
    virtual void SetConnection(const std::string &DataBase) noexcept = 0;
    /// CPF (0) or CNPJ (1) check digits; ".", "/" and "-" are ignored.
    virtual bool ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept = 0;
    virtual bool ImprimirDuplicatas(std::int32_t IdMovimento, IError **AErro) noexcept = 0;
    /// TEF vouchers on the receipt printer; failures are swallowed.
    virtual void ImprimirViasTef(const TStringList &ListViasTef, std::int32_t ModeloImpressora) noexcept = 0;
    virtual bool ImprimirComprovantePIX(std::int32_t IdMovimento, IError **AErro) noexcept = 0;

protected:
    ~INFCe() = default;
};

/// Card payments through the TEF client. The voucher list the library hands
/// out is its own: the caller reads, prints and clears it between calls and
/// never frees it.
class ITef : public IRefCounted {
public:
    virtual bool CarregarConfiguracaoTEF(const TTefDialData &ADataTef, IError **AErro) noexcept = 0;
    virtual TDadosRetornoTef IniciarTEF(const TTefDialData &ADataTef) noexcept = 0;
    virtual bool CancelarTransacoesPendentes(IError **AErro) noexcept = 0;
    virtual bool ImprimirTransacoesPendentes(TStringList **AViasTef, IError **AErro) noexcept = 0;
    virtual bool ADM(std::int32_t ATipoTef) noexcept = 0;
    virtual std::string ObtemCpf(std::int32_t ATipoTef) noexcept = 0;
    /// Asks a TEF operation in progress to stop; callable from any thread.
    virtual void CancelaOperacaoTefViaOperador(bool ACancela) noexcept = 0;
    virtual TStringList &ImprimirComprovanteADM() noexcept = 0;

protected:
    ~ITef() = default;
};

/// PIX charges through the store's bank.
class IPixCobranca : public IRefCounted {
public:
    virtual bool Configurar(const TPixData &PixData) noexcept = 0;
    virtual bool GerarCobranca(const TPixData &PixData, TPixRetorno &ARetorno, IError **AErro) noexcept = 0;
    virtual TPixRetorno ConsultaPix(const TPixData &PixData) noexcept = 0;
    /// Ends at the bank the charge `TxIdGerado` if it still awaits payment,
    /// then queries it: answers as ConsultaPix, so a charge the payer
    /// concluded first comes back concluded, one ended with the status
    /// "REMOVIDA_PELO_USUARIO_RECEBEDOR".
    virtual TPixRetorno EncerraCobranca(const TPixData &PixData) noexcept = 0;

protected:
    ~IPixCobranca() = default;
};

/// The scale.
class IBalanca : public IRefCounted {
public:
    virtual bool GetAtivo() noexcept = 0;
    virtual void SetAtivo(bool Value) noexcept = 0;
    virtual bool SetConfig(const TBalancaConfig &ABalancaConfig) noexcept = 0;
    /// `ATimeOut` in milliseconds; `APeso` in kilograms or a weight code.
    virtual bool LerPeso(std::int32_t ATimeOut, double &APeso) noexcept = 0;
    virtual void Abrir() noexcept = 0;
    virtual bool Fechar(IError **AErro) noexcept = 0;
    virtual void Reiniciar() noexcept = 0;

protected:
    ~IBalanca() = default;
};

// ---------------------------------------------------------------------------
// Caller-side helpers (inline: nothing here is exported).

/// Holds one reference to an interface object and releases it.
template <typename T>
class Ref {
public:
    Ref() = default;
    /// Takes over a reference the caller already owns (a factory's).
    explicit Ref(T *owned) noexcept : m_ptr(owned) {}
    Ref(const Ref &other) noexcept : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    Ref(Ref &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    Ref &operator=(Ref other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() noexcept
    {
        if (T *p = std::exchange(m_ptr, nullptr))
            p->Release();
    }
    /// Releases what is held and answers the slot an out argument fills.
    T **put() noexcept
    {
        reset();
        return &m_ptr;
    }
    T *get() const noexcept { return m_ptr; }
    T *operator->() const noexcept { return m_ptr; }
    T &operator*() const noexcept { return *m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    T *m_ptr = nullptr;
};

/// A failure handed out by the library, rethrown on the caller's side.
class EFerrantErro : public std::runtime_error {
public:
    EFerrantErro(std::int32_t code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    std::int32_t code() const noexcept { return m_code; }

private:
    std::int32_t m_code;
};

/// Rethrows the failure of a method that answered false:
///   Ref<IError> erro;
///   Verificar(nfce->IprimirMov(id, erro.put()), erro);
inline void Verificar(bool ok, const Ref<IError> &erro)
{
    if (ok)
        return;
    if (!erro)
        throw EFerrantErro(2, "Falha sem mensagem no módulo.");
    throw EFerrantErro(erro->GetCode(), erro->GetMessage());
}

} // namespace zel::ferrant

// ---------------------------------------------------------------------------
// The library's exports, bound by name at load time.

#if defined(ZEL_FERRANT_BUILDING_LIBRARY)
#define ZEL_FERRANT_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_FERRANT_EXPORT
#endif

extern "C" {
/// Each factory clears its out argument, makes a new object and hands out
/// one reference to it. A failure answers false with the out argument
/// empty and code 0 with its message in the error slot.
ZEL_FERRANT_EXPORT bool CreateNFCe(zel::ferrant::INFCe **out) noexcept;
ZEL_FERRANT_EXPORT bool CreateTef(zel::ferrant::ITef **out) noexcept;
ZEL_FERRANT_EXPORT bool CreatePix(zel::ferrant::IPixCobranca **out) noexcept;
ZEL_FERRANT_EXPORT bool CreateBalanca(zel::ferrant::IBalanca **out) noexcept;
/// Hands out the slot's error (or nothing) and empties the slot.
ZEL_FERRANT_EXPORT void GetError(zel::ferrant::IError **out) noexcept;
ZEL_FERRANT_EXPORT bool GetHasError() noexcept;
/// With an error in the slot: takes it out and writes its message into
/// `message`; otherwise leaves `message` as it was. A null address (a host
/// in C) does nothing and leaves the slot as it was.
ZEL_FERRANT_EXPORT void GetErrorStr(std::string &message) noexcept;
}

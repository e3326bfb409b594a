#pragma once

#include "module/device/zar_device.h"
#include "module/printer/pos_cheque.h"
#include "module/printer/pos_printer_class.h"
#include "module/printer/pos_printer_hook.h"
#include "module/printer/pos_types.h"
#include "module/printer/tag_processor.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zel::printer {

/// The lines waiting to print. A line added with AddLiteral is text that
/// must never be decoded as tags (payment-network vouchers): it travels in
/// the same transmission, with the code page and line breaks applied.
class TZarPosBuffer {
public:
    struct Linha {
        std::string Texto;
        bool Literal = false;
    };

    void Add(const std::string &line) { Push({line, false}); }
    void AddLiteral(const std::string &text) { Push({text, true}); }
    void Clear();
    int Count() const noexcept { return static_cast<int>(m_lines.size()); }
    const Linha &operator[](int i) const { return m_lines[static_cast<std::size_t>(i)]; }
    const std::vector<Linha> &Linhas() const noexcept { return m_lines; }
    std::function<void()> OnChange;

private:
    void Push(Linha l);
    std::vector<Linha> m_lines;
};

using TZarGravarLog = std::function<void(const std::string &ALogLine, bool &Tratado)>;

/// What a wait for a cheque in the document station is doing.
enum TZarPosOperacaoCheque : int { agcCancelado, agcConcluido, agcSleep, agcImpressao, agcLerCMC7 };
/// Called while waiting for a cheque; setting CancelarEspera ends the wait
/// (the cheque is ejected).
using TZarPosOnAguardarCheque =
    std::function<void(TZarPosPrinterStatus AStatus, TZarPosOperacaoCheque Operacao, bool &CancelarEspera)>;

/// The receipt printer: tagged text in, code page and dialect bytes out,
/// through the device layer.
class TZarPosPrinter {
public:
    TZarPosPrinter();
    ~TZarPosPrinter();
    TZarPosPrinter(const TZarPosPrinter &) = delete;
    TZarPosPrinter &operator=(const TZarPosPrinter &) = delete;

    // ---- settings -------------------------------------------------------
    int Modelo() const noexcept { return m_modelo; }
    void SetModelo(int value);
    TZarPosPrinterClass *ModeloExterno() const noexcept { return m_externo; }
    void SetModeloExterno(TZarPosPrinterClass *obj);

    const std::string &Porta() const { return Device.Porta(); }
    void SetPorta(const std::string &porta) { Device.SetPorta(porta); }
    device::TZarDevice Device;

    TZarPosPaginaCodigo PaginaDeCodigo = pc850;
    int ColunasFonteNormal = 48;
    std::uint8_t EspacoEntreLinhas = 0;
    TZarECFConfigBarras ConfigBarras;
    TZarConfigQRCode ConfigQRCode;
    TZarConfigLogo ConfigLogo;
    TZarConfigGaveta ConfigGaveta;
    TZarConfigModoPagina ConfigModoPagina;
    int LinhasEntreCupons = 0;
    bool CortaPapel = true;
    TZarPosTipoCorte TipoCorte = ctTotal;
    bool TraduzirTags() const { return m_tags.TraduzirTags; }
    void SetTraduzirTags(bool v) { m_tags.TraduzirTags = v; }
    bool IgnorarTags() const { return m_tags.IgnorarTags; }
    void SetIgnorarTags(bool v) { m_tags.IgnorarTags = v; }
    int LinhasBuffer = 0;
    bool ControlePorta = false;
    /// Read the status before printing. A printer on a network or serial
    /// port that answered nothing to it is not asked again on that port:
    /// many never answer, and each reading waits for every request.
    bool VerificarImpressora = false;
    TZarGravarLog OnGravarLog;
    std::string ArqLOG;
    TZarGravarLog OnEnviarStringDevice;
    TZarPosOnAguardarCheque OnAguardarCheque;
    /// The cheque layouts of the banks (read on first use).
    TZarPosCheques Cheques;
    /// How the component waits (after cuts, drawer pulses, in exchanges).
    std::function<void(int ms)> Aguardar;

    // ---- state ----------------------------------------------------------
    TZarPosPrinterClass &PosPrinter() { return *m_dialect; }
    /// The maker's library hook of a "DLL[:brand]" port (none otherwise).
    TZarPosPrinterHook *Hook() const noexcept { return m_hook.get(); }
    TZarTagProcessor &TagProcessor() { return m_tags; }
    const std::vector<std::string> &TagsNaoSuportadas() const { return m_dialect->TagsNaoSuportadas; }
    TZarPosBuffer Buffer;
    bool Ativo() const noexcept { return m_ativo; }
    void SetAtivo(bool v) { v ? Ativar() : Desativar(); }
    int Colunas() const;
    int ColunasFonteExpandida() const;
    int ColunasFonteCondensada() const;
    TZarPosFonte FonteStatus{ftNormal};
    TZarPosTipoAlinhamento Alinhamento = alEsquerda;
    bool Inicializada = false;
    bool ModoPagina = false;
    int TemGuilhotina();
    int TemCheque();
    int TemAutenticacao();
    int TemMICR();

    // ---- operations -----------------------------------------------------
    void Ativar();
    void Desativar();
    void Imprimir(const std::string &AString = {}, bool PulaLinha = false, bool DecodificarTags = true,
                  bool CodificarPagina = true, int Copias = 1);
    void ImprimirLinha(const std::string &AString) { Imprimir(AString, true); }
    void ImprimirCmd(const std::string &AString);
    void Zerar();
    void Inicializar();
    void Reset();
    void PularLinhas(int NumLinhas = 0);
    void CortarPapel(bool Parcial = false);
    void AbrirGaveta(int NumGaveta = 1);
    TZarPosPrinterStatus LerStatusImpressora(int Tentativas = 1);
    std::string LerInfoImpressora();
    void ImprimirImagemStream(const std::string &ABMPStream);
    void ImprimirImagemArquivo(const std::string &ArquivoBMP);
    void ImprimirImagemRasterStr(const std::string &ARasterStr, int AWidth, int AHeight);
    void ImprimirLogo(int AKC1 = -1, int AKC2 = -1, int AFatorX = -1, int AFatorY = -1);
    void GravarLogoStream(const std::string &ABMPStream, int AKC1 = -1, int AKC2 = -1);
    void GravarLogoArquivo(const std::string &ArquivoBMP, int AKC1 = -1, int AKC2 = -1);
    void ApagarLogo(int AKC1 = -1, int AKC2 = -1);
    static bool ValidaLogoBmp(const std::string &APathLogo);
    int CalcularAlturaTexto(int ALinhas) const;
    int CalcularLinhasAltura(int AAltura) const;
    static int CalcularAlturaQRCodeAlfaNumM(const std::string &QRCodeData);
    std::string AjustarCodBarras(const std::string &ATag, const std::string &ACodigo) const;
    std::string ConfigurarRegiaoModoPagina(int AEsquerda, int ATopo, int AAltura, int ALargura,
                                           TZarPosDirecao ADirecao) const;
    void RetornarTags(std::vector<std::string> &AStringList, bool IncluiAjuda = true) const
    {
        m_tags.RetornarTags(AStringList, IncluiAjuda);
    }
    void ImprimirTags();
    std::string TxRx(const std::string &ACmd, int BytesToRead = 1, int ATimeOut = 500,
                     bool WaitForTerminator = false);
    void GravarLog(const std::string &AString, bool Traduz = false, bool AdicionaTempo = true);
    bool PodeLerDaPorta() const { return Device.PodeLer(); }
    void EnviarStringDevice(std::string AString);
    /// Drops what was learnt of the printer on this port and model: the
    /// dialect calls it when the printer stops answering as learnt (another
    /// printer on the same port), so the next need asks it again.
    void EsquecerCapacidades();

    // ---- cheques in the document station -------------------------------------
    /// Prints the fields of a cheque at the places of its bank's layout
    /// (the CMC-7 line's bank when read). ADataEmissao is a day count.
    /// The wait for the cheque lasts at most SegundosEspera (60 s when 0 or
    /// less) and then ends as a cancellation: the cheque is ejected.
    void ImprimirCheque(int CodBanco, double AValor, double ADataEmissao, const std::string &AFavorecido,
                        const std::string &ACidade, const std::string &AComplemento, bool LerCMC7 = false,
                        int SegundosEspera = 0);
    void ImprimirTextoCheque(int X, int Y, const std::string &AString, bool AguardaCheque = true,
                             int SegundosEspera = 0);
    void EjetarCheque();
    /// Reads the CMC-7 line of the cheque in the station.
    std::string LerCMC7(bool AguardaCheque = true, int SegundosEspera = 0);
    std::string LeituraCheque();

    /// Code page conversion of UTF-8 text (public for the tools and tests).
    static std::string CodificarPaginaDeCodigo(const std::string &utf8, TZarPosPaginaCodigo pagina);
    /// CR LF, CR and LF become `pulo`.
    static std::string NormalizarQuebras(const std::string &text, const std::string &pulo);

private:
    void ConfigurarHook();
    void LiberarHook() noexcept;
    bool AguardarCheque(TZarPosOperacaoCheque operacao, int segundosEspera);
    std::string ComandoModoPaginaCheque();
    std::string TextoPosicionadoCheque(TZarPoint ponto, const std::string &texto);
    void CriarDialeto(int modelo);
    void LerCapacidades();
    void AbrirPorta();
    void FecharPorta();
    class RestauraPorta;
    std::string DecodificarTexto(const std::string &text);
    void DoTraduzirTag(const std::string &ATag, std::string &TagTraduzida);
    void DoTraduzirTagBloco(const std::string &ATag, const std::string &ConteudoBloco, std::string &BlocoTraduzido);
    std::string TraduzirBmp(const std::string &conteudo);
    void CopiarArgumentosLogo(int AKC1, int AKC2, int AFatorX = -1, int AFatorY = -1);
    void OnBufferChange();
    void EnviarStringDevice(std::string AString, bool confirmar);
    bool PerguntarStatus() const;
    void ConfirmarRecebimento();

    int m_modelo = ppTexto;
    std::unique_ptr<TZarPosPrinterClass> m_owned;
    TZarPosPrinterClass *m_dialect = nullptr;
    TZarPosPrinterClass *m_externo = nullptr;
    TZarTagProcessor m_tags;
    bool m_ativo = false;
    bool m_imprimindoBuffer = false;
    int m_temGuilhotina = -2, m_temCheque = -2, m_temAutenticacao = -2, m_temMICR = -2;
    /// What each printer (port and model) can do, learnt once and kept
    /// while the component lives: turning the port off and on does not
    /// change the printer behind it.
    struct Capacidades {
        int guilhotina, cheque, autenticacao, micr;
    };
    std::map<std::string, Capacidades> m_capacidades;
    std::string ChaveCapacidades() const;
    void RestaurarCapacidades();
    TZarGravarLog m_defaultHook;
    std::unique_ptr<TZarPosPrinterHook> m_hook;
    std::string m_hookBrand;
    bool m_cancelarEspera = false;
    // Bytes the printer answered so far. The ports whose printer answered a
    // status reading in this load: asked before every print and after every
    // job, whatever one silent reading says. A port that never answered is
    // left unasked for a while after a silent reading, not for ever: a
    // printer switched on later is believed again.
    std::size_t m_bytesRecebidos = 0;
    std::set<std::string> m_portasComStatus;
    std::string m_portaSemStatus;
    std::chrono::steady_clock::time_point m_silenciosaDesde;
};

} // namespace zel::printer

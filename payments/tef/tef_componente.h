#pragma once

#include "payments/tef/tef_cliente.h"
#include "payments/tef/tef_erros.h"
#include "payments/tef/tef_resp.h"
#include "payments/tef/tef_tipos.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
class Clock;
}

namespace zel::tef {

class TZarTEFDCliSiTef;

/// A payment group of the pending responses: one per (index, order).
struct TZarTEFDGrupoRespostasPendentes {
    std::string IndiceFPG_ECF;
    int OrdemPagamento = 0;
    double Total = 0;
};
using TZarTEFDArrayGrupoRespostasPendentes = std::vector<TZarTEFDGrupoRespostasPendentes>;

/// The card-payment (TEF) component. It owns one client per kind it knows,
/// runs every operation through the current one, keeps the approved
/// answers of the sale until they are printed and confirmed, and talks to
/// a simulated fiscal printer and to the operator through its events.
/// Every wait goes through the clock given at construction.
class TZarTEFD {
public:
    explicit TZarTEFD(Clock &relogio);
    ~TZarTEFD();
    TZarTEFD(const TZarTEFD &) = delete;
    TZarTEFD &operator=(const TZarTEFD &) = delete;

    // ----- events -----
    std::function<void(TZarTEFDOperacaoMensagem, const std::string &, int &)> OnExibeMsg;
    std::function<void(TZarTEFDInfoECF, std::string &)> OnInfoECF;
    std::function<void(TZarTEFDOperacaoECF, TZarTEFDResp &, int &)> OnComandaECF;
    std::function<void(double, int &)> OnComandaECFSubtotaliza;
    std::function<void(const std::string &, double, int &)> OnComandaECFPagamento;
    std::function<void(const std::string &, const std::string &, double, int &)> OnComandaECFAbreVinculado;
    std::function<void(TZarTEFDTipoRelatorio, int, const std::vector<std::string> &, int &)> OnComandaECFImprimeVia;
    std::function<void(const std::string &, int, bool &)> OnAguardaResp;
    std::function<void(bool, bool &)> OnBloqueiaMouseTeclado;
    std::function<void(bool &)> OnLimpaTeclado;
    std::function<void(bool &)> OnRestauraFocoAplicacao;
    std::function<void(TZarTEFDReq &)> OnAntesFinalizarRequisicao;
    std::function<void(TZarTEFDRespostasPendentes &)> OnDepoisConfirmarTransacoes;
    std::function<void(TZarTEFDRespostasPendentes &)> OnDepoisCancelarTransacoes;
    std::function<void(TZarTEFDResp &)> OnAntesCancelarTransacao;
    /// Whether the host's sale keeps this approved card (its closing, and
    /// so the card's confirmation, began there). Settling pending
    /// transactions confirms a kept card, never undoing it, and undoes one
    /// the host does not keep, even when its confirmation had begun. Unset
    /// (or raising): the component settles each one by its backup alone.
    std::function<bool(const TZarTEFDResp &)> OnTransacaoMantida;
    /// The vouchers of approved cards were handed to the printer and those
    /// cards' backups still stand: the host keeps the vouchers where a stop
    /// cannot take them before the backups go (a confirmed card's vouchers
    /// come from nowhere else). At the end of a sale this comes before the
    /// cards are confirmed; a kept card settled after a stop, once it is.
    /// Raising is logged; the confirmation goes on.
    std::function<void()> OnViasEntregues;
    std::function<void(TZarTEFDTipo, const std::string &, bool &)> OnGravarLog;
    std::function<void(TZarTEFDReqEstado)> OnMudaEstadoReq;
    std::function<void(TZarTEFDRespEstado)> OnMudaEstadoResp;
    /// Shows a QR code (the data), or removes it (empty data).
    std::function<void(const std::string &)> OnExibeQRCode;

    // ----- settings -----
    bool AutoAtivarGP() const { return m_autoAtivarGP; }
    void SetAutoAtivarGP(bool v);
    bool AutoEfetuarPagamento() const { return m_autoEfetuarPagamento; }
    void SetAutoEfetuarPagamento(bool v);
    bool AutoFinalizarCupom() const { return m_autoFinalizarCupom; }
    void SetAutoFinalizarCupom(bool v);
    bool CHQEmGerencial = false;
    bool ConfirmarAntesDosComprovantes = false;
    int EsperaSTS() const { return m_esperaSTS; }
    void SetEsperaSTS(int v);
    int EsperaSleep() const { return m_esperaSleep; }
    void SetEsperaSleep(int v);
    int EsperaMinimaMensagemFinal = 5;
    bool ExibirMsgAutenticacao = true;
    bool ImprimirViaClienteReduzida = false;
    bool MultiplosCartoes() const { return m_multiplosCartoes; }
    void SetMultiplosCartoes(bool v);
    int NumeroMaximoCartoes() const { return m_numeroMaximoCartoes; }
    void SetNumeroMaximoCartoes(int v) { m_numeroMaximoCartoes = v < 0 ? 0 : v; }
    int NumVias() const { return m_numVias; }
    void SetNumVias(int v);
    double TrocoMaximo = 0;
    /// Folder of the backup files; empty means <home>/TEF.
    std::string PathBackup() const { return m_pathBackup; }
    void SetPathBackup(const std::string &v);
    std::string ArqLOG() const { return m_arqLog; }
    void SetArqLOG(const std::string &v);
    bool SuportaDesconto = true, SuportaSaque = true;
    /// How often one pending transaction is tried (confirm, cancel, delete)
    /// before the settling gives up and leaves its file for the next start.
    int TentativasPendentes = 3;
    /// Root folder the managers' default files live under (the "C:\").
    void SetRaizPadrao(const std::filesystem::path &raiz);

    // ----- clients -----
    TZarTEFDTipo GPAtual() const { return m_gpAtual; }
    void SetGPAtual(TZarTEFDTipo tipo);
    /// The current client; nullptr for a kind without a client.
    TZarTEFDClass *TEF() { return m_atual; }
    TZarTEFDClass *Cliente(TZarTEFDTipo tipo);
    TZarTEFDClass &TEFDial() { return *Cliente(TZarTEFDTipo::gpTefDial); }
    TZarTEFDClass &TEFAuttar() { return *Cliente(TZarTEFDTipo::gpTefAuttar); }
    TZarTEFDClass &TEFCliSiTefModular() { return *Cliente(TZarTEFDTipo::gpCliSiTefModular); }
    TZarTEFDCliSiTef &TEFCliSiTef();
    const std::vector<std::unique_ptr<TZarTEFDClass>> &Clientes() const { return m_clientes; }

    // ----- run-time state -----
    TZarTEFDRespostasPendentes &RespostasPendentes() { return m_pendentes; }
    bool TecladoBloqueado() const { return m_tecladoBloqueado; }
    TZarTEFDReqEstado EstadoReq() const { return m_estadoReq; }
    void SetEstadoReq(TZarTEFDReqEstado v);
    TZarTEFDRespEstado EstadoResp() const { return m_estadoResp; }
    void SetEstadoResp(TZarTEFDRespEstado v);
    Clock &Relogio() { return m_relogio; }
    /// The backup folder in force (PathBackup or <home>/TEF).
    std::filesystem::path PastaBackup() const;

    // ----- operations -----
    void Inicializar(TZarTEFDTipo gp = TZarTEFDTipo::gpNenhum);
    bool CRT(double valor, const std::string &indiceFPG_ECF = "", const std::string &documentoVinculado = "",
             int moeda = 0);
    bool ADM(TZarTEFDTipo gp = TZarTEFDTipo::gpNenhum);
    bool CDP(const std::string &entidadeCliente, std::string &resposta);
    void CNF(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
             const std::string &documentoVinculado = "");
    void CancelarTransacoesPendentes();
    void ImprimirTransacoesPendentes();
    void ConfirmarTransacoesPendentes(bool apagarRespostasPendentes = true);
    void ApagarRespostasPendentes();
    void AgruparRespostasPendentes(TZarTEFDArrayGrupoRespostasPendentes &grupo);
    void FinalizarCupom(bool desbloquearMouseTecladoNoTermino = true);
    /// Calls OnViasEntregues, when set, logging what it raises.
    void GuardarViasEntregues();

    // ----- printer protocol -----
    char EstadoECF();
    std::string InfoECFAsString(TZarTEFDInfoECF operacao);
    double InfoECFAsDouble(TZarTEFDInfoECF operacao, double valorPadrao = 0);
    int ComandarECF(TZarTEFDOperacaoECF operacao);
    int ECFSubtotaliza(double descAcres);
    int ECFPagamento(const std::string &indice, double valor);
    int ECFAbreVinculado(const std::string &coo, const std::string &indice, double valor);
    int ECFImprimeVia(TZarTEFDTipoRelatorio tipoRelatorio, int via, const std::vector<std::string> &imagem);

    // ----- user dialogue -----
    int DoExibeMsg(TZarTEFDOperacaoMensagem operacao, const std::string &mensagem, bool manterTempoMinimo = false);
    void BloquearMouseTeclado(bool bloqueia);
    void LimparTeclado();
    void RestaurarFocoAplicacao();
    void DoExibeQRCode(const std::string &dados);
    /// Waits until `segundos` have passed since `inicioMs` (steady ms).
    void AguardarTempoMinimoDeExibicao(std::int64_t inicioMs, int segundos);

    /// Writes a line to the TEF log (the current client's, or the event).
    void GravaLog(const std::string &linha);

    static constexpr double kSentinelaSubTotal = -98787158;

private:
    bool imprimirPassada(bool gerencial, const TZarTEFDArrayGrupoRespostasPendentes &grupos,
                         std::vector<std::string> &textosAutenticacao);
    bool imprimirResposta(int indice, bool gerencial, bool &relatorioAberto, int &ultimaOrdem,
                          const TZarTEFDGrupoRespostasPendentes *grupo, std::string &autenticacao);
    void fecharAberto(bool comFinalizar);
    char estadoSeguro();

    Clock &m_relogio;
    std::vector<std::unique_ptr<TZarTEFDClass>> m_clientes;
    TZarTEFDClass *m_atual = nullptr;
    TZarTEFDTipo m_gpAtual = TZarTEFDTipo::gpNaoUsado17;
    TZarTEFDRespostasPendentes m_pendentes;
    TZarTEFDRespTXT m_respVazia;

    bool m_autoAtivarGP = true;
    bool m_autoEfetuarPagamento = false;
    bool m_autoFinalizarCupom = true;
    int m_esperaSTS = 7;
    int m_esperaSleep = 250;
    bool m_multiplosCartoes = false;
    int m_numeroMaximoCartoes = 0;
    int m_numVias = 2;
    std::string m_pathBackup;
    std::string m_arqLog;
    bool m_tecladoBloqueado = false;
    TZarTEFDReqEstado m_estadoReq = TZarTEFDReqEstado::reqNenhum;
    TZarTEFDRespEstado m_estadoResp = TZarTEFDRespEstado::respNenhum;
    std::int64_t m_inicioMsgOperador = -1;
    std::int64_t m_inicioMsgCliente = -1;
};

} // namespace zel::tef

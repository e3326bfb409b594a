#pragma once

// What the card payment service drives of the TEF component: exactly the
// members it uses, so the component itself (payments/) is bound to the data
// module through this interface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel::ferrant {

/// The payment client drivers the service selects, with their ordinals.
enum class TZarTEFDTipo : std::uint8_t {
    gpNenhum = 0,
    gpTefDial = 1,
    gpCliSiTef = 4,
    gpTefAuttar = 8,
    gpCliSiTefModular = 19,
};

enum class TZarTEFDOperacaoMensagem : std::uint8_t {
    opmOK,
    opmYesNo,
    opmExibirMsgOperador,
    opmRemoverMsgOperador,
    opmExibirMsgCliente,
    opmRemoverMsgCliente,
    opmDestaqueVia,
};

enum class TZarTEFDOperacaoECF : std::uint8_t {
    opeAbreGerencial,
    opeFechaGerencial,
    opePulaLinhas,
    opeSubTotalizaCupom,
    opeFechaCupom,
    opeFechaVinculado,
    opeCancelaCupom,
    opeImprimePagamentos,
};

enum class TZarTEFDTipoRelatorio : std::uint8_t { trGerencial, trVinculado };
enum class TZarTEFDInfoECF : std::uint8_t { ineSubTotal, ineEstadoECF, ineTotalAPagar };

/// One field of a response file ("001-000 = value").
class TZarInformacao {
public:
    virtual ~TZarInformacao() = default;
    virtual std::string AsString() const = 0;
    /// Raises when the field is not a number.
    virtual int AsInteger() const = 0;
};

/// A response as lines of "three-digit field-three-digit sequence = value".
class TZarTEFArquivo {
public:
    virtual ~TZarTEFArquivo() = default;
    virtual const TZarInformacao &LeInformacao(int Identificacao, int Sequencia = 0) const = 0;
};

/// One approved response of the pending list.
class TZarTEFResp {
public:
    virtual ~TZarTEFResp() = default;
    virtual std::string NSU() const = 0;
    virtual std::string CodigoAutorizacaoTransacao() const = 0;
    virtual int QtdParcelas() const = 0;
    virtual const TZarTEFArquivo &Conteudo() const = 0;
};
/// The response handed to the fiscal-printer events.
using TZarTEFDResp = TZarTEFResp;

/// The pending responses of the component.
class TZarTEFRespostas {
public:
    virtual ~TZarTEFRespostas() = default;
    /// Raises on an index out of range.
    virtual TZarTEFResp &Objects(int Index) = 0;
    virtual int Count() const = 0;
    virtual double TotalPago() const = 0;
};

/// The request being built, as the request hook sees it.
class TZarTEFDReq {
public:
    virtual ~TZarTEFDReq() = default;
    virtual std::string Header() const = 0;
    virtual void GravaInformacao(int Identificacao, int Sequencia, const std::string &Informacao) = 0;
};

/// A file-exchange client (TEFDial, TEFCliSiTefModular, TEFAuttar).
class TZarTEFDClass {
public:
    virtual ~TZarTEFDClass() = default;
    virtual void SetArqReq(const std::string &value) = 0;
    virtual void SetArqResp(const std::string &value) = 0;
    virtual void SetArqSTS(const std::string &value) = 0;
    virtual void SetArqTemp(const std::string &value) = 0;
    virtual void SetGPExeName(const std::string &value) = 0;
};

/// The SiTef library client (TEFCliSiTef). Texts are 8-bit (Windows-1252).
class TZarTEFDCliSiTef {
public:
    using TExibeMenu = std::function<void(const std::string &Titulo, const std::vector<std::string> &Opcoes,
                                          int &ItemSelecionado, bool &VoltarMenu)>;
    using TObtemCampo = std::function<void(const std::string &Titulo, int TamanhoMinimo, int TamanhoMaximo,
                                           int TipoCampo, int Operacao, std::string &Resposta, bool &Digitado,
                                           bool &VoltarMenu)>;
    virtual ~TZarTEFDCliSiTef() = default;
    std::string CodigoLoja, EnderecoIP, NumeroTerminal, CNPJEstabelecimento, CNPJSoftwareHouse;
    /// Empty means "[10]" in a sale request.
    std::string Restricoes;
    TExibeMenu OnExibeMenu;
    TObtemCampo OnObtemCampo;
};

/// The TEF component of the data module.
class ITefComponente {
public:
    using TExibeMsg = std::function<void(TZarTEFDOperacaoMensagem Operacao, const std::string &Mensagem,
                                         int &AModalResult)>;
    using TAguardaResp = std::function<void(const std::string &Arquivo, int SegundosTimeOut, bool &Interromper)>;
    using TAntesFinalizarRequisicao = std::function<void(TZarTEFDReq &Req)>;
    using TBloqueiaMouseTeclado = std::function<void(bool Bloqueia, bool &Tratado)>;
    using TComandaECF = std::function<void(TZarTEFDOperacaoECF Operacao, TZarTEFDResp *Resp, int &RetornoECF)>;
    using TComandaECFSubtotaliza = std::function<void(double DescAcre, int &RetornoECF)>;
    using TComandaECFPagamento = std::function<void(const std::string &IndiceECF, double Valor, int &RetornoECF)>;
    using TComandaECFAbreVinculado = std::function<void(const std::string &COO, const std::string &IndiceECF,
                                                        double Valor, int &RetornoECF)>;
    using TComandaECFImprimeVia = std::function<void(TZarTEFDTipoRelatorio TipoRelatorio, int Via,
                                                     const std::vector<std::string> &ImagemComprovante,
                                                     int &RetornoECF)>;
    using TInfoECF = std::function<void(TZarTEFDInfoECF Operacao, std::string &RetornoECF)>;

    virtual ~ITefComponente() = default;

    virtual void SetGPAtual(TZarTEFDTipo value) = 0;
    virtual void Inicializar(TZarTEFDTipo GP = TZarTEFDTipo::gpNenhum) = 0;
    virtual bool CRT(double Valor, const std::string &IndiceFPG_ECF, const std::string &DocumentoVinculado = {},
                     int Moeda = 0) = 0;
    virtual bool ADM(TZarTEFDTipo GP = TZarTEFDTipo::gpNenhum) = 0;
    virtual bool CDP(const std::string &EntidadeCliente, std::string &Resposta) = 0;
    virtual void CancelarTransacoesPendentes() = 0;
    virtual void ImprimirTransacoesPendentes() = 0;

    virtual void SetMultiplosCartoes(bool value) = 0;
    virtual void SetNumeroMaximoCartoes(int value) = 0;
    virtual void SetNumVias(int value) = 0;
    virtual void SetConfirmarAntesDosComprovantes(bool value) = 0;
    virtual void SetImprimirViaClienteReduzida(bool value) = 0;
    virtual bool TecladoBloqueado() const = 0;
    virtual void BloquearMouseTeclado(bool Bloqueia) = 0;
    virtual TZarTEFRespostas &RespostasPendentes() = 0;

    /// The clients the service configures.
    virtual TZarTEFDClass &TEFDial() = 0;
    virtual TZarTEFDClass &TEFCliSiTefModular() = 0;
    virtual TZarTEFDClass &TEFAuttar() = 0;
    virtual TZarTEFDCliSiTef &TEFCliSiTef() = 0;

    // Events, bound to the data module's handlers.
    TExibeMsg OnExibeMsg;
    TAguardaResp OnAguardaResp;
    TAntesFinalizarRequisicao OnAntesFinalizarRequisicao;
    TBloqueiaMouseTeclado OnBloqueiaMouseTeclado;
    TComandaECF OnComandaECF;
    TComandaECFSubtotaliza OnComandaECFSubtotaliza;
    TComandaECFPagamento OnComandaECFPagamento;
    TComandaECFAbreVinculado OnComandaECFAbreVinculado;
    TComandaECFImprimeVia OnComandaECFImprimeVia;
    TInfoECF OnInfoECF;
};

} // namespace zel::ferrant

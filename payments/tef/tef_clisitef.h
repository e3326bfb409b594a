#pragma once

#include "payments/tef/clisitef_api.h"
#include "payments/tef/tef_cliente.h"
#include "payments/tef/tef_resp.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zel::tef {

/// One bill of a bank-correspondent answer.
struct TZarTEFDRespCorrespBancario {
    double DataVencimento = 0;
    double ValorPago = 0;
    double ValorOriginal = 0;
    double Acrescimo = 0;
    double Desconto = 0;
    double DataPagamento = 0;
    std::string NSUTransacaoCB;
    std::string TipoDocumento;
    std::string NSUCancelamento;
    std::string Documento;
};

struct TZarTEFDRespCorrespBancarios {
    std::vector<TZarTEFDRespCorrespBancario> Itens;
    double TotalTitulos = 0;
    double TotalTitulosNaoPago = 0;
};

/// The answer of the SiTef library: every field the library returned,
/// kept in the exchange-file numbering with bytes outside printable ASCII
/// (and the backslash) escaped as "\xHH", so it can be a backup file too.
class TZarTEFDRespCliSiTef : public TZarTEFDResp {
public:
    using TZarTEFDResp::TZarTEFDResp;
    std::unique_ptr<TZarTEFDResp> Clone() const override { return std::make_unique<TZarTEFDRespCliSiTef>(*this); }
    void Clear() override;
    void ConteudoToProperty() override;

    /// Stores a value the library returned (UTF-8 here): list fields go to
    /// the first empty sequence from 1, the others replace sequence 0.
    void GravaInformacao(int identificacao, const std::string &informacao);

    static std::string Escapar(const std::string &cp1252);
    static std::string DesEscapar(const std::string &texto);

    std::string ModalidadePagto, ModalidadePagtoExtenso, ModalidadePagtoDescrita;
    std::string IdCarteiraDigital, NomeCarteiraDigital;
    std::string NSU_TEF;
    std::string CodigoRedeAutorizada;
    double ValorEntradaCDC = 0;
    double DataEntradaCDC = 0;
    double TaxaServico = 0;
    std::string DataVencimento;
    std::string QRCode;
    std::string CodigoOperadoraCelular, NomeOperadoraCelular, ValorRecargaCelular, NumeroRecargaCelular;
    std::string CodigoPSP, EndToEndID;
    bool Digitado = false;
    bool Voucher = false;
    TZarTEFDRespCorrespBancarios CorrespBancarios;

private:
    void limparExtras();
};

/// How OnObtemCampo is asked to read a field.
enum class TZarTEFDCliSiTefOperacaoCampo { tcString = 0, tcDouble, tcCMC7, tcBarCode, tcStringMask };

using TZarTEFDCliSiTefExibeMenu = std::function<void(const std::string &titulo, const std::vector<std::string> &opcoes,
                                                     int &itemSelecionado, bool &voltarMenu)>;
using TZarTEFDCliSiTefObtemCampo =
    std::function<void(const std::string &titulo, int tamanhoMinimo, int tamanhoMaximo, int tipoCampo,
                       TZarTEFDCliSiTefOperacaoCampo operacao, std::string &resposta, bool &digitado,
                       bool &voltarMenu)>;

/// The TEF client that talks in process to the SiTef client library: the
/// library drives a dialogue (messages, menus, fields, waits) that the
/// client carries out through the checkout's callbacks until the function
/// ends; every field it returns is recorded in the response, which is kept
/// as a numbered backup until the transaction is confirmed or undone.
class TZarTEFDCliSiTef : public TZarTEFDClass {
public:
    explicit TZarTEFDCliSiTef(TZarTEFD &owner);
    ~TZarTEFDCliSiTef() override;

    // Settings.
    std::string CodigoLoja, EnderecoIP, NumeroTerminal;
    std::string CNPJEstabelecimento, CNPJSoftwareHouse;
    std::string Restricoes;
    std::string Operador, DocumentoFiscal;
    double DataHoraFiscal = 0;
    std::string PinPadChaveAcesso, PinPadIdentificador;
    TZarTEFDCliSiTefExibeMenu OnExibeMenu;
    TZarTEFDCliSiTefObtemCampo OnObtemCampo;
    /// Field ids whose typed answers are card data (number, expiry,
    /// security code, holder): they go to the library but are never stored
    /// in the response, its backup or the log. A typed answer of 13 to 19
    /// digits that passes the Luhn check (blanks, dashes and dots between
    /// them ignored) is card data whatever its id.
    std::set<int> CamposDadosCartao{136, 512, 513, 514, 1002, 1003, 1190};

    static constexpr int OperacaoCRT = 0;
    static constexpr int OperacaoADM = 110;

    TZarTEFCliSiTefAPI &API() { return m_api; }
    int UltimoSTS() const { return m_ultimoSTS; }
    bool EhTXT() const override { return false; }

    void Inicializar() override;
    void DesInicializar() override;
    bool ADM() override;
    bool CRT(double valor, const std::string &indiceFPG_ECF, const std::string &documentoVinculado,
             int moeda) override;
    bool CDP(const std::string &entidadeCliente, std::string &resposta) override;
    void CNF(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
             const std::string &documentoVinculado) override;
    void NCN(const std::string &rede, const std::string &nsu, const std::string &finalizacao, double valor,
             const std::string &documentoVinculado) override;
    bool CNC() override;
    void SetNumVias(int n) { NumVias = n; }

    void CopiarResposta() override;
    void ProcessarResposta() override;
    bool ProcessarRespostaPagamento(const std::string &indiceFPG_ECF, double valor) override;
    void VerificarRequisicaoIniciada() override;
    void DefinirPastaTef(const std::filesystem::path &) override {}
    void DefinirPadroes(const std::filesystem::path &) override {}

    void FinalizarTransacao(bool confirma, const std::string &documentoVinculado, const std::string &paramAdic);

    /// "1.234,50": two decimals, "," for decimals and "." for thousands.
    static std::string FormatarValor(double valor);
    /// True for 13 to 19 digits that pass the Luhn check, once blanks,
    /// tabs, dashes and dots are left out.
    static bool PareceNumeroCartao(const std::string &texto);

private:
    std::int32_t IniciarFuncao(int funcao, const std::string &header, const std::string &paramAdic,
                               std::string documento, double valor);
    std::int32_t ConduzirFuncao();
    TZarTEFDRespCliSiTef &respCliSiTef();

    TZarTEFCliSiTefAPI m_api;
    bool m_requisicaoIniciada = false;
    bool m_cancelamento = false;
    bool m_reimpressao = false;
    std::string m_documentosFinalizados;
    std::string m_arqBackup;
    int m_ultimoSTS = 0;
};

} // namespace zel::tef

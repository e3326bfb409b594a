#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The outside payment terminal ("POS Controle"): a smart card terminal not
// wired to the checkout. Its service relays an order between the checkout
// and the terminal over an HTTPS API: a token, the product to sell, the
// order with the amount, its status until paid, and its deletion. This is
// the exchange without widgets; TfrmSmartPos shows the wait.
namespace zel::checkout {

/// The service's settings, [PosControle] of Tessik.ini:
///   Host=https://...        the API host (no default: nothing is sent without it)
///   TempoConexao=10000      ms to connect
///   TempoResposta=30000     ms for a whole request
///   ChavePadrao=            the subscription key used when the point of sale has none
///   CAFile=                 the CA bundle the service is checked against (empty: the system's)
///   Intervalo=10000         ms between two status queries
struct TPosControleConfig {
    std::string Host;
    long TempoConexaoMs = 10000;
    long TempoRespostaMs = 30000;
    std::string ChavePadrao;
    std::string CAFile;
    std::int64_t IntervaloMs = 10000;

    static TPosControleConfig Load(const std::filesystem::path &homeFolder);
};

/// What the payment screen asks for.
struct TDadosPagto {
    std::string NumeroVenda;
    double ValorVenda = 0;
    std::string NumSerialPOS;
    int QtdParcelas = 1;
    std::string CpfConsumidor;
    std::string NomeConsumidor;
    int TipoTransacao = 0;
    int CodFilial = 0;
    bool Credito = false;
    std::string UsuarioPos;
    std::string SenhaPos;  // never logged
    std::string PkPos;     // never logged
    std::string IdProdutoPos;
    std::string CodPontoVenda;
    int IdPontoVenda = 0;
};

struct TDadosAuth {
    std::string Token;  // never logged
    std::string ProductId;
};

/// The exchange's result.
struct TDadosRetornoPos {
    bool Erro = false;
    std::string HDIDVenda;
    double PaidAmount = 0;
    std::string NameBase, Name, TEFType, TEFAutorizacao, TEFRede, TEFCartao, TEFRedeStr, TEFCartaoStr;
    std::string Msg;
    std::string Status;
    bool PagtoConcluido = false;
    int Parcelas = 0;
};

/// One HTTP answer.
struct TRespostaHttp {
    long Status = 0;
    std::string StatusText;
    std::string Body;
};

/// The text of a "comandaStatus" ("11 Em Aberto"...; "Sem Retorno" for others).
std::string TextoStatusPos(const std::string &status);
/// An amount as the shortest decimal text with "." (12.5 -> "12.5").
std::string PrecoPos(double valor);

/// The four requests, over libcurl with TLS verified. Every method may run
/// on any thread; the result is guarded by a lock.
class TTerminalPagamento {
public:
    explicit TTerminalPagamento(TPosControleConfig config);

    /// Stores a product id learnt from the service in the point of sale.
    std::function<void(const std::string &)> OnGravaIdProduto;

    void Inicia(const TDadosPagto &dados);
    bool BuscaToken();
    bool BuscaIdProduto();
    bool EnviarVenda();
    /// One status query; true when it was answered with 200.
    bool BuscaStatusVenda();
    /// Sends the order's deletion; true when the service answered 200.
    bool CancelaVenda(bool ACancelamentoInterno);

    TDadosRetornoPos Retorno() const;
    void AlteraRetorno(const std::function<void(TDadosRetornoPos &)> &f);
    const TDadosPagto &DadosVenda() const { return m_venda; }
    /// The order JSON (with "action":"delete" for the cancellation).
    std::string PedidoJson(bool excluir) const;

private:
    TRespostaHttp envia(const std::string &metodo, const std::string &caminho, const std::string &corpo,
                        const std::string &tipo, bool comToken, const std::string &aceita);
    static std::string falha(const TRespostaHttp &r);
    /// Records a failure in the reply (the caller holds m_mutex); false.
    bool Falhou(std::string mensagem);

    TPosControleConfig m_config;
    TDadosPagto m_venda;
    mutable std::mutex m_mutex;  // guards m_auth and m_retorno
    TDadosAuth m_auth;
    std::string vChavePrimaria;  // the subscription key in use; never logged
    TDadosRetornoPos m_retorno;
};

} // namespace zel::checkout

#pragma once

#include "payments/tef/tef_arquivo.h"
#include "payments/tef/tef_tipos.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {
class Clock;
}

namespace zel::tef {

/// A request being built: each setter stores the property and writes its
/// field into the file object.
class TZarTEFDReq {
public:
    TZarTEFArquivo Conteudo;

    void Clear();
    void SetHeader(const std::string &v);
    void SetID(int v);
    void SetDocumentoVinculado(const std::string &v); // digits only
    void SetValorTotal(double v);
    void SetMoeda(int v);                                // "0" is written
    void SetCMC7(const std::string &v);
    void SetTipoPessoa(char v);
    void SetDocumentoPessoa(const std::string &v);
    void SetDataCheque(double v);
    void SetRede(const std::string &v);
    void SetNSU(const std::string &v);                   // trimmed
    void SetCodigoAutorizacaoTransacao(const std::string &v); // trimmed
    void SetDataHoraTransacaoComprovante(double v);      // 022-000 + 023-000
    void SetFinalizacao(const std::string &v);
    void SetBanco(const std::string &v);
    void SetAgencia(const std::string &v);
    void SetAgenciaDC(const std::string &v);
    void SetConta(const std::string &v);
    void SetContaDC(const std::string &v);
    void SetCheque(const std::string &v);
    void SetChequeDC(const std::string &v);
    /// Any other field (the data module's hook, the Auttar client).
    void GravaInformacao(int identificacao, int sequencia, const std::string &valor)
    {
        Conteudo.GravaInformacao(identificacao, sequencia, valor);
    }

    std::string Header;
    int ID = 0;
    std::string DocumentoVinculado;
    double ValorTotal = 0;
    int Moeda = 0;
    char TipoPessoa = 'F';
};

struct TZarTEFRespParcela {
    double Vencimento = 0;
    double Valor = 0;
    std::string NSUParcela;
};

struct TZarTEFRespNFCeSAT {
    std::string CodCredenciadora, Autorizacao, Bandeira, CNPJCredenciadora, DonoCartao, DataExpiracao,
        UltimosQuatroDigitos;
};

/// An answer of a TEF client turned into named properties. The base class
/// reads only the internal 899 fields; each client kind reads its own
/// answers (ConteudoToProperty).
class TZarTEFDResp {
public:
    explicit TZarTEFDResp(Clock *relogio = nullptr);
    virtual ~TZarTEFDResp() = default;
    TZarTEFDResp(const TZarTEFDResp &) = default;
    TZarTEFDResp &operator=(const TZarTEFDResp &) = default;

    virtual std::unique_ptr<TZarTEFDResp> Clone() const { return std::make_unique<TZarTEFDResp>(*this); }
    virtual void ConteudoToProperty();
    virtual bool TransacaoAprovada() const { return Sucesso; }
    virtual void Clear();
    /// Copies lines and properties, then reads the lines again.
    void Assign(const TZarTEFDResp &outra);
    /// Clear, load the file, read the lines.
    void LeArquivo(const std::filesystem::path &arquivo);

    void SetIndiceFPG_ECF(const std::string &v);
    void SetOrdemPagamento(int v);
    void SetCNFEnviado(bool v);
    void SetCNFEmAndamento(bool v);

    TZarTEFArquivo Conteudo;

    std::string Header;
    int ID = 0;
    std::string DocumentoVinculado;
    double ValorTotal = 0;
    int Moeda = 0;
    std::string CMC7;
    char TipoPessoa = ' ';
    std::string DocumentoPessoa;
    double DataCheque = 0;
    std::string StatusTransacao;
    std::string Rede;
    std::string CodigoBandeiraPadrao;
    std::string Bin;
    int TipoTransacao = 0;
    std::string NSU;
    std::string CodigoAutorizacaoTransacao;
    int NumeroLoteTransacao = 0;
    double DataHoraTransacaoHost = 0;
    double DataHoraTransacaoLocal = 0;
    int TipoParcelamento = 0;
    TZarTEFRespParceladoPor ParceladoPor = TZarTEFRespParceladoPor::parcNenhum;
    int QtdParcelas = 0;
    double DataHoraTransacaoComprovante = 0;
    double DataPreDatado = 0;
    std::string NSUTransacaoCancelada;
    double DataHoraTransacaoCancelada = 0;
    std::string Finalizacao;
    int QtdLinhasComprovante = 0;
    std::string TextoEspecialOperador;
    std::string TextoEspecialCliente;
    std::string Autenticacao;
    std::string Banco, Agencia, AgenciaDC, Conta, ContaDC, Cheque, ChequeDC;
    std::string NomeAdministradora;
    std::string Instituicao;
    std::string Trailer;
    TZarTEFRespNFCeSAT NFCeSAT;
    double Saque = 0;
    double Desconto = 0;
    bool Debito = false;
    bool Credito = false;
    TZarTEFRespTipoOperacao TipoOperacao = TZarTEFRespTipoOperacao::opOutras;
    bool Sucesso = false;
    bool Confirmar = false;
    std::vector<std::string> ImagemComprovante1aVia;
    std::vector<std::string> ImagemComprovante2aVia;
    std::vector<TZarTEFRespParcela> Parcelas;

    // Internal fields (899-xxx) and the component's bookkeeping.
    bool CNFEnviado = false;
    /// The confirmation was handed to the manager and its outcome is not
    /// known yet (899-004 "S"): a crash leaves the card confirmed at the
    /// manager, so the next start confirms it again and never undoes it.
    bool CNFEmAndamento = false;
    std::string IndiceFPG_ECF;
    int OrdemPagamento = 0;
    int IdPagamento = 0;
    int IdRespostaFiscal = 0;
    std::string SerialPOS;
    std::string Estabelecimento;
    std::string ArqBackup;
    std::string ArqRespPendente;
    bool ViaClienteReduzida = false;
    TZarTEFDTipo TipoGP = TZarTEFDTipo::gpNenhum;

protected:
    /// Reads one 899 field; false when the line is not one.
    bool ProcessarTipoInterno(const TZarTEFLinha &linha);
    int anoAtual() const;
    void limparPropriedades();

    Clock *m_relogio;
};

/// The answer of a file-exchange TEF manager.
class TZarTEFDRespTXT : public TZarTEFDResp {
public:
    using TZarTEFDResp::TZarTEFDResp;
    std::unique_ptr<TZarTEFDResp> Clone() const override { return std::make_unique<TZarTEFDRespTXT>(*this); }
    void ConteudoToProperty() override;
    /// Status 0 (also "00") or "P1".
    bool TransacaoAprovada() const override;
};

/// The approved answers of the current sale, in the order of approval.
class TZarTEFDRespostasPendentes {
public:
    double SaldoAPagar = 0;

    int Count() const { return static_cast<int>(m_itens.size()); }
    bool empty() const { return m_itens.empty(); }
    TZarTEFDResp &operator[](int i) { return *m_itens.at(static_cast<std::size_t>(i)); }
    const TZarTEFDResp &operator[](int i) const { return *m_itens.at(static_cast<std::size_t>(i)); }
    void Add(std::unique_ptr<TZarTEFDResp> resp) { m_itens.push_back(std::move(resp)); }
    void Clear() { m_itens.clear(); }

    /// Sum of (ValorTotal - Saque), two decimals halves to even.
    double TotalPago() const;
    /// Minus the sum of Desconto.
    double TotalDesconto() const;
    /// SaldoAPagar minus what the responses not yet registered pay.
    double SaldoRestante() const;

private:
    std::vector<std::unique_ptr<TZarTEFDResp>> m_itens;
};

} // namespace zel::tef

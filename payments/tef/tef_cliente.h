#pragma once

#include "payments/tef/tef_resp.h"
#include "payments/tef/tef_tipos.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zel::tef {

class TZarTEFD;

/// Base of every TEF client: its request and answer, its files, its
/// initialization and request sequence, and the TEF operations over the
/// file exchange with a TEF manager program (write the request under a
/// temporary name, rename it, await the status file, then the answer).
class TZarTEFDClass {
public:
    TZarTEFDClass(TZarTEFD &owner, TZarTEFDTipo tipo, std::string nome);
    virtual ~TZarTEFDClass();
    TZarTEFDClass(const TZarTEFDClass &) = delete;
    TZarTEFDClass &operator=(const TZarTEFDClass &) = delete;

    // Settings.
    std::string ArqReq, ArqResp, ArqSTS, ArqTemp, GPExeName;
    int EsperaSTS = 7;
    bool AutoAtivarGP = true;
    int NumVias = 2;
    std::string ArqLOG;
    bool LogDebug = false;
    bool Habilitado = false;

    TZarTEFDTipo Tipo() const { return m_tipo; }
    const std::string &Nome() const { return m_nome; }
    bool Inicializado() const { return m_inicializado; }
    bool AguardandoResposta() const { return m_aguardando; }
    int IDSeq() const { return m_idSeq; }
    TZarTEFDReq &Req() { return m_req; }
    TZarTEFDResp &Resp() { return *m_resp; }
    /// True for the clients that exchange files with a manager program.
    virtual bool EhTXT() const { return true; }

    // Operations the component calls.
    virtual void Inicializar();
    virtual void DesInicializar();
    virtual void ATV();
    virtual bool ADM();
    virtual bool CRT(double valor, const std::string &indiceFPG_ECF, const std::string &documentoVinculado,
                     int moeda);
    virtual bool CDP(const std::string &entidadeCliente, std::string &resposta);
    virtual void CNF(const std::string &rede, const std::string &nsu, const std::string &finalizacao,
                     const std::string &documentoVinculado);
    virtual void NCN(const std::string &rede, const std::string &nsu, const std::string &finalizacao, double valor,
                     const std::string &documentoVinculado);
    /// Cancels the transaction of the current answer; true when approved.
    virtual bool CNC();
    /// CNF of a pending response. Its backup (when it has one) first says,
    /// flushed to disk, that the confirmation is on its way: once the
    /// request is out the manager may hold it confirmed, so a crash before
    /// the outcome is known must make the next start confirm it again, not
    /// undo it. Ends with `CNFEnviado` set (the backup is not rewritten).
    void ConfirmarResposta(TZarTEFDResp &resp);

    // Steps (Part of the protocol; public for the component and the tests).
    virtual void IniciarRequisicao(const std::string &header, int id = 0);
    virtual void CompletarRequisicao() {}
    virtual void FinalizarRequisicao();
    virtual bool RespostaConfere();
    virtual void LerRespostaRequisicao();
    virtual void FinalizarResposta(bool apagarArqResp);
    virtual void CopiarResposta();
    virtual void ProcessarResposta();
    virtual bool ProcessarRespostaPagamento(const std::string &indiceFPG_ECF, double valor);
    virtual void VerificarRequisicaoIniciada();
    virtual void ImprimirRelatorio();
    virtual void ConfirmarPendentesNaInicializacao();
    virtual void ValidarPagamento(double valor);
    static bool EhTransacaoPagamento(const std::string &header);
    virtual void AtivarGP();
    virtual void VerificaAtivo();
    virtual void VerificarTransacoesPendentesClass(bool verificarCupom);
    virtual void CancelarTransacoesPendentesClass();
    virtual void ConfirmarTransacoesAnteriores();
    void VerificaInicializado();
    void GravaLog(const std::string &linha) const;

    /// This client's backup files, sorted by name.
    std::vector<std::filesystem::path> ListarBackups() const;
    /// Sets the file names and manager program of a TEF folder.
    virtual void DefinirPastaTef(const std::filesystem::path &pasta);
    /// Sets the default files under a root folder (the "C:\" of the
    /// manager's installation).
    virtual void DefinirPadroes(const std::filesystem::path &raiz) = 0;

    /// Writes the log line (TEF log and daily log) naming network, NSU and
    /// value of a pending transaction whose settling is given up for now.
    void desistir(const TZarTEFDResp &resp, const std::string &acao, const std::exception &e) const;
    /// What the host says of a pending approved card: 1 its sale keeps it,
    /// 0 it does not, -1 no answer (no host, not a payment, or it raised).
    int mantidaPeloHost(const TZarTEFDResp &resp) const;
    /// Hands the vouchers of a card its host's sale keeps to the host's
    /// printer handler: the stopped run never printed them.
    void emiteViasMantida(const TZarTEFDResp &resp);
    /// Same transaction: network, NSU, finalization and value.
    bool mesmaTransacao(const TZarTEFDResp &a, const TZarTEFDResp &b) const;
    std::unique_ptr<TZarTEFDResp> CriarResposta() const;

protected:
    virtual bool MostrarMensagemNCN() const { return true; }
    void aguardarArquivo(const std::string &arquivo, std::int64_t prazoMs, bool comPrazo);

    TZarTEFD &m_tefd;
    TZarTEFDTipo m_tipo;
    std::string m_nome;
    bool m_inicializado = false;
    bool m_aguardando = false;
    int m_idSeq = 0;
    bool m_salvarArquivoBackup = true;
    int m_desfeitas = 0; // transactions the last settling cancelled or did not confirm
    TZarTEFDReq m_req;
    std::unique_ptr<TZarTEFDResp> m_resp;
};

/// Base of the file-exchange clients: answers are TZarTEFDRespTXT.
class TZarTEFDClassTXT : public TZarTEFDClass {
public:
    using TZarTEFDClass::TZarTEFDClass;
};

class TZarTEFDDial : public TZarTEFDClassTXT {
public:
    TZarTEFDDial(TZarTEFD &owner, const std::filesystem::path &raiz);
    void DefinirPadroes(const std::filesystem::path &raiz) override;
};

class TZarTEFDAuttar : public TZarTEFDClassTXT {
public:
    TZarTEFDAuttar(TZarTEFD &owner, const std::filesystem::path &raiz);
    void DefinirPadroes(const std::filesystem::path &raiz) override;
    void FinalizarRequisicao() override;
    void CancelarTransacoesPendentesClass() override;

protected:
    bool MostrarMensagemNCN() const override { return false; }
};

class TZarTEFDCliSitefModular : public TZarTEFDClassTXT {
public:
    TZarTEFDCliSitefModular(TZarTEFD &owner, const std::filesystem::path &raiz);
    void DefinirPadroes(const std::filesystem::path &raiz) override;
    void DefinirPastaTef(const std::filesystem::path &pasta) override;
};

} // namespace zel::tef

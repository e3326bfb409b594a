#pragma once

#include "common/db/connection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zel::net {
class TServerListener;
}

namespace zel {

/// Where the invoice service listens: the local machine, port 2525. One
/// setting per process, shared with the payment screen's reconnection;
/// tests point it at their own service.
std::string InvoiceServiceHost();
void SetInvoiceServiceHost(std::string host);
std::uint16_t InvoiceServicePort();
void SetInvoiceServicePort(std::uint16_t port);

/// The sale screen's handler of the invoice answer (True: the invoice went
/// through). Called on the listener's thread; empty by default.
using TRetornoNota = std::function<void(bool)>;
void SetRetornoNota(TRetornoNota callback);

/// The checkout's local database: DADOS/ZELOFF.FDB under the home folder
/// (beside the program unless relocated).
std::filesystem::path LocalDatabasePath();

/// Why the invoice answer of sale `movimentoId` could not be stored (the
/// database refused the writing: a full disk, most often), empty when its
/// last answer was stored or none came. Kept for the process, so that the
/// sale screen never finishes such a sale without its note: it waits, and
/// its next answer (the invoice service keeps it) settles it.
std::string RespostaNaoGravada(int movimentoId);

/// `NFE.STATUSNFE` of an answer whose note was sent and may be at the tax
/// authority, which could not yet say: the sale waits for the answer.
inline constexpr int kStatusNFeAguardandoSefaz = 3;

/// The highest number the invoice service keeps for the series of the sale
/// `movimentoId`, as the last answer stored for that sale said it (a
/// refusal of its number carries "UltimoNumeroUsado"); empty when that
/// answer said none (a service of an earlier release) or came for another
/// sale.
std::string UltimoNumeroUsadoNaRecusa(int movimentoId);

/// The connection data module: the local database (`Conexao`, opened by the
/// sale screen), the back-office database (`ConexaoRetaguarda`, opened by
/// whoever sets its path), the link to the invoice service (`Listenner`)
/// and the handling of its answer, and the sales upload of the sync agent.
///
/// The invoice answer is stored from the listener's thread through an
/// attachment of its own, so it never shares `Conexao` with the main thread.
class TDMConexao {
public:
    /// Creates the listener towards the invoice service and starts it; sets
    /// the local database's path without connecting.
    TDMConexao();
    /// Terminates and destroys the listener (waiting for its thread), then
    /// closes the attachments.
    ~TDMConexao();
    TDMConexao(const TDMConexao &) = delete;
    TDMConexao &operator=(const TDMConexao &) = delete;

    /// The local database. Its parameters may be changed until it is opened.
    db::Connection &Conexao() { return m_conexao; }
    db::ConnectionParams &ConexaoParams() { return m_conexaoParams; }
    /// Opens the local database (nothing when it is open).
    void Conectar();

    /// The back-office database; its path is set at run time.
    db::Connection &ConexaoRetaguarda() { return m_retaguarda; }
    db::ConnectionParams &ConexaoRetaguardaParams() { return m_retaguardaParams; }
    void ConectarRetaguarda();

    /// The command client to the invoice service (owned). The payment
    /// screen may put a new one in its place.
    net::TServerListener *Listenner() const { return m_listenner.get(); }
    void SetListenner(std::unique_ptr<net::TServerListener> listener);

    /// The point of sale the back office is asked about.
    const std::string &CodPontoVenda() const { return m_codPontoVenda; }
    void SetCodPontoVenda(std::string code) { m_codPontoVenda = std::move(code); }

    /// Stores the invoice service's answer ("DadosNotaEnviada") in the
    /// sale's `NFE` row and answers whether the invoice went through:
    /// authorized (100, 150) or issued in offline contingency. A rejected or
    /// failed answer is stored too and answers False; an answer without a
    /// status code is a failure. Any error is logged and answers False.
    /// Callable from any thread. An answer that says the note awaits the
    /// authority ("AguardandoSefaz") is stored with `kStatusNFeAguardandoSefaz`.
    bool VerificaNotaEnviada(const std::string &DadosRetono);

    /// The sales upload: the next batch of at most 100 finished sales not
    /// yet integrated, their items, payments, invoices and cash sessions,
    /// as one compact JSON object {"dados":[...]}.
    std::string EnviaVendas();
    void EnviaVendas(std::string &_Stream) { _Stream = EnviaVendas(); }

    bool TemDados() const { return true; }

    /// Marks integrated the sales of the last upload that the back office
    /// holds (a TMOV row with an IDMOV above zero for this point of sale's
    /// company). Raises when the back office's commit fails.
    void VerificaVendaIntegrada();

private:
    void onListener(const std::string &command, const std::string &payload);
    std::string pendingBatch();
    db::Connection &answerConnection();

    db::ConnectionParams m_conexaoParams;
    db::Connection m_conexao;
    db::ConnectionParams m_retaguardaParams;
    db::Connection m_retaguarda;

    // The attachment that stores invoice answers; one thread at a time.
    std::mutex m_answerMutex;
    db::Connection m_answerConexao;

    std::unique_ptr<net::TServerListener> m_listenner;
    std::string m_codPontoVenda;
    // The batch of the last upload; absent before the first one.
    std::unique_ptr<std::string> m_lastBatch;
};

} // namespace zel

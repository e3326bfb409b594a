#pragma once

#include "common/log/rate_limited_notice.h"
#include "common/net/server.h"
#include "invoice_service/caixas_atendidos.h"
#include "invoice_service/nfce_componente.h"
#include "invoice_service/notas_autorizadas.h"
#include "invoice_service/reply.h"
#include "invoice_service/service_settings.h"
#include "common/util/datetime.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zel::cobrel {

/// The invoice service: a TCP command server on 127.0.0.1 (port 2525 by
/// default) that answers every "EnviaNFCe" (any letter case, no ";"
/// argument) with one "DadosNotaEnviada" frame, followed, as after every
/// request, by the server's echo. The sale becomes an NFC-e with the one NF-e
/// component, which two requests never use at once: a service-wide lock is
/// held while EnviarNFCe runs, and the reply is written after it is released.
class TServiceNota {
public:
    static constexpr const char *kComandoEnvio = "EnviaNFCe";
    static constexpr const char *kComandoResposta = "DadosNotaEnviada";

    TServiceNota(TServiceSettings settings, std::filesystem::path homeFolder,
                 std::unique_ptr<INFCeComponente> componente);
    ~TServiceNota();
    TServiceNota(const TServiceNota &) = delete;
    TServiceNota &operator=(const TServiceNota &) = delete;

    /// Lays out the home folder (NFCe, Docs, Log, and SchemasNFe pointing at
    /// the schema package of the settings when it has none) and starts
    /// listening. Throws when the port cannot be opened.
    void ServiceStart();
    /// Disconnects every client and stops listening; logs the count of
    /// refusals still held back.
    void ServiceStop();
    /// The port listened on (the bound one after start).
    std::uint16_t Port() const;

    /// The whole handling of one sale: sale JSON in, reply JSON out. Never
    /// throws: every failure becomes a reply. Callers serialise it.
    std::string EnviarNFCe(const std::string &DadosVenda);

private:
    void ServerExecute(const net::PClientStruct &client, const std::string &command, std::string &payload);
    enum class Situacao { Operando, Indisponivel, FalhaLocal };
    /// Status probe: Operando when the tax authority answers that it is in
    /// operation; Indisponivel when it does not answer, fails or is out of
    /// operation (contingency); FalhaLocal, with `motivo`, when the probe
    /// failed before anything was sent. Every outcome but the first is logged.
    Situacao VerificarStatusServico(std::string &motivo);
    /// The situation query after a send without a final answer: true when
    /// the note is authorized (its protocol is then in the document);
    /// otherwise `cStat` and `xMotivo` hold the authority's answer (0 and
    /// empty when none came).
    /// `outroDocumento`: the key is authorised for another document than
    /// the one held; `erro`: why the query failed (then `cStat` is 0).
    bool consultarSituacao(int &cStat, std::string &xMotivo, bool &outroDocumento, std::string &erro);

    /// Where a sale's notes are kept, and which sale this is.
    struct TEnvioGuardado {
        const TNotasAutorizadas &autorizadas;
        std::string chave;
        TIdentidadeVenda venda;
    };
    /// A new note: probe, generate, sign, validate, keep it as sent, send.
    std::string emitir(const TEnvioGuardado &envio);
    /// The note kept as sent, loaded again: asked of the authority first.
    std::string reenviar(const TEnvioGuardado &envio);
    std::string enviarAssinada(const TDadosDocumento &assinado, bool jaEnviada);
    TDadosDocumento dadosDocumento();
    std::string falhaGeracao(const std::string &mensagem);
    std::string numeroUsado(const sale::TNota &nota, const std::string &chave, const TNotasAutorizadas &autorizadas);

    TServiceSettings m_settings;
    std::filesystem::path m_home;
    TCaixasAtendidos m_caixas;
    /// The refusals of connections of accounts this service does not serve:
    /// any local program can send them as fast as they are answered, so the
    /// first few of each minute are logged and the rest counted.
    RateLimitedNotice m_recusas;
    std::unique_ptr<INFCeComponente> NFCe;
    std::unique_ptr<net::TServer> FServer;
    std::mutex m_requestLock;
    /// The id of the sale being served: the answer names it ("MovimentoId");
    /// the note's numeric code is not always the id.
    int m_movimentoId = 0;
    bool m_guardar = false;  ///< emitir answered a note that stands: authorised, or offline
    bool m_guardarNoDisco = false; ///< the note is the authority's: its reply must outlive a power cut
    bool m_manterPendente = false; ///< the note's answer is still unsettled: its sent record stays
    /// When the service entered offline contingency (its first offline note
    /// since the last normal one); the dhCont of every offline note until a
    /// note is authorised normally again.
    std::optional<TDateTime> m_inicioContingencia;
};

/// Makes <home>/SchemasNFe a link to the schema package when the home folder
/// has no such entry and a package is set; creates NFCe, Docs and Log.
void PrepararPastaServico(const std::filesystem::path &homeFolder, const std::filesystem::path &schemaPackage);

} // namespace zel::cobrel

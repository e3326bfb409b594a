#include "invoice_service/service_nota.h"

#include "invoice_service/schema_package.h"

#include "common/fault/fault_point.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/util/text.h"
#include "invoice_service/notas_autorizadas.h"
#include "invoice_service/reply.h"
#include "invoice_service/sale_document.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/webservices/http_openssl.h"

#include <algorithm>
#include <system_error>

namespace zel::cobrel {

using namespace zel::nfe;

namespace {

constexpr const char *kJustificativaContingencia = "Problemas técnicos ou internet inativa";
constexpr std::size_t kTamanhoChave = 44;
// The authority's answers about a number it already holds: this very key
// (204), or another key (539); and the key it does not know (217).
constexpr int kDuplicidade = 204;
constexpr int kDuplicidadeOutraChave = 539;
constexpr int kNaoConsta = 217;
// The checkout's link and the module library's, with room to spare.
constexpr std::size_t kLinksMantidos = 4;
// The refusals logged whole per interval; the rest are counted.
constexpr std::chrono::seconds kIntervaloRecusas{60};
constexpr std::size_t kRecusasPorIntervalo = 10;

bool mesmoComando(const std::string &a, const char *b)
{
    const std::string_view other(b);
    if (a.size() != other.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = other[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

/// The date and time the log lines of the issuing carry in their text.
std::string agoraTexto()
{
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", Now());
}

std::string chaveDoId(const std::string &id)
{
    return id.size() > kTamanhoChave ? id.substr(id.size() - kTamanhoChave) : id;
}

std::string mensagemDe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Erro desconhecido";
    }
}

/// Why a normal note whose answer was lost is not answered as authorised:
/// the situation query did not settle it.
std::string motivoRespostaPerdida(const std::string &chave, const std::string &erro, int cStat,
                                  const std::string &xMotivo)
{
    std::string motivo = "A resposta da SEFAZ à autorização se perdeu (" + erro
                         + ") e a consulta da chave não confirmou a autorização";
    motivo += cStat > 0 ? " (" + std::to_string(cStat) + " - " + xMotivo + ")" : std::string(" (sem resposta)");
    return motivo + ": a NFC-e " + chave + " pode ter sido autorizada; consulte-a na SEFAZ antes de enviá-la de novo.";
}

/// What the cashier and the log read while a note may be at the authority
/// and the authority cannot say: the sale waits, and is settled when the
/// authority answers again.
std::string motivoAguardando(const std::string &chave, const std::string &erro, int cStat = 0,
                             const std::string &xMotivo = {})
{
    const std::string detalhe = cStat > 0 ? std::to_string(cStat) + " - " + xMotivo
                                : erro.empty() ? std::string("sem resposta")
                                               : erro;
    return "NFC-e " + chave + " enviada, aguardando a resposta da SEFAZ (" + detalhe
           + "): a venda será concluída quando a SEFAZ responder; a nota não será assinada outra vez.";
}

/// Why a note sent before, found again with its sale, is not answered as
/// authorised: the authority did not answer the situation query, holds the
/// key for another document, or holds it in another state.
std::string motivoNaoResolvida(const std::string &chave, const std::string &erro, int cStat,
                               const std::string &xMotivo, bool outroDocumento)
{
    if (outroDocumento)
        return "A SEFAZ tem a NFC-e " + chave
               + " autorizada com outro conteúdo (o protocolo não confere com o documento guardado); consulte-a na "
                 "SEFAZ.";
    if (cStat == 0)
        return "A NFC-e " + chave + " já foi enviada e a consulta da sua situação na SEFAZ falhou ("
               + (erro.empty() ? std::string("sem resposta") : erro)
               + "): envie a venda de novo quando a SEFAZ responder; a nota não será assinada outra vez.";
    return "A NFC-e " + chave + " já foi enviada e a SEFAZ responde " + std::to_string(cStat) + " - " + xMotivo
           + "; consulte-a na SEFAZ.";
}

/// The id a sale's JSON names, when it is an object with a numeric "Id"
/// that the sale reader could not take as a whole; 0 otherwise.
int idDaVenda(const std::string &json)
{
    try {
        const auto tree = json::StrToBasicJson(json);
        if (!tree || tree->JsonType() != json::TJSonType::jtObject)
            return 0;
        for (std::size_t i = 0; i < tree->Count(); ++i) {
            const json::TBasicJson &membro = tree->Child(i);
            if (membro.Key() != "Id")
                continue;
            const double id = membro.AsNumber();
            return id >= 1 && id <= 2147483647.0 && id == static_cast<double>(static_cast<int>(id))
                       ? static_cast<int>(id)
                       : 0;
        }
    } catch (const std::exception &) {
    }
    return 0;
}

// A message that quotes the sale's fields or the tax authority's answer
// (a validation's list of faults, a refusal's reason) goes into the log as
// one line of bounded length: neither peer can forge lines there.
std::string textoExterno(const std::string &mensagem)
{
    constexpr std::size_t kBytes = 4 * kErrorTextLogBytes;
    return PeerText(mensagem, kBytes);
}

} // namespace

void PrepararPastaServico(const std::filesystem::path &homeFolder, const std::filesystem::path &schemaPackage)
{
    std::error_code ec;
    for (const char *folder : {"NFCe", "Docs", "Log"})
        std::filesystem::create_directories(homeFolder / folder, ec);
    // The notes hold customers' names and CPFs, and the log what the sales
    // were: only the service's account and its group reach them, whatever
    // the umask it was started with.
    for (const char *folder : {"NFCe", "Docs", "Log"})
        std::filesystem::permissions(homeFolder / folder, std::filesystem::perms::owner_all |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::replace, ec);
    const auto schemas = homeFolder / "SchemasNFe";
    if (!schemaPackage.empty() && !std::filesystem::exists(std::filesystem::symlink_status(schemas, ec)))
        std::filesystem::create_directory_symlink(std::filesystem::absolute(schemaPackage, ec), schemas, ec);
}

TServiceNota::TServiceNota(TServiceSettings settings, std::filesystem::path homeFolder,
                           std::unique_ptr<INFCeComponente> componente)
    : m_settings(std::move(settings)), m_home(std::move(homeFolder)), m_caixas(m_settings.caixas, m_home),
      m_recusas(kIntervaloRecusas, kRecusasPorIntervalo),
      NFCe(std::move(componente)),
      FServer(std::make_unique<net::TServer>())
{
    FServer->SetBindAddress("127.0.0.1");
    FServer->SetPort(m_settings.port);
    // The checkout keeps its link open between sales, however far apart:
    // the oldest few links are never closed for being idle. Any local
    // program reaches this port, so idle links past those are closed after
    // the idle time-out, or they could hold every connection for ever.
    net::ServerLimits limits;
    limits.idleKept = kLinksMantidos;
    // Every peer is this machine: a cap per address would be shared by the
    // checkout and whoever floods the port. The short time to open a link
    // and the oldest unopened connection going first keep it served.
    limits.maxPerPeer = 0;
    FServer->SetServerLimits(limits);
    // Whose each connection is, asked of the kernel as it is accepted.
    FServer->SetOwnerLookup(true);
    FServer->SetOnExecute([this](const net::PClientStruct &client, const std::string &command, std::string &payload) {
        ServerExecute(client, command, payload);
    });
}

TServiceNota::~TServiceNota()
{
    FServer->Stop();
    m_recusas.flush();
}

void TServiceNota::ServiceStart()
{
    PrepararPastaServico(m_home, m_settings.schemaPackage);
    FServer->Start();
}

void TServiceNota::ServiceStop()
{
    FServer->Stop();
    m_recusas.flush();
}

std::uint16_t TServiceNota::Port() const
{
    return FServer->Port();
}

void TServiceNota::ServerExecute(const net::PClientStruct &client, const std::string &command, std::string &payload)
{
    if (!mesmoComando(command, kComandoEnvio))
        return;
    // Only the checkouts this service serves get notes issued, kept and
    // counted in their series: the kernel said whose the client's socket
    // was when its connection was accepted.
    bool loopback = false;
    const std::optional<uid_t> dono = net::LoopbackClientOwner(*client, loopback);
    if (const std::string recusa = m_caixas.Recusa(loopback ? dono : std::nullopt); !recusa.empty()) {
        m_recusas.log("\r\n" + agoraTexto() + "\r\n" + recusa);
        FServer->Write(client, kComandoResposta, resposta::ClienteRecusado(idDaVenda(payload), recusa));
        return;
    }
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        reply = EnviarNFCe(payload);
    }
    // The note may be authorised and kept while the checkout never hears of
    // it: the checkout sends the sale again and gets the kept reply.
    ZEL_FAULT_POINT("cobrel.before-reply");
    FServer->Write(client, kComandoResposta, reply);
}

std::string TServiceNota::EnviarNFCe(const std::string &DadosVenda)
{
    std::unique_ptr<sale::TNota> nota;
    try {
        nota = LerNota(DadosVenda);
    } catch (...) {
        return resposta::FalhaJson(idDaVenda(DadosVenda));
    }
    // A sale sent again after its note was authorised or issued offline
    // (its reply lost with a crash or a dropped link) gets that note, never
    // a second document with the same number; another sale with that number
    // gets nothing of it.
    m_movimentoId = nota->Id;
    const TNotasAutorizadas autorizadas(m_home / "NFCe" / "Autorizadas");
    const std::string chave = TNotasAutorizadas::Chave(*nota);
    const TIdentidadeVenda venda = TNotasAutorizadas::Identidade(*nota);
    if (auto guardada = autorizadas.Resposta(chave)) {
        if (guardada->venda.Mesma(venda)) {
            WriteLog("\r\n" + agoraTexto() + "\r\nVenda já emitida (" + chave + "): enviada a resposta guardada.");
            return guardada->resposta;
        }
        return numeroUsado(*nota, chave, autorizadas);
    }
    // A note sent whose answer never came back (the service died meanwhile):
    // the same sale settles that note; another sale cannot take its number.
    const std::optional<TNotaPendente> pendente = autorizadas.Pendente(chave);
    if (pendente && !pendente->venda.Mesma(venda))
        return numeroUsado(*nota, chave, autorizadas);
    if (const std::string aviso = AvisoPacoteSchemas(m_home / "SchemasNFe"); !aviso.empty()) {
        WriteLog(aviso);
        return resposta::SemSchemas(nota->Id);
    }

    try {
        TConfiguracoesNFe &conf = NFCe->Configuracoes();
        ConfigurarNFCe(conf, *nota, m_home);
        try {
            CarregarCertificadoNFCe(conf, *nota, m_settings.criptBin);
            // Faults of our own certificate are no reason for contingency:
            // a note signed with it would be refused all the same.
            if (TDFeSSL *ssl = conf.SSL()) {
                ssl->VerificarValidade(TDateTime(Now()));
                ssl->ValidarCNPJCertificado(nota->FilialCnpj);
            }
        } catch (...) {
            const std::string mensagem = mensagemDe(std::current_exception());
            WriteLog("\r\n" + agoraTexto() + "Erro ao Gerar / Assinar / Validar o XML \r\n" + textoExterno(mensagem));
            return resposta::FalhaCertificado(nota->Id, mensagem);
        }
        if (pendente) {
            NFCe->CarregarAssinada(pendente->xml);
        } else {
            TContextoNFCe contexto;
            contexto.ambiente = conf.WebServices.Ambiente;
            contexto.versao = conf.Geral.VersaoDF;
            contexto.agora = TDateTime(Now());
            contexto.respTec = m_settings.respTec;
            PreencherNFCe(*nota, contexto, NFCe->NovaNota());
        }
    } catch (...) {
        return resposta::ErroDados(nota->Id, mensagemDe(std::current_exception()));
    }
    m_guardar = m_guardarNoDisco = m_manterPendente = false;
    const TEnvioGuardado envio{autorizadas, chave, venda};
    std::string reply = pendente ? reenviar(envio) : emitir(envio);
    if (m_guardar) {
        try {
            autorizadas.Guarda(chave, venda, reply, m_guardarNoDisco);
        } catch (const std::exception &e) {
            // The checkout still gets its note; only a second sending of
            // this sale would not find it (its pending record stays, so it
            // is asked of the authority, never signed again).
            m_manterPendente = true;
            WriteLog("\r\n" + agoraTexto() + "\r\nNFC-e emitida, mas a resposta não foi guardada: \r\n" + e.what());
        }
    }
    // Removed only once the kept reply stands: between the two a crash
    // leaves both, and the kept reply is looked up first.
    if (!m_manterPendente)
        autorizadas.RemovePendente(chave);
    return reply;
}

std::string TServiceNota::numeroUsado(const sale::TNota &nota, const std::string &chave,
                                      const TNotasAutorizadas &autorizadas)
{
    // The highest number kept for the series goes with the refusal: a
    // checkout put back far (a restored database) takes the number after it
    // at once, rather than one refusal per number.
    std::string ultimo;
    try {
        ultimo = std::to_string(
            autorizadas.UltimoNumero(TNotasAutorizadas::Serie(nota), std::stoll(chave.substr(chave.rfind('-') + 1))));
    } catch (const std::exception &e) {
        WriteLog("\r\n" + agoraTexto() + "\r\nNão foi possível ler o último número guardado da série: " + e.what());
    }
    WriteLog("\r\n" + agoraTexto() + "\r\nVenda " + std::to_string(nota.Id) + " recusada: o número (" + chave
             + ") já foi usado por outra venda" + (ultimo.empty() ? "" : "; último número guardado da série: " + ultimo)
             + ".");
    return resposta::NumeroUsado(nota.Id,
                                 "Rejeição: Duplicidade de NF-e: o número " + Trim(nota.Numero) + " da série "
                                     + Trim(nota.Serie) + " já foi usado por outra venda; nada foi assinado nem enviado.",
                                 ultimo);
}

TServiceNota::Situacao TServiceNota::VerificarStatusServico(std::string &motivo)
{
    TConfiguracoesNFe &conf = NFCe->Configuracoes();
    conf.Geral.SetModeloDF(TdfeModeloDF::moNFCe);
    conf.WebServices.SetTimeOut(m_settings.timeOutMs);
    conf.WebServices.SetTentativas(1);
    try {
        std::string situacao;
        if (NFCe->StatusServico(situacao))
            return Situacao::Operando;
        WriteLog("Status do serviço da SEFAZ: " + textoExterno(situacao) + " - emissão em contingência off-line");
        return Situacao::Indisponivel;
    } catch (...) {
        motivo = mensagemDe(std::current_exception());
    }
    // Only the authority failing to answer leads to contingency; an error of
    // our own before the request left would fail the contingency note too,
    // and so would a certificate the authority refused in the handshake.
    if (motivo.find(kCertificadoClienteRecusado) != std::string::npos) {
        WriteLog("Certificado recusado pela SEFAZ: " + textoExterno(motivo));
        return Situacao::FalhaLocal;
    }
    if (!NFCe->StatusTrocaIniciada()) {
        WriteLog("Falha antes da consulta do status do serviço da SEFAZ: " + textoExterno(motivo));
        return Situacao::FalhaLocal;
    }
    WriteLog("Falha na consulta do status do serviço da SEFAZ: " + textoExterno(motivo) + " - emissão em contingência off-line");
    return Situacao::Indisponivel;
}

bool TServiceNota::consultarSituacao(int &cStat, std::string &xMotivo, bool &outroDocumento, std::string &erro)
{
    TConfiguracoesNFe &conf = NFCe->Configuracoes();
    conf.WebServices.SetTimeOut(m_settings.timeOutMs);
    outroDocumento = false;
    try {
        const bool autorizada = NFCe->ConsultarSituacao(cStat, xMotivo, outroDocumento);
        WriteLog("Consulta da situação da NFC-e: " + std::to_string(cStat) + " - " + textoExterno(xMotivo)
                 + (outroDocumento ? " (protocolo de outro documento com a mesma chave)" : ""));
        return autorizada;
    } catch (...) {
        erro = mensagemDe(std::current_exception());
        WriteLog("Falha na consulta da situação da NFC-e: " + textoExterno(erro));
        cStat = 0;
        xMotivo.clear();
        return false;
    }
}

TDadosDocumento TServiceNota::dadosDocumento()
{
    TNFe &nfe = NFCe->Nota();
    TDadosDocumento d;
    d.chaveAcesso = chaveDoId(nfe.infNFe.ID);
    d.xml = NFCe->XMLOriginal();
    d.digestValue = nfe.signature.DigestValue;
    d.movimentoId = m_movimentoId;
    d.tipoEmissao = nfe.Ide.tpEmis == TdfeTipoEmissao::teNormal ? 0 : 8;
    return d;
}

std::string TServiceNota::falhaGeracao(const std::string &mensagem)
{
    WriteLog("\r\n" + agoraTexto() + "Erro ao Gerar / Assinar / Validar o XML \r\n" + textoExterno(mensagem));
    // No document exists to print: never the shape of a contingency note.
    TDadosDocumento d = dadosDocumento();
    d.tipoEmissao = 0;
    return resposta::FalhaGeracao(d, std::to_string(NFCe->Nota().procNFe.cStat),
                                  NFCe->ErroValidacaoCompleto() + NFCe->ErroRegrasdeNegocios() + mensagem);
}

std::string TServiceNota::emitir(const TEnvioGuardado &envio)
{
    TConfiguracoesNFe &conf = NFCe->Configuracoes();
    TNFe &nfe = NFCe->Nota();
    try {
        std::string motivo;
        // Contingency begins when the check that failed began: a check that
        // times out ends well after the note was issued.
        const TDateTime inicioConsulta = TDateTime(Now());
        const Situacao situacao = VerificarStatusServico(motivo);
        if (situacao == Situacao::FalhaLocal)
            return falhaGeracao(motivo);
        if (situacao == Situacao::Operando && conf.Geral.FormaEmissao == TdfeTipoEmissao::teNormal) {
            nfe.Ide.tpEmis = TdfeTipoEmissao::teNormal;
            conf.Geral.FormaEmissao = TdfeTipoEmissao::teNormal;
        } else {
            conf.Geral.FormaEmissao = TdfeTipoEmissao::teOffLine;
            nfe.Ide.tpEmis = TdfeTipoEmissao::teOffLine;
            // The moment the service went offline, the same for every note
            // until one is issued normally again.
            if (!m_inicioContingencia)
                m_inicioContingencia = std::min(inicioConsulta, nfe.Ide.dEmi);
            nfe.Ide.dhCont = *m_inicioContingencia;
            nfe.Ide.xJust = kJustificativaContingencia;
        }
        conf.Geral.ExibirErroSchema = false;
        NFCe->GerarAssinarValidar();
    } catch (...) {
        return falhaGeracao(mensagemDe(std::current_exception()));
    }

    const TDadosDocumento assinado = dadosDocumento();
    // Kept before it leaves: a service that dies before the answer is kept
    // finds this very document when the sale comes again, and asks the
    // authority about it instead of signing a second one. A normal note
    // reaches the disk first (the authority may hold it); an offline one,
    // whose own files are written without a flush, is kept as its reply is.
    try {
        envio.autorizadas.GuardaPendente(envio.chave, {envio.venda, assinado.xml}, assinado.tipoEmissao == 0);
    } catch (const std::exception &e) {
        return falhaGeracao(std::string("A NFC-e não foi enviada: não foi possível guardá-la antes do envio: ")
                            + e.what());
    }
    // Kept and not yet sent: a service that dies here finds the note when
    // the sale comes again and asks the authority about it first.
    ZEL_FAULT_POINT("cobrel.pending-kept");
    return enviarAssinada(assinado, false);
}

std::string TServiceNota::reenviar(const TEnvioGuardado &envio)
{
    const TDadosDocumento assinado = dadosDocumento();
    WriteLog("\r\n" + agoraTexto() + "\r\nVenda enviada de novo (" + envio.chave + "): a NFC-e "
             + assinado.chaveAcesso + " já foi enviada sem resposta guardada; consultada a sua situação.");
    return enviarAssinada(assinado, true);
}

std::string TServiceNota::enviarAssinada(const TDadosDocumento &assinado, bool jaEnviada)
{
    TConfiguracoesNFe &conf = NFCe->Configuracoes();
    TNFe &nfe = NFCe->Nota();
    bool autorizada = false;
    bool pendente = false;     // the send's outcome is unknown
    bool duplicidade = false;  // the authority already holds this number
    bool outroDocumento = false;
    int situacaoCStat = 0;
    std::string situacaoMotivo;
    std::string erroEnvio;
    if (jaEnviada) {
        // Sent before: what the authority holds of the key decides, and the
        // same document goes again only when it does not know the key.
        autorizada = consultarSituacao(situacaoCStat, situacaoMotivo, outroDocumento, erroEnvio);
        if (!autorizada && situacaoCStat != kNaoConsta) {
            // The key is another document's: this note is refused for good,
            // with the authority's code for a key it already holds, never
            // the code of that other note's authorisation.
            if (outroDocumento)
                return resposta::FalhaEnvio(assinado, std::to_string(kDuplicidade),
                                            motivoNaoResolvida(assinado.chaveAcesso, erroEnvio, situacaoCStat,
                                                               situacaoMotivo, outroDocumento));
            m_manterPendente = true;
            // The authority could not say: asked again with the next sending.
            if (situacaoCStat == 0)
                return resposta::AguardandoSefaz(assinado, motivoAguardando(assinado.chaveAcesso, erroEnvio));
            return resposta::FalhaEnvio(assinado, std::to_string(situacaoCStat),
                                        motivoNaoResolvida(assinado.chaveAcesso, erroEnvio, situacaoCStat,
                                                           situacaoMotivo, outroDocumento));
        }
    }
    if (!autorizada) {
        try {
            WriteLog("\r\n" + agoraTexto() + "\r\nEntrou na tentativa de envio.");
            conf.WebServices.SetTimeOut(m_settings.timeOutAutorizacaoMs);
            NFCe->Enviar(!jaEnviada);
            autorizada = true;
        } catch (...) {
            erroEnvio = mensagemDe(std::current_exception());
            WriteLog("\r\n" + agoraTexto() + "\r\nErro no envio: \r\n" + textoExterno(erroEnvio));
            // The authority may have authorized a note whose answer never came
            // (a time-out, a connection closed before the answer, an answer too
            // large or unreadable), or say it already holds this number (a
            // duplicate of our own key after a lost answer): its own record of
            // the key decides.
            pendente = NFCe->EnvioPendente();
            const int cStat = NFCe->EnvioCStat();
            duplicidade = !pendente && (cStat == kDuplicidade || cStat == kDuplicidadeOutraChave);
            if (pendente || duplicidade) {
                std::string erroConsulta;
                autorizada = consultarSituacao(situacaoCStat, situacaoMotivo, outroDocumento, erroConsulta);
            }
        }
    }
    conf.WebServices.SetTimeOut(m_settings.timeOutMs);
    if (!autorizada) {
        if (assinado.tipoEmissao == 0) {
            // A normal note is answered with what the authority says of its
            // key; a failure always says why.
            // The authority may hold the note and did not say (its answer
            // lost, the query unanswered or "not received" before the note
            // could reach it): the sale waits and comes again; the same
            // document is asked about, or sent, then.
            if (pendente) {
                m_manterPendente = true;
                WriteLog(textoExterno(motivoRespostaPerdida(assinado.chaveAcesso, erroEnvio, situacaoCStat, situacaoMotivo)));
                return resposta::AguardandoSefaz(
                    assinado, motivoAguardando(assinado.chaveAcesso, erroEnvio, situacaoCStat, situacaoMotivo));
            }
            const std::string motivo = NFCe->EnvioXMotivo();
            const int cStat = NFCe->EnvioCStat();
            // Sent again after the authority said it never received it, and
            // the send got no answer at all: still the authority's to say.
            if (jaEnviada && cStat == 0) {
                m_manterPendente = true;
                return resposta::AguardandoSefaz(assinado, motivoAguardando(assinado.chaveAcesso, erroEnvio));
            }
            if (duplicidade && situacaoCStat == 0 && !outroDocumento) {
                m_manterPendente = true;
                return resposta::AguardandoSefaz(assinado, motivoAguardando(assinado.chaveAcesso, erroEnvio));
            }
            // The authority holds this very key for another document (its
            // protocol's digest is not this note's): refused for good, the
            // checkout gives the sale another number and so another key.
            if (duplicidade && outroDocumento) {
                WriteLog("\r\n" + agoraTexto() + "\r\nA SEFAZ tem a chave " + assinado.chaveAcesso
                         + " de outro documento: a NFC-e foi recusada e não fica guardada como enviada.");
                return resposta::FalhaEnvio(assinado, std::to_string(kDuplicidade),
                                            motivo.empty() ? "Erro no envio da NFC-e: " + erroEnvio : motivo);
            }
            // A duplicate the situation query did not settle: the number is
            // the authority's under another key (refused for good), or the
            // key is held in a way the query did not tell (kept, to be asked
            // again).
            if (duplicidade && (cStat == kDuplicidade || situacaoCStat != kNaoConsta))
                m_manterPendente = true;
            return resposta::FalhaEnvio(assinado, std::to_string(cStat),
                                        motivo.empty() ? "Erro no envio da NFC-e: " + erroEnvio : motivo);
        }
        // An offline note keeps the shape the checkout prints it by.
        const std::string cStat = std::to_string(NFCe->EnvioCStat());
        // An offline note the authority did not answer stands as issued (the
        // checkout prints it and keeps it): its number is taken, and a sale
        // sent again must get this same document and key.
        m_guardar = cStat == "0";
        return resposta::FalhaEnvio(assinado, cStat, NFCe->EnvioXMotivo());
    }

    // The authority's answer is in, the reply not yet kept: a service that
    // dies here must still answer this note, and only this one, when the
    // sale comes again.
    ZEL_FAULT_POINT("cobrel.answer-received");
    if (const std::string erro = NFCe->ErroGravacao(); !erro.empty())
        WriteLog("\r\n" + agoraTexto() + "\r\nNFC-e autorizada, mas o XML não foi gravado: \r\n" + erro);
    // The authority holds this note: a reply lost with a power cut would
    // have the sale sent again and refused as a duplicate. An offline note
    // is kept without flushing to the disk: its own XML is written without
    // a flush, so flushing its reply alone would not make the pair outlive
    // a power cut, and would cost every offline sale two disk flushes
    // while the link is down; a crashed service still finds it.
    m_guardar = m_guardarNoDisco = true;
    if (nfe.Ide.tpEmis == TdfeTipoEmissao::teNormal)
        m_inicioContingencia.reset();
    TDadosAutorizacao autorizacao;
    autorizacao.cStat = std::to_string(nfe.procNFe.cStat);
    autorizacao.xMotivo = nfe.procNFe.xMotivo;
    autorizacao.numeroRecibo = Trim(NFCe->EnvioRecibo());
    autorizacao.xmlProcessado = NFCe->XMLOriginal();
    autorizacao.chaveAcesso = chaveDoId(nfe.infNFe.ID);
    autorizacao.dhRecbto = nfe.procNFe.dhRecbto;
    autorizacao.nProt = nfe.procNFe.nProt;
    return resposta::Autorizada(assinado, autorizacao);
}

} // namespace zel::cobrel

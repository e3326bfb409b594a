#pragma once

#include "common/util/datetime.h"

#include <string>
#include <string_view>

// The reply of "EnviaNFCe" ("DadosNotaEnviada"): one compact JSON object
// whose keys appear in the order in which each path writes them. The keys
// "TipoEmissao" and "IdLote" are numbers, every other value is a string.
namespace zel::cobrel {

/// What the document holds when a reply is written.
struct TDadosDocumento {
    std::string chaveAcesso;   ///< the 44-digit access key
    std::string xml;           ///< the document's current XML (UTF-8)
    std::string digestValue;   ///< the signature's digest, Base64 as in the XML
    int movimentoId = 0;       ///< the sale's id
    int tipoEmissao = 0;       ///< 0 normal, 8 offline contingency
};

/// The authorization that came back for the document.
struct TDadosAutorizacao {
    std::string cStat;
    std::string xMotivo;
    std::string numeroRecibo;
    std::string xmlProcessado;  ///< the nfeProc with the protocol
    std::string chaveAcesso;
    TDateTime dhRecbto;
    std::string nProt;
};

namespace resposta {

constexpr std::size_t kMaxMotivo = 499;

/// The code of a sale refused because its series and number are already
/// used by another sale's note: the authority's own code for a duplicate
/// number under another key. Such a refusal carries no key and no XML
/// (nothing was signed), which tells it from the authority's.
inline constexpr const char *kCStatNumeroUsado = "539";

/// The failures without a document carry the sale's id (`movimentoId`)
/// whenever the sale could be read (0: it could not, written empty).
/// The payload is no JSON or does not fit the sale.
std::string FalhaJson(int movimentoId = 0);
/// There is no "SchemasNFe" folder beside the service.
std::string SemSchemas(int movimentoId = 0);
/// Any other failure while configuring the component or filling the document.
std::string ErroDados(int movimentoId, std::string_view mensagem);
inline std::string ErroDados(std::string_view mensagem) { return ErroDados(0, mensagem); }
/// The sale's series and number belong to another sale's note: nothing
/// was signed or sent. `ultimoNumero`, when known, is the highest number
/// the service keeps for the series, under kChaveUltimoNumeroUsado (a
/// checkout that does not know the key ignores it).
std::string NumeroUsado(int movimentoId, std::string_view motivo, std::string_view ultimoNumero = {});
inline constexpr const char *kChaveUltimoNumeroUsado = "UltimoNumeroUsado";
/// The client is not one of the checkouts the service serves: nothing was
/// read, signed, sent or kept.
std::string ClienteRecusado(int movimentoId, std::string_view motivo);
/// The sale's certificate cannot be loaded.
std::string FalhaCertificado(int movimentoId, std::string_view mensagem);
/// Probing, generating, signing or validating failed; `motivo` joins the
/// validation error, the business-rule error and the exception's message.
std::string FalhaGeracao(const TDadosDocumento &documento, std::string_view cStat, std::string_view motivo);
/// Sent and authorized.
std::string Autorizada(const TDadosDocumento &assinado, const TDadosAutorizacao &autorizacao);
/// The send failed; `cStat` and `xMotivo` are the exchange's own ("0" and
/// empty when no answer came). A contingency document (tipoEmissao 8) also
/// carries "IdLote", "NumeroRecibo" and its signed XML and key again.
std::string FalhaEnvio(const TDadosDocumento &documento, std::string_view cStat, std::string_view xMotivo);

/// The key a reply carries, "T", when its normal note may be at the
/// authority and the authority could not yet say (its answer was lost, the
/// situation query failed): the sale waits for it, and is sent again until
/// the authority answers; the note is never signed again meanwhile.
inline constexpr const char *kChaveAguardandoSefaz = "AguardandoSefaz";
/// A send failure (as FalhaEnvio, "CStat" "0") that leaves the note awaiting
/// the authority's answer.
std::string AguardandoSefaz(const TDadosDocumento &documento, std::string_view xMotivo);

} // namespace resposta

/// A message for "XMotivo": every CR LF pair removed, blanks trimmed, cut to
/// its first 499 characters (never inside a UTF-8 sequence).
std::string MotivoCompacto(std::string_view mensagem);
/// The first `maximo` characters of a UTF-8 text.
std::string CortarCaracteres(std::string_view texto, std::size_t maximo);
/// "dd/mm/yyyy hh:nn".
std::string FormatarDataAutorizacao(TDateTime quando);

} // namespace zel::cobrel

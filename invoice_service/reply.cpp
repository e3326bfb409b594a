/*
 * Builds the JSON text returned for a sale's note, one function per outcome. Every function in
 * resposta fills a fresh Reply, so nothing is shared between calls, and the order of its chained
 * calls fixes the order of the keys. Outcomes without a document go through emptyFailureReply,
 * while those after signing start from Reply::document and then add to or overwrite what it wrote.
 * The text helpers at the end shorten reasons and format the authorization date for these
 * builders.
 */
#include "invoice_service/reply.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "common/util/text.h"


namespace zel::cobrel {

namespace {

using json::TBasicJson;

/// Writes the keys in the order of the calls; writing a key again keeps its
/// first place.
class Reply {
public:
    Reply &text(std::string_view key, std::string_view value)
    {
        m_root[key].SetAsString(std::string(value));
        return *this;
    }
    Reply &number(std::string_view key, int value)
    {
        m_root[key].SetAsNumber(value);
        return *this;
    }
    // Writes the four document keys in one go. A caller may write "XmlNfe" or "ChaveAcesso" again
    // afterwards: the value changes but the key stays where this method put it.
    Reply &document(const TDadosDocumento &d)
    {
        return text("ChaveAcesso", d.chaveAcesso)
            .text("XmlNfe", EncodeBase64(d.xml))
            .text("DigestValue", d.digestValue)
            .text("MovimentoId", std::to_string(d.movimentoId));
    }
    std::string json() const { return m_root.ToJson(); }

private:
    TBasicJson m_root;
};

void emptyFailureReply(Reply &reply, int movimentoId, std::string_view motivo, std::string_view cStat = "")
{
    // No document exists: the checkout must never read it as an offline
    // note. The sale's id, whenever the sale could be read, lets the
    // checkout store the reason on the sale's own row.
    reply.number("TipoEmissao", 0)
        .text("ChaveAcesso", "")
        .text("XmlNfe", "")
        .text("DigestValue", "")
        .text("MovimentoId", movimentoId > 0 ? std::to_string(movimentoId) : std::string())
        .text("CStat", cStat)
        .text("XMotivo", motivo);
}

std::string emptyFailure(int movimentoId, std::string_view motivo, std::string_view cStat = "")
{
    Reply reply;
    emptyFailureReply(reply, movimentoId, motivo, cStat);
    return reply.json();
}

} // namespace

namespace resposta {

std::string FalhaJson(int movimentoId)
{
    return emptyFailure(movimentoId, "Erro ao validar dados JSON");
}

std::string SemSchemas(int movimentoId)
{
    return emptyFailure(movimentoId, "Arquivos de Validação - Schemas (*.xsd) não encontrados !");
}

std::string ErroDados(int movimentoId, std::string_view mensagem)
{
    // The CR LF after the fixed prefix reaches the client, because this path does not pass through
    // MotivoCompacto, and the message is not cut either.
    return emptyFailure(movimentoId, "Erro nos Dados enviados para o serviço de Nota \r\n" + std::string(mensagem));
}

std::string ClienteRecusado(int movimentoId, std::string_view motivo)
{
    return emptyFailure(movimentoId, motivo);
}

std::string NumeroUsado(int movimentoId, std::string_view motivo, std::string_view ultimoNumero)
{
    Reply reply;
    emptyFailureReply(reply, movimentoId, motivo, kCStatNumeroUsado);
    // When the number is unknown the key is left out altogether, not written empty.
    if (!ultimoNumero.empty())
        reply.text(kChaveUltimoNumeroUsado, ultimoNumero);
    return reply.json();
}

// Unlike the empty failures, this reply writes "0" for both the key and "CStat", and an id of 0
// appears as "0" instead of an empty string.
std::string FalhaCertificado(int movimentoId, std::string_view mensagem)
{
    return Reply()
        .number("TipoEmissao", 0)
        .text("ChaveAcesso", "0")
        .text("XmlNfe", "")
        .text("DigestValue", "")
        .text("MovimentoId", std::to_string(movimentoId))
        .text("CStat", "0")
        .text("XMotivo", MotivoCompacto(mensagem))
        .json();
}

std::string FalhaGeracao(const TDadosDocumento &documento, std::string_view cStat, std::string_view motivo)
{
    // Compacted before the choice below, so a reason made only of CR LF pairs also counts as empty
    // and gets the default text.
    const std::string compacto = MotivoCompacto(motivo);
    return Reply()
        .number("TipoEmissao", documento.tipoEmissao)
        .text("ChaveAcesso", documento.chaveAcesso)
        .text("XmlNfe", EncodeBase64(documento.xml))
        .text("DigestValue", documento.digestValue)
        .text("MovimentoId", std::to_string(documento.movimentoId))
        .text("CStat", cStat)
        .text("XMotivo", compacto.empty() ? std::string("Erro ao gerar a NFC-e") : compacto)
        .json();
}

std::string Autorizada(const TDadosDocumento &assinado, const TDadosAutorizacao &autorizacao)
{
    // document() goes first to place the keys; the later "XmlNfe" and "ChaveAcesso" then replace
    // the signed XML and key with the authorization's own.
    return Reply()
        .document(assinado)
        .number("TipoEmissao", assinado.tipoEmissao)
        .number("IdLote", 0)
        .text("CStat", autorizacao.cStat)
        .text("XMotivo", autorizacao.xMotivo)
        .text("NumeroRecibo", autorizacao.numeroRecibo)
        .text("XmlNfe", EncodeBase64(autorizacao.xmlProcessado))
        .text("ChaveAcesso", autorizacao.chaveAcesso)
        .text("DataAutorizacao", FormatarDataAutorizacao(autorizacao.dhRecbto))
        .text("Protocolo", autorizacao.nProt)
        .json();
}

std::string FalhaEnvio(const TDadosDocumento &documento, std::string_view cStat, std::string_view xMotivo)
{
    const std::string motivo = CortarCaracteres(xMotivo, kMaxMotivo);
    Reply reply;
    reply.document(documento).number("TipoEmissao", documento.tipoEmissao);
    // This block also changes the key order. With tipoEmissao 8, "TipoEmissao" is followed by
    // "IdLote", "XMotivo", "NumeroRecibo" and "CStat"; with 0, by "CStat" and "XMotivo". The last
    // line's second "XMotivo" only rewrites the same value.
    if (documento.tipoEmissao != 0)
        reply.number("IdLote", 0)
            .text("XMotivo", motivo)
            .text("NumeroRecibo", "")
            .text("XmlNfe", EncodeBase64(documento.xml))
            .text("ChaveAcesso", documento.chaveAcesso);
    return reply.text("CStat", cStat).text("XMotivo", motivo).json();
}

std::string AguardandoSefaz(const TDadosDocumento &documento, std::string_view xMotivo)
{
    return Reply()
        .document(documento)
        .number("TipoEmissao", documento.tipoEmissao)
        .text("CStat", "0")
        .text("XMotivo", CortarCaracteres(xMotivo, kMaxMotivo))
        .text(kChaveAguardandoSefaz, "T")
        .json();
}

} // namespace resposta

std::string CortarCaracteres(std::string_view texto, std::size_t maximo)
{
    std::size_t characters = 0;
    std::size_t pos = 0;
    while (pos < texto.size() && characters < maximo) {
        ++pos;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along without
        // being counted. With maximo 2, "São" stops at byte 3 and gives "Sã".
        while (pos < texto.size() && (static_cast<unsigned char>(texto[pos]) & 0xC0) == 0x80)
            ++pos;
        ++characters;
    }
    return std::string(texto.substr(0, pos));
}

std::string MotivoCompacto(std::string_view mensagem)
{
    std::string text;
    text.reserve(mensagem.size());
    for (std::size_t i = 0; i < mensagem.size(); ++i) {
        // The pair is dropped with nothing in its place, so "a\r\nb" becomes "ab"; a lone CR or LF
        // is kept. The bound check stops a final CR from reading past the end.
        if (mensagem[i] == '\r' && i + 1 < mensagem.size() && mensagem[i + 1] == '\n') {
            ++i;
            continue;
        }
        text += mensagem[i];
    }
    // Trimming comes before the cut, so leading blanks do not use up the limit.
    return CortarCaracteres(Trim(text), resposta::kMaxMotivo);
}

std::string FormatarDataAutorizacao(TDateTime quando)
{
    // In this pattern "nn" stands for minutes, since "mm" is the month.
    return FormatDateTime("dd/mm/yyyy hh:nn", quando.value);
}

} // namespace zel::cobrel

/*
 * Gives callers the enumerations, tables and conversion functions for moving between stored values
 * and the codes of the service layer. The larger tables are declared extern and defined beside
 * their functions in the source file, while the small code tables are inline constexpr and
 * complete here. Ordinals matter: the count constants size tables whose rows are found by
 * position, so a new member needs a row at the same place and a raised count.
 */
#pragma once

// Vocabularies of the signing and web-service layer: DF-e event types, service
// layouts with their keys in the service table and request schemas, schema
// names, document model, layout and QR-code versions, event details and the
// NF-e component's status.

#include "nfe/codes/code_table.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zel::nfe {

// ---- Event types -------------------------------------------------------------------

enum class TdfeTpEvento : std::uint8_t {
    // The order is the index of TabelaTipoEvento and does not follow the codes. Close names are
    // different events: teEPEC has "110113" and teEPECNFe "110140"; teMDFeAutorizado has "610610"
    // and teMDFeAutorizado2 "310610".
    teNaoMapeado, teCCe, teCancelamento, teManifDestConfirmacao, teManifDestCiencia,
    teManifDestDesconhecimento, teManifDestOperNaoRealizada, teEncerramento, teEPEC,
    teInclusaoCondutor, teMultiModal, teRegistroPassagem, teRegistroPassagemBRId, teEPECNFe,
    teRegistroCTe, teRegistroPassagemNFeCancelado, teRegistroPassagemNFeRFID, teCTeCancelado,
    teMDFeCancelado, teVistoriaSuframa, tePedProrrog1, tePedProrrog2, teCanPedProrrog1,
    teCanPedProrrog2, teEventoFiscoPP1, teEventoFiscoPP2, teEventoFiscoCPP1, teEventoFiscoCPP2,
    teRegistroPassagemNFe, teConfInternalizacao, teCTeAutorizado, teMDFeAutorizado,
    tePrestDesacordo, teGTV, teMDFeAutorizado2, teNaoEmbarque, teMDFeCancelado2,
    teMDFeAutorizadoComCTe, teRegPasNfeProMDFe, teRegPasNfeProMDFeCte, teRegPasAutMDFeComCte,
    teCancelamentoMDFeAutComCTe, teAverbacaoExportacao, teAutCteComplementar,
    teCancCteComplementar, teCTeSubstituicao, teCTeAnulacao, teLiberacaoEPEC,
    teLiberacaoPrazoCanc, teAutorizadoRedespacho, teautorizadoRedespIntermed,
    teAutorizadoSubcontratacao, teautorizadoServMultimodal, teCancSubst, teAlteracaoPoltrona,
    teComprEntrega, teCancComprEntrega, teInclusaoDFe, teAutorizadoSubstituicao,
    teAutorizadoAjuste, teLiberacaoPrazoCancelado, tePagamentoOperacao, teExcessoBagagem,
    teEncerramentoFisco, teComprEntregaNFe, teCancComprEntregaNFe, teAtorInteressadoNFe,
    teComprEntregaCTe, teCancComprEntregaCTe, teConfirmaServMDFe, teAlteracaoPagtoServMDFe,
    teCancPrestDesacordo, teInsucessoEntregaCTe, teCancInsucessoEntregaCTe,
    teInsucessoEntregaNFe, teCancInsucessoEntregaNFe, teConcFinanceira, teCancConcFinanceira,
    teRegistroPassagemMDFe
};
// One more than the ordinal of teRegistroPassagemMDFe, the last member. It is also the upper bound
// in the conversions, so if it stays too low after a member is added, that member converts to an
// empty text.
inline constexpr int kTipoEventoCount = 79;

/// Code, name and NF-e readability of each event type, indexed by ordinal.
struct TipoEventoInfo {
    // Not unique across the rows, so a code alone does not select an event type.
    std::string_view codigo;
    // Empty on some rows, for example teComprEntrega.
    std::string_view nome;
    // True puts the row into TabelaTipoEventoNFe. Among rows that share a code, at most one is
    // set.
    bool lidoEmNFe;
};
extern const TipoEventoInfo TabelaTipoEvento[kTipoEventoCount];
/// The 36 rows through which NF-e texts are read ("110112" reads teCancSubst).
std::span<const CodeEntry<TdfeTpEvento>> TabelaTipoEventoNFe();

std::string TipoEventoParaTexto(TdfeTpEvento evento);
std::string TipoEventoParaNome(TdfeTpEvento evento);
TdfeTpEvento TextoParaTipoEventoNFe(std::string_view text, bool &ok);

// ---- Schemas -------------------------------------------------------------------------

enum class TSchemaNFe : std::uint8_t {
    // schErro is ordinal 0, hence the value of a zero-initialised schema, and LayOutParaSchema
    // returns it when a layout has no schema.
    schErro, schNfe, schcancNFe, schInutNFe, schEnvCCe, schEnvEventoCancNFe, schEnvConfRecebto,
    schEnvEPEC, schconsReciNFe, schconsSitNFe, schconsStatServ, schconsCad, schenvEvento,
    schconsNFeDest, schdownloadNFe, schretEnviNFe, schadmCscNFCe, schdistDFeInt, scheventoEPEC,
    schCancSubst, schPedProrrog1, schPedProrrog2, schCanPedProrrog1, schCanPedProrrog2,
    schManifDestConfirmacao, schManifDestCiencia, schManifDestDesconhecimento,
    schManifDestOperNaoRealizada, schCompEntrega, schCancCompEntrega, schAtorInteressadoNFe,
    schInsucessoEntregaNFe, schCancInsucessoEntregaNFe, schConcFinanceira, schCancConcFinanceira
};
// The last member, schCancConcFinanceira, has ordinal 34. A new member needs a name in
// NomesSchemaNFe and, if it belongs to one event, a stem in the source file.
inline constexpr int kSchemaCount = 35;
/// Member names of TSchemaNFe in ordinal order.
extern const std::string_view NomesSchemaNFe[kSchemaCount];

/// The schema's name: its member name without "sch" (schNfe gives "Nfe").
std::string SchemaParaTexto(TSchemaNFe schema);
/// Stem of an event schema file ("e110111"); empty for other schemas.
std::string TipoEventoParaNomeSchema(TSchemaNFe schema);

// ---- Service layouts ------------------------------------------------------------------

enum class TLayOut : std::uint8_t {
    // LayNFeCCe, LayNFeEvento and LayNFeEventoAN are separate members although they have the same
    // service text and the same schema.
    LayNfeRecepcao, LayNfeRetRecepcao, LayNfeCancelamento, LayNfeInutilizacao, LayNfeConsulta,
    LayNfeStatusServico, LayNfeCadastro, LayNFeCCe, LayNFeEvento, LayNFeEventoAN,
    LayNFeConsNFeDest, LayNFeDownloadNFe, LayNfeAutorizacao, LayNfeRetAutorizacao,
    LayAdministrarCSCNFCe, LayDistDFeInt, LayNFCeEPEC, LayNFeURLQRCode, LayURLConsultaNFe,
    LayURLConsultaNFCe
};
// Sizes both the service table and the source file's schema table, so a new layout needs an entry
// in each.
inline constexpr int kLayOutCount = 20;
extern const CodeEntry<TLayOut> TabelaLayOutServico[kLayOutCount];

std::string LayOutParaServico(TLayOut layout);
// Not an exact inverse of LayOutParaServico, since six layouts share two texts.
TLayOut ServicoParaLayOut(std::string_view text, bool &ok);
TSchemaNFe LayOutParaSchema(TLayOut layout);

// ---- Document model, versions ----------------------------------------------------------

enum class TdfeModeloDF : std::uint8_t { moNFe, moNFCe };
inline constexpr CodeEntry<TdfeModeloDF> TabelaModeloDF[] = {
    {TdfeModeloDF::moNFe, "55"},
    {TdfeModeloDF::moNFCe, "65"},
};
std::string ModeloDFParaTexto(TdfeModeloDF modelo);
TdfeModeloDF TextoParaModeloDF(std::string_view text, bool &ok);
std::string ModeloDFParaPrefixo(TdfeModeloDF modelo);

// Members rise with the version, but the ordinals 0 to 3 are not version numbers: ve310 is ordinal
// 2. Use the functions below instead of a cast.
enum class TdfeVersaoDF : std::uint8_t { ve200, ve300, ve310, ve400 };
std::string VersaoDFParaTexto(TdfeVersaoDF versao);
double VersaoDFParaNumero(TdfeVersaoDF versao);
// ok becomes false only for NaN, and the result is then ve310.
TdfeVersaoDF NumeroParaVersaoDF(double numero, bool &ok);

// Unlike in TdfeVersaoDF, the ordinal is the version number, and both conversions rely on that:
// veqr300 is 3.
enum class TdfeVersaoQrCode : std::uint8_t { veqr000, veqr100, veqr200, veqr300 };
std::string VersaoQRCodeParaTexto(TdfeVersaoQrCode versao);
double VersaoQRCodeParaNumero(TdfeVersaoQrCode versao);

// ---- Event details (read from the authority's event answers) -----------------------------

enum class TdfeTipoAutor : std::uint8_t {
    // The code is the ordinal plus one only for the first three members. taFisco is ordinal 3 with
    // code "5", and taOutros is ordinal 5 with code "9".
    taEmpresaEmitente, taEmpresaDestinataria, taEmpresa, taFisco, taRFB, taOutros
};
inline constexpr CodeEntry<TdfeTipoAutor> TabelaTipoAutor[] = {
    {TdfeTipoAutor::taEmpresaEmitente, "1"}, {TdfeTipoAutor::taEmpresaDestinataria, "2"},
    {TdfeTipoAutor::taEmpresa, "3"},         {TdfeTipoAutor::taFisco, "5"},
    {TdfeTipoAutor::taRFB, "6"},             {TdfeTipoAutor::taOutros, "9"},
};
inline TdfeTipoAutor TextoParaTipoAutor(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TdfeTipoAutor>(text, TabelaTipoAutor, ok);
}

// taNaoInformar comes last, so a zero-initialised field is taNaoPermite with code "0", not the
// empty state. Set taNaoInformar explicitly when there is no answer.
enum class TAutorizacao : std::uint8_t { taNaoPermite, taPermite, taNaoInformar };
inline constexpr CodeEntry<TAutorizacao> TabelaAutorizacao[] = {
    {TAutorizacao::taNaoPermite, "0"},
    {TAutorizacao::taPermite, "1"},
    {TAutorizacao::taNaoInformar, ""},
};
inline TAutorizacao TextoParaAutorizacao(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TAutorizacao>(text, TabelaAutorizacao, ok);
}

// Codes are the ordinal plus one: tmOutro, ordinal 3, has "4". No member has an empty text.
enum class TtpMotivo : std::uint8_t { tmNaoEncontrado, tmRecusa, tmInexistente, tmOutro };
inline constexpr CodeEntry<TtpMotivo> TabelaMotivo[] = {
    {TtpMotivo::tmNaoEncontrado, "1"},
    {TtpMotivo::tmRecusa, "2"},
    {TtpMotivo::tmInexistente, "3"},
    {TtpMotivo::tmOutro, "4"},
};
inline TtpMotivo TextoParaMotivo(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TtpMotivo>(text, TabelaMotivo, ok);
}

// ---- Status of the NF-e component ---------------------------------------------------------

enum class TStatusZarNFe : std::uint8_t {
    // stIdle is ordinal 0, so a zero-initialised status is idle.
    stIdle, stNFeStatusServico, stNFeRecepcao, stNFeRetRecepcao, stNFeConsulta,
    stNFeCancelamento, stNFeInutilizacao, stNFeRecibo, stNFeCadastro, stNFeEmail, stNFeCCe,
    stNFeEvento, stConsNFeDest, stDownloadNFe, stAdmCSCNFCe, stDistDFeInt, stEnvioWebService
};

} // namespace zel::nfe

/*
 * Pairs coded NF-e fields with tables of their texts and hands type, table and two function names
 * to ZEL_NFE_CODE_CONVERSIONS for the conversions. Codes and ordinals are separate things: a code
 * may have a leading zero, be a letter or be empty, and several enumerations number their members
 * differently from their codes, so a cast is no substitute for a conversion. The printed
 * descriptions and the guide type have hand-written functions in the source file, which index
 * arrays by ordinal. Changing the order of those enumerations therefore means changing the arrays
 * too.
 */
#pragma once

// Coded fields particular to the NF-e and NFC-e layout 4.00: payment form and
// card brand, ICMS base and exemption codes, IPI situation, consumer and
// presence indicators, freight mode, special product groups.

#include "nfe/codes/dfe_codes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::nfe {

// Three enumerations carry, besides their members, the byte value 255 for a
// field that is not informed. It is declared as an enumerator so that it can be
// stored, but it is no member: code that indexes by these enumerations must
// check IsMember first.

// ---- Identification, parties and totals -------------------------------------------

enum class TdfeIndicadorPagamento : std::uint8_t { ipVista, ipPrazo, ipOutras, ipNenhum };
// The empty text is a code of its own here, held by ipNenhum. That member comes last, so a
// zero-initialised field is ipVista with code "0"; a field without an indicator must be set to
// ipNenhum.
inline constexpr CodeEntry<TdfeIndicadorPagamento> TabelaIndicadorPagamento[] = {
    {TdfeIndicadorPagamento::ipVista, "0"},
    {TdfeIndicadorPagamento::ipPrazo, "1"},
    {TdfeIndicadorPagamento::ipOutras, "2"},
    {TdfeIndicadorPagamento::ipNenhum, ""},
};
// Type and table come first, then the names of the to-text and from-text conversions. The tables
// below follow the same pattern, so a new code usually means one enumerator and one row.
ZEL_NFE_CODE_CONVERSIONS(TdfeIndicadorPagamento, TabelaIndicadorPagamento,
                         IndicadorPagamentoParaTexto, TextoParaIndicadorPagamento)

enum class TdfeDestinoOperacao : std::uint8_t { doInterna, doInterestadual, doExterior };
// The code is the ordinal plus one, so doInterna, ordinal 0, has "1". No row has the empty text,
// so an absent value has no member of its own.
inline constexpr CodeEntry<TdfeDestinoOperacao> TabelaDestinoOperacao[] = {
    {TdfeDestinoOperacao::doInterna, "1"},
    {TdfeDestinoOperacao::doInterestadual, "2"},
    {TdfeDestinoOperacao::doExterior, "3"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeDestinoOperacao, TabelaDestinoOperacao, DestinoOperacaoParaTexto,
                         TextoParaDestinoOperacao)

enum class TdfeFinalidadeNFe : std::uint8_t {
    // Codes run from "1" to "6" in member order, one above the ordinal. Because the rows name
    // their member, moving a member changes its ordinal but not its code.
    fnNormal, fnComplementar, fnAjuste, fnDevolucao, fnCredito, fnDebito
};
inline constexpr CodeEntry<TdfeFinalidadeNFe> TabelaFinalidadeNFe[] = {
    {TdfeFinalidadeNFe::fnNormal, "1"},   {TdfeFinalidadeNFe::fnComplementar, "2"},
    {TdfeFinalidadeNFe::fnAjuste, "3"},   {TdfeFinalidadeNFe::fnDevolucao, "4"},
    {TdfeFinalidadeNFe::fnCredito, "5"},  {TdfeFinalidadeNFe::fnDebito, "6"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeFinalidadeNFe, TabelaFinalidadeNFe, FinalidadeNFeParaTexto,
                         TextoParaFinalidadeNFe)

enum class TdfeConsumidorFinal : std::uint8_t { cfNao, cfConsumidorFinal };
// Ordinal and code agree here, 0 and 1, but the rows still define the pairing. A zero-initialised
// field is cfNao.
inline constexpr CodeEntry<TdfeConsumidorFinal> TabelaConsumidorFinal[] = {
    {TdfeConsumidorFinal::cfNao, "0"},
    {TdfeConsumidorFinal::cfConsumidorFinal, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeConsumidorFinal, TabelaConsumidorFinal, ConsumidorFinalParaTexto,
                         TextoParaConsumidorFinal)

enum class TdfePresencaComprador : std::uint8_t {
    // pcOutros breaks the run: it is ordinal 6 with code "9", while the six members before it have
    // their ordinal as code. Casting the number 9 would give a value that is no member.
    pcNao, pcPresencial, pcInternet, pcTeleatendimento, pcEntregaDomicilio,
    pcPresencialForaEstabelecimento, pcOutros
};
inline constexpr CodeEntry<TdfePresencaComprador> TabelaPresencaComprador[] = {
    {TdfePresencaComprador::pcNao, "0"},
    {TdfePresencaComprador::pcPresencial, "1"},
    {TdfePresencaComprador::pcInternet, "2"},
    {TdfePresencaComprador::pcTeleatendimento, "3"},
    {TdfePresencaComprador::pcEntregaDomicilio, "4"},
    {TdfePresencaComprador::pcPresencialForaEstabelecimento, "5"},
    {TdfePresencaComprador::pcOutros, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfePresencaComprador, TabelaPresencaComprador,
                         PresencaCompradorParaTexto, TextoParaPresencaComprador)

enum class TindIntermed : std::uint8_t {
    // iiSemOperacao is ordinal 0, so it is what a zero-initialised field holds. The codes lag the
    // ordinals by one as a result: iiOperacaoSemIntermediador is ordinal 1 with code "0".
    iiSemOperacao, iiOperacaoSemIntermediador, iiOperacaoComIntermediador
};
// The empty text and "0" select different members, so a caller must keep an absent field apart
// from a zero.
inline constexpr CodeEntry<TindIntermed> TabelaIndIntermed[] = {
    {TindIntermed::iiSemOperacao, ""},
    {TindIntermed::iiOperacaoSemIntermediador, "0"},
    {TindIntermed::iiOperacaoComIntermediador, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TindIntermed, TabelaIndIntermed, IndIntermedParaTexto,
                         TextoParaIndIntermed)

enum class TdfeECFModRef : std::uint8_t { ECFModRefVazio, ECFModRef2B, ECFModRef2C, ECFModRef2D };
// ECFModRefVazio is ordinal 0 and has the empty text, so a zero-initialised field names no model.
// The other codes are a digit and a capital letter.
inline constexpr CodeEntry<TdfeECFModRef> TabelaECFModRef[] = {
    {TdfeECFModRef::ECFModRefVazio, ""},
    {TdfeECFModRef::ECFModRef2B, "2B"},
    {TdfeECFModRef::ECFModRef2C, "2C"},
    {TdfeECFModRef::ECFModRef2D, "2D"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeECFModRef, TabelaECFModRef, ECFModRefParaTexto, TextoParaECFModRef)

enum class TdfeCRT : std::uint8_t {
    // Two defaults differ here: a zero-initialised field is crtSimplesNacional, whereas an empty
    // text reads as crtRegimeNormal. Set the field explicitly instead of relying on either.
    crtSimplesNacional, crtSimplesExcessoReceita, crtRegimeNormal, crtMEI
};
/// The first row makes an empty or absent CRT read as crtRegimeNormal; the
/// later row makes crtRegimeNormal write as "3".
inline constexpr CodeEntry<TdfeCRT> TabelaCRT[] = {
    {TdfeCRT::crtRegimeNormal, ""},
    {TdfeCRT::crtSimplesNacional, "1"},
    {TdfeCRT::crtSimplesExcessoReceita, "2"},
    {TdfeCRT::crtRegimeNormal, "3"},
    {TdfeCRT::crtMEI, "4"},
};
// TabelaCRT is the one table here with two rows for the same member, so the order of those rows
// matters. An empty text that is read and written again comes out as "3".
ZEL_NFE_CODE_CONVERSIONS(TdfeCRT, TabelaCRT, CRTParaTexto, TextoParaCRT)

enum class TdfeIndicadorTotal : std::uint8_t { itSomaTotalNFe, itNaoSomaTotalNFe };
// Code and ordinal are opposites: itSomaTotalNFe is ordinal 0 with code "1", and itNaoSomaTotalNFe
// is ordinal 1 with code "0". Casting the digit of the code would invert the meaning. A
// zero-initialised field is itSomaTotalNFe.
inline constexpr CodeEntry<TdfeIndicadorTotal> TabelaIndicadorTotal[] = {
    {TdfeIndicadorTotal::itNaoSomaTotalNFe, "0"},
    {TdfeIndicadorTotal::itSomaTotalNFe, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeIndicadorTotal, TabelaIndicadorTotal, IndicadorTotalParaTexto,
                         TextoParaIndicadorTotal)

enum class TdfeModalidadeFrete : std::uint8_t {
    // A zero-initialised field is mfContaEmitente, so a document without freight must be set to
    // mfSemFrete. That member is ordinal 5 with code "9"; the others have their ordinal as code.
    mfContaEmitente, mfContaDestinatario, mfContaTerceiros, mfProprioRemetente,
    mfProprioDestinatario, mfSemFrete
};
inline constexpr CodeEntry<TdfeModalidadeFrete> TabelaModalidadeFrete[] = {
    {TdfeModalidadeFrete::mfContaEmitente, "0"},
    {TdfeModalidadeFrete::mfContaDestinatario, "1"},
    {TdfeModalidadeFrete::mfContaTerceiros, "2"},
    {TdfeModalidadeFrete::mfProprioRemetente, "3"},
    {TdfeModalidadeFrete::mfProprioDestinatario, "4"},
    {TdfeModalidadeFrete::mfSemFrete, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeModalidadeFrete, TabelaModalidadeFrete, ModalidadeFreteParaTexto,
                         TextoParaModalidadeFrete)

enum class TdfeIndicadorProcesso : std::uint8_t {
    // The ordinals index the description array in the source file, so a new member needs a
    // description at the same position. ipOutros is at position 5 there, although its code is "9".
    ipSEFAZ, ipJusticaFederal, ipJusticaEstadual, ipSecexRFB, ipCONFAZ, ipOutros
};
inline constexpr CodeEntry<TdfeIndicadorProcesso> TabelaIndicadorProcesso[] = {
    {TdfeIndicadorProcesso::ipSEFAZ, "0"},
    {TdfeIndicadorProcesso::ipJusticaFederal, "1"},
    {TdfeIndicadorProcesso::ipJusticaEstadual, "2"},
    {TdfeIndicadorProcesso::ipSecexRFB, "3"},
    {TdfeIndicadorProcesso::ipCONFAZ, "4"},
    {TdfeIndicadorProcesso::ipOutros, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeIndicadorProcesso, TabelaIndicadorProcesso,
                         IndicadorProcessoParaTexto, TextoParaIndicadorProcesso)
/// Printed origin of a referenced process; empty for a value that is no member.
std::string IndicadorProcessoParaDescricao(TdfeIndicadorProcesso m);

enum class TtpAto : std::uint8_t {
    // The codes are not consecutive: ordinals 1 to 5 have "08", "10", "12", "14" and "15".
    // taNenhum is ordinal 0 with the empty text, so a zero-initialised field names no act.
    taNenhum, taTermoAcordo, taRegimeEspecial, taAutorizacaoEspecifica, taAjusteSNIEF,
    taConvenioICMS
};
inline constexpr CodeEntry<TtpAto> TabelaTpAto[] = {
    {TtpAto::taNenhum, ""},
    {TtpAto::taTermoAcordo, "08"},
    {TtpAto::taRegimeEspecial, "10"},
    {TtpAto::taAutorizacaoEspecifica, "12"},
    {TtpAto::taAjusteSNIEF, "14"},
    {TtpAto::taConvenioICMS, "15"},
};
ZEL_NFE_CODE_CONVERSIONS(TtpAto, TabelaTpAto, TpAtoParaTexto, TextoParaTpAto)

// ---- Product groups --------------------------------------------------------------------

enum class TdfeIndEscala : std::uint8_t { ieRelevante, ieNaoRelevante, ieNenhum };
// ieNenhum has the empty text but comes last, so a zero-initialised field is ieRelevante with code
// "S". Set ieNenhum where the product has no such indication.
inline constexpr CodeEntry<TdfeIndEscala> TabelaIndEscala[] = {
    {TdfeIndEscala::ieRelevante, "S"},
    {TdfeIndEscala::ieNaoRelevante, "N"},
    {TdfeIndEscala::ieNenhum, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeIndEscala, TabelaIndEscala, IndEscalaParaTexto, TextoParaIndEscala)

enum class TdfeTipoViaTransp : std::uint8_t {
    // The code is the ordinal plus one throughout: tvMaritima, ordinal 0, has "1", and
    // tvPorReboque, ordinal 12, has "13".
    tvMaritima, tvFluvial, tvLacustre, tvAerea, tvPostal, tvFerroviaria, tvRodoviaria,
    tvConduto, tvMeiosProprios, tvEntradaSaidaFicta, tvCourier, tvEmMaos, tvPorReboque
};
// One-digit codes are not padded, so "1" is also the beginning of "10" to "13". A comparison has
// to cover the whole text, never just its first character.
inline constexpr CodeEntry<TdfeTipoViaTransp> TabelaTipoViaTransp[] = {
    {TdfeTipoViaTransp::tvMaritima, "1"},           {TdfeTipoViaTransp::tvFluvial, "2"},
    {TdfeTipoViaTransp::tvLacustre, "3"},           {TdfeTipoViaTransp::tvAerea, "4"},
    {TdfeTipoViaTransp::tvPostal, "5"},             {TdfeTipoViaTransp::tvFerroviaria, "6"},
    {TdfeTipoViaTransp::tvRodoviaria, "7"},         {TdfeTipoViaTransp::tvConduto, "8"},
    {TdfeTipoViaTransp::tvMeiosProprios, "9"},      {TdfeTipoViaTransp::tvEntradaSaidaFicta, "10"},
    {TdfeTipoViaTransp::tvCourier, "11"},           {TdfeTipoViaTransp::tvEmMaos, "12"},
    {TdfeTipoViaTransp::tvPorReboque, "13"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoViaTransp, TabelaTipoViaTransp, TipoViaTranspParaTexto,
                         TextoParaTipoViaTransp)

enum class TdfeTipoIntermedio : std::uint8_t { tiContaPropria, tiContaOrdem, tiEncomenda };
// No member stands for an absent value, and a zero-initialised field is tiContaPropria with code
// "1".
inline constexpr CodeEntry<TdfeTipoIntermedio> TabelaTipoIntermedio[] = {
    {TdfeTipoIntermedio::tiContaPropria, "1"},
    {TdfeTipoIntermedio::tiContaOrdem, "2"},
    {TdfeTipoIntermedio::tiEncomenda, "3"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoIntermedio, TabelaTipoIntermedio, TipoIntermedioParaTexto,
                         TextoParaTipoIntermedio)

enum class TdfeTipoOperacao : std::uint8_t {
    // toOutros is the last member, ordinal 3, but has code "0". The other three have the ordinal
    // plus one, so casting a 0 read from a document would give toVendaConcessionaria.
    toVendaConcessionaria, toFaturamentoDireto, toVendaDireta, toOutros
};
inline constexpr CodeEntry<TdfeTipoOperacao> TabelaTipoOperacao[] = {
    {TdfeTipoOperacao::toVendaConcessionaria, "1"},
    {TdfeTipoOperacao::toFaturamentoDireto, "2"},
    {TdfeTipoOperacao::toVendaDireta, "3"},
    {TdfeTipoOperacao::toOutros, "0"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoOperacao, TabelaTipoOperacao, TipoOperacaoParaTexto,
                         TextoParaTipoOperacao)

enum class TdfeCondicaoVeiculo : std::uint8_t { cvAcabado, cvInacabado, cvSemiAcabado };
// Codes are the ordinal plus one, and there is no row for an empty text.
inline constexpr CodeEntry<TdfeCondicaoVeiculo> TabelaCondicaoVeiculo[] = {
    {TdfeCondicaoVeiculo::cvAcabado, "1"},
    {TdfeCondicaoVeiculo::cvInacabado, "2"},
    {TdfeCondicaoVeiculo::cvSemiAcabado, "3"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeCondicaoVeiculo, TabelaCondicaoVeiculo, CondicaoVeiculoParaTexto,
                         TextoParaCondicaoVeiculo)

enum class TdfeTipoArma : std::uint8_t { taUsoPermitido, taUsoRestrito };
// The prefix ta also occurs in TtpAto, TdfeTipoAutor and TAutorizacao. Scoped enumerations keep
// the names apart, so write the type name with each member.
inline constexpr CodeEntry<TdfeTipoArma> TabelaTipoArma[] = {
    {TdfeTipoArma::taUsoPermitido, "0"},
    {TdfeTipoArma::taUsoRestrito, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoArma, TabelaTipoArma, TipoArmaParaTexto, TextoParaTipoArma)

enum class TindImport : std::uint8_t { iiNacional, iiImportado };
// The prefix ii is shared with TindIntermed and TdfeindISS. The code "0" means iiNacional here but
// iiOperacaoSemIntermediador there, so take care to pick the right conversion.
inline constexpr CodeEntry<TindImport> TabelaIndImport[] = {
    {TindImport::iiNacional, "0"},
    {TindImport::iiImportado, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TindImport, TabelaIndImport, IndImportParaTexto, TextoParaIndImport)

// ---- Taxes -----------------------------------------------------------------------------

enum class TdfeDeterminacaoBaseIcms : std::uint8_t {
    // Codes are not interchangeable with those of TdfeDeterminacaoBaseIcmsST: dbiPauta is "1"
    // here, while dbisPauta is "5" there. dbiNenhum is an ordinary member, ordinal 4, with the
    // empty text.
    dbiMargemValorAgregado, dbiPauta, dbiPrecoTabelado, dbiValorOperacao, dbiNenhum
};
inline constexpr CodeEntry<TdfeDeterminacaoBaseIcms> TabelaModBC[] = {
    {TdfeDeterminacaoBaseIcms::dbiMargemValorAgregado, "0"},
    {TdfeDeterminacaoBaseIcms::dbiPauta, "1"},
    {TdfeDeterminacaoBaseIcms::dbiPrecoTabelado, "2"},
    {TdfeDeterminacaoBaseIcms::dbiValorOperacao, "3"},
    {TdfeDeterminacaoBaseIcms::dbiNenhum, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeDeterminacaoBaseIcms, TabelaModBC, ModBCParaTexto, TextoParaModBC)

enum class TdfeDeterminacaoBaseIcmsST : std::uint8_t {
    // The seven members have their ordinals 0 to 6 as codes, and 6 is the limit that IsMember
    // tests.
    dbisPrecoTabelado, dbisListaNegativa, dbisListaPositiva, dbisListaNeutra,
    dbisMargemValorAgregado, dbisPauta, dbisValordaOperacao,
    // 255 is the largest value a byte can hold, which leaves the ordinals after 6 free for further
    // members. It has to be set explicitly, because a zero-initialised field is dbisPrecoTabelado.
    dbisNaoInformado = 255 ///< not informed; no member
};
// dbisNaoInformado has a row of its own and so is paired with the empty text. The IsMember check
// is for indexing by ordinal, not for this pairing.
inline constexpr CodeEntry<TdfeDeterminacaoBaseIcmsST> TabelaModBCST[] = {
    {TdfeDeterminacaoBaseIcmsST::dbisPrecoTabelado, "0"},
    {TdfeDeterminacaoBaseIcmsST::dbisListaNegativa, "1"},
    {TdfeDeterminacaoBaseIcmsST::dbisListaPositiva, "2"},
    {TdfeDeterminacaoBaseIcmsST::dbisListaNeutra, "3"},
    {TdfeDeterminacaoBaseIcmsST::dbisMargemValorAgregado, "4"},
    {TdfeDeterminacaoBaseIcmsST::dbisPauta, "5"},
    {TdfeDeterminacaoBaseIcmsST::dbisValordaOperacao, "6"},
    {TdfeDeterminacaoBaseIcmsST::dbisNaoInformado, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeDeterminacaoBaseIcmsST, TabelaModBCST, ModBCSTParaTexto,
                         TextoParaModBCST)

enum class TdfeMotivoDesoneracaoICMS : std::uint8_t {
    // The code is the ordinal plus one up to mdiOrgaoFomento, ordinal 11 with "12". Then the codes
    // jump: ordinal 12 has "16" and ordinal 13 has "90".
    mdiTaxi, mdiDeficienteFisico, mdiProdutorAgropecuario, mdiFrotistaLocadora,
    mdiDiplomaticoConsular, mdiAmazoniaLivreComercio, mdiSuframa, mdiVendaOrgaosPublicos,
    mdiOutros, mdiDeficienteCondutor, mdiDeficienteNaoCondutor, mdiOrgaoFomento,
    mdiOlimpiadaRio2016, mdiSolicitadoFisco,
    // Set this value for an item without a reason; a zero-initialised field would be mdiTaxi with
    // code "1".
    mdiNaoInformado = 255 ///< not informed; no member
};
inline constexpr CodeEntry<TdfeMotivoDesoneracaoICMS> TabelaMotivoDesoneracao[] = {
    {TdfeMotivoDesoneracaoICMS::mdiTaxi, "1"},
    {TdfeMotivoDesoneracaoICMS::mdiDeficienteFisico, "2"},
    {TdfeMotivoDesoneracaoICMS::mdiProdutorAgropecuario, "3"},
    {TdfeMotivoDesoneracaoICMS::mdiFrotistaLocadora, "4"},
    {TdfeMotivoDesoneracaoICMS::mdiDiplomaticoConsular, "5"},
    {TdfeMotivoDesoneracaoICMS::mdiAmazoniaLivreComercio, "6"},
    {TdfeMotivoDesoneracaoICMS::mdiSuframa, "7"},
    {TdfeMotivoDesoneracaoICMS::mdiVendaOrgaosPublicos, "8"},
    {TdfeMotivoDesoneracaoICMS::mdiOutros, "9"},
    {TdfeMotivoDesoneracaoICMS::mdiDeficienteCondutor, "10"},
    {TdfeMotivoDesoneracaoICMS::mdiDeficienteNaoCondutor, "11"},
    {TdfeMotivoDesoneracaoICMS::mdiOrgaoFomento, "12"},
    {TdfeMotivoDesoneracaoICMS::mdiOlimpiadaRio2016, "16"},
    {TdfeMotivoDesoneracaoICMS::mdiSolicitadoFisco, "90"},
    {TdfeMotivoDesoneracaoICMS::mdiNaoInformado, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeMotivoDesoneracaoICMS, TabelaMotivoDesoneracao,
                         MotivoDesoneracaoParaTexto, TextoParaMotivoDesoneracao)

enum class TmotRedAdRem : std::uint8_t { motTranspColetivo, motOutros };
// The codes leave a gap: motOutros is ordinal 1 with code "9". There is no member for an absent
// reason.
inline constexpr CodeEntry<TmotRedAdRem> TabelaMotRedAdRem[] = {
    {TmotRedAdRem::motTranspColetivo, "1"},
    {TmotRedAdRem::motOutros, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TmotRedAdRem, TabelaMotRedAdRem, MotRedAdRemParaTexto,
                         TextoParaMotRedAdRem)

enum class TdfeCstIpi : std::uint8_t {
    // The members 00, 49, 50 and 99 come first and the others follow, so ordinals do not rise with
    // the codes: ipi99 is ordinal 3 and ipi01 is ordinal 4. Comparing members with less-than does
    // not compare their codes.
    ipi00, ipi49, ipi50, ipi99, ipi01, ipi02, ipi03, ipi04, ipi05, ipi51, ipi52, ipi53, ipi54,
    ipi55
};
// The texts have two digits throughout. The zero in "01" is part of the code, so a number must be
// padded before it is compared with these texts.
inline constexpr CodeEntry<TdfeCstIpi> TabelaCSTIPI[] = {
    {TdfeCstIpi::ipi00, "00"}, {TdfeCstIpi::ipi49, "49"}, {TdfeCstIpi::ipi50, "50"},
    {TdfeCstIpi::ipi99, "99"}, {TdfeCstIpi::ipi01, "01"}, {TdfeCstIpi::ipi02, "02"},
    {TdfeCstIpi::ipi03, "03"}, {TdfeCstIpi::ipi04, "04"}, {TdfeCstIpi::ipi05, "05"},
    {TdfeCstIpi::ipi51, "51"}, {TdfeCstIpi::ipi52, "52"}, {TdfeCstIpi::ipi53, "53"},
    {TdfeCstIpi::ipi54, "54"}, {TdfeCstIpi::ipi55, "55"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeCstIpi, TabelaCSTIPI, CSTIPIParaTexto, TextoParaCSTIPI)

enum class TIndSomaPISST : std::uint8_t { ispNenhum, ispPISSTNaoCompoe, ispPISSTCompoe };
// ispNenhum, ordinal 0, has the empty text, which is distinct from the "0" of ispPISSTNaoCompoe.
// For the other two members the code is one less than the ordinal.
inline constexpr CodeEntry<TIndSomaPISST> TabelaIndSomaPISST[] = {
    {TIndSomaPISST::ispNenhum, ""},
    {TIndSomaPISST::ispPISSTNaoCompoe, "0"},
    {TIndSomaPISST::ispPISSTCompoe, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TIndSomaPISST, TabelaIndSomaPISST, IndSomaPISSTParaTexto,
                         TextoParaIndSomaPISST)

enum class TIndSomaCOFINSST : std::uint8_t { iscNenhum, iscCOFINSSTNaoCompoe, iscCOFINSSTCompoe };
// Matches TabelaIndSomaPISST row by row, yet the types are separate and do not convert into each
// other implicitly. A change to one table does not reach the other.
inline constexpr CodeEntry<TIndSomaCOFINSST> TabelaIndSomaCOFINSST[] = {
    {TIndSomaCOFINSST::iscNenhum, ""},
    {TIndSomaCOFINSST::iscCOFINSSTNaoCompoe, "0"},
    {TIndSomaCOFINSST::iscCOFINSSTCompoe, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TIndSomaCOFINSST, TabelaIndSomaCOFINSST, IndSomaCOFINSSTParaTexto,
                         TextoParaIndSomaCOFINSST)

enum class TdfeISSQNcSitTrib : std::uint8_t {
    // The code is the first letter of the capitalised ending, as in RETIDA with "R".
    // ISSQNcSitTribVazio is ordinal 0 with the empty text, so a zero-initialised field carries no
    // code.
    ISSQNcSitTribVazio, ISSQNcSitTribNORMAL, ISSQNcSitTribRETIDA, ISSQNcSitTribSUBSTITUTA,
    ISSQNcSitTribISENTA
};
inline constexpr CodeEntry<TdfeISSQNcSitTrib> TabelaISSQNcSitTrib[] = {
    {TdfeISSQNcSitTrib::ISSQNcSitTribVazio, ""},
    {TdfeISSQNcSitTrib::ISSQNcSitTribNORMAL, "N"},
    {TdfeISSQNcSitTrib::ISSQNcSitTribRETIDA, "R"},
    {TdfeISSQNcSitTrib::ISSQNcSitTribSUBSTITUTA, "S"},
    {TdfeISSQNcSitTrib::ISSQNcSitTribISENTA, "I"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeISSQNcSitTrib, TabelaISSQNcSitTrib, ISSQNcSitTribParaTexto,
                         TextoParaISSQNcSitTrib)

enum class TdfeindISS : std::uint8_t {
    // The code is the ordinal plus one, up to iiExigSuspProcessoAdm, ordinal 6 with "7". A
    // zero-initialised field is iiExigivel, and no member stands for an absent value.
    iiExigivel, iiNaoIncidencia, iiIsencao, iiExportacao, iiImunidade, iiExigSuspDecisaoJudicial,
    iiExigSuspProcessoAdm
};
inline constexpr CodeEntry<TdfeindISS> TabelaIndISS[] = {
    {TdfeindISS::iiExigivel, "1"},   {TdfeindISS::iiNaoIncidencia, "2"},
    {TdfeindISS::iiIsencao, "3"},    {TdfeindISS::iiExportacao, "4"},
    {TdfeindISS::iiImunidade, "5"},  {TdfeindISS::iiExigSuspDecisaoJudicial, "6"},
    {TdfeindISS::iiExigSuspProcessoAdm, "7"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeindISS, TabelaIndISS, IndISSParaTexto, TextoParaIndISS)

// ---- Payment form and card brand ---------------------------------------------------------

enum class TdfeFormaPagamento : std::uint8_t {
    // Two numberings meet here. The ordinal selects the printed description, and the table gives
    // the code: fpValeAlimentacao is ordinal 5 with code "10", and fpOutro is ordinal 17 with
    // "99". Add a new member at the end, together with its description; inserted earlier, it would
    // shift the descriptions of the forms after it.
    fpDinheiro, fpCheque, fpCartaoCredito, fpCartaoDebito, fpCreditoLoja, fpValeAlimentacao,
    fpValeRefeicao, fpValePresente, fpValeCombustivel, fpDuplicataMercantil, fpBoletoBancario,
    fpDepositoBancario, fpPagamentoInstantaneo, fpTransfBancario, fpProgramaFidelidade,
    fpSemPagamento, fpRegimeEspecial, fpOutro, fpPagamentoInstantaneoEstatico,
    fpCreditoEmLojaPorDevolucao, fpFalhaHardware
};
// Rows name their member, so they need not be in numeric order: "20", "21" and "22" stand after
// "99", as their members do in the enumeration.
inline constexpr CodeEntry<TdfeFormaPagamento> TabelaFormaPagamento[] = {
    {TdfeFormaPagamento::fpDinheiro, "01"},
    {TdfeFormaPagamento::fpCheque, "02"},
    {TdfeFormaPagamento::fpCartaoCredito, "03"},
    {TdfeFormaPagamento::fpCartaoDebito, "04"},
    {TdfeFormaPagamento::fpCreditoLoja, "05"},
    {TdfeFormaPagamento::fpValeAlimentacao, "10"},
    {TdfeFormaPagamento::fpValeRefeicao, "11"},
    {TdfeFormaPagamento::fpValePresente, "12"},
    {TdfeFormaPagamento::fpValeCombustivel, "13"},
    {TdfeFormaPagamento::fpDuplicataMercantil, "14"},
    {TdfeFormaPagamento::fpBoletoBancario, "15"},
    {TdfeFormaPagamento::fpDepositoBancario, "16"},
    {TdfeFormaPagamento::fpPagamentoInstantaneo, "17"},
    {TdfeFormaPagamento::fpTransfBancario, "18"},
    {TdfeFormaPagamento::fpProgramaFidelidade, "19"},
    {TdfeFormaPagamento::fpSemPagamento, "90"},
    {TdfeFormaPagamento::fpRegimeEspecial, "98"},
    {TdfeFormaPagamento::fpOutro, "99"},
    {TdfeFormaPagamento::fpPagamentoInstantaneoEstatico, "20"},
    {TdfeFormaPagamento::fpCreditoEmLojaPorDevolucao, "21"},
    {TdfeFormaPagamento::fpFalhaHardware, "22"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeFormaPagamento, TabelaFormaPagamento, FormaPagamentoParaTexto,
                         TextoParaFormaPagamento)
/// Printed description of a payment form; fpOutro with its own xPag prints xPag.
std::string FormaPagamentoParaDescricao(TdfeFormaPagamento forma, std::string_view xPag = {});

enum class TdfeBandeiraCartao : std::uint8_t {
    // The code is the ordinal plus one, padded to two digits, as far as bcTicket, ordinal 26 with
    // "27". bcOutros is ordinal 27 with "99". The same ordinals index the array of printed names
    // in the source file.
    bcVisa, bcMasterCard, bcAmericanExpress, bcSorocred, bcDinersClub, bcElo, bcHipercard,
    bcAura, bcCabal, bcAlelo, bcBanesCard, bcCalCard, bcCredz, bcDiscover, bcGoodCard,
    bcGreenCard, bcHiper, bcJcB, bcMais, bcMaxVan, bcPolicard, bcRedeCompras, bcSodexo,
    bcValeCard, bcVerocheque, bcVR, bcTicket, bcOutros,
    // A payment without a card must be given this value explicitly, since a zero-initialised field
    // is the first brand, with code "01".
    bcNaoInformado = 255 ///< no card brand; no member
};
// "99" and the empty text belong to different members: bcOutros is a brand outside the list,
// bcNaoInformado is no brand at all.
inline constexpr CodeEntry<TdfeBandeiraCartao> TabelaBandeiraCartao[] = {
    {TdfeBandeiraCartao::bcVisa, "01"},          {TdfeBandeiraCartao::bcMasterCard, "02"},
    {TdfeBandeiraCartao::bcAmericanExpress, "03"}, {TdfeBandeiraCartao::bcSorocred, "04"},
    {TdfeBandeiraCartao::bcDinersClub, "05"},    {TdfeBandeiraCartao::bcElo, "06"},
    {TdfeBandeiraCartao::bcHipercard, "07"},     {TdfeBandeiraCartao::bcAura, "08"},
    {TdfeBandeiraCartao::bcCabal, "09"},         {TdfeBandeiraCartao::bcAlelo, "10"},
    {TdfeBandeiraCartao::bcBanesCard, "11"},     {TdfeBandeiraCartao::bcCalCard, "12"},
    {TdfeBandeiraCartao::bcCredz, "13"},         {TdfeBandeiraCartao::bcDiscover, "14"},
    {TdfeBandeiraCartao::bcGoodCard, "15"},      {TdfeBandeiraCartao::bcGreenCard, "16"},
    {TdfeBandeiraCartao::bcHiper, "17"},         {TdfeBandeiraCartao::bcJcB, "18"},
    {TdfeBandeiraCartao::bcMais, "19"},          {TdfeBandeiraCartao::bcMaxVan, "20"},
    {TdfeBandeiraCartao::bcPolicard, "21"},      {TdfeBandeiraCartao::bcRedeCompras, "22"},
    {TdfeBandeiraCartao::bcSodexo, "23"},        {TdfeBandeiraCartao::bcValeCard, "24"},
    {TdfeBandeiraCartao::bcVerocheque, "25"},    {TdfeBandeiraCartao::bcVR, "26"},
    {TdfeBandeiraCartao::bcTicket, "27"},        {TdfeBandeiraCartao::bcOutros, "99"},
    {TdfeBandeiraCartao::bcNaoInformado, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeBandeiraCartao, TabelaBandeiraCartao, BandeiraCartaoParaTexto,
                         TextoParaBandeiraCartao)
/// Printed brand name; empty for 255 or any other value that is no member.
std::string BandeiraCartaoParaDescricao(TdfeBandeiraCartao bandeira);

/// Whether a value of the three enumerations that carry 255 is a real member.
constexpr bool IsMember(TdfeBandeiraCartao v) { return static_cast<int>(v) <= 27; }
// 6 is the ordinal of dbisValordaOperacao, the last member. The limit is written by hand, so it
// must rise when a member is added, or the new member is treated as not informed.
constexpr bool IsMember(TdfeDeterminacaoBaseIcmsST v) { return static_cast<int>(v) <= 6; }
// 13 is the ordinal of mdiSolicitadoFisco. The test concerns the ordinal and not the code, which
// is "90" for that member.
constexpr bool IsMember(TdfeMotivoDesoneracaoICMS v) { return static_cast<int>(v) <= 13; }

// ---- Agricultural guide type (exact match, raises on unknown text) -----------------------

enum class TtpGuia : std::uint8_t {
    // tpgNenhum is ordinal 0, so a zero-initialised field has no guide. For the other members the
    // ordinal is the digit of the text.
    tpgNenhum, tpgGTA, tpgTTA, tpgDTA, tpgATV, tpgPTV, tpgGTV, tpgGuiaFlorestal
};
// Serves both directions: TpGuiaParaTexto indexes it, and TextoParaTpGuia searches it and casts
// the position found to the member. Position and ordinal must therefore agree, as for tpgGTV,
// ordinal 6 with "6". The search loop has its own bound of 8, which must change along with the
// size here.
inline constexpr std::string_view TextosTpGuia[8] = {"", "1", "2", "3", "4", "5", "6", "7"};
// A value past the array gives an empty text, the same as tpgNenhum, and raises nothing. Only the
// reading direction raises.
std::string TpGuiaParaTexto(TtpGuia guia);
/// Raises EZarDFeException "Valor string inválido para TtpGuia: <text>" when
/// no text is equal (case and all).
TtpGuia TextoParaTpGuia(std::string_view text);

// ---- Enumerations without a conversion ----------------------------------------------------

enum class TdfeindISSRet : std::uint8_t { iirSim, iirNao };
// There is no table here, so nothing ties these members to a text; a caller that stores them must
// define the form. A zero-initialised value is fgtNunca.
enum class TForcarGeracaoTag : std::uint8_t {
    fgtNunca, fgtSomenteProducao, fgtSomenteHomologacao, fgtSempre
};
// tdNenhum is ordinal 0, so a zero-initialised field names no debit type.
enum class TtpNFDebito : std::uint8_t {
    tdNenhum, tdTransferenciaCreditoCooperativa, tdAnulacao, tdDebitosNaoProcessadas,
    tdMultaJuros, tdTransferenciaCreditoSucessao
};
// tcNenhum takes ordinal 0, which puts tc01 at ordinal 1.
enum class TtpNFCredito : std::uint8_t { tcNenhum, tc01 };
// There is no member for an absent value: a zero-initialised field is tcgUniao, so the absence of
// a government entity has to be recorded elsewhere.
enum class TtpEnteGov : std::uint8_t { tcgUniao, tcgEstados, tcgDistritoFederal, tcgMunicipios };

} // namespace zel::nfe

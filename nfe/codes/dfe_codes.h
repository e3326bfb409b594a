/*
 * Turns coded fields into XML texts and back by scanning constexpr tables of member and text rows.
 * Writing goes through EnumeradoParaTexto and reading through TextoParaEnumerado, where the last
 * matching row wins and an unmatched text falls back to the first row's member. The choice of
 * first row is therefore part of how each reading behaves. ICMS CST keeps separate tables for
 * writing and reading, while PIS and COFINS build theirs at compile time from one shared list of
 * codes. Nothing here holds mutable state, so the functions can be called in any order.
 */
#pragma once

// Coded fields shared by every fiscal document (environment, emission type,
// tax situation codes, origin of goods...). The document model stores the
// enumeration members; the XML carries the code texts of the tables below.
// Ordinal and code differ, so conversions always go through the tables.

#include "nfe/codes/code_table.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::nfe {

/// Declares the pair of conversions of a table-driven enumeration:
/// ToText(member) and FromText(text, ok), plus FromText(text) for callers that
/// take the fallback silently.
#define ZEL_NFE_CODE_CONVERSIONS(Enum, Table, ToText, FromText)                        \
    inline std::string ToText(Enum member) { return EnumeradoParaTexto<Enum>(member, Table); } \
    inline Enum FromText(std::string_view text, bool &ok)                               \
    {                                                                                   \
        return TextoParaEnumerado<Enum>(text, Table, ok);                               \
    }                                                                                   \
    inline Enum FromText(std::string_view text)                                         \
    {                                                                                   \
        bool ok = false;                                                                \
        return TextoParaEnumerado<Enum>(text, Table, ok);                               \
    }

// ---- Enumerations without a conversion --------------------------------------

enum class TdfeTipoCampo : std::uint8_t {
    // No table in this header refers to these members, so their order carries no code.
    tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe5, tcDe6, tcDe7, tcDe8,
    tcDe10, tcHor, tcDatCFe, tcHorCFe, tcDatVcto, tcDatHorCFe, tcBoolStr, tcStrOrig, tcNumStr,
    tcInt64, tcDe1, tcDatBol
};

enum class TdfeTagAssinatura : std::uint8_t {
    taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada
};

// ---- ide tpImp ----------------------------------------------------------------

enum class TdfeTipoImpressao : std::uint8_t {
    tiSemGeracao, tiRetrato, tiPaisagem, tiSimplificado, tiNFCe, tiMsgEletronica
};
// tiSemGeracao comes first, so an empty or unknown text such as "7" reads as tiSemGeracao with ok
// false.
inline constexpr CodeEntry<TdfeTipoImpressao> TabelaTipoImpressao[] = {
    {TdfeTipoImpressao::tiSemGeracao, "0"},   {TdfeTipoImpressao::tiRetrato, "1"},
    {TdfeTipoImpressao::tiPaisagem, "2"},     {TdfeTipoImpressao::tiSimplificado, "3"},
    {TdfeTipoImpressao::tiNFCe, "4"},         {TdfeTipoImpressao::tiMsgEletronica, "5"},
};
// The macro names the enumeration explicitly in its calls because a template cannot deduce the
// span's element type from a plain array; with the type given, the array converts by itself.
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoImpressao, TabelaTipoImpressao, TipoImpressaoParaTexto,
                         TextoParaTipoImpressao)

// ---- ide tpEmis (also the emission digit of the access key) --------------------

enum class TdfeTipoEmissao : std::uint8_t {
    // The code is the ordinal plus one (teNormal is 0 and writes "1", teOffLine is 8 and writes
    // "9"), so casting a member to a number gives the wrong emission digit.
    teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine
};
inline constexpr CodeEntry<TdfeTipoEmissao> TabelaTipoEmissao[] = {
    {TdfeTipoEmissao::teNormal, "1"}, {TdfeTipoEmissao::teContingencia, "2"},
    {TdfeTipoEmissao::teSCAN, "3"},   {TdfeTipoEmissao::teDPEC, "4"},
    {TdfeTipoEmissao::teFSDA, "5"},   {TdfeTipoEmissao::teSVCAN, "6"},
    {TdfeTipoEmissao::teSVCRS, "7"},  {TdfeTipoEmissao::teSVCSP, "8"},
    {TdfeTipoEmissao::teOffLine, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoEmissao, TabelaTipoEmissao, TipoEmissaoParaTexto,
                         TextoParaTipoEmissao)

// ---- tpAmb ----------------------------------------------------------------------

enum class TdfeTipoAmbiente : std::uint8_t { taProducao, taHomologacao };
// The first row makes taProducao the result for an empty or unknown text, with ok false.
inline constexpr CodeEntry<TdfeTipoAmbiente> TabelaTipoAmbiente[] = {
    {TdfeTipoAmbiente::taProducao, "1"},
    {TdfeTipoAmbiente::taHomologacao, "2"},
};
// The one-argument TextoParaTipoAmbiente returns taProducao both for "1" and for a text such as
// "3"; a caller that must tell them apart needs the overload with ok.
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoAmbiente, TabelaTipoAmbiente, TipoAmbienteParaTexto,
                         TextoParaTipoAmbiente)

// ---- ide procEmi ------------------------------------------------------------------

enum class TdfeProcessoEmissao : std::uint8_t {
    peAplicativoContribuinte, peAvulsaFisco, peAvulsaContribuinte, peContribuinteAplicativoFisco
};
// Code and ordinal happen to agree here, but the first row still matters: an unmatched text reads
// as peAplicativoContribuinte.
inline constexpr CodeEntry<TdfeProcessoEmissao> TabelaProcessoEmissao[] = {
    {TdfeProcessoEmissao::peAplicativoContribuinte, "0"},
    {TdfeProcessoEmissao::peAvulsaFisco, "1"},
    {TdfeProcessoEmissao::peAvulsaContribuinte, "2"},
    {TdfeProcessoEmissao::peContribuinteAplicativoFisco, "3"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeProcessoEmissao, TabelaProcessoEmissao, ProcessoEmissaoParaTexto,
                         TextoParaProcessoEmissao)

// ---- ICMS orig --------------------------------------------------------------------

enum class TdfeOrigemMercadoria : std::uint8_t {
    // oeVazio is last, so a zero-initialized value means oeNacional and not "no origin"; a field
    // that may be absent has to be set to oeVazio explicitly.
    oeNacional, oeEstrangeiraImportacaoDireta, oeEstrangeiraAdquiridaBrasil,
    oeNacionalConteudoImportacaoSuperior40, oeNacionalProcessosBasicos,
    oeNacionalConteudoImportacaoInferiorIgual40, oeEstrangeiraImportacaoDiretaSemSimilar,
    oeEstrangeiraAdquiridaBrasilSemSimilar, oeNacionalConteudoImportacaoSuperior70,
    oeReservadoParaUsoFuturo, oeVazio
};
// Empty and unknown texts part ways here: "" matches the last row and gives oeVazio with ok true,
// while "X" matches nothing and gives the first row's oeNacional with ok false.
inline constexpr CodeEntry<TdfeOrigemMercadoria> TabelaOrigemMercadoria[] = {
    {TdfeOrigemMercadoria::oeNacional, "0"},
    {TdfeOrigemMercadoria::oeEstrangeiraImportacaoDireta, "1"},
    {TdfeOrigemMercadoria::oeEstrangeiraAdquiridaBrasil, "2"},
    {TdfeOrigemMercadoria::oeNacionalConteudoImportacaoSuperior40, "3"},
    {TdfeOrigemMercadoria::oeNacionalProcessosBasicos, "4"},
    {TdfeOrigemMercadoria::oeNacionalConteudoImportacaoInferiorIgual40, "5"},
    {TdfeOrigemMercadoria::oeEstrangeiraImportacaoDiretaSemSimilar, "6"},
    {TdfeOrigemMercadoria::oeEstrangeiraAdquiridaBrasilSemSimilar, "7"},
    {TdfeOrigemMercadoria::oeNacionalConteudoImportacaoSuperior70, "8"},
    {TdfeOrigemMercadoria::oeReservadoParaUsoFuturo, "9"},
    {TdfeOrigemMercadoria::oeVazio, ""},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeOrigemMercadoria, TabelaOrigemMercadoria, OrigemMercadoriaParaTexto,
                         TextoParaOrigemMercadoria)

// ---- ICMSSN CSOSN -----------------------------------------------------------------

enum class TdfeCSOSNIcms : std::uint8_t {
    // csosnVazio has ordinal 0, so a zero-initialized field starts out as "no code", unlike the
    // origin enumeration above.
    csosnVazio, csosn101, csosn102, csosn103, csosn201, csosn202, csosn203, csosn300, csosn400,
    csosn500, csosn900
};
// Both "" and an unknown text read as csosnVazio; only ok tells them apart, true for the empty
// text and false for the unknown one.
inline constexpr CodeEntry<TdfeCSOSNIcms> TabelaCSOSN[] = {
    {TdfeCSOSNIcms::csosnVazio, ""},     {TdfeCSOSNIcms::csosn101, "101"},
    {TdfeCSOSNIcms::csosn102, "102"},    {TdfeCSOSNIcms::csosn103, "103"},
    {TdfeCSOSNIcms::csosn201, "201"},    {TdfeCSOSNIcms::csosn202, "202"},
    {TdfeCSOSNIcms::csosn203, "203"},    {TdfeCSOSNIcms::csosn300, "300"},
    {TdfeCSOSNIcms::csosn400, "400"},    {TdfeCSOSNIcms::csosn500, "500"},
    {TdfeCSOSNIcms::csosn900, "900"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeCSOSNIcms, TabelaCSOSN, CSOSNParaTexto, TextoParaCSOSN)

/// Suffix of the Simples Nacional group name "ICMSSN" chosen by the CSOSN.
inline constexpr CodeEntry<TdfeCSOSNIcms> TabelaCSOSNGrupo[] = {
    {TdfeCSOSNIcms::csosn101, "101"}, {TdfeCSOSNIcms::csosn102, "102"},
    {TdfeCSOSNIcms::csosn103, "102"}, {TdfeCSOSNIcms::csosn300, "102"},
    {TdfeCSOSNIcms::csosn400, "102"}, {TdfeCSOSNIcms::csosn201, "201"},
    {TdfeCSOSNIcms::csosn202, "202"}, {TdfeCSOSNIcms::csosn203, "202"},
    {TdfeCSOSNIcms::csosn500, "500"}, {TdfeCSOSNIcms::csosn900, "900"},
};
/// Layout position of the Simples Nacional group.
inline constexpr CodeEntry<TdfeCSOSNIcms> TabelaCSOSNPosicao[] = {
    {TdfeCSOSNIcms::csosn101, "10c"}, {TdfeCSOSNIcms::csosn102, "10d"},
    {TdfeCSOSNIcms::csosn103, "10d"}, {TdfeCSOSNIcms::csosn300, "10d"},
    {TdfeCSOSNIcms::csosn400, "10d"}, {TdfeCSOSNIcms::csosn201, "10e"},
    {TdfeCSOSNIcms::csosn202, "10f"}, {TdfeCSOSNIcms::csosn203, "10f"},
    {TdfeCSOSNIcms::csosn500, "10g"}, {TdfeCSOSNIcms::csosn900, "10h"},
};
// Several codes share one group, so the result cannot be turned back into a CSOSN: csosn102,
// csosn103, csosn300 and csosn400 all give "102", making the group name ICMSSN102. csosnVazio has
// no row and gives the empty text.
inline std::string CSOSNParaGrupo(TdfeCSOSNIcms m)
{
    return EnumeradoParaTexto<TdfeCSOSNIcms>(m, TabelaCSOSNGrupo);
}
// The position table splits the codes exactly as the group table does, for example "202" and "10f"
// for both csosn202 and csosn203. A code moved to another group has to move in both tables, or
// name and position would disagree.
inline std::string CSOSNParaPosicao(TdfeCSOSNIcms m)
{
    return EnumeradoParaTexto<TdfeCSOSNIcms>(m, TabelaCSOSNPosicao);
}

// ---- ICMS CST -----------------------------------------------------------------------
// The partition and pass-on groups are written with the plain CST of their layout
// ("10", "90", "41", "60") but read only from the distinct texts "10part",
// "90part", "41rep" and "60rep"; so the two directions use two tables.

enum class TdfeCSTIcms : std::uint8_t {
    // The order is not numeric and cst00, not cstVazio, has ordinal 0, so a zero-initialized value
    // is a real situation code rather than an empty one.
    cst00, cst10, cst20, cst30, cst40, cst41, cst45, cst50, cst51, cst60, cst70, cst80, cst81,
    cst90, cstPart10, cstPart90, cstRep41, cstVazio, cstICMSOutraUF, cstICMSSN, cstRep60, cst02,
    cst15, cst53, cst61, cst01, cst12, cst13, cst14, cst21, cst72, cst73, cst74
};
// Texts repeat in this table, so it serves writing only. Since the last matching row wins, reading
// "90" through it would give cstICMSOutraUF instead of cst90, and "10" would give cstPart10.
inline constexpr CodeEntry<TdfeCSTIcms> TabelaCSTICMSEscrita[] = {
    {TdfeCSTIcms::cst00, "00"},          {TdfeCSTIcms::cst10, "10"},
    {TdfeCSTIcms::cst20, "20"},          {TdfeCSTIcms::cst30, "30"},
    {TdfeCSTIcms::cst40, "40"},          {TdfeCSTIcms::cst41, "41"},
    {TdfeCSTIcms::cst45, "45"},          {TdfeCSTIcms::cst50, "50"},
    {TdfeCSTIcms::cst51, "51"},          {TdfeCSTIcms::cst60, "60"},
    {TdfeCSTIcms::cst70, "70"},          {TdfeCSTIcms::cst80, "80"},
    {TdfeCSTIcms::cst81, "81"},          {TdfeCSTIcms::cst90, "90"},
    {TdfeCSTIcms::cstPart10, "10"},      {TdfeCSTIcms::cstPart90, "90"},
    {TdfeCSTIcms::cstRep41, "41"},       {TdfeCSTIcms::cstVazio, ""},
    {TdfeCSTIcms::cstICMSOutraUF, "90"}, {TdfeCSTIcms::cstICMSSN, "SN"},
    {TdfeCSTIcms::cstRep60, "60"},       {TdfeCSTIcms::cst02, "02"},
    {TdfeCSTIcms::cst15, "15"},          {TdfeCSTIcms::cst53, "53"},
    {TdfeCSTIcms::cst61, "61"},
};
/// Reading table; its first row makes every unmatched text read as cstVazio.
inline constexpr CodeEntry<TdfeCSTIcms> TabelaCSTICMSLeitura[] = {
    {TdfeCSTIcms::cstVazio, ""},
    {TdfeCSTIcms::cst00, "00"},              {TdfeCSTIcms::cst10, "10"},
    {TdfeCSTIcms::cst20, "20"},              {TdfeCSTIcms::cst30, "30"},
    {TdfeCSTIcms::cst40, "40"},              {TdfeCSTIcms::cst41, "41"},
    {TdfeCSTIcms::cst45, "45"},              {TdfeCSTIcms::cst50, "50"},
    {TdfeCSTIcms::cst51, "51"},              {TdfeCSTIcms::cst60, "60"},
    {TdfeCSTIcms::cst70, "70"},              {TdfeCSTIcms::cst80, "80"},
    {TdfeCSTIcms::cst81, "81"},              {TdfeCSTIcms::cst90, "90"},
    {TdfeCSTIcms::cstPart10, "10part"},      {TdfeCSTIcms::cstPart90, "90part"},
    {TdfeCSTIcms::cstRep41, "41rep"},        {TdfeCSTIcms::cstICMSOutraUF, "91"},
    {TdfeCSTIcms::cstICMSSN, "SN"},          {TdfeCSTIcms::cstRep60, "60rep"},
    {TdfeCSTIcms::cst02, "02"},              {TdfeCSTIcms::cst15, "15"},
    {TdfeCSTIcms::cst53, "53"},              {TdfeCSTIcms::cst61, "61"},
};
/// Layout position of the ICMS group, which the writer uses as "N" + position.
inline constexpr CodeEntry<TdfeCSTIcms> TabelaCSTICMSPosicao[] = {
    {TdfeCSTIcms::cst00, "02"},     {TdfeCSTIcms::cst10, "03"},     {TdfeCSTIcms::cst20, "04"},
    {TdfeCSTIcms::cst30, "05"},     {TdfeCSTIcms::cst40, "06"},     {TdfeCSTIcms::cst41, "06"},
    {TdfeCSTIcms::cst50, "06"},     {TdfeCSTIcms::cst51, "07"},     {TdfeCSTIcms::cst60, "08"},
    {TdfeCSTIcms::cst70, "09"},     {TdfeCSTIcms::cst80, "10"},     {TdfeCSTIcms::cst81, "11"},
    {TdfeCSTIcms::cst90, "12"},     {TdfeCSTIcms::cstPart10, "10a"}, {TdfeCSTIcms::cstPart90, "10a"},
    {TdfeCSTIcms::cstRep41, "10b"}, {TdfeCSTIcms::cstRep60, "10b"}, {TdfeCSTIcms::cst02, "13"},
    {TdfeCSTIcms::cst15, "14"},     {TdfeCSTIcms::cst53, "15"},     {TdfeCSTIcms::cst61, "16"},
};
// cstVazio writes the empty text, and so does a member without a row, such as cst01; the result
// alone does not tell the two apart.
inline std::string CSTICMSParaTexto(TdfeCSTIcms m)
{
    return EnumeradoParaTexto<TdfeCSTIcms>(m, TabelaCSTICMSEscrita);
}
// Writing and then reading does not always return the same member: cstPart10 writes "10", which
// reads as cst10, and cstICMSOutraUF writes "90" but is read only from "91". A caller that knows
// the group must pass the distinct text to get the special member. Case is ignored, so "10PART"
// matches, but blanks are not trimmed, so " 10" gives cstVazio with ok false.
inline TdfeCSTIcms TextoParaCSTICMS(std::string_view text, bool &ok)
{
    return TextoParaEnumerado<TdfeCSTIcms>(text, TabelaCSTICMSLeitura, ok);
}
// Written out by hand because ZEL_NFE_CODE_CONVERSIONS uses one table for both directions. Here an
// unknown text and an empty one both come back as cstVazio with nothing to tell them apart.
inline TdfeCSTIcms TextoParaCSTICMS(std::string_view text)
{
    bool ok = false;
    return TextoParaCSTICMS(text, ok);
}
// Positions are shared, so cst40, cst41 and cst50 all give "06", and cstPart10 gives "10a",
// written as N10a. Members without a row, such as cstVazio and cstICMSSN, give the empty text; the
// Simples Nacional positions come from CSOSNParaPosicao.
inline std::string CSTICMSParaPosicao(TdfeCSTIcms m)
{
    return EnumeradoParaTexto<TdfeCSTIcms>(m, TabelaCSTICMSPosicao);
}

// ---- PIS and COFINS CST ---------------------------------------------------------------

enum class TdfeCstPis : std::uint8_t {
    // The order must match CodigosCSTPisCofins entry by entry, because the table is paired by
    // ordinal: pis49 is the tenth member, ordinal 9, and takes entry 9, "49". A member inserted in
    // the middle would shift the code of every later one, and the compiler would not object.
    pis01, pis02, pis03, pis04, pis05, pis06, pis07, pis08, pis09, pis49, pis50, pis51, pis52,
    pis53, pis54, pis55, pis56, pis60, pis61, pis62, pis63, pis64, pis65, pis66, pis67, pis70,
    pis71, pis72, pis73, pis74, pis75, pis98, pis99
};
enum class TdfeCstCofins : std::uint8_t {
    // Bound to the same code list as TdfeCstPis, so the two enumerations must keep the same
    // sequence and grow together.
    cof01, cof02, cof03, cof04, cof05, cof06, cof07, cof08, cof09, cof49, cof50, cof51, cof52,
    cof53, cof54, cof55, cof56, cof60, cof61, cof62, cof63, cof64, cof65, cof66, cof67, cof70,
    cof71, cof72, cof73, cof74, cof75, cof98, cof99
};

/// The 33 situation codes shared by PIS and COFINS, in ordinal order.
inline constexpr std::string_view CodigosCSTPisCofins[33] = {
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50",
    "51", "52", "53", "54", "55", "56", "60", "61", "62", "63", "64",
    "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"};

namespace detail {
// Builds the rows of one enumeration at compile time. E must number its members from 0 to 32 in
// the order of the code list; the cast below checks neither the count nor the order.
template <typename E>
constexpr auto tabelaPorOrdinal()
{
    // The array sits inside a struct because a function cannot return a plain array.
    struct Tabela {
        CodeEntry<E> rows[33];
    } t{};
    // Pairs ordinal and code by index: i = 17 gives pis60 or cof60 with "60". The literal 33 also
    // sizes the rows and the code list, so all three must change together when a code is added.
    for (int i = 0; i < 33; ++i)
        t.rows[i] = {static_cast<E>(i), CodigosCSTPisCofins[i]};
    return t;
}
// These objects own the rows that the spans below point into, so they need static storage; a span
// over a temporary table would dangle.
inline constexpr auto kPis = tabelaPorOrdinal<TdfeCstPis>();
inline constexpr auto kCofins = tabelaPorOrdinal<TdfeCstCofins>();
} // namespace detail

// A span only views the rows in detail::kPis; it gives the generated table the form the conversion
// macro passes on.
inline constexpr std::span<const CodeEntry<TdfeCstPis>> TabelaCSTPIS{detail::kPis.rows};
inline constexpr std::span<const CodeEntry<TdfeCstCofins>> TabelaCSTCOFINS{detail::kCofins.rows};
// The code list has no empty text, so "" reads as pis01 with ok false, just like an unknown code.
// The COFINS pair below does the same with cof01.
ZEL_NFE_CODE_CONVERSIONS(TdfeCstPis, TabelaCSTPIS, CSTPISParaTexto, TextoParaCSTPIS)
ZEL_NFE_CODE_CONVERSIONS(TdfeCstCofins, TabelaCSTCOFINS, CSTCOFINSParaTexto, TextoParaCSTCOFINS)

// ---- ISSQNtot cRegTrib ------------------------------------------------------------------

enum class TdfeRegTribISSQN : std::uint8_t {
    // RTISSNenhum is last in the enumeration although its code is "0", so ordinal 0 is
    // RTISSMicroempresaMunicipal, whose code is "1".
    RTISSMicroempresaMunicipal, RTISSEstimativa, RTISSSociedadeProfissionais, RTISSCooperativa,
    RTISSMEI, RTISSMEEPP, RTISSNenhum
};
// RTISSNenhum is put first, out of ordinal order, so that an empty or unknown text reads as "none"
// and not as a real regime. Sorting the rows by ordinal would change that fallback.
inline constexpr CodeEntry<TdfeRegTribISSQN> TabelaRegTribISSQN[] = {
    {TdfeRegTribISSQN::RTISSNenhum, "0"},
    {TdfeRegTribISSQN::RTISSMicroempresaMunicipal, "1"},
    {TdfeRegTribISSQN::RTISSEstimativa, "2"},
    {TdfeRegTribISSQN::RTISSSociedadeProfissionais, "3"},
    {TdfeRegTribISSQN::RTISSCooperativa, "4"},
    {TdfeRegTribISSQN::RTISSMEI, "5"},
    {TdfeRegTribISSQN::RTISSMEEPP, "6"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeRegTribISSQN, TabelaRegTribISSQN, RegTribISSQNParaTexto,
                         TextoParaRegTribISSQN)

// ---- dest indIEDest -----------------------------------------------------------------------

enum class TdfeindIEDest : std::uint8_t { inContribuinte, inIsento, inNaoContribuinte };
// The codes jump from "2" to "9", so inNaoContribuinte, ordinal 2, cannot be derived by adding
// one. An empty text or "3" reads as inContribuinte with ok false.
inline constexpr CodeEntry<TdfeindIEDest> TabelaIndIEDest[] = {
    {TdfeindIEDest::inContribuinte, "1"},
    {TdfeindIEDest::inIsento, "2"},
    {TdfeindIEDest::inNaoContribuinte, "9"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeindIEDest, TabelaIndIEDest, IndIEDestParaTexto, TextoParaIndIEDest)

// ---- ISSQN indIncentivo -----------------------------------------------------------------

enum class TdfeindIncentivo : std::uint8_t { iiSim, iiNao };
// "No" is "2" here, not "0". A text of "0" matches no row and reads as iiSim, the first row, with
// ok false, so ok has to be checked where the difference counts.
inline constexpr CodeEntry<TdfeindIncentivo> TabelaIndIncentivo[] = {
    {TdfeindIncentivo::iiSim, "1"},
    {TdfeindIncentivo::iiNao, "2"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeindIncentivo, TabelaIndIncentivo, IndIncentivoParaTexto,
                         TextoParaIndIncentivo)

// ---- card tpIntegra ---------------------------------------------------------------------

enum class TtpIntegra : std::uint8_t { tiNaoInformado, tiPagIntegrado, tiPagNaoIntegrado };
// An absent value is a valid state: "" reads as tiNaoInformado with ok true, while an unknown text
// gives the same member with ok false.
inline constexpr CodeEntry<TtpIntegra> TabelaTpIntegra[] = {
    {TtpIntegra::tiNaoInformado, ""},
    {TtpIntegra::tiPagIntegrado, "1"},
    {TtpIntegra::tiPagNaoIntegrado, "2"},
};
ZEL_NFE_CODE_CONVERSIONS(TtpIntegra, TabelaTpIntegra, TpIntegraParaTexto, TextoParaTpIntegra)

// ---- ICMS indDeduzDeson (written only) ----------------------------------------------------

enum class TIndicadorEx : std::uint8_t { tieNenhum, tieSim, tieNao };
// Ordinals and codes cross: tieSim is 1 and writes "1", but tieNao is 2 and writes "0". tieNenhum
// writes the empty text, which keeps "not stated" distinct from an explicit no.
inline constexpr CodeEntry<TIndicadorEx> TabelaIndicadorEx[] = {
    {TIndicadorEx::tieNenhum, ""},
    {TIndicadorEx::tieSim, "1"},
    {TIndicadorEx::tieNao, "0"},
};
// Written without the macro, which would also declare the reading functions.
inline std::string IndicadorExParaTexto(TIndicadorEx m)
{
    return EnumeradoParaTexto<TIndicadorEx>(m, TabelaIndicadorEx);
}

// ---- ide tpNF -----------------------------------------------------------------------------

enum class TdfeTipoNFe : std::uint8_t { tnEntrada, tnSaida };
// An empty or unknown text reads as tnEntrada with ok false, so the overload without ok cannot
// tell a missing type from a real "0".
inline constexpr CodeEntry<TdfeTipoNFe> TabelaTipoNFe[] = {
    {TdfeTipoNFe::tnEntrada, "0"},
    {TdfeTipoNFe::tnSaida, "1"},
};
ZEL_NFE_CODE_CONVERSIONS(TdfeTipoNFe, TabelaTipoNFe, TipoNFeParaTexto, TextoParaTipoNFe)

// ---- States --------------------------------------------------------------------------------

struct UFEntry {
    // The codes in the table run from 11 to 53, which leaves 0 free as the "unknown" result of
    // UFParaCodigoUF.
    int codigo;
    // Stored in capitals and compared byte by byte, unlike the code texts above, which ignore
    // case: "sp" or "SP " finds no state, so callers must trim and capitalize first.
    std::string_view sigla;
};
/// The 27 federative units with their IBGE codes (no national code, no "EX").
inline constexpr UFEntry TabelaUF[27] = {
    {12, "AC"}, {27, "AL"}, {16, "AP"}, {13, "AM"}, {29, "BA"}, {23, "CE"}, {53, "DF"},
    {32, "ES"}, {52, "GO"}, {21, "MA"}, {51, "MT"}, {50, "MS"}, {31, "MG"}, {15, "PA"},
    {25, "PB"}, {41, "PR"}, {26, "PE"}, {22, "PI"}, {33, "RJ"}, {24, "RN"}, {43, "RS"},
    {11, "RO"}, {14, "RR"}, {42, "SC"}, {35, "SP"}, {28, "SE"}, {17, "TO"},
};

/// IBGE state code to abbreviation; empty when the code is not one of the 27.
std::string CodigoUFParaUF(int codigo);
/// Abbreviation to IBGE code (exact match); 0 when unknown.
int UFParaCodigoUF(std::string_view sigla);

} // namespace zel::nfe

/*
 * Pins down how the invoice enums turn into code texts and back, so that an edit to a lookup table
 * shows up as a failing test. Table tests go row by row through expectRoundTrip, which writes a
 * member, reads the text back and compares; the others name single texts and the results they must
 * give. Readers called with an ok flag still return a fallback member when the text is unknown, so
 * value and flag are asserted separately. The guide type reader throws instead. Only the schema
 * stem test touches the disk, where it looks for files in a shared folder.
 */
#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/dfe_services.h"
#include "nfe/codes/nfe_codes.h"
#include "nfe/base/dfe_exception.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <limits>
#include <set>

namespace zel::nfe {
namespace {

// Every member that has a row writes a text that reads back as the same
// member, except where a table deliberately repeats a text or a member; those
// exceptions are listed per table and asserted to stay exceptions.
template <typename E>
void expectRoundTrip(std::span<const CodeEntry<E>> table, const std::set<E> &exceptions,
                     const char *name)
{
    // Members met so far. It serves twice: to skip repeated rows in the loop, and afterwards to
    // prove that each listed exception really has a row.
    std::set<E> seen;
    for (const auto &row : table) {
        // A member with several rows is tested once, at its first row. Writing starts from the
        // member and not from the row, so testing it again would only repeat the same result.
        if (!seen.insert(row.member).second)
            continue;
        const std::string text = EnumeradoParaTexto<E>(row.member, table);
        bool ok = false;
        const E back = TextoParaEnumerado<E>(text, table, ok);
        // The flag must be true for exceptions as well: their text is a known code, it just
        // belongs to a different member.
        EXPECT_TRUE(ok) << name << " member " << int(row.member) << " text '" << text << "'";
        // An exception has to fail the round trip. If a table edit makes it symmetric, this
        // assertion asks for the entry to be taken off the list, so the lists cannot go stale.
        if (exceptions.count(row.member))
            EXPECT_NE(back, row.member) << name << " exception now round-trips: " << int(row.member);
        else
            EXPECT_EQ(back, row.member) << name << " member " << int(row.member) << " text '" << text << "'";
    }
    // Catches an exception whose member has lost its row; the loop above would never reach it and
    // so would not notice.
    for (E e : exceptions)
        EXPECT_TRUE(seen.count(e)) << name << " exception without a row: " << int(e);
}

TEST(CodeTables, EveryTableRoundTripsExceptItsDeliberateAsymmetries)
{
    // The enum is given explicitly so that the table argument may convert to a span, which
    // template deduction would not consider. The last argument is only a label for failure
    // messages.
    expectRoundTrip<TdfeTipoImpressao>(TabelaTipoImpressao, {}, "tpImp");
    expectRoundTrip<TdfeTipoEmissao>(TabelaTipoEmissao, {}, "tpEmis");
    expectRoundTrip<TdfeTipoAmbiente>(TabelaTipoAmbiente, {}, "tpAmb");
    expectRoundTrip<TdfeProcessoEmissao>(TabelaProcessoEmissao, {}, "procEmi");
    expectRoundTrip<TdfeOrigemMercadoria>(TabelaOrigemMercadoria, {}, "orig");
    expectRoundTrip<TdfeCSOSNIcms>(TabelaCSOSN, {}, "CSOSN");
    expectRoundTrip<TdfeCstPis>(TabelaCSTPIS, {}, "PIS CST");
    expectRoundTrip<TdfeCstCofins>(TabelaCSTCOFINS, {}, "COFINS CST");
    expectRoundTrip<TdfeRegTribISSQN>(TabelaRegTribISSQN, {}, "cRegTrib");
    expectRoundTrip<TdfeindIEDest>(TabelaIndIEDest, {}, "indIEDest");
    expectRoundTrip<TdfeindIncentivo>(TabelaIndIncentivo, {}, "indIncentivo");
    expectRoundTrip<TtpIntegra>(TabelaTpIntegra, {}, "tpIntegra");
    expectRoundTrip<TdfeTipoNFe>(TabelaTipoNFe, {}, "tpNF");
    expectRoundTrip<TdfeIndicadorPagamento>(TabelaIndicadorPagamento, {}, "indPag");
    expectRoundTrip<TdfeDestinoOperacao>(TabelaDestinoOperacao, {}, "idDest");
    expectRoundTrip<TdfeFinalidadeNFe>(TabelaFinalidadeNFe, {}, "finNFe");
    expectRoundTrip<TdfeConsumidorFinal>(TabelaConsumidorFinal, {}, "indFinal");
    expectRoundTrip<TdfePresencaComprador>(TabelaPresencaComprador, {}, "indPres");
    expectRoundTrip<TindIntermed>(TabelaIndIntermed, {}, "indIntermed");
    expectRoundTrip<TdfeECFModRef>(TabelaECFModRef, {}, "refECF mod");
    expectRoundTrip<TdfeCRT>(TabelaCRT, {}, "CRT");
    expectRoundTrip<TdfeIndicadorTotal>(TabelaIndicadorTotal, {}, "indTot");
    expectRoundTrip<TdfeModalidadeFrete>(TabelaModalidadeFrete, {}, "modFrete");
    expectRoundTrip<TdfeIndicadorProcesso>(TabelaIndicadorProcesso, {}, "indProc");
    expectRoundTrip<TtpAto>(TabelaTpAto, {}, "tpAto");
    expectRoundTrip<TdfeIndEscala>(TabelaIndEscala, {}, "indEscala");
    expectRoundTrip<TdfeTipoViaTransp>(TabelaTipoViaTransp, {}, "tpViaTransp");
    expectRoundTrip<TdfeTipoIntermedio>(TabelaTipoIntermedio, {}, "tpIntermedio");
    expectRoundTrip<TdfeTipoOperacao>(TabelaTipoOperacao, {}, "tpOp");
    expectRoundTrip<TdfeCondicaoVeiculo>(TabelaCondicaoVeiculo, {}, "condVeic");
    expectRoundTrip<TdfeTipoArma>(TabelaTipoArma, {}, "tpArma");
    expectRoundTrip<TindImport>(TabelaIndImport, {}, "indImport");
    expectRoundTrip<TdfeDeterminacaoBaseIcms>(TabelaModBC, {}, "modBC");
    expectRoundTrip<TdfeDeterminacaoBaseIcmsST>(TabelaModBCST, {}, "modBCST");
    expectRoundTrip<TdfeMotivoDesoneracaoICMS>(TabelaMotivoDesoneracao, {}, "motDesICMS");
    expectRoundTrip<TmotRedAdRem>(TabelaMotRedAdRem, {}, "motRedAdRem");
    expectRoundTrip<TdfeCstIpi>(TabelaCSTIPI, {}, "IPI CST");
    expectRoundTrip<TIndSomaPISST>(TabelaIndSomaPISST, {}, "indSomaPISST");
    expectRoundTrip<TIndSomaCOFINSST>(TabelaIndSomaCOFINSST, {}, "indSomaCOFINSST");
    expectRoundTrip<TdfeISSQNcSitTrib>(TabelaISSQNcSitTrib, {}, "cSitTrib");
    expectRoundTrip<TdfeindISS>(TabelaIndISS, {}, "indISS");
    expectRoundTrip<TdfeFormaPagamento>(TabelaFormaPagamento, {}, "tPag");
    expectRoundTrip<TdfeBandeiraCartao>(TabelaBandeiraCartao, {}, "tBand");
    expectRoundTrip<TdfeModeloDF>(TabelaModeloDF, {}, "mod");
    expectRoundTrip<TdfeTipoAutor>(TabelaTipoAutor, {}, "tpAutor");
    expectRoundTrip<TAutorizacao>(TabelaAutorizacao, {}, "tpAutorizacao");
    expectRoundTrip<TtpMotivo>(TabelaMotivo, {}, "tpMotivo");
    // The service keys: three event layouts share "RecepcaoEvento" (the last
    // wins) and three layouts have no key (the empty text reads the last of them).
    expectRoundTrip<TLayOut>(TabelaLayOutServico,
                             {TLayOut::LayNFeCCe, TLayOut::LayNFeEvento, TLayOut::LayNFeURLQRCode,
                              TLayOut::LayURLConsultaNFe},
                             "service key");
}

TEST(CodeTables, IcmsCstWritesPlainCodesButReadsDistinctTexts)
{
    // Every member that has a written code: the written text reads back as the
    // member, except the partition and pass-on groups and the other-state CST.
    const std::set<TdfeCSTIcms> asymmetric = {TdfeCSTIcms::cstPart10, TdfeCSTIcms::cstPart90,
                                              TdfeCSTIcms::cstRep41, TdfeCSTIcms::cstRep60,
                                              TdfeCSTIcms::cstICMSOutraUF};
    // The loop runs over raw ordinals, so it depends on the order of the enum: 0 to 24 have a
    // written code, 25 to 32 have none. A member inserted in the middle shifts these bounds.
    for (int i = 0; i <= 32; ++i) {
        const auto m = static_cast<TdfeCSTIcms>(i);
        const std::string written = CSTICMSParaTexto(m);
        // Several members share the empty text, so reading it back could not tell them apart; only
        // the writing side is checked for them.
        if (i >= 25) {
            EXPECT_EQ(written, "") << i;
            continue;
        }
        bool ok = false;
        const auto back = TextoParaCSTICMS(written, ok);
        // True for the asymmetric members too. For example cstPart10 writes "10", which is a valid
        // code, but it reads back as cst10.
        EXPECT_TRUE(ok) << i;
        if (asymmetric.count(m))
            EXPECT_NE(back, m) << i;
        else
            EXPECT_EQ(back, m) << i;
    }
    // One reading: the text, the member expected and the flag expected.
    struct Case { const char *text; TdfeCSTIcms member; bool ok; };
    // These are the texts that do reach the members the written codes cannot: "10part" gives
    // cstPart10 where "10" gives cst10. Case is ignored, as "10PART" shows, but blanks are not
    // trimmed, so " 10" is refused. Both "99" and the empty text give cstVazio, and only the flag
    // tells the unknown code from the absent one.
    const Case reads[] = {
        {"sn", TdfeCSTIcms::cstICMSSN, true},      {"10", TdfeCSTIcms::cst10, true},
        {"10part", TdfeCSTIcms::cstPart10, true},  {"10PART", TdfeCSTIcms::cstPart10, true},
        {"90part", TdfeCSTIcms::cstPart90, true},  {"41rep", TdfeCSTIcms::cstRep41, true},
        {"60rep", TdfeCSTIcms::cstRep60, true},    {"91", TdfeCSTIcms::cstICMSOutraUF, true},
        {"99", TdfeCSTIcms::cstVazio, false},      {"", TdfeCSTIcms::cstVazio, true},
        {" 10", TdfeCSTIcms::cstVazio, false},
    };
    for (const auto &c : reads) {
        // Starts as the opposite of the expected flag, so a reader that forgets to set it fails in
        // both directions.
        bool ok = !c.ok;
        EXPECT_EQ(TextoParaCSTICMS(c.text, ok), c.member) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    // Writing loses the distinction that reading makes: the partition group is written as plain
    // "10", and the other-state member as "90" although it is read from "91".
    EXPECT_EQ(CSTICMSParaTexto(TdfeCSTIcms::cstPart10), "10");
    EXPECT_EQ(CSTICMSParaTexto(TdfeCSTIcms::cstICMSOutraUF), "90");
    EXPECT_EQ(CSTICMSParaTexto(TdfeCSTIcms::cst01), "");
    // The position text is a separate mapping from the code. It may carry a letter, as in "10b",
    // and is empty for a member without a position, such as cst45.
    EXPECT_EQ(CSTICMSParaPosicao(TdfeCSTIcms::cst00), "02");
    EXPECT_EQ(CSTICMSParaPosicao(TdfeCSTIcms::cstRep60), "10b");
    EXPECT_EQ(CSTICMSParaPosicao(TdfeCSTIcms::cst45), "");
    // Several CSOSN members can share one group, so the group text is not the member's own code:
    // csosn300 belongs to group "102".
    EXPECT_EQ(CSOSNParaGrupo(TdfeCSOSNIcms::csosn300), "102");
    EXPECT_EQ(CSOSNParaPosicao(TdfeCSOSNIcms::csosn203), "10f");
    EXPECT_EQ(CSOSNParaGrupo(TdfeCSOSNIcms::csosnVazio), "");
}

TEST(CodeTables, FallbacksAndOkFlags)
{
    // Starts true so that the first refusal proves the reader writes the flag. Below, accepted and
    // refused texts mostly alternate for the same reason.
    bool ok = true;
    // An unknown environment falls back to production, so a caller that ignores the flag would
    // take "3" for the live environment.
    EXPECT_EQ(TextoParaTipoAmbiente("3", ok), TdfeTipoAmbiente::taProducao);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TextoParaTipoAmbiente("2", ok), TdfeTipoAmbiente::taHomologacao);
    EXPECT_TRUE(ok);
    // Ordinal and code differ here: teOffLine is ordinal 8 but is written "9". Casting the enum to
    // a number in place of calling the writer would give the wrong code.
    EXPECT_EQ(TextoParaTipoEmissao("9", ok), TdfeTipoEmissao::teOffLine);
    EXPECT_EQ(static_cast<int>(TdfeTipoEmissao::teOffLine), 8);
    EXPECT_EQ(TipoEmissaoParaTexto(TdfeTipoEmissao::teOffLine), "9");
    // Whether an empty text is acceptable is decided per enum: the emission type refuses it and
    // returns teNormal, while the goods origin just below accepts it as oeVazio.
    EXPECT_EQ(TextoParaTipoEmissao("", ok), TdfeTipoEmissao::teNormal);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TextoParaOrigemMercadoria("", ok), TdfeOrigemMercadoria::oeVazio);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextoParaRegTribISSQN("7", ok), TdfeRegTribISSQN::RTISSNenhum);
    EXPECT_FALSE(ok);
    // The leading blank makes " 1" unknown, so the result is the fallback tnEntrada and not the
    // member of "1".
    EXPECT_EQ(TextoParaTipoNFe(" 1", ok), TdfeTipoNFe::tnEntrada);
    EXPECT_FALSE(ok);

    // The empty text and the unknown "7" give the same member; the flag is the only difference
    // between a permitted absence and a bad code.
    EXPECT_EQ(TextoParaCRT("", ok), TdfeCRT::crtRegimeNormal);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextoParaCRT("7", ok), TdfeCRT::crtRegimeNormal);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CRTParaTexto(TdfeCRT::crtRegimeNormal), "3");
    EXPECT_EQ(TextoParaIndicadorTotal("2", ok), TdfeIndicadorTotal::itNaoSomaTotalNFe);
    EXPECT_FALSE(ok);
    // The lower-case "s" is accepted, so this reader ignores case.
    EXPECT_EQ(TextoParaIndEscala("s", ok), TdfeIndEscala::ieRelevante);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextoParaIndEscala("", ok), TdfeIndEscala::ieNenhum);
    // Payment codes have gaps, so their ordinals fall behind: "17" is ordinal 12 and "20" is
    // ordinal 18. The form without a flag suits callers that do not need to know whether the text
    // was recognised.
    EXPECT_EQ(TextoParaFormaPagamento("20", ok), TdfeFormaPagamento::fpPagamentoInstantaneoEstatico);
    EXPECT_EQ(static_cast<int>(TextoParaFormaPagamento("20")), 18);
    EXPECT_EQ(static_cast<int>(TextoParaFormaPagamento("17")), 12);
    // The "no" member and the "none" member must stay distinct in writing: the first gives "0",
    // the second an empty text.
    EXPECT_EQ(IndicadorExParaTexto(TIndicadorEx::tieNao), "0");
    EXPECT_EQ(IndicadorExParaTexto(TIndicadorEx::tieNenhum), "");
}

TEST(CodeTables, NotInformedValue255)
{
    bool ok = false;
    // Value 255 stands for "not informed" in three enums. It is what an empty text reads as, with
    // the flag true, and it lies far from the ordinals of the real members.
    EXPECT_EQ(static_cast<int>(TextoParaBandeiraCartao("", ok)), 255);
    EXPECT_TRUE(ok);
    // An unknown brand does not become "not informed": "28", one past the last regular code, falls
    // back to bcVisa with the flag false.
    EXPECT_EQ(TextoParaBandeiraCartao("28", ok), TdfeBandeiraCartao::bcVisa);
    EXPECT_FALSE(ok);
    EXPECT_EQ(BandeiraCartaoParaTexto(TdfeBandeiraCartao::bcNaoInformado), "");
    EXPECT_EQ(BandeiraCartaoParaTexto(TdfeBandeiraCartao::bcOutros), "99");
    EXPECT_EQ(static_cast<int>(TextoParaModBCST("", ok)), 255);
    EXPECT_TRUE(ok);
    EXPECT_EQ(static_cast<int>(TextoParaMotivoDesoneracao("", ok)), 255);
    EXPECT_TRUE(ok);
    // The 255 value can be held by a variable of the enum but does not count as a member, so code
    // that needs a real brand can rule it out with IsMember.
    EXPECT_FALSE(IsMember(TdfeBandeiraCartao::bcNaoInformado));
    EXPECT_TRUE(IsMember(TdfeBandeiraCartao::bcOutros));
    EXPECT_FALSE(IsMember(TdfeDeterminacaoBaseIcmsST::dbisNaoInformado));
    EXPECT_FALSE(IsMember(TdfeMotivoDesoneracaoICMS::mdiNaoInformado));
    // Card brand codes are the ordinal plus one, except bcOutros.
    for (int i = 0; i < 27; ++i) {
        // Builds the two-digit code with its terminator by hand: i = 0 gives "01", i = 9 gives
        // "10" and i = 26 gives "27". bcOutros breaks the rule with "99" and is checked above.
        char code[3] = {char('0' + (i + 1) / 10), char('0' + (i + 1) % 10), 0};
        EXPECT_EQ(BandeiraCartaoParaTexto(static_cast<TdfeBandeiraCartao>(i)), code);
    }
}

TEST(CodeTables, Descriptions)
{
    // The caller's own description counts only for fpOutro, and an empty one falls back to
    // "Outro". For a member with a fixed description the argument is ignored, as the "x" shows.
    EXPECT_EQ(FormaPagamentoParaDescricao(TdfeFormaPagamento::fpOutro, "Vale da casa"), "Vale da casa");
    EXPECT_EQ(FormaPagamentoParaDescricao(TdfeFormaPagamento::fpOutro, ""), "Outro");
    EXPECT_EQ(FormaPagamentoParaDescricao(TdfeFormaPagamento::fpCartaoDebito, "x"), "Cartão de Débito");
    EXPECT_EQ(FormaPagamentoParaDescricao(TdfeFormaPagamento::fpFalhaHardware),
              "Falha de hardware do sistema emissor");
    EXPECT_EQ(BandeiraCartaoParaDescricao(TdfeBandeiraCartao::bcDinersClub), "Diners Club");
    EXPECT_EQ(BandeiraCartaoParaDescricao(TdfeBandeiraCartao::bcOutros), "Outros");
    EXPECT_EQ(BandeiraCartaoParaDescricao(TdfeBandeiraCartao::bcNaoInformado), "");
    EXPECT_EQ(IndicadorProcessoParaDescricao(TdfeIndicadorProcesso::ipJusticaFederal), "JUSTIÇA FEDERAL");
    // A value outside the enum gives an empty text, not an error, so descriptions can be built
    // from unchecked values.
    EXPECT_EQ(IndicadorProcessoParaDescricao(static_cast<TdfeIndicadorProcesso>(200)), "");
}

// This reader has no flag: an unknown text raises EZarDFeException. The empty text is no error and
// means tpgNenhum, which is also written as empty.
TEST(CodeTables, GuideTypeMatchesExactlyAndRaises)
{
    EXPECT_EQ(TextoParaTpGuia("7"), TtpGuia::tpgGuiaFlorestal);
    EXPECT_EQ(TextoParaTpGuia(""), TtpGuia::tpgNenhum);
    EXPECT_EQ(TpGuiaParaTexto(TtpGuia::tpgGTA), "1");
    EXPECT_EQ(TpGuiaParaTexto(TtpGuia::tpgNenhum), "");
    // A try block is used here because the message is compared too, which EXPECT_THROW alone
    // cannot do. FAIL keeps the test from passing silently when nothing is thrown.
    try {
        TextoParaTpGuia("8");
        FAIL() << "no exception";
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Valor string inválido para TtpGuia: 8");
    }
    // Matching is exact, so the blank turns the valid "7" into an error.
    EXPECT_THROW(TextoParaTpGuia(" 7"), EZarDFeException);
}

TEST(CodeTables, StateCodes)
{
    // Collects the codes in a set: two states with the same code would collapse into one entry and
    // the count of 27 below would not be reached.
    std::set<int> codes;
    for (const auto &uf : TabelaUF) {
        // Both directions are checked from the same row, so a duplicate code or abbreviation would
        // show up as a mismatch on one of its rows.
        EXPECT_EQ(CodigoUFParaUF(uf.codigo), uf.sigla);
        EXPECT_EQ(UFParaCodigoUF(uf.sigla), uf.codigo);
        codes.insert(uf.codigo);
    }
    EXPECT_EQ(codes.size(), 27u);
    EXPECT_EQ(CodigoUFParaUF(35), "SP");
    EXPECT_EQ(CodigoUFParaUF(12), "AC");
    EXPECT_EQ(CodigoUFParaUF(17), "TO");
    // Numbers without a state give an empty text. The list covers zero, a negative value and
    // values above the state codes.
    for (int bad : {0, 91, 99, 90, -1})
        EXPECT_EQ(CodigoUFParaUF(bad), "") << bad;
}

TEST(Events, CodesNamesAndNfeReading)
{
    // Written codes are not unique across the whole enum: teEncerramento writes "110112", the same
    // code the invoice reader below resolves to teCancSubst. Reading therefore has to go through a
    // reader for the document type.
    EXPECT_EQ(TipoEventoParaTexto(TdfeTpEvento::teEncerramento), "110112");
    EXPECT_EQ(TipoEventoParaTexto(TdfeTpEvento::teRegistroPassagemMDFe), "510630");
    EXPECT_EQ(TipoEventoParaTexto(TdfeTpEvento::teCTeAutorizado), "000000");
    bool ok = false;
    EXPECT_EQ(TextoParaTipoEventoNFe("110112", ok), TdfeTpEvento::teCancSubst);
    EXPECT_TRUE(ok);
    // teNaoMapeado comes back in two ways: as the fallback for an unknown code, with the flag
    // false, and as the proper reading of its own code "-99999", with the flag true.
    EXPECT_EQ(TextoParaTipoEventoNFe("110113", ok), TdfeTpEvento::teNaoMapeado);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TextoParaTipoEventoNFe("-99999", ok), TdfeTpEvento::teNaoMapeado);
    EXPECT_TRUE(ok);
    EXPECT_EQ(TipoEventoParaNome(TdfeTpEvento::teCancSubst), "CancelamentoPorSubstituicao");
    // An event without a name gives an empty text, so callers must allow for that before they
    // build on the name.
    EXPECT_EQ(TipoEventoParaNome(TdfeTpEvento::teComprEntrega), "");
    EXPECT_EQ(TipoEventoParaNome(TdfeTpEvento::teautorizadoRedespIntermed), "AutorizadoRedespIntermed");
    EXPECT_EQ(TipoEventoParaNome(TdfeTpEvento::teCCe), "CCe");

    // The 36 readable members each read back from their own code; each code once.
    const auto nfe = TabelaTipoEventoNFe();
    // Adding an event to the invoice table means raising this count on purpose.
    EXPECT_EQ(nfe.size(), 36u);
    std::set<std::string_view> codes;
    for (const auto &row : nfe) {
        // Within the invoice table a code may appear only once, since a second row with the same
        // code would leave one of the two members unreadable.
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        // The text comes from the general writer and goes into the invoice reader, so this also
        // proves that the two agree on each code.
        EXPECT_EQ(TextoParaTipoEventoNFe(TipoEventoParaTexto(row.member), ok), row.member);
        EXPECT_TRUE(ok);
    }
}

TEST(Layouts, ServiceKeysSchemasAndStems)
{
    bool ok = false;
    // Service keys are matched without regard to case.
    EXPECT_EQ(ServicoParaLayOut("nfeautorizacao", ok), TLayOut::LayNfeAutorizacao);
    EXPECT_TRUE(ok);
    // Three layouts share this key, and the last one in the table is the one returned. A row added
    // after it with the same key would change the result.
    EXPECT_EQ(ServicoParaLayOut("RecepcaoEvento", ok), TLayOut::LayNFeEventoAN);
    EXPECT_EQ(ServicoParaLayOut("Nada", ok), TLayOut::LayNfeRecepcao);
    EXPECT_FALSE(ok);
    // A layout without a service key has no schema of its own either: the key is empty and the
    // schema is schErro.
    EXPECT_EQ(LayOutParaServico(TLayOut::LayNFeURLQRCode), "");
    EXPECT_EQ(LayOutParaSchema(TLayOut::LayNFeURLQRCode), TSchemaNFe::schErro);
    EXPECT_EQ(SchemaParaTexto(LayOutParaSchema(TLayOut::LayNfeAutorizacao)), "Nfe");
    EXPECT_EQ(SchemaParaTexto(LayOutParaSchema(TLayOut::LayNfeStatusServico)), "consStatServ");
    EXPECT_EQ(SchemaParaTexto(TSchemaNFe::schErro), "Erro");
    EXPECT_EQ(SchemaParaTexto(TSchemaNFe::schCancConcFinanceira), "CancConcFinanceira");
    // Takes a schema, not an event type. The stem is empty for the envelope schema and is "e" plus
    // the event code for the event itself.
    EXPECT_EQ(TipoEventoParaNomeSchema(TSchemaNFe::schEnvEventoCancNFe), "");
    EXPECT_EQ(TipoEventoParaNomeSchema(TSchemaNFe::schcancNFe), "e110111");
}

TEST(Layouts, EventSchemaStemsExistInTheSchemaPackage)
{
    // Every stem the system asks for has its file in the official package.
    const auto folder = (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string();
    // Goes through the schema values by ordinal up to kSchemaCount, so a new schema within that
    // count is covered without touching the test.
    for (int i = 0; i < kSchemaCount; ++i) {
        const std::string stem = TipoEventoParaNomeSchema(static_cast<TSchemaNFe>(i));
        // An empty stem means the schema asks for no event file; looking one up would fail on a
        // bare "_v1.00.xsd".
        if (stem.empty())
            continue;
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + stem + "_v1.00.xsd")) << stem;
    }
}

TEST(Versions, ModelsAndVersions)
{
    bool ok = true;
    // Model 57 is unknown to this table, so the reader returns moNFe with the flag false; a caller
    // that skips the flag would treat such a document as an NFe.
    EXPECT_EQ(TextoParaModeloDF("57", ok), TdfeModeloDF::moNFe);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TextoParaModeloDF("65", ok), TdfeModeloDF::moNFCe);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ModeloDFParaPrefixo(TdfeModeloDF::moNFCe), "NFCe");
    EXPECT_EQ(ModeloDFParaPrefixo(TdfeModeloDF::moNFe), "NFe");
    EXPECT_EQ(ModeloDFParaTexto(TdfeModeloDF::moNFCe), "65");

    struct Case { double n; TdfeVersaoDF v; };
    // A number is placed in a band, not matched exactly: 2.99 still gives ve200, 3.05 gives ve300,
    // 3.99 still gives ve310, and 5.00 gives the newest version, ve400. Numbers below and above
    // the known versions are accepted with the flag true.
    const Case cases[] = {{1.00, TdfeVersaoDF::ve200}, {2.99, TdfeVersaoDF::ve200},
                          {3.05, TdfeVersaoDF::ve300}, {3.10, TdfeVersaoDF::ve310},
                          {3.99, TdfeVersaoDF::ve310}, {4.00, TdfeVersaoDF::ve400},
                          {5.00, TdfeVersaoDF::ve400}};
    for (const auto &c : cases) {
        ok = false;
        EXPECT_EQ(NumeroParaVersaoDF(c.n, ok), c.v) << c.n;
        EXPECT_TRUE(ok) << c.n;
    }
    // NaN compares false with each bound, so it needs its own outcome: ve310 with the flag false.
    // The flag is still true from the last case of the loop, so the reader has to clear it.
    EXPECT_EQ(NumeroParaVersaoDF(std::numeric_limits<double>::quiet_NaN(), ok), TdfeVersaoDF::ve310);
    EXPECT_FALSE(ok);
    EXPECT_EQ(VersaoDFParaTexto(TdfeVersaoDF::ve400), "4.00");
    EXPECT_DOUBLE_EQ(VersaoDFParaNumero(TdfeVersaoDF::ve310), 3.10);
    // A version outside the enum converts to 0.0, which no real version uses.
    EXPECT_DOUBLE_EQ(VersaoDFParaNumero(static_cast<TdfeVersaoDF>(9)), 0.0);
    EXPECT_EQ(VersaoQRCodeParaTexto(TdfeVersaoQrCode::veqr200), "2");
    EXPECT_DOUBLE_EQ(VersaoQRCodeParaNumero(TdfeVersaoQrCode::veqr300), 3.0);
}

} // namespace
} // namespace zel::nfe

/*
 * Checks how PreencherNFCe turns a sale into the fields of a consumer invoice, and beside it the
 * money format and the reading of the sale JSON. The tests that fill a note start from the valid
 * sale of vendaBasica(), change what their rule is about and look at the TNFe that comes back.
 * Rules with many variants are tables of cases, a change and a check each, run by one
 * parameterised body. comPagamentos() rewrites the item together with the payments, because a net
 * value that differs from the item total is refused as EDadosNota.
 */
#include "invoice_service/sale_document.h"
#include "invoice_service/tests/sale_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zel;
using namespace zel::nfe;
using namespace zel::cobrel;
using zel::cobrel::test::vendaBasica;

// The clock is fixed, so that the payment date compared in the card tests is the same on every
// run. Homologation is the default; the production cases ask for their environment, because there
// the receiver's data depends on the store's state and a start date.
TContextoNFCe contexto(TdfeTipoAmbiente ambiente = TdfeTipoAmbiente::taHomologacao)
{
    TContextoNFCe c;
    c.ambiente = ambiente;
    c.agora = TDateTime(EncodeDate(2025, 5, 20) + EncodeTime(10, 30, 0));
    c.respTec = {"99888777000100", "Suporte ZEL", "suporte@zel.com.br", "1140041234"};
    return c;
}

// Fills a new note on each call, so nothing is left over from an earlier sale when a test calls it
// twice. An exception of PreencherNFCe passes through to the test.
TNFe preencher(const sale::TNota &nota, const TContextoNFCe &c = contexto())
{
    TNFe nfe;
    PreencherNFCe(nota, c, nfe);
    return nfe;
}

TEST(SaleDocument, FillsIdentificationIssuerAndTotalsOfAWalkInSale)
{
    const TNFe nfe = preencher(vendaBasica());
    EXPECT_EQ(nfe.Ide.natOp, "VENDA A CONSUMIDOR");
    EXPECT_EQ(nfe.Ide.nNF, 57);
    // This is the Id of the sale, 4321, while nNF above is the text "57" of Numero read as a
    // number.
    EXPECT_EQ(nfe.Ide.cNF, 4321);
    EXPECT_EQ(nfe.Ide.modelo, 65);
    EXPECT_EQ(nfe.Ide.serie, 1);
    EXPECT_EQ(nfe.Ide.cUF, 35);
    EXPECT_EQ(nfe.Ide.cMunFG, 3550308);
    EXPECT_EQ(nfe.Ide.verProc, "2025.05.01");
    // The header says on term although this sale is paid in cash; the payment entry has an indPag
    // of its own, which is ipVista for cash.
    EXPECT_EQ(nfe.Ide.indPag, TdfeIndicadorPagamento::ipPrazo);
    EXPECT_EQ(nfe.Ide.tpImp, TdfeTipoImpressao::tiNFCe);
    EXPECT_EQ(nfe.Ide.idDest, TdfeDestinoOperacao::doInterna);
    EXPECT_EQ(nfe.Emit.CNPJCPF, "11222333000181");
    // "01001-000" is reduced to its digits and read as a number, so the leading zero is gone.
    EXPECT_EQ(nfe.Emit.EnderEmit.CEP, 1001000);
    EXPECT_EQ(nfe.Emit.CRT, TdfeCRT::crtSimplesNacional);
    EXPECT_EQ(nfe.Dest.CNPJCPF, "");
    // The fixture gives the customer no street: this is the store's own, used in its place.
    EXPECT_EQ(nfe.Dest.EnderDest.xLgr, "Rua das Flores");
    EXPECT_EQ(nfe.Dest.indIEDest, TdfeindIEDest::inNaoContribuinte);
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(45.0));
    // 4.50 of federal and 8.10 of state tax from the single item; the same two amounts appear
    // apart in infCpl below.
    EXPECT_EQ(nfe.Total.ICMSTot.vTotTrib, Currency(12.6));
    EXPECT_EQ(nfe.Transp.modFrete, TdfeModalidadeFrete::mfSemFrete);
    EXPECT_EQ(nfe.InfAdic.infCpl,
              "Oper.: MARIA\r\nTrib Aprox R$ 4,50 Federal e R$ 8,10 Estadual - Fonte: IBPT A1B2C3\r\nPROCON: 151");
    EXPECT_EQ(nfe.infRespTec.CNPJ, "99888777000100");
    EXPECT_EQ(nfe.infRespTec.fone, "1140041234");
}

// The totals are the sums of the items: a sale of 45.00 without items has
// nothing to add up to its value, and is a data error, never a note.
TEST(SaleDocument, SaleWithoutItemsIsADataError)
{
    auto nota = vendaBasica();
    nota.Itens.clear();
    // A filling that succeeds has to be reported by hand, or the test would pass without a check.
    // An exception of another type is not caught here and fails the test as well.
    try {
        preencher(nota);
        ADD_FAILURE() << "a sale of 45,00 without items was filled";
    } catch (const EDadosNota &e) {
        EXPECT_NE(std::string(e.what()).find("(45,00) difere do total da NFC-e calculado dos itens (0,00)"),
                  std::string::npos)
            << e.what();
    }
}

TEST(SaleDocument, IdentifiedCustomerAndForeignCustomer)
{
    auto nota = vendaBasica();
    // Differs from the store's consumer code "1", unlike the customer of the fixture.
    nota.ClienteCodigo = "77";
    nota.ClienteCpf = "123.456.789-09";
    nota.ClienteRua = "Av. Brasil";
    // A customer city that is no number falls back to the store's code, 5103403, and stops
    // nothing. The store's own code has no such fallback: "SP" there is an error in
    // ConversionFailuresCarryTheirOwnText.
    nota.ClienteCidadeIbge = "abc";
    nota.ClienteEstado = "MT";
    nota.ClienteEmail = "Cliente@Exemplo.COM";
    nota.FilialCidadeIbge = "5103403";
    TNFe nfe = preencher(nota);
    EXPECT_EQ(nfe.Dest.CNPJCPF, "12345678909");
    EXPECT_EQ(nfe.Dest.EnderDest.cMun, 5103403);
    // Neither house number nor CEP was set for this customer: the first becomes a fixed text and
    // the second 0, without a conversion error.
    EXPECT_EQ(nfe.Dest.EnderDest.nro, "s/n");
    EXPECT_EQ(nfe.Dest.EnderDest.CEP, 0);
    EXPECT_EQ(nfe.Dest.Email, "cliente@exemplo.com");
    // A consumer note is an internal operation whatever the address.
    EXPECT_EQ(nfe.Ide.idDest, TdfeDestinoOperacao::doInterna);

    // The same sale goes on with its earlier changes; the state "EX" alone turns the buyer into a
    // foreign one. The document then moves to idEstrangeiro with its letter and hyphen kept, where
    // a CPF is reduced to digits.
    nota.ClienteEstado = "EX";
    nota.ClienteCpf = "P-1234567";
    nfe = preencher(nota);
    EXPECT_EQ(nfe.Dest.CNPJCPF, "");
    EXPECT_EQ(nfe.Dest.idEstrangeiro, "P-1234567");
    EXPECT_EQ(nfe.Dest.EnderDest.xLgr, "") << "no address of Brazil's codes for a buyer abroad";
    EXPECT_EQ(nfe.Ide.idDest, TdfeDestinoOperacao::doInterna);
}

// One rule on the item: change edits the basic sale before it is filled, check sees the resulting
// item. The name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct ItemCase {
    const char *name;
    std::function<void(sale::TNota &)> change;
    std::function<void(const TDetCollectionItem &)> check;
};

class ItemRules : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ItemRules, Apply)
{
    auto nota = vendaBasica();
    GetParam().change(nota);
    const TNFe nfe = preencher(nota);
    // Has to stop the test here, since check would otherwise be given an item that does not exist.
    ASSERT_EQ(nfe.Det.Count(), 1);
    GetParam().check(nfe.Det[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemRules,
    ::testing::Values(
        ItemCase{"ValidBrazilianGtinFillsBothCodes", [](sale::TNota &) {},
                 [](const TDetCollectionItem &d) {
                     // Weights 1 and 3 in turn over the first twelve digits add up to 135, so the
                     // check digit is 140 - 135 = 5 and the code is accepted. The case ending in 4
                     // breaks this sum; 2000000000008 meets it (2 + 8 = 10) and is refused for its
                     // prefix 2.
                     EXPECT_EQ(d.Prod.cEAN, "7891234567895");
                     EXPECT_EQ(d.Prod.cEANTrib, "7891234567895");
                     // The sale has "5.102" and, for the NCM below, "0901.21.00": the points are
                     // taken out.
                     EXPECT_EQ(d.Prod.CFOP, "5102");
                     EXPECT_EQ(d.Prod.NCM, "09012100");
                     EXPECT_EQ(d.Prod.nItem, 1);
                 }},
        ItemCase{"ShortCodeIsSemGtin", [](sale::TNota &n) { n.Itens[0]->CodigoBarras = "789"; },
                 [](const TDetCollectionItem &d) {
                     EXPECT_EQ(d.Prod.cEAN, "SEM GTIN");
                     EXPECT_EQ(d.Prod.cEANTrib, "SEM GTIN");
                 }},
        ItemCase{"WrongCheckDigitIsSemGtin", [](sale::TNota &n) { n.Itens[0]->CodigoBarras = "7891234567894"; },
                 [](const TDetCollectionItem &d) { EXPECT_EQ(d.Prod.cEAN, "SEM GTIN"); }},
        ItemCase{"InStorePrefixIsSemGtin", [](sale::TNota &n) { n.Itens[0]->CodigoBarras = "2000000000008"; },
                 [](const TDetCollectionItem &d) { EXPECT_EQ(d.Prod.cEAN, "SEM GTIN"); }},
        ItemCase{"EmptyCfopInStateIs5102", [](sale::TNota &n) { n.Itens[0]->CFOP = ""; },
                 [](const TDetCollectionItem &d) { EXPECT_EQ(d.Prod.CFOP, "5102"); }},
        ItemCase{"EmptyCfopOtherStateIsStill5102",
                 [](sale::TNota &n) {
                     n.Itens[0]->CFOP = "";
                     // The store is in SP, so the address alone would suggest a sale between
                     // states; the default CFOP does not follow it, just as idDest stays internal.
                     n.ClienteEstado = "RJ";
                 },
                 [](const TDetCollectionItem &d) { EXPECT_EQ(d.Prod.CFOP, "5102"); }},
        ItemCase{"OneCstForPisAndCofins", [](sale::TNota &n) { n.Itens[0]->CstPis = "01"; },
                 [](const TDetCollectionItem &d) {
                     // CstPis is the one field of the sale behind both taxes: "01" has to reach
                     // PIS and COFINS alike, or the two would disagree on the same item.
                     EXPECT_EQ(d.Imposto.PIS.CST, TdfeCstPis::pis01);
                     EXPECT_EQ(d.Imposto.COFINS.CST, TdfeCstCofins::cof01);
                 }},
        ItemCase{"NoCstUnderSimplesIs99", [](sale::TNota &n) { n.Itens[0]->CstPis = ""; },
                 [](const TDetCollectionItem &d) {
                     // The fixture's store has CRT 1, and there an empty code is replaced by 99
                     // for both taxes. The next case shows that this depends on the regime.
                     EXPECT_EQ(d.Imposto.PIS.CST, TdfeCstPis::pis99);
                     EXPECT_EQ(d.Imposto.COFINS.CST, TdfeCstCofins::cof99);
                 }},
        ItemCase{"NoCstUnderNormalRegimeKeepsDefault",
                 [](sale::TNota &n) {
                     n.Itens[0]->CstPis = "";
                     // Under regime 3 nothing is put in for the empty code: the field keeps the
                     // zero value of its enum.
                     n.FilialCRT = 3;
                 },
                 [](const TDetCollectionItem &d) { EXPECT_EQ(d.Imposto.PIS.CST, TdfeCstPis{}); }},
        ItemCase{"CstIcmsUnderNormalRegimeAndModBC",
                 [](sale::TNota &n) {
                     // Regime and code change together: "102" of the fixture is a three-digit code
                     // of the Simples regime, while regime 3 reads a two-digit one into ICMS.CST.
                     n.FilialCRT = 3;
                     n.Itens[0]->CstIcms = "00";
                     // "3" selects the operation value as the tax base, and "2" below the origin
                     // of foreign goods bought in Brazil; both come as text and end as enum
                     // values.
                     n.Itens[0]->TipoNatIcms = "3";
                     n.Itens[0]->OrigemMercadoria = "2";
                 },
                 [](const TDetCollectionItem &d) {
                     EXPECT_EQ(d.Imposto.ICMS.CST, TdfeCSTIcms::cst00);
                     EXPECT_EQ(d.Imposto.ICMS.modBC, TdfeDeterminacaoBaseIcms::dbiValorOperacao);
                     EXPECT_EQ(d.Imposto.ICMS.orig, TdfeOrigemMercadoria::oeEstrangeiraAdquiridaBrasil);
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SaleDocument, ConversionFailuresCarryTheirOwnText)
{
    // Each row spoils one field of a valid sale, and the message is compared whole, so a prefix
    // added on the way would fail. The CEP "sem" is first reduced to its digits, which leaves
    // nothing: that is why its message quotes '' and not the word.
    const struct {
        std::function<void(sale::TNota &)> change;
        const char *message;
    } cases[] = {
        {[](sale::TNota &n) { n.Itens[0]->CstPis = "48"; }, "CST do PIS inválida !"},
        {[](sale::TNota &n) { n.Numero = "12a"; }, "'12a' is not a valid integer value"},
        {[](sale::TNota &n) { n.FilialCidadeIbge = "SP"; }, "'SP' is not a valid integer value"},
        {[](sale::TNota &n) { n.FilialCep = "sem"; }, "'' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        auto nota = vendaBasica();
        c.change(nota);
        // A new note for each row, as a filling that throws may leave its target half written.
        TNFe nfe;
        try {
            PreencherNFCe(nota, contexto(), nfe);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const EDadosNota &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// ---- Payments ----------------------------------------------------------------------------

struct Pagto {
    // Kinds used by these tests: 1 cash, 2 cheque, 3 card, 4 store credit, 14 Pix. 99 stands for a
    // kind without a rule of its own.
    int tipo;
    // What was settled. A negative amount is change handed back, and with 0 the original value
    // counts in its place.
    double baixado;
    double original = 0;
};

sale::TNota comPagamentos(double liquido, std::initializer_list<Pagto> pagamentos)
{
    auto nota = vendaBasica();
    // Gross, net and the item total move together: one unit at the full price replaces the 3 x
    // 15.00 of the fixture. Changing the net value alone would end in the data error for differing
    // totals.
    nota.ValorBruto = nota.ValorLiquido = liquido;
    nota.Itens[0]->Quantidade = 1;
    nota.Itens[0]->PrecoUnitario = nota.Itens[0]->PrecoTotal = liquido;
    // The fixture brings 45.00 in cash of its own, which would be added to the payments under
    // test.
    nota.Pagamento.clear();
    for (const auto &p : pagamentos) {
        auto &pg = nota.AddPagto();
        pg.TipoPrimitivo = p.tipo;
        pg.ValorBaixado = p.baixado;
        pg.ValorOriginal = p.original;
    }
    return nota;
}

TEST(SalePayments, ChangeCreditBalancingAndExcess)
{
    // 50.00 cash and 5.00 change on 45.00: one entry, vTroco 5, no balancing.
    TNFe nfe = preencher(comPagamentos(45, {{1, 50}, {1, -5}}));
    ASSERT_EQ(nfe.pag.Count(), 1);
    EXPECT_EQ(nfe.pag[0].tPag, TdfeFormaPagamento::fpDinheiro);
    // The entry keeps the full 50.00 handed over; the negative payment makes no entry and shows up
    // in vTroco, so 50 - 5 settles the 45.
    EXPECT_EQ(nfe.pag[0].vPag, Currency(50.0));
    EXPECT_EQ(nfe.pag[0].indPag, TdfeIndicadorPagamento::ipVista);
    EXPECT_EQ(nfe.pag.vTroco, Currency(5.0));

    // 40.00 paid on 45.00: store credit of 5.00 on term.
    nfe = preencher(comPagamentos(45, {{1, 25}, {2, 15}}));
    ASSERT_EQ(nfe.pag.Count(), 3);
    EXPECT_EQ(nfe.pag[1].tPag, TdfeFormaPagamento::fpCheque);
    EXPECT_EQ(nfe.pag[2].tPag, TdfeFormaPagamento::fpCreditoLoja);
    EXPECT_EQ(nfe.pag[2].vPag, Currency(5.0));
    EXPECT_EQ(nfe.pag[2].indPag, TdfeIndicadorPagamento::ipPrazo);

    // A sale on store credit (ValorBaixado 0) counts its original value.
    nfe = preencher(comPagamentos(120, {{4, 0, 120}}));
    // A single entry proves that the 120.00 was counted: taken as 0, the sale would look unpaid
    // and get a second, balancing entry.
    ASSERT_EQ(nfe.pag.Count(), 1);
    EXPECT_EQ(nfe.pag[0].tPag, TdfeFormaPagamento::fpCreditoLoja);
    EXPECT_EQ(nfe.pag[0].vPag, Currency(120.0));
    EXPECT_EQ(nfe.pag[0].indPag, TdfeIndicadorPagamento::ipPrazo);

    // Paying more than the net value without change: what cash can hand
    // back is change, the rest comes off the last entry.
    nfe = preencher(comPagamentos(45, {{1, 30}, {99, 20}}));
    // 30 + 20 is 5.00 too much. The cash entry is large enough to return it, so both entries stay
    // as they are and vTroco takes the 5.00.
    ASSERT_EQ(nfe.pag.Count(), 2);
    // Any other kind is the store's own credit, with the layout's code.
    EXPECT_EQ(nfe.pag[1].tPag, TdfeFormaPagamento::fpCreditoLoja);
    EXPECT_EQ(nfe.pag[1].xPag, "");
    EXPECT_EQ(nfe.pag[1].vPag, Currency(20.0));
    EXPECT_EQ(nfe.pag.vTroco, Currency(5.0));
    // The same excess with a cheque in place of cash: there is nothing to give change from, so the
    // last entry goes down from 20.00 to 15.00.
    nfe = preencher(comPagamentos(45, {{2, 30}, {99, 20}}));
    ASSERT_EQ(nfe.pag.Count(), 2);
    EXPECT_EQ(nfe.pag[1].vPag, Currency(15.0));
    EXPECT_TRUE(nfe.pag.vTroco.isZero());

    // Cents decide, not binary fractions: 0.1 + 0.2 pays 0.30 exactly.
    nfe = preencher(comPagamentos(0.3, {{1, 0.1}, {1, 0.2}}));
    // As doubles 0.1 + 0.2 is slightly more than 0.3 and would look like an excess. Two entries
    // and an untouched 0.20 show that the sale counts as exactly paid.
    EXPECT_EQ(nfe.pag.Count(), 2);
    EXPECT_EQ(nfe.pag[1].vPag, Currency(0.2));
}

// Like ItemCase, with the environment added. change gets the sale as well as its payment, because
// the receiver rule reads the store's state list and date.
struct CardCase {
    const char *name;
    TdfeTipoAmbiente ambiente;
    std::function<void(sale::TNota &, sale::TPagamento &)> change;
    std::function<void(const TpagCollectionItem &)> check;
};

class CardPayments : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardPayments, Apply)
{
    auto nota = comPagamentos(45, {{3, 45}});
    // Refers to the payment held by nota, so what is written here and in change is what the
    // filling reads.
    auto &pg = *nota.Pagamento[0];
    pg.NumeroNSU = "000123";
    pg.TipoGpTef = 1;
    pg.CnpjAdmCartao = "01.027.058/0001-91";
    pg.BandeiraCartao = 2;
    pg.TerminalTef = "T001";
    // Comes after the full set of card data above, so that a case can clear or replace a single
    // value of it.
    GetParam().change(nota, pg);
    const TNFe nfe = preencher(nota, contexto(GetParam().ambiente));
    ASSERT_GE(nfe.pag.Count(), 1);
    GetParam().check(nfe.pag[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardPayments,
    ::testing::Values(
        CardCase{"IntegratedCreditInHomologation", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &) {},
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.tPag, TdfeFormaPagamento::fpCartaoCredito);
                     EXPECT_EQ(p.tpIntegra, TtpIntegra::tiPagIntegrado);
                     EXPECT_EQ(p.CNPJ, "01027058000191");
                     EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcMasterCard);
                     EXPECT_EQ(p.cAut, "000123");
                     // The receiver is the store itself: its CNPJ without punctuation, next to the
                     // card administrator's in CNPJ.
                     EXPECT_EQ(p.CNPJReceb, "11222333000181");
                     // Just the day of the context's clock; the 10:30 is cut off.
                     EXPECT_EQ(p.dPag.value, EncodeDate(2025, 5, 20));
                     EXPECT_EQ(p.idTermPag, "T001");
                 }},
        CardCase{"DebitWithSefazBrandCode", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) {
                     p.TipoTransacaoCartao = 2;
                     // Wins over BandeiraCartao, which still says 2. A code outside the list, as
                     // 29 in the next case, becomes bcOutros and does not fall back to that 2.
                     p.IdBandeiraCartaoSefaz = 6;
                 },
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.tPag, TdfeFormaPagamento::fpCartaoDebito);
                     EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcElo);
                 }},
        CardCase{"SefazBrandCodeBeyondTheListIsOthers", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) { p.IdBandeiraCartaoSefaz = 29; },
                 [](const TpagCollectionItem &p) { EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcOutros); }},
        CardCase{"UnknownBrandIsOthers", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) { p.BandeiraCartao = 7; },
                 [](const TpagCollectionItem &p) { EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcOutros); }},
        CardCase{"PaymentTerminalLowerCaseTIsIntegrated", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) {
                     // Takes away the TEF mark, so that the small "t" is the one thing left that
                     // makes the payment integrated.
                     p.TipoGpTef = 0;
                     p.IntegracaoSmart = "t";
                 },
                 [](const TpagCollectionItem &p) { EXPECT_EQ(p.tpIntegra, TtpIntegra::tiPagIntegrado); }},
        CardCase{"NoNsuIsNotIntegrated", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) {
                     // Without the number nothing counts as integrated, although TipoGpTef is 1
                     // and the terminal says "T". The card details are then left out as a whole:
                     // the brand is not informed, which differs from bcOutros for an unknown one.
                     p.NumeroNSU = "";
                     p.IntegracaoSmart = "T";
                 },
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.tpIntegra, TtpIntegra::tiPagNaoIntegrado);
                     EXPECT_EQ(p.CNPJ, "");
                     EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcNaoInformado);
                     EXPECT_EQ(p.CNPJReceb, "");
                 }},
        CardCase{"ProductionOutsideTheListedStatesHasNoReceiver", TdfeTipoAmbiente::taProducao,
                 [](sale::TNota &n, sale::TPagamento &) {
                     // The store is in SP, which is not listed, and the date has long passed: the
                     // state alone decides. Only the receiver's fields are lost; administrator,
                     // brand and authorisation stay.
                     n.FilialUfEventoFiscal = "MT,MS";
                     n.FilialDataEventoFiscal = TDate(EncodeDate(2024, 1, 1));
                 },
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.CNPJ, "01027058000191");
                     EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcMasterCard);
                     EXPECT_EQ(p.cAut, "000123");
                     EXPECT_EQ(p.CNPJReceb, "");
                     EXPECT_EQ(p.idTermPag, "");
                 }},
        CardCase{"ProductionInAListedStateFromTheDateOn", TdfeTipoAmbiente::taProducao,
                 [](sale::TNota &n, sale::TPagamento &) {
                     n.FilialUfEventoFiscal = "MT,SP";
                     // The same day as the context's clock: the start date itself is included. The
                     // next case moves it to the 21st, one day ahead, and the receiver is gone.
                     n.FilialDataEventoFiscal = TDate(EncodeDate(2025, 5, 20));
                 },
                 [](const TpagCollectionItem &p) { EXPECT_EQ(p.CNPJReceb, "11222333000181"); }},
        CardCase{"ProductionInAListedStateBeforeTheDate", TdfeTipoAmbiente::taProducao,
                 [](sale::TNota &n, sale::TPagamento &) {
                     n.FilialUfEventoFiscal = "SP";
                     n.FilialDataEventoFiscal = TDate(EncodeDate(2025, 5, 21));
                 },
                 [](const TpagCollectionItem &p) { EXPECT_EQ(p.CNPJReceb, ""); }},
        CardCase{"PixWithEndToEndId", TdfeTipoAmbiente::taHomologacao,
                 [](sale::TNota &, sale::TPagamento &p) {
                     p.TipoPrimitivo = 14;
                     p.EndToEndIdPix = "E12345678202505201030abcdefghijk";
                 },
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.tPag, TdfeFormaPagamento::fpPagamentoInstantaneo);
                     EXPECT_EQ(p.tpIntegra, TtpIntegra::tiPagIntegrado);
                     // The Pix identifier takes the place of the NSU "000123", which is still set
                     // on the payment. The card brand is ignored for Pix as well.
                     EXPECT_EQ(p.cAut, "E12345678202505201030abcdefghijk");
                     EXPECT_EQ(p.tBand, TdfeBandeiraCartao::bcNaoInformado);
                     EXPECT_EQ(p.CNPJReceb, "11222333000181");
                 }},
        CardCase{"PixInProductionOutsideTheRuleIsNotIntegrated", TdfeTipoAmbiente::taProducao,
                 [](sale::TNota &, sale::TPagamento &p) {
                     // The fixture lists no states, so in production the rule does not apply. A
                     // card would stay integrated and lose its receiver; a Pix is no longer
                     // integrated and drops its identifier too.
                     p.TipoPrimitivo = 14;
                     p.EndToEndIdPix = "E1";
                 },
                 [](const TpagCollectionItem &p) {
                     EXPECT_EQ(p.tpIntegra, TtpIntegra::tiPagNaoIntegrado);
                     EXPECT_EQ(p.cAut, "");
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SaleDocument, BrazilianAmounts)
{
    EXPECT_EQ(FormatarValorBR(0), "0,00");
    EXPECT_EQ(FormatarValorBR(1234567.891), "1.234.567,89");
    EXPECT_EQ(FormatarValorBR(1.005), "1,00");  // 1.00499... as a double
    // 0.125 is exact in binary, a true half, and goes up; rounding halves to the even digit would
    // give 0,12.
    EXPECT_EQ(FormatarValorBR(0.125), "0,13");
    // Rounding carries into a fourth digit, so the thousands point can be placed only after it.
    EXPECT_EQ(FormatarValorBR(999.995), "1.000,00");
    EXPECT_EQ(FormatarValorBR(-12.5), "-12,50");
}

TEST(SaleDocument, ReadsTheSaleJsonAndRefusesWhatIsNoSale)
{
    const auto nota = LerNota(R"({"Id":7,"Numero":"12","Itens":[{"CFOP":"5102"}],"Pagamento":[{"TipoPrimitivo":1}]})");
    EXPECT_EQ(nota->Id, 7);
    ASSERT_EQ(nota->Itens.size(), 1u);
    EXPECT_EQ(nota->Pagamento[0]->TipoPrimitivo, 1);
    // Two of these are valid JSON: an array is not a sale, and "abc" does not fit the numeric Id.
    // The type of the exception is left open, as the test requires just that no sale comes back.
    for (const char *bad : {"", "not json", "[1,2]", R"({"Id":"abc"})"})
        EXPECT_ANY_THROW(LerNota(bad)) << bad;
}

} // namespace

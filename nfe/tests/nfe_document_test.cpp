/*
 * Checks the invoice object tree in memory, with no XML involved: the values a new document starts
 * with, the owning lists it is built from, and deep copies. fill sets marks in nested groups and
 * lists, and expectFilled looks for the same marks, so the two have to be changed together. The
 * copy test fills a source, copies it by Assign and by copy constructor, alters and frees the
 * source, and then checks both copies. A last test covers the text for a vehicle's fuel code.
 */
#include "nfe/model/nfe_document.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel::nfe {
namespace {

TEST(TNFe, CreationDefaults)
{
    TNFe nfe;
    EXPECT_EQ(nfe.Det.Count(), 0);
    EXPECT_EQ(nfe.pag.Count(), 0);
    EXPECT_EQ(nfe.Ide.NFref.Count(), 0);
    EXPECT_EQ(nfe.Emit.EnderEmit.xPais, "BRASIL");
    EXPECT_EQ(nfe.Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(nfe.Dest.EnderDest.xPais, "BRASIL");
    EXPECT_EQ(nfe.Dest.EnderDest.cPais, 1058);
    // The pickup and delivery places start without a country, unlike the emitter's and recipient's
    // addresses above.
    EXPECT_EQ(nfe.Retirada.xPais, "");
    EXPECT_EQ(nfe.Retirada.cPais, 0);
    EXPECT_EQ(nfe.Entrega.cPais, 0);
    EXPECT_EQ(nfe.Emit.CRT, TdfeCRT::crtRegimeNormal);
    EXPECT_EQ(nfe.Ide.tpAmb, TdfeTipoAmbiente::taProducao);
    EXPECT_EQ(nfe.Ide.tpEmis, TdfeTipoEmissao::teNormal);
    EXPECT_EQ(nfe.Ide.indIntermed, TindIntermed::iiSemOperacao);
    EXPECT_EQ(nfe.infNFe.Versao, 0.0);
    EXPECT_TRUE(nfe.pag.vTroco.isZero());
    EXPECT_EQ(nfe.agropecuario.guiaTransito.tpGuia, TtpGuia::tpgNenhum);
    EXPECT_TRUE(nfe.procNFe.nProt.empty());
    EXPECT_EQ(nfe.Ide.dEmi.value, 0.0);

    auto &item = nfe.Det.New();
    EXPECT_EQ(item.Prod.indEscala, TdfeIndEscala::ieNenhum);
    EXPECT_EQ(item.Imposto.ICMS.indDeduzDeson, TIndicadorEx::tieNenhum);
    EXPECT_EQ(item.Imposto.ICMS.CST, TdfeCSTIcms::cst00);
    EXPECT_TRUE(item.Prod.vProd.isZero());
    EXPECT_EQ(item.Prod.vUnCom, 0.0);

    auto &payment = nfe.pag.New();
    EXPECT_EQ(payment.indPag, TdfeIndicadorPagamento::ipNenhum);
    // 255 is not a member of the enumeration, so a brand that was not set can be told from a real
    // one. Converting it gives an empty text, not an error.
    EXPECT_EQ(static_cast<int>(payment.tBand), 255);
    EXPECT_FALSE(IsMember(payment.tBand));
    EXPECT_EQ(BandeiraCartaoParaTexto(payment.tBand), "");
}

TEST(TNFe, ListOperations)
{
    TDetCollection list;
    auto &a = list.New();
    auto &b = list.Add();
    EXPECT_NE(&a, &b);
    EXPECT_EQ(list.Count(), 2);
    // a is written after b was added, so growing the list must not move the items already in it.
    a.Prod.cProd = "A";
    b.Prod.cProd = "B";
    // The comparison is by address: Items returns the stored item itself, not a copy.
    EXPECT_EQ(&list.Items(1), &b);

    // Replacing releases the old item; the count is unchanged.
    auto replacement = std::make_unique<TDetCollectionItem>();
    replacement->Prod.cProd = "C";
    list.SetItems(0, std::move(replacement));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Prod.cProd, "C");

    // Putting an item back in its own place is harmless.
    list.SetItems(1, std::unique_ptr<TDetCollectionItem>(&list.Items(1)));
    // The pointer handed over above is one the list already owns. SetItems has to notice this and
    // keep the item; deleting the old one first would make this line read freed memory.
    EXPECT_EQ(list.Items(1).Prod.cProd, "B");
    // A null item is refused, so code that walks the list need not test for one.
    EXPECT_THROW(list.SetItems(0, nullptr), std::invalid_argument);
    EXPECT_THROW(list.Items(2), std::out_of_range);
    EXPECT_THROW(list.Items(-1), std::out_of_range);

    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    // Deleting an item moves the later ones down, so B goes from index 1 to 0.
    EXPECT_EQ(list[0].Prod.cProd, "B");
    std::string seen;
    for (const auto &item : list)
        seen += item.Prod.cProd;
    EXPECT_EQ(seen, "B");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Sets values at several depths, with lists inside lists such as DI with adi and Vol with Lacres,
// because a copy that is shallow at one level shows up only there.
void fill(TNFe &nfe)
{
    nfe.infNFe.ID = "NFe35";
    nfe.Ide.nNF = 42;
    nfe.Ide.cMunFGIBS = 3550308;
    nfe.Ide.gCompraGov.pRedutor = 1.5;
    nfe.Ide.NFref.New().refNFe = "ref";
    nfe.Emit.EnderEmit.xMun = "SAO PAULO";
    auto &item = nfe.Det.New();
    item.Prod.cProd = "P1";
    item.Prod.vProd = 10.5;
    item.Prod.DI.New().adi.New().cFabricante = "FAB";
    item.Prod.comb.origComb.New().cUFOrig = 35;
    item.Imposto.IBSCBS.gIBSCBS.gIBSUF.gDif.pDif = 2.0;
    auto &pay = nfe.pag.New();
    pay.tPag = TdfeFormaPagamento::fpCartaoCredito;
    pay.vPag = 10.5;
    nfe.pag.vTroco = 0.5;
    nfe.Transp.Vol.New().Lacres.New().nLacre = "L1";
    nfe.InfAdic.obsCont.New().xTexto = "obs";
    nfe.cana.deduc.New().vDed = 1.0;
    nfe.agropecuario.defensivo.New().nReceituario = "R1";
    nfe.agropecuario.guiaTransito.tpGuia = TtpGuia::tpgGTA;
    nfe.signature.DigestValue = "digest";
    nfe.procNFe.nProt = "135";
}

// Counterpart of fill. A count of exactly 1 also shows that a copy replaced what the target held
// and did not add to it.
void expectFilled(const TNFe &nfe)
{
    EXPECT_EQ(nfe.infNFe.ID, "NFe35");
    EXPECT_EQ(nfe.Ide.nNF, 42);
    EXPECT_EQ(nfe.Ide.cMunFGIBS, 3550308);
    EXPECT_EQ(nfe.Ide.gCompraGov.pRedutor, 1.5);
    ASSERT_EQ(nfe.Ide.NFref.Count(), 1);
    EXPECT_EQ(nfe.Ide.NFref[0].refNFe, "ref");
    EXPECT_EQ(nfe.Emit.EnderEmit.xMun, "SAO PAULO");
    // An ASSERT, since the next line takes a reference to the first item and needs it to exist.
    ASSERT_EQ(nfe.Det.Count(), 1);
    const auto &item = nfe.Det[0];
    EXPECT_EQ(item.Prod.cProd, "P1");
    EXPECT_EQ(item.Prod.vProd, Currency(10.5));
    EXPECT_EQ(item.Prod.DI[0].adi[0].cFabricante, "FAB");
    EXPECT_EQ(item.Prod.comb.origComb[0].cUFOrig, 35);
    EXPECT_EQ(item.Imposto.IBSCBS.gIBSCBS.gIBSUF.gDif.pDif, 2.0);
    ASSERT_EQ(nfe.pag.Count(), 1);
    EXPECT_EQ(nfe.pag[0].tPag, TdfeFormaPagamento::fpCartaoCredito);
    EXPECT_EQ(nfe.pag.vTroco, Currency(0.5));
    EXPECT_EQ(nfe.Transp.Vol[0].Lacres[0].nLacre, "L1");
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xTexto, "obs");
    EXPECT_EQ(nfe.cana.deduc[0].vDed, Currency(1.0));
    ASSERT_EQ(nfe.agropecuario.defensivo.Count(), 1);
    EXPECT_EQ(nfe.agropecuario.defensivo[0].nReceituario, "R1");
    EXPECT_EQ(nfe.agropecuario.guiaTransito.tpGuia, TtpGuia::tpgGTA);
    EXPECT_EQ(nfe.signature.DigestValue, "digest");
    EXPECT_EQ(nfe.procNFe.nProt, "135");
}

TEST(TNFe, DeepCopySurvivesTheSource)
{
    auto source = std::make_unique<TNFe>();
    fill(*source);

    TNFe assigned;
    assigned.Det.New().Prod.cProd = "old"; // replaced, not appended to
    assigned.Assign(*source);
    TNFe constructed(*source);

    // Changing and then freeing the source leaves both copies intact.
    source->Det[0].Prod.cProd = "changed";
    source->Det[0].Prod.DI[0].adi.Clear();
    source->agropecuario.defensivo.Clear();
    source->pag.vTroco = 9.0;
    EXPECT_NE(&source->Det[0], &assigned.Det[0]);
    // From here on, a copy that still pointed into the source would be reading freed memory, so
    // the content is checked after this step and not before.
    source.reset();

    expectFilled(assigned);
    expectFilled(constructed);
    assigned.Assign(assigned); // self-assignment keeps the content
    expectFilled(assigned);
}

TEST(TveicProd, CombDescricao)
{
    TveicProd veic;
    struct Case { const char *code; const char *text; };
    // A known code is shown with two digits, so "1" and "01" give the same text. An unknown
    // number, a zero, a negative number, letters or an empty text come back as given.
    const Case cases[] = {
        {"18", "18 - GASOLINA/ELETRICO"}, {"01", "01 - ALCOOL"}, {"1", "01 - ALCOOL"},
        {"10", "10 - DIESEL/GAS NATURAL COMBUSTIVEL"}, {"19", "19"}, {"ABC", "ABC"}, {"", ""},
        {"0", "0"}, {"-1", "-1"},
    };
    for (const auto &c : cases) {
        veic.tpComb = c.code;
        EXPECT_EQ(veic.CombDescricao(), c.text) << c.code;
    }
}

} // namespace
} // namespace zel::nfe

/*
 * Checks which ICMS group the writer chooses for a tax situation, and which child elements it
 * writes in which order. Each table row sets the issuer's regime, the CST and CSOSN codes and how
 * the amounts are filled; the parameterised test writes a one-item document from it, parses the
 * text again and compares the group name and the list of children. A separate test covers empty
 * codes and an empty origin, where the exact text and the alert matter. Order is compared as well
 * as presence, because the NF-e schema fixes the sequence of these elements.
 */
#include "nfe/tests/sample_documents.h"

#include "nfe/writer/nfe_w.h"
#include "nfe/xml/xml_document.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace zel::nfe;
using namespace zel::nfe::exemplos;
using C = TdfeCSTIcms;
using S = TdfeCSOSNIcms;

enum class Valores { Todos, Zerados, Forcados938, Forcados906 };

// The text fields are plain pointers and own nothing. A row built from a std::string through
// c_str() is valid only as long as that string lives and stays unchanged.
struct LinhaICMS {
    const char *nome;
    TdfeCRT crt;
    C cst;
    S csosn;
    Valores valores;
    const char *grupo;     // the inner element
    const char *filhos;    // its children in order, blank-separated
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const LinhaICMS &linha, std::ostream *os) { *os << linha.nome; }

constexpr TdfeCRT normal = TdfeCRT::crtRegimeNormal;
constexpr TdfeCRT simples = TdfeCRT::crtSimplesNacional;

// This piece starts with a blank so that it can be appended straight after another. The pieces
// without a leading blank, such as st, need one from the text before them.
const char *const fcpST = " vBCFCPST pFCPST vFCPST";
const std::string st = "modBCST pMVAST pRedBCST vBCST pICMSST vICMSST";

// Returns the children's names joined by single blanks and puts the group's name in grupo. It
// follows the first det of the document, so the item under test has to be the first one.
std::string filhosDoGrupo(const std::string &xml, std::string &grupo)
{
    TZarXmlDocument doc;
    doc.LoadFromXml(xml);
    const TZarXmlNode *icms = doc.Root()
                                  ->Childrens().FindAnyNs("infNFe")
                                  ->Childrens().FindAnyNs("det")
                                  ->Childrens().FindAnyNs("imposto")
                                  ->Childrens().FindAnyNs("ICMS");
    // ICMS is expected to hold exactly one group, so its first child is taken without looking at
    // the name; the caller compares that name with the row.
    const TZarXmlNode *inner = icms->Childrens()[0];
    grupo = inner->Name();
    std::string filhos;
    for (int i = 0; i < inner->Childrens().Count(); ++i)
        filhos += (filhos.empty() ? "" : " ") + inner->Childrens()[i]->Name();
    return filhos;
}

class IcmsRowTest : public ::testing::TestWithParam<LinhaICMS> {};

TEST_P(IcmsRowTest, GroupAndChildrenInOrder)
{
    const LinhaICMS &linha = GetParam();
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // Drops the second item, which leaves Det[0] as the item whose group is read back.
    nfe.Det.Delete(1);
    nfe.Emit.CRT = linha.crt;
    TICMS &icms = nfe.Det[0].Imposto.ICMS;
    // Clears what the sample document had put in the group, so that a row with Zerados really
    // starts from defaults.
    icms = TICMS{};
    if (linha.valores == Valores::Todos)
        icmsCompleto(icms);
    // The codes are set after icmsCompleto, so the row's values win over anything that function
    // assigns.
    icms.CST = linha.cst;
    icms.CSOSN = linha.csosn;
    TNFeW w(nfe);
    w.Opcoes = opcoesExemplo();
    // This option is limited to the test environment, so the row also relies on the sample
    // document being one for homologation.
    if (linha.valores == Valores::Forcados938)
        w.Opcoes.ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtSomenteHomologacao;
    if (linha.valores == Valores::Forcados906)
        w.Opcoes.ForcarGerarTagRejeicao906 = TForcarGeracaoTag::fgtSempre;
    w.GerarXml();
    std::string grupo;
    EXPECT_EQ(filhosDoGrupo(w.Gerador.ArquivoFormatoXML, grupo), linha.filhos);
    EXPECT_EQ(grupo, linha.grupo);
}

// The pieces below are joined into whole rows further down. Initialisers in one source file run
// from top to bottom, so a piece must stand above the rows that use it, or it would still be empty
// when they are built.
const std::string deson = " vICMSDeson motDesICMS indDeduzDeson";
const std::string desonST = " vICMSSTDeson motDesICMSST";
const std::string retido = "vBCSTRet pST vICMSSubstituto vICMSSTRet";
const std::string retidoFCP = " vBCFCPSTRet pFCPSTRet vFCPSTRet";
const std::string efetivo = " pRedBCEfet vBCEfet pICMSEfet vICMSEfet";
const std::string proprio = "modBC vBC pRedBC pICMS vICMS";

// Strings that must outlive the parameter table.
const std::string r10 = "orig CST modBC vBC pICMS vICMS vBCFCP pFCP vFCP " + st + fcpST + desonST;
// Here pRedBC comes after vBC, as it does in r90, while r20 and r70 have it before vBC. The
// difference is part of what the test checks, so the two orders must not be merged into one shared
// piece.
const std::string rPart = "orig CST modBC vBC pRedBC pICMS vICMS " + st + fcpST + " pBCOp UFST";
const std::string r20 = "orig CST modBC pRedBC vBC pICMS vICMS vBCFCP pFCP vFCP" + deson;
const std::string r30 = "orig CST " + st + fcpST + deson;
// Shared by CST 40, 41 and 50, which are all written in the group ICMS40.
const std::string r40 = "orig CST" + deson;
const std::string r60 = "orig CST " + retido + retidoFCP + efetivo;
const std::string r70 = "orig CST modBC pRedBC vBC pICMS vICMS vBCFCP pFCP vFCP " + st + fcpST + deson + desonST;
const std::string r90 = "orig CST " + proprio + " vBCFCP pFCP vFCP " + st + fcpST + deson + desonST;
const std::string rST = "orig CST " + retido + retidoFCP + " vBCSTDest vICMSSTDest" + efetivo;
const std::string s201 = "orig CSOSN " + st + fcpST + " pCredSN vCredICMSSN";
const std::string s202 = "orig CSOSN " + st + fcpST;
const std::string s500 = "orig CSOSN " + retido + retidoFCP + efetivo;
const std::string s900 = "orig CSOSN " + proprio + " " + st + fcpST + " pCredSN vCredICMSSN";
// With default amounts CST 60 gives only orig and CST. The 938 option adds the four withheld tax
// tags without the FCP ones, and the 906 option in f906 adds only the effective tax tags.
const std::string f938 = "orig CST " + retido;
const std::string f906 = "orig CST" + efetivo;

// The rows pin the choice between the two codes. Under crtSimplesNacional and crtMEI the CSOSN
// picks the group when the CST is 00, yet CST 02 still gives ICMS02 although csosn102 is set, and
// crtSimplesExcessoReceita follows the CST. Codes without a group of their own, CST 45 and an
// empty CSOSN, fall back to ICMS and ICMSSN as the inner element. The last argument makes each
// row's name part of the test name, so names must be unique and use letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Linhas, IcmsRowTest, ::testing::Values(
    LinhaICMS{"Cst00", normal, C::cst00, S::csosnVazio, Valores::Todos, "ICMS00",
              "orig CST modBC vBC pICMS vICMS pFCP vFCP"},
    LinhaICMS{"Cst00SemFCP", normal, C::cst00, S::csosnVazio, Valores::Zerados, "ICMS00",
              "orig CST modBC vBC pICMS vICMS"},
    LinhaICMS{"Cst10", normal, C::cst10, S::csosnVazio, Valores::Todos, "ICMS10", r10.c_str()},
    LinhaICMS{"CstPart10", normal, C::cstPart10, S::csosnVazio, Valores::Todos, "ICMSPart", rPart.c_str()},
    LinhaICMS{"Cst20", normal, C::cst20, S::csosnVazio, Valores::Todos, "ICMS20", r20.c_str()},
    LinhaICMS{"Cst30", normal, C::cst30, S::csosnVazio, Valores::Todos, "ICMS30", r30.c_str()},
    LinhaICMS{"Cst40", normal, C::cst40, S::csosnVazio, Valores::Todos, "ICMS40", r40.c_str()},
    LinhaICMS{"Cst41", normal, C::cst41, S::csosnVazio, Valores::Todos, "ICMS40", r40.c_str()},
    LinhaICMS{"Cst50", normal, C::cst50, S::csosnVazio, Valores::Todos, "ICMS40", r40.c_str()},
    LinhaICMS{"Cst40Zerado", normal, C::cst40, S::csosnVazio, Valores::Zerados, "ICMS40", "orig CST"},
    LinhaICMS{"Cst51", normal, C::cst51, S::csosnVazio, Valores::Todos, "ICMS51",
              "orig CST modBC pRedBC cBenefRBC vBC pICMS vICMSOp pDif vICMSDif vICMS vBCFCP pFCP vFCP "
              "pFCPDif vFCPDif vFCPEfet"},
    LinhaICMS{"Cst60", normal, C::cst60, S::csosnVazio, Valores::Todos, "ICMS60", r60.c_str()},
    LinhaICMS{"Cst60Zerado", normal, C::cst60, S::csosnVazio, Valores::Zerados, "ICMS60", "orig CST"},
    LinhaICMS{"Cst60Forcado938", normal, C::cst60, S::csosnVazio, Valores::Forcados938, "ICMS60", f938.c_str()},
    LinhaICMS{"Cst60Forcado906", normal, C::cst60, S::csosnVazio, Valores::Forcados906, "ICMS60", f906.c_str()},
    LinhaICMS{"Cst70", normal, C::cst70, S::csosnVazio, Valores::Todos, "ICMS70", r70.c_str()},
    LinhaICMS{"Cst80", normal, C::cst80, S::csosnVazio, Valores::Todos, "ICMS80", "orig CST"},
    LinhaICMS{"Cst81", normal, C::cst81, S::csosnVazio, Valores::Todos, "ICMS81", "orig CST"},
    LinhaICMS{"Cst90", normal, C::cst90, S::csosnVazio, Valores::Todos, "ICMS90", r90.c_str()},
    LinhaICMS{"Cst90Zerado", normal, C::cst90, S::csosnVazio, Valores::Zerados, "ICMS90", "orig CST"},
    LinhaICMS{"CstPart90", normal, C::cstPart90, S::csosnVazio, Valores::Todos, "ICMSPart", rPart.c_str()},
    LinhaICMS{"CstRep41", normal, C::cstRep41, S::csosnVazio, Valores::Todos, "ICMSST", rST.c_str()},
    LinhaICMS{"CstRep60", normal, C::cstRep60, S::csosnVazio, Valores::Todos, "ICMSST", rST.c_str()},
    LinhaICMS{"Cst02", normal, C::cst02, S::csosnVazio, Valores::Todos, "ICMS02",
              "orig CST qBCMono adRemICMS vICMSMono"},
    LinhaICMS{"Cst02NoSimples", simples, C::cst02, S::csosn102, Valores::Todos, "ICMS02",
              "orig CST qBCMono adRemICMS vICMSMono"},
    LinhaICMS{"Cst15", normal, C::cst15, S::csosnVazio, Valores::Todos, "ICMS15",
              "orig CST qBCMono adRemICMS vICMSMono qBCMonoReten adRemICMSReten vICMSMonoReten pRedAdRem "
              "motRedAdRem"},
    LinhaICMS{"Cst53", normal, C::cst53, S::csosnVazio, Valores::Todos, "ICMS53",
              "orig CST qBCMono adRemICMS vICMSMonoOp pDif vICMSMonoDif vICMSMono"},
    LinhaICMS{"Cst61", normal, C::cst61, S::csosnVazio, Valores::Todos, "ICMS61",
              "orig CST qBCMonoRet adRemICMSRet vICMSMonoRet"},
    LinhaICMS{"Cst45SemGrupo", normal, C::cst45, S::csosnVazio, Valores::Todos, "ICMS", "orig CST"},
    LinhaICMS{"ExcessoReceitaUsaCST", TdfeCRT::crtSimplesExcessoReceita, C::cst00, S::csosn102, Valores::Zerados,
              "ICMS00", "orig CST modBC vBC pICMS vICMS"},
    LinhaICMS{"Csosn101", simples, C::cst00, S::csosn101, Valores::Todos, "ICMSSN101",
              "orig CSOSN pCredSN vCredICMSSN"},
    LinhaICMS{"Csosn102", simples, C::cst00, S::csosn102, Valores::Todos, "ICMSSN102", "orig CSOSN"},
    LinhaICMS{"Csosn103", simples, C::cst00, S::csosn103, Valores::Todos, "ICMSSN102", "orig CSOSN"},
    LinhaICMS{"Csosn300", simples, C::cst00, S::csosn300, Valores::Todos, "ICMSSN102", "orig CSOSN"},
    LinhaICMS{"Csosn400", simples, C::cst00, S::csosn400, Valores::Todos, "ICMSSN102", "orig CSOSN"},
    LinhaICMS{"Csosn102Mei", TdfeCRT::crtMEI, C::cst00, S::csosn102, Valores::Todos, "ICMSSN102", "orig CSOSN"},
    LinhaICMS{"Csosn201", simples, C::cst00, S::csosn201, Valores::Todos, "ICMSSN201", s201.c_str()},
    LinhaICMS{"Csosn202", simples, C::cst00, S::csosn202, Valores::Todos, "ICMSSN202", s202.c_str()},
    LinhaICMS{"Csosn203", simples, C::cst00, S::csosn203, Valores::Todos, "ICMSSN202", s202.c_str()},
    LinhaICMS{"Csosn500", simples, C::cst00, S::csosn500, Valores::Todos, "ICMSSN500", s500.c_str()},
    LinhaICMS{"Csosn900", simples, C::cst00, S::csosn900, Valores::Todos, "ICMSSN900", s900.c_str()},
    LinhaICMS{"Csosn900Zerado", simples, C::cst00, S::csosn900, Valores::Zerados, "ICMSSN900", "orig CSOSN"},
    LinhaICMS{"CsosnVazio", simples, C::cst00, S::csosnVazio, Valores::Todos, "ICMSSN", "orig CSOSN"}),
    [](const auto &info) { return std::string(info.param.nome); });

TEST(IcmsGroups, DegenerateInputsAlert)
{
    TNFe nfe = nfceSimplesNacional();
    TICMS &icms = nfe.Det[0].Imposto.ICMS;
    icms.CSOSN = S::csosnVazio;
    TNFeW w(nfe);
    w.GerarXml();
    // An empty CSOSN does not stop the writing: the group loses its number and the tag is written
    // empty.
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<ICMSSN><orig>0</orig><CSOSN/></ICMSSN>"), std::string::npos);

    // The writer works on the document itself and not on a copy, so changes made through icms show
    // up in the next GerarXml of the same writer.
    icms.CSOSN = S::csosn102;
    icms.orig = TdfeOrigemMercadoria::oeVazio;
    w.GerarXml();
    // An empty origin is treated differently by group: ICMSSN102 leaves the orig tag out, while
    // ICMSSN101 below writes it empty and raises an alert.
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<ICMSSN102><CSOSN>102</CSOSN></ICMSSN102>"), std::string::npos);
    icms.CSOSN = S::csosn101;
    w.GerarXml();
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<ICMSSN101><orig/>"), std::string::npos);
    bool alerta = false;
    for (const auto &a : w.Gerador.ListaDeAlertas)
        alerta |= a.find("ID:N11/orig(Origem da mercadoria) - Nenhum valor informado.") != std::string::npos;
    EXPECT_TRUE(alerta);

    TNFe normalDoc = nfceConsumidorSemIdentificacao();
    TICMS &i51 = normalDoc.Det[0].Imposto.ICMS;
    i51.CST = C::cst51;
    // Without a calculation method modBC is left out of ICMS51, so pRedBC must follow CST
    // directly.
    i51.modBC = TdfeDeterminacaoBaseIcms::dbiNenhum;
    TNFeW w51(normalDoc);
    w51.GerarXml();
    EXPECT_NE(w51.Gerador.ArquivoFormatoXML.find("<ICMS51><orig>0</orig><CST>51</CST><pRedBC>"), std::string::npos);
}

} // namespace

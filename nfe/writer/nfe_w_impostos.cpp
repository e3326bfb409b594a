/*
 * Writes the per-item tax groups of an NF-e into the shared Gerador: IPI, import tax, PIS, COFINS
 * and their ST forms, ISSQN, destination-state ICMS, returned IPI and item notes. The methods read
 * m_nfe.Det at the given Index, decide whether the group applies, open it with wGrupo, write
 * fields in layout order and close it with a "/" name. PIS and COFINS share two free functions
 * driven by a table of tags and IDs. Alerts record a problem but do not stop the writing. GerarIPI
 * can also change the item, filling in a default cEnq.
 */
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/writer/nfe_w_util.h"

namespace zel::nfe {

using namespace writer_detail;

namespace {

/// The names, IDs and texts in which PIS and COFINS differ.
struct Contribuicao {
    // Instances are filled by position and every member is a plain C string, so a swapped or
    // skipped entry still compiles and silently puts a wrong tag or ID in the document. When
    // adding a member, extend both tables at the same position.
    const char *grupo, *idGrupo;
    const char *aliq, *idAliq, *qtde, *idQtde, *nt, *idNT, *outr, *idOutr;
    // The members follow the grouping of this struct, not the numeric order of the IDs: the tax
    // value sits before the quantity fields here, whichever order the IDs run in.
    const char *idCST, *idVBC, *tagP, *idP, *descP, *tagV, *idV, *descV, *idQBC, *idVAliq;
    const char *alertaConflito, *descOutr;
    const char *grupoST, *idST, *idSTvBC, *idSTp, *idSTq, *idSTaliq, *idSTv, *tagIndSoma, *idIndSoma,
        *descIndSoma, *descST;
};

constexpr Contribuicao PIS{
    "PIS", "Q01", "PISAliq", "Q02", "PISQtde", "Q03", "PISNT", "Q04", "PISOutr", "Q05",
    "Q06", "Q07", "pPIS", "Q08", "Alíquota do PIS (em percentual)", "vPIS", "Q09", "Valor do PIS", "Q10", "Q11",
    "As TAG <vBC> e <pPIS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>",
    "Grupo PIS outras operações",
    "PISST", "R01", "R02", "R03", "R04", "R05", "R06", "indSomaPISST", "R07",
    "Indica se o valor do PIS ST compõe o valor total da NF-e", "Grupo PIS outras operações"};

// The ID order differs from PIS: the quantity and unit rate are S09 and S10 and the value is S11,
// while in PIS the value is Q09 and the quantity pair Q10 and Q11. Do not derive one table from
// the other by replacing the letter.
constexpr Contribuicao COFINS{
    "COFINS", "S01", "COFINSAliq", "S02", "COFINSQtde", "S03", "COFINSNT", "S04", "COFINSOutr", "S05",
    "S06", "S07", "pCOFINS", "S08", "Alíquota da COFINS (em percentual)", "vCOFINS", "S11", "Valor do COFINS",
    "S09", "S10",
    "As TAG <vBC> e <pCOFINS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>",
    "Grupo PIS outras operações",
    "COFINSST", "T01", "T02", "T03", "T04", "T05", "T06", "indSomaCOFINSST", "T07",
    "Indica se o valor da COFINS ST compõe o valor total da NF-e", "Grupo de COFINS Substituição Tributária"};

/// Writes the PIS or COFINS group; `posicao` is the CST's ordinal in the
/// shared 33-code list (0 = 01 ... 8 = 09, 9 = 49 ...).
void gerarContribuicao(TGerador &g, const Contribuicao &c, int modelo, int posicao, const std::string &cst,
                       Currency vBC, Currency p, Currency v, Currency qBCProd, Currency vAliqProd,
                       TdfeTipoCampo tipoAliq, int maxAliq)
{
    // Positions 3 to 8 are consecutive in the list, so a range test covers the six untaxed codes.
    // It depends on the enum order staying as it is.
    const bool naoTributado = posicao >= 3 && posicao <= 8;   // 04..09
    const bool outros = posicao >= 9;                         // 49..99
    // Model 55 gets the group even when everything is zero. Other models drop it when all five
    // amounts are zero and the CST is 01, 02 or 03. With model 65, CST 01 and zeros nothing is
    // written, but CST 07 with zeros still yields the NT group.
    if (modelo != 55 && zero(vBC) && zero(p) && zero(v) && zero(qBCProd) && zero(vAliqProd) && !naoTributado
        && !outros)
        return;
    // These lambdas fix ID, width and format of each field once, so the four layouts below differ
    // just in which ones they call and in what order. They write at the moment of the call, so
    // call order is element order.
    const auto wCST = [&] { g.wCampo(T::tcStr, c.idCST, "CST", 2, 2, 1, cst, "Código da situação tributária "); };
    const auto wVBC = [&] { g.wCampo(T::tcDe2, c.idVBC, "vBC", 1, 15, 1, fx(vBC), "Valor da BC do ICMS"); };
    const auto wP = [&] { g.wCampo(tipoAliq, c.idP, c.tagP, 1, maxAliq, 1, fx(p), c.descP); };
    const auto wV = [&] { g.wCampo(T::tcDe2, c.idV, c.tagV, 1, 15, 1, fx(v), c.descV); };
    const auto wQ = [&] { g.wCampo(T::tcDe4, c.idQBC, "qBCProd", 1, 16, 1, fx(qBCProd), "BC da CIDE"); };
    const auto wA = [&] {
        g.wCampo(T::tcDe4, c.idVAliq, "vAliqProd", 1, 15, 1, fx(vAliqProd), "Valor da alíquota (em reais)");
    };
    g.wGrupo(c.grupo, c.idGrupo);
    // CST 01 and 02 are taxed by percentage: base, rate, value.
    if (posicao <= 1) {
        g.wGrupo(c.aliq, c.idAliq);
        wCST(); wVBC(); wP(); wV();
        g.wGrupo(std::string("/") + c.aliq);
    } else if (posicao == 2) {
        // CST 03 is taxed by quantity: amount sold times a rate in reais, so neither vBC nor the
        // percentage appears.
        g.wGrupo(c.qtde, c.idQtde);
        wCST(); wQ(); wA(); wV();
        g.wGrupo(std::string("/") + c.qtde);
    } else if (naoTributado) {
        // Untaxed codes carry the CST alone; amounts set on the item are ignored here.
        g.wGrupo(c.nt, c.idNT);
        wCST();
        g.wGrupo(std::string("/") + c.nt);
    } else {
        g.wGrupo(c.outr, c.idOutr);
        wCST();
        // One filled field of a pair is enough to select its form: a rate of 1.65 with a zero base
        // gives a sum of 1.65 and porValor is true. The sums assume non-negative amounts, as a
        // negative one could cancel its partner.
        const bool porValor = (p + vBC).raw() > 0;
        const bool porQtde = (vAliqProd + qBCProd).raw() > 0;
        if (porValor && porQtde)
            g.wAlerta(c.idOutr, c.outr, c.descOutr, c.alertaConflito);
        // The quantity form wins when both pairs are filled, after the alert above. When neither
        // is filled, the percentage form is written with zeros, so a CST such as 99 still has a
        // complete body.
        if (!porQtde) {
            wVBC(); wP(); wV();
        } else {
            wQ(); wA(); wV();
        }
        g.wGrupo(std::string("/") + c.outr);
    }
    g.wGrupo(std::string("/") + c.grupo);
}

// Writes the ST variant of either contribution. There is no CST to pick a layout from, so the
// filled amounts alone decide which fields appear. The v400 flag comes from the caller because
// this free function has no access to the layout version.
void gerarContribuicaoST(TGerador &g, const Contribuicao &c, bool v400, Currency vBC, Currency p, Currency qBCProd,
                         Currency vAliqProd, Currency v, const std::string &indSoma, TdfeTipoCampo tipoAliq,
                         int maxAliq)
{
    // Zero and negative amounts both count as not filled, so an item without ST leaves no trace in
    // the document.
    if (vBC.raw() <= 0 && p.raw() <= 0 && qBCProd.raw() <= 0 && vAliqProd.raw() <= 0 && v.raw() <= 0)
        return;
    const bool porValor = (p + vBC).raw() > 0;
    const bool porQtde = (vAliqProd + qBCProd).raw() > 0;
    // The conflict is reported before the group opens, under the ID of the group itself rather
    // than of one field.
    if (porValor && porQtde)
        g.wAlerta(c.idST, c.grupoST, c.descST, c.alertaConflito);
    // Common tail of both forms: the value, then the flag telling whether it enters the invoice
    // total. Both must stay behind the base and rate fields, which is why callers run it last
    // before closing.
    const auto fim = [&] {
        g.wCampo(T::tcDe2, c.idSTv, c.tagV, 1, 15, 1, fx(v), c.descV);
        // The flag exists from layout 4.00 on, and an empty text leaves it out instead of writing
        // an empty tag.
        if (v400 && !indSoma.empty())
            g.wCampo(T::tcStr, c.idIndSoma, c.tagIndSoma, 1, 1, 1, indSoma, c.descIndSoma);
    };
    if (porValor) {
        g.wGrupo(c.grupoST, c.idST);
        g.wCampo(T::tcDe2, c.idSTvBC, "vBC", 1, 15, 1, fx(vBC), "Valor da BC do ICMS");
        g.wCampo(tipoAliq, c.idSTp, c.tagP, 1, maxAliq, 1, fx(p), c.descP);
        fim();
        g.wGrupo(std::string("/") + c.grupoST);
    }
    if (porQtde) {
        g.wGrupo(c.grupoST, c.idST);
        g.wCampo(T::tcDe4, c.idSTq, "qBCProd", 1, 16, 1, fx(qBCProd), "BC da CIDE");
        g.wCampo(T::tcDe4, c.idSTaliq, "vAliqProd", 1, 15, 1, fx(vAliqProd), "Valor da alíquota (em reais)");
        fim();
        g.wGrupo(std::string("/") + c.grupoST);
    }
}

} // namespace

// Writes the IPI group for model 55. Four CSTs lead to IPITrib with amounts, the rest to IPINT
// with the CST alone. The item is taken by non-const reference because an empty cEnq is filled in
// along the way.
void TNFeW::GerarIPI(int Index)
{
    TDetCollectionItem &det = m_nfe.Det[Index];
    TIPI &ipi = det.Imposto.IPI;
    if (m_nfe.Ide.modelo != 55)
        return;
    using C = TdfeCstIpi;
    // These four codes carry tax amounts; a CST not listed here is handled as untaxed further
    // down.
    const bool tributado = ipi.CST == C::ipi00 || ipi.CST == C::ipi49 || ipi.CST == C::ipi50 || ipi.CST == C::ipi99;
    // An untaxed item produces the group just when the option asks for it.
    if (!tributado && !Opcoes.GerarTagIPIparaNaoTributado)
        return;
    // CST 00 with no cEnq and five zero amounts is treated as an item without IPI. A given cEnq or
    // another CST keeps the group even with zeros. The test has to run before the default for cEnq
    // is set, since afterwards cEnq would not be empty and the test could not succeed.
    if (ipi.cEnq.empty() && ipi.CST == C::ipi00 && zero(ipi.vBC) && zero(ipi.qUnid) && zero(ipi.vUnid)
        && zero(ipi.pIPI) && zero(ipi.vIPI))
        return;
    Gerador.wGrupo("IPI", "O01");
    // clEnq belongs to layouts before 4.00 and is dropped from then on, even if filled.
    if (!desde(4.00))
        Gerador.wCampo(T::tcStr, "O02", "clEnq", 1, 5, 0, ipi.clEnq,
                       "Classe de enquadramento do IPI para Cigarros e Bebidas");
    Gerador.wCampo(T::tcStr, "O03", "CNPJProd", 14, 14, 0, ipi.CNPJProd,
                   "CNPJ do produtor da mercadoria, quando diferente do emitente");
    Gerador.wCampo(T::tcStr, "O04", "cSelo", 1, 60, 0, ipi.cSelo, "Código do selo");
    Gerador.wCampo(T::tcInt, "O05", "qSelo", 1, 12, 0, ipi.qSelo, "Quantidade de selo de controle");
    // The default is stored in the item itself, so code reading the note after generation sees
    // "999" instead of the empty text.
    if (ipi.cEnq.empty())
        ipi.cEnq = "999";
    Gerador.wCampo(T::tcStr, "O06", "cEnq", 3, 3, 1, ipi.cEnq, "Código de Enquadramento Legal do IPI");
    const std::string cst = CSTIPIParaTexto(ipi.CST);
    if (!tributado) {
        Gerador.wGrupo("IPINT", "O08");
        Gerador.wCampo(T::tcStr, "O09", "CST", 2, 2, 1, cst, "Código da situação tributária ");
        Gerador.wGrupo("/IPINT");
    } else {
        // The same pair test as for PIS: vBC 100.00 with pIPI 5.00 gives 105.00, so the percentage
        // form is considered filled.
        const bool porValor = (ipi.pIPI + ipi.vBC).raw() > 0;
        const bool porUnidade = (ipi.vUnid + ipi.qUnid).raw() > 0;
        if (porValor && porUnidade)
            Gerador.wAlerta("O07", "IPITrib", "IPI Tributável",
                            "As TAG <vBC> e <pIPI> não podem ser informadas em conjunto com as TAG <qUnid> e <vUnid>");
        Gerador.wGrupo("IPITrib", "O07");
        Gerador.wCampo(T::tcStr, "O09", "CST", 2, 2, 1, cst, "Código da situação tributária ");
        // Quantity per unit takes precedence when both pairs are filled; with neither, base and
        // rate are written as zeros. Either way vIPI follows as the closing field.
        if (!porUnidade) {
            Gerador.wCampo(T::tcDe2, "O10", "vBC", 1, 15, 1, fx(ipi.vBC), "Valor da BC do ICMS");
            Gerador.wCampo(FormatoValor4ou2, "O13", "pIPI", 1, FUsar_tcDe4 ? 7 : 5, 1, fx(ipi.pIPI), "Alíquota do IPI");
        } else {
            Gerador.wCampo(T::tcDe4, "O11", "qUnid", 1, 16, 1, fx(ipi.qUnid),
                           "Quantidade total na unidade padrão para tributação (somente para os produtos tributados por unidade)");
            Gerador.wCampo(T::tcDe4, "O12", "vUnid", 1, 15, 1, fx(ipi.vUnid), "Valor por Unidade Tributável");
        }
        Gerador.wCampo(T::tcDe2, "O14", "vIPI", 1, 15, 1, fx(ipi.vIPI),
                       "Valor do Imposto sobre Produtos Industrializados");
        Gerador.wGrupo("/IPITrib");
    }
    Gerador.wGrupo("/IPI");
}

// Writes the import tax group when an amount is positive or the CFOP marks the item as an import.
void TNFeW::GerarII(int Index)
{
    const TDetCollectionItem &det = m_nfe.Det[Index];
    const TII &ii = det.Imposto.II;
    // A CFOP starting with 3, such as 3102, is an entry from abroad and forces the group even when
    // all four amounts are zero. The empty test comes first so that there is a first character to
    // look at.
    const bool importacao = !det.Prod.CFOP.empty() && Aparar(det.Prod.CFOP)[0] == '3';
    if (!(positivo(ii.vBc) || positivo(ii.vDespAdu) || positivo(ii.vII) || positivo(ii.vIOF) || importacao))
        return;
    Gerador.wGrupo("II", "P01");
    Gerador.wCampo(T::tcDe2, "P02", "vBC", 1, 15, 1, fx(ii.vBc), "Valor da BC do ICMS");
    Gerador.wCampo(T::tcDe2, "P03", "vDespAdu", 1, 15, 1, fx(ii.vDespAdu), "Valor das despesas aduaneiras");
    Gerador.wCampo(T::tcDe2, "P04", "vII", 1, 15, 1, fx(ii.vII), "Valor do Imposto de Importação");
    Gerador.wCampo(T::tcDe2, "P04", "vIOF", 1, 15, 1, fx(ii.vIOF), "Valor do Imposto sobre operações Financeiras");
    Gerador.wGrupo("/II");
}

// Unpacks the item's PIS for the shared routine. The cast turns the enum into the list position on
// which the layout choice rests, so the enumerators must keep the order 01 to 09, then 49 onwards;
// inserting one in the middle would move codes to a wrong group.
void TNFeW::GerarPIS(int Index)
{
    const TPIS &pis = m_nfe.Det[Index].Imposto.PIS;
    gerarContribuicao(Gerador, PIS, m_nfe.Ide.modelo, static_cast<int>(pis.CST), CSTPISParaTexto(pis.CST), pis.vBC,
                      pis.pPIS, pis.vPIS, pis.qBCProd, pis.vAliqProd, FormatoValor4ou2, FUsar_tcDe4 ? 7 : 5);
}

// PIS ST is independent of the CST and of the document model; positive amounts alone make it
// appear.
void TNFeW::GerarPISST(int Index)
{
    const TPISST &st = m_nfe.Det[Index].Imposto.PISST;
    gerarContribuicaoST(Gerador, PIS, desde(4.00), st.vBc, st.pPis, st.qBCProd, st.vAliqProd, st.vPIS,
                        IndSomaPISSTParaTexto(st.indSomaPISST), FormatoValor4ou2, FUsar_tcDe4 ? 7 : 5);
}

// Same path as GerarPIS with the COFINS table. The COFINS enum has its own type, yet must keep the
// same order as the PIS one because both are cast to the same position scale.
void TNFeW::GerarCOFINS(int Index)
{
    const TCOFINS &cofins = m_nfe.Det[Index].Imposto.COFINS;
    gerarContribuicao(Gerador, COFINS, m_nfe.Ide.modelo, static_cast<int>(cofins.CST),
                      CSTCOFINSParaTexto(cofins.CST), cofins.vBC, cofins.pCOFINS, cofins.vCOFINS, cofins.qBCProd,
                      cofins.vAliqProd, FormatoValor4ou2, FUsar_tcDe4 ? 7 : 5);
}

// Counterpart of GerarPISST; the indicator is converted to text here, so the shared routine needs
// to know neither enum.
void TNFeW::GerarCOFINSST(int Index)
{
    const TCOFINSST &st = m_nfe.Det[Index].Imposto.COFINSST;
    gerarContribuicaoST(Gerador, COFINS, desde(4.00), st.vBC, st.pCOFINS, st.qBCProd, st.vAliqProd, st.vCOFINS,
                        IndSomaCOFINSSTParaTexto(st.indSomaCOFINSST), FormatoValor4ou2, FUsar_tcDe4 ? 7 : 5);
}

// Writes the service tax group. The field set depends on the layout: cSitTrib for 2.x, and
// deductions, withholding and incentive fields from 3.10.
void TNFeW::GerarISSQN(int Index)
{
    const TISSQN &iss = m_nfe.Det[Index].Imposto.ISSQN;
    // A municipality or a service code is enough to open the group, even with zero amounts.
    if (!(positivo(iss.vBC) || positivo(iss.vAliq) || positivo(iss.vISSQN) || iss.cMunFG > 0
          || !iss.cListServ.empty()))
        return;
    Gerador.wGrupo("ISSQN", "U01");
    Gerador.wCampo(T::tcDe2, "U02", "vBC", 1, 15, 1, fx(iss.vBC), "Valor da Base de Cálculo do ISSQN");
    // The maximum width follows FUsar_tcDe4: a rate like 12.3456 needs 7 characters, while 12.34
    // fits in 5.
    Gerador.wCampo(FormatoValor4ou2, "U03", "vAliq", 1, FUsar_tcDe4 ? 7 : 5, 1, fx(iss.vAliq), "Alíquota");
    Gerador.wCampo(T::tcDe2, "U04", "vISSQN", 1, 15, 1, fx(iss.vISSQN),
                   "Valor do Imposto sobre Serviço de Qualquer Natureza");
    Gerador.wCampo(T::tcInt, "U05", "cMunFG", 7, 7, 1, iss.cMunFG, "Código do Município FG");
    if (!CodigoMunicipioValido(iss.cMunFG))
        Gerador.wAlerta("U05", "cMunFG", "Código do Município FG", msgConteudoInvalido);
    const bool v310 = desde(3.10);
    // From 3.10 the service code has exactly five characters, with a separator as in "14.01";
    // earlier layouts take three or four.
    Gerador.wCampo(T::tcStr, "U06", "cListServ", v310 ? 5 : 3, v310 ? 5 : 4, 1, iss.cListServ,
                   "Lista Prestação de Serviços");
    if (Opcoes.ValidarListaServicos && !iss.cListServ.empty()) {
        // Cuts the separator out by position: "14.01" gives "14" plus "01", so 1401, and "01.01"
        // gives "0101", which becomes 101. The size test guards substr(3), which would throw on a
        // text shorter than three characters.
        const std::string digitos = v310 ? iss.cListServ.substr(0, 2) + (iss.cListServ.size() > 3 ? iss.cListServ.substr(3, 2) : "")
                                         : iss.cListServ;
        int numero = 0;
        // stoi throws on text without leading digits and on overflow. Both become 0, so a
        // malformed code goes through the list check instead of aborting the whole document.
        try {
            numero = std::stoi(digitos);
        } catch (const std::exception &) {
            numero = 0;
        }
        if (!ItemListaServicoValido(numero))
            Gerador.wAlerta("U06", "cListServ", "Lista Prestação de Serviços", msgConteudoInvalido);
    }
    // This field is confined to layouts from 2.00 up to, but not including, 3.00. Its ID U07 is
    // used again for vDeducao from 3.10 on, so the two conditions must not overlap.
    if (desde(2.00) && !desde(3.00))
        Gerador.wCampo(T::tcStr, "U07", "cSitTrib", 1, 1, 1, ISSQNcSitTribParaTexto(iss.cSitTrib),
                       "Código de Tributação do ISSQN");
    if (v310) {
        Gerador.wCampo(T::tcDe2, "U07", "vDeducao", 1, 15, 0, fx(iss.vDeducao), "Valor da Dedução");
        Gerador.wCampo(T::tcDe2, "U08", "vOutro", 1, 15, 0, fx(iss.vOutro), "Valor Outras Deduções");
        Gerador.wCampo(T::tcDe2, "U09", "vDescIncond", 1, 15, 0, fx(iss.vDescIncond), "Valor Desconto Incondicionado");
        Gerador.wCampo(T::tcDe2, "U10", "vDescCond", 1, 15, 0, fx(iss.vDescCond), "Valor Desconto Condicionado");
        Gerador.wCampo(T::tcDe2, "U12", "vISSRet", 1, 15, 0, fx(iss.vISSRet), "Valor Retenção ISS");
        Gerador.wCampo(T::tcStr, "U13", "indISS", 1, 1, 1, IndISSParaTexto(iss.indISS),
                       "Indicador da Exigibilidade do ISS");
        Gerador.wCampo(T::tcStr, "U14", "cServico", 1, 20, 0, iss.cServico, "Código do Serviço");
        Gerador.wCampo(T::tcInt, "U15", "cMun", 1, 7, 0, iss.cMun, "Código IBGE do município");
        Gerador.wCampo(T::tcInt, "U16", "cPais", 1, 4, 0, iss.cPais, "Código do País");
        Gerador.wCampo(T::tcStr, "U17", "nProcesso", 1, 30, 0, iss.nProcesso, "Número do Processo");
        Gerador.wCampo(T::tcStr, "U18", "indIncentivo", 1, 1, 1, IndIncentivoParaTexto(iss.indIncentivo),
                       "Indicador de Incentivo Fiscal");
    }
    Gerador.wGrupo("/ISSQN");
}

// Writes the sharing of ICMS between origin and destination states. There is no test for empty
// amounts, so calling it is what makes the group appear; the caller decides whether the item needs
// it.
void TNFeW::GerarICMSUFDest(int Index)
{
    const TICMSUFDest &d = m_nfe.Det[Index].Imposto.ICMSUFDest;
    const int maxAliq = FUsar_tcDe4 ? 7 : 5;
    Gerador.wGrupo("ICMSUFDest", "NA01");
    Gerador.wCampo(T::tcDe2, "NA03", "vBCUFDest", 1, 15, 1, fx(d.vBCUFDest), "Valor da BC do ICMS na UF do destinatário");
    if (desde(4.00))
        Gerador.wCampo(T::tcDe2, "NA04", "vBCFCPUFDest", 1, 15, 1, fx(d.vBCFCPUFDest),
                       "Valor da BC do ICMS na UF do destinatário");
    Gerador.wCampo(FormatoValor4ou2, "NA05", "pFCPUFDest", 1, maxAliq, 1, fx(d.pFCPUFDest),
                   "Alíquota do ICMS realtivo ao Fundo de Combate à Pobreza");
    Gerador.wCampo(FormatoValor4ou2, "NA07", "pICMSUFDest", 1, maxAliq, 1, fx(d.pICMSUFDest),
                   "Alíquota interna da UF do destinatário");
    // The interstate rate stays at two decimals and five characters, whatever FUsar_tcDe4 says,
    // unlike the other percentages of this group.
    Gerador.wCampo(T::tcDe2, "NA09", "pICMSInter", 1, 5, 1, fx(d.pICMSInter), "Alíquota interestadual das UF envolvidas");
    Gerador.wCampo(FormatoValor4ou2, "NA11", "pICMSInterPart", 1, maxAliq, 1, fx(d.pICMSInterPart),
                   "Percentual provisório de partilha entre os Estados");
    Gerador.wCampo(T::tcDe2, "NA13", "vFCPUFDest", 1, 15, 1, fx(d.vFCPUFDest),
                   "Valor do ICMS realtivo ao Fundo de Combate à Pobreza");
    Gerador.wCampo(T::tcDe2, "NA15", "vICMSUFDest", 1, 15, 1, fx(d.vICMSUFDest),
                   "Valor do ICMS de partilha para a UF do destinatário");
    Gerador.wCampo(T::tcDe2, "NA17", "vICMSUFRemet", 1, 15, 1, fx(d.vICMSUFRemet),
                   "Valor do ICMS de partilha para a UF do remetente");
    Gerador.wGrupo("/ICMSUFDest");
}

// Writes the returned-goods group unconditionally, zeros included, so the caller must decide when
// it applies.
void TNFeW::GerarImpostoDevol(int Index)
{
    const TDetCollectionItem &det = m_nfe.Det[Index];
    Gerador.wGrupo("impostoDevol", "U50");
    Gerador.wCampo(T::tcDe2, "U51", "pDevol", 1, 5, 1, fx(det.pDevol), "Percentual da Mercadoria Devolvida");
    // This nested IPI group shares its name with the one from GerarIPI but has its own ID and a
    // single field. It must close before impostoDevol does.
    Gerador.wGrupo("IPI", "U60");
    Gerador.wCampo(T::tcDe2, "U61", "vIPIDevol", 1, 15, 1, fx(det.vIPIDevol), "Valor do IPI Devolvido");
    Gerador.wGrupo("/IPI");
    Gerador.wGrupo("/impostoDevol");
}

// Writes the item's notes, one for the taxpayer and one for the tax authority. A note counts as
// present when its text is not empty; a field name without text is dropped.
void TNFeW::GerarObsItem(int Index)
{
    const TDetCollectionItem &det = m_nfe.Det[Index];
    if (det.obsCont.xTexto.empty() && det.obsFisco.xTexto.empty())
        return;
    Gerador.wGrupo("obsItem", "VA01");
    const auto obs = [&](const TobsItem &o, const char *grupo, const char *idGrupo, const char *idAlerta,
                         const char *idTexto) {
        if (o.xTexto.empty())
            return;
        // The attribute value is filtered and escaped: a control character, a
        // quote, "&" or "<" would break the document.
        Gerador.wGrupo(std::string(grupo) + " xCampo=\"" + AtributoXML(o.xCampo) + "\"", idGrupo);
        // The length is measured on the trimmed name before escaping, so "&" counts as one
        // character and not as the five of its entity. Both checks on the name just raise alerts,
        // and the group is already open by then.
        const std::string campo = Aparar(SemControlesXml(o.xCampo));
        if (ContarCaracteres(campo) > 20)
            Gerador.wAlerta(idAlerta, "xCampo", "Identificação do Campo", msgTamanhoMaior);
        if (campo.empty())
            Gerador.wAlerta(idAlerta, "xCampo", "Identificação do Campo", msgNenhumValor);
        Gerador.wCampo(T::tcStr, idTexto, "xTexto", 1, 60, 1, o.xTexto, "Conteúdo do Campo");
        Gerador.wGrupo(std::string("/") + grupo);
    };
    // The taxpayer note goes first, matching the ascending IDs; each call returns without output
    // if its note is empty.
    obs(det.obsCont, "obsCont", "VA02", "VA03", "VA04");
    obs(det.obsFisco, "obsFisco", "VA05", "VA06", "VA07");
    Gerador.wGrupo("/obsItem");
}

} // namespace zel::nfe

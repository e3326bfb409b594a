/*
 * Writes the ICMS group of one item and decides when zero-valued fields must be written to satisfy
 * two rejection rules. The table of fields gives each tag its alert ID, number format or text
 * length, and description; EscritorICMS looks the tag up there and passes the result to the
 * generator. GerarICMS chooses the group by CST or CSOSN and builds it from small blocks, many of
 * which test the amounts and the layout version before they write. FUsar_tcDe4 must be settled
 * before the call, since it fixes the decimals of the rates. The order of the calls is the order
 * of the tags in the XML.
 */
#include "nfe/writer/nfe_w.h"
#include "nfe/writer/nfe_w_util.h"

#include <optional>

namespace zel::nfe {

using namespace writer_detail;

namespace {

// Selects decimals and maximum length in EscritorICMS::valor. Valor has two decimals and a maximum
// of 15; Aliquota follows the writer's setting; the Dec kinds name both figures, so Dec4_5 is four
// decimals with a maximum of 5.
enum class Tipo { Valor, Aliquota, Dec4_15, Dec4_5, Dec2_5, Texto };

// One row of the field table. The lengths are read only for texts, which is why numeric rows hold
// 0; a number gets its maximum from its kind. The ID is a default that a call can replace.
struct Campo {
    const char *tag;
    const char *id;
    Tipo tipo;
    int textoMin, textoMax;
    const char *descricao;
};

// The ICMS fields with their alert ID, kind and description.
constexpr Campo campos[] = {
    {"orig", "N11", Tipo::Texto, 1, 1, "Origem da mercadoria"},
    {"CST", "N12", Tipo::Texto, 2, 2, "Código da situação tributária "},
    {"CSOSN", "N12a", Tipo::Texto, 3, 3, "Código de Situação da Operação – Simples Nacional"},
    {"modBC", "N13", Tipo::Texto, 1, 1, "Modalidade de determinação da BC do ICMS"},
    {"pRedBC", "N14", Tipo::Aliquota, 0, 0, "Percentual da Redução de BC"},
    {"cBenefRBC", "N14a", Tipo::Texto, 8, 10, "Código de Benefício Fiscal na UF aplicado ao item quando houver RBC."},
    {"vBC", "N15", Tipo::Valor, 0, 0, "Valor da BC do ICMS"},
    {"pICMS", "N16", Tipo::Aliquota, 0, 0, "Alíquota do imposto"},
    {"vICMSOp", "N16a", Tipo::Valor, 0, 0, "Valor do ICMS"},
    {"pDif", "N16b", Tipo::Aliquota, 0, 0, "Percentual do diferimento"},
    {"vICMSDif", "N16c", Tipo::Valor, 0, 0, "Valor do ICMS"},
    {"vICMS", "N17", Tipo::Valor, 0, 0, "Valor do ICMS"},
    {"vBCFCP", "N17a", Tipo::Valor, 0, 0, "Valor da Base de Cálculo do FCP"},
    {"pFCP", "N17b", Tipo::Aliquota, 0, 0, "Percentual do ICMS relativo ao Fundo de Combate à Pobreza (FCP)"},
    {"vFCP", "N17c", Tipo::Valor, 0, 0, "Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP)"},
    {"pFCPDif", "N17d", Tipo::Aliquota, 0, 0, "Percentual do diferimento do ICMS relativo ao Fundo de Combate à Pobreza (FCP)"},
    {"vFCPDif", "N17e", Tipo::Valor, 0, 0, "Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP) diferido"},
    {"vFCPEfet", "N17f", Tipo::Valor, 0, 0, "Valor efetivo do ICMS relativo ao Fundo de Combate à Pobreza (FCP)"},
    {"modBCST", "N18", Tipo::Texto, 1, 1, "Modalidade de determinação da BC do ICMS ST"},
    {"pMVAST", "N19", Tipo::Aliquota, 0, 0, "Percentual da margem de valor Adicionado do ICMS ST"},
    {"pRedBCST", "N20", Tipo::Aliquota, 0, 0, "Percentual da Redução de BC do ICMS ST"},
    {"vBCST", "N21", Tipo::Valor, 0, 0, "Valor da BC do ICMS ST"},
    {"pICMSST", "N22", Tipo::Aliquota, 0, 0, "Alíquota do imposto do ICMS ST"},
    {"vICMSST", "N23", Tipo::Valor, 0, 0, "Valor do ICMS Substituição Tributaria"},
    {"vBCFCPST", "N23a", Tipo::Valor, 0, 0, "Valor da Base de Cálculo do FCP por Substituição Tributária"},
    {"pFCPST", "N23b", Tipo::Aliquota, 0, 0, "Percentual do FCP retido por Substituição Tributária"},
    {"vFCPST", "N23d", Tipo::Valor, 0, 0, "Valor do FCP retido por Substituição Tributária"},
    {"UFST", "N24", Tipo::Texto, 2, 2, "UF para qual é devido o ICMS ST"},
    {"pBCOp", "N25", Tipo::Aliquota, 0, 0, "Percentual da BC operação própria"},
    {"vBCSTRet", "N26", Tipo::Valor, 0, 0, "Valor da BC do ICMS ST Retido"},
    {"pST", "N26a", Tipo::Aliquota, 0, 0, "Alíquota suportada pelo Consumidor Final"},
    {"vICMSSubstituto", "N26b", Tipo::Valor, 0, 0, "Valor do ICMS Substituto"},
    {"vICMSSTRet", "N27", Tipo::Valor, 0, 0, "Valor do ICMS Substituição Tributaria Retido"},
    {"vBCFCPSTRet", "N27a", Tipo::Valor, 0, 0, "Valor da Base de Cálculo do FCP por Substituição Tributária"},
    {"pFCPSTRet", "N27b", Tipo::Aliquota, 0, 0, "Percentual do FCP retido anteriormente por Substituição Tributária"},
    {"vFCPSTRet", "N27d", Tipo::Valor, 0, 0, "Valor do FCP retido por Substituição Tributária"},
    {"vICMSDeson", "N27a", Tipo::Valor, 0, 0, "Valor do ICMS Desoneração"},
    {"motDesICMS", "N28", Tipo::Texto, 1, 2, "Motivo da desoneração do ICMS"},
    {"indDeduzDeson", "N28b", Tipo::Texto, 1, 1, ""},
    {"pCredSN", "N29", Tipo::Aliquota, 0, 0, "Alíquota aplicável de cálculo do crédito (Simples Nacional)."},
    {"vCredICMSSN", "N30", Tipo::Valor, 0, 0, "Valor crédito do ICMS que pode ser aproveitado nos termos do art. 23 da LC 123 (Simples Nacional)"},
    {"vBCSTDest", "N31", Tipo::Valor, 0, 0, "BC do ICMS ST da UF de destino"},
    {"vICMSSTDest", "N32", Tipo::Valor, 0, 0, "BC do ICMS ST da UF de destino"},
    {"vICMSSTDeson", "N33a", Tipo::Valor, 0, 0, "Valor do ICMS- ST desonerado"},
    {"motDesICMSST", "N33b", Tipo::Texto, 1, 2, "Motivo da desoneração do ICMS- ST"},
    {"pRedBCEfet", "N34", Tipo::Aliquota, 0, 0, "Percentual de redução da base de cálculo efetiva"},
    {"vBCEfet", "N35", Tipo::Valor, 0, 0, "Valor da base de cálculo efetiva"},
    {"pICMSEfet", "N36", Tipo::Aliquota, 0, 0, "Alíquota do ICMS efetiva"},
    {"vICMSEfet", "N37", Tipo::Valor, 0, 0, "Valor do ICMS efetivo"},
    {"qBCMono", "N15", Tipo::Dec4_15, 0, 0, "Quantidade tributada"},
    {"adRemICMS", "N15", Tipo::Dec4_5, 0, 0, "Alíquota ad rem do imposto"},
    {"vICMSMono", "N17", Tipo::Valor, 0, 0, "Valor do ICMS próprio"},
    {"qBCMonoReten", "N15", Tipo::Dec4_15, 0, 0, "Quantidade tributada sujeita a retenção"},
    {"adRemICMSReten", "N15", Tipo::Dec4_5, 0, 0, "Alíquota ad rem do imposto com retenção "},
    {"vICMSMonoReten", "N17", Tipo::Valor, 0, 0, "Valor do ICMS com retenção"},
    {"pRedAdRem", "N17", Tipo::Dec2_5, 0, 0, "Percentual de redução do valor da alíquota adrem do ICMS"},
    {"motRedAdRem", "N33b", Tipo::Texto, 1, 1, "Motivo da redução do adrem"},
    {"vICMSMonoOp", "N17", Tipo::Valor, 0, 0, "Valor do ICMS da operação"},
    {"vICMSMonoDif", "N17", Tipo::Valor, 0, 0, "Valor do ICMS diferido"},
    {"qBCMonoRet", "N15", Tipo::Dec4_15, 0, 0, "Quantidade tributada retida anteriormente"},
    {"adRemICMSRet", "N15", Tipo::Dec4_5, 0, 0, "Alíquota ad rem do imposto retido anteriormente"},
    {"vICMSMonoRet", "N17", Tipo::Valor, 0, 0, "Valor do ICMS retido anteriormente"},
};

// Finds the row by comparing the tag text from the top of the table. The reference stays valid, as
// the table is a constant with static lifetime. The tags are literals in this code, so an unknown
// one is a programming error and throws, unlike bad document values, which become alerts. A new
// tag therefore needs its row first.
const Campo &campo(const std::string &tag)
{
    for (const auto &c : campos)
        if (tag == c.tag)
            return c;
    throw std::logic_error("campo de ICMS desconhecido: " + tag);
}

// Short names for the obrigatorio argument, to keep the field lists readable. R becomes a minimum
// occurrence of 1 in wCampo, O becomes 0.
constexpr bool R = true;
constexpr bool O = false;

/// Writes the fields of one ICMS group through the generator, from the table above.
class EscritorICMS {
public:
    // Keeps a reference to the generator, so the object must not outlive it; GerarICMS creates one
    // per call.
    EscritorICMS(TGerador &gerador, bool usarDe4) : m_g(gerador), m_usarDe4(usarDe4) {}

    // Writes a numeric field. Null id or descricao and an empty tipo mean the values of the table.
    // For example, pDif under CST 53 is called with ID N17 and Dec4_15: it gets four decimals, a
    // maximum of 15 and the table's description.
    void valor(const char *tag, Currency v, bool obrigatorio, const char *id = nullptr,
               const char *descricao = nullptr, std::optional<Tipo> tipo = {})
    {
        const Campo &c = campo(tag);
        const Tipo t = tipo.value_or(c.tipo);
        // These two defaults are the format of Valor. The cases below change only what differs:
        // Dec4_15 the decimals, Dec2_5 the maximum.
        TdfeTipoCampo tipoCampo = T::tcDe2;
        int maximo = 15;
        switch (t) {
        case Tipo::Valor: break;
        case Tipo::Aliquota:
            // Decimals and maximum must change together: four decimals go with 7, two with 5.
            tipoCampo = m_usarDe4 ? T::tcDe4 : T::tcDe2;
            maximo = m_usarDe4 ? 7 : 5;
            break;
        case Tipo::Dec4_15: tipoCampo = T::tcDe4; break;
        case Tipo::Dec4_5: tipoCampo = T::tcDe4; maximo = 5; break;
        case Tipo::Dec2_5: maximo = 5; break;
        case Tipo::Texto: break;
        }
        m_g.wCampo(tipoCampo, id ? id : c.id, tag, 1, maximo, obrigatorio ? 1 : 0, fx(v),
                   descricao ? descricao : c.descricao);
    }

    // Writes a text field with the lengths of the table. A maximo of 0 keeps the table's limit;
    // motDesICMS, for instance, allows 2 characters there, but the older layouts pass 1.
    void texto(const char *tag, const std::string &v, bool obrigatorio, const char *id = nullptr,
               int maximo = 0)
    {
        const Campo &c = campo(tag);
        m_g.wCampo(T::tcStr, id ? id : c.id, tag, c.textoMin, maximo ? maximo : c.textoMax, obrigatorio ? 1 : 0, v,
                   c.descricao);
    }

private:
    TGerador &m_g;
    bool m_usarDe4;
};

// The usual test for whether a block has content. It is strict: zero and negative amounts count as
// absent, so {0, 0, 0.01} is true and {0, -5, 0} is false.
bool algumPositivo(std::initializer_list<Currency> valores)
{
    for (Currency v : valores)
        if (v.raw() > 0)
            return true;
    return false;
}

} // namespace

// Tells whether the fields of retained ST must be written even when they are zero. The option is
// matched with the environment of the document, so one setting can act in production and stay off
// in homologation, or the reverse.
bool TNFeW::ForcarTagRejeicao938() const
{
    const auto amb = m_nfe.Ide.tpAmb;
    switch (Opcoes.ForcarGerarTagRejeicao938) {
    case TForcarGeracaoTag::fgtSempre: return true;
    case TForcarGeracaoTag::fgtSomenteProducao: return amb == TdfeTipoAmbiente::taProducao;
    case TForcarGeracaoTag::fgtSomenteHomologacao: return amb == TdfeTipoAmbiente::taHomologacao;
    // Leaves the switch for the common false at the end.
    case TForcarGeracaoTag::fgtNunca: break;
    }
    return false;
}

// Same choice by option and environment for the effective ICMS fields, with one condition more:
// the sale must be to a final consumer.
bool TNFeW::ForcarTagRejeicao906() const
{
    // Tested first, so even fgtSempre gives false for other buyers.
    if (m_nfe.Ide.indFinal != TdfeConsumidorFinal::cfConsumidorFinal)
        return false;
    const auto amb = m_nfe.Ide.tpAmb;
    switch (Opcoes.ForcarGerarTagRejeicao906) {
    case TForcarGeracaoTag::fgtSempre: return true;
    case TForcarGeracaoTag::fgtSomenteProducao: return amb == TdfeTipoAmbiente::taProducao;
    case TForcarGeracaoTag::fgtSomenteHomologacao: return amb == TdfeTipoAmbiente::taHomologacao;
    case TForcarGeracaoTag::fgtNunca: break;
    }
    return false;
}

// Index must be a valid position in Det. The method prepares the code texts and the blocks, opens
// the ICMS group, and writes one inner group by CST or by CSOSN. Codes without a case of their own
// get only the origin and the code. Within a group the layout prescribes the sequence of tags, so
// lines and block calls must not be reordered.
void TNFeW::GerarICMS(int Index)
{
    const TICMS &icms = m_nfe.Det[Index].Imposto.ICMS;
    const bool v310 = desde(3.10);
    const bool v400 = desde(4.00);
    const bool f938 = ForcarTagRejeicao938();
    const bool f906 = ForcarTagRejeicao906();
    EscritorICMS w(Gerador, FUsar_tcDe4);
    using C = TdfeCSTIcms;
    using S = TdfeCSOSNIcms;

    const std::string orig = OrigemMercadoriaParaTexto(icms.orig);
    const std::string modBC = ModBCParaTexto(icms.modBC);
    const std::string modBCST = ModBCSTParaTexto(icms.modBCST);
    const std::string motDes = MotivoDesoneracaoParaTexto(icms.motDesICMS);

    // ST fields shared by several codes. The optional kind changes only the format of pMVAST;
    // without it the table's kind applies.
    const auto blocoST = [&](std::optional<Tipo> tipoMVA = {}) {
        w.texto("modBCST", modBCST, R);
        w.valor("pMVAST", icms.pMVAST, O, nullptr, nullptr, tipoMVA);
        w.valor("pRedBCST", icms.pRedBCST, O);
        w.valor("vBCST", icms.vBCST, R);
        w.valor("pICMSST", icms.pICMSST, R);
        w.valor("vICMSST", icms.vICMSST, R);
    };
    // One positive amount brings out all three fields: base 100, rate 2 and value 0 still write
    // the zero value when obrigatorio is true. Layouts before 4.00 get nothing. The ID arguments
    // change the alert IDs, not the tags.
    const auto blocoFCP = [&](bool obrigatorio, const char *idBase = nullptr, const char *idP = nullptr,
                              const char *idV = nullptr) {
        if (v400 && algumPositivo({icms.vBCFCP, icms.pFCP, icms.vFCP})) {
            w.valor("vBCFCP", icms.vBCFCP, obrigatorio, idBase);
            w.valor("pFCP", icms.pFCP, obrigatorio, idP);
            w.valor("vFCP", icms.vFCP, obrigatorio, idV);
        }
    };
    // The ST counterpart of blocoFCP, with the same test on its own three amounts.
    const auto blocoFCPST = [&](bool obrigatorio) {
        if (v400 && algumPositivo({icms.vBCFCPST, icms.pFCPST, icms.vFCPST})) {
            w.valor("vBCFCPST", icms.vBCFCPST, obrigatorio);
            w.valor("pFCPST", icms.pFCPST, obrigatorio);
            w.valor("vFCPST", icms.vFCPST, obrigatorio);
        }
    };
    // aPartir is the caller's version condition, already evaluated. The value decides about the
    // block: a reason without a positive vICMSDeson is not written. The indicator joins from
    // layout 4.00.
    const auto blocoDeson = [&](bool aPartir, const char *id1 = nullptr, const char *id2 = nullptr,
                                const char *id3 = nullptr) {
        if (aPartir && positivo(icms.vICMSDeson)) {
            w.valor("vICMSDeson", icms.vICMSDeson, R, id1);
            w.texto("motDesICMS", motDes, R, id2);
            if (v400)
                w.texto("indDeduzDeson", IndicadorExParaTexto(icms.indDeduzDeson), O, id3);
        }
    };
    // Exempted ST exists from layout 4.00; value and reason are written together or not at all.
    const auto blocoDesonST = [&] {
        if (v400 && positivo(icms.vICMSSTDeson)) {
            w.valor("vICMSSTDeson", icms.vICMSSTDeson, R);
            w.texto("motDesICMSST", MotivoDesoneracaoParaTexto(icms.motDesICMSST), R);
        }
    };
    // ST retained earlier. Any positive amount or the forced flag opens the block. With the flag
    // set and all amounts zero, the fields are still written as required, which is the purpose of
    // forcing.
    const auto blocoRetido = [&](const char *idPST = nullptr) {
        if (algumPositivo({icms.vBCSTRet, icms.pST, icms.vICMSSubstituto, icms.vICMSSTRet}) || f938) {
            w.valor("vBCSTRet", icms.vBCSTRet, R);
            if (v400) {
                w.valor("pST", icms.pST, R, idPST);
                // Required only when forced; otherwise the field is passed as optional.
                w.valor("vICMSSubstituto", icms.vICMSSubstituto, f938);
            }
            w.valor("vICMSSTRet", icms.vICMSSTRet, R);
        }
    };
    // Has no version test of its own: CST 60 and CSOSN 500 call it from layout 4.00 on.
    const auto blocoRetidoFCPST = [&](bool obrigatorio, const char *idBase = nullptr) {
        if (algumPositivo({icms.vBCFCPSTRet, icms.pFCPSTRet, icms.vFCPSTRet})) {
            w.valor("vBCFCPSTRet", icms.vBCFCPSTRet, obrigatorio, idBase);
            w.valor("pFCPSTRet", icms.pFCPSTRet, obrigatorio);
            w.valor("vFCPSTRet", icms.vFCPSTRet, obrigatorio);
        }
    };
    // Effective ICMS: all four fields or none. The f906 flag opens the block even if the four
    // amounts are zero.
    const auto blocoEfetivo = [&] {
        if (algumPositivo({icms.pRedBCEfet, icms.vBCEfet, icms.pICMSEfet, icms.vICMSEfet}) || f906) {
            w.valor("pRedBCEfet", icms.pRedBCEfet, R);
            w.valor("vBCEfet", icms.vBCEfet, R);
            w.valor("pICMSEfet", icms.pICMSEfet, R);
            w.valor("vICMSEfet", icms.vICMSEfet, R);
        }
    };
    // Operation share and state of the ST depend on each other, so either one being filled makes
    // both required.
    const auto blocoPartilha = [&] {
        if (!icms.UFST.empty() || !zero(icms.pBCOp)) {
            w.valor("pBCOp", icms.pBCOp, R);
            w.texto("UFST", icms.UFST, R);
        }
    };
    // The issuer's own ICMS for the codes for other cases: CST 90, its shared form and CSOSN 900.
    // Base or value must be positive; a rate of 18 with both at zero writes nothing.
    const auto proprio90 = [&] {
        if (positivo(icms.vBC) || positivo(icms.vICMS)) {
            w.texto("modBC", modBC, R);
            w.valor("vBC", icms.vBC, R);
            w.valor("pRedBC", icms.pRedBC, O);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
        }
    };

    Gerador.wGrupo("ICMS", "N01");
    // Single-phase taxation of fuels. These four CSTs are written as CST groups whatever the
    // issuer's regime.
    const bool monofasico =
        icms.CST == C::cst02 || icms.CST == C::cst15 || icms.CST == C::cst53 || icms.CST == C::cst61;
    const bool regimeNormal =
        m_nfe.Emit.CRT == TdfeCRT::crtSimplesExcessoReceita || m_nfe.Emit.CRT == TdfeCRT::crtRegimeNormal;

    // So an issuer under Simples Nacional with CST 61 takes this branch, and with another CST it
    // takes the CSOSN branch.
    if (monofasico || regimeNormal) {
        // Kept in a variable because the closing tag must repeat the same name; the suffix can
        // depend on the layout version.
        const std::string sufixo = CSTICMSParaGrupo(icms.CST, versao());
        Gerador.wGrupo("ICMS" + sufixo, "N" + CSTICMSParaPosicao(icms.CST));
        w.texto("orig", orig, R);
        w.texto("CST", CSTICMSParaTexto(icms.CST), R);
        switch (icms.CST) {
        case C::cst02:
            w.valor("qBCMono", icms.qBCMono, R);
            w.valor("adRemICMS", icms.adRemICMS, R);
            w.valor("vICMSMono", icms.vICMSMono, R);
            break;
        case C::cst15:
            w.valor("qBCMono", icms.qBCMono, R);
            w.valor("adRemICMS", icms.adRemICMS, R);
            w.valor("vICMSMono", icms.vICMSMono, R);
            w.valor("qBCMonoReten", icms.qBCMonoReten, R);
            w.valor("adRemICMSReten", icms.adRemICMSReten, R);
            w.valor("vICMSMonoReten", icms.vICMSMonoReten, R);
            // Without a reduction the percentage and its reason are both left out.
            if (!zero(icms.pRedAdRem)) {
                w.valor("pRedAdRem", icms.pRedAdRem, R);
                w.texto("motRedAdRem", MotRedAdRemParaTexto(icms.motRedAdRem), R);
            }
            break;
        // Only the quantity is required here; the amounts of the deferral are optional.
        case C::cst53:
            w.valor("qBCMono", icms.qBCMono, R);
            w.valor("adRemICMS", icms.adRemICMS, O);
            w.valor("vICMSMonoOp", icms.vICMSMonoOp, O);
            // The deferral percentage needs the four decimals of the single-phase fields here, not
            // the format of the ordinary rates.
            w.valor("pDif", icms.pDif, O, "N17", nullptr, Tipo::Dec4_15);
            w.valor("vICMSMonoDif", icms.vICMSMonoDif, O);
            w.valor("vICMSMono", icms.vICMSMono, O);
            break;
        case C::cst61:
            w.valor("qBCMonoRet", icms.qBCMonoRet, R);
            w.valor("adRemICMSRet", icms.adRemICMSRet, R);
            w.valor("vICMSMonoRet", icms.vICMSMonoRet, R);
            break;
        case C::cst00:
            w.texto("modBC", modBC, R);
            w.valor("vBC", icms.vBC, R);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
            // CST 00 has no separate FCP base, so blocoFCP does not fit: it would write vBCFCP and
            // also react to it.
            if (v400 && (positivo(icms.pFCP) || positivo(icms.vFCP))) {
                w.valor("pFCP", icms.pFCP, R);
                w.valor("vFCP", icms.vFCP, R);
            }
            break;
        case C::cst10:
            w.texto("modBC", modBC, R);
            w.valor("vBC", icms.vBC, R);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
            blocoFCP(R);
            blocoST();
            blocoFCPST(R);
            blocoDesonST();
            break;
        case C::cstPart10:
            w.texto("modBC", modBC, R);
            w.valor("vBC", icms.vBC, R);
            // The fixed kind keeps this percentage at two decimals even when the other rates use
            // four.
            w.valor("pRedBC", icms.pRedBC, O, nullptr, nullptr, Tipo::Dec2_5);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
            blocoST();
            blocoFCPST(R);
            blocoPartilha();
            break;
        case C::cst20:
            w.texto("modBC", modBC, R);
            // The reduction comes before the base in CST 20, 51 and 70, but after it in the groups
            // for CST 90 and shared CST 10.
            w.valor("pRedBC", icms.pRedBC, R);
            w.valor("vBC", icms.vBC, R);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
            blocoFCP(R);
            blocoDeson(v310);
            break;
        case C::cst30:
            blocoST();
            blocoFCPST(R);
            blocoDeson(v310);
            break;
        case C::cst40:
        case C::cst41:
        case C::cst50:
            // From layout 3.10 the exempted amount has its own field, vICMSDeson. Before that
            // vICMS carried it, with a reason of one character that is written only beside a
            // positive value.
            if (v310) {
                blocoDeson(true, "N13a", "N13b", "N13c");
            } else {
                w.valor("vICMS", icms.vICMS, O);
                if (positivo(icms.vICMS))
                    w.texto("motDesICMS", motDes, O, nullptr, 1);
            }
            break;
        case C::cst51:
            // The modality may be missing under deferral; dbiNenhum leaves the tag out instead of
            // writing an empty one.
            if (icms.modBC != TdfeDeterminacaoBaseIcms::dbiNenhum)
                w.texto("modBC", modBC, R);
            w.valor("pRedBC", icms.pRedBC, R);
            w.texto("cBenefRBC", icms.cBenefRBC, O);
            w.valor("vBC", icms.vBC, R);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMSOp", icms.vICMSOp, R);
            w.valor("pDif", icms.pDif, R);
            w.valor("vICMSDif", icms.vICMSDif, R);
            w.valor("vICMS", icms.vICMS, R);
            blocoFCP(R);
            // Deferred FCP is tested apart from blocoFCP, so either part can appear without the
            // other.
            if (v400 && algumPositivo({icms.pFCPDif, icms.vFCPDif, icms.vFCPEfet})) {
                w.valor("pFCPDif", icms.pFCPDif, R);
                w.valor("vFCPDif", icms.vFCPDif, R);
                w.valor("vFCPEfet", icms.vFCPEfet, O);
            }
            break;
        case C::cst60:
            // Before layout 2.00 the retained amounts went out under the plain ST tags.
            if (!desde(2.00)) {
                w.valor("vBCST", icms.vBCST, R);
                w.valor("vICMSST", icms.vICMSST, R);
            } else {
                blocoRetido();
            }
            if (v400) {
                // The base reports its alerts under another ID here; the tag stays vBCFCPSTRet.
                blocoRetidoFCPST(R, "N23a");
                blocoEfetivo();
            }
            break;
        case C::cst70:
            w.texto("modBC", modBC, R);
            w.valor("pRedBC", icms.pRedBC, R);
            w.valor("vBC", icms.vBC, R);
            w.valor("pICMS", icms.pICMS, R);
            w.valor("vICMS", icms.vICMS, R);
            // Same tags as in CST 10 and 20, but other alert IDs for this group.
            blocoFCP(R, "N23a", "N23b", "N23d");
            blocoST();
            blocoFCPST(R);
            // The exemption fields start at layout 3.00 here, while CST 20, 30 and 90 wait for
            // 3.10.
            blocoDeson(desde(3.00));
            blocoDesonST();
            break;
        case C::cst90:
        // Both forms of CST 90 share this case. The braces are needed because part is initialised
        // here and the later labels may not jump past it.
        case C::cstPart90: {
            const bool part = icms.CST == C::cstPart90;
            proprio90();
            if (!part) {
                if (v400 && algumPositivo({icms.vBCFCP, icms.pFCP, icms.vFCP})) {
                    w.valor("vBCFCP", icms.vBCFCP, O);
                    w.valor("pFCP", icms.pFCP, O);
                    w.valor("vFCP", icms.vFCP, O);
                }
            }
            // A positive ST rate is enough here, whereas CSOSN 900 looks only at base and value.
            // The margin is fixed at two decimals.
            if (algumPositivo({icms.vBCST, icms.vICMSST, icms.pICMSST}))
                blocoST(Tipo::Dec2_5);
            // Stands outside the ST test, so FCP on ST can be written without the ST fields.
            blocoFCPST(O);
            // The exemption blocks belong to the ordinary group and the share block to the shared
            // one; the two are exclusive.
            if (!part) {
                blocoDeson(v310);
                blocoDesonST();
            } else {
                blocoPartilha();
            }
            break;
        }
        // The ST transfer groups share one body. Unlike blocoRetido, base and value are written
        // without testing for positive amounts, and pST is required only when forced.
        case C::cstRep41:
        case C::cstRep60:
            w.valor("vBCSTRet", icms.vBCSTRet, R, nullptr, "BC do ICMS ST retido");
            if (v400) {
                w.valor("pST", icms.pST, f938);
                w.valor("vICMSSubstituto", icms.vICMSSubstituto, f938);
            }
            w.valor("vICMSSTRet", icms.vICMSSTRet, R);
            // Written out instead of calling blocoRetidoFCPST because the descriptions, and the ID
            // of the value, differ in the alerts.
            if (algumPositivo({icms.vBCFCPSTRet, icms.pFCPSTRet, icms.vFCPSTRet})) {
                w.valor("vBCFCPSTRet", icms.vBCFCPSTRet, O, nullptr, "Valor da Base de Cálculo do FCP");
                w.valor("pFCPSTRet", icms.pFCPSTRet, O, nullptr,
                        "Percentual do ICMS relativo ao Fundo de Combate à Pobreza (FCP)");
                w.valor("vFCPSTRet", icms.vFCPSTRet, O, "N27c",
                        "Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP)");
            }
            // The amounts for the destination state are what this group adds, so they are required
            // even at zero.
            w.valor("vBCSTDest", icms.vBCSTDest, R);
            w.valor("vICMSSTDest", icms.vICMSSTDest, R);
            blocoEfetivo();
            break;
        default:
            break;
        }
        Gerador.wGrupo("/ICMS" + sufixo);
    } else {
        const std::string sufixo = CSOSNParaGrupo(icms.CSOSN);
        Gerador.wGrupo("ICMSSN" + sufixo, "N" + CSOSNParaPosicao(icms.CSOSN));
        // For these codes the origin is passed as optional; for the others a missing origin counts
        // as a missing required field.
        const bool origOpcional = icms.CSOSN == S::csosn102 || icms.CSOSN == S::csosn103
                                  || icms.CSOSN == S::csosn300 || icms.CSOSN == S::csosn400
                                  || icms.CSOSN == S::csosn900;
        w.texto("orig", orig, origOpcional ? O : R);
        w.texto("CSOSN", CSOSNParaTexto(icms.CSOSN), R);
        switch (icms.CSOSN) {
        case S::csosn101:
            w.valor("pCredSN", icms.pCredSN, R);
            w.valor("vCredICMSSN", icms.vCredICMSSN, R);
            break;
        case S::csosn201:
            blocoST();
            blocoFCPST(R);
            w.valor("pCredSN", icms.pCredSN, R);
            w.valor("vCredICMSSN", icms.vCredICMSSN, R);
            break;
        case S::csosn202:
        case S::csosn203:
            blocoST();
            blocoFCPST(R);
            break;
        case S::csosn500:
            // Only the alert ID of pST differs from CST 60.
            blocoRetido("N26.1");
            if (v400) {
                blocoRetidoFCPST(R);
                blocoEfetivo();
            }
            break;
        case S::csosn900:
            proprio90();
            // The ST block is required as a whole once it is opened, so it is entered only with a
            // positive base or value.
            if (positivo(icms.vBCST) || positivo(icms.vICMSST))
                blocoST();
            blocoFCPST(R);
            // The rate controls the credit: a credit value without a positive rate is not written.
            if (positivo(icms.pCredSN)) {
                w.valor("pCredSN", icms.pCredSN, R);
                w.valor("vCredICMSSN", icms.vCredICMSSN, R);
            }
            break;
        // Codes such as 102 or 400 carry no amounts; origin and CSOSN complete their group.
        default:
            break;
        }
        Gerador.wGrupo("/ICMSSN" + sufixo);
    }
    Gerador.wGrupo("/ICMS");
}

} // namespace zel::nfe

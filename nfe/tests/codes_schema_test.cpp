// Every code the tables can write into an NF-e field must be a value the
// official layout schema allows for that field.

#include "nfe/codes/dfe_codes.h"
#include "nfe/codes/dfe_services.h"
#include "nfe/codes/nfe_codes.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlregexp.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zel::nfe {
namespace {

// The restrictions of one simple type, level by level along its derivation:
// a value must be among the enumerations of a level that has any, and match
// one pattern of every level that has any.
struct Level {
    // Empty means that this level sets no enumeration, not that it forbids every value; the same
    // holds for the patterns.
    std::set<std::string> enumerations;
    std::vector<std::string> patterns;
};
using Facets = std::vector<Level>;

// Reads the layout schema as plain XML and answers, for an XPath expression, which enumerations
// and patterns limit each selected element. It resolves named types itself, by following "type"
// and "base" attributes through the loaded documents. The node pointers its methods pass around
// belong to those documents and are valid only while the object lives.
class Schema {
public:
    Schema()
    {
        const auto folder = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
        // The layout must stay first, because elements() searches m_docs[0] only. The second file
        // has to be loaded explicitly: a plain XML parse does not follow the schema's own
        // includes, and the types defined there would not be found.
        for (const char *file : {"leiauteNFe_v4.00.xsd", "tiposBasico_v4.00.xsd"}) {
            xmlDocPtr doc = xmlReadFile((folder / file).c_str(), nullptr, XML_PARSE_NONET);
            // Throwing here makes a missing schema folder fail the test, instead of leaving every
            // field to look absent. A document already read is freed with m_docs.
            if (!doc)
                throw std::runtime_error(std::string("cannot read ") + file);
            m_docs.emplace_back(doc, xmlFreeDoc);
        }
    }

    // Facets of every element the expression selects in the layout schema.
    std::vector<Facets> elements(const std::string &xpath) const
    {
        std::vector<Facets> result;
        // One entry is kept per selected element, even when its facets are empty, so the caller
        // can tell a field that does not exist from one without restrictions.
        for (xmlNodePtr node : select(m_docs[0].get(), xpath, nullptr))
            result.push_back(facetsOfElement(node));
        return result;
    }

private:
    // Runs an XPath query and copies the node pointers out of the result. A relative expression
    // starts at the context node; one that begins with a slash starts at the document root. A
    // failed evaluation and a query without matches both give an empty vector.
    std::vector<xmlNodePtr> select(xmlDocPtr doc, const std::string &xpath, xmlNodePtr context) const
    {
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc),
                                                                              xmlXPathFreeContext);
        // XPath ignores the prefixes declared in the document, so without this registration every
        // expression using "xs:" would fail and select nothing.
        xmlXPathRegisterNs(ctx.get(), BAD_CAST "xs", BAD_CAST "http://www.w3.org/2001/XMLSchema");
        if (context)
            ctx->node = context;
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> obj(
            xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx.get()), xmlXPathFreeObject);
        // Freeing the XPath result releases the node list but not the nodes, which belong to the
        // document, so the copied pointers outlive this call.
        std::vector<xmlNodePtr> nodes;
        if (obj && obj->nodesetval)
            for (int i = 0; i < obj->nodesetval->nodeNr; ++i)
                nodes.push_back(obj->nodesetval->nodeTab[i]);
        return nodes;
    }

    // Gives the attribute's text, or an empty string when it is missing; callers treat a missing
    // and an empty attribute alike. libxml2 hands over an allocated copy, which is freed once the
    // string holds its own.
    static std::string attr(xmlNodePtr node, const char *name)
    {
        xmlChar *v = xmlGetProp(node, BAD_CAST name);
        std::string s = v ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
        return s;
    }

    // Looks for a global simple type in the layout first and then in the basic types; the first
    // match wins. A complex type of that name is not found and gives null.
    xmlNodePtr namedType(const std::string &name) const
    {
        for (const auto &doc : m_docs) {
            auto nodes = select(doc.get(), "/xs:schema/xs:simpleType[@name='" + name + "']", nullptr);
            if (!nodes.empty())
                return nodes[0];
        }
        return nullptr;
    }

    // An element gets its type either by name or from a simpleType written inside it. Built-in
    // "xs:" types, complex types and names that cannot be resolved give empty facets, which
    // allowed() treats as accepting no code.
    Facets facetsOfElement(xmlNodePtr element) const
    {
        const std::string type = attr(element, "type");
        if (!type.empty()) {
            xmlNodePtr st = type.rfind("xs:", 0) == 0 ? nullptr : namedType(type);
            return st ? facetsOfSimpleType(st) : Facets{};
        }
        auto inline_ = select(element->doc, "xs:simpleType", element);
        return inline_.empty() ? Facets{} : facetsOfSimpleType(inline_[0]);
    }

    // Collects the restriction levels from the most derived type down to its base. The recursion
    // ends at a built-in "xs:" base, at an unresolved name or at a type without a restriction,
    // such as a union. Only enumerations and patterns are read; lengths and other facets are
    // ignored.
    Facets facetsOfSimpleType(xmlNodePtr simpleType) const
    {
        Facets facets;
        auto restrictions = select(simpleType->doc, "xs:restriction", simpleType);
        if (restrictions.empty())
            return facets;
        Level level;
        for (xmlNodePtr e : select(simpleType->doc, "xs:enumeration", restrictions[0]))
            level.enumerations.insert(attr(e, "value"));
        for (xmlNodePtr p : select(simpleType->doc, "xs:pattern", restrictions[0]))
            level.patterns.push_back(attr(p, "value"));
        // A level without enumerations or patterns is added too; allowed() passes over it without
        // counting it as a restriction.
        facets.push_back(level);
        const std::string base = attr(restrictions[0], "base");
        if (!base.empty() && base.rfind("xs:", 0) != 0)
            if (xmlNodePtr st = namedType(base)) {
                // Base levels are appended and not merged: a derived type can only narrow its
                // base, so a value has to satisfy both separately.
                auto inherited = facetsOfSimpleType(st);
                facets.insert(facets.end(), inherited.begin(), inherited.end());
            }
        return facets;
    }

    // Owns the parsed documents, the layout at index 0 and the basic types at index 1.
    std::vector<std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>> m_docs;
};

// Tests the value against a schema pattern, which has to cover the whole text: "[0-9]" accepts "5"
// but not "55". A pattern that does not compile throws, so it cannot pass for an ordinary
// mismatch.
bool matches(const std::string &pattern, const std::string &value)
{
    xmlRegexpPtr re = xmlRegexpCompile(BAD_CAST pattern.c_str());
    if (!re)
        throw std::runtime_error("bad pattern " + pattern);
    const int rc = xmlRegexpExec(re, BAD_CAST value.c_str());
    xmlRegFreeRegexp(re);
    // The call returns 1 for a match, 0 for none and a negative number on an error, so a plain
    // test for non-zero would accept errors.
    return rc == 1;
}

// Applies the levels one after the other and stops at the first that refuses the value. With
// enumerations "1" and "2" over a base pattern "[0-9]", "1" passes both levels, while "3" fails at
// the enumerations although the pattern would take it.
bool allowed(const Facets &facets, const std::string &value)
{
    bool restricted = false;
    for (const auto &level : facets) {
        if (!level.enumerations.empty()) {
            restricted = true;
            if (!level.enumerations.count(value))
                return false;
        }
        if (!level.patterns.empty()) {
            restricted = true;
            bool any = false;
            // Patterns of one level are alternatives, so one match is enough; patterns of
            // different levels must all hold.
            for (const auto &p : level.patterns)
                any = any || matches(p, value);
            if (!any)
                return false;
        }
    }
    // Without any enumeration or pattern the answer is false, so a type that could not be resolved
    // shows up as a rejection instead of approving every code.
    return restricted;
}

// The non-empty texts a table writes, one per member that has a row.
template <typename E>
std::vector<std::string> writtenCodes(std::span<const CodeEntry<E>> table)
{
    std::set<E> members;
    std::vector<std::string> codes;
    // A member may have several rows; only its first one leads to a conversion. The text comes
    // from EnumeradoParaTexto and not from the row, so the test checks what the conversion yields
    // for the member.
    for (const auto &row : table)
        if (members.insert(row.member).second) {
            const std::string code = EnumeradoParaTexto<E>(row.member, table);
            if (!code.empty())
                codes.push_back(code);
        }
    return codes;
}

// Selects the field at any depth below the group. It suits groups such as ICMS, where the same
// field can occur in several alternative subgroups and a code needs to fit only one of them.
std::string under(const char *group, const char *field)
{
    return std::string("//xs:element[@name='") + group + "']//xs:element[@name='" + field + "']";
}
// Selects the field only as a direct member of the group's sequence. The fields of "ide" need
// this, since a search at any depth would also pick up elements of the same name in nested groups,
// whose values could wrongly let a code through.
std::string childOf(const char *group, const char *field)
{
    return std::string("//xs:element[@name='") + group +
           "']/xs:complexType/xs:sequence/xs:element[@name='" + field + "']";
}

// Ties the codes of one table to the schema elements they are written to. The name is the key in
// the expected and found results, so it must be unique; two mappings may share a table, as
// motDesICMS and motDesICMSST do.
struct Mapping {
    std::string name;
    std::vector<std::string> codes;
    std::vector<std::string> xpaths;
};

// Compares in both directions: a code the schema refuses must be listed as an exception, and a
// listed exception must really be refused. Replacing the schema package or adding a table row can
// therefore require a change to the expected sets.
TEST(CodeTablesAgainstSchema, EveryWrittenCodeIsAllowedByTheLayout)
{
    // ICMS CST: every written text except "SN", which selects the ICMSSN group
    // and is never written as a CST.
    std::vector<std::string> icmsCst;
    for (const auto &code : writtenCodes<TdfeCSTIcms>(TabelaCSTICMSEscrita))
        if (code != "SN")
            icmsCst.push_back(code);

    const std::vector<Mapping> mappings = {
        {"tpImp", writtenCodes<TdfeTipoImpressao>(TabelaTipoImpressao), {childOf("ide", "tpImp")}},
        {"tpEmis", writtenCodes<TdfeTipoEmissao>(TabelaTipoEmissao), {childOf("ide", "tpEmis")}},
        {"tpAmb", writtenCodes<TdfeTipoAmbiente>(TabelaTipoAmbiente), {childOf("ide", "tpAmb")}},
        {"procEmi", writtenCodes<TdfeProcessoEmissao>(TabelaProcessoEmissao), {childOf("ide", "procEmi")}},
        {"mod", writtenCodes<TdfeModeloDF>(TabelaModeloDF), {childOf("ide", "mod")}},
        {"tpNF", writtenCodes<TdfeTipoNFe>(TabelaTipoNFe), {childOf("ide", "tpNF")}},
        {"idDest", writtenCodes<TdfeDestinoOperacao>(TabelaDestinoOperacao), {childOf("ide", "idDest")}},
        {"finNFe", writtenCodes<TdfeFinalidadeNFe>(TabelaFinalidadeNFe), {childOf("ide", "finNFe")}},
        {"indFinal", writtenCodes<TdfeConsumidorFinal>(TabelaConsumidorFinal), {childOf("ide", "indFinal")}},
        {"indPres", writtenCodes<TdfePresencaComprador>(TabelaPresencaComprador), {childOf("ide", "indPres")}},
        {"indIntermed", writtenCodes<TindIntermed>(TabelaIndIntermed), {childOf("ide", "indIntermed")}},
        {"refECF mod", writtenCodes<TdfeECFModRef>(TabelaECFModRef), {under("refECF", "mod")}},
        {"CRT", writtenCodes<TdfeCRT>(TabelaCRT), {under("emit", "CRT")}},
        {"indIEDest", writtenCodes<TdfeindIEDest>(TabelaIndIEDest), {under("dest", "indIEDest")}},
        {"indTot", writtenCodes<TdfeIndicadorTotal>(TabelaIndicadorTotal), {under("prod", "indTot")}},
        {"indEscala", writtenCodes<TdfeIndEscala>(TabelaIndEscala), {under("prod", "indEscala")}},
        {"tpViaTransp", writtenCodes<TdfeTipoViaTransp>(TabelaTipoViaTransp), {under("DI", "tpViaTransp")}},
        {"tpIntermedio", writtenCodes<TdfeTipoIntermedio>(TabelaTipoIntermedio), {under("DI", "tpIntermedio")}},
        {"tpOp", writtenCodes<TdfeTipoOperacao>(TabelaTipoOperacao), {under("veicProd", "tpOp")}},
        {"condVeic", writtenCodes<TdfeCondicaoVeiculo>(TabelaCondicaoVeiculo), {under("veicProd", "condVeic")}},
        {"tpArma", writtenCodes<TdfeTipoArma>(TabelaTipoArma), {under("arma", "tpArma")}},
        {"indImport", writtenCodes<TindImport>(TabelaIndImport), {under("origComb", "indImport")}},
        {"orig", writtenCodes<TdfeOrigemMercadoria>(TabelaOrigemMercadoria), {under("ICMS", "orig")}},
        {"ICMS CST", icmsCst, {under("ICMS", "CST")}},
        {"CSOSN", writtenCodes<TdfeCSOSNIcms>(TabelaCSOSN), {under("ICMS", "CSOSN")}},
        {"modBC", writtenCodes<TdfeDeterminacaoBaseIcms>(TabelaModBC), {under("ICMS", "modBC")}},
        {"modBCST", writtenCodes<TdfeDeterminacaoBaseIcmsST>(TabelaModBCST), {under("ICMS", "modBCST")}},
        {"motDesICMS", writtenCodes<TdfeMotivoDesoneracaoICMS>(TabelaMotivoDesoneracao),
         {under("ICMS", "motDesICMS")}},
        {"motDesICMSST", writtenCodes<TdfeMotivoDesoneracaoICMS>(TabelaMotivoDesoneracao),
         {under("ICMS", "motDesICMSST")}},
        {"motRedAdRem", writtenCodes<TmotRedAdRem>(TabelaMotRedAdRem), {under("ICMS", "motRedAdRem")}},
        {"indDeduzDeson", writtenCodes<TIndicadorEx>(TabelaIndicadorEx), {under("ICMS", "indDeduzDeson")}},
        {"IPI CST", writtenCodes<TdfeCstIpi>(TabelaCSTIPI),
         {"//xs:complexType[@name='TIpi']//xs:element[@name='CST']"}},
        {"PIS CST", writtenCodes<TdfeCstPis>(TabelaCSTPIS), {under("PIS", "CST")}},
        {"COFINS CST", writtenCodes<TdfeCstCofins>(TabelaCSTCOFINS), {under("COFINS", "CST")}},
        {"indSomaPISST", writtenCodes<TIndSomaPISST>(TabelaIndSomaPISST), {under("PISST", "indSomaPISST")}},
        {"indSomaCOFINSST", writtenCodes<TIndSomaCOFINSST>(TabelaIndSomaCOFINSST),
         {under("COFINSST", "indSomaCOFINSST")}},
        {"indISS", writtenCodes<TdfeindISS>(TabelaIndISS), {under("ISSQN", "indISS")}},
        {"indIncentivo", writtenCodes<TdfeindIncentivo>(TabelaIndIncentivo), {under("ISSQN", "indIncentivo")}},
        {"cSitTrib", writtenCodes<TdfeISSQNcSitTrib>(TabelaISSQNcSitTrib), {under("ISSQN", "cSitTrib")}},
        {"cRegTrib", writtenCodes<TdfeRegTribISSQN>(TabelaRegTribISSQN), {under("ISSQNtot", "cRegTrib")}},
        {"modFrete", writtenCodes<TdfeModalidadeFrete>(TabelaModalidadeFrete), {under("transp", "modFrete")}},
        {"detPag indPag", writtenCodes<TdfeIndicadorPagamento>(TabelaIndicadorPagamento),
         {under("detPag", "indPag")}},
        {"tPag", writtenCodes<TdfeFormaPagamento>(TabelaFormaPagamento), {under("detPag", "tPag")}},
        {"tpIntegra", writtenCodes<TtpIntegra>(TabelaTpIntegra), {under("card", "tpIntegra")}},
        {"tBand", writtenCodes<TdfeBandeiraCartao>(TabelaBandeiraCartao), {under("card", "tBand")}},
        {"indProc", writtenCodes<TdfeIndicadorProcesso>(TabelaIndicadorProcesso), {under("procRef", "indProc")}},
        {"tpAto", writtenCodes<TtpAto>(TabelaTpAto), {under("procRef", "tpAto")}},
        {"tpGuia", {"1", "2", "3", "4", "5", "6", "7"}, {under("guiaTransito", "tpGuia")}},
    };

    // What this schema package does not hold or allow, pinned down so that
    // nothing else falls outside it:
    // - groups the package lacks: the ISSQN situation of older layouts and
    //   the agricultural guide of a later technical note;
    // - codes the tables share with other DF-e: the CT-e's ICMS situations
    //   45, 80, 81 and its emission type 8 (SVC-SP);
    // - values each ICMS group restricts to a few reasons (motDesICMS and
    //   motDesICMSST), the payment indicator "2" and cRegTrib "0" of older
    //   layouts, the reserved origin "9", and the purposes 5 and 6 of the tax
    //   reform. The writer writes what the model holds; the schema validation
    //   before sending is what rejects such a document.
    const std::set<std::string> expectedAbsent = {"cSitTrib", "tpGuia"};
    // Keyed by mapping name. A code not listed here has to be accepted by at least one of its
    // fields, unless the whole field is absent.
    const std::map<std::string, std::set<std::string>> expectedRejected = {
        {"ICMS CST", {"45", "80", "81"}},
        {"tpEmis", {"8"}},
        {"orig", {"9"}},
        {"finNFe", {"5", "6"}},
        {"cRegTrib", {"0"}},
        {"detPag indPag", {"2"}},
        {"motDesICMS", {"2"}},
        {"motDesICMSST", {"1", "2", "4", "5", "6", "7", "8", "10", "11", "16", "90"}},
    };

    Schema schema;
    std::set<std::string> absent;
    std::map<std::string, std::set<std::string>> rejected;
    for (const auto &m : mappings) {
        std::vector<Facets> fields;
        for (const auto &xp : m.xpaths) {
            auto found = schema.elements(xp);
            fields.insert(fields.end(), found.begin(), found.end());
        }
        // No element matched, so the codes are not tested at all. Since the absent names are
        // compared with the expected ones below, a mistyped path fails the test instead of
        // skipping its field unnoticed.
        if (fields.empty()) {
            absent.insert(m.name);
            continue;
        }
        for (const auto &code : m.codes) {
            bool ok = false;
            // One accepting element is enough. This does not prove that the code fits each
            // subgroup holding the field, only that the layout has a place for it.
            for (const auto &f : fields)
                ok = ok || allowed(f, code);
            // The map entry is created only on a rejection, so mappings without one leave no empty
            // set behind that would upset the comparison. For finNFe, "5" and "6" end up together
            // under one key.
            if (!ok)
                rejected[m.name].insert(code);
        }
    }
    EXPECT_EQ(absent, expectedAbsent);
    EXPECT_EQ(rejected, expectedRejected);
}

} // namespace
} // namespace zel::nfe

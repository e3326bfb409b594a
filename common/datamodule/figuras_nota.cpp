/*
 * Turns the XML of a note into the discount, surcharge and tax figures of its items, in cents.
 * FigurasDosItens parses the text with libxml2, finds infNFe at whatever depth it sits and reads
 * the det elements directly below it. The helpers look nodes up by element name and take a null
 * parent as one without children, so a missing tax group passes through them and ends as zeros. An
 * item without prod, or one unreadable figure, empties the whole result.
 */
#include "common/datamodule/figuras_nota.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace zel::upload {

namespace {

struct FreeDoc {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

// The type is tested first because text and comment nodes sit among the children too. libxml2
// keeps the namespace apart from the name, so the note's default xmlns does not affect the match.
bool named(const xmlNode *node, const char *name)
{
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

const xmlNode *child(const xmlNode *parent, const char *name)
{
    for (const xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (named(c, name))
            return c;
    return nullptr;
}

/// The first element of that name at any depth, in document order.
const xmlNode *find(const xmlNode *node, const char *name)
{
    // Siblings are walked by the loop and only children by recursion, so the call depth follows
    // the nesting of the XML, not its number of items.
    for (; node; node = node->next) {
        if (named(node, name))
            return node;
        if (const xmlNode *inner = find(node->children, name))
            return inner;
    }
    return nullptr;
}

/// The single group a tax element holds (ICMS00, ICMSSN102, PISAliq ...).
const xmlNode *group(const xmlNode *tax)
{
    for (const xmlNode *c = tax ? tax->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return c;
    return nullptr;
}

/// Cents of an amount as the layout writes it ("123.45"), read digit by
/// digit; nothing when it is none.
std::optional<std::int64_t> centavos(const std::string &text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        whole = whole * 10 + (text[i] - '0');
    std::int64_t fraction = 0;
    int decimals = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9' && decimals < 2; ++i, ++decimals)
            fraction = fraction * 10 + (text[i] - '0');
    }
    // The whole text must have been consumed: "12.345" stops after two decimals and is refused, as
    // are "1,50" and ".50", which has no digit before the point.
    if (digits == 0 || digits > 15 || i != text.size())
        return std::nullopt;
    // Pads a short fraction to cents: "-1.5" has fraction 5, which becomes 50, and the result is
    // -150.
    for (; decimals < 2; ++decimals)
        fraction *= 10;
    const std::int64_t cents = whole * 100 + fraction;
    return negative ? -cents : cents;
}

/// The amount of the element `name` under `parent`, 0 when absent.
bool amount(const xmlNode *parent, const char *name, std::int64_t &out)
{
    const xmlNode *e = child(parent, name);
    // Absence counts as zero, but an element that is present and empty fails in centavos and makes
    // this return false.
    if (!e) {
        out = 0;
        return true;
    }
    // libxml2 hands over an allocated copy, which is freed once the string holds its own.
    xmlChar *content = xmlNodeGetContent(e);
    const std::string text = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    const auto cents = centavos(text);
    if (!cents)
        return false;
    out = *cents;
    return true;
}

} // namespace

std::vector<TFigurasItemNota> FigurasDosItens(std::string_view xml)
{
    if (xml.empty())
        return {};
    // The nodes used below belong to this document, which is released on every return; only the
    // copied figures outlive it.
    std::unique_ptr<xmlDoc, FreeDoc> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return {};
    const xmlNode *inf = find(xmlDocGetRootElement(doc.get()), "infNFe");
    std::vector<TFigurasItemNota> itens;
    for (const xmlNode *det = inf ? inf->children : nullptr; det; det = det->next) {
        if (!named(det, "det"))
            continue;
        const xmlNode *prod = child(det, "prod");
        const xmlNode *imposto = child(det, "imposto");
        const xmlNode *icms = group(child(imposto, "ICMS"));
        const xmlNode *pis = group(child(imposto, "PIS"));
        const xmlNode *cofins = group(child(imposto, "COFINS"));
        TFigurasItemNota f;
        // Gives up on the whole note instead of skipping the item, since a gap would shift the
        // position of the items after it.
        if (!prod || !amount(prod, "vDesc", f.vDesc) || !amount(prod, "vOutro", f.vOutro)
            || !amount(icms, "vBC", f.icmsBase) || !amount(icms, "vICMS", f.icmsValor)
            || !amount(pis, "vBC", f.pisBase) || !amount(pis, "vPIS", f.pisValor)
            || !amount(cofins, "vBC", f.cofinsBase) || !amount(cofins, "vCOFINS", f.cofinsValor))
            return {};
        itens.push_back(f);
    }
    return itens;
}

} // namespace zel::upload

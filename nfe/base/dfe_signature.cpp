/*
 * Builds and cuts signature-related XML as plain text, without a parser. MontarSignature assembles
 * an empty signature element around a reference id, and ObterURIdoId reads such an id out of a
 * document. ObterElementoComNamespace extracts one element as a document of its own, falling back
 * on innerTextOf when the element does not declare its namespace right after its name. The
 * functions share no state, and since they compare characters, spacing and attribute order in the
 * input matter.
 */
#include "nfe/base/dfe_signature.h"

#include "nfe/base/dfe_exception.h"

namespace zel::nfe {

namespace {

constexpr std::string_view kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
// Used twice in the signature: as the canonicalization of SignedInfo and as the last transform of
// the reference. Verifiers identify an algorithm by this exact string.
constexpr std::string_view kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
// Takes the Signature element out of the data being digested. The signature sits inside the
// document it signs, so without this the digest would have to cover its own value.
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters pass unchanged, whatever the
// locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::size_t findIgnoreCase(std::string_view text, std::string_view needle, std::size_t from)
{
    if (needle.empty() || needle.size() > text.size())
        return std::string_view::npos;
    // The bound keeps each comparison inside the text and also ends the search at once when from
    // lies beyond the last possible match.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (equalsIgnoreCase(text.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}

bool isNameEnd(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Inner text of the first element whose local name is `name` (ignoring case
// and any prefix); empty when there is none or it is empty.
std::string innerTextOf(std::string_view xml, std::string_view name)
{
    // Visits each '<' in turn and compares the name after it without its prefix, so a search for
    // infNFe also finds ns:infNFe.
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        std::size_t nameStart = pos + 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < xml.size() && !isNameEnd(xml[nameEnd]))
            ++nameEnd;
        const std::string_view qname = xml.substr(nameStart, nameEnd - nameStart);
        // Moves past this '<' before any continue; otherwise the loop would find the same one
        // forever.
        ++pos;
        // Skips end tags, processing instructions, and comments or CDATA openings, none of which
        // starts an element.
        if (qname.empty() || qname[0] == '/' || qname[0] == '?' || qname[0] == '!')
            continue;
        const std::size_t colon = qname.find(':');
        const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        if (!equalsIgnoreCase(local, name))
            continue;
        const std::size_t tagEnd = xml.find('>', nameEnd);
        if (tagEnd == std::string_view::npos)
            return {};
        // A self-closing element has no inner text and no end tag to look for.
        if (xml[tagEnd - 1] == '/')
            return {};
        // The end tag is built with the prefix found in the start tag. The first match closes the
        // element, so it must not contain another of the same qualified name.
        const std::string endTag = "</" + std::string(qname) + ">";
        const std::size_t close = findIgnoreCase(xml, endTag, tagEnd + 1);
        if (close == std::string_view::npos)
            return {};
        return std::string(xml.substr(tagEnd + 1, close - tagEnd - 1));
    }
    return {};
}

} // namespace

std::string MontarSignature(std::string_view idReferencia, bool incluirX509, TSSLDgst digest,
                            std::string_view atributosSignature,
                            std::string_view atributosSignatureValue)
{
    // SHA-1 is the fallback for any digest value not tested below. The signature and digest
    // methods must change together, as both name the same hash.
    std::string_view signatureMethod = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
    std::string_view digestMethod = "http://www.w3.org/2000/09/xmldsig#sha1";
    if (digest == TSSLDgst::dgstSHA256) {
        signatureMethod = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        digestMethod = "http://www.w3.org/2001/04/xmlenc#sha256";
    } else if (digest == TSSLDgst::dgstSHA512) {
        signatureMethod = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
        digestMethod = "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    // In XML-DSig an empty URI refers to the whole document that holds the signature, while "#abc"
    // refers to the element with the id abc.
    const std::string uri = idReferencia.empty() ? std::string() : "#" + std::string(idReferencia);

    std::string xml;
    xml.reserve(1024);
    xml += "<Signature xmlns=\"";
    xml += kDsigNs;
    xml += "\"";
    // Appended with no separator, so a non-empty value must begin with a blank; otherwise it would
    // run into the closing quote of xmlns and the tag would not be well-formed. The same holds for
    // atributosSignatureValue below.
    xml += atributosSignature;
    xml += ">";
    xml += "<SignedInfo>";
    xml += "<CanonicalizationMethod Algorithm=\"" + std::string(kC14N) + "\" />";
    xml += "<SignatureMethod Algorithm=\"" + std::string(signatureMethod) + "\" />";
    xml += "<Reference URI=\"" + uri + "\">";
    xml += "<Transforms>";
    // Transforms run in the order written: the signature is removed from the node set first, and
    // canonicalization then turns the rest into the bytes to digest.
    xml += "<Transform Algorithm=\"" + std::string(kEnveloped) + "\" />";
    xml += "<Transform Algorithm=\"" + std::string(kC14N) + "\" />";
    xml += "</Transforms>";
    xml += "<DigestMethod Algorithm=\"" + std::string(digestMethod) + "\" />";
    xml += "<DigestValue></DigestValue>";
    xml += "</Reference>";
    xml += "</SignedInfo>";
    xml += "<SignatureValue";
    xml += atributosSignatureValue;
    xml += "></SignatureValue>";
    xml += "<KeyInfo>";
    // KeyInfo is written either way; without the certificate slot it stays empty.
    if (incluirX509)
        xml += "<X509Data><X509Certificate></X509Certificate></X509Data>";
    xml += "</KeyInfo>";
    xml += "</Signature>";
    return xml;
}

std::string ObterURIdoId(std::string_view xml, std::string_view elemento, std::string_view atributo)
{
    const std::string attr = std::string(atributo.empty() ? "Id" : atributo) + "=";
    std::size_t start = 0;
    if (!elemento.empty()) {
        // Only the start of the tag is given, without a closing character, so that attributes may
        // follow the name.
        start = xml.find("<" + std::string(elemento));
        if (start == std::string_view::npos)
            return {};
    }
    const std::size_t found = xml.find(attr, start);
    if (found == std::string_view::npos)
        return {};
    // The search for the opening quote starts two characters after the match.
    const std::size_t open = xml.find('"', found + 2);
    // A missing attribute is an ordinary empty answer, but an attribute without a quoted value is
    // an error. Starting at found + 2 works even for a one-letter name, where that position is the
    // opening quote itself.
    if (open == std::string_view::npos)
        throw EZarDFeException("Não encontrei inicio do URI: aspas inicial");
    const std::size_t close = xml.find('"', open + 1);
    if (close == std::string_view::npos)
        throw EZarDFeException("Não encontrei inicio do URI: aspas final");
    return std::string(xml.substr(open + 1, close - open - 1));
}

std::string ObterElementoComNamespace(std::string_view xml, std::string_view elemento,
                                      std::string_view namespace_)
{
    std::string declaration;
    const std::size_t declStart = xml.find("<?");
    if (declStart != std::string_view::npos) {
        const std::size_t declEnd = xml.find("?>", declStart);
        // The 2 keeps the closing "?>" in the copied declaration.
        if (declEnd != std::string_view::npos)
            declaration = std::string(xml.substr(declStart, declEnd + 2 - declStart));
    }

    std::string result;
    const std::string el(elemento);
    // Matches only when xmlns is the first attribute, one blank after the name. The element is
    // then copied whole, with its attributes; if its end tag is missing the result stays empty and
    // the other branch is not tried.
    const std::size_t withNs = xml.find("<" + el + " xmlns");
    if (withNs != std::string_view::npos) {
        const std::string endTag = "</" + el + ">";
        const std::size_t end = xml.find(endTag, withNs);
        if (end != std::string_view::npos)
            result = std::string(xml.substr(withNs, end + endTag.size() - withNs));
    } else {
        // Only the inner text survives here: the new start tag has neither the prefix nor the
        // attributes of the old one. An element with no content gives the same empty result as an
        // absent one.
        const std::string inner = innerTextOf(xml, elemento);
        if (!inner.empty())
            result = "<" + el + " xmlns=\"" + std::string(namespace_) + "\">" + inner + "</" + el + ">";
    }
    // The declaration is added only to a found element, so callers can still recognise "not found"
    // by an empty result.
    if (!result.empty())
        result.insert(0, declaration);
    return result;
}

} // namespace zel::nfe

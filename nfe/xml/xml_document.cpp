/*
 * Parses XML through libxml2 and turns its nodes into typed values. LoadFromXml gets a document
 * from LerXmlExterno, keeps it and builds a tree of wrappers that point into it, so the wrappers
 * are valid only as long as that document. The field readers take such a wrapper, trim its content
 * and convert it through the single switch in LerConteudoNo. A null node reads as empty content,
 * which lets callers pass the result of a failed Find straight on. PreencherSignature uses the
 * same readers to fill a TSignature.
 */
#include "nfe/xml/xml_document.h"

#include <climits>

#include "nfe/xml/gerador.h"
#include "nfe/xml/signature.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace zel::nfe {

namespace {

std::string fromXmlChar(const xmlChar *text)
{
    return text ? std::string(reinterpret_cast<const char *>(text)) : std::string{};
}

// For strings libxml2 allocated for the caller: they are copied and then released with xmlFree.
// Names and other text still owned by the tree go through fromXmlChar instead and must not be
// freed.
std::string ownedXmlChar(xmlChar *text)
{
    std::string out = fromXmlChar(text);
    if (text)
        xmlFree(text);
    return out;
}

bool allDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Since this never returns, callers need no return after it. std::invalid_argument is a
// logic_error, so a handler for std::runtime_error or EZarXmlException does not catch it.
[[noreturn]] void conversionError(const std::string &text)
{
    throw std::invalid_argument("'" + text + "' is not a valid date and time");
}

// `whole` serves the message only. Callers pass slices of at most two characters, so std::stoi
// cannot overflow.
int requiredNumber(const std::string &part, const std::string &whole)
{
    if (!allDigits(part))
        throw std::invalid_argument("'" + whole + "' is not a valid time");
    return std::stoi(part);
}

int optionalNumber(const std::string &part)
{
    return allDigits(part) ? std::stoi(part) : 0;
}

TDateTime encodeTime(int hour, int minute, int second, const std::string &whole)
{
    double value = 0.0;
    if (!TryEncodeTime(hour, minute, second, 0, value))
        throw std::invalid_argument("'" + whole + "' is not a valid time");
    return TDateTime(value);
}

/// A time of day with hours at 0, minutes at `minutePos` and seconds at
/// `secondPos` (0-based): seconds absent or not numeric read as 0; hours and
/// minutes that are not numeric, and times out of range, raise.
TDateTime readTime(const std::string &content, std::size_t minutePos, std::size_t secondPos)
{
    if (content.empty())
        return TDateTime(0.0);
    // Hours need two digits: "9:30" gives the slice "9:", which is not numeric and raises.
    const int hour = requiredNumber(content.substr(0, 2), content);
    const int minute = requiredNumber(content.size() > minutePos ? content.substr(minutePos, 2) : "", content);
    const int second = optionalNumber(content.size() > secondPos ? content.substr(secondPos, 2) : "");
    return encodeTime(hour, minute, second, content);
}

TDateTime readIsoDate(const std::string &text)
{
    // Date part: YYYY-MM-DD or YYYY/MM/DD.
    if (text.size() < 10)
        conversionError(text);
    std::string date = text.substr(0, 10);
    // Bringing both separators to '/' lets one check of positions 4 and 7 serve both forms.
    std::replace(date.begin(), date.end(), '-', '/');
    if (date[4] != '/' || date[7] != '/')
        conversionError(text);
    const std::string y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
    if (!allDigits(y) || !allDigits(m) || !allDigits(d))
        conversionError(text);
    // Year zero stands for no date and is answered before month and day are checked, so
    // "0000-00-00" gives 0 instead of an error.
    if (y == "0000")
        return TDateTime(0.0);
    double value = 0.0;
    if (!TryEncodeDate(std::stoi(y), std::stoi(m), std::stoi(d), value))
        conversionError(text);
    if (text.size() == 10)
        return TDateTime(value);
    if (text[10] != 'T' && text[10] != ' ')
        conversionError(text);
    std::string time = text.substr(11);
    // Drop a trailing Z or UTC offset: the clock time is taken as written.
    if (!time.empty() && (time.back() == 'Z' || time.back() == 'z'))
        time.pop_back();
    // The date is already cut off, so a sign found here can only begin the offset:
    // "14:30:00-03:00" becomes "14:30:00", with no shift of the hour.
    const std::size_t sign = time.find_first_of("+-");
    if (sign != std::string::npos)
        time.erase(sign);
    const std::size_t dot = time.find('.');
    int millisecond = 0;
    if (dot != std::string::npos) {
        // The fraction is brought to exactly three digits before it is read: ".5" becomes 500
        // milliseconds and ".123456" becomes 123.
        std::string fraction = time.substr(dot + 1, 3);
        while (fraction.size() < 3)
            fraction += '0';
        millisecond = allDigits(fraction) ? std::stoi(fraction) : 0;
        time.erase(dot);
    }
    if (time.size() < 5 || time[2] != ':')
        conversionError(text);
    const int hour = requiredNumber(time.substr(0, 2), text);
    const int minute = requiredNumber(time.substr(3, 2), text);
    // Seconds may be missing: "14:30" reads as 14:30:00. When they are there they must be numeric,
    // unlike in readTime.
    const int second = time.size() >= 8 ? requiredNumber(time.substr(6, 2), text) : 0;
    double timeValue = 0.0;
    if (!TryEncodeTime(hour, minute, second, millisecond, timeValue))
        conversionError(text);
    // TDateTime counts days, with the time of day as a fraction, so the two parts are added.
    return TDateTime(value + timeValue);
}

TDateTime readPatternDate(const std::string &text, bool monthFirst)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        conversionError(text);
    const std::string a = text.substr(0, 2), b = text.substr(3, 2), y = text.substr(6, 4);
    if (!allDigits(a) || !allDigits(b) || !allDigits(y))
        conversionError(text);
    // The flag only swaps the first two parts: "05/10/2024" is 5 October without it and 10 May
    // with it.
    const int day = std::stoi(monthFirst ? b : a);
    const int month = std::stoi(monthFirst ? a : b);
    double value = 0.0;
    if (!TryEncodeDate(std::stoi(y), month, day, value))
        conversionError(text);
    return TDateTime(value);
}

double readDecimal(std::string text)
{
    // Only the last separator counts as the decimal point, and the earlier ones are dropped:
    // "1.234,56" becomes "1234.56". A lone separator is therefore always decimal, so "1,234" reads
    // as 1.234.
    const std::size_t last = text.find_last_of(".,");
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' || c == ',') {
            if (i == last)
                normal += '.';
            continue;
        }
        normal += c;
    }
    try {
        std::size_t used = 0;
        const double value = std::stod(normal, &used);
        // std::stod stops at the first character it cannot use, so the count is compared with the
        // length: "12abc" gives 0.0, not 12.
        return used == normal.size() ? value : 0.0;
    } catch (const std::exception &) {
        return 0.0;
    }
}

template <typename Int>
Int digitsAsInteger(const std::string &text)
{
    const std::string digits = OnlyDigits(text);
    if (digits.empty())
        return 0;
    try {
        const long long value = std::stoll(digits);
        // A number too large for the type gives 0 and is not cut down: 3000000000 reads as 0 for
        // 32 bits and in full for 64 bits. Beyond 64 bits std::stoll throws, which also ends in 0.
        if (value > static_cast<long long>(std::numeric_limits<Int>::max()))
            return 0;
        return static_cast<Int>(value);
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

void GarantirLibXml2()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---- attributes and namespaces ------------------------------------------------

std::string TZarXmlAttribute::Name() const { return fromXmlChar(m_attribute->name); }

std::string TZarXmlAttribute::Content() const
{
    return ownedXmlChar(xmlGetNoNsProp(m_attribute->parent, m_attribute->name));
}

std::string TZarXmlNamespace::Prefix() const { return fromXmlChar(m_ns->prefix); }
std::string TZarXmlNamespace::Href() const { return fromXmlChar(m_ns->href); }

// ---- lists ------------------------------------------------------------------------

TZarXmlNode *TZarXMLNodeList::Find(const std::string &name) const
{
    // Names are compared as libxml2 stores them, which leaves out a prefix bound to a namespace.
    // Text nodes are in the list as well, under the name "text".
    for (const auto &item : m_items)
        if (item->Name() == name)
            return item.get();
    return nullptr;
}

TZarXmlNodeArray TZarXMLNodeList::FindAll(const std::string &name) const
{
    TZarXmlNodeArray out;
    for (const auto &item : m_items)
        if (item->Name() == name)
            out.push_back(item.get());
    return out;
}

TZarXmlNode *TZarXMLNodeList::FindAnyNs(const std::string &name) const
{
    for (const auto &item : m_items)
        if (item->LocalName() == name)
            return item.get();
    return nullptr;
}

TZarXmlNodeArray TZarXMLNodeList::FindAllAnyNs(const std::string &name) const
{
    TZarXmlNodeArray out;
    for (const auto &item : m_items)
        if (item->LocalName() == name)
            out.push_back(item.get());
    return out;
}

TZarXmlAttribute *TZarXMLAttributeList::Items(const std::string &name) const
{
    for (const auto &item : m_items)
        if (item->Name() == name)
            return item.get();
    return nullptr;
}

// ---- nodes ------------------------------------------------------------------------

TZarXmlNode::TZarXmlNode(TZarXmlDocument *document, _xmlNode *node) : m_document(document), m_node(node)
{
    if (!document)
        throw EZarXmlException("XmlDocument não pode ser nulo.");
    if (!node)
        throw EZarXmlException("XmlNode não pode ser nulo.");
    // The constructor recurses through the children, so the whole subtree is wrapped before it
    // returns. Whitespace between elements arrives as text nodes too, which matters to code that
    // uses Count or an index.
    for (xmlNode *child = node->children; child; child = child->next)
        m_children.m_items.push_back(std::make_unique<TZarXmlNode>(document, child));
    // Attributes and namespace declarations are read only from element nodes. The namespace list
    // holds those declared on this very element, not inherited ones.
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
            m_attributes.m_items.push_back(std::make_unique<TZarXmlAttribute>(this, attribute));
        for (xmlNs *ns = node->nsDef; ns; ns = ns->next)
            m_namespaces.m_items.push_back(std::make_unique<TZarXmlNamespace>(this, ns));
    }
}

std::string TZarXmlNode::Name() const { return fromXmlChar(m_node->name); }

std::string TZarXmlNode::LocalName() const
{
    const std::string name = Name();
    // libxml2 keeps the prefix in the name when it is bound to no namespace, so "ds:Signature" may
    // appear whole. Cutting at the colon makes both cases compare alike.
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// For an element this joins the text of all its descendants, not just its direct text.
std::string TZarXmlNode::Content() const { return ownedXmlChar(xmlNodeGetContent(m_node)); }

std::string TZarXmlNode::OuterXml() const
{
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return {};
    // Level 0 and format 0 add no indentation. Namespace declarations made on an ancestor are not
    // repeated in the result.
    xmlNodeDump(buffer, m_node->doc, m_node, 0, 0);
    // The text must be copied before xmlBufferFree, which releases the memory it lies in.
    std::string out(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

// ---- document ---------------------------------------------------------------------

TZarXmlDocument::TZarXmlDocument(const std::string &, const std::string &, const std::string &)
{
    GarantirLibXml2();
    m_doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
}

TZarXmlDocument::~TZarXmlDocument()
{
    // The wrappers go first, since they hold plain pointers into the document freed next.
    m_root.reset();
    if (m_doc)
        xmlFreeDoc(m_doc);
}

_xmlDoc *LerXmlExterno(const std::string &texto, std::string &erro)
{
    erro.clear();
    GarantirLibXml2();
    // libxml2 takes the length as an int, so a longer text is refused before the cast below could
    // change its size.
    if (texto.size() > static_cast<std::size_t>(INT_MAX)) {
        erro = "Documento XML grande demais";
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        erro = "Não foi possível carregar a biblioteca LibXml2.";
        return nullptr;
    }
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr parsed =
        xmlCtxtReadMemory(context, texto.data(), static_cast<int>(texto.size()), nullptr, nullptr, options);
    // The error belongs to the context, so its message is copied before the context is freed. It
    // can be set even when a document came back; callers must test the returned pointer, not
    // `erro`.
    if (const xmlError *error = xmlCtxtGetLastError(context); error && error->message)
        erro = Aparar(error->message);
    xmlFreeParserCtxt(context);
    // libxml2 records a DOCTYPE as a subset of the document. The parsed tree is freed here because
    // the caller gets null and could not free it.
    if (parsed && (parsed->intSubset != nullptr || parsed->extSubset != nullptr)) {
        xmlFreeDoc(parsed);
        erro = "Documento XML com DOCTYPE não é aceito";
        return nullptr;
    }
    if (!parsed && erro.empty())
        erro = "Documento XML inválido";
    return parsed;
}

void TZarXmlDocument::LoadFromXml(const std::string &AXmlDocument)
{
    std::string message;
    xmlDocPtr parsed = LerXmlExterno(AXmlDocument, message);
    if (!parsed)
        throw EZarXmlException(message);
    xmlNodePtr rootElement = xmlDocGetRootElement(parsed);
    if (!rootElement) {
        xmlFreeDoc(parsed);
        throw EZarXmlException(message.empty() ? "Documento XML sem elemento" : message);
    }
    // The old tree is given up only now, after parsing and the root check have succeeded. Its
    // wrappers are dropped before its nodes are freed, and pointers taken from the earlier Root
    // become invalid.
    m_root.reset();
    if (m_doc)
        xmlFreeDoc(m_doc);
    m_doc = parsed;
    m_root = std::make_unique<TZarXmlNode>(this, rootElement);
}

// ---- field readers ---------------------------------------------------------------

std::string ObterConteudoAtributo(const TZarXmlAttribute *atributo)
{
    return atributo ? Aparar(atributo->Content()) : std::string{};
}

TZarValor LerConteudoNo(const TZarXmlNode *no, TZarTipoCampo tipo)
{
    return LerConteudoNo(no, static_cast<int>(tipo));
}

// The type code decides which alternative the variant holds, and std::get throws on a mismatch:
// ccInteiro gives std::int32_t but ccInteiro64 std::int64_t.
TZarValor LerConteudoNo(const TZarXmlNode *no, int tipo)
{
    const std::string content = no ? Aparar(no->Content()) : std::string{};
    switch (static_cast<TZarTipoCampo>(tipo)) {
    case TZarTipoCampo::ccTexto:
    case TZarTipoCampo::ccEspecial:
    case TZarTipoCampo::ccTextoOriginal:
    case TZarTipoCampo::ccNumeroTexto:
        return content;
    case TZarTipoCampo::ccInteiro:
        return digitsAsInteger<std::int32_t>(content);
    case TZarTipoCampo::ccInteiro64:
        return digitsAsInteger<std::int64_t>(content);
    case TZarTipoCampo::ccData:
    case TZarTipoCampo::ccDataHora:
    case TZarTipoCampo::ccDataB:
    case TZarTipoCampo::ccDataHoraB:
        // The date and date-time codes share one reader, so ccData keeps a time of day if the text
        // has one.
        return content.empty() ? TDateTime(0.0) : readIsoDate(content);
    case TZarTipoCampo::ccDecimal2:
    case TZarTipoCampo::ccDecimal3:
    case TZarTipoCampo::ccDecimal4:
    case TZarTipoCampo::ccDecimal5:
    case TZarTipoCampo::ccDecimal6:
    case TZarTipoCampo::ccDecimal7:
    case TZarTipoCampo::ccDecimal8:
    case TZarTipoCampo::ccDecimal10:
        // The number of places in the code name has no effect on the result: nothing is rounded
        // here.
        return content.empty() ? 0.0 : readDecimal(content);
    case TZarTipoCampo::ccHora:
        // The two numbers are the positions of minutes and seconds: 3 and 6 fit "14:30:05", while
        // 2 and 4 below fit "143005".
        return readTime(content, 3, 6);
    case TZarTipoCampo::ccHoraCompacta:
        return readTime(content, 2, 4);
    case TZarTipoCampo::ccDataBR:
        return content.empty() ? TDateTime(0.0) : readPatternDate(content, false);
    case TZarTipoCampo::ccDataEUA:
        return content.empty() ? TDateTime(0.0) : readPatternDate(content, true);
    case TZarTipoCampo::ccLogico: {
        std::string lower = content;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return !content.empty() && lower == "true";
    }
    }
    // Reached only by a code that matches no case, which the integer overload makes possible.
    throw std::runtime_error("Node <" + (no ? no->Name() : std::string{}) + "> com conteúdo inválido. " + content);
}

std::string LerTexto(const TZarXmlNode *no) { return std::get<std::string>(LerConteudoNo(no, TZarTipoCampo::ccTexto)); }

std::int64_t LerInteiro(const TZarXmlNode *no)
{
    // The type in std::get must stay in step with the code passed, here and in the other short
    // readers.
    return std::get<std::int64_t>(LerConteudoNo(no, TZarTipoCampo::ccInteiro64));
}

double LerDecimal(const TZarXmlNode *no) { return std::get<double>(LerConteudoNo(no, TZarTipoCampo::ccDecimal2)); }

TDateTime LerDataHora(const TZarXmlNode *no)
{
    return std::get<TDateTime>(LerConteudoNo(no, TZarTipoCampo::ccDataHora));
}

std::string LerCNPJouCPF(const TZarXmlNode *no)
{
    if (!no)
        return {};
    // A missing CNPJ child gives a null node and so an empty text, the same as an empty element;
    // both lead on to CPF.
    const std::string cnpj = Aparar(LerTexto(no->Childrens().Find("CNPJ")));
    return cnpj.empty() ? LerTexto(no->Childrens().Find("CPF")) : cnpj;
}

std::string AmbienteParaTexto(TdfeTipoAmbiente ambiente)
{
    return ambiente == TdfeTipoAmbiente::taHomologacao ? "2" : "1";
}

TdfeTipoAmbiente TextoParaAmbiente(bool &ok, const std::string &texto)
{
    // The result is production for unknown text as well, so callers must look at `ok` before they
    // rely on it.
    ok = texto == "1" || texto == "2";
    return texto == "2" ? TdfeTipoAmbiente::taHomologacao : TdfeTipoAmbiente::taProducao;
}

void PreencherSignature(const TZarXmlNode *no, TSignature &signature)
{
    if (!no)
        return;
    const TZarXmlNode *signedInfo = no->Childrens().FindAnyNs("SignedInfo");
    const TZarXmlNode *reference = signedInfo ? signedInfo->Childrens().FindAnyNs("Reference") : nullptr;
    const TZarXmlNode *keyInfo = no->Childrens().FindAnyNs("KeyInfo");
    const TZarXmlNode *x509Data = keyInfo ? keyInfo->Childrens().FindAnyNs("X509Data") : nullptr;
    // Without a Reference or an X509Data the signature keeps its former values. Past this point
    // all four are overwritten, and a missing element or attribute leaves its value empty.
    if (!reference || !x509Data)
        return;
    signature.URI = ObterConteudoAtributo(reference->Attributes().Items("URI"));
    signature.DigestValue = LerTexto(reference->Childrens().FindAnyNs("DigestValue"));
    signature.SignatureValue = LerTexto(no->Childrens().FindAnyNs("SignatureValue"));
    signature.X509Certificate = LerTexto(x509Data->Childrens().FindAnyNs("X509Certificate"));
}

} // namespace zel::nfe

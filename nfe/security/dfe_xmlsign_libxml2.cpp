/*
 * Signs XML and validates it against schemas with libxml2. Assinar parses the text, removes an old
 * signature, canonicalises the signed element, inserts a signature template and fills in digest,
 * signature value and certificate in that order, taking the cryptography from the owning TDFeSSL.
 * Validar parses the document and checks it against a compiled schema from a cache shared by all
 * threads under a mutex. Both start with XmlRuntime::ensure and keep an ErrorCapture alive while
 * they run; library errors end up as text in an exception or in MsgErro.
 */
#include "nfe/security/dfe_xmlsign_libxml2.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/base/dfe_signature.h"
#include "nfe/security/dfe_ssl.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>

namespace zel::nfe {

namespace {

constexpr const char *kDSigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char *kUtf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::once_flag g_once;
std::atomic<bool> g_simulateFailure{false};

struct DocDeleter {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct ParserCtxtDeleter {
    void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};
struct SchemaParserDeleter {
    void operator()(xmlSchemaParserCtxt *c) const { xmlSchemaFreeParserCtxt(c); }
};
struct SchemaDeleter {
    void operator()(xmlSchema *s) const { xmlSchemaFree(s); }
};
struct SchemaValidDeleter {
    void operator()(xmlSchemaValidCtxt *c) const { xmlSchemaFreeValidCtxt(c); }
};

// The last error the library reported during one operation, captured by a
// structured handler so nothing is printed and nothing is shared between
// threads.
struct LastError {
    int code = 0;
    std::string message;
    bool has = false;
};

// Each report overwrites the one before, so the last error survives. Trailing line breaks and
// blanks are cut because libxml2 ends its messages with a newline, which would otherwise land
// inside the composed text.
void captureError(void *user, const xmlError *error)
{
    auto *last = static_cast<LastError *>(user);
    if (!last || !error)
        return;
    last->has = true;
    last->code = error->code;
    std::string msg = error->message ? error->message : "";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
        msg.pop_back();
    last->message = msg;
}

void captureErrorCompat(void *user, xmlErrorPtr error)
{
    captureError(user, error);
}

// message + " --> " + code [+ " - " + text]; the message alone without an error.
std::string comErro(const std::string &message, const LastError &last)
{
    if (!last.has)
        return message;
    std::string out = message + " --> " + std::to_string(last.code);
    if (!last.message.empty())
        out += " - " + last.message;
    return out;
}

// Routes the library's own reports (canonicalisation, tree editing) of this
// thread to a capture instead of standard error while an operation runs.
class ErrorCapture {
public:
    // The library keeps the address of m_last, so the handler must be removed before this object
    // dies. The destructor resets to the default handler rather than to an earlier one, so
    // captures should not be nested on one thread.
    ErrorCapture() { xmlSetStructuredErrorFunc(&m_last, captureErrorCompat); }
    ~ErrorCapture() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

private:
    LastError m_last;
};

// Returns null when the text is malformed or has a DOCTYPE, with the reason in `last`. The
// explicit "UTF-8" overrides whatever encoding the text declares, so callers must pass UTF-8
// bytes.
DocPtr parse(const std::string &text, LastError &last)
{
    std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt)
        return nullptr;
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                 XmlRuntime::parseOptions()));
    if (!doc) {
        // The error lives inside the parser context and has to be copied before ctxt is released
        // on return.
        const xmlError *err = xmlCtxtGetLastError(ctxt.get());
        if (err && err->code != 0)
            captureError(&last, err);
    }
    // A document with a DOCTYPE is never signed or validated: its internal
    // subset could declare entities, and no NF-e carries one.
    if (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr)) {
        doc.reset();
        last.code = -1;
        last.message = "Documento XML com DOCTYPE não é aceito";
        last.has = true;
    }
    return doc;
}

// Drops a namespace prefix and surrounding blanks: " nfe:infNFe " becomes "infNFe". A blank name
// gives an empty string, which matches no element.
std::string localName(const std::string &name)
{
    const auto colon = name.rfind(':');
    std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    const auto b = local.find_first_not_of(" \t\r\n");
    const auto e = local.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : local.substr(b, e - b + 1);
}

// A null ns accepts an element of any namespace; otherwise an element without a namespace is
// refused too.
bool matches(const xmlNode *node, const std::string &name, const char *ns)
{
    if (!node || node->type != XML_ELEMENT_NODE || !node->name)
        return false;
    if (name != reinterpret_cast<const char *>(node->name))
        return false;
    if (!ns)
        return true;
    return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0;
}

// Pre-order search starting with the node itself.
xmlNode *findDepthFirst(xmlNode *node, const std::string &name, const char *ns = nullptr)
{
    if (!node)
        return nullptr;
    if (matches(node, name, ns))
        return node;
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlNode *found = findDepthFirst(child, name, ns))
            return found;
    }
    return nullptr;
}

// Finds an existing signature beside the signed element. The backward scan from the parent's last
// child returns the last Signature after infElement, so with children infNFe, infNFeSupl,
// Signature it stops at once. If infElement is missing or has no such sibling, the root's last
// child is still tried.
xmlNode *findSignature(xmlDoc *doc, const std::string &infElement)
{
    xmlNode *root = xmlDocGetRootElement(doc);
    if (!root)
        return nullptr;
    const std::string signature = "Signature";
    xmlNode *inf = findDepthFirst(root, localName(infElement));
    if (inf) {
        if (inf->parent && inf->parent->type == XML_ELEMENT_NODE) {
            for (xmlNode *n = inf->parent->last; n && n != inf; n = n->prev)
                if (matches(n, signature, kDSigNs))
                    return n;
        }
        for (xmlNode *n = inf->next; n; n = n->next)
            if (matches(n, signature, kDSigNs))
                return n;
    }
    if (root->last && matches(root->last, signature, kDSigNs))
        return root->last;
    return nullptr;
}

std::string c14n(xmlDoc *doc)
{
    xmlChar *out = nullptr;
    // Inclusive canonicalisation without comments. The result is a byte count, negative on
    // failure, and the buffer belongs to libxml2, hence the xmlFree before the exception can
    // leave.
    const int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    std::string result;
    if (n > 0 && out)
        result.assign(reinterpret_cast<char *>(out), static_cast<std::size_t>(n));
    xmlFree(out);
    if (result.empty())
        throw EZarDFeException("Erro ao aplicar transformação C14N");
    return result;
}

// Canonical XML 1.0 of one element as it stands in its document (the
// source root's namespace declared on it too), or of the whole document.
std::string canonicalForm(xmlDoc *doc, xmlNode *node)
{
    xmlNode *root = xmlDocGetRootElement(doc);
    // A null node stands for the whole document, the case of a signature without an Id reference.
    if (!node || node == root)
        return c14n(doc);
    DocPtr copy(xmlNewDoc(BAD_CAST "1.0"));
    if (!copy)
        throw EZarDFeException("Erro ao selecionar os elementos do XML.");
    xmlNode *element = xmlDocCopyNode(node, copy.get(), 1);
    if (!element)
        throw EZarDFeException("Erro ao selecionar os elementos do XML.");
    xmlDocSetRootElement(copy.get(), element);
    // Inclusive canonical XML also writes namespaces inherited from ancestors, and a detached copy
    // has lost its ancestors. The root's namespace is therefore declared again, unless the element
    // already declares that prefix: if SignedInfo has the signature namespace as its default, a
    // default namespace of the root clashes and is not added.
    if (root && root->ns && root->ns->href) {
        bool clash = false;
        for (xmlNs *ns = element->nsDef; ns; ns = ns->next) {
            const bool samePrefix = (!ns->prefix && !root->ns->prefix) ||
                                    (ns->prefix && root->ns->prefix &&
                                     xmlStrEqual(ns->prefix, root->ns->prefix));
            if (samePrefix)
                clash = true;
        }
        if (!clash)
            xmlNewNs(element, root->ns->href, root->ns->prefix);
    }
    return c14n(copy.get());
}

std::string serialise(xmlDoc *doc)
{
    xmlBuffer *buffer = xmlBufferCreate();
    if (!buffer)
        throw EZarDFeException("Erro ao gravar o XML assinado");
    // XML_SAVE_NO_EMPTY writes <a></a> instead of <a/>, the form canonical XML uses as well.
    xmlSaveCtxt *save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML);
    long ok = -1;
    if (save) {
        ok = xmlSaveDoc(save, doc);
        // Closing flushes the pending output, so the buffer may only be read after this.
        xmlSaveClose(save);
    }
    std::string out;
    if (ok >= 0)
        out.assign(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    if (ok < 0)
        throw EZarDFeException("Erro ao gravar o XML assinado");
    return out;
}

// Removes breaks without putting a blank in their place: "a\r\nb" becomes "ab".
std::string semQuebras(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

void setContent(xmlNode *node, const std::string &text)
{
    // xmlNodeSetContent interprets entity references in its input, so a raw & or < has to be
    // escaped first.
    xmlChar *escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST text.c_str());
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

} // namespace

// Must run before other libxml2 use. call_once keeps concurrent first calls from initialising the
// parser twice, while the failure flag is tested on every call.
void XmlRuntime::ensure()
{
    std::call_once(g_once, [] { xmlInitParser(); });
    if (g_simulateFailure)
        throw EZarDFeException("Erro ao inicializar a Biblioteca LibXML2");
}

int XmlRuntime::parseOptions()
{
    // NONET bars network access while parsing. The other two only silence reports; parse still
    // reads the error from the context. Entity substitution and DTD loading are not requested.
    return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

void XmlRuntime::simulateFailure(bool fail)
{
    g_simulateFailure = fail;
}

// The two unnamed parameters, SignatureNode and SelectionNamespaces, have no effect here: the new
// signature is appended to docElement, or to the root when docElement is empty.
std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string &ConteudoXML, const std::string &docElement,
                                           const std::string &infElement, const std::string &,
                                           const std::string &, const std::string &IdSignature,
                                           const std::string &IdAttr, const std::string &IdSignatureValue)
{
    XmlRuntime::ensure();
    ErrorCapture capture;

    const TSSLDgst digest = m_ssl.SSLDgst;
    if (digest != TSSLDgst::dgstSHA1 && digest != TSSLDgst::dgstSHA256 && digest != TSSLDgst::dgstSHA512)
        throw EZarDFeException(std::string("Digest não suportado na assinatura XML: ") + DigestName(digest));

    // Line breaks go before anything is digested, so the signature covers
    // exactly the bytes that are sent.
    const bool declaraUTF8 = XmlEhUTF8(ConteudoXML);
    std::string xml = semQuebras(ConteudoXML);
    // The declaration added here is taken off again before returning, so a caller who passed none
    // gets none back. The bytes themselves are not converted.
    if (!declaraUTF8)
        xml = kUtf8Decl + RemoverDeclaracaoXml(xml);

    const std::string id = ObterURIdoId(xml, docElement, IdAttr);

    LastError last;
    DocPtr doc = parse(xml, last);
    if (!doc)
        throw EZarDFeException(comErro("Erro: Falha ao interpretar o XML \"xmlParseDoc\"", last));

    // Signing again replaces the signature instead of adding a second one. Unlinking must come
    // first, since xmlFreeNode does not detach the node from its siblings.
    if (xmlNode *old = findSignature(doc.get(), infElement)) {
        xmlUnlinkNode(old);
        xmlFreeNode(old);
    }

    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root)
        throw EZarDFeException("Erro: Falha ao localizar o nó Raiz");
    xmlNode *signedNode = nullptr;
    if (!id.empty()) {
        signedNode = findDepthFirst(root, localName(infElement));
        if (!signedNode)
            throw EZarDFeException("Erro: Falha ao localizar o nó de Assinatura");
    }
    // Taken while no signature is in the tree, so the digest covers the content without it, even
    // when the whole document is signed.
    const std::string canonical = canonicalForm(doc.get(), signedNode);

    const std::string templ = MontarSignature(id, true, digest, IdSignature, IdSignatureValue);
    LastError templErr;
    // The wrapper element gives the template a single root; only its children are copied.
    DocPtr templDoc = parse("<a>" + templ + "</a>", templErr);
    if (!templDoc)
        throw EZarDFeException(comErro("Erro: Falha ao interpretar o XML \"xmlParseDoc\"", templErr));
    xmlNode *target = docElement.empty() ? root : findDepthFirst(root, localName(docElement));
    if (!target)
        throw EZarDFeException("Nenhum elemento encontrado");
    xmlNode *signature = nullptr;
    for (xmlNode *child = xmlDocGetRootElement(templDoc.get())->children; child; child = child->next) {
        // The template nodes die with templDoc, so the target receives copies that belong to doc.
        xmlNode *copy = xmlDocCopyNode(child, doc.get(), 1);
        if (!copy || !xmlAddChild(target, copy)) {
            xmlFreeNode(copy);
            throw EZarDFeException("Nenhum elemento encontrado");
        }
        if (!signature && matches(copy, "Signature", kDSigNs))
            signature = copy;
    }
    if (!signature)
        throw EZarDFeException("Nenhum elemento encontrado");

    xmlNode *digestValue = findDepthFirst(signature, "DigestValue", kDSigNs);
    if (!digestValue)
        throw EZarDFeException("Node DigestValue não encontrado");
    // Has to precede the canonicalisation of SignedInfo, which contains this value; filling it
    // later would invalidate the signature.
    setContent(digestValue, m_ssl.CalcHash(canonical, digest, TSSLHashOutput::outBase64, false));

    xmlNode *signedInfo = findDepthFirst(signature, "SignedInfo", kDSigNs);
    if (!signedInfo)
        throw EZarDFeException("Node SignedInfo não encontrado");
    const std::string signedInfoC14n = canonicalForm(doc.get(), signedInfo);
    xmlNode *signatureValue = findDepthFirst(signature, "SignatureValue", kDSigNs);
    if (!signatureValue)
        throw EZarDFeException("Node SignatureValue não encontrado");
    // The final true asks for an RSA signature over the bytes instead of a plain digest.
    setContent(signatureValue, m_ssl.CalcHash(signedInfoC14n, digest, TSSLHashOutput::outBase64, true));

    xmlNode *certificate = findDepthFirst(signature, "X509Certificate", kDSigNs);
    if (!certificate)
        throw EZarDFeException("Node X509Certificate não encontrado");
    // X509Certificate lies outside SignedInfo, so writing it after the signature value changes
    // nothing that was signed.
    setContent(certificate, m_ssl.DadosCertificado().DER64base);

    std::string out = serialise(doc.get());
    if (!declaraUTF8)
        out = RemoverDeclaracaoXml(out);
    // The serialiser puts a line break after the declaration and after the root; the document
    // content lost its own before signing.
    return semQuebras(out);
}

namespace {

// Compiled schemas by file, kept while the file keeps its modification time
// and size: compiling the schema package costs far more than a validation,
// and every sale is validated twice. A compiled schema is only read while
// validating, so threads share it; a replaced one lives on until the last
// validation that holds it ends.
struct SchemaCompilado {
    std::filesystem::file_time_type modificado;
    std::uintmax_t tamanho = 0;
    std::shared_ptr<xmlSchema> schema;
};

// Guards g_schemas. It is held for lookup and store but not while compiling, so a slow compilation
// does not block other schemas; two threads may compile the same file, and the later store
// replaces the earlier.
std::mutex g_schemasMutex;
std::map<std::string, SchemaCompilado> g_schemas;

// Returns the cached schema or compiles the file; null means failure, with MsgErro set.
std::shared_ptr<xmlSchema> schemaCompilado(const std::string &arquivo, std::string &MsgErro, LastError &schemaErr)
{
    std::error_code ec;
    const auto modificado = std::filesystem::last_write_time(arquivo, ec);
    const std::uintmax_t tamanho = ec ? 0 : std::filesystem::file_size(arquivo, ec);
    // When time or size cannot be read, the cache is bypassed but compilation is still tried, so
    // libxml2 supplies the error. Both values are read before compiling: a file changed meanwhile
    // no longer matches its entry and is compiled again next time.
    const bool conhecido = !ec;
    if (conhecido) {
        std::lock_guard lock(g_schemasMutex);
        const auto it = g_schemas.find(arquivo);
        if (it != g_schemas.end() && it->second.modificado == modificado && it->second.tamanho == tamanho)
            return it->second.schema;
    }

    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(xmlSchemaNewParserCtxt(arquivo.c_str()));
    if (!parser) {
        MsgErro = comErro("Error: não foi possivel criar um contexto de validação para o Schema", schemaErr);
        return nullptr;
    }
    xmlSchemaSetParserStructuredErrors(parser.get(), captureErrorCompat, &schemaErr);
    // The deleter is passed explicitly because the schema must be released with xmlSchemaFree, not
    // delete.
    std::shared_ptr<xmlSchema> schema(xmlSchemaParse(parser.get()), SchemaDeleter());
    if (!schema) {
        MsgErro = comErro("Erro: Schema inválido", schemaErr);
        return nullptr;
    }
    if (conhecido) {
        std::lock_guard lock(g_schemasMutex);
        g_schemas[arquivo] = SchemaCompilado{modificado, tamanho, schema};
    }
    return schema;
}

} // namespace

// Malformed text, an unusable schema and a schema violation all return false with a reason in
// MsgErro; a failing XmlRuntime::ensure throws instead.
bool TDFeSSLXmlSignLibXml2::Validar(const std::string &ConteudoXML, const std::string &ArqSchema,
                                    std::string &MsgErro)
{
    XmlRuntime::ensure();
    ErrorCapture capture;
    MsgErro.clear();

    LastError last;
    DocPtr doc = parse(ConteudoXML, last);
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        MsgErro = comErro("Erro: Falha ao interpretar o XML \"xmlParseDoc\"", last);
        return false;
    }

    LastError schemaErr;
    const std::shared_ptr<xmlSchema> schema = schemaCompilado(ArqSchema, MsgErro, schemaErr);
    if (!schema)
        return false;
    std::unique_ptr<xmlSchemaValidCtxt, SchemaValidDeleter> valid(xmlSchemaNewValidCtxt(schema.get()));
    if (!valid) {
        MsgErro = comErro("Erro: Não foi possivel criar um contexto para o Schema", schemaErr);
        return false;
    }
    LastError validErr;
    xmlSchemaSetValidStructuredErrors(valid.get(), captureErrorCompat, &validErr);
    // Zero means valid; a positive result is a violation and a negative one an internal error, and
    // both count as failure.
    if (xmlSchemaValidateDoc(valid.get(), doc.get()) == 0)
        return true;
    // With an empty prefix the text begins at the arrow, for example " --> 1824 - " and the
    // library's message. If several violations were reported, it shows the last.
    MsgErro = validErr.has ? comErro("", validErr) : "Erro indefinido, ao validar o Documento com o Schema";
    return false;
}

} // namespace zel::nfe

#pragma once

#include "common/util/datetime.h"
#include "nfe/codes/dfe_codes.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;
struct _xmlNs;

namespace zel::nfe {

class TSignature;

/// Errors of the XML tree.
class EZarXmlException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Initialises libxml2 once per process (thread-safe); never cleaned up while
/// the process runs, since other parts of the program share the library.
void GarantirLibXml2();

/// The one way XML from outside (the tax authority's answers, documents to
/// read) is parsed: no network, no entity expansion, no DTD loading, no
/// messages on standard error, and a document with a DOCTYPE (an internal
/// subset may declare entities that grow without bound) is refused. Answers
/// the document, which the caller frees with xmlFreeDoc, or null with the
/// reason in `erro`.
_xmlDoc *LerXmlExterno(const std::string &texto, std::string &erro);

class TZarXmlDocument;
class TZarXmlNode;

class TZarXmlAttribute {
public:
    TZarXmlAttribute(TZarXmlNode *node, _xmlAttr *attribute) : m_node(node), m_attribute(attribute) {}
    TZarXmlNode *Node() const { return m_node; }
    std::string Name() const;
    std::string Content() const;

private:
    TZarXmlNode *m_node;
    _xmlAttr *m_attribute;
};

class TZarXmlNamespace {
public:
    TZarXmlNamespace(TZarXmlNode *node, _xmlNs *ns) : m_node(node), m_ns(ns) {}
    TZarXmlNode *Node() const { return m_node; }
    std::string Prefix() const;
    std::string Href() const;

private:
    TZarXmlNode *m_node;
    _xmlNs *m_ns;
};

/// The result of FindAll: borrowed node wrappers.
using TZarXmlNodeArray = std::vector<TZarXmlNode *>;

class TZarXMLNodeList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TZarXmlNode *operator[](int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }
    /// First child whose Name equals `name` exactly (case-sensitive), or null.
    TZarXmlNode *Find(const std::string &name) const;
    TZarXmlNodeArray FindAll(const std::string &name) const;
    /// First child whose local name equals `name`, whatever its prefix or namespace.
    TZarXmlNode *FindAnyNs(const std::string &name) const;
    TZarXmlNodeArray FindAllAnyNs(const std::string &name) const;

private:
    friend class TZarXmlNode;
    std::vector<std::unique_ptr<TZarXmlNode>> m_items;
};

class TZarXMLAttributeList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TZarXmlAttribute *operator[](int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }
    /// The attribute named `name` exactly, or null.
    TZarXmlAttribute *Items(const std::string &name) const;

private:
    friend class TZarXmlNode;
    std::vector<std::unique_ptr<TZarXmlAttribute>> m_items;
};

class TZarXMLNamespaceList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TZarXmlNamespace *operator[](int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }

private:
    friend class TZarXmlNode;
    std::vector<std::unique_ptr<TZarXmlNamespace>> m_items;
};

/// A wrapper of one libxml2 node and, built at once, of its whole subtree.
/// Wrappers are borrowed from their document and die with it (or with its
/// next load); the libxml2 nodes belong to the document alone.
class TZarXmlNode {
public:
    TZarXmlNode(TZarXmlDocument *document, _xmlNode *node);
    TZarXmlNode(const TZarXmlNode &) = delete;
    TZarXmlNode &operator=(const TZarXmlNode &) = delete;

    TZarXmlDocument *Document() const { return m_document; }
    std::string Name() const;
    std::string LocalName() const;
    std::string Content() const;
    std::string OuterXml() const;
    const TZarXMLNodeList &Childrens() const { return m_children; }
    const TZarXMLAttributeList &Attributes() const { return m_attributes; }
    const TZarXMLNamespaceList &Namespaces() const { return m_namespaces; }

private:
    TZarXmlDocument *m_document;
    _xmlNode *m_node;
    TZarXMLNodeList m_children;
    TZarXMLAttributeList m_attributes;
    TZarXMLNamespaceList m_namespaces;
};

/// A read-only tree over libxml2 for the tax authority's answers. Parsing
/// never reaches the network and never expands entities or loads a DTD.
class TZarXmlDocument {
public:
    TZarXmlDocument(const std::string &AName = "", const std::string &ANamespace = "",
                    const std::string &APrefix = "");
    ~TZarXmlDocument();
    TZarXmlDocument(const TZarXmlDocument &) = delete;
    TZarXmlDocument &operator=(const TZarXmlDocument &) = delete;

    /// Parses a whole UTF-8 text (or one declaring its encoding) and replaces
    /// the tree; on failure raises EZarXmlException with libxml2's message and
    /// keeps the previous tree.
    void LoadFromXml(const std::string &AXmlDocument);
    /// The document element's wrapper, or null before a load.
    TZarXmlNode *Root() const { return m_root.get(); }

private:
    _xmlDoc *m_doc = nullptr;
    std::unique_ptr<TZarXmlNode> m_root;
};

/// The field-type codes of LerConteudoNo.
enum class TZarTipoCampo : int {
    ccTexto = 0, ccInteiro, ccInteiro64, ccData, ccDataHora, ccEspecial, ccDecimal2, ccDecimal3,
    ccDecimal4, ccDecimal5, ccDecimal6, ccDecimal7, ccDecimal8, ccDecimal10, ccHora, ccDataB,
    ccHoraCompacta, ccDataBR, ccDataHoraB, ccLogico, ccTextoOriginal, ccNumeroTexto, ccDataEUA
};

/// A typed value read from a node.
using TZarValor = std::variant<std::string, std::int32_t, std::int64_t, double, TDateTime, bool>;

/// The attribute's content trimmed, or empty for none.
std::string ObterConteudoAtributo(const TZarXmlAttribute *atributo);
/// The node's trimmed content converted by field type (null reads as empty).
/// Raises std::runtime_error "Node <name> com conteúdo inválido. ..." for an
/// unknown type code and std::invalid_argument for malformed times and dates.
TZarValor LerConteudoNo(const TZarXmlNode *no, TZarTipoCampo tipo);
TZarValor LerConteudoNo(const TZarXmlNode *no, int tipo);
/// Convenience readers over LerConteudoNo.
std::string LerTexto(const TZarXmlNode *no);
std::int64_t LerInteiro(const TZarXmlNode *no);
double LerDecimal(const TZarXmlNode *no);
TDateTime LerDataHora(const TZarXmlNode *no);

/// The child CNPJ's text, or when empty the child CPF's.
std::string LerCNPJouCPF(const TZarXmlNode *no);

std::string AmbienteParaTexto(TdfeTipoAmbiente ambiente);
TdfeTipoAmbiente TextoParaAmbiente(bool &ok, const std::string &texto);

/// Fills the signature values from a Signature element; nothing for null.
void PreencherSignature(const TZarXmlNode *no, TSignature &signature);

/// The protocol values of one document as the answer readers fill them.
struct TProcDFe {
    TProcDFe(std::string AVersao, std::string ANameSpace, std::string AtagGrupo, std::string AtagDFe)
        : Versao(std::move(AVersao)), NameSpace(std::move(ANameSpace)), TagGrupo(std::move(AtagGrupo)),
          TagDFe(std::move(AtagDFe))
    {
    }
    std::string PathDFe, PathRetConsReciDFe, PathRetConsSitDFe;
    std::string Id;
    TdfeTipoAmbiente tpAmb = TdfeTipoAmbiente::taProducao;
    std::string verAplic, chDFe;
    TDateTime dhRecbto;
    std::string nProt, digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg, XML_DFe, XML_prot;
    std::string Versao, NameSpace, TagGrupo, TagDFe;
};

} // namespace zel::nfe

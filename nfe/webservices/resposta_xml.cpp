/*
 * Reads the XML answers of the web services through small node handles. A TRespostaXml owns the
 * parsed libxml2 document, and each No merely points into it, so a No must not be used after its
 * TRespostaXml is gone. A missing element yields an empty No whose readers return blank values,
 * which lets callers chain lookups without testing each step.
 */
#include "nfe/webservices/resposta_xml.h"

#include "nfe/security/dfe_xmlsign_libxml2.h"
#include "nfe/xml/xml_document.h"
#include "nfe/security/text_util.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>

namespace zel::nfe {

namespace {

bool lerNumero(const std::string &texto, std::size_t pos, std::size_t tamanho, int &valor)
{
    if (pos + tamanho > texto.size())
        return false;
    valor = 0;
    for (std::size_t i = pos; i < pos + tamanho; ++i) {
        if (texto[i] < '0' || texto[i] > '9')
            return false;
        valor = valor * 10 + (texto[i] - '0');
    }
    return true;
}

} // namespace

TDateTime LerDataHoraXml(const std::string &texto)
{
    int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
    // The length is tested before positions 4 and 7 are read, and a text that fails any part gives
    // the zero date-time.
    if (!lerNumero(texto, 0, 4, ano) || texto.size() < 10 || texto[4] != '-' || !lerNumero(texto, 5, 2, mes)
        || texto[7] != '-' || !lerNumero(texto, 8, 2, dia))
        return TDateTime{};
    double data = 0, tempo = 0;
    if (!TryEncodeDate(ano, mes, dia, data))
        return TDateTime{};
    // A text with a date only gives midnight. What follows the seconds is not read:
    // "2024-03-05T14:30:00-03:00" gives 14:30, the local time as written.
    if (texto.size() >= 19 && texto[10] == 'T' && lerNumero(texto, 11, 2, hora) && lerNumero(texto, 14, 2, minuto)
        && lerNumero(texto, 17, 2, segundo))
        (void)TryEncodeTime(hora, minuto, segundo, 0, tempo);
    return TDateTime(data + tempo);
}

TRespostaXml::TRespostaXml(const std::string &xml)
{
    // m_doc stays null for an empty text, and Raiz then returns an empty No.
    if (xml.empty())
        return;
    std::string erro;
    m_doc = LerXmlExterno(xml, erro);
}

TRespostaXml::~TRespostaXml()
{
    if (m_doc != nullptr)
        xmlFreeDoc(m_doc);
}

TRespostaXml::No TRespostaXml::Raiz() const
{
    return No(m_doc != nullptr ? xmlDocGetRootElement(m_doc) : nullptr);
}

// Looks at direct children only and returns the first match. libxml2 keeps the namespace prefix
// apart from the name, so names are given without one.
TRespostaXml::No TRespostaXml::No::Filho(const std::string &nome) const
{
    if (m_node == nullptr)
        return No();
    for (xmlNode *child = m_node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char *>(child->name))
            return No(child);
    return No();
}

std::vector<TRespostaXml::No> TRespostaXml::No::Filhos(const std::string &nome) const
{
    std::vector<No> filhos;
    if (m_node == nullptr)
        return filhos;
    for (xmlNode *child = m_node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char *>(child->name))
            filhos.emplace_back(child);
    return filhos;
}

std::string TRespostaXml::No::Atributo(const std::string &nome) const
{
    if (m_node == nullptr)
        return {};
    xmlChar *value = xmlGetProp(m_node, reinterpret_cast<const xmlChar *>(nome.c_str()));
    if (value == nullptr)
        return {};
    // xmlGetProp returns an allocated copy, which is taken into a string and then released with
    // xmlFree.
    std::string text(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return trimBlanks(text);
}

std::string TRespostaXml::No::Texto() const
{
    if (m_node == nullptr)
        return {};
    xmlChar *content = xmlNodeGetContent(m_node);
    if (content == nullptr)
        return {};
    std::string text(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return trimBlanks(text);
}

// Characters other than digits are skipped, so "104" with stray blanks inside still gives 104, and
// the result is never negative. No digits at all give 0.
int TRespostaXml::No::Inteiro() const
{
    long long valor = 0;
    bool algum = false;
    for (char c : Texto()) {
        if (c < '0' || c > '9')
            continue;
        algum = true;
        valor = valor * 10 + (c - '0');
        // Testing after each digit keeps valor from overflowing, however long the text is;
        // "2147483648" gives 0.
        if (valor > INT_MAX)
            return 0;
    }
    return algum ? static_cast<int>(valor) : 0;
}

TDateTime TRespostaXml::No::DataHora() const
{
    return LerDataHoraXml(Texto());
}

TdfeTipoAmbiente TRespostaXml::No::Ambiente(TdfeTipoAmbiente padrao) const
{
    bool ok = false;
    const TdfeTipoAmbiente valor = TextoParaTipoAmbiente(Texto(), ok);
    return ok ? valor : padrao;
}

std::string TRespostaXml::No::OuterXml() const
{
    if (m_node == nullptr)
        return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr)
        return {};
    std::string text;
    // Level 0 and format 0 add no indentation, so the protocol goes into nfeProc without extra
    // white space. The text is copied before the buffer is freed.
    if (xmlNodeDump(buffer, m_node->doc, m_node, 0, 0) >= 0)
        text.assign(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

} // namespace zel::nfe

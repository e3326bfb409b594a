#include "nfe/reader/preparar_xml.h"

#include "common/util/cp1252.h"
#include "nfe/reader/codificacao.h"
#include "nfe/reader/leitor_conversoes.h"

#include <algorithm>

namespace zel::nfe {

namespace {

// How many leading characters may hold the declaration's encoding.
constexpr std::size_t kInicioDeclaracao = 50;

// The encoding the declaration names, lower-cased; empty when none.
std::string codificacaoDeclarada(std::string_view xml)
{
    std::string inicio(xml.substr(0, kInicioDeclaracao));
    for (char &c : inicio)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (!inicio.starts_with("<?xml"))
        return {};
    const std::size_t p = inicio.find("encoding");
    if (p == std::string::npos)
        return {};
    const std::size_t aspa = inicio.find_first_of("\"'", p);
    if (aspa == std::string::npos)
        return {};
    const std::size_t fim = inicio.find(inicio[aspa], aspa + 1);
    return inicio.substr(aspa + 1, fim == std::string::npos ? std::string::npos : fim - aspa - 1);
}

std::string decodificar(std::string_view xml)
{
    if (xml.starts_with("\xEF\xBB\xBF"))
        xml.remove_prefix(3);
    const std::string declarada = codificacaoDeclarada(xml);
    const bool outraCodificacao = !declarada.empty() && declarada != "utf-8" && declarada != "utf8";
    if (!outraCodificacao && utf8Valido(xml))
        return std::string(xml);
    return Cp1252ToUtf8(xml);
}

// Length of the markup starting at texto[i] (a tag with its attributes, a
// CDATA section, a comment or a processing instruction); 0 when texto[i] is
// not '<'. An unterminated markup runs to the end.
std::size_t tamanhoMarcacao(std::string_view texto, std::size_t i)
{
    if (texto[i] != '<')
        return 0;
    const std::string_view resto = texto.substr(i);
    auto ate = [&](std::string_view fim) {
        const std::size_t p = resto.find(fim);
        return p == std::string_view::npos ? resto.size() : p + fim.size();
    };
    if (resto.starts_with("<![CDATA["))
        return ate("]]>");
    if (resto.starts_with("<!--"))
        return ate("-->");
    if (resto.starts_with("<?"))
        return ate("?>");
    char aspa = 0;
    for (std::size_t k = 1; k < resto.size(); ++k) {
        const char c = resto[k];
        if (aspa != 0) {
            if (c == aspa)
                aspa = 0;
        } else if (c == '"' || c == '\'') {
            aspa = c;
        } else if (c == '>') {
            return k + 1;
        }
    }
    return resto.size();
}

// The text of a CDATA section as character data: what could read as markup
// or a reference is escaped, as the field reads decode it.
void acrescentarCdata(std::string &saida, std::string_view secao)
{
    secao.remove_prefix(9);
    if (secao.ends_with("]]>"))
        secao.remove_suffix(3);
    for (const char c : secao) {
        if (c == '&')
            saida += "&amp;";
        else if (c == '<')
            saida += "&lt;";
        else if (c == '>')
            saida += "&gt;";
        else
            saida += c;
    }
}

// References are replaced in character data only: inside a tag they belong
// to attribute values (which the reader decodes itself, and where a decoded
// quote would end the value early). The scanner searches for tags in plain
// text, so a CDATA section becomes the character data it stands for and
// comments and processing instructions (but the declaration) go: a "</det>"
// or "<total>" in them would otherwise cut the item list short.
std::string substituirReferenciasNoTexto(std::string_view texto)
{
    std::string saida;
    saida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        if (const std::size_t n = tamanhoMarcacao(texto, i); n > 0) {
            const std::string_view marcacao = texto.substr(i, n);
            const bool descartada = marcacao.starts_with("<!--") || (marcacao.starts_with("<?") && i > 0);
            if (marcacao.starts_with("<![CDATA["))
                acrescentarCdata(saida, marcacao);
            else if (!descartada)
                saida.append(marcacao);
            i += n;
            continue;
        }
        const std::size_t fim = std::min(texto.find('<', i), texto.size());
        saida += substituirReferenciasBasicas(texto.substr(i, fim - i));
        i = fim;
    }
    return saida;
}

void removerTodos(std::string &texto, const std::string &trecho)
{
    std::string saida;
    saida.reserve(texto.size());
    std::size_t i = 0;
    for (std::size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, i)) {
        saida.append(texto, i, p - i);
        i = p + trecho.size();
    }
    saida.append(texto, i, std::string::npos);
    texto = std::move(saida);
}

} // namespace

std::string prepararXmlLeitura(std::string_view xml)
{
    std::string texto = substituirReferenciasNoTexto(decodificar(xml));
    removerTodos(texto, " xmlns=\"" + std::string(kNamespaceNFe) + "\"");
    removerTodos(texto, " xmlns='" + std::string(kNamespaceNFe) + "'");
    return texto;
}

} // namespace zel::nfe

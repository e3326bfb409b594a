#include "nfe/reader/preparar_xml.h"

#include "nfe/reader/codificacao.h"
#include "nfe/reader/leitor_conversoes.h"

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
    return cp1252ParaUtf8(xml);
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
    std::string texto = substituirReferenciasBasicas(decodificar(xml));
    removerTodos(texto, " xmlns=\"" + std::string(kNamespaceNFe) + "\"");
    removerTodos(texto, " xmlns='" + std::string(kNamespaceNFe) + "'");
    return texto;
}

} // namespace zel::nfe

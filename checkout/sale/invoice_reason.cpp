/*
 * Turns the invoice service's schema-validation report into one short Portuguese line for the
 * cashier, and hands back unchanged any text without an "Element '" mark. MotivoParaOperador cuts
 * the report at that mark, elemento or esperado picks the field name out of it, nomeDoCampo words
 * the name through kCampos, and phrases found in the report choose what is said about it. The
 * helpers that pick names return views into the caller's text; the final line is an owned string.
 */
#include "checkout/sale/invoice_reason.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zel::checkout {

namespace {

// The invoice fields a store's own data most often gets wrong, by the name
// the schema gives them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kCampos{{
    {"xBairro", "bairro"},
    {"xLgr", "endereço"},
    {"nro", "número do endereço"},
    {"xCpl", "complemento do endereço"},
    {"xMun", "cidade"},
    {"cMun", "código da cidade"},
    {"UF", "estado"},
    {"CEP", "CEP"},
    {"fone", "telefone"},
    {"email", "e-mail"},
    {"xNome", "nome"},
    {"CPF", "CPF"},
    {"CNPJ", "CNPJ"},
    {"IE", "inscrição estadual"},
    {"xProd", "descrição do produto"},
    {"cProd", "código do produto"},
    {"cEAN", "código de barras (GTIN)"},
    {"cEANTrib", "código de barras tributável (GTIN)"},
    {"NCM", "NCM do produto"},
    {"CEST", "CEST do produto"},
    {"CFOP", "CFOP do produto"},
    {"uCom", "unidade do produto"},
}};

// The tag is kept in brackets when the label differs from it: "nro" gives "número do endereço
// (nro)", while "CEP" gives just "CEP". The match is exact, capitals included, and an unlisted tag
// is returned as it came.
std::string nomeDoCampo(std::string_view campo)
{
    for (const auto &[tag, nome] : kCampos)
        if (tag == campo)
            return nome == tag ? std::string(nome) : std::string(nome) + " (" + std::string(campo) + ")";
    return std::string(campo);
}

// The first of "Expected is ( {namespace}name, ... )": the name.
std::string_view esperado(std::string_view texto)
{
    const std::size_t abre = texto.find('(');
    if (abre == std::string_view::npos)
        return {};
    std::string_view resto = texto.substr(abre + 1);
    // With nothing but spaces left, the search returns npos; the min turns that into "drop all",
    // since remove_prefix past the end is undefined.
    resto.remove_prefix(std::min(resto.find_first_not_of(' '), resto.size()));
    std::string_view nome = resto.substr(0, resto.find_first_of(" ,)"));
    // The namespace goes by its last closing brace: "{ns}xLgr" becomes "xLgr", and a name without
    // a brace stays whole.
    if (const std::size_t chave = nome.rfind('}'); chave != std::string_view::npos)
        nome.remove_prefix(chave + 1);
    return nome;
}

// "Element '{namespace}name'" or "Element 'name'": the name.
std::string_view elemento(std::string_view texto, std::size_t inicio)
{
    const std::size_t abre = texto.find('\'', inicio);
    if (abre == std::string_view::npos)
        return {};
    const std::size_t fecha = texto.find('\'', abre + 1);
    if (fecha == std::string_view::npos)
        return {};
    std::string_view nome = texto.substr(abre + 1, fecha - abre - 1);
    if (const std::size_t chave = nome.rfind('}'); chave != std::string_view::npos)
        nome.remove_prefix(chave + 1);
    return nome;
}

bool contem(std::string_view texto, std::string_view parte)
{
    return texto.find(parte) != std::string_view::npos;
}

} // namespace

std::string MotivoParaOperador(std::string_view motivo)
{
    const std::size_t posElemento = motivo.find("Element '");
    if (posElemento == std::string_view::npos)
        return std::string(motivo);
    const std::string_view relato = motivo.substr(posElemento);
    const std::string_view campo = elemento(relato, 0);
    if (campo.empty())
        return std::string(motivo);

    // A missing child names the field expected, not its parent.
    if (contem(relato, "Missing child element")) {
        const std::size_t posEsperado = relato.find("Expected is");
        const std::string_view falta =
            posEsperado == std::string_view::npos ? std::string_view() : esperado(relato.substr(posEsperado));
        if (!falta.empty())
            return "Nota recusada: " + nomeDoCampo(falta) + " não informado";
        return "Nota recusada: falta um dado em " + nomeDoCampo(campo);
    }
    // Stands when none of the phrases below is found.
    std::string problema = "inválido";
    // Emptiness is tested before the facets because an empty value is reported under one of them
    // too: "Element '{ns}xBairro': [facet 'pattern'] The value ''" must read "bairro (xBairro)
    // vazio", not "com formato inválido".
    const bool vazio = contem(relato, "The value ''") || contem(relato, "length of '0'");
    if (vazio)
        problema = "vazio";
    else if (contem(relato, "[facet 'minLength']"))
        problema = "curto demais";
    else if (contem(relato, "[facet 'maxLength']"))
        problema = "longo demais";
    else if (contem(relato, "[facet 'length']"))
        problema = "com tamanho errado";
    else if (contem(relato, "[facet 'enumeration']"))
        problema = "com valor não permitido";
    else if (contem(relato, "[facet 'pattern']"))
        problema = "com formato inválido";
    else if (contem(relato, "is not expected"))
        problema = "fora do lugar";
    return "Nota recusada: " + nomeDoCampo(campo) + " " + problema;
}

} // namespace zel::checkout

#include "nfe/reader/leitor.h"

#include "nfe/base/dfe_text.h"
#include "nfe/reader/codificacao.h"
#include "nfe/reader/leitor_conversoes.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::nfe {

namespace {

constexpr auto npos = std::string_view::npos;

// 1-based position of `sub` in `texto`, 0 when absent (the scanning rules are
// written in these terms).
std::size_t pos(std::string_view sub, std::string_view texto, std::size_t aPartirDe = 0)
{
    const std::size_t p = texto.find(sub, aPartirDe);
    return p == npos ? 0 : p + 1;
}

// Delphi's Copy(S, 1, n).
std::string_view primeiros(std::string_view s, std::size_t n)
{
    return s.substr(0, n);
}

// Everything after the first n characters.
std::string_view semPrimeiros(std::string_view s, std::size_t n)
{
    return n >= s.size() ? std::string_view{} : s.substr(n);
}

void verificarNivel(int nivel)
{
    if (nivel < 1 || nivel > TLeitor::kNivelMaximo)
        throw std::out_of_range("List index out of bounds (" + std::to_string(nivel) + ")");
}

} // namespace

bool TLeitor::CarregarArquivo(const std::filesystem::path &CaminhoArquivo)
{
    std::ifstream arquivo(CaminhoArquivo, std::ios::binary);
    if (!arquivo)
        throw std::runtime_error("Não foi possível abrir o arquivo \"" + CaminhoArquivo.string() + "\"");
    std::ostringstream bytes;
    bytes << arquivo.rdbuf();
    if (arquivo.bad())
        throw std::runtime_error("Não foi possível ler o arquivo \"" + CaminhoArquivo.string() + "\"");
    const std::string texto = decodificarArquivoTexto(bytes.str());

    // Lines end at CR LF, LF or CR; each is written back followed by CR LF.
    std::string saida;
    saida.reserve(texto.size() + texto.size() / 16);
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fim = texto.find_first_of("\r\n", i);
        if (fim == std::string::npos) {
            saida.append(texto, i, std::string::npos);
            saida += "\r\n";
            break;
        }
        saida.append(texto, i, fim - i);
        saida += "\r\n";
        i = fim + 1;
        if (texto[fim] == '\r' && i < texto.size() && texto[i] == '\n')
            ++i;
    }
    Arquivo = std::move(saida);
    return true;
}

std::string TLeitor::rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim, int item)
{
    verificarNivel(nivel);
    const std::string S(aparar(TagInicio));
    const std::string F = aparar(TagFim).empty() ? S : std::string(aparar(TagFim));
    const std::string fechamento = "</" + F + ">";
    const std::string fechamentoPrefixado = "</" + F + ":";

    // The document is read in place: copying it for every group would make
    // reading a long document quadratic.
    std::string_view texto = nivel == 1 ? std::string_view(Arquivo) : m_nivel[static_cast<std::size_t>(nivel - 1)];
    Grupo.clear();

    // Occurrences are counted by closing tags. Asked for the next item of
    // the same group in the same text (or the same item again), the search
    // goes on from where the last one stood; a loop starting over at item 1
    // always starts from the beginning.
    const std::string_view inteiro = texto;
    const unsigned geracao = nivel == 1 ? 0 : m_geracao[static_cast<std::size_t>(nivel - 1)];
    int k = 1;
    std::size_t deslocamento = 0;
    if (m_salto.nivel == nivel && m_salto.fim == F && m_salto.base == inteiro.data() &&
        m_salto.tamanho == inteiro.size() && m_salto.geracao == geracao && m_salto.item >= 1 &&
        (m_salto.item == item || m_salto.item == item - 1)) {
        k = m_salto.item;
        deslocamento = m_salto.deslocamento;
    }
    for (; k < item; ++k) {
        const std::string_view resto = semPrimeiros(inteiro, deslocamento);
        // A group may end in the prefixed form too (as below, where the
        // group is cut): counting only the plain one, a broken document
        // whose last group ends that way yielded one phantom item for every
        // few characters before it.
        std::size_t j = pos(fechamento, resto);
        std::size_t tamanho = fechamento.size();
        if (j == 0) {
            j = pos(fechamentoPrefixado, resto);
            tamanho = fechamentoPrefixado.size();
        }
        const std::size_t salto = j == 0 ? F.size() + 2 : j - 1 + tamanho;
        deslocamento = salto >= resto.size() ? inteiro.size() : deslocamento + salto;
    }
    m_salto = {nivel, F, inteiro.data(), inteiro.size(), geracao, std::max(item, 1), deslocamento};
    texto = semPrimeiros(inteiro, deslocamento);

    // Only the text up to the first closing tag (and one character more) can
    // hold the opening tag.
    std::size_t j = pos(fechamento, texto);
    if (j == 0)
        j = pos(fechamentoPrefixado, texto);
    texto = primeiros(texto, j + F.size() + 3);

    std::size_t abertura = pos("<" + S + ">", texto);
    if (abertura == 0)
        abertura = pos("<" + S + " ", texto);
    if (abertura == 0)
        abertura = pos("<" + S + ":", texto);
    if (abertura == 0)
        return {};
    texto = texto.substr(abertura - 1);

    j = pos(fechamento, texto);
    if (j == 0)
        j = pos(fechamentoPrefixado, texto);
    const std::string grupo(apararDireita(primeiros(texto, j + F.size() + 2)));

    m_nivel[static_cast<std::size_t>(nivel)] = grupo;
    ++m_geracao[static_cast<std::size_t>(nivel)];
    Grupo = grupo;
    return grupo;
}

std::string TLeitor::conteudoCampo(std::string_view TAG, std::string_view TAGparada) const
{
    const std::string U = maiusculasAscii(aparar(TAG));
    if (m_grupoDoCache != Grupo) {
        m_grupoDoCache = Grupo;
        m_grupoMaiusculo = maiusculasAscii(Grupo);
    }
    const std::string &G = m_grupoMaiusculo;
    const std::string fechamento = "</" + U + ">";

    const std::size_t a = pos("<" + U + ">", G);
    std::size_t b = 0;
    if (!aparar(TAGparada).empty()) {
        b = pos("<" + maiusculasAscii(aparar(TAGparada)) + ">", G);
        if (b == 0)
            b = a;
    } else {
        b = pos(fechamento, G);
    }
    if (b < a)
        return {};

    std::size_t inicio = 0; // 1-based
    if (a > 0) {
        inicio = a + U.size() + 2;
    } else {
        // An opening tag with attributes or a namespace declaration: the
        // content starts after the last '>' before b.
        const std::size_t ultimo = primeiros(Grupo, b).rfind('>');
        inicio = ultimo == npos ? 1 : ultimo + 2;
    }
    // Without a stop tag b already is the first closing tag.
    const std::size_t fim = aparar(TAGparada).empty() ? b : pos(fechamento, G);
    if (fim == 0 || fim < inicio)
        return {};
    return std::string(aparar(std::string_view(Grupo).substr(inicio - 1, fim - inicio)));
}

TValorCampo TLeitor::rCampo(TdfeTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada) const
{
    const std::string conteudo = conteudoCampo(TAG, TAGparada);
    using T = TdfeTipoCampo;
    switch (Tipo) {
    case T::tcStr:
        return decodificarReferencias(conteudo);
    case T::tcEsp:
        return conteudo;
    case T::tcInt:
        return lerInteiro(conteudo);
    case T::tcInt64:
        return lerInteiro64(conteudo);
    case T::tcDe2:
    case T::tcDe3:
    case T::tcDe4:
    case T::tcDe5:
    case T::tcDe6:
    case T::tcDe7:
    case T::tcDe8:
    case T::tcDe10:
        return lerDecimal(conteudo);
    case T::tcDat:
        return TDateTime(lerData(conteudo));
    case T::tcDatHor:
        return TDateTime(lerDataHora(conteudo));
    case T::tcHor:
        return TDateTime(lerHora(conteudo));
    case T::tcDatCFe:
        return TDateTime(lerDataCFe(conteudo));
    case T::tcHorCFe:
        return TDateTime(lerHoraCFe(conteudo));
    case T::tcDatVcto:
        return TDateTime(lerDataVcto(conteudo));
    case T::tcDatHorCFe:
        return TDateTime(lerDataHoraCFe(conteudo));
    case T::tcDatBol:
        return TDateTime(lerDataBol(conteudo));
    case T::tcBoolStr:
    case T::tcStrOrig:
    case T::tcNumStr:
    case T::tcDe1:
        break;
    }
    throw std::runtime_error("Tag <" + maiusculasAscii(aparar(TAG)) + "> com conteúdo inválido. " + conteudo);
}

std::string TLeitor::rCampoCNPJCPF(std::string_view TAGparada) const
{
    std::string documento = decodificarReferencias(conteudoCampo("CNPJ", TAGparada));
    if (aparar(documento).empty())
        documento = decodificarReferencias(conteudoCampo("CPF", TAGparada));
    return documento;
}

std::string TLeitor::rAtributo(std::string_view Atributo, std::string_view Tag) const
{
    const std::string_view nome = aparar(Atributo);
    if (nome.empty())
        return {};
    const std::string_view tag = aparar(Tag);
    const std::size_t a = tag.empty() ? 0 : pos(tag, Grupo);

    std::string padrao(nome);
    if (!nome.ends_with('=')) {
        padrao = std::string(nome) + "=";
        if (pos(padrao, Grupo) == 0)
            padrao = std::string(nome) + " ";
    }
    std::size_t b = pos(padrao, Grupo);
    if (a > 0 && b < a)
        b = pos(padrao, Grupo, a - 1); // passes over an attribute of an enclosing element
    if (b == 0)
        return {};

    const std::string_view resto = aparar(semPrimeiros(Grupo, b - 1 + nome.size()));
    const std::size_t aspa = resto.find_first_of("\"'");
    if (aspa == npos)
        return {};
    const std::size_t fecha = resto.find(resto[aspa], aspa + 1);
    if (fecha == npos)
        return {};
    const std::string_view valor = aparar(resto.substr(aspa + 1, fecha - aspa - 1));
    if (valor.empty())
        return {};
    return decodificarAtributo(valor);
}

std::size_t TLeitor::PosLast(std::string_view SubStr, std::string_view S)
{
    // Searching again after each hit.
    int ultimo = 0;
    for (int p = PosicaoAPartirDe(SubStr, S, 1); p > 0; p = PosicaoAPartirDe(SubStr, S, p + 1))
        ultimo = p;
    return static_cast<std::size_t>(ultimo);
}

const std::string &TLeitor::Nivel(int nivel) const
{
    if (nivel < 0 || nivel > kNivelMaximo)
        throw std::out_of_range("List index out of bounds (" + std::to_string(nivel) + ")");
    return nivel == 0 ? Arquivo : m_nivel[static_cast<std::size_t>(nivel)];
}

} // namespace zel::nfe

/*
 * Turns numbers into pt-BR text through masks, and measures text and loads pictures for the
 * receipt layouts. The report's three formatting methods pick a stored mask or build one from a
 * number of places, and both routes end in FormatarMascara. That function rounds once to choose
 * the section of the mask, then has the section's digits laid out from the absolute value, so the
 * sign is settled before any digit is written. The layout helpers are static and keep nothing
 * between calls; widths come from the report renderer's measurements.
 */
#include "module/receipts/dfe_report.h"

#include "common/report/receipt_render.h"
#include "common/util/numbers.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zel::ferrant {

namespace {

// Starts with one empty section, so callers can read index 0 even for an empty mask; "a;;b" gives
// "a", "" and "b".
std::vector<std::string> secoes(const std::string &mascara)
{
    std::vector<std::string> out(1);
    for (char c : mascara) {
        if (c == ';')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Splits the section into prefix, digit pattern and suffix, and fills the pattern from the
// absolute value. With ",0.00", 1234.5 becomes "1234.50", is grouped to "1.234" and comes out as
// "1.234,50".
std::string formatarSecao(double valor, const std::string &secao)
{
    // A section with no digit placeholder is plain text and is returned without the value, so a
    // zero section of "-" prints just "-".
    const auto primeiro = secao.find_first_of("0#.,");
    if (primeiro == std::string::npos)
        return secao;
    const auto ultimo = secao.find_last_of("0#.,");
    const std::string prefixo = secao.substr(0, primeiro);
    const std::string sufixo = secao.substr(ultimo + 1);
    const std::string digitos = secao.substr(primeiro, ultimo - primeiro + 1);

    const auto ponto = digitos.find('.');
    const std::string inteira = digitos.substr(0, ponto);
    const std::string fracao = ponto == std::string::npos ? std::string{} : digitos.substr(ponto + 1);
    const bool milhares = inteira.find(',') != std::string::npos;
    const int minInteiros = static_cast<int>(std::count(inteira.begin(), inteira.end(), '0'));
    const int maxCasas = static_cast<int>(std::count(fracao.begin(), fracao.end(), '0') +
                                          std::count(fracao.begin(), fracao.end(), '#'));
    const int minCasas = static_cast<int>(std::count(fracao.begin(), fracao.end(), '0'));

    const double arredondado = RoundValue(std::fabs(valor), maxCasas);
    std::ostringstream fixo;
    // The classic locale guarantees the '.' searched for below and adds no grouping of its own.
    fixo.imbue(std::locale::classic());
    fixo.setf(std::ios::fixed);
    fixo.precision(maxCasas);
    fixo << arredondado;
    std::string texto = fixo.str();
    std::string parteInteira = texto.substr(0, texto.find('.'));
    std::string parteFracao = maxCasas > 0 ? texto.substr(texto.find('.') + 1) : std::string{};
    // Only places marked "#" may lose their zeros: 1.5 with "0.0##" goes from "500" back to "5".
    while (static_cast<int>(parteFracao.size()) > minCasas && !parteFracao.empty() && parteFracao.back() == '0')
        parteFracao.pop_back();
    // With no required integer digit the lone zero goes, so 0.5 with "#.00" prints ",50".
    if (parteInteira == "0" && minInteiros == 0)
        parteInteira.clear();
    while (static_cast<int>(parteInteira.size()) < minInteiros)
        parteInteira.insert(parteInteira.begin(), '0');
    if (milhares) {
        std::string agrupada;
        const int n = static_cast<int>(parteInteira.size());
        for (int i = 0; i < n; ++i) {
            // A dot goes in where the digits left are a multiple of three: in "1234567" before the
            // 2 and the 5. The i > 0 test keeps "123" from becoming ".123".
            if (i > 0 && (n - i) % 3 == 0)
                agrupada += '.';
            agrupada += parteInteira[static_cast<std::size_t>(i)];
        }
        parteInteira = agrupada;
    }
    std::string numero = parteInteira;
    if (!parteFracao.empty())
        numero += "," + parteFracao;
    // A pattern such as "#" leaves nothing of a zero value, so one digit is put back.
    if (numero.empty())
        numero = "0";
    return prefixo + numero + sufixo;
}

} // namespace

std::string FormatarMascara(double valor, const std::string &mascara)
{
    const auto partes = secoes(mascara);
    int casas = 0;
    {
        // The places of the first section decide the rounding that picks a section, whichever
        // section is then used.
        const auto ponto = partes[0].find('.');
        if (ponto != std::string::npos)
            for (std::size_t i = ponto + 1; i < partes[0].size() && (partes[0][i] == '0' || partes[0][i] == '#'); ++i)
                ++casas;
    }
    // Testing the rounded value keeps a minus off a printed zero: -0.004 with ",0.00" gives
    // "0,00".
    const double arredondado = RoundValue(valor, casas);
    if (arredondado == 0 && partes.size() >= 3 && !partes[2].empty())
        return formatarSecao(0, partes[2]);
    if (arredondado < 0) {
        // A negative section has to carry its own sign, since the digits come without one: -5 with
        // "$#,0.00;($#,0.00)" gives "($5,00)". Without such a section a minus goes before the
        // prefix.
        if (partes.size() >= 2 && !partes[1].empty())
            return formatarSecao(valor, partes[1]);
        return "-" + formatarSecao(valor, partes[0]);
    }
    return formatarSecao(valor, partes[0]);
}

std::string MascaraCasas(int casas)
{
    // The "0" mask has no comma, so whole numbers print ungrouped: 1234 stays "1234", while two
    // places give "1.234,00". This branch also keeps negatives away from the unsigned cast.
    if (casas <= 0)
        return "0";
    return ",0." + std::string(static_cast<std::size_t>(casas), '0');
}

// Limits differ by field: unit prices may have up to 10 places, the other two up to 4, so
// SetqCom(7) stores 4.
void TCasasDecimais::SetqCom(int v) { m_qCom = std::clamp(v, 0, 4); }
void TCasasDecimais::SetvUnCom(int v) { m_vUnCom = std::clamp(v, 0, 10); }
void TCasasDecimais::SetAliquota(int v) { m_aliquota = std::clamp(v, 0, 4); }

void TZarDFeReport::SetNumCopias(int v)
{
    // Zero is accepted; a refused value leaves the previous count in place.
    if (v < 0)
        throw std::invalid_argument("Número de cópias inválido: " + std::to_string(v));
    m_numCopias = v;
}

std::string TZarDFeReport::FormatarQuantidade(double dValor, bool dForcarDecimais) const
{
    // Whole quantities skip both settings here, so 2.0 prints "2", while 2.5 still goes through
    // the configured mask or places.
    if (!dForcarDecimais && std::trunc(dValor) == dValor)
        return FormatarMascara(dValor, "0");
    if (CasasDecimais.Formato == TDetFormato::tdetMascara)
        return FormatarMascara(dValor, CasasDecimais.MaskqCom);
    return FormatarMascara(dValor, MascaraCasas(CasasDecimais.qCom()));
}

std::string TZarDFeReport::FormatarValorUnitario(double dValor) const
{
    if (CasasDecimais.Formato == TDetFormato::tdetMascara)
        return FormatarMascara(dValor, CasasDecimais.MaskvUnCom);
    return FormatarMascara(dValor, MascaraCasas(CasasDecimais.vUnCom()));
}

std::string TZarDFeReport::FormatarAliquota(double dValor) const
{
    if (CasasDecimais.Formato == TDetFormato::tdetMascara)
        return FormatarMascara(dValor, CasasDecimais.MaskAliquota);
    return FormatarMascara(dValor, MascaraCasas(CasasDecimais.Aliquota()));
}

bool TDFeReportFortes::CarregarLogo(std::string &imagem, const std::string &ALogo)
{
    // The output is cleared before ALogo is read, so the two must not be the same string. It is
    // filled again only after the bytes have decoded.
    imagem.clear();
    if (ALogo.empty())
        return false;
    std::string bytes = ALogo;
    std::error_code ec;
    // The size and NUL tests keep raw picture bytes from being tried as a path. With the error
    // code, a failed lookup does not throw and the text itself goes to the decoder.
    if (ALogo.size() < 4096 && ALogo.find('\0') == std::string::npos &&
        std::filesystem::is_regular_file(ALogo, ec)) {
        std::ifstream in(ALogo, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Decoded once here and kept: the receipt draws the same picture.
    if (report::ImagemDecodificada(bytes).isNull())
        return false;
    imagem = std::move(bytes);
    return true;
}

int TDFeReportFortes::DiminuirFonteSeNecessario(const std::string &texto, double largura, report::Fonte fonte,
                                                int tamanhoMinimo)
{
    const int minimo = std::max(1, tamanhoMinimo);
    // The font is a copy, so the caller's stays as it was. A width exactly equal fits. At the
    // minimum the text may still be too wide, and a size already below the minimum is returned
    // unchanged.
    while (fonte.tamanhoPx > minimo && report::LarguraTexto(texto, fonte) > largura)
        --fonte.tamanhoPx;
    return fonte.tamanhoPx;
}

std::string TDFeReportFortes::EspacejarTextoGrafico(const std::string &texto, double largura,
                                                    const report::Fonte &fonte)
{
    std::vector<std::string> colunas(1);
    for (char c : texto) {
        if (c == '|')
            colunas.emplace_back();
        else
            colunas.back() += c;
    }
    if (colunas.size() < 2)
        return texto;
    const std::size_t separadores = colunas.size() - 1;
    // Counts characters, not UTF-8 bytes, so accented texts spread alike.
    auto caracteres = [](const std::string &s) {
        std::size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    auto espalhar = [&](std::size_t alvo) {
        std::size_t atual = 0;
        for (const auto &c : colunas)
            atual += caracteres(c);
        const std::size_t brancos = alvo > atual ? alvo - atual : separadores;
        std::string out = colunas[0];
        for (std::size_t i = 1; i < colunas.size(); ++i) {
            // Leftover blanks go to the leftmost gaps: 7 blanks over 2 separators give 4 and then
            // 3.
            const std::size_t n = brancos / separadores + (i <= brancos % separadores ? 1 : 0);
            out += std::string(std::max<std::size_t>(1, n), ' ');
            out += colunas[i];
        }
        return out;
    };
    // Blanks add their width to the text (no kerning in our fonts), so the
    // count comes from two measurements; the loops below only correct a
    // rounding step and stay short.
    const std::size_t base = caracteres(texto);  // the separators became one blank each
    const double larguraBase = report::LarguraTexto(espalhar(base), fonte);
    // The floor keeps the division below from dividing by zero if a blank measures nothing.
    const double branco = std::max(0.1, report::LarguraTexto(" ", fonte));
    std::size_t alvo = base;
    // Aims for the most blanks that stay strictly under the width: with 10 to fill and blanks of
    // 4, ceil(2.5) - 1 adds 2; with exactly 8 to fill it adds 1.
    if (larguraBase < largura)
        alvo = base + static_cast<std::size_t>(std::max(0.0, std::ceil((largura - larguraBase) / branco) - 1));
    std::string resultado = espalhar(alvo);
    // Stops at one blank per separator, so columns too wide even then are returned overflowing
    // rather than joined.
    for (int guard = 0; guard < 50 && alvo > base && report::LarguraTexto(resultado, fonte) >= largura; ++guard)
        resultado = espalhar(--alvo);
    for (int guard = 0; guard < 50; ++guard) {
        const std::string tentativa = espalhar(alvo + 1);
        if (report::LarguraTexto(tentativa, fonte) >= largura)
            break;
        resultado = tentativa;
        ++alvo;
    }
    return resultado;
}

} // namespace zel::ferrant

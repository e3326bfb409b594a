#include "module/receipts/vias_tef.h"

#include "common/util/text.h"

namespace zel::ferrant {

namespace {

std::size_t caracteresAte(const std::string &t, std::size_t byte)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < byte && i < t.size(); ++i)
        n += (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
    return n;
}

// The byte where character `indice` starts; the end for an index past it.
std::size_t byteDoCaractere(const std::string &t, std::size_t indice)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80)
            continue;
        if (n == indice)
            return i;
        ++n;
    }
    return t.size();
}

std::string trimDireita(const std::string &t)
{
    std::size_t fim = t.size();
    while (fim > 0 && static_cast<unsigned char>(t[fim - 1]) <= ' ')
        --fim;
    return t.substr(0, fim);
}

// The cut goes on a line of its own (a printer cuts at the start of a
// line); the buffer breaks the line before and after it, so a line break of
// the text right at the cut is not repeated.
void cortarEm(printer::TZarPosBuffer &buffer, const std::string &texto, std::size_t byte)
{
    std::string antes = texto.substr(0, byte);
    std::string depois = texto.substr(byte);
    if (!antes.empty() && antes.back() == '\n')
        antes.pop_back();
    if (!antes.empty() && antes.back() == '\r')
        antes.pop_back();
    if (depois.rfind("\r\n", 0) == 0)
        depois.erase(0, 2);
    else if (depois.rfind('\n', 0) == 0)
        depois.erase(0, 1);
    if (!antes.empty())
        buffer.AddLiteral(antes);
    buffer.Add("</corte>");
    if (!depois.empty())
        buffer.AddLiteral(depois);
}

} // namespace

void MontarViasTef(printer::TZarPosBuffer &buffer, const std::vector<std::string> &vias)
{
    for (const std::string &via : vias) {
        const std::string texto = Trim(via);
        if (const auto lojista = texto.find("VIA LOJISTA"); lojista != std::string::npos) {
            std::size_t byte;
            if (const auto marca = texto.find("**VIA LOJISTA**"); marca != std::string::npos) {
                const std::size_t i = caracteresAte(texto, marca);
                byte = i >= 13 ? byteDoCaractere(texto, i - 13) : 0;
            } else {
                // Without the asterisks the store copy starts on the line
                // that names it.
                const auto quebra = texto.rfind('\n', lojista);
                byte = quebra == std::string::npos ? 0 : quebra + 1;
            }
            cortarEm(buffer, texto, byte);
            buffer.Add("</corte_total>");
        } else if (const auto nsu = texto.find("NSU D-TEF"); nsu != std::string::npos) {
            const std::size_t byte = byteDoCaractere(texto, caracteresAte(texto, nsu) + 29);
            cortarEm(buffer, texto.substr(0, byte) + trimDireita(texto.substr(byte)), byte);
            buffer.Add("");
            buffer.Add("");
            buffer.Add("</corte_total>");
        } else {
            buffer.AddLiteral(via);
            buffer.Add("</corte_total>");
        }
    }
}

} // namespace zel::ferrant

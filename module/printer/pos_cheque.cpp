/*
 * Prints amounts in words and figures, reads CMC-7 lines and cheque reader replies, and keeps the
 * table of cheque layouts by bank. Both amount functions go through Centavos, so words and figures
 * are built from the same rounded number of cents. Layouts are read on first use: FindPosCheque
 * calls Load, which clears the table, parses the file or the built-in text with LoadFromText, and
 * settles on a default bank that is present. Choosing another file marks the table as unread, and
 * the next search loads it again.
 */
#include "module/printer/pos_cheque.h"

#include "common/app/home.h"
#include "nfe/webservices/ini_table.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::printer {

namespace {

// Control characters count as blanks too, since anything up to the space is removed. The cast to
// unsigned keeps bytes of 128 and above, such as accented letters, from comparing as negative and
// being trimmed.
std::string Trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// A whole number, or 0 when the text is not one.
int IntOrZero(std::string_view text)
{
    const std::string t = Trim(text);
    // Nine characters at most, sign included, so the sum below cannot overflow an int.
    if (t.empty() || t.size() > 9)
        return 0;
    std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (i == t.size())
        return 0;
    int v = 0;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(t[k])))
            return 0;
        v = v * 10 + (t[k] - '0');
    }
    return t[0] == '-' ? -v : v;
}

// Reads "43,63" as {43, 63}. The halves are parsed apart, so a bad one becomes 0 without spoiling
// the other, and text without a comma fills just the first number.
TZarPoint PointOf(const std::string &text)
{
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return {IntOrZero(text), 0};
    return {IntOrZero(std::string_view(text).substr(0, comma)), IntOrZero(std::string_view(text).substr(comma + 1))};
}

// The index is the number itself, 0 to 19, so the order must not change.
const char *const kUnidades[] = {"zero",   "um",      "dois",     "três",      "quatro",   "cinco",    "seis",
                                 "sete",   "oito",    "nove",     "dez",       "onze",     "doze",     "treze",
                                 "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
// Indexed by the tens digit. The first two are empty because Grupo takes everything below twenty
// from kUnidades.
const char *const kDezenas[] = {"", "", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta", "oitenta",
                                "noventa"};
// Indexed by the hundreds digit. "cento" serves 101 to 199; exactly 100 is "cem", which Grupo
// answers before it looks here.
const char *const kCentenas[] = {"",           "cento",      "duzentos",  "trezentos",  "quatrocentos",
                                 "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};

// 1..999 in words.
std::string Grupo(int n)
{
    if (n == 100)
        return "cem";
    std::string out;
    if (n >= 100)
        out = kCentenas[n / 100];
    const int resto = n % 100;
    if (resto == 0)
        return out;
    if (!out.empty())
        out += " e ";
    // Below twenty there is one word for the whole remainder: 115 gives "cento e quinze". From
    // twenty on, tens and units are joined: 234 gives "duzentos e trinta e quatro".
    if (resto < 20)
        return out + kUnidades[resto];
    out += kDezenas[resto / 10];
    if (resto % 10)
        out += std::string(" e ") + kUnidades[resto % 10];
    return out;
}

// A whole number below a trillion in words.
std::string Inteiro(long long n)
{
    if (n == 0)
        return "zero";
    struct Escala {
        long long valor;
        const char *singular, *plural;
    };
    // Largest scale first, because the words are appended in this order. The last row has no name
    // and stands for the units.
    static const Escala escalas[] = {{1000000000LL, "bilhão", "bilhões"}, {1000000LL, "milhão", "milhões"},
                                     {1000LL, "mil", "mil"}, {1LL, "", ""}};
    std::vector<std::pair<int, std::string>> partes;  // group value, words
    for (const auto &e : escalas) {
        // Cuts out the three digits that belong to this scale: for 1234567 the groups are 1, 234
        // and 567. Groups of zero are skipped, so 1000000 yields just "um milhão".
        const int g = static_cast<int>((n / e.valor) % 1000);
        if (g == 0)
            continue;
        std::string words;
        // One thousand is said "mil", without "um" in front; larger scales do keep it, as in "um
        // milhão".
        if (e.valor == 1000 && g == 1)
            words = "mil";
        else if (e.valor == 1)
            words = Grupo(g);
        else
            words = Grupo(g) + " " + (g == 1 ? e.singular : e.plural);
        partes.emplace_back(g, words);
    }
    std::string out;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i > 0) {
            const int g = partes[i].first;
            const bool ultimo = i + 1 == partes.size();
            // The last group is joined with "e" when it is below 100 or a round hundred: 1200 is
            // "mil e duzentos" and 1005 is "mil e cinco", but 1234 is "mil duzentos e trinta e
            // quatro".
            out += ultimo && (g < 100 || g % 100 == 0) ? " e " : " ";
        }
        out += partes[i].second;
    }
    return out;
}

// Rounds once to whole cents so that callers split an integer. 1.999 becomes 200 and therefore two
// reais, not one real and a hundred cents. NaN, infinity, negative amounts and a trillion or more
// raise.
long long Centavos(double valor)
{
    if (!std::isfinite(valor) || valor < 0 || valor >= 1e12)
        throw EPosPrinterException("Valor inválido para o cheque");
    return std::llround(valor * 100.0);
}

} // namespace

// ---- amounts ------------------------------------------------------------------

std::string ValorPorExtenso(double valor)
{
    const long long total = Centavos(valor);
    const long long reais = total / 100;
    const int centavos = static_cast<int>(total % 100);
    std::string out;
    // The reais are left out when there are cents alone, so 0.50 is "cinquenta centavos", while an
    // amount of zero still reads "zero reais".
    if (reais > 0 || centavos == 0) {
        out = Inteiro(reais);
        if (reais == 1)
            out += " real";
        else if (reais >= 1000000 && reais % 1000000 == 0)
            out += " de reais";  // "um milhão de reais"
        else
            out += " reais";
    }
    if (centavos > 0) {
        if (!out.empty())
            out += " e ";
        out += Grupo(centavos) + (centavos == 1 ? " centavo" : " centavos");
    }
    return out;
}

std::string FormatarValorCheque(double valor)
{
    const long long total = Centavos(valor);
    std::string inteiro = std::to_string(total / 100);
    // Works from the right so that earlier positions stay valid after an insertion. "1234567" gets
    // a dot at 4, then at 1, giving "1.234.567"; three digits or fewer get none.
    for (int i = static_cast<int>(inteiro.size()) - 3; i > 0; i -= 3)
        inteiro.insert(static_cast<std::size_t>(i), ".");
    const int c = static_cast<int>(total % 100);
    return inteiro + "," + static_cast<char>('0' + c / 10) + static_cast<char>('0' + c % 10);
}

int BancoDoCMC7(const std::string &linha)
{
    // The line carries three groups of 8, 10 and 12 digits between its
    // markers; the bank is the start of the first group.
    std::vector<std::string> grupos;
    std::string atual;
    for (char c : linha) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            atual += c;
        } else if (!atual.empty()) {
            grupos.push_back(atual);
            atual.clear();
        }
    }
    if (!atual.empty())
        grupos.push_back(atual);
    std::string digitos;
    for (const auto &g : grupos)
        digitos += g;
    // Accepts the line with its markers, which splits into 8, 10 and 12 digits, or as 30 digits in
    // a row. Other groupings raise even when their total is 30.
    const bool grupos3 = grupos.size() == 3 && grupos[0].size() == 8 && grupos[1].size() == 10 &&
                         grupos[2].size() == 12;
    if (!(grupos3 || (grupos.size() == 1 && digitos.size() == 30)))
        throw EPosPrinterException("CMC7 inválido: " + linha);
    // The leading zeros of a bank number disappear here: "001" returns 1.
    return std::stoi(digitos.substr(0, 3));
}

// The start of the reply tells how long its header is. Where a status byte ends that header, its
// bit 5 decides whether there is a line to take. An unknown start, a cut reply or that bit set
// gives an empty string.
std::string InterpretarLeituraCheque(const std::string &resposta)
{
    std::size_t h = 0;
    if (resposta.rfind("_", 0) == 0)
        h = 2;
    else if (resposta.rfind("7*", 0) == 0)
        h = 3;
    else if (resposta.rfind("=", 0) == 0)
        h = 1;
    else
        return {};
    // Guards the access to resposta[h - 1] below: a lone "_" or "7*" has no status byte.
    if (resposta.size() < h)
        return {};
    std::string result;
    // Here "=" is already part of the line, so the whole reply is kept rather than cut after the
    // header.
    if (h == 1)
        result = Trim(resposta);
    else if (!((static_cast<unsigned char>(resposta[h - 1]) >> 5) & 1))
        result = Trim(std::string_view(resposta).substr(h));
    if (result.empty())
        return result;
    std::string semBrancos;
    for (char c : result)
        if (c != ' ')
            semBrancos += c;
    // The line is returned from its first "=" on, dropping what precedes it; without one it is
    // returned whole, just without spaces.
    const auto igual = semBrancos.find('=');
    return igual == std::string::npos ? semBrancos : semBrancos.substr(igual);
}

// ---- layouts ------------------------------------------------------------------

TZarPosCheques::TZarPosCheques() : m_fileName((homeFolder() / "ZarPosCheque.ini").string()) {}

void TZarPosCheques::SetFileName(const std::string &name)
{
    // Setting the current name again neither checks the file nor discards the loaded layouts.
    if (name == m_fileName)
        return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec))
        throw EPosPrinterException("Arquivo: " + name + " não encontrado");
    m_fileName = name;
    m_carregado = false;
}

void TZarPosCheques::Clear()
{
    m_items.clear();
    Dimensao = {154, 93};
    BancoPadrao = 0;
}

TZarPosCheque &TZarPosCheques::Add()
{
    // The list holds pointers to the layouts, so references from here and pointers from
    // FindPosCheque survive later additions. They end with Clear, and so with Load.
    m_items.push_back(std::make_unique<TZarPosCheque>());
    return *m_items.back();
}

// Adds to what is already there; Load is the one that clears first. Duplicate banks are both kept,
// and FindPosCheque returns the earlier one.
void TZarPosCheques::LoadFromText(std::string_view text)
{
    const nfe::IniTable ini(text);
    for (const auto &section : ini.sections()) {
        if (nfe::equalsNoCase(section.name, "Cheque")) {
            Dimensao = PointOf(ini.value(section.name, "Dimensao"));
            BancoPadrao = IntOrZero(ini.value(section.name, "BancoPadrao"));
            continue;
        }
        // A section named by a positive number is a bank, so "001" is bank 1. Other names give 0
        // and are passed over.
        const int codigo = IntOrZero(section.name);
        if (codigo <= 0)
            continue;
        TZarPosCheque &c = Add();
        c.CodBanco = codigo;
        c.Nome = ini.value(section.name, "Nome");
        c.Valor = PointOf(ini.value(section.name, "Valor"));
        c.Extenso = PointOf(ini.value(section.name, "Extenso"));
        c.Favorecido = PointOf(ini.value(section.name, "Favorecido"));
        c.Cidade = PointOf(ini.value(section.name, "Cidade"));
        c.Dia = PointOf(ini.value(section.name, "Dia"));
        c.Mes = PointOf(ini.value(section.name, "Mes"));
        c.Ano = PointOf(ini.value(section.name, "Ano"));
        c.Complemento = PointOf(ini.value(section.name, "Complemento"));
    }
}

void TZarPosCheques::Load()
{
    Clear();
    std::error_code ec;
    if (!m_fileName.empty() && std::filesystem::is_regular_file(m_fileName, ec)) {
        std::ifstream in(m_fileName, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        LoadFromText(content.str());
    } else {
        LoadFromText(ZarPosChequeRecurso());
    }
    // Makes BancoPadrao point at a layout that exists. With a default of 0 and banks 1 and 237
    // read, in that order, it becomes 1.
    bool achou = false;
    for (const auto &c : m_items)
        achou = achou || c->CodBanco == BancoPadrao;
    if (!achou) {
        if (!m_items.empty()) {
            BancoPadrao = m_items.front()->CodBanco;
        } else {
            BancoPadrao = 0;
            TZarPosCheque &c = Add();
            c.CodBanco = 0;
            c.Nome = "PADRAO";
            c.Valor = {43, 63};
            c.Extenso = {145, 60};
            c.Favorecido = {165, 45};
            c.Cidade = {100, 38};
            c.Dia = {70, 38};
            c.Mes = {55, 38};
            c.Ano = {17, 38};
            c.Complemento = {165, 10};
        }
    }
    // Set last, so an exception while reading leaves the table unloaded and the next search tries
    // again.
    m_carregado = true;
}

// Not const because the first call may load the table. A null result means that the bank is absent
// and the default was not asked for, or is absent too.
const TZarPosCheque *TZarPosCheques::FindPosCheque(int ACodBanco, bool UsaPadraoSeNaoAchar)
{
    if (!m_carregado)
        Load();
    for (const auto &c : m_items)
        if (c->CodBanco == ACodBanco)
            return c.get();
    if (UsaPadraoSeNaoAchar)
        for (const auto &c : m_items)
            if (c->CodBanco == BancoPadrao)
                return c.get();
    return nullptr;
}

} // namespace zel::printer

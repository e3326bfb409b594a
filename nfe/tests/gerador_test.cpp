/*
 * Checks the decimal formatters and the XML generator by comparing exact output and alert text.
 * The generator tests write groups and fields into a fresh TGerador and then read
 * ArquivoFormatoXML, ListaDeAlertas and TagNivel, which build up over the calls made on that one
 * object. Field rules sit mainly in a table of CampoCase rows, while separate tests cover options,
 * nesting and CNPJ/CPF numbers. An alert does not hold back the output: a value that is too long
 * or malformed is still written, and the alert is the sole sign of it.
 */
#include "nfe/xml/decimal_text.h"
#include "nfe/xml/gerador.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using zel::TDateTime;
using T = TdfeTipoCampo;

// ---- decimal texts -----------------------------------------------------------------

TEST(DecimalText, DoubleRoundsHalfAwayFromZeroOnTheExactValue)
{
    EXPECT_EQ(FormatarDecimal(0.125, 2), "0.13");      // exact tie: away from zero
    EXPECT_EQ(FormatarDecimal(-0.125, 2), "-0.13");
    EXPECT_EQ(FormatarDecimal(2.5, 0), "3");
    EXPECT_EQ(FormatarDecimal(1.005, 2), "1.00");      // stored below the half
    EXPECT_EQ(FormatarDecimal(-3.5, 2), "-3.50");
    // The double nearest to 9.995 is slightly below it (about 9.9949999999999992), so this is not
    // a tie and the last digit stays 9.
    EXPECT_EQ(FormatarDecimal(9.995, 2), "9.99");
    // The rounding carry runs through every nine and adds a digit to the integer part.
    EXPECT_EQ(FormatarDecimal(99.9999999, 2), "100.00");
    EXPECT_EQ(FormatarDecimal(2.5, 10), "2.5000000000");
    EXPECT_EQ(FormatarDecimal(1, 7), "1.0000000");
    EXPECT_EQ(FormatarDecimal(-0.001, 2), "0.00");     // no "-0.00"
    EXPECT_EQ(FormatarDecimal(1e15, 2), "1000000000000000.00");
    EXPECT_EQ(FormatarDecimal(0.5, 2, ','), "0,50");
}

TEST(DecimalText, FixedPointRoundsFromTheInteger)
{
    // The integer carries four implied decimals. 10050 is an exact tie at two places and goes up,
    // whereas the double 1.005 above gives 1.00 because it is stored below the tie.
    EXPECT_EQ(FormatarDecimalFixo(10050, 2), "1.01");  // 1.0050
    EXPECT_EQ(FormatarDecimalFixo(10049, 2), "1.00");
    EXPECT_EQ(FormatarDecimalFixo(-10050, 2), "-1.01");
    EXPECT_EQ(FormatarDecimalFixo(40, 2), "0.00");     // 0.004
    EXPECT_EQ(FormatarDecimalFixo(12345, 4), "1.2345");
    EXPECT_EQ(FormatarDecimalFixo(12345, 10), "1.2345000000");
    EXPECT_EQ(FormatarDecimalFixo(0, 3), "0.000");
    // INT64_MIN is -922337203685477.5808 in this scale, which rounds to ...478. Its magnitude does
    // not fit in a signed 64-bit integer, so plain negation before formatting would overflow.
    EXPECT_EQ(FormatarDecimalFixo(INT64_MIN, 0), "-922337203685478");
}

// ---- wCampo ---------------------------------------------------------------------

struct CampoCase {
    // Becomes the suffix of the test name through the lambda at the end of the table, so it must
    // be unique and made of letters and digits.
    const char *name;
    T tipo;
    // With ocorrencias 0, an empty text or a zero number or date writes nothing; with 1 the
    // element is written even when empty.
    int min, max, ocorrencias;
    // The C++ type of the literal matters: 1.005 goes in as a double and rounds to 1.00, while
    // ValorFixo{10050} is exact and rounds to 1.01.
    TGeradorValor valor;
    const char *xml;      // expected output
    const char *alertas;  // expected alert messages joined by "|"
};

// Keeps the order in which alerts were raised, so a row expecting two messages also fixes their
// sequence.
std::string alertMessages(const TGerador &g)
{
    std::string out;
    for (const auto &line : g.ListaDeAlertas) {
        // "TAG:<nivel> ID:X/tag(desc) - message." -> message
        const auto dash = line.find(") - ");
        // Skips the four characters of ") - ". The search stops at the first match, so a field
        // description used here must not contain that sequence.
        std::string message = line.substr(dash + 4);
        // Drops the full stop that ends the alert line.
        message.pop_back();
        out += (out.empty() ? "" : "|") + message;
    }
    return out;
}

class CampoTest : public ::testing::TestWithParam<CampoCase> {};

TEST_P(CampoTest, WritesAndAlerts)
{
    const CampoCase &c = GetParam();
    TGerador g;
    // The remaining arguments keep their defaults, so the rows describe a generator with untouched
    // options.
    g.wCampo(c.tipo, "X01", "campo", c.min, c.max, c.ocorrencias, c.valor, "Descr");
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_EQ(alertMessages(g), c.alertas);
}

// Limits apply to the cleaned text in characters: "ÇÃO" takes five bytes in UTF-8 yet fits a
// maximum of 3. For tcDe2 with maximum 15, 1234567890123.45 passes with 16 characters and
// 12345678901234.50 alerts with 17, quoting the value without its padding zero. Unreadable numbers
// become zero with no alert. Dates are day counts whose fraction is the time of day: 45717 is
// 2025-03-01, .25 is 06:00 and .5 is noon.
INSTANTIATE_TEST_SUITE_P(Campos, CampoTest, ::testing::Values(
    CampoCase{"StrRequiredEmpty", T::tcStr, 2, 60, 1, "", "<campo/>", "Nenhum valor informado"},
    CampoCase{"StrOptionalEmpty", T::tcStr, 2, 60, 0, "  ", "", ""},
    CampoCase{"StrTooShort", T::tcStr, 2, 60, 0, "A", "<campo>A</campo>",
              "Tamanho menor que o mínimo permitido [A]"},
    CampoCase{"StrTooLong", T::tcStr, 1, 3, 1, "ABCD", "<campo>ABCD</campo>",
              "Tamanho maior que o máximo permitido [ABCD]"},
    CampoCase{"StrCountsCharactersNotBytes", T::tcStr, 1, 3, 1, "ÇÃO", "<campo>CAO</campo>", ""},
    CampoCase{"StrTrimmed", T::tcStr, 1, 10, 1, "  abc  ", "<campo>abc</campo>", ""},
    CampoCase{"StrEscaped", T::tcStr, 1, 60, 1, "A & B <c> \"d\" 'e'",
              "<campo>A &amp; B &lt;c&gt; &quot;d&quot; &#39;e&#39;</campo>", ""},
    // Control characters are dropped before the checks: a text made of them
    // alone is empty, and a required one is reported.
    CampoCase{"StrControlsDropped", T::tcStr, 1, 60, 1, "A\bB\x01" "C\x1F", "<campo>ABC</campo>", ""},
    CampoCase{"StrOnlyControlsRequired", T::tcStr, 2, 60, 1, "\b\x7\x1B", "<campo/>", "Nenhum valor informado"},
    CampoCase{"StrControlsCountNot", T::tcStr, 1, 3, 1, "a\bb\bc\b", "<campo>abc</campo>", ""},
    CampoCase{"IntPadded", T::tcInt, 8, 8, 1, 1234567, "<campo>01234567</campo>", ""},
    CampoCase{"IntZeroOptional", T::tcInt, 1, 3, 0, 0, "", ""},
    CampoCase{"IntZeroRequired", T::tcInt, 2, 2, 1, 0, "<campo>00</campo>", ""},
    CampoCase{"IntFromText", T::tcInt, 1, 9, 1, "42", "<campo>42</campo>", ""},
    CampoCase{"IntNotANumber", T::tcInt, 1, 9, 1, "x1", "<campo>0</campo>", ""},
    CampoCase{"De2ZeroRequired", T::tcDe2, 1, 15, 1, 0.0, "<campo>0.00</campo>", ""},
    CampoCase{"De2ZeroOptional", T::tcDe2, 1, 15, 0, 0.0, "", ""},
    CampoCase{"De2Tie", T::tcDe2, 1, 15, 1, 0.125, "<campo>0.13</campo>", ""},
    CampoCase{"De2Negative", T::tcDe2, 1, 15, 1, -3.5, "<campo>-3.50</campo>", ""},
    CampoCase{"De2FixedTie", T::tcDe2, 1, 15, 1, ValorFixo{10050}, "<campo>1.01</campo>", ""},
    CampoCase{"De2DoubleBelowTie", T::tcDe2, 1, 15, 1, 1.005, "<campo>1.00</campo>", ""},
    CampoCase{"De2SixteenCharsAccepted", T::tcDe2, 1, 15, 1, 1234567890123.45,
              "<campo>1234567890123.45</campo>", ""},
    CampoCase{"De2SeventeenCharsAlert", T::tcDe2, 1, 15, 1, 12345678901234.5,
              "<campo>12345678901234.50</campo>", "Tamanho maior que o máximo permitido [12345678901234.5]"},
    CampoCase{"De7One", T::tcDe7, 1, 15, 1, 1.0, "<campo>1.0000000</campo>", ""},
    CampoCase{"De2Unreadable", T::tcDe2, 1, 15, 1, "abc", "<campo>0.00</campo>", ""},
    CampoCase{"EspDigits", T::tcEsp, 4, 4, 1, "5102", "<campo>5102</campo>", ""},
    CampoCase{"EspNotDigits", T::tcEsp, 1, 10, 1, "12.345", "<campo>12.345</campo>", "Conteúdo inválido"},
    CampoCase{"EspEmptyRequired", T::tcEsp, 4, 4, 1, "", "<campo/>",
              "Conteúdo inválido|Nenhum valor informado"},
    CampoCase{"DatZeroOptional", T::tcDat, 10, 10, 0, TDateTime(0.0), "", ""},
    CampoCase{"Dat", T::tcDat, 10, 10, 1, TDateTime(45717.5), "<campo>2025-03-01</campo>", ""},
    CampoCase{"Hor", T::tcHor, 8, 8, 1, TDateTime(45717.5), "<campo>12:00:00</campo>", ""},
    CampoCase{"DatHor", T::tcDatHor, 19, 19, 1, TDateTime(45717.25), "<campo>2025-03-01T06:00:00</campo>", ""},
    CampoCase{"NumStr", T::tcNumStr, 3, 3, 1, "7", "<campo>007</campo>", ""},
    CampoCase{"BoolStr", T::tcBoolStr, 0, 5, 1, 1, "<campo>true</campo>", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Gerador, TextFieldsAreCleanedWithTheOptions)
{
    TGerador g;
    g.Opcoes.QuebraLinha = "|";
    // One value exercises several steps: repeated spaces collapse, the CR LF pair becomes a single
    // QuebraLinha, accents go and the ampersand is escaped.
    g.wCampo(T::tcStr, "Z03", "infCpl", 1, 5000, 1, "a  &  b\r\nlinha 2 Ação");
    // The final false turns escaping off, so the caller becomes responsible for passing text that
    // is already valid XML.
    g.wCampo(T::tcStr, "Z03", "cru", 1, 5000, 1, "a & b", "", false);
    EXPECT_EQ(g.ArquivoFormatoXML, "<infCpl>a &amp; b|linha 2 Acao</infCpl><cru>a & b</cru>");

    TGerador semFiltro;
    semFiltro.Opcoes.RetirarAcentos = false;
    semFiltro.Opcoes.RetirarEspacos = false;
    // With both filters off the accents and the double space survive, but a character such as 日
    // still turns into one question mark, not one for each of its bytes.
    semFiltro.wCampo(T::tcStr, "C03", "xNome", 1, 60, 1, "Ação  日");
    EXPECT_EQ(semFiltro.ArquivoFormatoXML, "<xNome>Ação  ?</xNome>");
}

TEST(Gerador, AlertLineFollowsTheTemplate)
{
    TGerador g;
    g.wGrupo("emit");
    // The trailing blanks in the tag name must vanish from both the element and the alert line.
    g.wCampo(T::tcStr, "C03", "xNome   ", 2, 60, 1, "", "Razão social ou Nome");
    g.wGrupo("/emit");
    ASSERT_EQ(g.ListaDeAlertas.size(), 1u);
    EXPECT_EQ(g.ListaDeAlertas[0], "TAG:<emit> ID:C03/xNome(Razão social ou Nome) - Nenhum valor informado.");
    EXPECT_EQ(g.ArquivoFormatoXML, "<emit><xNome/></emit>");
    EXPECT_EQ(g.TagNivel, "");
}

TEST(Gerador, TagNivelCutsAtTheItemAndSkipsIgnoredTags)
{
    TGerador g;
    // The entry is matched against the start of the tag, without its attribute value, and keeps
    // the root out of the alert path.
    g.IgnorarTagNivel = "|NFe xmlns|";
    g.wGrupo("NFe xmlns=\"x\"");
    g.wGrupo("det nItem=\"1\"");
    g.wGrupo("prod");
    EXPECT_EQ(g.TagNivel, "<det nItem=\"1\"><prod>");
    g.wGrupo("/prod");
    g.wGrupo("imposto");
    // The group imposto is still open here. Closing det cuts the path at det itself, so the
    // forgotten inner level goes with it.
    g.wGrupo("/det");
    EXPECT_EQ(g.TagNivel, "");
}

TEST(Gerador, CnpjCpfByLength)
{
    // Eleven digits select CPF, even with wrong check digits; other lengths select CNPJ. With
    // zeros set, a short number is padded on the left to 14, so the 12 digits of 112223330001 gain
    // two zeros. Without it the 13-digit number stays as given and raises two alerts. An empty
    // number writes nothing unless obrigatorio is set.
    struct Case { const char *numero; bool obrigatorio, zeros; const char *xml; const char *alertas; };
    const Case cases[] = {
        {"123.456.789-09", true, true, "<CPF>12345678909</CPF>", ""},
        {"", true, true, "<CNPJ>00000000000000</CNPJ>", "Conteúdo inválido"},
        {"", false, true, "", ""},
        {"112223330001", true, true, "<CNPJ>00112223330001</CNPJ>", "Conteúdo inválido"},
        {"1122233300018", true, false, "<CNPJ>1122233300018</CNPJ>", "Conteúdo inválido|Conteúdo inválido"},
        {"11.222.333/0001-81", true, true, "<CNPJ>11222333000181</CNPJ>", ""},
        {"12345678900", true, true, "<CPF>12345678900</CPF>", "Conteúdo inválido"},
    };
    for (const auto &c : cases) {
        TGerador g;
        g.wCampoCNPJCPF("E02", "E03", c.numero, c.obrigatorio, c.zeros);
        EXPECT_EQ(g.ArquivoFormatoXML, c.xml) << c.numero;
        EXPECT_EQ(alertMessages(g), c.alertas) << c.numero;
    }
    TGerador g;
    g.wCampoCNPJCPF("E02", "E03", "1122233300018", true, false);
    // Looks at the raw line because alertMessages strips the ID. This last alert names both field
    // IDs and both tags together.
    EXPECT_NE(g.ListaDeAlertas.back().find("ID:E02-E03/CNPJ-CPF(CNPJ/CPF)"), std::string::npos);
}

TEST(Gerador, CnpjOnlyForBrazil)
{
    TGerador g;
    g.wCampoCNPJ("B17", "11222333000181", 1058, true);
    // Differs from the call above in the country code alone: the number is withheld, an empty
    // element takes its place and no alert is raised.
    g.wCampoCNPJ("B17", "11222333000181", 2496, true);
    EXPECT_EQ(g.ArquivoFormatoXML, "<CNPJ>11222333000181</CNPJ><CNPJ/>");
    EXPECT_TRUE(g.ListaDeAlertas.empty());
}

TEST(Gerador, IndentationAndSomenteValidar)
{
    TGerador g;
    g.Opcoes.IdentarXML = true;
    g.wGrupo("ide");
    g.wCampo(T::tcInt, "B02", "cUF", 2, 2, 1, 35);
    g.wCampo(T::tcStr, "B03", "x", 1, 2, 1, "", "", true, "a=\"1\"");
    g.wGrupo("/ide");
    // Nesting adds three spaces per level, and each line ends in CR LF, the last one included. An
    // empty element keeps its attributes.
    EXPECT_EQ(g.ArquivoFormatoXML, "<ide>\r\n   <cUF>35</cUF>\r\n   <x a=\"1\"/>\r\n</ide>\r\n");

    TGerador v;
    // Validation must still record the alert for the missing required text although no XML comes
    // out.
    v.Opcoes.SomenteValidar = true;
    v.Opcoes.TagVaziaNoFormatoResumido = false;
    v.wCampo(T::tcStr, "C03", "xNome", 2, 60, 1, "");
    EXPECT_EQ(v.ArquivoFormatoXML, "");
    EXPECT_EQ(v.ListaDeAlertas.size(), 1u);
}

TEST(Gerador, SuprimirDecimais)
{
    TGerador g;
    g.Opcoes.SuprimirDecimais = true;
    g.wCampo(T::tcDe2, "W", "v", 1, 15, 1, 15.0);
    // Decimals are dropped when they are all zero; 15.5 keeps both places instead of shrinking to
    // 15.5.
    g.wCampo(T::tcDe2, "W", "v", 1, 15, 1, 15.5);
    EXPECT_EQ(g.ArquivoFormatoXML, "<v>15</v><v>15.50</v>");
}

} // namespace

// The tag-scanning reader: what it finds, what it tolerates and what it
// misreads by design, and the conversions of its field types.
#include "nfe/reader/leitor.h"
#include "nfe/reader/leitor_conversoes.h"

#include "common/util/datetime.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zel::nfe;

// The two raw literals stand side by side, so the compiler joins them into one document with no
// blanks between the items. The expected groups below are compared with it character by character.
constexpr const char *kDoisItens = R"(<NFe><infNFe><det nItem="1"><prod><xProd>Um</xProd></prod></det>)"
                                   R"(<det nItem="2"><prod><xProd>Dois</xProd></prod></det><total/></infNFe></NFe>)";

TEST(TLeitor, ExtraiOcorrenciasPorNumeroENaoMexeNoNivelQuandoNaoAcha)
{
    TLeitor leitor;
    leitor.Arquivo = kDoisItens;
    EXPECT_EQ(leitor.rExtrai(1, "det", "", 2), R"(<det nItem="2"><prod><xProd>Dois</xProd></prod></det>)");
    // A group that is found is left in two places: in Grupo, which conteudoCampo reads, and in the
    // slot of its level, which the next level searches.
    EXPECT_EQ(leitor.Grupo, leitor.Nivel(1));

    // There are two det elements, so number 3 is a miss. The result and Grupo become empty, but
    // level 1 keeps item 2 from the earlier call, so a level 2 search made after a miss would
    // still look inside that old item. Test the returned text before going deeper.
    EXPECT_EQ(leitor.rExtrai(1, "det", "", 3), "");
    EXPECT_EQ(leitor.Grupo, "");
    EXPECT_EQ(leitor.Nivel(1), R"(<det nItem="2"><prod><xProd>Dois</xProd></prod></det>)");

    // An item of 0 or less is the first; level 2 searches inside level 1.
    ASSERT_EQ(leitor.rExtrai(1, "det", "", 0), R"(<det nItem="1"><prod><xProd>Um</xProd></prod></det>)");
    // The text searched is the item 1 that the step above put in level 1. If that step failed,
    // this line would search item 2, which is why it is an ASSERT.
    EXPECT_EQ(leitor.rExtrai(2, "prod"), "<prod><xProd>Um</xProd></prod>");
    EXPECT_EQ(leitor.conteudoCampo("xProd"), "Um");
}

TEST(TLeitor, OcorrenciasLidasEmSequenciaSaoAsMesmasEUmFechamentoPrefixadoNaoCriaFantasmas)
{
    // Items asked in turn, again, and from the start give the same groups.
    TLeitor leitor;
    std::string lista;
    // Each group carries its own number, so a skipped or repeated occurrence shows up as an nDup
    // that differs from i.
    for (int i = 1; i <= 300; ++i)
        lista += "<dup><nDup>" + std::to_string(i) + "</nDup></dup>";
    leitor.Arquivo = "<cobr>" + lista + "</cobr>";
    int lidos = 0;
    // An empty result is the end mark when walking a repeated tag. Number 301 has to come back
    // empty, or the count below would pass 300.
    for (int i = 1; !leitor.rExtrai(1, "dup", "", i).empty(); ++i) {
        ASSERT_EQ(leitor.conteudoCampo("nDup"), std::to_string(i));
        // Asking again for the number just read gives the same group and not the next one:
        // occurrences are chosen by number, so a caller sees no cursor moving.
        ASSERT_EQ(leitor.rExtrai(1, "dup", "", i), leitor.Grupo);
        ++lidos;
    }
    EXPECT_EQ(lidos, 300);
    // Both numbers lie before the last one asked for, so a position remembered from the walk above
    // must not be used as the starting point here.
    EXPECT_EQ(leitor.rExtrai(1, "dup", "", 7), "<dup><nDup>7</nDup></dup>");
    EXPECT_EQ(leitor.rExtrai(1, "dup", "", 1), "<dup><nDup>1</nDup></dup>");

    // A broken document whose last group closes in the prefixed form: one
    // group, not one for every few characters before it.
    leitor.Arquivo = "<pag><detPag>" + std::string(4000, 'x') + "<detPag><vPag>1</vPag></detPag:</pag>";
    int grupos = 0;
    // The limit of 1000 ends the loop when groups keep coming, so a wrong scan shows as a failed
    // count and not as a test that runs on and on.
    for (int i = 1; grupos < 1000 && !leitor.rExtrai(1, "detPag", "", i).empty(); ++i)
        ++grupos;
    // The text has two opening tags but a single closing one, and it is the closing tag that
    // completes a group, so the count is 1.
    EXPECT_EQ(grupos, 1);
}

// One row for rExtrai at level 1: arquivo is scanned for tag, and esperado is the group with its
// own tags, or empty when nothing is found. nome becomes part of the test name, for which
// GoogleTest wants unique names of letters, digits and underscores.
struct CasoExtracao {
    const char *nome;
    const char *arquivo;
    const char *tag;
    const char *esperado;
};

class TLeitorExtracao : public ::testing::TestWithParam<CasoExtracao> {};

TEST_P(TLeitorExtracao, SegueAsRegrasDeVarredura)
{
    // A new reader for each row, so no level or position left by another row can affect the
    // result.
    TLeitor leitor;
    leitor.Arquivo = GetParam().arquivo;
    EXPECT_EQ(leitor.rExtrai(1, GetParam().tag), GetParam().esperado);
}

// The scan works on text and does not balance elements. In "Aninhado" the first closing g belongs
// to the inner element, so the result stops there and is not well-formed by itself. In
// "FechamentoPrefixado" the closing tag may be followed by a colon as well as by its bracket; the
// group then ends at the colon and the rest, "y>", is left out.
INSTANTIATE_TEST_SUITE_P(
    Casos, TLeitorExtracao,
    ::testing::Values(
        // A nested element of the same name ends the group at its own end.
        CasoExtracao{"Aninhado", "<g><a><g>x</g>y</a></g>", "g", "<g><a><g>x</g>"},
        CasoExtracao{"AutoFechado", "<r><g/><h>1</h></r>", "g", ""},
        CasoExtracao{"ComAtributos", "<r><g a=\"1\">x</g></r>", "g", "<g a=\"1\">x</g>"},
        CasoExtracao{"FechamentoPrefixado", "<r><g>x</g:y></r>", "g", "<g>x</g:"},
        // The opening tag is only looked for before the first closing tag.
        CasoExtracao{"AberturaDepoisDoFechamento", "<r></g><g>x</g></r>", "g", ""},
        // Without a closing tag only the first characters are searched, and
        // only the opening tag is kept.
        CasoExtracao{"SemFechamento", "<g>xyz", "g", "<g>"},
        CasoExtracao{"SemFechamentoNoMeio", "<r><g>xyz", "g", ""},
        CasoExtracao{"MaiusculasImportam", "<r><G>x</G></r>", "g", ""}),
    [](const auto &info) { return std::string(info.param.nome); });

// Levels run from 1 to 10. A number outside them throws before anything is searched for the
// caller, unlike a tag that is not found, which gives an empty text.
TEST(TLeitor, NiveisForaDoIntervaloSaoRecusados)
{
    TLeitor leitor;
    leitor.Arquivo = kDoisItens;
    EXPECT_THROW(leitor.rExtrai(0, "det"), std::out_of_range);
    EXPECT_THROW(leitor.rExtrai(11, "det"), std::out_of_range);
    EXPECT_THROW(leitor.rExtrai(-1, "det"), std::out_of_range);
    // Level 10 is the last one accepted. Levels 1 to 9 have not been filled in this test, and that
    // is no reason to throw.
    EXPECT_NO_THROW(leitor.rExtrai(10, "det"));
}

// One row for conteudoCampo. parada names the stop tag, and an empty one means no limit. An absent
// field is expected as an empty text, not as an error.
struct CasoCampo {
    const char *nome;
    const char *grupo;
    const char *tag;
    const char *parada;
    const char *esperado;
};

class TLeitorCampo : public ::testing::TestWithParam<CasoCampo> {};

TEST_P(TLeitorCampo, AchaOConteudo)
{
    TLeitor leitor;
    // The field search works on Grupo, so a test can set it directly and leave Arquivo empty; no
    // rExtrai call has to come first.
    leitor.Grupo = GetParam().grupo;
    EXPECT_EQ(leitor.conteudoCampo(GetParam().tag, GetParam().parada), GetParam().esperado);
}

// Field names ignore case, so "xprod" finds xProd, whereas rExtrai above does not match G with g.
// The first match in text order wins at whatever depth: "AninhadoVenceNivelProprio" gives the 1
// inside s, not the 2 that is a direct child. Trimming takes blanks, tabs and line ends from both
// ends and leaves the blank between x and y.
INSTANTIATE_TEST_SUITE_P(
    Casos, TLeitorCampo,
    ::testing::Values(
        CasoCampo{"SemDiferencaDeCaixa", "<prod><xProd>Caf\xC3\xA9</xProd></prod>", "xprod", "", "Caf\xC3\xA9"},
        CasoCampo{"TagComAtributo", "<prod><xProd a=\"1\">Valor</xProd></prod>", "xProd", "", "Valor"},
        CasoCampo{"AninhadoVenceNivelProprio", "<g><s><v>1</v></s><v>2</v></g>", "v", "", "1"},
        CasoCampo{"Aparado", "<g><v>\r\n  x y \t</v></g>", "v", "", "x y"},
        CasoCampo{"ComPrefixoEAusente", "<g><ns:v>1</ns:v></g>", "v", "", ""},
        CasoCampo{"AutoFechadoEAusente", "<g><v/></g>", "v", "", ""},
        CasoCampo{"SemFechamento", "<g><v>1</g>", "v", "", ""},
        CasoCampo{"Ausente", "<g><w>1</w></g>", "v", "", ""},
        // A field whose opening tag lies beyond the stop tag reads as absent.
        CasoCampo{"DepoisDaParada", "<g><a>1</a><v>2</v></g>", "v", "a", ""},
        CasoCampo{"AntesDaParada", "<g><v>2</v><a>1</a></g>", "v", "a", "2"},
        CasoCampo{"ParadaAusente", "<g><v>2</v></g>", "v", "a", "2"}),
    [](const auto &info) { return std::string(info.param.nome); });

TEST(TLeitor, CnpjOuCpf)
{
    TLeitor leitor;
    // With both numbers present the CNPJ wins.
    leitor.Grupo = "<emit><CNPJ>11222333000181</CNPJ><CPF>12345678909</CPF></emit>";
    EXPECT_EQ(leitor.rCampoCNPJCPF(), "11222333000181");
    // The CNPJ holds just a blank, which is trimmed to nothing and so counts as absent; the CPF is
    // used instead.
    leitor.Grupo = "<dest><CNPJ> </CNPJ><CPF>12345678909</CPF></dest>";
    EXPECT_EQ(leitor.rCampoCNPJCPF(), "12345678909");
    leitor.Grupo = "<dest><xNome>x</xNome></dest>";
    EXPECT_EQ(leitor.rCampoCNPJCPF(), "");
}

// One row for rAtributo. An empty tag takes the first match in the whole group. atributo may end
// in an equals sign and may carry the element name before the attribute's, as in "Reference URI=".
struct CasoAtributo {
    const char *nome;
    const char *grupo;
    const char *atributo;
    const char *tag;
    const char *esperado;
};

class TLeitorAtributo : public ::testing::TestWithParam<CasoAtributo> {};

TEST_P(TLeitorAtributo, LeOValor)
{
    TLeitor leitor;
    leitor.Grupo = GetParam().grupo;
    EXPECT_EQ(leitor.rAtributo(GetParam().atributo, GetParam().tag), GetParam().esperado);
}

// In "IdDoElementoPedido" the Id of x comes first but is passed over, because infNFe was asked
// for. A value without quotes reads as empty. "Cdata" loses its wrapper while the reference inside
// stays undecoded. In "Referencias" a numeric reference that is not a number loses its marks and
// leaves "ZZ".
INSTANTIATE_TEST_SUITE_P(
    Casos, TLeitorAtributo,
    ::testing::Values(
        CasoAtributo{"IdDoElementoPedido", R"(<x Id="ID1"><infNFe Id="NFe123" versao="4.00">)", "Id=", "infNFe",
                     "NFe123"},
        CasoAtributo{"PrimeiroSemTag", R"(<x Id="ID1"><infNFe Id="NFe123">)", "Id", "", "ID1"},
        CasoAtributo{"AspasSimples", "<infNFe versao='4.00' Id='NFe9'>", "versao", "", "4.00"},
        CasoAtributo{"ReferenceUri", R"(<Signature><Reference URI="#NFe9"><a/></Reference>)", "Reference URI=", "",
                     "#NFe9"},
        CasoAtributo{"BrancoAntesDoIgual", R"(<obsCont xCampo ="Placa">)", "xCampo", "", "Placa"},
        CasoAtributo{"Ausente", R"(<obsCont xTexto="a">)", "xCampo", "", ""},
        CasoAtributo{"VazioOuSemAspa", "<a b=\"\" c=d>", "b", "", ""},
        CasoAtributo{"SemAspa", "<a c=d>", "c", "", ""},
        CasoAtributo{"NomeVazio", "<a b=\"1\">", "  ", "", ""},
        CasoAtributo{"Cdata", "<a b=\"<![CDATA[x&amp;y]]>\">", "b", "", "x&amp;y"},
        // One pass: "&amp;lt;" is the text "&lt;", not "<".
        CasoAtributo{"Referencias", "<a b=\" R&amp;D &amp;lt; &#xE9; &#x41; &#xZZ; \">", "b", "",
                     "R&D &lt; \xC3\xA9 A ZZ"}),
    [](const auto &info) { return std::string(info.param.nome); });

TEST(TLeitor, CarregaArquivoComoLinhasTerminadasEmCrLf)
{
    zel::testing::TempDir pasta;
    // The three lines end in LF, CR LF and CR, so one expected text covers the three endings. The
    // byte E3 followed by "o" cannot be UTF-8.
    zel::testing::writeFile(pasta / "a.xml", "<a>\n<b>Jo\xE3o</b>\r\n<c/>\r");
    TLeitor leitor;
    ASSERT_TRUE(leitor.CarregarArquivo(pasta / "a.xml"));
    EXPECT_EQ(leitor.Arquivo, "<a>\r\n<b>Jo\xC3\xA3o</b>\r\n<c/>\r\n"); // Windows-1252 read as such

    // The length is given because the text holds null bytes. It takes 8 bytes, the UTF-16
    // little-endian mark and the three characters of the tag, and leaves out the line feed; the CR
    // LF expected below is thus added to a last line that has no ending.
    zel::testing::writeFile(pasta / "b.xml", std::string("\xFF\xFE<\0a\0>\0\n\0", 8));
    ASSERT_TRUE(leitor.CarregarArquivo(pasta / "b.xml"));
    EXPECT_EQ(leitor.Arquivo, "<a>\r\n");

    // A file that does not exist is reported by an exception, not by a false result.
    EXPECT_THROW(leitor.CarregarArquivo(pasta / "nao_existe.xml"), std::runtime_error);
}

// Conversions by field type.

double dataHora(int a, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    // Date and time are parts of one double, so their sum is the full moment, and the default
    // zeros leave the date alone.
    return zel::EncodeDate(a, m, d) + zel::EncodeTime(h, mi, s);
}

TEST(TLeitorConversao, DatasEHoras)
{
    const double esperado = dataHora(2024, 5, 10, 14, 30, 0);
    EXPECT_DOUBLE_EQ(lerDataHora("2024-05-10T14:30:00-03:00"), esperado); // offset ignored
    EXPECT_DOUBLE_EQ(lerDataHora("10/05/2024 14:30:00"), esperado);
    // The time may follow the ten characters of the date with nothing between them.
    EXPECT_DOUBLE_EQ(lerDataHora("10/05/202414:30:00"), esperado);
    EXPECT_DOUBLE_EQ(lerDataHora("2024-05-10T14:30"), esperado);
    // Missing or unreadable seconds count as zero. The hour gets no such leniency: "hh" in its
    // place fails in the next test.
    EXPECT_DOUBLE_EQ(lerDataHora("2024-05-10T14:30:xx"), esperado);
    EXPECT_DOUBLE_EQ(lerDataHora("2024-05-10T14:30:07.123Z"), dataHora(2024, 5, 10, 14, 30, 7));
    EXPECT_DOUBLE_EQ(lerDataHora("2024-05-10"), dataHora(2024, 5, 10));
    // An empty text is zero and no error, but a date followed by a bare "T" does fail, as shown
    // below.
    EXPECT_DOUBLE_EQ(lerDataHora(""), 0);
    EXPECT_DOUBLE_EQ(lerData("2024-02-29"), dataHora(2024, 2, 29));
    EXPECT_DOUBLE_EQ(lerData(""), 0);
    EXPECT_DOUBLE_EQ(lerHora("23:59:58"), zel::EncodeTime(23, 59, 58));
    EXPECT_DOUBLE_EQ(lerDataCFe("20240510"), dataHora(2024, 5, 10));
    EXPECT_DOUBLE_EQ(lerHoraCFe("143007"), zel::EncodeTime(14, 30, 7));
    EXPECT_DOUBLE_EQ(lerDataVcto("10/05/2024"), dataHora(2024, 5, 10));
    EXPECT_DOUBLE_EQ(lerDataHoraCFe("20240510143007"), dataHora(2024, 5, 10, 14, 30, 7));
    // Eight digits as for lerDataCFe, but with the day first: 10052024 here is the same date as
    // 20240510 there, so the two functions cannot be exchanged.
    EXPECT_DOUBLE_EQ(lerDataBol("10052024"), dataHora(2024, 5, 10));
}

TEST(TLeitorConversao, DatasMalFormadasFalhamComAMensagemDaPlataforma)
{
    struct Caso {
        // The call is wrapped in a function so that it runs inside the try block and not while the
        // table is being built.
        std::function<double()> ler;
        const char *mensagem;
    };
    // A part that is not a number fails with that part in quotes, even when it is empty. A part
    // that is a number but out of range, such as month 13, 29 February 2023 or minute 60, fails in
    // the encoding step with a message that does not name it.
    const Caso casos[] = {
        {[] { return lerData("2024-13-01"); }, "Invalid argument to date encode"},
        {[] { return lerData("2023-02-29"); }, "Invalid argument to date encode"},
        {[] { return lerData("20x4-01-01"); }, "'20x4' is not a valid integer value"},
        {[] { return lerDataHora("2024-05-10T25:00:00"); }, "Invalid argument to time encode"},
        {[] { return lerDataHora("2024-05-10Thh:00:00"); }, "'hh' is not a valid integer value"},
        {[] { return lerDataHora("2024-05-10T"); }, "'' is not a valid integer value"},
        {[] { return lerHora("12:60:00"); }, "Invalid argument to time encode"},
    };
    for (const Caso &caso : casos) {
        try {
            caso.ler();
            ADD_FAILURE() << "no error for " << caso.mensagem;
        } catch (const EConvertError &erro) {
            EXPECT_STREQ(erro.what(), caso.mensagem);
        }
    }
}

TEST(TLeitorConversao, DecimaisComQualquerSeparador)
{
    struct Caso {
        const char *texto;
        double valor;
    };
    // The last separator is the decimal one and earlier ones are dropped: "1.2.3" becomes 12.3 and
    // "1.234,56" becomes 1234.56. A single separator is therefore decimal too, so "1.234" is a
    // little over one and not a thousand. Text left over, as in "1,5 kg", makes the whole value
    // unreadable instead of giving 1.5.
    const Caso casos[] = {{"1.50", 1.5},      {"1,50", 1.5},         {" 1,50 ", 1.5},      {"abc", 0},
                          {"", 0},            {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"1.234", 1.234},
                          {"1.2.3", 12.3},    {"-2.5e1", -25},       {"+3", 3},            {"1e", 0},
                          {"1,5 kg", 0},      {"inf", 0},            {"10.1234567890", 10.123456789}};
    for (const Caso &caso : casos)
        EXPECT_DOUBLE_EQ(lerDecimal(caso.texto), caso.valor) << caso.texto;
    // The second argument replaces 0 as the result for an empty or unreadable text.
    EXPECT_DOUBLE_EQ(lerDecimal("", -1), -1);
    EXPECT_DOUBLE_EQ(lerDecimal("x", -1), -1);
}

TEST(TLeitorConversao, InteirosGuardamSoOsDigitos)
{
    // The sign and the decimal point are dropped like other non-digits, so -12 gives 12 and 1.5
    // gives 15. Do not use this for values that may be negative or have decimals.
    EXPECT_EQ(lerInteiro("-12"), 12);
    EXPECT_EQ(lerInteiro("1.5"), 15);
    EXPECT_EQ(lerInteiro(""), 0);
    EXPECT_EQ(lerInteiro("2147483647"), 2147483647);
    // One more than the largest 32-bit value gives 0 and does not wrap. The 44 digits on the next
    // line do the same at 64 bits.
    EXPECT_EQ(lerInteiro("2147483648"), 0);
    EXPECT_EQ(lerInteiro64("35240511222333000181650010000000011123456789"), 0);
    EXPECT_EQ(lerInteiro64("9223372036854775807"), 9223372036854775807LL);

    // textoParaInteiro is the strict counterpart: it keeps the sign and accepts a leading blank,
    // but throws where lerInteiro would drop characters or give 0.
    EXPECT_EQ(textoParaInteiro(" -42"), -42);
    EXPECT_THROW((void)textoParaInteiro("4 2"), EConvertError);
    EXPECT_THROW((void)textoParaInteiro("99999999999"), EConvertError);
    EXPECT_THROW((void)textoParaInteiro(""), EConvertError);
}

TEST(TLeitorConversao, ReferenciasDeCaractere)
{
    EXPECT_EQ(decodificarReferencias("A &amp; B"), "A & B");
    EXPECT_EQ(decodificarReferencias("caf&#233; caf&#xE9; caf&#XE9;"), "caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9");
    EXPECT_EQ(decodificarReferencias("&Ccedil;&atilde;o &euro;&nbsp;1"), "\xC3\x87\xC3\xA3o \xE2\x82\xAC 1");
    // What cannot be decoded stays as written: an unknown name, a malformed number, the code zero
    // and a bare ampersand. rAtributo differs here, since it turns the same malformed number into
    // "ZZ".
    EXPECT_EQ(decodificarReferencias("&foo; &#xZZ; &#0; & sem fim"), "&foo; &#xZZ; &#0; & sem fim");
    EXPECT_EQ(decodificarReferencias("A & B &amp; C"), "A & B & C");
    EXPECT_EQ(decodificarReferencias("<![CDATA[x]]>"), "<![CDATA[x]]>");
}

} // namespace

namespace {

TEST(TLeitorCampoTipado, ConverteConformeOTipo)
{
    using zel::nfe::TdfeTipoCampo;
    TLeitor leitor;
    leitor.Grupo = "<g><xNome>P&amp;D &#233;</xNome><cMun>35-50.308</cMun><vProd> 1,50 </vProd>"
                   "<dhEmi>2024-05-10T14:30:00-03:00</dhEmi><cnpj>11.222.333/0001-81</cnpj></g>";
    // std::get throws when the variant holds another type, so these lines check the type chosen
    // for the field as well as its value. tcStr decodes references and tcEsp returns the text as
    // it stands.
    EXPECT_EQ(std::get<std::string>(leitor.rCampo(TdfeTipoCampo::tcStr, "xnome")), "P&D \xC3\xA9");
    EXPECT_EQ(std::get<std::string>(leitor.rCampo(TdfeTipoCampo::tcEsp, "xNome")), "P&amp;D &#233;");
    EXPECT_EQ(std::get<std::int32_t>(leitor.rCampo(TdfeTipoCampo::tcInt, "cMun")), 3550308);
    // Fourteen digits do not fit in 32 bits, so this number needs the 64-bit type.
    EXPECT_EQ(std::get<std::int64_t>(leitor.rCampo(TdfeTipoCampo::tcInt64, "cnpj")), 11222333000181LL);
    EXPECT_DOUBLE_EQ(std::get<double>(leitor.rCampo(TdfeTipoCampo::tcDe2, "vProd")), 1.5);
    EXPECT_DOUBLE_EQ(std::get<zel::TDateTime>(leitor.rCampo(TdfeTipoCampo::tcDatHor, "dhEmi")).value,
                     zel::EncodeDate(2024, 5, 10) + zel::EncodeTime(14, 30, 0));
    // Absent fields give the empty value of their type.
    EXPECT_EQ(std::get<std::string>(leitor.rCampo(TdfeTipoCampo::tcStr, "xFant")), "");
    EXPECT_EQ(std::get<std::int32_t>(leitor.rCampo(TdfeTipoCampo::tcInt, "nNF")), 0);
    EXPECT_DOUBLE_EQ(std::get<double>(leitor.rCampo(TdfeTipoCampo::tcDe4, "vDesc")), 0);
    EXPECT_DOUBLE_EQ(std::get<zel::TDateTime>(leitor.rCampo(TdfeTipoCampo::tcDat, "dSaiEnt")).value, 0);
}

TEST(TLeitorCampoTipado, TiposSemLeituraFalhamMesmoSemATag)
{
    using zel::nfe::TdfeTipoCampo;
    TLeitor leitor;
    leitor.Grupo = "<g><ativo>S</ativo></g>";
    // The type has no conversion, so it fails though the tag has a value. The message shows the
    // name trimmed and in capitals, followed by the content found.
    try {
        (void)leitor.rCampo(TdfeTipoCampo::tcBoolStr, " ativo ");
        ADD_FAILURE();
    } catch (const std::runtime_error &erro) {
        EXPECT_STREQ(erro.what(), "Tag <ATIVO> com conteúdo inválido. S");
    }
    // The failure depends on the type and not on the document: with no such tag the message is the
    // same and just ends after its blank.
    for (const auto tipo : {TdfeTipoCampo::tcBoolStr, TdfeTipoCampo::tcStrOrig, TdfeTipoCampo::tcNumStr,
                            TdfeTipoCampo::tcDe1}) {
        try {
            (void)leitor.rCampo(tipo, "ausente");
            ADD_FAILURE();
        } catch (const std::runtime_error &erro) {
            EXPECT_STREQ(erro.what(), "Tag <AUSENTE> com conteúdo inválido. ");
        }
    }
}

TEST(TLeitor, PosLast)
{
    // Positions count from 1, which leaves 0 free to mean not found. Each item here is 12
    // characters long, so the second closing tag starts at 12 + 5 + 1 + 1 = 19.
    EXPECT_EQ(TLeitor::PosLast("</det>", "<det>1</det><det>2</det>"), 19u);
    // Matches may overlap: "aa" is found at 2, sharing a letter with the match at 1.
    EXPECT_EQ(TLeitor::PosLast("aa", "aaa"), 2u);
    EXPECT_EQ(TLeitor::PosLast("x", "abc"), 0u);
    EXPECT_EQ(TLeitor::PosLast("", "abc"), 0u);
}

} // namespace

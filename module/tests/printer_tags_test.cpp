// The tag language: scanning, single and block tags, switches, the
// component's translations, over a dialect whose commands are readable.

#include "module/tests/printer_test_util.h"

#include <gtest/gtest.h>

using namespace zel::printer;
using zel::printer::test::FilePrinter;
using zel::printer::test::H;
using zel::printer::test::Hex;

namespace {

// A dialect whose commands are readable markers; it records the pieces the
// processor reports at the top level.
class RecordingDialect : public TZarPosPrinterClass {
public:
    // Commands not assigned here stay as the base class leaves them, so a case that prints a
    // marker can use just the ones set below.
    explicit RecordingDialect(TZarPosPrinter *owner) : TZarPosPrinterClass(owner)
    {
        ModeloStr = "Gravador";
        Cmd.LigaNegrito = "[n+]";
        Cmd.DesligaNegrito = "[n-]";
        Cmd.AlinhadoCentro = "[ce]";
        Cmd.CorteTotal = "[cut]";
        Cmd.CorteParcial = "[pcut]";
        Cmd.Zera = "[zera]";
        // With both ratios at 1.0 the widths expected in this file are plain character counts of
        // ColunasFonteNormal.
        RazaoColunaFonte = {1.0, 1.0};
    }
    std::string ComandoGaveta(int n) override { return "[gaveta" + std::to_string(n) + "]"; }
    std::string ComandoQrCode(const std::string &c) override { return "[qr:" + c + "]"; }
    // The tag arrives with its angle brackets and the content after normalisation, so
    // "[<ean8>:0000012]" shows both what was recognised and what was cleaned up.
    std::string ComandoCodBarras(const std::string &tag, const std::string &c) override
    {
        return "[" + tag + ":" + c + "]";
    }
    std::string ComandoInicializa() override { return "[init]"; }
    // Keeps the reported pieces in order, so a test can compare how the text was split as well as
    // the joined result.
    void AdicionarBlocoResposta(const std::string &piece) override { pieces.push_back(piece); }
    std::vector<std::string> pieces;
};

// One row of the table; the name becomes part of the test's name, so it must be unique and hold
// just letters, digits and underscores.
struct TagCase {
    const char *name;
    const char *input;
    const char *output;
};

// GoogleTest finds this overload through the argument's type and shows the row's name instead of
// the raw bytes of the struct.
void PrintTo(const TagCase &g, std::ostream *os) { *os << g.name; }


// In blocks_do_not_nest the first "</ce>" ends the block, whose content is "A<ce>B". The inner
// "<ce>" prints nothing, "AB" is centred as "  AB  ", "C" is plain text, and the "</ce>" left over
// acts as the single tag that sends "[ce]". For barcodes, ean8 drops the letter and fills "12"
// with zeros to 7 digits, upca cuts to 11 digits, and inter adds a zero to make the count even.
// The code39 filter drops lower-case letters, while codabar keeps the "a" and drops "x" and "E".
const TagCase kCases[] = {
    {"capitals_match", "<N>x</N>", "[n+]x[n-]"},
    {"unregistered_lower_cased", "a<FOO>b</ff>", "a<foo>b</ff>"},
    {"gt_without_lt_is_text", "a>b", "a>b"},
    {"last_lt_before_gt_starts_the_tag", "a<b<n>c", "a<b[n+]c"},
    {"unclosed_block_prints_content", "a<qrcode>b", "ab"},
    {"block", "<qrcode>x</qrcode>", "[qr:x]"},
    {"ce_block_pads_without_command", "<ce>ab</ce>", "  ab  "},
    {"ce_single_sends_command", "</ce>", "[ce]"},
    {"blocks_do_not_nest", "<ce>A<ce>B</ce>C</ce>", "  AB  C[ce]"},
    {"ad_and_ae_pad", "<ad>ab</ad>|<ae>ab</ae>", "    ab|ab    "},
    {"block_cut_to_columns", "<ae>abcdefgh</ae>", "abcdef"},
    {"padding_counts_command_bytes", "<ce><n>a</ce>", "[n+]a "},
    {"ignorar_tags_keeps_raw_content", "<ignorar_tags><n>x</ignorar_tags>", "<n>x"},
    {"drawer_block", "<abre_gaveta>2</abre_gaveta><abre_gaveta>x</abre_gaveta></abre_gaveta>",
     "[gaveta2][gaveta1][gaveta1]"},
    {"cut_tags", "</corte></corte_parcial></corte_total>", "[cut][pcut][cut]"},
    {"zera_and_reset", "</zera></reset>", "[zera][init][zera]"},
    {"lines", "</linha_simples></linha_dupla>", "------======"},
    {"cr_and_lf", "</cr></lf>", "\r \n"},
    {"barcode_normalisation", "<ean8>12a</ean8><upca>123456789012345</upca><inter>123</inter>",
     "[<ean8>:0000012][<upca>:12345678901][<inter>:0123]"},
    {"code39_and_codabar_filters", "<code39>ab-C 9#</code39><codabar>a1:x$E</codabar>",
     "[<code39>:-C 9][<codabar>:a1:$]"},
    {"config_blocks_print_nothing", "<barra_altura>80</barra_altura><logo_kc1>49</logo_kc1>", ""},
    {"empty_text", "", ""},
};

class TagDecoding : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagDecoding, Table)
{
    TZarPosPrinter p;
    RecordingDialect d(&p);
    p.SetModeloExterno(&d);
    // Six columns make the padding easy to count: "ab" leaves four blanks, two on either side when
    // centred. Command bytes count too, so "[n+]a" takes five columns and the one blank left goes
    // to the right.
    p.ColunasFonteNormal = 6;
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao(GetParam().input), GetParam().output);
    // Locals are destroyed in reverse order, so d goes before p; the printer has to let go of the
    // pointer while d still exists.
    p.SetModeloExterno(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Casos, TagDecoding, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TagSwitches, TraduzirTagsOffAndIgnorarTags)
{
    TZarPosPrinter p;
    RecordingDialect d(&p);
    p.SetModeloExterno(&d);
    p.ColunasFonteNormal = 6;
    const std::string text = "<n>x</n><ce>a<n>b</ce>";
    p.SetTraduzirTags(false);
    // With translation off the text comes back byte for byte, tags included.
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao(text), text);
    p.SetTraduzirTags(true);
    // Translation must be on again here, or the text would come back untouched and the second
    // switch would not show.
    p.SetIgnorarTags(true);
    // single tags vanish, blocks keep their raw content (inner tags, no blanks)
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao(text), "xa<n>b");
    // An ignored "<n>" sends no command and also leaves the bold state unset.
    EXPECT_FALSE(p.FonteStatus.Has(ftNegrito));
    p.SetModeloExterno(nullptr);
}

// Checks what the processor reports to the dialect and what it remembers in the printer between
// calls.
TEST(TagSwitches, OnlyTopLevelPiecesAreReportedAndStateFollowsTags)
{
    TZarPosPrinter p;
    RecordingDialect d(&p);
    p.SetModeloExterno(&d);
    p.ColunasFonteNormal = 10;
    // The block's content becomes "b[n+]c", six bytes, so ten columns leave two blanks on either
    // side.
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao("a<n><ce>b<n>c</ce>"), "a[n+]  b[n+]c  ");
    // The "<n>" inside the block is not a piece of its own; it arrives within the finished block.
    // The three pieces joined give the whole output.
    EXPECT_EQ(d.pieces, (std::vector<std::string>{"a", "[n+]", "  b[n+]c  "}));
    // Nothing closed the bold, so the state outlives the call that set it.
    EXPECT_TRUE(p.FonteStatus.Has(ftNegrito));
    p.TagProcessor().DecodificarTagsFormatacao("</ad><c>");
    EXPECT_EQ(p.Alinhamento, alDireita);
    EXPECT_TRUE(p.FonteStatus.Has(ftCondensado));
    p.TagProcessor().DecodificarTagsFormatacao("</fn>");
    // "</fn>" leaves ftNormal alone in the set, so the condensed style set just before is gone.
    EXPECT_EQ(p.FonteStatus, TZarPosFonte{ftNormal});
    p.SetModeloExterno(nullptr);
}

TEST(TagSwitches, UnsupportedTagPrintsNothingAndTouchesNoState)
{
    TZarPosPrinter p;
    RecordingDialect d(&p);
    d.TagsNaoSuportadas = {"</corte_total>", "<n>", "<ce>"};
    p.SetModeloExterno(&d);
    // A value above zero matters: if the unsupported cut still fed its lines, they would show in
    // front of "xy".
    p.LinhasEntreCupons = 3;
    // The unsupported "<ce>" loses its padding but not its content, so "y" still prints.
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao("</corte_total><n>x<ce>y</ce>"), "xy");
    EXPECT_FALSE(p.FonteStatus.Has(ftNegrito));
    // a supported cut feeds LinhasEntreCupons lines first
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao("</corte>"), " \n \n \n[cut]");
    p.SetModeloExterno(nullptr);
}

TEST(TagVocabulary, RegistrationOrderHelpAndRegionTags)
{
    TZarPosPrinter p;
    std::vector<std::string> list;
    p.RetornarTags(list, false);
    // The sum follows the groups in order of registration; the blocks start at index 33. It is an
    // ASSERT because the lines below index into the list.
    ASSERT_EQ(list.size(), 33u + 28 + 3 + 6 + 1 + 7);
    EXPECT_EQ(list.front(), "<e>");
    EXPECT_EQ(list.back(), "<ignorar_tags>");
    // The same vector is passed again and its first entry is the new text, so the call replaces
    // the contents rather than adding to them.
    p.RetornarTags(list, true);
    EXPECT_EQ(list[0], "<e> - Liga Expandido");
    EXPECT_EQ(list[33 + 18], "<qrcode> - Bloco - Cod.Barras QrCode");
    // "<qrcode>" is registered twice; the first wins
    EXPECT_EQ(p.TagProcessor().Tags.AcharTag("<QRCODE>")->Sequencia, 33 + 19);

    TZarTag t;
    // The name is trimmed, lower-cased and given its angle brackets, so "  N " and "<n>" name the
    // same tag.
    t.SetNome("  N ");
    EXPECT_EQ(t.Nome(), "<n>");

    p.EspacoEntreLinhas = 5;
    // Four different numbers reveal the argument order: left, top, height, width. The line spacing
    // is taken from the printer, not from an argument.
    EXPECT_EQ(p.ConfigurarRegiaoModoPagina(1, 2, 3, 4, dirBaixoParaTopo),
              "<mp_direcao>3</mp_direcao><mp_esquerda>1</mp_esquerda><mp_topo>2</mp_topo><mp_altura>3</mp_altura>"
              "<mp_largura>4</mp_largura><mp_espaco>5</mp_espaco></mp_configurar>");
}

TEST(TagPageMode, RegionAndPositionOnEpson)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    const std::string region = p.ConfigurarRegiaoModoPagina(10, 20, 300, 400, dirTopoParaBaixo);
    // Numbers go out low byte first and width before height: 90 01 is 400 and 2C 01 is 300, though
    // the region was given as height 300, width 400. In "5,x" the part that is no number counts as
    // zero, hence 05 00 and then 00 00.
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("<mp>" + region + "<mp_pos>5,x</mp_pos></mp>")),
              Hex(H("1B 4C 1B 54 03 1B 32 1B 57 0A 00 14 00 90 01 2C 01 1B 24 05 00 1D 24 00 00 1B 0C 1B 53")));
    // Closing the block with "</mp>" also ends the printer's page mode state.
    EXPECT_FALSE(p.ModoPagina);
}

// A buffer of three lines: line feeds between them, none after the last;
// PulaLinha adds one.
TEST(TagBuffer, LinesJoinedAndPulaLinha)
{
    for (bool pula : {false, true}) {
        // A new printer per pass gets its own temporary folder, so the second pass cannot read
        // bytes left by the first.
        FilePrinter fp(ppTexto);
        fp.printer.Buffer.Add("a");
        // The plain text model has no bytes for bold, so just the "b" reaches the file.
        fp.printer.Buffer.Add("<n>b");
        fp.printer.Buffer.Add("c");
        fp.printer.Imprimir({}, pula);
        EXPECT_EQ(fp.bytes(), pula ? "a\nb\nc\n" : "a\nb\nc");
        // Printing empties the buffer, so a second call would not repeat the lines.
        EXPECT_EQ(fp.printer.Buffer.Count(), 0);
    }
}

// A 300-character code 128 is cut so that the length byte counts exactly
// the bytes that follow it, subset prefix included.
TEST(TagBarcode, LongCode128LengthByteMatchesBytesSent)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    const std::string cmd = p.TagProcessor().DecodificarTagsFormatacao("<code128>" + std::string(300, '7') + "</code128>");
    const std::string head = H("1D 77 02 1D 68 32 1D 48 00 1D 6B 49");
    // Stops here on a mismatch, since the length byte is looked up right after this header.
    ASSERT_EQ(cmd.substr(0, head.size()), head);
    // char may be signed; without the cast a length of 255 would turn negative and then into a
    // huge size.
    const std::size_t length = static_cast<unsigned char>(cmd[head.size()]);
    EXPECT_EQ(length, cmd.size() - head.size() - 1);
    EXPECT_EQ(cmd.substr(head.size() + 1, 2), "{B");
    // 255 is the most one byte can hold; the two bytes of "{B" take their share, leaving 253 of
    // the 300 digits.
    EXPECT_EQ(length, 255u);
    // Bematech sends no prefix: 255 characters
    p.SetModelo(ppEscBematech);
    // The length byte is read at the same offset as above, which holds as long as both models send
    // headers of equal length.
    const std::string bema = p.TagProcessor().DecodificarTagsFormatacao("<code128>" + std::string(300, '7') + "</code128>");
    EXPECT_EQ(static_cast<unsigned char>(bema[head.size()]), bema.size() - head.size() - 1);
}

} // namespace

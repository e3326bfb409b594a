// The bytes each printer dialect sends for one tagged text, written from the
// dialects' command tables.

#include "module/tests/printer_test_util.h"

#include <gtest/gtest.h>

using namespace zel::printer;
using zel::printer::test::FilePrinter;
using zel::printer::test::H;
using zel::printer::test::Hex;

namespace {

// UTF-8 text with an accented letter ("ç" is 87 in code page 850), bold,
// both cut tags, the drawer, the stored logo, a code 128 and a QR code.
const std::string kInput = "\xC3\xA7<n>b</n>\n</corte></corte_total></abre_gaveta></logo>"
                           "<code128>ABC</code128><qrcode>Q</qrcode>";

struct Golden {
    int modelo;
    const char *bytes;  // hex; empty when `erro` is set
    const char *erro;
};

void PrintTo(const Golden &g, std::ostream *os) { *os << ModeloName(g.modelo); }


// Common pieces of the Epson family.
#define EPSON_INIT "1B 32 1B 74 02 "
#define EPSON_BOLD_B "1B 21 08 62 1B 21 00 0A "
#define EPSON_DRAWER "1B 70 00 32 C8 "
#define EPSON_LOGO "1D 28 4C 06 00 30 45 20 20 01 01 "
#define EPSON_C128 "1D 77 02 1D 68 32 1D 48 00 1D 6B 49 05 7B 42 41 42 43 "
#define EPSON_QR_TAIL "1D 28 6B 03 00 31 43 04 1D 28 6B 03 00 31 45 30 1D 28 6B 04 00 31 50 30 51 1D 28 6B 03 00 31 51 30"
#define EPSON_QR "1D 28 6B 04 00 31 41 32 00 " EPSON_QR_TAIL
#define BEMA_C128 "1D 77 02 1D 68 32 1D 48 00 1D 6B 49 03 41 42 43 "
#define DARUMA_CONFIG "1B C6 " \
    "58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 58 31 " \
    "58 58 58 58 58 58 58 58 58 "

const Golden kGolden[] = {
    // plain text: no commands; barcodes and QR codes as their text
    {ppTexto, "87 62 0A 41 42 43 51", nullptr},
    {ppEscPosEpson,
     EPSON_INIT "87 " EPSON_BOLD_B "1D 56 00 1D 56 00 " EPSON_DRAWER EPSON_LOGO EPSON_C128 EPSON_QR, nullptr},
    {ppEscBematech,
     "1D F9 20 00 1B 32 1B 74 02 87 1B 45 62 1B 46 0A 1B 77 1B 77 1B 76 C8 1C 70 01 00 " BEMA_C128
     "1D 6B 51 00 08 00 01 01 00 51",
     nullptr},
    {ppEscDaruma,
     DARUMA_CONFIG "1B 32 87 1B 45 62 1B 46 0A 1B 6D 1B 6D 1B 70 16 08 16 09 1B 62 05 02 32 00 41 42 43 00 "
                   "1B 81 03 00 04 00 51",
     nullptr},
    {ppEscVox,
     "1D F9 20 00 1B 32 1B 74 02 87 1B 45 62 1B 46 0A 1B 77 1B 77 1B 76 6E C8 1C 70 01 00 " BEMA_C128
     "1D 6F 00 04 00 02 1D 6B 0B 4C 41 2C 51 00",
     nullptr},
    {ppEscDiebold,
     EPSON_INIT "87 " EPSON_BOLD_B "1D 56 00 1D 56 00 " EPSON_DRAWER "1D 30 39 00 " BEMA_C128
     "1B 28 6B 03 00 31 42 30 1B 28 6B 04 00 31 41 32 00 1B 28 6B 03 00 31 43 04 1B 28 6B 03 00 31 45 30 "
     "1B 28 6B 04 00 31 50 30 51 1B 28 6B 03 00 31 51 30",
     nullptr},
    // EpsonP2: no code page command; the cut, drawer, barcode and QR tags print nothing or their text
    {ppEscEpsonP2, "1B 32 87 1B 47 62 1B 48 0A 41 42 43 51", nullptr},
    {ppCustomPos, "", "Custom apenas aceitas KeyCode1=1, KeyCode2=0"},
    {ppEscPosStar,
     "1B 32 1C 2E 1B 74 02 87 " EPSON_BOLD_B "1D 56 00 1D 56 00 10 14 01 00 06 " EPSON_LOGO EPSON_C128 EPSON_QR,
     nullptr},
    {ppEscZJiang, "", "EscZJiang apenas aceitas KeyCode1=1, KeyCode2=0"},
    {ppEscGPrinter,
     EPSON_INIT "87 " EPSON_BOLD_B "1D 56 00 1D 56 00 " EPSON_DRAWER EPSON_LOGO EPSON_C128 EPSON_QR, nullptr},
    {ppEscDatecs, "", "EscDatecs apenas aceitas KeyCode1=1, KeyCode2=0"},
    // Sunmi lists "</logo>" as unsupported and sends QR model 00 00
    {ppEscSunmi,
     "1B 32 1C 2E 1B 74 02 87 " EPSON_BOLD_B "1D 56 00 1D 56 00 " EPSON_DRAWER EPSON_C128
     "1D 28 6B 04 00 31 41 00 00 " EPSON_QR_TAIL,
     nullptr},
};

class DialectGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(DialectGolden, OneTaggedTextOnAFilePort)
{
    const Golden &g = GetParam();
    FilePrinter fp(g.modelo);
    fp.printer.Ativar();
    if (g.erro) {
        try {
            fp.printer.Imprimir(kInput);
            FAIL() << "no exception";
        } catch (const EPosPrinterException &e) {
            EXPECT_EQ(e.what(), std::string(g.erro));
        }
        EXPECT_EQ(fp.bytes(), "") << "nothing is sent when a command fails";
        EXPECT_EQ(fp.printer.Buffer.Count(), 0);
        return;
    }
    fp.printer.Imprimir(kInput);
    EXPECT_EQ(Hex(fp.bytes()), Hex(H(g.bytes))) << ModeloName(g.modelo);
}

INSTANTIATE_TEST_SUITE_P(Modelos, DialectGolden, ::testing::ValuesIn(kGolden),
                         [](const auto &info) { return ModeloName(info.param.modelo); });

// What "</corte>" and "</corte_total>" send with no feed lines, cutting on
// and a full cut configured (the voucher printing's settings).
struct Cut {
    int modelo;
    const char *corte;
    const char *corteTotal;
};

const Cut kCuts[] = {
    {ppTexto, "", ""},
    {ppEscPosEpson, "1D 56 00", "1D 56 00"},
    {ppEscBematech, "1B 77", "1B 77"},
    {ppEscDaruma, "1B 6D", "1B 6D"},
    {ppEscVox, "1B 77", "1B 77"},
    {ppEscDiebold, "1D 56 00", "1D 56 00"},
    {ppEscEpsonP2, "", ""},
    {ppCustomPos, "1B 69", "1B 69"},
    {ppEscPosStar, "1D 56 00", "1D 56 00"},
    {ppEscZJiang, "1D 56 01", "1D 56 01"},
    {ppEscGPrinter, "1D 56 00", "1D 56 00"},
    {ppEscDatecs, "1D 56 00", "1D 56 00"},
    {ppEscSunmi, "1D 56 00", "1D 56 00"},
};

TEST(DialectCuts, CutTagsOfEveryModel)
{
    for (const Cut &c : kCuts) {
        TZarPosPrinter p;
        p.SetModelo(c.modelo);
        EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</corte>")), Hex(H(c.corte))) << ModeloName(c.modelo);
        EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</corte_total>")), Hex(H(c.corteTotal)))
            << ModeloName(c.modelo);
    }
}

TEST(DialectCuts, FeedLinesBeforeTheCutAndCuttingSwitchedOff)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    p.LinhasEntreCupons = 2;
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</corte_parcial>")), Hex(H("20 0A 20 0A 1D 56 01")));
    p.TipoCorte = ctParcial;
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</corte>")), Hex(H("20 0A 20 0A 1D 56 01")));
    p.CortaPapel = false;
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</corte_total>")), Hex(H("20 0A 20 0A")));
    // EpsonP2 lists "</corte_total>" as unsupported: not even the feed lines
    p.SetModelo(ppEscEpsonP2);
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao("</corte_total>"), "");
}

TEST(DialectCommands, SpacingCodePagesDrawersAndBarcodes)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscEpsonP2);
    EXPECT_EQ(Hex(p.PosPrinter().ComandoEspacoEntreLinhas(30)), Hex(H("1B 30 1E")));
    EXPECT_EQ(Hex(p.PosPrinter().ComandoEspacoEntreLinhas(0)), Hex(H("1B 32")));

    p.SetModelo(ppEscPosEpson);
    const std::pair<TZarPosPaginaCodigo, const char *> pages[] = {
        {pc437, "1B 74 00"}, {pc850, "1B 74 02"}, {pc852, "1B 74 12"}, {pc860, "1B 74 03"},
        {pc1252, "1B 74 10"}, {pcNone, ""},      {pcUTF8, ""}};
    for (const auto &[page, bytes] : pages)
        EXPECT_EQ(Hex(p.PosPrinter().ComandoPaginaCodigo(page)), Hex(H(bytes))) << page;
    EXPECT_EQ(Hex(p.PosPrinter().ComandoGaveta(2)), Hex(H("1B 70 01 32 C8")));

    // "<code128c>" with an odd digit count: a "0" in front, digits two by two
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("<code128c>12345</code128c>")),
              Hex(H("1D 77 02 1D 68 32 1D 48 00 1D 6B 49 05 7B 43 01 17 2D")));
    // an ean13 is padded to 12 digits; settings from tags clamp width and height
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao(
                  "<barra_largura>9</barra_largura><barra_altura>300</barra_altura><barra_mostrar>1</barra_mostrar>"
                  "<ean13>78-9</ean13>")),
              Hex(H("1D 77 04 1D 68 FF 1D 48 02 1D 6B 43 0C") + "000000000789"));

    p.SetModelo(ppEscBematech);
    EXPECT_EQ(Hex(p.PosPrinter().ComandoGaveta(2)), Hex(H("1B 80 C8")));
    EXPECT_EQ(Hex(p.PosPrinter().ComandoPaginaCodigo(pc1252)), "");
}

TEST(DialectCommands, LogoKeyCodesAndLegacyForm)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    p.ConfigLogo.KeyCode1 = 10;
    EXPECT_THROW(
        {
            try {
                p.PosPrinter().ComandoLogo();
            } catch (const EPosPrinterException &e) {
                EXPECT_STREQ(e.what(), "KeyCode1 deve estar entre 32 a 126");
                throw;
            }
        },
        EPosPrinterException);
    // KeyCode2 0: the legacy FS p form, a digit character standing for its value
    p.ConfigLogo.KeyCode1 = '1';
    p.ConfigLogo.KeyCode2 = 0;
    p.ConfigLogo.FatorX = 2;
    p.ConfigLogo.FatorY = 2;
    EXPECT_EQ(Hex(p.PosPrinter().ComandoLogo()), Hex(H("1C 70 01 03")));
    p.ConfigLogo.KeyCode1 = 2;
    EXPECT_THROW(p.PosPrinter().ComandoGravarLogoRasterStr(std::string(1, '\x80'), 8, 1), EPosPrinterException);

    // The legacy store: columns of the whole height, filled up to width x rows x 8 bytes
    p.ConfigLogo.KeyCode1 = 1;
    const std::string store = p.PosPrinter().ComandoGravarLogoRasterStr(H("80 01"), 16, 1);
    EXPECT_EQ(Hex(store.substr(0, 7)), Hex(H("1C 71 01 10 00 01 00")));
    ASSERT_EQ(store.size(), 7u + 16 * 1 * 8);
    EXPECT_EQ(static_cast<unsigned char>(store[7]), 0x80);    // column 0, top dot
    EXPECT_EQ(static_cast<unsigned char>(store[7 + 15]), 0x80);  // column 15

    // CustomPos accepts only KeyCode1=1, KeyCode2=0 and then prints the legacy logo
    p.SetModelo(ppCustomPos);
    p.ConfigLogo = {};
    p.ConfigLogo.KeyCode1 = 1;
    p.ConfigLogo.KeyCode2 = 0;
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("</logo>")), Hex(H("1C 70 01 00")));
}

TEST(DialectCommands, ImagesAsColumnsOrRaster)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    // ASCII art: two rows, 10 dots wide
    const std::string art = "<bmp>1000000001\n0100000010</bmp>";
    // KeyCode2 is 32: raster mode, 2 bytes per row
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao(art)),
              Hex(H("1D 28 4C 0E 00 30 70 30 01 01 31 0A 00 02 00 80 40 40 80 1D 28 4C 02 00 30 32")));
    // KeyCode2 0: column mode, spacing 16, one band of 24 rows, a line feed, spacing back
    p.ConfigLogo.KeyCode2 = 0;
    std::string band;
    for (int x = 0; x < 10; ++x) {
        const int top = (x == 0 || x == 9) ? 0x80 : (x == 1 || x == 8) ? 0x40 : 0;
        band += static_cast<char>(top);
        band += std::string(2, '\0');
    }
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao(art)),
              Hex(H("1B 33 10 1B 2A 21 0A 00") + band + H("0A 1B 32")));
    // Star always sends columns, without the line feed after the bands
    p.SetModelo(ppEscPosStar);
    p.ConfigLogo.KeyCode2 = 32;
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao(art)),
              Hex(H("1B 33 10 1B 2A 21 0A 00") + band + H("1B 32")));
}

TEST(DialectCommands, QrCodeSettingsFromTagsAndDarumaLargeData)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao(
                  "<qrcode_tipo>1</qrcode_tipo><qrcode_largura>40</qrcode_largura><qrcode_error>x</qrcode_error>"
                  "<qrcode_error>3</qrcode_error>")),
              "");
    EXPECT_EQ(p.ConfigQRCode.Tipo(), 1);
    EXPECT_EQ(p.ConfigQRCode.LarguraModulo(), 16);
    EXPECT_EQ(p.ConfigQRCode.ErrorLevel(), 3);

    p.SetModelo(ppEscDaruma);
    p.ConfigQRCode = {};
    p.ConfigQRCode.SetLarguraModulo(2);
    const std::string big(300, 'A');
    const std::string cmd = p.PosPrinter().ComandoQrCode(big);
    EXPECT_EQ(Hex(cmd.substr(0, 6)), Hex(H("1B 81 2E 01 04 4D")));  // 302 bytes, size 4, level "M"
    EXPECT_EQ(p.ConfigQRCode.LarguraModulo(), 4);
}

} // namespace

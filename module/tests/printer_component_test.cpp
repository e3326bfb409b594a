// The receipt printer component on file ports: transmissions, the
// initialisation, code pages, literal text, models and the helpers.

#include "module/tests/printer_test_util.h"

#include <gtest/gtest.h>

using namespace zel::printer;
using zel::printer::test::FilePrinter;
using zel::printer::test::H;
using zel::printer::test::Hex;

namespace {

// A 1-bit BMP of 8 x 2 dots: the top row black, the bottom row white.
std::string MonoBmp()
{
    std::string b = H("42 4D 46 00 00 00 00 00 00 00 3E 00 00 00"  // file header, data at 62
                      "28 00 00 00 08 00 00 00 02 00 00 00 01 00 01 00 00 00 00 00"
                      "08 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"
                      "00 00 00 00 FF FF FF 00");  // palette: 0 black, 1 white
    b += H("FF 00 00 00");  // bottom row (stored first): all white
    b += H("00 00 00 00");  // top row: all black
    return b;
}

// Records every transmission and lets it go on to the port.
void RecordTransmissions(TZarPosPrinter &p, std::vector<std::string> &sent)
{
    p.OnEnviarStringDevice = [&sent](const std::string &text, bool &) { sent.push_back(text); };
}

// The voucher printing's settings: one transmission per call, the port
// opened and closed around it, no feed lines, cutting on.
TEST(PrinterVoucherRoad, EpsonAndPlainTextWithLiteralVoucherText)
{
    zel::testing::TempDir dir("zel-printer");
    const std::string bmp = (dir / "logo.bmp").string();
    zel::testing::writeFile(bmp, MonoBmp());
    const std::string literal = "PAGO </abre_gaveta>\n<bmp>" + bmp + "</bmp>";

    struct Case {
        int modelo;
        std::string expected;
    };
    const Case cases[] = {
        {ppEscPosEpson, H("1B 32 1B 74 02") + "Via Cliente" + H("0A 87 C6 0A 1D 56 00 0A") + "PAGO </abre_gaveta>" +
                            H("0A") + "<bmp>" + bmp + "</bmp>" + H("0A 1D 56 00")},
        {ppTexto, "Via Cliente" + H("0A 87 C6 0A 0A") + "PAGO </abre_gaveta>" + H("0A") + "<bmp>" + bmp + "</bmp>" +
                      H("0A")},
    };
    for (const Case &c : cases) {
        FilePrinter fp(ppTexto);
        TZarPosPrinter &p = fp.printer;
        p.SetModelo(c.modelo);
        p.SetIgnorarTags(false);
        p.LinhasEntreCupons = 0;
        p.CortaPapel = true;
        std::vector<std::string> sent;
        RecordTransmissions(p, sent);
        p.Ativar();
        p.Buffer.Add("Via Cliente\r\n\xC3\xA7\xC3\xA3");
        p.Buffer.Add("</corte>");
        p.Buffer.AddLiteral(literal);
        p.Buffer.Add("</corte_total>");
        p.Imprimir();
        p.Desativar();
        EXPECT_EQ(sent.size(), 1u) << ModeloName(c.modelo);
        EXPECT_EQ(Hex(fp.bytes()), Hex(c.expected)) << ModeloName(c.modelo);
        EXPECT_FALSE(p.Device.Ativo()) << "the port is closed after the transmission";
    }
}

TEST(PrinterTransmission, InitialisationOncePerOpeningAndNotDuplicated)
{
    FilePrinter fp(ppEscPosEpson);
    fp.printer.Ativar();
    // the text already holds the initialisation: no second copy
    fp.printer.Imprimir(H("1B 32 1B 74 02") + "a");
    // with the port closed after each transmission, every one is initialised
    fp.printer.Imprimir("b");
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1B 32 1B 74 02") + "a" + H("1B 32 1B 74 02") + "b"));

    // with the port kept open the initialisation goes once
    FilePrinter open(ppEscPosEpson);
    open.printer.ControlePorta = false;
    open.printer.Ativar();
    open.printer.Imprimir("a");
    open.printer.Imprimir("b", false, true, true, 2);
    EXPECT_EQ(Hex(open.bytes()), Hex(H("1B 32 1B 74 02") + "abb"));
    EXPECT_TRUE(open.printer.Inicializada);
    open.printer.Desativar();
    EXPECT_FALSE(open.printer.Inicializada);
}

TEST(PrinterTransmission, InactiveWithoutPortControlRaisesAndClearsBuffer)
{
    FilePrinter fp(ppEscPosEpson);
    fp.printer.ControlePorta = false;
    fp.printer.Buffer.Add("x");
    try {
        fp.printer.Imprimir("y");
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Não está Ativo");
    }
    EXPECT_EQ(fp.printer.Buffer.Count(), 0);
    EXPECT_EQ(fp.bytes(), "");
}

TEST(PrinterTransmission, HookReplacesTransmissionAndBufferEmptiesItself)
{
    FilePrinter fp(ppTexto);
    std::vector<std::string> seen;
    fp.printer.OnEnviarStringDevice = [&seen](const std::string &t, bool &tratado) {
        seen.push_back(t);
        tratado = true;
    };
    fp.printer.LinhasBuffer = 2;
    fp.printer.Buffer.Add("1");
    fp.printer.Buffer.Add("2");
    EXPECT_TRUE(seen.empty());
    fp.printer.Buffer.Add("3");  // more than LinhasBuffer lines: prints itself
    EXPECT_EQ(seen, std::vector<std::string>{"1\n2\n3"});
    EXPECT_EQ(fp.printer.Buffer.Count(), 0);
    EXPECT_EQ(fp.bytes(), "") << "the hook replaced the transmission";
}

TEST(PrinterCodePage, UnmappableBecomesQuestionMarkAndTagsAreNeverConverted)
{
    const std::string text = "\xC3\xA7\xC3\xA3\xE2\x82\xAC";  // ç ã €
    const std::pair<TZarPosPaginaCodigo, std::string> table[] = {
        {pc437, H("87 3F 3F")}, {pc850, H("87 C6 3F")}, {pc852, H("87 3F 3F")}, {pc860, H("87 84 3F")},
        {pc1252, H("E7 E3 80")}, {pcUTF8, text},       {pcNone, "ca?"},
    };
    for (const auto &[page, bytes] : table)
        EXPECT_EQ(Hex(TZarPosPrinter::CodificarPaginaDeCodigo(text, page)), Hex(bytes)) << page;
    // pcNone: control bytes other than BS, LF and CR become blanks; broken UTF-8 becomes "?"
    EXPECT_EQ(TZarPosPrinter::CodificarPaginaDeCodigo("a\x01\x08\x0A\x0D\x1B" "b\xC3", pcNone), "a \x08\n\r b?");

    // Bematech's initialisation and drawer carry bytes above 7F: they leave untouched
    FilePrinter fp(ppEscBematech);
    fp.printer.Imprimir("\xC3\xA7</abre_gaveta>");
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1D F9 20 00 1B 32 1B 74 02 87 1B 76 C8")));
    // without conversion the UTF-8 bytes go as they are
    FilePrinter raw(ppTexto);
    raw.printer.Imprimir("\xC3\xA7", false, true, false);
    EXPECT_EQ(raw.bytes(), "\xC3\xA7");
}

TEST(PrinterModel, OrdinalsOtherNumbersAndExternalModel)
{
    TZarPosPrinter p;
    EXPECT_EQ(p.Modelo(), ppTexto);
    p.SetModelo(ppEscVox);
    EXPECT_EQ(p.PosPrinter().ModeloStr, "EscElgin");
    p.SetModelo(99);
    EXPECT_EQ(p.Modelo(), 99);
    EXPECT_EQ(p.PosPrinter().ModeloStr, "Texto");
    try {
        p.SetModelo(ppExterno);
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Nenhum Modelo Externo atribuído");
    }
    TZarEscPosEpson external(&p);
    p.SetModeloExterno(&external);
    EXPECT_EQ(p.Modelo(), ppExterno);
    EXPECT_EQ(&p.PosPrinter(), &external);
    p.SetModelo(ppEscBematech);  // leaving the external model does not free it
    EXPECT_EQ(external.ModeloStr, "EscPosEpson");
    p.SetModelo(ppExterno);
    EXPECT_EQ(&p.PosPrinter(), &external);
    p.SetModeloExterno(nullptr);
    EXPECT_EQ(p.Modelo(), ppTexto);
}

TEST(PrinterHelpers, ColumnsHeightsAndQrSizes)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    EXPECT_EQ(p.ColunasFonteCondensada(), 64);
    EXPECT_EQ(p.ColunasFonteExpandida(), 24);
    p.TagProcessor().DecodificarTagsFormatacao("<c>");
    EXPECT_EQ(p.Colunas(), 64);
    p.SetModelo(ppEscDaruma);
    EXPECT_EQ(p.ColunasFonteCondensada(), 57);
    p.SetModelo(ppTexto);
    EXPECT_EQ(p.ColunasFonteCondensada(), 48);

    EXPECT_EQ(p.CalcularAlturaTexto(3), 3 * 62);
    EXPECT_EQ(p.CalcularLinhasAltura(5), 2);  // 2.5 rounds to the even 2
    EXPECT_EQ(p.CalcularLinhasAltura(7), 4);  // 3.5 rounds to the even 4
    p.EspacoEntreLinhas = 8;
    EXPECT_EQ(p.CalcularAlturaTexto(2), 20);

    const std::pair<std::size_t, int> qr[] = {{0, 248},   {19, 248},  {20, 280},  {60, 312},
                                              {61, 344},  {220, 472}, {310, 536}, {599, 696}};
    for (const auto &[length, height] : qr)
        EXPECT_EQ(TZarPosPrinter::CalcularAlturaQRCodeAlfaNumM(std::string(length, 'x')), height) << length;
    try {
        TZarPosPrinter::CalcularAlturaQRCodeAlfaNumM(std::string(600, 'x'));
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "QRCode muito grande");
    }
}

TEST(PrinterImages, FilesStreamsAndBase64)
{
    zel::testing::TempDir dir("zel-printer");
    const std::string bmp = (dir / "logo.bmp").string();
    zel::testing::writeFile(bmp, MonoBmp());
    zel::testing::writeFile(dir / "texto.bmp", "not a bitmap at all, but long enough to be read");
    EXPECT_TRUE(TZarPosPrinter::ValidaLogoBmp("  " + bmp + " "));
    EXPECT_FALSE(TZarPosPrinter::ValidaLogoBmp((dir / "texto.bmp").string()));
    EXPECT_FALSE(TZarPosPrinter::ValidaLogoBmp((dir / "falta.bmp").string()));

    // raster form (KeyCode2 32): one byte per row, top row black
    const std::string raster = H("1D 28 4C 0C 00 30 70 30 01 01 31 08 00 02 00 FF 00 1D 28 4C 02 00 30 32");
    FilePrinter fp(ppEscPosEpson);
    fp.printer.ImprimirImagemArquivo((dir / "texto.bmp").string());  // invalid: only logged
    EXPECT_EQ(fp.bytes(), "");
    fp.printer.ImprimirImagemArquivo(bmp);
    fp.printer.ImprimirImagemStream(MonoBmp());
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1B 32 1B 74 02") + raster + H("1B 32 1B 74 02") + raster));

    // a "<bmp>" block: Base64 of a BMP, a file path, a missing file
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    const std::string b64 = "Qk1GAAAAAAAAAD4AAAAoAAAACAAAAAIAAAABAAEAAAAAAAgAAAAAAAAAAAAAAAIAAAAAAAAAAAAAAP///wD/AAAAAAAAAA==";
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("<bmp>" + b64 + "</bmp>")), Hex(raster));
    EXPECT_EQ(Hex(p.TagProcessor().DecodificarTagsFormatacao("<bmp> " + bmp + " </bmp>")), Hex(raster));
    EXPECT_EQ(p.TagProcessor().DecodificarTagsFormatacao("<bmp>  </bmp>"), "");
    const std::string missing = (dir / "falta.bmp").string();
    try {
        p.TagProcessor().DecodificarTagsFormatacao("<bmp>" + missing + "</bmp>");
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_EQ(e.what(), "Arquivo: " + missing + " não encontrado");
    }
}

TEST(PrinterPorts, WriteOnlyPortsAndLibraryPorts)
{
    FilePrinter fp(ppEscPosEpson);
    EXPECT_EQ(fp.printer.LerStatusImpressora(3), TZarPosPrinterStatus{stApenasEscrita});
    EXPECT_EQ(fp.printer.TemGuilhotina(), -1);
    EXPECT_EQ(fp.printer.TemCheque(), -1);
    EXPECT_EQ(fp.printer.TemAutenticacao(), -1);
    EXPECT_EQ(fp.printer.TemMICR(), -1);
    try {
        fp.printer.LerInfoImpressora();
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Leitura de Informações não disponível na porta: File");
    }
    // VerificarImpressora never blocks a write-only port
    fp.printer.VerificarImpressora = true;
    fp.printer.Imprimir("x");
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1B 32 1B 74 02") + "x"));

    // No maker's library beside the test program: "DLL" finds none, and a
    // named brand fails to load its library.
    TZarPosPrinter dll;
    dll.SetPorta("DLL");
    try {
        dll.Ativar();
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Nenhuma biblioteca de modo USB encontrada");
    }
    EXPECT_FALSE(dll.Ativo());
    dll.SetPorta("DLL:epson");
    try {
        dll.Ativar();
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao carregar a função: IniciaPorta na Biblioteca: /", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(dll.Ativo());
}

TEST(PrinterCommands, ZerarAndResetStateAndTheLog)
{
    FilePrinter fp(ppEscPosEpson);
    const std::string log = (fp.dir / "pos.log").string();
    fp.printer.ArqLOG = log;
    std::vector<std::string> hooked;
    fp.printer.OnGravarLog = [&hooked](const std::string &line, bool &tratado) {
        hooked.push_back(line);
        tratado = line.rfind("TX", 0) == 0;  // the hook keeps some lines to itself
    };
    fp.printer.TagProcessor().DecodificarTagsFormatacao("<n></fb><e>");
    fp.printer.Reset();
    EXPECT_EQ(fp.printer.FonteStatus, (TZarPosFonte{ftNormal, ftFonteB}));
    EXPECT_FALSE(fp.printer.Inicializada);
    fp.printer.TagProcessor().DecodificarTagsFormatacao("<n>");
    fp.printer.Zerar();
    EXPECT_EQ(fp.printer.FonteStatus, TZarPosFonte{ftNormal});
    // a reset alone is not initialised; Zerar initialises after its reset
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1B 40 1B 40 1B 32 1B 74 02")));

    const std::string text = zel::testing::readFile(log);
    EXPECT_NE(text.find(" - Reset\r\n"), std::string::npos);
    EXPECT_NE(text.find(" - Zerar\r\n"), std::string::npos);
    EXPECT_NE(text.find("TraduzirTag(<n>) -> [ESC]![BS]\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("-- ", 0), 0u) << "lines carry their time";
    EXPECT_FALSE(hooked.empty());
}

TEST(PrinterCommands, TagListPrintsItsOwnTagsAsText)
{
    FilePrinter fp(ppEscPosEpson);
    fp.printer.ImprimirTags();
    const std::string out = fp.bytes();
    // reset with the initialisation (so no second copy in front), condensed,
    // the list undecoded, a full cut
    EXPECT_EQ(Hex(out.substr(0, 11)), Hex(H("1B 40 1B 32 1B 74 02 1B 21 01 0A")));
    EXPECT_NE(out.find("\n<e> - Liga Expandido\n"), std::string::npos);
    EXPECT_NE(out.find("\n<bmp> - Bloco - Imprime Imagem BMP"), std::string::npos);
    EXPECT_EQ(Hex(out.substr(out.size() - 4)), Hex(H("0A 1D 56 00")));
}

TEST(PrinterCommands, CutDrawerAndFeedThroughTheCommandPath)
{
    FilePrinter fp(ppEscPosEpson);
    std::vector<int> waits;
    fp.printer.Aguardar = [&waits](int ms) { waits.push_back(ms); };
    fp.printer.Buffer.Add("linha");
    fp.printer.CortarPapel(true);  // prints the buffer first
    fp.printer.AbrirGaveta(2);
    fp.printer.LinhasEntreCupons = 2;
    fp.printer.PularLinhas();
    EXPECT_EQ(Hex(fp.bytes()), Hex(H("1B 32 1B 74 02") + "linha" + H("1B 32 1B 74 02 1D 56 01") +
                                   H("1B 32 1B 74 02 1B 70 01 32 C8") + H("1B 32 1B 74 02 20 0A 20 0A")));
    EXPECT_EQ(waits, (std::vector<int>{500, 500}));
}

} // namespace

/*
 * Builds the command bytes for three receipt printer families and interprets their replies. Each
 * constructor fills the table of fixed commands used by the base class, and the overrides build
 * those that depend on PosPrinter's settings, returning bytes without sending them. The status and
 * information readers, and Daruma's Configurar, do exchange data with the device. Elgin derives
 * from Bematech and replaces the drawer, QR code and status parts. Configurar should come before
 * ComandoInicializa, which otherwise puts a default configuration in front.
 */
#include "module/printer/pos_printer.h"
#include "module/printer/pos_printer_class.h"

#include <algorithm>
#include <cctype>

namespace zel::printer {

namespace {

// Bit 0 is the lowest. An index past the end reads as a clear bit, so callers that test for a
// clear bit have to check the reply's length first.
bool Bit(const std::string &reply, std::size_t index, int bit)
{
    return index < reply.size() && (static_cast<unsigned char>(reply[index]) >> bit) & 1;
}

// Gives 0 to 3: 1 for double width, 2 for double height, 3 for both. Factors of 0 and 1 both mean
// normal size.
int LogoFactor(const TZarConfigLogo &l)
{
    return (l.FatorX > 1 ? 1 : 0) + (l.FatorY > 1 ? 2 : 0);
}

// Accepts a key code as a character or a number: '5' and 5 both give 5.
int DigitValue(int keyCode)
{
    return keyCode >= '0' && keyCode <= '9' ? keyCode - '0' : keyCode;
}

// The Epson column image: line spacing 16, bands of 24 rows, each band
// followed by a line feed, then the component's spacing again.
std::string ColumnImage(TZarPosPrinterClass &d, const std::string &raster, int w, int h)
{
    RasterImage img{w, h, raster};
    std::string out = d.ComandoEspacoEntreLinhas(16);
    // A height of 50 gives three bands, starting at rows 0, 24 and 48; the last one holds two
    // image rows.
    for (int band = 0; band * 24 < h; ++band)
        out += B({0x1B, '*', 0x21}) + LE16(w) + RasterToColumnBand(img, band) + "\x0A";
    return out + d.ComandoEspacoEntreLinhas(d.PosPrinter->EspacoEntreLinhas);
}

std::string LegacyStoreBytes(const std::string &raster, int w, int h)
{
    RasterImage img{w, h, raster};
    const int rows = (h + 7) / 8;
    std::string data = RasterToColumns(img);
    // The header tells the printer how many data bytes follow, so short data is filled up with
    // zeros; otherwise the printer would take later commands as picture data. With w 2 and h 9
    // there are 2 rows and 32 bytes.
    const std::size_t total = static_cast<std::size_t>(w) * static_cast<std::size_t>(rows) * 8;
    if (data.size() < total)
        data.append(total - data.size(), '\0');
    return B({0x1C, 0x71, 0x01}) + LE16(w) + LE16(rows) + data;
}

} // namespace

// ---- Bematech ---------------------------------------------------------------

TZarEscBematech::TZarEscBematech(TZarPosPrinter *owner) : TZarPosPrinterClass(owner)
{
    ModeloStr = "EscBematech";
    Cmd.Zera = B({0x1B, 0x40});
    Cmd.EspacoEntreLinhasPadrao = B({0x1B, 0x32});
    Cmd.EspacoEntreLinhas = B({0x1B, 0x33});
    Cmd.LigaNegrito = B({0x1B, 0x45});
    Cmd.DesligaNegrito = B({0x1B, 0x46});
    Cmd.LigaExpandido = B({0x1B, 0x57, 0x01});
    Cmd.DesligaExpandido = B({0x1B, 0x57, 0x00});
    Cmd.LigaAlturaDupla = B({0x1B, 0x64, 0x01});
    Cmd.DesligaAlturaDupla = B({0x1B, 0x64, 0x00});
    Cmd.LigaSublinhado = B({0x1B, 0x2D, 0x01});
    Cmd.DesligaSublinhado = B({0x1B, 0x2D, 0x00});
    Cmd.LigaItalico = B({0x1B, 0x34});
    Cmd.DesligaItalico = B({0x1B, 0x35});
    Cmd.LigaCondensado = B({0x1B, 0x0F});
    Cmd.DesligaCondensado = B({0x1B, 0x48});
    Cmd.AlinhadoEsquerda = B({0x1B, 0x61, 0x00});
    Cmd.AlinhadoCentro = B({0x1B, 0x61, 0x01});
    Cmd.AlinhadoDireita = B({0x1B, 0x61, 0x02});
    Cmd.CorteTotal = B({0x1B, 0x77});
    Cmd.CorteParcial = B({0x1B, 0x6D});
    // Besides resetting the print mode, this ends condensed and italic with the same bytes as
    // DesligaCondensado and DesligaItalico.
    Cmd.FonteNormal = B({0x1B, 0x21, 0x00, 0x1B, 0x48, 0x1B, 0x35});
    // Fonts A and B are condensed mode off and on, so choosing a font also changes the condensed
    // state.
    Cmd.FonteA = B({0x1B, 0x48});
    Cmd.FonteB = B({0x1B, 0x0F});
    Cmd.Beep = B({0x1B, 0x28, 0x41, 0x04, 0x00, 0x01, 0x02, 0x01, 0x00});
    TagsNaoSuportadas = {"<msi>", "<code128c>", "<mp>"};
}

std::string TZarEscBematech::ComandoInicializa()
{
    return B({0x1D, 0xF9, 0x20, 0x00}) + TZarPosPrinterClass::ComandoInicializa();
}

// A page without an entry yields no bytes, which leaves the printer on whatever page it had.
std::string TZarEscBematech::ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo)
{
    switch (APagCodigo) {
    case pc437: return B({0x1B, 't', 3});
    case pc850: return B({0x1B, 't', 2});
    case pc860: return B({0x1B, 't', 4});
    case pcUTF8: return B({0x1B, 't', 8});
    default: return {};
    }
}

std::string TZarEscBematech::ComandoCodBarras(const std::string &ATag, const std::string &ACodigo)
{
    // The three Code 128 variants are sent as plain <code128>; other tags go through unchanged.
    const bool c128 = ATag == "<code128a>" || ATag == "<code128b>" || ATag == "<code128c>";
    return EpsonBarcode(PosPrinter->ConfigBarras, c128 ? "<code128>" : ATag, ACodigo, false);
}

std::string TZarEscBematech::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    // The module width is doubled, so a setting of 4 is sent as 8. The text's length goes ahead of
    // it in two bytes.
    return B({0x1D, 'k', 'Q', q.ErrorLevel(), 2 * q.LarguraModulo(), 0x00, 0x01}) +
           LE16(static_cast<int>(ACodigo.size())) + ACodigo;
}

std::string TZarEscBematech::ComandoGaveta(int NumGaveta)
{
    const auto &g = PosPrinter->ConfigGaveta;
    // The command has room for one time, so the longer of the two is used: 50 on and 200 off sends
    // 200. Drawer numbers of 1 and below open the first drawer, higher ones the second.
    const int t = std::max(g.TempoON, g.TempoOFF);
    return NumGaveta <= 1 ? B({0x1B, 'v', t}) : B({0x1B, 0x80, t});
}

std::string TZarEscBematech::ComandoLogo()
{
    const auto &l = PosPrinter->ConfigLogo;
    int n;
    // Two key codes form a decimal number when both are digit characters: '1' and '2' give 12. If
    // either is not, logo 1 is used.
    if (l.KeyCode2 != 0) {
        n = std::isdigit(l.KeyCode1) && std::isdigit(l.KeyCode2) ? (l.KeyCode1 - '0') * 10 + (l.KeyCode2 - '0') : 1;
    } else {
        n = DigitValue(l.KeyCode1);
    }
    return B({0x1C, 'p', n, LogoFactor(l)});
}

std::string TZarEscBematech::ComandoGravarLogoRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    const auto &l = PosPrinter->ConfigLogo;
    // There is a single place to store a logo. KeyCode1 must be the number 1 here; the character
    // '1', which ComandoLogo accepts, is refused.
    if (l.KeyCode1 != 1 || l.KeyCode2 != 0)
        throw EPosPrinterException("Bematech apenas aceitas KeyCode1=1, KeyCode2=0");
    return LegacyStoreBytes(RasterStr, AWidth, AHeight);
}

std::string TZarEscBematech::ComandoApagarLogo()
{
    // Erasing overwrites the stored logo with a blank one-dot image, so the key code check above,
    // and its exception, apply here too.
    return ComandoGravarLogoRasterStr(std::string(1, '\0'), 1, 1);
}

std::string TZarEscBematech::ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    return ColumnImage(*this, RasterStr, AWidth, AHeight);
}

void TZarEscBematech::LerStatus(TZarPosPrinterStatus &AStatus)
{
    try {
        const std::string r = PosPrinter->TxRx(B({0x1D, 0xF8, '1'}), 5);
        // The drawer and cover tests look for clear bits, so without this check an empty reply
        // would report both as open. The exception is caught below and becomes stErroLeitura. A
        // second byte of 0x90 sets no state.
        if (r.size() < 2)
            throw EPosPrinterException("Leitura Status, retorno inválido");
        if (Bit(r, 0, 2)) AStatus.Include(stImprimindo);
        if (Bit(r, 0, 3)) AStatus.Include(stOffLine);
        if (Bit(r, 0, 4)) AStatus.Include(stImprimindo);
        if (Bit(r, 1, 1)) AStatus.Include(stPoucoPapel);
        if (Bit(r, 1, 2)) AStatus.Include(stSemPapel);
        if (!Bit(r, 1, 4)) AStatus.Include(stGavetaAberta);
        if (Bit(r, 1, 5)) AStatus.Include(stSemPapel);
        if (Bit(r, 1, 6)) AStatus.Include(stErro);
        if (!Bit(r, 1, 7)) AStatus.Include(stTampaAberta);
    } catch (const std::exception &e) {
        PosPrinter->GravarLog("LerStatus: " + std::string(e.what()));
        AStatus.Include(stErroLeitura);
    }
}

std::string TZarEscBematech::LerInfo()
{
    Info.clear();
    AddInfo("Modelo", PosPrinter->TxRx(B({0x1D, 0xF9, 0x27, 0x00}), 10));
    AddInfo("Serial", PosPrinter->TxRx(B({0x1D, 0xF9, 0x27, 0x01}), 10));
    AddInfo("Firmware", PosPrinter->TxRx(B({0x1D, 0xF9, 0x27, 0x03}), 3));
    const std::string s = PosPrinter->TxRx(B({0x1D, 0xF8, '1'}), 5);
    // The cutter is reported when the third byte arrived and its bit 2 is clear; a shorter reply
    // counts as no cutter.
    AddInfo("Guilhotina", s.size() >= 3 && !Bit(s, 2, 2));
    return JoinInfo(Info);
}

// ---- Elgin ------------------------------------------------------------------

TZarEscElgin::TZarEscElgin(TZarPosPrinter *owner) : TZarEscBematech(owner)
{
    // The name is all that changes; the command table and the unsupported tags remain those set by
    // the Bematech constructor.
    ModeloStr = "EscElgin";
}

std::string TZarEscElgin::ComandoGaveta(int)
{
    // The drawer number is ignored, so each drawer gets the same command.
    const auto &g = PosPrinter->ConfigGaveta;
    return B({0x1B, 'v', 'n', std::max(g.TempoON, g.TempoOFF)});
}

std::string TZarEscElgin::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    const int e = q.ErrorLevel();
    // Level 0, or a value outside 1 to 3, becomes 'L'.
    const char level = e == 1 ? 'M' : e == 2 ? 'Q' : e == 3 ? 'H' : 'L';
    // No length is sent; the closing zero byte marks the end of the text.
    return B({0x1D, 'o', 0x00, q.LarguraModulo(), 0x00, q.Tipo()}) + B({0x1D, 'k', 0x0B}) + chr(level) + "A," +
           ACodigo + chr(0);
}

void TZarEscElgin::LerStatus(TZarPosPrinterStatus &AStatus)
{
    try {
        const std::string r = PosPrinter->TxRx(B({0x05}), 1);
        // Silence leaves AStatus untouched and is not a read error, unlike in the Bematech
        // version. A reply of 0x09 sets no state, since bits 0 and 3 are tested inverted.
        if (r.empty())
            return;
        if (!Bit(r, 0, 0)) AStatus.Include(stOffLine);
        if (Bit(r, 0, 1)) AStatus.Include(stSemPapel);
        if (Bit(r, 0, 2)) AStatus.Include(stGavetaAberta);
        if (!Bit(r, 0, 3)) AStatus.Include(stTampaAberta);
        if (Bit(r, 0, 4)) AStatus.Include(stPoucoPapel);
    } catch (const std::exception &e) {
        PosPrinter->GravarLog("LerStatus: " + std::string(e.what()));
        AStatus.Include(stErroLeitura);
    }
}

// ---- Daruma -----------------------------------------------------------------

TZarEscDaruma::TZarEscDaruma(TZarPosPrinter *owner) : TZarPosPrinterClass(owner)
{
    ModeloStr = "EscDaruma";
    Cmd.Zera = B({0x1B, 0x40});
    Cmd.EspacoEntreLinhasPadrao = B({0x1B, 0x32});
    Cmd.EspacoEntreLinhas = B({0x1B, 0x33});
    Cmd.FonteNormal = B({0x1B, 0x21, 0x00, 0x12});
    Cmd.FonteA = B({0x14});
    Cmd.FonteB = B({0x1B, 0x0F});
    Cmd.LigaNegrito = B({0x1B, 0x45});
    Cmd.DesligaNegrito = B({0x1B, 0x46});
    Cmd.LigaExpandido = B({0x1B, 0x57, 0x01});
    Cmd.DesligaExpandido = B({0x1B, 0x57, 0x00});
    Cmd.LigaAlturaDupla = B({0x1B, 0x77, 0x01});
    Cmd.DesligaAlturaDupla = B({0x1B, 0x77, 0x00});
    Cmd.LigaSublinhado = B({0x1B, 0x2D, 0x01});
    Cmd.DesligaSublinhado = B({0x1B, 0x2D, 0x00});
    Cmd.LigaItalico = B({0x1B, 0x34, 0x01});
    Cmd.DesligaItalico = B({0x1B, 0x34, 0x00});
    Cmd.LigaCondensado = B({0x1B, 0x0F});
    Cmd.DesligaCondensado = B({0x12});
    Cmd.AlinhadoEsquerda = B({0x1B, 0x6A, 0x00});
    Cmd.AlinhadoCentro = B({0x1B, 0x6A, 0x01});
    Cmd.AlinhadoDireita = B({0x1B, 0x6A, 0x02});
    // Full and partial cut share the same bytes, so both requests have the same result.
    Cmd.CorteTotal = B({0x1B, 0x6D});
    Cmd.CorteParcial = B({0x1B, 0x6D});
    Cmd.Beep = B({0x07});
    // Matches mode '1', which ComandoInicializa sends while the model has not been determined.
    RazaoColunaFonte.Condensada = 0.8421;
    TagsNaoSuportadas = {"<code128c>", "<mp>"};
}

std::string TZarEscDaruma::ComandoConfiguracao(char modo) const
{
    // Forty characters follow the command, and the 31st carries the mode. The count must stay at
    // 30 + 1 + 9 for it to land there.
    return B({0x1B, 0xC6}) + std::string(30, 'X') + modo + std::string(9, 'X');
}

void TZarEscDaruma::Configurar()
{
    // On other connection types nothing is queried, so the column count and the default
    // configuration stay as they are.
    const auto type = PosPrinter->Device.DeviceType();
    if (type != device::dtSerial && type != device::dtTCP && type != device::dtHook)
        return;
    LerInfo();
    const std::string colunas = InfoValue("Colunas");
    // LerInfo stores 52, 34 or 48 here or no entry at all, so stoi is given digits.
    if (!colunas.empty())
        PosPrinter->ColunasFonteNormal = std::stoi(colunas);
    const std::string modelo = InfoValue("Modelo");
    long numero = 0;
    // At most nine digits are accepted, which keeps stol within range.
    bool isNumber = !modelo.empty() && modelo.size() < 10;
    for (char c : modelo)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            isNumber = false;
    if (isNumber)
        numero = std::stol(modelo);
    char modo = '0';
    // Model 20000 takes mode '1' and ratio 0.8421; 20001, an empty reply or one with letters takes
    // mode '0' and 0.75.
    if (isNumber && numero < 20001) {
        RazaoColunaFonte.Condensada = 0.8421;
        modo = '1';
    } else {
        RazaoColunaFonte.Condensada = 0.75;
    }
    PosPrinter->Device.EnviaString(ComandoConfiguracao(modo));
    // Set after the send, so if that throws, ComandoInicializa goes on adding its default
    // configuration.
    m_configurado = true;
}

std::string TZarEscDaruma::ComandoInicializa()
{
    std::string out = TZarPosPrinterClass::ComandoInicializa();
    if (!m_configurado)
        out = ComandoConfiguracao('1') + out;
    return out;
}

std::string TZarEscDaruma::ComandoCodBarras(const std::string &ATag, const std::string &ACodigo)
{
    int t = 0;
    if (ATag == "<ean13>") t = 1;
    else if (ATag == "<ean8>") t = 2;
    else if (ATag == "<std>") t = 3;
    else if (ATag == "<inter>") t = 4;
    else if (ATag == "<code128>" || ATag == "<code128a>" || ATag == "<code128b>" || ATag == "<code128c>") t = 5;
    else if (ATag == "<code39>") t = 6;
    else if (ATag == "<code93>") t = 7;
    else if (ATag == "<upca>") t = 8;
    else if (ATag == "<codabar>") t = 9;
    else if (ATag == "<msi>") t = 10;
    else if (ATag == "<code11>") t = 11;
    else return ACodigo;
    const auto &c = PosPrinter->ConfigBarras;
    // Zero asks for the default, 2 wide and 50 high. Other values are held in range: a width of 9
    // becomes 5, a height of 20 becomes 50.
    const int w = c.LarguraLinha == 0 ? 2 : std::clamp(c.LarguraLinha, 2, 5);
    const int h = c.Altura == 0 ? 50 : std::clamp(c.Altura, 50, 200);
    return B({0x1B, 'b', t, w, h, c.MostrarCodigo ? 1 : 0}) + ACodigo + chr(0);
}

std::string TZarEscDaruma::ComandoQrCode(const std::string &ACodigo)
{
    auto &q = PosPrinter->ConfigQRCode;
    int e = q.ErrorLevel();
    // Above 256 bytes the modules are at least 4 wide and the error level at least 1. The width is
    // written back to the shared settings and so holds for later codes; the level is changed in
    // the local copy.
    if (ACodigo.size() > 256) {
        if (q.LarguraModulo() < 4)
            q.SetLarguraModulo(4);
        if (e == 0)
            e = 1;
    }
    const int size = std::clamp(q.LarguraModulo(), 3, 7);
    const int level = e == 1 ? 'M' : e == 2 ? 'Q' : e == 3 ? 'H' : 0;
    // The length also counts the size and level bytes: 300 characters are announced as 302.
    return B({0x1B, 0x81}) + LE16(static_cast<int>(ACodigo.size()) + 2) + chr(size) + chr(level) + ACodigo;
}

std::string TZarEscDaruma::ComandoLogo()
{
    return B({0x16, 0x08, 0x16, 0x09});
}

std::string TZarEscDaruma::ComandoGaveta(int)
{
    return B({0x1B, 'p'});
}

void TZarEscDaruma::LerStatus(TZarPosPrinterStatus &AStatus)
{
    try {
        std::string r = PosPrinter->TxRx(B({0x05}), 1);
        if (!r.empty()) {
            if (Bit(r, 0, 0)) AStatus.Include(stImprimindo);
            if (Bit(r, 0, 3)) AStatus.Include(stErro);
            if (!Bit(r, 0, 4)) AStatus.Include(stOffLine);
            if (Bit(r, 0, 5)) AStatus.Include(stSemPapel);
            if (Bit(r, 0, 7)) AStatus.Include(stTampaAberta);
        }
        // A second query adds to the same set, so a state found by either reply is kept. An empty
        // reply skips its own group and does not stop the other.
        r = PosPrinter->TxRx(B({0x1D, 0x05}), 1);
        if (!r.empty()) {
            if (Bit(r, 0, 0)) AStatus.Include(stPoucoPapel);
            if (Bit(r, 0, 1)) AStatus.Include(stSemPapel);
            if (Bit(r, 0, 3)) AStatus.Include(stOffLine);
            if (!Bit(r, 0, 4)) AStatus.Include(stTampaAberta);
            if (Bit(r, 0, 6)) AStatus.Include(stErro);
            if (Bit(r, 0, 7)) AStatus.Include(stGavetaAberta);
        }
    } catch (const std::exception &e) {
        PosPrinter->GravarLog("LerStatus: " + std::string(e.what()));
        AStatus.Include(stErroLeitura);
    }
}

std::string TZarEscDaruma::LerInfo()
{
    Info.clear();
    AddInfo("Fabricante", std::string("Daruma"));
    AddInfo("Firmware", PosPrinter->TxRx(B({0x1B, 0xC7}), 13, 0, true));
    AddInfo("Modelo", PosPrinter->TxRx(B({0x1B, 0xC3}), 13, 0, true));
    const std::string e5 = PosPrinter->TxRx(B({0x1B, 0xE5}), 13, 0, true);
    // Takes positions counted from 1 and gives a zero character beyond the reply's end.
    auto at = [&](std::size_t oneBased) { return oneBased <= e5.size() ? e5[oneBased - 1] : '\0'; };
    if (e5.size() >= 9)
        AddInfo("Guilhotina", std::string(1, at(9)));
    // '1' means 52 columns, '2' means 34 and other values 48. A reply under 12 bytes adds no
    // entry, and Configurar then keeps the current column count.
    if (e5.size() >= 12)
        AddInfo("Colunas", std::string(at(12) == '1' ? "52" : at(12) == '2' ? "34" : "48"));
    if (e5.size() >= 40)
        AddInfo("CodPage", std::string(1, at(40)));
    return JoinInfo(Info);
}

} // namespace zel::printer

/*
 * Builds the byte strings of the receipt printer dialects and decodes the replies to status and
 * information requests. The base class gives plain text fallbacks over a table of fixed commands,
 * Cmd; the Epson class fills that table and computes the rest, and the other dialects except
 * EpsonP2 derive from it and replace what differs. Command methods return bytes for the caller to
 * send, while LerStatus and LerInfo talk to the printer at once through the owner's TxRx. Settings
 * and the current font state are read from the owning printer at each call, so they must be set
 * before a command is asked for.
 */
#include "module/printer/pos_printer_class.h"

#include "common/util/text.h"

#include "module/printer/pos_printer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::printer {

namespace {

// Bits count from 0 at the low end: for 0x12, bit 1 is set and bit 2 is not. A missing byte reads
// as a clear bit, so where a clear bit has a meaning the caller must first check that the reply is
// not empty.
bool Bit(const std::string &reply, std::size_t index, int bit)
{
    return index < reply.size() && (static_cast<unsigned char>(reply[index]) >> bit) & 1;
}

// Binary mode keeps the image bytes unchanged on Windows. A file that cannot be opened gives an
// empty string and no error here.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// ---- plain text base ------------------------------------------------------

TZarPosPrinterClass::TZarPosPrinterClass(TZarPosPrinter *owner) : PosPrinter(owner) {}

bool TZarPosPrinterClass::TagNaoSuportada(const std::string &tag) const
{
    return std::find(TagsNaoSuportadas.begin(), TagsNaoSuportadas.end(), tag) != TagsNaoSuportadas.end();
}

// Finds the first "key=value" line. The size test keeps the index in range and the "=" test stops
// a key from matching a longer one that begins with it. Leading spaces count, so " MICR" must be
// asked for with its space.
std::string TZarPosPrinterClass::InfoValue(const std::string &key) const
{
    for (const auto &line : Info)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return {};
}

// Removes one leading ":" or "_" from the reply, so "_EPSON" is kept as "EPSON". An empty value
// adds no line at all, unlike the bool overload, which writes "1" or "0" in every case.
void TZarPosPrinterClass::AddInfo(const std::string &key, const std::string &value)
{
    std::string v = Trim(value);
    if (!v.empty() && (v.front() == ':' || v.front() == '_'))
        v.erase(0, 1);
    if (!v.empty())
        Info.push_back(key + "=" + v);
}

void TZarPosPrinterClass::AddInfo(const std::string &key, bool value)
{
    Info.push_back(key + "=" + (value ? "1" : "0"));
}

// Without barcode support the code itself is printed as text, and the tag is ignored.
std::string TZarPosPrinterClass::ComandoCodBarras(const std::string &, const std::string &ACodigo)
{
    return ACodigo;
}

std::string TZarPosPrinterClass::ComandoQrCode(const std::string &ACodigo)
{
    return ACodigo;
}

// Zero means the printer's default spacing. Otherwise the value follows as one byte: 30 on Epson
// gives 1B 33 1E. A dialect without the command gets an empty string.
std::string TZarPosPrinterClass::ComandoEspacoEntreLinhas(int Espacos)
{
    if (Espacos == 0)
        return Cmd.EspacoEntreLinhasPadrao;
    if (Cmd.EspacoEntreLinhas.empty())
        return {};
    return Cmd.EspacoEntreLinhas + chr(Espacos);
}

std::string TZarPosPrinterClass::ComandoInicializa()
{
    return ComandoEspacoEntreLinhas(PosPrinter->EspacoEntreLinhas) + ComandoPaginaCodigo(PosPrinter->PaginaDeCodigo);
}

// Each skipped line carries one space before its break. Zero or a negative count gives nothing.
std::string TZarPosPrinterClass::ComandoPuloLinhas(int NLinhas)
{
    std::string out;
    for (int i = 0; i < NLinhas; ++i)
        out += " " + Cmd.PuloDeLinha;
    return out;
}

// Plain on and off pairs from Cmd, where switching ftFonteB off means choosing font A. Dialects
// that keep several attributes in one byte override this.
std::string TZarPosPrinterClass::ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar)
{
    switch (TipoFonte) {
    case ftCondensado: return Ligar ? Cmd.LigaCondensado : Cmd.DesligaCondensado;
    case ftExpandido: return Ligar ? Cmd.LigaExpandido : Cmd.DesligaExpandido;
    case ftNegrito: return Ligar ? Cmd.LigaNegrito : Cmd.DesligaNegrito;
    case ftSublinhado: return Ligar ? Cmd.LigaSublinhado : Cmd.DesligaSublinhado;
    case ftInvertido: return Ligar ? Cmd.LigaInvertido : Cmd.DesligaInvertido;
    case ftItalico: return Ligar ? Cmd.LigaItalico : Cmd.DesligaItalico;
    case ftFonteB: return Ligar ? Cmd.FonteB : Cmd.FonteA;
    case ftAlturaDupla: return Ligar ? Cmd.LigaAlturaDupla : Cmd.DesligaAlturaDupla;
    case ftNormal: return {};
    }
    return {};
}

// Returns false only for an empty path, leaving the outputs untouched; the callers then return an
// empty command. A missing file or a bad image throws with the path in the message.
bool TZarPosPrinterClass::ArquivoImagemToRasterStr(const std::string &ArquivoImagem, int &AWidth, int &AHeight,
                                                   std::string &ARasterStr)
{
    if (ArquivoImagem.empty())
        return false;
    if (!std::filesystem::is_regular_file(ArquivoImagem))
        throw EPosPrinterException("Arquivo: " + ArquivoImagem + " não encontrado");
    RasterImage img;
    try {
        img = BmpToRaster(ReadFile(ArquivoImagem), 127);
    } catch (const std::exception &e) {
        throw EPosPrinterException("Arquivo: " + ArquivoImagem + ": " + e.what());
    }
    AWidth = img.Width;
    AHeight = img.Height;
    ARasterStr = std::move(img.Bytes);
    return true;
}

std::string TZarPosPrinterClass::ComandoImprimirImagemArquivo(const std::string &ArquivoImagem)
{
    int w = 0, h = 0;
    std::string raster;
    if (!ArquivoImagemToRasterStr(ArquivoImagem, w, h, raster))
        return {};
    return ComandoImprimirImagemRasterStr(raster, w, h);
}

std::string TZarPosPrinterClass::ComandoGravarLogoArquivo(const std::string &ArquivoImagem)
{
    int w = 0, h = 0;
    std::string raster;
    if (!ArquivoImagemToRasterStr(ArquivoImagem, w, h, raster))
        return {};
    return ComandoGravarLogoRasterStr(raster, w, h);
}

// Unlike the file variant this has no shortcut for empty input: whatever BmpToRaster throws is
// reported as an invalid image.
std::string TZarPosPrinterClass::ComandoImprimirImagemStream(const std::string &ABMPStream)
{
    RasterImage img;
    try {
        img = BmpToRaster(ABMPStream, 127);
    } catch (const std::exception &e) {
        throw EPosPrinterException(std::string("Imagem inválida: ") + e.what());
    }
    return ComandoImprimirImagemRasterStr(img.Bytes, img.Width, img.Height);
}

std::string TZarPosPrinterClass::ComandoGravarLogoStream(const std::string &ABMPStream)
{
    RasterImage img;
    try {
        img = BmpToRaster(ABMPStream, 127);
    } catch (const std::exception &e) {
        throw EPosPrinterException(std::string("Imagem inválida: ") + e.what());
    }
    return ComandoGravarLogoRasterStr(img.Bytes, img.Width, img.Height);
}

// ---- Epson ----------------------------------------------------------------

TZarEscPosEpson::TZarEscPosEpson(TZarPosPrinter *owner) : TZarPosPrinterClass(owner)
{
    // Derived constructors run after this one, so they start from the whole Epson table and
    // overwrite or clear single entries. A cleared entry adds no bytes to a command.
    ModeloStr = "EscPosEpson";
    Cmd.Zera = B({0x1B, 0x40});
    Cmd.EspacoEntreLinhas = B({0x1B, 0x33});
    Cmd.EspacoEntreLinhasPadrao = B({0x1B, 0x32});
    Cmd.LigaNegrito = B({0x1B, 0x45, 0x01});
    Cmd.DesligaNegrito = B({0x1B, 0x45, 0x00});
    // Double width and double height share the size byte of GS !, so either "off" command resets
    // both. ComandoFonte avoids this by composing an ESC ! byte instead.
    Cmd.LigaExpandido = B({0x1D, 0x21, 0x10});
    Cmd.DesligaExpandido = B({0x1D, 0x21, 0x00});
    Cmd.LigaAlturaDupla = B({0x1D, 0x21, 0x01});
    Cmd.DesligaAlturaDupla = B({0x1D, 0x21, 0x00});
    Cmd.LigaSublinhado = B({0x1B, 0x2D, 0x01});
    Cmd.DesligaSublinhado = B({0x1B, 0x2D, 0x00});
    Cmd.LigaCondensado = B({0x0F});
    Cmd.DesligaCondensado = B({0x12});
    Cmd.LigaInvertido = B({0x1D, 0x42, 0x01});
    Cmd.DesligaInvertido = B({0x1D, 0x42, 0x00});
    Cmd.FonteNormal = B({0x1B, 0x21, 0x00});
    Cmd.FonteA = B({0x1B, 0x4D, 0x00});
    Cmd.FonteB = B({0x1B, 0x4D, 0x01});
    Cmd.AlinhadoEsquerda = B({0x1B, 0x61, 0x00});
    Cmd.AlinhadoCentro = B({0x1B, 0x61, 0x01});
    Cmd.AlinhadoDireita = B({0x1B, 0x61, 0x02});
    Cmd.Beep = B({0x1B, 0x28, 0x41, 0x05, 0x00, 0x61, 0x64, 0x01, 0x32, 0x32});
    Cmd.CorteTotal = B({0x1D, 0x56, 0x00});
    Cmd.CorteParcial = B({0x1D, 0x56, 0x01});
    Cmd.LigaModoPagina = B({0x1B, 0x4C});
    Cmd.DesligaModoPagina = B({0x1B, 0x53});
    Cmd.ImprimePagina = B({0x1B, 0x0C});
    TagsNaoSuportadas = {"<msi>", "<i>", "</i>"};
}

// Builds the setup for width, height and text, followed by GS k in the form with a length byte.
// The tag selects the symbology number m, and an unknown tag returns the code as plain text.
// subsetPrefix tells whether CODE128 data gets its "{A", "{B" or "{C" selector.
std::string EpsonBarcode(const TZarECFConfigBarras &config, const std::string &ATag, const std::string &ACodigo,
                         bool subsetPrefix)
{
    int m = 0;
    std::string prefix;
    std::string code = ACodigo;
    if (ATag == "<upca>") m = 65;
    else if (ATag == "<upce>") m = 66;
    else if (ATag == "<ean13>") m = 67;
    else if (ATag == "<ean8>") m = 68;
    else if (ATag == "<code39>") m = 69;
    else if (ATag == "<inter>") m = 70;
    else if (ATag == "<codabar>") m = 71;
    else if (ATag == "<code93>") m = 72;
    else if (ATag == "<code128>" || ATag == "<code128b>") { m = 73; prefix = "{B"; }
    else if (ATag == "<code128a>") { m = 73; prefix = "{A"; }
    else if (ATag == "<code128c>") {
        m = 73;
        prefix = "{C";
        // Subset C holds two digits per byte. Other characters are dropped and an odd count gets a
        // leading zero: "123" becomes "0123" and then the bytes 1 and 23.
        if (subsetPrefix) {
            std::string digits;
            for (char c : code)
                if (std::isdigit(static_cast<unsigned char>(c)))
                    digits += c;
            if (digits.size() % 2)
                digits.insert(digits.begin(), '0');
            code.clear();
            for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                code += static_cast<char>((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
        }
    } else if (ATag == "<msi>") m = 82;
    else return ACodigo;

    // Code that already starts with "{" picks its own subset and stays as it is. Packed pairs
    // reach 99 at most, so they cannot be taken for "{", which is 123.
    if (m == 73 && subsetPrefix && !(code.size() > 0 && code.front() == '{'))
        code = prefix + code.substr(0, 255 - prefix.size());  // the prefixed form must fit the length byte
    // The length is sent in a single byte, so longer data is cut to 255.
    if (code.size() > 255)
        code.resize(255);

    // Zero selects the default, other values are clamped: width 9 becomes 4 and height 300 becomes
    // 255.
    const int w = config.LarguraLinha == 0 ? 2 : std::clamp(config.LarguraLinha, 1, 4);
    const int h = config.Altura == 0 ? 50 : std::clamp(config.Altura, 1, 255);
    const int p = config.MostrarCodigo ? 2 : 0;
    return B({0x1D, 'w', w, 0x1D, 'h', h, 0x1D, 'H', p, 0x1D, 'k', m}) + chr(static_cast<int>(code.size())) + code;
}

std::string TZarEscPosEpson::ComandoCodBarras(const std::string &ATag, const std::string &ACodigo)
{
    return EpsonBarcode(PosPrinter->ConfigBarras, ATag, ACodigo, true);
}

// Sends model, module size, error level, data and finally the print order; the data has to be
// stored before it can be printed. The stored length counts three parameter bytes besides the
// text, so 100 characters announce 103, sent as 67 00.
std::string TZarEscPosEpson::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    return B({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41}) + chr('0' + q.Tipo()) + chr(0) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43}) + chr(q.LarguraModulo()) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45}) + chr('0' + q.ErrorLevel()) + B({0x1D, 0x28, 0x6B}) +
           LE16(static_cast<int>(ACodigo.size()) + 3) + B({0x31, 0x50, 0x30}) + ACodigo +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
}

// A page without a number here returns nothing, so the printer stays on its current page. pc850
// gives 1B 74 02.
std::string TZarEscPosEpson::ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo)
{
    int n = -1;
    switch (APagCodigo) {
    case pc437: n = 0; break;
    case pc850: n = 2; break;
    case pc852: n = 18; break;
    case pc860: n = 3; break;
    case pc1252: n = 16; break;
    default: return {};
    }
    return B({0x1B, 't', n});
}

// Only two outputs exist: drawer 1 or lower uses the first, any higher number the second.
std::string TZarEscPosEpson::ComandoGaveta(int NumGaveta)
{
    const auto &g = PosPrinter->ConfigGaveta;
    return B({0x1B, 'p', NumGaveta <= 1 ? 0 : 1, g.TempoON, g.TempoOFF});
}

std::string TZarEscPosEpson::ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar)
{
    switch (TipoFonte) {
    case ftCondensado:
    case ftExpandido:
    case ftNegrito:
    case ftSublinhado:
    case ftAlturaDupla: break;
    default: return TZarPosPrinterClass::ComandoFonte(TipoFonte, Ligar);
    }
    // ESC ! sets all these attributes together, so the byte is built from the current state plus
    // this change. Switching on ftExpandido while bold is on gives 0x08 | 0x20 = 0x28. Only a copy
    // is changed, so the caller has to keep FonteStatus up to date or the next call loses the
    // attribute.
    TZarPosFonte f = PosPrinter->FonteStatus;
    f.Set(TipoFonte, Ligar);
    int n = 0;
    if (f.Has(ftCondensado)) n |= 1 << 0;
    if (f.Has(ftNegrito)) n |= 1 << 3;
    if (f.Has(ftAlturaDupla)) n |= 1 << 4;
    if (f.Has(ftExpandido)) n |= 1 << 5;
    if (f.Has(ftSublinhado)) n |= 1 << 7;
    std::string out = B({0x1B, '!', n});
    // Inverted and italic have no bit in this byte, so they are sent again when on.
    if (f.Has(ftInvertido))
        out += Cmd.LigaInvertido;
    if (f.Has(ftItalico))
        out += Cmd.LigaItalico;
    return out;
}

// Direction, line spacing and area, with the area in 16-bit low-byte-first values. A width of 540
// and a height of 858 go out as 1C 02 5A 03.
std::string TZarEscPosEpson::ComandoConfiguraModoPagina()
{
    const auto &mp = PosPrinter->ConfigModoPagina;
    int d = 0;
    switch (mp.Direcao) {
    case dirEsquerdaParaDireita: d = 0; break;
    case dirTopoParaBaixo: d = 3; break;
    case dirDireitaParaEsquerda: d = 2; break;
    case dirBaixoParaTopo: d = 1; break;
    }
    return B({0x1B, 'T', d}) + ComandoEspacoEntreLinhas(mp.EspacoEntreLinhas) + B({0x1B, 'W'}) + LE16(mp.Esquerda) +
           LE16(mp.Topo) + LE16(mp.Largura) + LE16(mp.Altura);
}

// Absolute position inside the page area, X first and then Y: {457, 68} sends C9 01 and 44 00
// after the two prefixes.
std::string TZarEscPosEpson::ComandoPosicionaModoPagina(TZarPoint APoint)
{
    return B({0x1B, '$'}) + LE16(APoint.X) + B({0x1D, '$'}) + LE16(APoint.Y);
}

// Asks for one status byte at a time and only adds flags, so the caller passes an empty set for a
// fresh reading. A silent request adds nothing, and an exception becomes stErroLeitura instead of
// reaching the caller.
void TZarEscPosEpson::LerStatus(TZarPosPrinterStatus &AStatus)
{
    try {
        PosPrinter->Ativar();
        std::string r = PosPrinter->TxRx(B({0x10, 0x04, 0x01}), 1);
        if (!r.empty()) {
            // The drawer counts as open when the bit is clear: 0x12 reports it, 0x16 does not.
            // Outside the test for an empty reply, a silent printer would seem to have an open
            // drawer.
            if (!Bit(r, 0, 2)) AStatus.Include(stGavetaAberta);
            if (Bit(r, 0, 3)) AStatus.Include(stOffLine);
            if (Bit(r, 0, 5)) AStatus.Include(stErro);
            if (Bit(r, 0, 6)) AStatus.Include(stImprimindo);
        }
        r = PosPrinter->TxRx(B({0x10, 0x04, 0x02}), 1);
        if (!r.empty()) {
            if (Bit(r, 0, 2)) AStatus.Include(stTampaAberta);
            if (Bit(r, 0, 3)) AStatus.Include(stImprimindo);
            if (Bit(r, 0, 5)) AStatus.Include(stSemPapel);
            if (Bit(r, 0, 6)) AStatus.Include(stErro);
        }
        r = PosPrinter->TxRx(B({0x10, 0x04, 0x04}), 1);
        if (!r.empty()) {
            // Both bits of a pair must be set: 0x0C means paper is running low, 0x60 that it has
            // ended.
            if (Bit(r, 0, 2) && Bit(r, 0, 3)) AStatus.Include(stPoucoPapel);
            if (Bit(r, 0, 5) && Bit(r, 0, 6)) AStatus.Include(stSemPapel);
        }
        // The slip requests are made only when a document station is known, which saves other
        // printers the wait. AguardarCheque depends on stAguardandoSlip and stTOF from this block,
        // and a clear sensor bit means that the paper is there.
        if (PosPrinter->TemCheque() == 1) {
            r = PosPrinter->TxRx(B({0x10, 0x04, 0x05}), 1);
            if (r.empty()) {
                // The document station that answered is silent: another
                // printer may stand on this port now. It is learnt again
                // rather than waited on at every reading.
                PosPrinter->EsquecerCapacidades();
                return;
            }
            if (!Bit(r, 0, 2)) AStatus.Include(stSlip);
            if (Bit(r, 0, 3)) AStatus.Include(stAguardandoSlip);
            if (!Bit(r, 0, 5)) AStatus.Include(stTOF);
            if (!Bit(r, 0, 6)) AStatus.Include(stBOF);
            r = PosPrinter->TxRx(B({0x10, 0x04, 0x08, 0x01}), 1);
            if (!r.empty()) {
                if (!Bit(r, 0, 2)) AStatus.Include(stMICR);
                if (Bit(r, 0, 3)) AStatus.Include(stAguardandoSlip);
                if (!Bit(r, 0, 5)) AStatus.Include(stTOF);
                if (!Bit(r, 0, 6)) AStatus.Include(stBOF);
            }
        }
    } catch (const std::exception &e) {
        PosPrinter->GravarLog("LerStatus: " + std::string(e.what()));
        AStatus.Include(stErroLeitura);
    }
}

std::string JoinInfo(const std::vector<std::string> &info)
{
    std::string out;
    for (const auto &l : info)
        out += l + "\r\n";
    return out;
}

// The text answers are read up to their terminator, and an empty one leaves its key out of Info.
// Exceptions from requests other than the serial number go to the caller.
std::string TZarEscPosEpson::LerInfo()
{
    Info.clear();
    AddInfo("Fabricante", PosPrinter->TxRx(B({0x1D, 'I', 'B'}), 0, 0, true));
    AddInfo("Firmware", PosPrinter->TxRx(B({0x1D, 'I', 'A'}), 0, 0, true));
    AddInfo("Modelo", PosPrinter->TxRx(B({0x1D, 'I', 'C'}), 0, 0, true));
    std::string serial;
    // The serial number is optional: it is asked again without waiting for a terminator, and an
    // error only leaves it out.
    try {
        serial = PosPrinter->TxRx(B({0x1D, 'I', 'D'}), 0, 0, true);
        if (serial.empty())
            serial = PosPrinter->TxRx(B({0x1D, 'I', 'D'}), 0, 0, false);
    } catch (const std::exception &) {
        serial.clear();
    }
    AddInfo("Serial", serial);
    // One byte carries the equipment bits. 0x0A has bits 1 and 3 set, so it means a cutter, a
    // cheque station and a MICR reader but no authentication; the station and the reader share bit
    // 3.
    const std::string b = PosPrinter->TxRx(B({0x1D, 'I', '2'}), 1);
    AddInfo("Guilhotina", Bit(b, 0, 1));
    AddInfo("Cheque", Bit(b, 0, 3));
    AddInfo(" MICR", Bit(b, 0, 3));
    AddInfo("Autenticacao", Bit(b, 0, 6));
    return JoinInfo(Info);
}

// The short form of LerInfo, with a single exchange and no text requests. It replaces all of Info,
// and a silent printer yields "0" for every capability.
void TZarEscPosEpson::LerInfoCapacidades()
{
    Info.clear();
    const std::string b = PosPrinter->TxRx(B({0x1D, 'I', '2'}), 1);
    AddInfo("Guilhotina", Bit(b, 0, 1));
    AddInfo("Cheque", Bit(b, 0, 3));
    AddInfo(" MICR", Bit(b, 0, 3));
    AddInfo("Autenticacao", Bit(b, 0, 6));
}

// Sends the image in bands of 24 rows: a height of 50 takes three, the last only partly used. Line
// spacing is changed for the bands and then put back to the configured value, or the text that
// follows would keep the image spacing.
std::string TZarEscPosEpson::ComandoImagemColunas(const std::string &RasterStr, int AWidth, int AHeight,
                                                  bool FeedAfterBand)
{
    RasterImage img{AWidth, AHeight, RasterStr};
    std::string out = ComandoEspacoEntreLinhas(16);
    for (int band = 0; band * 24 < AHeight; ++band) {
        out += B({0x1B, '*', 0x21}) + LE16(AWidth) + RasterToColumnBand(img, band);
        if (FeedAfterBand)
            out += "\x0A";
    }
    return out + ComandoEspacoEntreLinhas(PosPrinter->EspacoEntreLinhas);
}

// KeyCode2 equal to 0 selects the older column form. Otherwise the image is loaded into the
// graphics buffer and a second command prints it.
std::string TZarEscPosEpson::ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    if (PosPrinter->ConfigLogo.KeyCode2 == 0)
        return ComandoImagemColunas(RasterStr, AWidth, AHeight, true);
    const std::string body = B({0x30, 0x70, 0x30, 0x01, 0x01, 0x31}) + LE16(AWidth) + LE16(AHeight) + RasterStr;
    // The length covers ten parameter bytes as well as the raster. Above 65535 it no longer fits
    // in 16 bits, so a raster of more than 65525 bytes takes the form with a 32-bit length.
    const std::string head = body.size() > 65535 ? B({0x1D, 0x38, 0x4C}) + LE32(static_cast<std::uint32_t>(body.size()))
                                                 : B({0x1D, 0x28, 0x4C}) + LE16(static_cast<int>(body.size()));
    return head + body + B({0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32});
}

// The two key codes name a stored graphic and must be printable ASCII. They are checked before the
// command bytes are built.
void TZarEscPosEpson::VerificarKeyCodes()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode1 < 32 || l.KeyCode1 > 126)
        throw EPosPrinterException("KeyCode1 deve estar entre 32 a 126");
    if (l.KeyCode2 < 32 || l.KeyCode2 > 126)
        throw EPosPrinterException("KeyCode2 deve estar entre 32 a 126");
}

// Accepts the number either as a value or as a digit character: 1 and '1' (49) both give byte 1.
std::string TZarEscPosEpson::LegacyLogoNumber() const
{
    int n = PosPrinter->ConfigLogo.KeyCode1;
    if (n >= '0' && n <= '9')
        n -= '0';
    return chr(n);
}

namespace {

// Bit 0 doubles the width and bit 1 the height, so both factors above 1 give 3 and a factor of 1
// adds nothing.
int LogoFactor(const TZarConfigLogo &l)
{
    return (l.FatorX > 1 ? 1 : 0) + (l.FatorY > 1 ? 2 : 0);
}

// The height is rounded up to groups of eight rows, so 50 is announced as 7. Zeros fill the data
// up to the size that the header announces; if it were short, the printer would take the next
// bytes as image. The casts keep the product from overflowing int.
std::string LegacyStore(const std::string &RasterStr, int AWidth, int AHeight)
{
    RasterImage img{AWidth, AHeight, RasterStr};
    const int rows = (AHeight + 7) / 8;
    std::string data = RasterToColumns(img);
    const std::size_t total = static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(rows) * 8;
    if (data.size() < total)
        data.append(total - data.size(), '\0');
    return B({0x1C, 0x71, 0x01}) + LE16(AWidth) + LE16(rows) + data;
}

} // namespace

// A KeyCode2 other than 0 prints the graphic stored under the two key codes, with both factors
// sent as they are. With 0, the legacy number is used and the factors shrink to the two bits of
// LogoFactor.
std::string TZarEscPosEpson::ComandoLogo()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode2 != 0) {
        VerificarKeyCodes();
        return B({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, l.KeyCode1, l.KeyCode2, l.FatorX, l.FatorY});
    }
    return B({0x1C, 'p'}) + LegacyLogoNumber() + chr(LogoFactor(l));
}

// Follows the same choice as ComandoLogo, so a logo has to be printed with the kind of key codes
// it was stored with.
std::string TZarEscPosEpson::ComandoGravarLogoRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode2 != 0) {
        VerificarKeyCodes();
        const std::string body = B({0x30, 0x43, 0x30, l.KeyCode1, l.KeyCode2, 0x01}) + LE16(AWidth) + LE16(AHeight) +
                                 chr(0x31) + RasterStr + chr(0x01);
        if (body.size() > 65535)
            return B({0x1D, 0x38, 0x4C}) + LE32(static_cast<std::uint32_t>(body.size())) + body;
        return B({0x1D, 0x28, 0x4C}) + LE16(static_cast<int>(body.size())) + body;
    }
    // LegacyStore announces a single image, so number 1 is the only one that can exist; a KeyCode1
    // of 1 or '1' passes.
    if (LegacyLogoNumber() != chr(1))
        throw EPosPrinterException(
            "ZarPosPrinter gravando Logo em modo Legado (FS q), somente aceita a posição \"1\"");
    return LegacyStore(RasterStr, AWidth, AHeight);
}

// The legacy form has no delete command here: a blank image of one dot overwrites the logo, under
// the same rule that only position 1 is accepted.
std::string TZarEscPosEpson::ComandoApagarLogo()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode2 != 0) {
        VerificarKeyCodes();
        return B({0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, l.KeyCode1, l.KeyCode2});
    }
    return ComandoGravarLogoRasterStr(std::string(1, '\0'), 1, 1);
}

// ---- EpsonP2 --------------------------------------------------------------

TZarEscEpsonP2::TZarEscEpsonP2(TZarPosPrinter *owner) : TZarPosPrinterClass(owner)
{
    // Derives from the plain base, so barcodes and QR codes fall back to their text. Condensed is
    // the normal font: Zera ends with 0x0F, the byte also used by FonteNormal and FonteB, while
    // 0x12 selects font A.
    ModeloStr = "EscEpsonP2";
    Cmd.Zera = B({0x1B, 0x40, 0x0F});
    Cmd.EspacoEntreLinhasPadrao = B({0x1B, 0x32});
    Cmd.EspacoEntreLinhas = B({0x1B, 0x30});
    Cmd.LigaNegrito = B({0x1B, 0x47});
    Cmd.DesligaNegrito = B({0x1B, 0x48});
    Cmd.LigaExpandido = B({0x1B, 0x57, 0x31});
    Cmd.DesligaExpandido = B({0x1B, 0x57, 0x30});
    Cmd.LigaSublinhado = B({0x1B, 0x2D, 0x01});
    Cmd.DesligaSublinhado = B({0x1B, 0x2D, 0x00});
    Cmd.LigaItalico = B({0x1B, 0x34});
    Cmd.DesligaItalico = B({0x1B, 0x35});
    Cmd.LigaCondensado = B({0x0F});
    Cmd.DesligaCondensado = B({0x12});
    Cmd.FonteNormal = B({0x0F});
    Cmd.FonteA = B({0x12});
    Cmd.FonteB = B({0x0F});
    TagsNaoSuportadas = {"<ean8>", "<ean13>", "<std>", "<inter>", "<code11>", "<code39>", "<code93>",
                         "<code128>", "<upca>", "<upce>", "<codabar>", "<msi>", "<code128a>", "<code128b>",
                         "<code128c>", "<qrcode>", "<ad>", "<ae>", "<ce>", "<in>", "</in>", "</corte_parcial>",
                         "</corte_total>", "<logo_imprimir>", "</abre_gaveta>", "<abre_gaveta>", "</beep>", "<mp>"};
}

// ---- Diebold ----------------------------------------------------------------

TZarEscDiebold::TZarEscDiebold(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    // The tag list is assigned, not extended, so the italic tags that Epson excludes work here
    // through the two commands above it.
    ModeloStr = "EscDiebold";
    Cmd.DesligaExpandido = B({0x1B, 0x21, 0x00});
    Cmd.LigaItalico = B({0x1B, 0x34});
    Cmd.DesligaItalico = B({0x1B, 0x35});
    TagsNaoSuportadas = {"<msi>", "<code128c>"};
}

// The three subset tags are sent as ordinary CODE128 without a "{" selector, and digits for subset
// C are not packed into pairs.
std::string TZarEscDiebold::ComandoCodBarras(const std::string &ATag, const std::string &ACodigo)
{
    const bool c128 = ATag == "<code128a>" || ATag == "<code128b>" || ATag == "<code128c>";
    return EpsonBarcode(PosPrinter->ConfigBarras, c128 ? "<code128>" : ATag, ACodigo, false);
}

// Rewrites the prefix of each command in the Epson string and jumps over its contents, so the same
// three bytes inside the QR text stay untouched. The first command has length 4: i moves from 0 to
// 8 and the loop step puts it on 9, where the next one starts.
std::string TZarEscDiebold::ComandoQrCode(const std::string &ACodigo)
{
    std::string epson = TZarEscPosEpson::ComandoQrCode(ACodigo);
    // The same function-165 commands, introduced by ESC instead of GS.
    for (std::size_t i = 0; i + 2 < epson.size(); ++i)
        if (epson[i] == 0x1D && epson[i + 1] == 0x28 && epson[i + 2] == 0x6B) {
            epson[i] = 0x1B;
            // skip the length and parameters of this command
            const std::size_t len = static_cast<unsigned char>(epson[i + 3]) |
                                    static_cast<unsigned char>(epson[i + 4]) << 8;
            i += 4 + len;
        }
    return B({0x1B, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x42}) + chr(PosPrinter->Alinhamento == alEsquerda ? '0' : '1') +
           epson;
}

// Two digit characters form the logo number, capped at 9: '0' and '7' give 7, '1' and '2' give 9.
// Other key codes give 0.
std::string TZarEscDiebold::ComandoLogo()
{
    const auto &l = PosPrinter->ConfigLogo;
    int n = 0;
    if (std::isdigit(l.KeyCode1) && std::isdigit(l.KeyCode2))
        n = (l.KeyCode1 - '0') * 10 + (l.KeyCode2 - '0');
    return B({0x1D, '0', '9', std::min(n, 9)});
}

std::string TZarEscDiebold::LerInfo()
{
    Info.clear();
    // The std::string is needed: a bare literal would convert to bool first, pick the other
    // overload and store "1".
    AddInfo("Fabricante", std::string("Diebold"));
    return JoinInfo(Info);
}

// ---- CustomPos --------------------------------------------------------------

TZarEscCustomPos::TZarEscCustomPos(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscCustomPos";
    // Page mode is cleared and its tags are listed as unsupported. Condensed and italic lose their
    // own commands too, but they still work as bits in ComandoFonte.
    Cmd.CorteTotal = B({0x1B, 0x69});
    Cmd.CorteParcial = B({0x1B, 0x6D});
    Cmd.Beep.clear();
    Cmd.ImprimePagina.clear();
    Cmd.LigaModoPagina.clear();
    Cmd.DesligaModoPagina.clear();
    Cmd.LigaItalico.clear();
    Cmd.DesligaItalico.clear();
    Cmd.LigaCondensado.clear();
    Cmd.DesligaCondensado.clear();
    TagsNaoSuportadas = {"<msi>",         "</beep>",       "<mp>",      "</mp>",         "</mp_imprimir>",
                         "<mp_direcao>",  "<mp_esquerda>", "<mp_topo>", "<mp_largura>",  "<mp_altura>",
                         "<mp_espaco>",   "</mp_configurar>"};
}

std::string TZarEscCustomPos::ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar)
{
    switch (TipoFonte) {
    case ftCondensado:
    case ftExpandido:
    case ftNegrito:
    case ftSublinhado:
    case ftItalico:
    case ftAlturaDupla: break;
    default: return TZarEscPosEpson::ComandoFonte(TipoFonte, Ligar);
    }
    // As on Epson, one byte carries the full state, but italic has its own bit 6 here: bold with
    // italic gives 0x48.
    TZarPosFonte f = PosPrinter->FonteStatus;
    f.Set(TipoFonte, Ligar);
    int n = 0;
    if (f.Has(ftCondensado)) n |= 1 << 0;
    if (f.Has(ftNegrito)) n |= 1 << 3;
    if (f.Has(ftAlturaDupla)) n |= 1 << 4;
    if (f.Has(ftExpandido)) n |= 1 << 5;
    if (f.Has(ftItalico)) n |= 1 << 6;
    if (f.Has(ftSublinhado)) n |= 1 << 7;
    std::string out = B({0x1B, '!', n});
    if (f.Has(ftInvertido))
        out += Cmd.LigaInvertido;
    return out;
}

// The function numbers differ from Epson, and the model and error level are plain numbers, not
// digit characters. The module width is raised to at least 2.
std::string TZarEscCustomPos::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    return B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x41, q.Tipo() == 2 ? 0 : 1}) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x42, std::max(2, q.LarguraModulo())}) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, q.ErrorLevel()}) + B({0x1D, 0x28, 0x6B}) +
           LE16(static_cast<int>(ACodigo.size()) + 3) + B({0x31, 0x50, 0x31}) + ACodigo +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x31});
}

std::string TZarEscCustomPos::ComandoGravarLogoRasterStr(const std::string &, int, int)
{
    throw EPosPrinterException("Comando GravarLogoRasterStr ainda não suportado na CustomPos");
}

std::string TZarEscCustomPos::ComandoApagarLogo()
{
    throw EPosPrinterException("Comando ApagarLogo ainda não suportado na CustomPos");
}

// Uses the column form whatever KeyCode2 holds, since the graphics buffer commands are not used
// for this dialect.
std::string TZarEscCustomPos::ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    return ComandoImagemColunas(RasterStr, AWidth, AHeight, true);
}

// The inherited ComandoLogo calls this only when KeyCode2 is not 0, so on that path it ends in the
// exception and the legacy logo is the one that works.
void TZarEscCustomPos::VerificarKeyCodes()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode1 != 1 || l.KeyCode2 != 0)
        throw EPosPrinterException("Custom apenas aceitas KeyCode1=1, KeyCode2=0");
}

namespace {

// Keeps printable characters and writes the rest as "#" and two hex digits: 4B 03 becomes "K#03".
std::string Readable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            static const char *hex = "0123456789ABCDEF";
            out += "#";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string TZarEscCustomPos::LerInfo()
{
    Info.clear();
    AddInfo("Fabricante", std::string("CUSTOM"));
    AddInfo("Firmware", PosPrinter->TxRx(B({0x1D, 'I', 0x03}), 4));
    // The model is found in two steps: this byte tells which detailed request to send next.
    // Unknown answers are kept in readable form, and a silent printer leaves the model empty, so
    // AddInfo drops it.
    const std::string id = PosPrinter->TxRx(B({0x1D, 'I', 0x01}), 1);
    std::string modelo;
    if (!id.empty() && (static_cast<unsigned char>(id[0]) == 0x8E || static_cast<unsigned char>(id[0]) == 0xFF)) {
        const std::string r = PosPrinter->TxRx(B({0x1D, 'I', 0xFF}), 2);
        if (r == B({0x02, 0x0A})) modelo = "K3";
        else if (r == B({0x02, 0x29})) modelo = "Q3X";
        else if (r == B({0x02, 0x4F})) modelo = "Q3X ETH";
        else modelo = Readable(r);
    } else if (!id.empty() && (id[0] == '_' || id[0] == 'e')) {
        const std::string r = PosPrinter->TxRx(B({0x1D, 'I', 0x05}), 1);
        if (r == B({0xBC})) modelo = "KUBE II";
        else if (r == B({0xA6})) modelo = "KUBE II ETH";
        else modelo = Readable(r);
    } else {
        modelo = Readable(id);
    }
    AddInfo("Modelo", modelo);
    AddInfo("Guilhotina", Bit(PosPrinter->TxRx(B({0x1D, 'I', 0x02}), 1), 0, 1));
    return JoinInfo(Info);
}

// ---- Star -------------------------------------------------------------------

TZarEscPosStar::TZarEscPosStar(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscPosStar";
    Cmd.Beep = B({0x1B, 0x1D, 0x07, 0x01, 0x02, 0x05});
}

// FS . leaves Kanji mode, in which bytes above 127 could be read as halves of double-byte
// characters. It is sent even when the page has no number.
std::string TZarEscPosStar::ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo)
{
    return B({0x1C, '.'}) + TZarEscPosEpson::ComandoPaginaCodigo(APagCodigo);
}

std::string TZarEscPosStar::ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    return ComandoImagemColunas(RasterStr, AWidth, AHeight, false);
}

// The drawer number is ignored. The off time is divided by 31 as an integer, so 250 gives 8 and
// anything under 31 gives 0.
std::string TZarEscPosStar::ComandoGaveta(int)
{
    const auto &g = PosPrinter->ConfigGaveta;
    return B({0x10, 0x14, 0x01, g.SinalInvertido ? 1 : 0, g.TempoOFF / 31});
}

// Here a set bit means an open drawer, the reverse of Epson. No slip flag is ever added, so
// AguardarCheque returns false at once with this dialect.
void TZarEscPosStar::LerStatus(TZarPosPrinterStatus &AStatus)
{
    try {
        PosPrinter->Ativar();
        std::string r = PosPrinter->TxRx(B({0x1D, 'r', 0x01}), 1);
        if (!r.empty()) {
            if (Bit(r, 0, 0) || Bit(r, 0, 1)) AStatus.Include(stPoucoPapel);
            if (Bit(r, 0, 2) || Bit(r, 0, 3)) AStatus.Include(stSemPapel);
        }
        r = PosPrinter->TxRx(B({0x1D, 'r', 0x02}), 1);
        if (!r.empty() && Bit(r, 0, 0))
            AStatus.Include(stGavetaAberta);
    } catch (const std::exception &e) {
        PosPrinter->GravarLog("LerStatus: " + std::string(e.what()));
        AStatus.Include(stErroLeitura);
    }
}

std::string TZarEscPosStar::LerInfo()
{
    Info.clear();
    const std::string firmware = PosPrinter->TxRx(B({0x1D, 'I', 'A'}), 0, 0, true);
    AddInfo("Firmware", firmware);
    // The firmware request doubles as a probe: when it is silent, the remaining requests are
    // skipped instead of each being waited on.
    if (Trim(firmware).empty())
        return JoinInfo(Info);
    AddInfo("Fabricante", PosPrinter->TxRx(B({0x1D, 'I', 'B'}), 0, 0, true));
    AddInfo("Modelo", PosPrinter->TxRx(B({0x1D, 'I', 'C'}), 0, 0, true));
    AddInfo("Serial", PosPrinter->TxRx(B({0x1D, 'I', 'D'}), 0, 0, true));
    const std::string b = PosPrinter->TxRx(B({0x1D, 'I', '2'}), 1);
    AddInfo("Guilhotina", Bit(b, 0, 1));
    AddInfo("Cheque", Bit(b, 0, 3));
    AddInfo(" MICR", Bit(b, 0, 3));
    return JoinInfo(Info);
}

// ---- ZJiang, GPrinter, Datecs -----------------------------------------------

TZarEscZJiang::TZarEscZJiang(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscZJiang";
    Cmd.CorteTotal = B({0x1D, 0x56, 0x01});
    Cmd.Beep = B({0x1B, 0x42, 0x01, 0x03});
    Cmd.LigaModoPagina.clear();
    Cmd.DesligaModoPagina.clear();
    Cmd.ImprimePagina.clear();
    // Added to the Epson list, which stays in force, because the page mode commands were just
    // cleared.
    for (const char *t : {"<mp>", "</mp>", "</mp_imprimir>", "<mp_direcao>", "<mp_esquerda>", "<mp_topo>",
                          "<mp_largura>", "<mp_altura>", "<mp_espaco>", "</mp_configurar>"})
        TagsNaoSuportadas.push_back(t);
}

// ErrorLevel indexes the table and must be 0 to 3, from 'L' to 'H'. The module width is capped at
// 8, and the length counts the text alone, so 100 characters send 64 00.
std::string TZarEscZJiang::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    static const char levels[] = {'L', 'M', 'Q', 'H'};
    return B({0x1B, 'Z', 0x00, levels[q.ErrorLevel()], std::min(8, q.LarguraModulo())}) +
           LE16(static_cast<int>(ACodigo.size())) + ACodigo;
}

void TZarEscZJiang::VerificarKeyCodes()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode1 != 1 || l.KeyCode2 != 0)
        throw EPosPrinterException(ModeloStr + " apenas aceitas KeyCode1=1, KeyCode2=0");
}

TZarEscGPrinter::TZarEscGPrinter(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscGPrinter";
    Cmd.Beep = B({0x1B, 0x42, 0x01, 0x03});
}

TZarEscDatecs::TZarEscDatecs(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscDatecs";
    Cmd.Beep = B({0x07});
}

// The module width is capped at 14, and error levels start at 1 on the wire, so level 0 is sent as
// 1.
std::string TZarEscDatecs::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    return B({0x1D, 'S', 0x00, 0x1D, 'Q', 0x06, std::min(14, q.LarguraModulo()), q.ErrorLevel() + 1}) +
           LE16(static_cast<int>(ACodigo.size())) + ACodigo;
}

void TZarEscDatecs::VerificarKeyCodes()
{
    const auto &l = PosPrinter->ConfigLogo;
    if (l.KeyCode1 != 1 || l.KeyCode2 != 0)
        throw EPosPrinterException(ModeloStr + " apenas aceitas KeyCode1=1, KeyCode2=0");
}

std::string TZarEscDatecs::LerInfo()
{
    Info.clear();
    AddInfo("Fabricante", std::string("Datecs"));
    const std::string z = PosPrinter->TxRx(B({0x1B, 'Z'}), 0);
    // The reply has fixed columns: 22 characters of model, then 3 of firmware. The size test is
    // needed because substr throws when it starts past the end of a short reply.
    AddInfo("Firmware", z.size() > 22 ? z.substr(22, 3) : std::string{});
    AddInfo("Modelo", z.substr(0, std::min<std::size_t>(22, z.size())));
    std::string serial;
    try {
        serial = PosPrinter->TxRx(B({0x1B, 'N'}), 0);
    } catch (const std::exception &) {
    }
    AddInfo("Serial", serial);
    // Stored as "0" without asking the printer.
    AddInfo("Guilhotina", false);
    return JoinInfo(Info);
}

// ---- Sunmi ------------------------------------------------------------------

TZarEscSunmi::TZarEscSunmi(TZarPosPrinter *owner) : TZarEscPosEpson(owner)
{
    ModeloStr = "EscSunmi";
    Cmd.FonteA = B({0x1B, 0x4D, 0x00});
    // The reset also selects font A, so every Zera leaves the printer in a known font.
    Cmd.Zera = B({0x1B, 0x40, 0x1B, 0x4D, 0x00});
    Cmd.Beep = B({0x1B, 0x1D, 0x07, 0x31, 0x02, 0x05});
    Cmd.LigaCondensado.clear();
    Cmd.DesligaCondensado.clear();
    for (const char *t : {"</logo>", "<logo_kc1>", "<logo_kc2>", "<logo_fatorx>", "<logo_fatory>"})
        TagsNaoSuportadas.push_back(t);
}

std::string TZarEscSunmi::ComandoFonte(TZarPosTipoFonte TipoFonte, bool Ligar)
{
    switch (TipoFonte) {
    case ftCondensado:
    case ftExpandido:
    case ftNegrito:
    case ftSublinhado:
    case ftItalico:
    case ftAlturaDupla:
    case ftFonteB: break;
    default: return TZarEscPosEpson::ComandoFonte(TipoFonte, Ligar);
    }
    TZarPosFonte f = PosPrinter->FonteStatus;
    f.Set(TipoFonte, Ligar);
    int n = 0;
    // Condensed and font B share bit 0, so switching one off while the other is on leaves the bit
    // set. Font B belongs in this byte because ESC ! selects the font too.
    if (f.Has(ftCondensado) || f.Has(ftFonteB)) n |= 1 << 0;
    if (f.Has(ftNegrito)) n |= 1 << 3;
    if (f.Has(ftAlturaDupla)) n |= 1 << 4;
    if (f.Has(ftExpandido)) n |= 1 << 5;
    if (f.Has(ftItalico)) n |= 1 << 6;
    if (f.Has(ftSublinhado)) n |= 1 << 7;
    std::string out = B({0x1B, '!', n});
    if (f.Has(ftInvertido))
        out += Cmd.LigaInvertido;
    return out;
}

// The Epson sequence with the model byte fixed, so the configured QR type has no effect.
std::string TZarEscSunmi::ComandoQrCode(const std::string &ACodigo)
{
    const auto &q = PosPrinter->ConfigQRCode;
    return B({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x00, 0x00}) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43}) + chr(q.LarguraModulo()) +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45}) + chr('0' + q.ErrorLevel()) + B({0x1D, 0x28, 0x6B}) +
           LE16(static_cast<int>(ACodigo.size()) + 3) + B({0x31, 0x50, 0x30}) + ACodigo +
           B({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
}

std::string TZarEscSunmi::ComandoPaginaCodigo(TZarPosPaginaCodigo APagCodigo)
{
    return B({0x1C, '.'}) + TZarEscPosEpson::ComandoPaginaCodigo(APagCodigo);
}

// Column bands are sent without a line feed between them, whatever KeyCode2 says.
std::string TZarEscSunmi::ComandoImprimirImagemRasterStr(const std::string &RasterStr, int AWidth, int AHeight)
{
    return ComandoImagemColunas(RasterStr, AWidth, AHeight, false);
}

std::string TZarEscSunmi::LerInfo()
{
    Info.clear();
    const std::string firmware = PosPrinter->TxRx(B({0x1D, 'I', 'A'}), 0, 0, true);
    AddInfo("Firmware", firmware);
    if (Trim(firmware).empty())
        return JoinInfo(Info);
    const std::string fabricante = PosPrinter->TxRx(B({0x1D, 'I', 'B'}), 0, 0, true);
    const std::string modelo = PosPrinter->TxRx(B({0x1D, 'I', 'C'}), 0, 0, true);
    AddInfo("Fabricante", fabricante);
    AddInfo("Modelo", modelo);
    AddInfo("Serial", PosPrinter->TxRx(B({0x1D, 'I', 'D'}), 0, 0, true));
    auto lower = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The cutter is deduced from the names, ignoring case, and not from a status bit: the maker
    // must contain "sunmi" and the model "nt". If either reply is empty the result is "0".
    AddInfo("Guilhotina", lower(fabricante).find("sunmi") != std::string::npos &&
                              lower(modelo).find("nt") != std::string::npos);
    return JoinInfo(Info);
}

} // namespace zel::printer

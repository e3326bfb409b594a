/*
 * Turns a document's blocks into positioned drawing operations, paints them into a PDF, an image
 * or a paged device, and delivers the PDF to a folder or a CUPS queue. paginar lays out each
 * top-level block on its own and shifts its operations onto a page; pintar then replays a page on
 * the painter it is given. Layout works in pixels of 96 to the inch, and callers scale the painter
 * for other resolutions. Measuring needs a Qt GUI application, so GarantirQt has to run before the
 * first font is made.
 */
#include "common/report/receipt_render.h"

#include "common/app/group_share.h"
#include "common/util/folder_walk.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cups/cups.h>
#include <qrencode.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <unordered_map>
#include <tuple>
#include <memory>
#include <optional>
#include <mutex>

namespace zel::report {

namespace {

// About 3.78 layout pixels per millimetre: a 5 mm margin takes 18.9 px.
constexpr double kPxPorMm = 96.0 / 25.4;

QString q(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The size is in pixels, so a device's dpi does not change it; only the painter's scale does.
// Kerning stays off because FonteMedida adds up single advances: with it on, drawn lines would no
// longer match their measured widths. setPixelSize needs a value above 0, hence the floor of 1.
QFont criarFonte(const Fonte &f)
{
    QFont font(q(FamiliaInstalada(f.familia)));
    font.setPixelSize(std::max(1, f.tamanhoPx));
    font.setBold(f.negrito);
    font.setItalic(f.italico);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

const QImage &dispositivoMedida();

// Fonts and their metrics are made once per thread: a receipt asks for the
// same few hundreds of times.
struct FonteMedida {
    QFont fonte;
    QFontMetricsF metricas;
    // Our fonts are drawn without kerning, so a text is as wide as the sum
    // of its characters' advances: kept per character, a receipt's hundreds
    // of measurements need no text shaping.
    mutable std::unordered_map<char16_t, double> avancos;

    // Qt is asked only for characters this font has not met yet. The map is filled from a const
    // method without a lock, which works because fonteMedida gives each thread its own objects.
    double largura(const QString &texto) const
    {
        double total = 0;
        for (const QChar c : texto) {
            auto it = avancos.find(c.unicode());
            if (it == avancos.end())
                it = avancos.emplace(c.unicode(), metricas.horizontalAdvance(c)).first;
            total += it->second;
        }
        return total;
    }
};

// The reference stays valid for the life of the thread, since entries are never removed. The key
// holds the four fields criarFonte reads; a new font field that changes the look must join the
// key, or two different fonts would share one entry.
const FonteMedida &fonteMedida(const Fonte &f)
{
    thread_local std::map<std::tuple<std::string, int, bool, bool>, std::unique_ptr<FonteMedida>> cache;
    auto &slot = cache[{f.familia, f.tamanhoPx, f.negrito, f.italico}];
    if (!slot) {
        QFont font = criarFonte(f);
        slot = std::make_unique<FonteMedida>(
            FonteMedida{font, QFontMetricsF(font, &const_cast<QImage &>(dispositivoMedida()))});
    }
    return *slot;
}


// Fonts are measured on a 96-dpi image, the resolution every output is
// drawn at, so measuring and drawing agree.
const QImage &dispositivoMedida()
{
    static const QImage image = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        // 96 dots per inch are 96 / 0.0254 = 3779.5 dots per metre, rounded to 3780.
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    return image;
}

// One drawing operation at a position relative to its page.
struct Op {
    // tipo decides which fields pintar reads: rect, ascent, texto, fonte and cor for text; rect
    // and cor for a rectangle; modulos and cor for a QR code; rect and imagem for a picture.
    enum Tipo { TextoOp, Retangulo, Modulos, ImagemOp } tipo = TextoOp;
    QRectF rect;
    QString texto;
    QFont fonte;
    double ascent = 0;
    QColor cor;
    QImage imagem;
    std::vector<QRectF> modulos;  // a QR code's dark modules, drawn at once
};

struct Layout {
    std::vector<Op> ops;
};

// Greedy wrap: words join the current line while the measured width fits. Each paragraph gives at
// least one line, even an empty one, so blank lines keep their height. With characters 10 px wide
// and a width of 50, "AB CDEFGHI" gives "AB", "CDEFG" and "HI".
std::vector<QString> quebrarLinhas(const QString &texto, const FonteMedida &fm, double largura)
{
    std::vector<QString> linhas;
    const QStringList paragrafos = texto.split(QLatin1Char('\n'));
    for (QString par : paragrafos) {
        par.remove(QLatin1Char('\r'));
        // A width of 0 or less means no wrapping; without that test the loops below would cut the
        // text into single characters.
        if (fm.largura(par) <= largura || largura <= 0) {
            linhas.push_back(par);
            continue;
        }
        QString atual;
        const QStringList palavras = par.split(QLatin1Char(' '));
        for (int i = 0; i < palavras.size(); ++i) {
            QString palavra = palavras[i];
            QString tentativa = atual.isEmpty() ? palavra : atual + QLatin1Char(' ') + palavra;
            if (fm.largura(tentativa) <= largura) {
                atual = tentativa;
                continue;
            }
            if (!atual.isEmpty()) {
                linhas.push_back(atual);
                atual.clear();
            }
            // A word wider than the line is cut where it reaches the edge.
            while (fm.largura(palavra) > largura && palavra.size() > 1) {
                // The whole word is known not to fit, so the search starts one character shorter.
                // n stays at 1 or more, so each pass uses up a character and the loop ends even if
                // a single one is too wide.
                qsizetype n = palavra.size() - 1;
                while (n > 1 && fm.largura(palavra.left(n)) > largura)
                    --n;
                linhas.push_back(palavra.left(n));
                palavra = palavra.mid(n);
            }
            // What is left of the word opens the next line, and later words may still join it.
            atual = palavra;
        }
        linhas.push_back(atual);
    }
    return linhas;
}

// Adds one operation per wrapped line and returns the height used: the font's height times the
// number of lines. Empty lines draw nothing but count, so an empty text is still one line high.
double textoEm(Layout &out, const QString &texto, const Fonte &fonte, std::uint32_t cor, Alinhamento al, double x,
               double largura, double y)
{
    const FonteMedida &fm = fonteMedida(fonte);
    const QFont &font = fm.fonte;
    const double altura = fm.metricas.height();
    double yy = y;
    for (const QString &linha : quebrarLinhas(texto, fm, largura)) {
        const double w = fm.largura(linha);
        double xx = x;
        // In a column 100 px wide, a 40 px line starts at x + 30 when centred and at x + 60 when
        // aligned right.
        if (al == Alinhamento::Centro)
            xx = x + (largura - w) / 2;
        else if (al == Alinhamento::Direita)
            xx = x + largura - w;
        if (!linha.isEmpty()) {
            Op op;
            op.tipo = Op::TextoOp;
            op.rect = QRectF(xx, yy, w, altura);
            op.texto = linha;
            op.fonte = font;
            op.ascent = fm.metricas.ascent();
            op.cor = QColor::fromRgb(static_cast<QRgb>(cor));
            out.ops.push_back(std::move(op));
        }
        yy += altura;
    }
    return yy - y;
}

void retangulo(Layout &out, QRectF r)
{
    Op op;
    op.tipo = Op::Retangulo;
    op.rect = r;
    op.cor = Qt::black;
    out.ops.push_back(std::move(op));
}

// The box is as wide as asked, at most the column, and as high as it is wide when no height is
// set. An empty payload draws nothing but still returns the box's height, so the blocks below keep
// their place.
double qrcode(Layout &out, const QRCode &qr, double x, double largura, double y)
{
    const double w = qr.largura > 0 ? std::min(qr.largura, largura) : largura;
    const double h = qr.altura > 0 ? qr.altura : w;
    if (qr.payload.empty())
        return h;
    // Version 0 lets libqrencode choose the smallest symbol that holds the payload. The bytes go
    // with their length, unconverted, and the unique_ptr frees the code on every way out.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(qr.payload.size()),
                          reinterpret_cast<const unsigned char *>(qr.payload.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        throw EImpressao("Não foi possível gerar o QR Code: " + std::string(std::strerror(errno)));
    const int n = code->width;
    // With n = 25 in a box of 108 by 108 px, a module is 108 / 27 = 4 px, and the dark area starts
    // 4 px inside the box.
    const double modulo = std::min(w, h) / (n + 2);  // one module of quiet zone on each side
    const double x0 = x + (largura - modulo * (n + 2)) / 2 + modulo;
    const double y0 = y + (h - modulo * (n + 2)) / 2 + modulo;
    Op op;
    op.tipo = Op::Modulos;
    op.cor = Qt::black;
    for (int row = 0; row < n; ++row) {
        int col = 0;
        while (col < n) {
            // Only the lowest bit of a libqrencode data byte tells dark from light; the other bits
            // must be masked off.
            if (!(code->data[row * n + col] & 1)) {
                ++col;
                continue;
            }
            int fim = col;
            // Dark modules side by side become one rectangle: columns 0 to 6 give a single one 7
            // modules wide, with no seams inside it and fewer shapes to draw.
            while (fim < n && (code->data[row * n + fim] & 1))
                ++fim;
            op.modulos.emplace_back(x0 + col * modulo, y0 + row * modulo, (fim - col) * modulo, modulo);
            col = fim;
        }
    }
    op.rect = QRectF(x0, y0, n * modulo, n * modulo);
    out.ops.push_back(std::move(op));
    return h;
}

// Declared ahead because bloco and blocos call each other for two-column blocks.
double blocos(Layout &out, const std::vector<Bloco> &lista, double x, double largura, double y);

// Lays out one block with its top at y and returns the height it takes, by which the caller moves
// down. Nothing here knows about pages.
double bloco(Layout &out, const Bloco &b, double x, double largura, double y)
{
    if (const auto *t = std::get_if<Texto>(&b))
        return textoEm(out, q(t->texto), t->fonte, t->cor, t->alinhamento, x, largura, y);
    if (const auto *l = std::get_if<Linha>(&b)) {
        double fixa = 0;
        int livres = 0;
        for (const auto &c : l->celulas) {
            fixa += c.largura;
            livres += c.largura <= 0 ? 1 : 0;
        }
        // Cells without a width share equally what the fixed ones leave: in 300 px, widths of 60,
        // 0 and 0 become 60, 120 and 120. The max keeps the share from going negative when the
        // fixed cells are wider than the row.
        const double parte = livres ? std::max(0.0, largura - fixa) / livres : 0;
        double cx = x;
        double altura = 0;
        for (const auto &c : l->celulas) {
            const double w = c.largura > 0 ? c.largura : parte;
            Fonte f = l->fonte;
            f.negrito = f.negrito || c.negrito;
            altura = std::max(altura, textoEm(out, q(c.texto), f, kPreto, c.alinhamento, cx, w, y));
            cx += w;
        }
        // A cell is at least one line high even when its text is empty, so 0 means a row without
        // cells; it still takes one line.
        if (altura == 0)
            altura = fonteMedida(l->fonte).metricas.height();
        return altura;
    }
    if (const auto *r = std::get_if<Regua>(&b)) {
        // The rule has 2 px of air above and below, so a thickness of 1 takes 5 px of height.
        // Anything thinner than 0.5 is drawn at 0.5.
        const double e = std::max(0.5, r->espessura);
        const double meio = y + 2;
        if (!r->tracejada) {
            retangulo(out, QRectF(x, meio, largura, e));
        } else {
            // Dashes of 3 px start every 6 px and the last is cut at the edge: a width of 20 gives
            // dashes at 0, 6, 12 and 18, the last one 2 px long.
            for (double dx = 0; dx < largura; dx += 6)
                retangulo(out, QRectF(x + dx, meio, std::min(3.0, largura - dx), e));
        }
        return e + 4;
    }
    if (const auto *e = std::get_if<Espaco>(&b))
        return std::max(0.0, e->altura);
    if (const auto *img = std::get_if<Imagem>(&b)) {
        QImage imagem = ImagemDecodificada(img->bytes);
        if (imagem.isNull())
            return 0;  // not a picture: left out
        // Without a width, one picture pixel counts as one layout pixel, up to the column's width.
        // Without a height, the box follows the proportions: a 400 by 200 picture in a 200 px
        // column gets a box of 200 by 100.
        const double bw = img->largura > 0 ? std::min(img->largura, largura) : std::min<double>(imagem.width(), largura);
        const double bh = img->altura > 0 ? img->altura : imagem.height() * bw / std::max(1, imagem.width());
        QSizeF s(imagem.width(), imagem.height());
        s.scale(bw, bh, Qt::KeepAspectRatio);
        double ix = x;
        if (img->alinhamento == Alinhamento::Centro)
            ix = x + (largura - s.width()) / 2;
        else if (img->alinhamento == Alinhamento::Direita)
            ix = x + largura - s.width();
        Op op;
        op.tipo = Op::ImagemOp;
        // The scaled picture may be lower than its box; it is centred in the height, and the block
        // still takes the full bh.
        op.rect = QRectF(QPointF(ix, y + (bh - s.height()) / 2), s);
        op.imagem = std::move(imagem);
        out.ops.push_back(std::move(op));
        return bh;
    }
    if (const auto *qr = std::get_if<QRCode>(&b))
        return qrcode(out, *qr, x, largura, y);
    if (const auto *d = std::get_if<DuasColunas>(&b)) {
        // The cap keeps the right column's width, largura - le, from going negative.
        const double le = std::min(d->larguraEsquerda, largura);
        const double he = blocos(out, d->esquerda, x, le, y);
        const double hd = blocos(out, d->direita, x + le, largura - le, y);
        return std::max(he, hd);
    }
    return 0;
}

// Stacks the blocks, each starting where the one before ended, and returns their total height. A
// column's content is never split between pages, since paginar breaks only between top-level
// blocks.
double blocos(Layout &out, const std::vector<Bloco> &lista, double x, double largura, double y)
{
    double yy = y;
    for (const Bloco &b : lista)
        yy += bloco(out, b, x, largura, yy);
    return yy - y;
}

struct Pagina {
    Layout layout;
    double alturaPx = 0;  // whole page, margins included
};

// Returns at least one page, even for a document without blocks, so callers may use front()
// unchecked. With maxima at 0 no break is made and the single page grows with its content.
std::vector<Pagina> paginar(const ReceiptDoc &doc)
{
    GarantirQt();
    const double esquerda = doc.margemEsquerda * kPxPorMm;
    // At least 1 px, because a width of 0 or less would switch wrapping off in quebrarLinhas.
    const double largura = std::max(1.0, doc.larguraPx - esquerda - doc.margemDireita * kPxPorMm);
    const double topo = doc.margemSuperior * kPxPorMm;
    const double base = doc.margemInferior * kPxPorMm;
    const double maxima = doc.alturaMaximaMm > 0 ? doc.alturaMaximaMm * kPxPorMm : 0;

    std::vector<Pagina> paginas(1);
    double y = topo;
    for (const Bloco &b : doc.blocos) {
        Layout proprio;
        // Laid out at y = 0 in a layout of its own: the page it belongs to is known only once its
        // height is.
        const double h = bloco(proprio, b, esquerda, largura, 0);
        // A block that does not fit what is left of a page starts the next
        // one (a block taller than a page goes alone and is cut).
        if (maxima > 0 && y > topo && y + h + base > maxima) {
            // With maxima 400, base 10, y at 350 and h of 50, the sum is 410, so the block moves
            // on and this page ends 360 px high, or 400 with paginasCheias. The y > topo test
            // stops a tall first block from leaving an empty page behind.
            paginas.back().alturaPx = doc.paginasCheias ? maxima : y + base;
            paginas.emplace_back();
            y = topo;
        }
        for (Op &op : proprio.ops) {
            op.rect.translate(0, y);
            // A QR code's modules carry their own coordinates, apart from rect, so they must move
            // as well.
            for (QRectF &m : op.modulos)
                m.translate(0, y);
            paginas.back().layout.ops.push_back(std::move(op));
        }
        y += h;
    }
    double ultima = y + base;
    // A block taller than the page pushes y past maxima; the min holds the page at the limit.
    if (maxima > 0)
        ultima = doc.paginasCheias ? maxima : std::min(ultima, maxima);
    // An empty document without margins would otherwise give a page of height 0.
    paginas.back().alturaPx = std::max(1.0, ultima);
    return paginas;
}

// Draws in list order, so later operations cover earlier ones. Coordinates are layout pixels; the
// caller sets any scale beforehand.
void pintar(QPainter &painter, const Layout &layout)
{
    // The painter's font and pen change only when a run needs another.
    const QFont *fonteAtual = nullptr;
    QColor corAtual;
    bool temCor = false;
    for (const Op &op : layout.ops) {
        switch (op.tipo) {
        case Op::TextoOp: {
            if (!fonteAtual || !(*fonteAtual == op.fonte)) {
                painter.setFont(op.fonte);
                // Points into layout.ops, which does not change during the loop.
                fonteAtual = &op.fonte;
            }
            if (!temCor || corAtual != op.cor) {
                painter.setPen(op.cor);
                corAtual = op.cor;
                temCor = true;
            }
            // drawText takes the baseline while rect holds the line's top, so the ascent is added.
            painter.drawText(QPointF(op.rect.left(), op.rect.top() + op.ascent), op.texto);
            break;
        }
        case Op::Retangulo:
            painter.fillRect(op.rect, op.cor);
            break;
        case Op::Modulos:
            painter.save();
            // Without NoPen each rectangle would also get an outline, making the dark modules
            // larger than computed.
            painter.setPen(Qt::NoPen);
            painter.setBrush(op.cor);
            painter.drawRects(op.modulos.data(), static_cast<int>(op.modulos.size()));
            painter.restore();
            temCor = false;  // restore() brought back the pen set before
            break;
        case Op::ImagemOp:
            painter.drawImage(op.rect, op.imagem);
            break;
        }
    }
}

// ExactMatch keeps the computed size; Qt's fuzzy matching could replace it with a standard paper
// size close to it.
QPageSize tamanhoPagina(double larguraPx, double alturaPx)
{
    return QPageSize(QSizeF(larguraPx / kPxPorMm, alturaPx / kPxPorMm), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

// Works byte by byte, so in the C locale "Pedido nº 5" becomes "Pedido_n___5": the two UTF-8 bytes
// of "º" give two underscores. Slashes are replaced too, which keeps the name inside the folder,
// and leading dots go so that the file is not hidden.
std::string nomeSeguro(const std::string &titulo)
{
    std::string nome;
    for (char c : titulo)
        nome += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    while (!nome.empty() && nome.front() == '.')
        nome.erase(nome.begin());
    if (nome.empty())
        nome = "documento";
    // The cut leaves room for the number and ".pdf" that gravarPdf adds, within the usual limit of
    // 255 bytes for a name.
    return nome.substr(0, 120);
}

/// The receipts carry the customer's CPF: their folder is made 0750
/// whatever the umask, and one of this account's that others can list or
/// enter is closed to them (its owner and group keep what they had). In a
/// folder shared with its group and closed to others (two accounts of a
/// store on one checkout), the receipts folder is the group's instead
/// (02770), so that each account's receipts are written; one this account
/// made before is made so. The folder and those above it are reached
/// without following a link another account put on the way (OpenFolderNoFollow):
/// a link in place of the folder is refused, so nothing but what this
/// account keeps there is ever changed. Throws EImpressao naming the folder.
WalkedFolder fecharPastaPdf(const std::filesystem::path &pasta)
{
    WalkedFolder aberta;
    try {
        aberta = OpenFolderNoFollow(pasta, true, 0700);
    } catch (const std::exception &e) {
        throw EImpressao(std::string("Pasta de PDF ") + e.what());
    }
    // Root gets no shared group, so the folders it owns follow the private modes below.
    const std::optional<gid_t> grupo = ::geteuid() == 0 ? std::nullopt : SharedGroup(aberta.parentInfo());
    const mode_t modo = grupo ? 02770 : 0750;
    // A folder just made gets the full target mode. A private one that existed loses only the bits
    // for others: 0775 becomes 0770.
    const bool criada = aberta.made();
    const int fd = aberta.fd();
    const struct stat &st = aberta.info();
    // A folder that belongs to another account keeps its mode and group and is returned as it was
    // opened.
    if (st.st_uid == ::geteuid()) {
        if (grupo) {
            // The group first, then the mode: chown may clear the set-group bit.
            if (criada || (st.st_mode & 07777) != modo || st.st_gid != *grupo) {
                if (st.st_gid != *grupo)
                    [[maybe_unused]] const int ignorado = ::fchown(fd, static_cast<uid_t>(-1), *grupo);
                ::fchmod(fd, modo);
            }
        } else if (criada) {
            ::fchmod(fd, 0750);
        } else if ((st.st_mode & S_IRWXO) != 0) {
            ::fchmod(fd, st.st_mode & 07770);
        }
    }
    return aberta;
}

// Saves under the first free name and returns the path: when "cupom.pdf" exists, the next is
// "cupom-2.pdf". Creating the file and moving on at EEXIST, instead of looking first, leaves no
// moment in which another job could take the name.
std::string gravarPdf(const std::filesystem::path &pasta, const std::string &titulo, const std::string &pdf)
{
    const WalkedFolder aberta = fecharPastaPdf(pasta);
    const std::string base = nomeSeguro(titulo);
    for (int n = 1; n < 100000; ++n) {
        const std::string nome = n == 1 ? base + ".pdf" : base + "-" + std::to_string(n) + ".pdf";
        // Used for messages and for the result only; the file is created relative to the opened
        // folder, not through this path.
        const auto caminho = pasta / nome;
        // O_EXCL: jobs of several threads or programs never share a file
        // (nor a link put in its place). 0640 is what any umask leaves.
        const int fd = ::openat(aberta.fd(), nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw EImpressao("Não foi possível criar o arquivo " + caminho.string() + ": " + std::strerror(errno));
        }
        ::fchmod(fd, 0640); // a umask tighter than 027 takes the group's reading
        std::size_t feito = 0;
        while (feito < pdf.size()) {
            // write may take only part of the data, so the loop goes on from feito; an interrupted
            // call is simply repeated.
            const ssize_t w = ::write(fd, pdf.data() + feito, pdf.size() - feito);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // Kept before close, which may change errno.
                const int err = errno;
                ::close(fd);
                throw EImpressao("Erro ao gravar " + caminho.string() + ": " + std::strerror(err));
            }
            feito += static_cast<std::size_t>(w);
        }
        // Some file systems report a failed write only when the file is closed.
        if (::close(fd) != 0)
            throw EImpressao("Erro ao gravar " + caminho.string() + ": " + std::strerror(errno));
        return caminho.string();
    }
    throw EImpressao("Pasta de PDF sem nomes livres: " + pasta.string());
}

// Sends the PDF as one job, in the order CUPS asks for: create the job, start the document, write
// the data, finish. A failure while starting or writing cancels the job, so that it does not stay
// in the queue without its document.
void enviarCups(const std::string &fila, const std::string &titulo, const std::string &pdf)
{
    const char *titulo_c = titulo.empty() ? "Zel" : titulo.c_str();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, fila.c_str(), titulo_c, 0, nullptr);
    if (job <= 0)
        throw EImpressao("Erro ao criar o trabalho de impressão em [" + fila + "]: " + cupsLastErrorString());
    // The final 1 marks this as the job's last document, so CUPS does not wait for another.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, fila.c_str(), job, titulo_c, CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Copied before the cancel, because the next CUPS call replaces the last error.
        const std::string motivo = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, fila.c_str(), job, 0);
        throw EImpressao("Erro ao iniciar o documento em [" + fila + "]: " + motivo);
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data(), pdf.size()) != HTTP_STATUS_CONTINUE) {
        const std::string motivo = cupsLastErrorString();
        // The upload is still open on the shared connection, so it is ended before the cancel
        // request goes out.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, fila.c_str());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, fila.c_str(), job, 0);
        throw EImpressao("Erro ao enviar para [" + fila + "]: " + motivo);
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, fila.c_str()) != IPP_STATUS_OK)
        throw EImpressao("Erro ao concluir o trabalho em [" + fila + "]: " + cupsLastErrorString());
}

} // namespace

// Callable any number of times: once an application exists, only the lock and the check remain.
// The mutex keeps two threads from creating one each. A plain QCoreApplication is refused because
// Qt's fonts need the GUI class.
void GarantirQt()
{
    static std::mutex guarda;
    std::lock_guard lock{guarda};
    if (QCoreApplication::instance()) {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            throw EImpressao("A impressão precisa de uma aplicação Qt gráfica (QGuiApplication).");
        return;
    }
    // A host without Qt (a tool, a service): an application of our own,
    // never shown on a screen, kept for the life of the process.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QGuiApplication keeps referring to argc and argv as long as it lives.
    static int argc = 1;
    static char nome[] = "ferrant";
    static char *argv[] = {nome, nullptr};
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    (void)app;
}

// Names are compared exactly. Liberation Sans has the same character widths as Arial, so lines
// planned for Arial break at the same places; a name not listed goes to Qt unchanged.
std::string FamiliaInstalada(const std::string &familia)
{
    if (familia == "Lucida Console" || familia == "Draft 17cpi" || familia == "Courier New")
        return "DejaVu Sans Mono";
    if (familia == "Arial")
        return "Liberation Sans";
    return familia;
}

// Measures the text as a single line, with the same advances the wrapping uses, so a caller can
// tell beforehand whether it fits a column.
double LarguraTexto(const std::string &texto, const Fonte &fonte)
{
    GarantirQt();
    return fonteMedida(fonte).largura(q(texto));
}

// Keeps the four pictures used last, per thread, so a logo repeated on many receipts is decoded
// once. The whole byte string is the key, so a changed picture is decoded anew. Bytes that are no
// picture give a null image and are not kept.
QImage ImagemDecodificada(const std::string &bytes)
{
    constexpr std::size_t kGuardadas = 4;
    thread_local std::list<std::pair<std::string, QImage>> recentes;
    for (auto it = recentes.begin(); it != recentes.end(); ++it) {
        if (it->first == bytes) {
            // Moves the entry to the front without copying it, so the back holds the one unused
            // for longest, which pop_back drops.
            recentes.splice(recentes.begin(), recentes, it);
            return recentes.front().second;
        }
    }
    QImage imagem;
    if (!imagem.loadFromData(reinterpret_cast<const uchar *>(bytes.data()), static_cast<int>(bytes.size())))
        return {};
    recentes.emplace_front(bytes, imagem);
    if (recentes.size() > kGuardadas)
        recentes.pop_back();
    return imagem;
}

// Lays everything out as one strip, in the same usable width as paginar, and discards the
// operations. The result is in layout pixels, without page breaks or the top and bottom margins.
double AlturaConteudo(const ReceiptDoc &doc)
{
    GarantirQt();
    Layout layout;
    const double largura =
        std::max(1.0, doc.larguraPx - (doc.margemEsquerda + doc.margemDireita) * kPxPorMm);
    return blocos(layout, doc.blocos, 0, largura, 0);
}

std::string RenderizarPdf(const ReceiptDoc &doc)
{
    const std::vector<Pagina> paginas = paginar(doc);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 96 dpi one device unit is one layout pixel, so pintar needs no scale here.
        writer.setResolution(96);
        writer.setTitle(q(doc.titulo));
        writer.setCreator(QStringLiteral("Zel"));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(tamanhoPagina(doc.larguraPx, paginas.front().alturaPx));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EImpressao("Não foi possível iniciar o documento PDF.");
        for (std::size_t i = 0; i < paginas.size(); ++i) {
            if (i > 0) {
                // The size applies to the page that newPage opens, so it must be set first. Each
                // page may have its own height.
                writer.setPageSize(tamanhoPagina(doc.larguraPx, paginas[i].alturaPx));
                writer.newPage();
            }
            pintar(painter, paginas[i].layout);
        }
        painter.end();
    }
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Draws the first page only, which is the whole document on continuous paper. At 203 dpi a width
// of 302 px becomes 302 * 203 / 96 = 638.6, rounded to 639.
QImage RenderizarImagem(const ReceiptDoc &doc, double dpi)
{
    const std::vector<Pagina> paginas = paginar(doc);
    const double escala = dpi / 96.0;
    QImage image(static_cast<int>(doc.larguraPx * escala + 0.5),
                 static_cast<int>(paginas.front().alturaPx * escala + 0.5), QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(static_cast<int>(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(static_cast<int>(dpi / 0.0254 + 0.5));
    QPainter painter(&image);
    painter.scale(escala, escala);
    pintar(painter, paginas.front().layout);
    painter.end();
    return image;
}

// Uses the device's own page size: the heights from paginar are not applied to it, only the
// breaks.
void RenderizarPaginas(const ReceiptDoc &doc, QPagedPaintDevice &device)
{
    const std::vector<Pagina> paginas = paginar(doc);
    QPainter painter;
    if (!painter.begin(&device))
        throw EImpressao("Não foi possível iniciar a impressão.");
    // The device's own resolution (a printer's, a preview's): layout pixels
    // are 96 to the inch.
    const double escala = device.logicalDpiX() / 96.0;
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        if (i > 0)
            device.newPage();
        // scale multiplies into the current transform; without save and restore the second page
        // would be drawn at escala squared.
        painter.save();
        painter.scale(escala, escala);
        pintar(painter, paginas[i].layout);
        painter.restore();
    }
    painter.end();
}

// Renders once and delivers that PDF copias times, each copy as a file or a job of its own.
// "PDF:/tmp/x" writes into /tmp/x, any other text is a queue name, and an empty one means the
// default queue. The returned paths are empty when printing to a queue.
std::vector<std::string> Imprimir(const ReceiptDoc &doc, const std::string &destino, int copias)
{
    std::vector<std::string> arquivos;
    if (copias <= 0)
        return arquivos;
    const std::string pdf = RenderizarPdf(doc);
    if (destino.rfind("PDF:", 0) == 0) {
        const std::string pasta = destino.substr(4);
        if (pasta.empty())
            throw EImpressao("Pasta de PDF não informada em \"" + destino + "\".");
        for (int i = 0; i < copias; ++i)
            arquivos.push_back(gravarPdf(pasta, doc.titulo, pdf));
        return arquivos;
    }
    std::string fila = destino;
    if (fila.empty())
        fila = ImpressoraPadraoCups();
    if (fila.empty())
        throw EImpressao("Nenhuma impressora padrão foi detectada.");
    for (int i = 0; i < copias; ++i)
        enviarCups(fila, doc.titulo, pdf);
    return arquivos;
}

std::string ImpressoraPadraoCups()
{
    // The scheduler named by CUPS_SERVER may change while the process runs.
    cupsSetServer(nullptr);
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest)
        return {};
    // Copied first, because cupsFreeDests also frees the name. An empty result means no default
    // queue, which Imprimir turns into an error.
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

} // namespace zel::report

// The NFC-e receipt of a 100-item sale: loading the nfeProc and printing it
// to PDF through the receipt layout, against a bare QPdfWriter drawing the
// same runs of text in the same fonts and the same QR code, timed in the
// same run. Prints both times and the ratio (the goal is at most 1.5), with
// where the time goes (reading the XML, laying out, drawing the PDF).
//
// Then ten TEF vouchers through libferrant.so (ferrant-host, one library
// load per run) on a network receipt printer that answers its status but
// not the maker, model, firmware and serial requests, against the same on
// a printer answering everything (goal: at most 1.5).
//
//   bench-receipt-print [ROUNDS]

#include "bench/bench_table.h"
#include "common/report/receipt_render.h"
#include "module/receipts/danfce_fortes.h"
#include "module/tests/emissao_nfce.h"
#include "testing/fake_pos_printer.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>

#include <qrencode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

std::string nfeProcDeCemItens()
{
    zel::testing::FakeSefaz sefaz;
    return ferrant::test::emitirNFCe(sefaz.url(""), [](sale::TNota &nota) {
               for (int i = 1; i < 100; ++i) {
                   auto &item = nota.AddItem();
                   item.CFOP = "5.102";
                   item.ProdutoCodigo = std::to_string(100 + i);
                   item.ProdutoNomeFantasia = "CAFE 500G";
                   item.OrigemMercadoria = "0";
                   item.Quantidade = 3;
                   item.PrecoUnitario = 15;
                   item.PrecoTotal = 45;
                   item.Unidade = "UN";
                   item.CodigoBarras = "7891234567895";
                   item.NCM = "0901.21.00";
                   item.CstIcms = "102";
                   item.CstPis = "49";
               }
               nota.ValorBruto = 45.0 * 100;
               nota.ValorLiquido = 45.0 * 100;
               nota.Pagamento[0]->ValorBaixado = 45.0 * 100;
               nota.Pagamento[0]->ValorOriginal = 45.0 * 100;
           })
        .xml;
}

/// Every run of text the receipt draws, with its font: the reference
/// draws the same glyphs in the same faces, so both embed the same fonts.
std::vector<std::pair<std::string, report::Fonte>> linhasDe(const std::vector<report::Bloco> &blocos)
{
    std::vector<std::pair<std::string, report::Fonte>> out;
    for (const auto &b : blocos) {
        if (const auto *t = std::get_if<report::Texto>(&b)) {
            out.emplace_back(t->texto, t->fonte);
        } else if (const auto *l = std::get_if<report::Linha>(&b)) {
            for (const auto &c : l->celulas) {
                report::Fonte f = l->fonte;
                f.negrito = f.negrito || c.negrito;
                out.emplace_back(c.texto, f);
            }
        } else if (const auto *d = std::get_if<report::DuasColunas>(&b)) {
            for (auto &x : linhasDe(d->esquerda))
                out.push_back(std::move(x));
            for (auto &x : linhasDe(d->direita))
                out.push_back(std::move(x));
        }
    }
    return out;
}

// The reference: the same runs of text in the same fonts and the same QR
// code, drawn one under the other on a bare QPdfWriter, without layout.
std::size_t referencia(const std::vector<std::pair<std::string, report::Fonte>> &linhas, const std::string &qr)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(96);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(80, (linhas.size() * 12 + 200) * 25.4 / 96), QPageSize::Millimeter));
    QPainter p(&writer);
    double y = 30;
    for (const auto &[texto, f] : linhas) {
        QFont font(QString::fromStdString(report::FamiliaInstalada(f.familia)));
        font.setPixelSize(f.tamanhoPx);
        font.setBold(f.negrito);
        font.setItalic(f.italico);
        p.setFont(font);
        p.drawText(QPointF(23, y), QString::fromUtf8(texto.c_str()));
        y += 12;
    }
    QRcode *code = QRcode_encodeString8bit(qr.c_str(), 0, QR_ECLEVEL_M);
    const double m = 120.0 / (code->width + 2);
    for (int r = 0; r < code->width; ++r)
        for (int c = 0; c < code->width; ++c)
            if (code->data[r * code->width + c] & 1)
                p.fillRect(QRectF(23 + (c + 1) * m, y + (r + 1) * m, m, m), Qt::black);
    QRcode_free(code);
    p.end();
    return static_cast<std::size_t>(bytes.size());
}

/// A network receipt printer of the Epson family answering its status and
/// capabilities; `informacoes` also the maker, firmware, model and serial.
void roteiroImpressora(zel::testing::FakePosPrinter &p, bool informacoes)
{
    p.responder(std::string("\x10\x04\x01", 3), "\x12");
    p.responder(std::string("\x10\x04\x02", 3), "\x12");
    p.responder(std::string("\x10\x04\x04", 3), "\x12");
    p.responder(std::string("\x1D\x49\x32", 3), "\x02");
    if (informacoes) {
        p.responder(std::string("\x1D\x49\x41", 3), "_1.01" + std::string(1, '\0'));
        p.responder(std::string("\x1D\x49\x42", 3), "_EPSON" + std::string(1, '\0'));
        p.responder(std::string("\x1D\x49\x43", 3), "_TM-T20" + std::string(1, '\0'));
        p.responder(std::string("\x1D\x49\x44", 3), "_X123" + std::string(1, '\0'));
    }
}

/// Milliseconds ferrant-host took for its ten vouchers; -1 on a failure.
double dezVias(const zel::testing::TempDir &home)
{
    const auto r = zel::testing::runProgram(
        {std::string(ZEL_BINARY_DIR) + "/module/boundary/ferrant-host", "--home", home.path().string(), "vias-tef",
         "tempo"});
    const auto pos = r.output.find("tempo=");
    if (r.exitCode != 0 || pos == std::string::npos || r.output.find("via ") != std::string::npos) {
        std::fprintf(stderr, "ferrant-host vias-tef: %s\n", r.output.c_str());
        return -1;
    }
    return std::atof(r.output.c_str() + pos + 6);
}

int viasTef()
{
    zel::testing::FakePosPrinter completa, semInformacoes;
    roteiroImpressora(completa, true);
    roteiroImpressora(semInformacoes, false);
    zel::testing::TempDir homeCompleta("bench-vias-completa"), homeSem("bench-vias-sem-info");
    zel::testing::writeFile(homeCompleta / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + completa.porta() + "\r\n");
    zel::testing::writeFile(homeSem / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + semInformacoes.porta() + "\r\n");
    constexpr int kRodadas = 3;
    double sem = 0, com = 0;
    for (int i = 0; i < kRodadas; ++i) {
        const double a = dezVias(homeSem), b = dezVias(homeCompleta);
        if (a < 0 || b < 0)
            return 1;
        sem += a / kRodadas;
        com += b / kRodadas;
    }
    std::printf("ten TEF vouchers, printer without GS I 65-68: %.1f ms\nten TEF vouchers, printer answering all: "
                "%.1f ms\nratio: %.2f (goal <= 1.5)\n",
                sem, com, sem / com);
    zel::bench::tableRow("ten TEF vouchers on a printer without GS I 65-68", zel::bench::formatted("%.1f ms", sem),
                         zel::bench::formatted("printer answering all %.1f ms", com), sem / com, "<= 1.5",
                         sem / com <= 1.5);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rondas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    report::GarantirQt();
    const std::string xml = nfeProcDeCemItens();
    if (xml.empty()) {
        std::fprintf(stderr, "the invoice service issued no note\n");
        return 1;
    }
    zel::testing::TempDir pasta("bench-receipt");

    nfe::TZarNFe componente;
    ferrant::TZarNFeDANFCeFortes danfe;
    danfe.SetZarNFe(&componente);
    danfe.ImprimeQRCodeLateral = true;
    danfe.ImprimeDescAcrescItem = false;
    danfe.FormularioContinuo = true;
    danfe.Impressora = "PDF:" + pasta.path().string();

    // The lines and QR code the layout draws, for the reference.
    componente.NotasFiscais().LoadFromString(xml);
    const report::ReceiptDoc doc = danfe.MontarRecibo(componente.NotasFiscais()[0].NFe);
    const auto linhas = linhasDe(doc.blocos);
    const std::string qr = doc.QRCodes().at(0);

    // One round of each first: fonts and caches are warm for both.
    danfe.ImprimirDANFE();
    referencia(linhas, qr);

    // The two alternate round by round, so a busy machine slows both alike.
    double nosso = 0, ref = 0;
    for (int i = 0; i < rondas; ++i) {
        auto t0 = Clock::now();
        componente.NotasFiscais().Clear();
        componente.NotasFiscais().LoadFromString(xml);
        danfe.ImprimirDANFE();
        auto t1 = Clock::now();
        referencia(linhas, qr);
        auto t2 = Clock::now();
        nosso += std::chrono::duration<double, std::milli>(t1 - t0).count();
        ref += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    nosso /= rondas;
    ref /= rondas;

    // Where the time goes: reading the XML, laying out, drawing the PDF.
    double tLer = 0, tMontar = 0, tPdf = 0;
    for (int i = 0; i < rondas; ++i) {
        auto a = Clock::now();
        componente.NotasFiscais().Clear();
        componente.NotasFiscais().LoadFromString(xml);
        auto b = Clock::now();
        const report::ReceiptDoc d = danfe.MontarRecibo(componente.NotasFiscais()[0].NFe);
        auto c = Clock::now();
        report::RenderizarPdf(d);
        auto e = Clock::now();
        tLer += std::chrono::duration<double, std::milli>(b - a).count();
        tMontar += std::chrono::duration<double, std::milli>(c - b).count();
        tPdf += std::chrono::duration<double, std::milli>(e - c).count();
    }
    std::printf("read %.2f ms, layout %.2f ms, PDF %.2f ms\n", tLer / rondas, tMontar / rondas, tPdf / rondas);
    const double soImpressao = (tMontar + tPdf) / rondas;
    std::printf("items: %d, lines: %zu, rounds: %d\n", componente.NotasFiscais()[0].NFe.Det.Count(), linhas.size(),
                rondas);
    std::printf("load + print to PDF: %.2f ms\nbare QPdfWriter:     %.2f ms\nratio: %.2f (goal <= 1.5)\n", nosso, ref,
                nosso / ref);
    std::printf("print alone (layout + PDF, no XML reading): ratio %.2f\n", soImpressao / ref);
    zel::bench::tableRow("NFC-e receipt (100 items) loaded and printed to PDF", zel::bench::formatted("%.2f ms", nosso),
                    zel::bench::formatted("bare QPdfWriter %.2f ms", ref), nosso / ref, "<= 1.5", nosso / ref <= 1.5);
    return viasTef();
}

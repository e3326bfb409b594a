#pragma once

// The one renderer of ReceiptDoc: QPainter in layout pixels (96 per inch)
// on a PDF, a CUPS job or a QImage. It never touches a screen, so it runs
// on any thread; Qt needs a QGuiApplication for its fonts, and a host
// without one gets an offscreen one made here.

#include "common/report/receipt_doc.h"

#include <QImage>
#include <QPagedPaintDevice>

#include <stdexcept>
#include <string>
#include <vector>

namespace zel::report {

class EImpressao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Makes sure a QGuiApplication exists (offscreen when the process has no
/// platform chosen). Raises when the host made a non-GUI application.
void GarantirQt();

/// The font family a layout's family is drawn with: DejaVu Sans Mono for
/// "Lucida Console", "Draft 17cpi" and "Courier New", Liberation Sans for
/// "Arial"; any other stays.
std::string FamiliaInstalada(const std::string &familia);

/// The width of a text drawn in a font, in layout pixels.
double LarguraTexto(const std::string &texto, const Fonte &fonte);

/// The picture in `bytes` as the renderer draws it (a null image when they
/// are no picture). A store prints the same logo on every receipt: the
/// last few pictures are kept decoded, per thread.
QImage ImagemDecodificada(const std::string &bytes);

/// The content's height in layout pixels (margins not included).
double AlturaConteudo(const ReceiptDoc &doc);

/// The document as PDF bytes: pages of the paper width, continuous paper
/// at the measured height (or pages up to alturaMaximaMm).
std::string RenderizarPdf(const ReceiptDoc &doc);

/// The document's first page drawn on a white image at the given dots per inch.
QImage RenderizarImagem(const ReceiptDoc &doc, double dpi);

/// Draws every page on a device whose page size the caller set (a
/// QPrinter of a print preview). Raises EImpressao.
void RenderizarPaginas(const ReceiptDoc &doc, QPagedPaintDevice &device);
/// Prints the document: `destino` "PDF:<folder>" writes one PDF file per
/// copy into the folder (created when missing); any other text is a CUPS
/// queue (empty: the default destination) that receives one PDF job per
/// copy. Answers the files written (empty for CUPS). Raises EImpressao.
std::vector<std::string> Imprimir(const ReceiptDoc &doc, const std::string &destino, int copias = 1);

/// The CUPS default destination's name; empty when there is none.
std::string ImpressoraPadraoCups();

} // namespace zel::report

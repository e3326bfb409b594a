// The document model drawn to PDF and read back with pdftotext, pdfinfo,
// pdftoppm and zbarimg, as a person would read the printed paper.

#include "common/report/receipt_render.h"

#include "testing/pdf_reader.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace zel::report;
using zel::testing::TempDir;

ReceiptDoc exemplo()
{
    ReceiptDoc doc;
    doc.titulo = "exemplo/../teste";
    doc.margemEsquerda = 6;
    doc.margemDireita = 5.1;
    doc.blocos.push_back(Texto{"DOCUMENTO AUXILIAR ÇÃO É", {"Arial", 9, true}, Alinhamento::Centro});
    doc.blocos.push_back(Regua{});
    doc.blocos.push_back(Linha{{{"Total", 0}, {"1.234,50", 80, Alinhamento::Direita}}, {"Lucida Console", 9}});
    doc.blocos.push_back(DuasColunas{{QRCode{"https://exemplo.test/qr?p=123|2|1", 144, 120}},
                                     {Texto{"Via Empresa", {"Arial", 8}}},
                                     144});
    return doc;
}

TEST(ReceiptRender, PdfCarriesTheTextsAndADecodableQRCode)
{
    if (!zel::testing::pdfToolsAvailable())
        GTEST_SKIP() << "poppler-utils or zbar-tools not installed";
    TempDir dir("zel-report");
    const auto arquivos = Imprimir(exemplo(), "PDF:" + (dir / "saida").string(), 2);
    ASSERT_EQ(arquivos.size(), 2u);  // one file per copy, never the same one
    EXPECT_NE(arquivos[0], arquivos[1]);
    // The title cannot lead the file out of its folder.
    for (const auto &a : arquivos)
        EXPECT_EQ(std::filesystem::path(a).parent_path(), dir / "saida");
    const std::string texto = zel::testing::pdfText(arquivos[0]);
    for (const char *esperado : {"DOCUMENTO AUXILIAR ÇÃO É", "Total", "1.234,50", "Via Empresa"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
    const auto codes = zel::testing::pdfQRCodes(arquivos[0]);
    ASSERT_EQ(codes.size(), 1u) << ::testing::PrintToString(codes);
    EXPECT_EQ(codes[0], "https://exemplo.test/qr?p=123|2|1");
}

TEST(ReceiptRender, LongTextWrapsAndPagesStopAtTheirMaximum)
{
    if (!zel::testing::pdfToolsAvailable())
        GTEST_SKIP() << "poppler-utils not installed";
    ReceiptDoc doc;
    doc.titulo = "paginas";
    doc.alturaMaximaMm = 297;
    for (int i = 0; i < 150; ++i)
        doc.blocos.push_back(Texto{"linha " + std::to_string(i), {"Draft 17cpi", 12}});
    TempDir dir("zel-report");
    const auto arquivos = Imprimir(doc, "PDF:" + dir.path().string(), 1);
    ASSERT_EQ(arquivos.size(), 1u);
    EXPECT_GE(zel::testing::pdfPages(arquivos[0]), 2);
    const std::string texto = zel::testing::pdfText(arquivos[0]);
    EXPECT_NE(texto.find("linha 149"), std::string::npos);

    // A short document is only as high as its content.
    ReceiptDoc curto;
    curto.alturaMaximaMm = 297;
    curto.blocos.push_back(Texto{"uma linha"});
    const double altura = AlturaConteudo(curto);
    EXPECT_GT(altura, 5);
    EXPECT_LT(altura, 20);
    const QImage img = RenderizarImagem(curto, 96);
    EXPECT_EQ(img.width(), 302);
    EXPECT_LT(img.height(), 30);

    // Words wider than the line never run off the paper.
    ReceiptDoc largo;
    largo.blocos.push_back(Texto{std::string(200, 'W'), {"Arial", 9}});
    EXPECT_GT(AlturaConteudo(largo), 3 * AlturaConteudo(curto));
}

// Pictures are kept decoded: the same bytes give the same picture, other
// bytes their own even past the few kept, and bytes that are no picture
// none, so a broken logo is left out of the receipt.
TEST(ReceiptRender, PicturesDecodedOnceAndTheirOwn)
{
    GarantirQt();
    const auto png = [](int lado) {
        QImage img(lado, lado, QImage::Format_RGB32);
        img.fill(Qt::black);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    const std::string logo = png(7);
    const QImage primeira = ImagemDecodificada(logo);
    ASSERT_FALSE(primeira.isNull());
    for (int lado = 1; lado <= 6; ++lado)
        EXPECT_EQ(ImagemDecodificada(png(lado)).width(), lado);
    EXPECT_EQ(ImagemDecodificada(logo), primeira);
    EXPECT_EQ(ImagemDecodificada(logo).cacheKey(), ImagemDecodificada(logo).cacheKey());
    EXPECT_TRUE(ImagemDecodificada(logo.substr(0, 20)).isNull());
    EXPECT_TRUE(ImagemDecodificada("não é imagem").isNull());
}

TEST(ReceiptRender, BadDestinationsAreClearErrors)
{
    EXPECT_THROW(Imprimir(exemplo(), "PDF:", 1), EImpressao);
    EXPECT_TRUE(Imprimir(exemplo(), "PDF:/nao/importa", 0).empty());  // no copies: nothing at all
    EXPECT_THROW(Imprimir(exemplo(), "PDF:/proc/zel-nao-existe", 1), EImpressao);
}

// Receipts carry the customer's CPF: under umask 0, and under one tighter
// than the usual, each PDF is 0640 in a folder others cannot list, made
// 0750, or closed to others when it was open to them.
TEST(ReceiptRender, PdfsAreKeptFromOtherAccountsWhateverTheUmask)
{
    struct Caso {
        const char *nome;
        mode_t umask;
        int pastaAntes; // -1: made by the print
        mode_t pastaDepois;
    };
    for (const Caso &c : {Caso{"umask 0, a new folder", 0, -1, 0750}, Caso{"umask 077, a new folder", 077, -1, 0750},
                          Caso{"umask 0, a folder open to all", 0, 0777, 0770}}) {
        SCOPED_TRACE(c.nome);
        TempDir dir("pdf-modes");
        const auto pasta = dir / "recibos";
        if (c.pastaAntes >= 0) {
            std::filesystem::create_directory(pasta);
            ::chmod(pasta.c_str(), static_cast<mode_t>(c.pastaAntes));
        }
        const mode_t antes = ::umask(c.umask);
        const auto arquivos = Imprimir(exemplo(), "PDF:" + pasta.string(), 2);
        ::umask(antes);
        ASSERT_EQ(arquivos.size(), 2u);
        struct stat st {};
        ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.pastaDepois);
        for (const std::string &arquivo : arquivos) {
            ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << arquivo;
        }
    }
}

} // namespace

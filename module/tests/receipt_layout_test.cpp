// The NFC-e receipt as a document: its texts and visibility rules on notes
// the invoice service really issued (authorized by the fake tax authority,
// or in offline contingency with it down), changed where a case needs it;
// and the pt-BR number formatting the layouts share.

#include "common/report/receipt_render.h"
#include "module/boundary/dm_nfce.h"
#include "module/tests/emissao_nfce.h"
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_exception.h"
#include "testing/fake_sefaz.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <functional>
#include <memory>

namespace {

using namespace zel;
using namespace zel::ferrant;
using zel::report::ReceiptDoc;

// XML of three issued notes; nProt is the protocol number from the reply to the authorized one,
// kept to compare with the printed text.
struct Notas {
    std::string autorizada, contingencia, comCpf;
    std::string nProt;
};

// The notes are issued once, on the first call, and shared by the cases that follow. Cases change
// a loaded copy, never these strings.
const Notas &notas()
{
    static const Notas n = [] {
        Notas out;
        zel::testing::FakeSefaz fake;
        const auto autorizada = test::emitirNFCe(fake.url(""));
        out.autorizada = autorizada.xml;
        out.nProt = cobrel::test::campo(autorizada.reply, "Protocolo");
        // The callback edits the sale before it is issued, so the CPF and the name pass through
        // the service like those of a real customer.
        out.comCpf = test::emitirNFCe(fake.url(""), [](sale::TNota &nota) {
                         nota.ClienteCodigo = "77";
                         nota.ClienteRazaoSocial = "A <B> & C";
                         nota.ClienteCpf = "111.444.777-35";
                     }).xml;
        // In homologation the service writes the authority's fixed name;
        // the stored text of a name with markup characters is escaped.
        const auto dest = out.comCpf.find("<dest>");
        // The search starts at "<dest>" because the issuer has an "<xNome>" of its own earlier in
        // the note.
        const auto ini = out.comCpf.find("<xNome>", dest);
        const auto fim = out.comCpf.find("</xNome>", ini);
        // 7 is the length of "<xNome>", so the replacement covers just the text between the tags.
        if (dest != std::string::npos && ini != std::string::npos && fim != std::string::npos)
            out.comCpf.replace(ini + 7, fim - ini - 7, "A &lt;B&gt; &amp; C");
        std::string morto;
        {
            // The inner scope ends this server as soon as its address is known. Nothing answers
            // there afterwards, which drives the service into offline contingency.
            zel::testing::FakeSefaz gone;
            morto = gone.url("");
        }
        out.contingencia = test::emitirNFCe(morto).xml;
        return out;
    }();
    return n;
}

// A case picks a note, may change it, and checks the receipt built from it.
struct Caso {
    const char *nome;
    // A pointer to a member rather than a string, so building the table does not issue the notes;
    // that waits until a test runs.
    std::string Notas::*xml;
    // Left empty when the note is used as issued.
    std::function<void(nfe::TNFe &)> mudar;
    // Also gets the data module, for checks that need to change a setting and build the receipt
    // again.
    std::function<void(const ReceiptDoc &, TDMNFCe &, const nfe::TNFe &)> conferir;
};

void PrintTo(const Caso &c, std::ostream *os) { *os << c.nome; }

// A missing text gives "<ausente>" instead of a null pointer, so a comparison fails with a
// readable message. Checks that a text must be absent use AcharTexto and nullptr.
std::string textoDe(const ReceiptDoc &doc, const char *nome)
{
    const auto *t = doc.AcharTexto(nome);
    return t ? t->texto : std::string("<ausente>");
}

class ReciboNFCe : public ::testing::TestWithParam<Caso> {};

// Loads the chosen note into a new data module, applies the change, builds the receipt and hands
// everything to the case.
TEST_P(ReciboNFCe, TextsAndVisibility)
{
    const Caso &caso = GetParam();
    const std::string &xml = notas().*caso.xml;
    ASSERT_FALSE(xml.empty()) << "the invoice service issued no note";
    auto dm = std::make_unique<TDMNFCe>(TFerrantSettings{});
    ASSERT_TRUE(dm->ZarNFe.NotasFiscais().LoadFromString(xml));
    // A reference into the component's own list, so a change made by the case is also seen by
    // whatever works on the loaded note.
    nfe::TNFe &nota = dm->ZarNFe.NotasFiscais()[0].NFe;
    // Calling an empty std::function throws, hence the test.
    if (caso.mudar)
        caso.mudar(nota);
    const ReceiptDoc doc = dm->DANFeNFCe.MontarRecibo(nota);
    caso.conferir(doc, *dm, nota);
}

const char *const kHomologacao = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO\nSEM VALOR FISCAL";

INSTANTIATE_TEST_SUITE_P(
    Casos, ReciboNFCe,
    ::testing::Values(
        Caso{"AuthorizedInHomologation", &Notas::autorizada, {},
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &nota) {
                 EXPECT_EQ(textoDe(doc, "lMsgDANFCe"), "DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA");
                 EXPECT_EQ(textoDe(doc, "lRazaoSocial"), "CNPJ: 11.222.333/0001-81 ZEL COMERCIO LTDA");
                 EXPECT_EQ(textoDe(doc, "lMsgContingencia"), kHomologacao);
                 // rfind with position 0 can match just at the start, so a result of 0 means the
                 // text begins with this warning and may go on after it.
                 EXPECT_EQ(textoDe(doc, "lMensagemFiscal1").rfind(kHomologacao, 0), 0u);
                 EXPECT_EQ(textoDe(doc, "lProtocolo1"), "Protocolo de Autorização: " + notas().nProt);
                 EXPECT_EQ(textoDe(doc, "lDataAutorizacao1").rfind("Data de Autorização ", 0), 0u);
                 // The ID starts with the three letters "NFe"; the access key is the rest, printed
                 // in groups.
                 EXPECT_EQ(textoDe(doc, "lChaveDeAcesso"), nfe::AgruparChaveAcesso(nota.infNFe.ID.substr(3)));
                 EXPECT_EQ(doc.AcharTexto("lContingencia1"), nullptr);
                 EXPECT_EQ(textoDe(doc, "lNumeroSerie1").find("Via"), std::string::npos);
                 EXPECT_EQ(textoDe(doc, "mLinhaItem"),
                           "001 10 NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
                 EXPECT_TRUE(doc.Contem("UN X 15,00")) << doc.TextoCompleto();
                 EXPECT_TRUE(doc.Contem("VALOR TOTAL R$ 45,00"));
                 EXPECT_TRUE(doc.Contem("Dinheiro   45,00"));  // the description ends in two blanks
                 EXPECT_EQ(doc.QRCodes(), std::vector<std::string>{nota.infNFeSupl.qrCode});
                 EXPECT_EQ(doc.AcharTexto("lTotalAPagar"), nullptr);  // no adjustments
             }},
        Caso{"OfflineContingencyWithoutProtocol", &Notas::contingencia, {},
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &nota) {
                 // Guards the case itself: had the service reached an authority, the checks below
                 // would be about another kind of note.
                 ASSERT_EQ(nota.Ide.tpEmis, nfe::TdfeTipoEmissao::teOffLine);
                 EXPECT_EQ(textoDe(doc, "lContingencia1"), "EMITIDA EM CONTINGÊNCIA\nPendente de Autorização");
                 EXPECT_NE(textoDe(doc, "lMsgContingencia").find("EMITIDA EM CONTINGÊNCIA\nPendente de Autorização"),
                           std::string::npos);
                 const std::string numero = textoDe(doc, "lNumeroSerie1");
                 // 13 is the length of the line break, the blank and "Via Empresa", so this
                 // compares the end of the text.
                 EXPECT_EQ(numero.substr(numero.size() - 13), "\n Via Empresa") << numero;
                 EXPECT_EQ(doc.AcharTexto("lProtocolo1"), nullptr);
                 EXPECT_FALSE(doc.Contem("Protocolo de Autorização"));
                 EXPECT_EQ(doc.AcharTexto("lChaveDeAcesso")->cor, report::kPreto);  // the key, not the warning
             }},
        Caso{"NormalEmissionWithoutStatusWarnsInRed", &Notas::autorizada,
             [](nfe::TNFe &n) {
                 // Without status and protocol the note looks as if it had not been sent, although
                 // its emission type is still the normal one.
                 n.procNFe.cStat = 0;
                 n.procNFe.nProt.clear();
             },
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) {
                 // The warning takes the place of the access key, in the same text field, and
                 // changes its colour.
                 const auto *chave = doc.AcharTexto("lChaveDeAcesso");
                 ASSERT_NE(chave, nullptr);
                 EXPECT_EQ(chave->texto, "NFC-E NÃO ENVIADA PARA SEFAZ");
                 EXPECT_EQ(chave->cor, report::kVermelho);
             }},
        Caso{"NoConsumer", &Notas::autorizada, {},
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) {
                 EXPECT_EQ(textoDe(doc, "lConsumidor1"), "CONSUMIDOR NÃO IDENTIFICADO");
                 EXPECT_EQ(doc.AcharTexto("lNomeConsumidor1"), nullptr);
             }},
        Caso{"CpfAndAnEscapedName", &Notas::comCpf, {},
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) {
                 EXPECT_EQ(textoDe(doc, "lConsumidor1"), "CONSUMIDOR CPF: 111.444.777-35");
                 // The stored name holds "&lt;", "&gt;" and "&amp;"; the receipt must show the
                 // characters they stand for.
                 EXPECT_EQ(textoDe(doc, "lNomeConsumidor1"), "A <B> & C");
             }},
        Caso{"Cnpj", &Notas::comCpf, [](nfe::TNFe &n) { n.Dest.CNPJCPF = "11222333000181"; },
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) {
                 // The document number has one field for both kinds: these 14 digits print as a
                 // CNPJ, the 11 of the case above as a CPF.
                 EXPECT_EQ(textoDe(doc, "lConsumidor1"), "CONSUMIDOR CNPJ: 11.222.333/0001-81");
             }},
        Caso{"DiscountShowsTheAmountToPay", &Notas::autorizada,
             [](nfe::TNFe &n) {
                 // Both totals are set by hand and agree with each other: 45.00 less 1.50 is
                 // 43.50.
                 n.Total.ICMSTot.vDesc = Currency(1.5);
                 n.Total.ICMSTot.vNF = Currency(43.5);
             },
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) {
                 // The discount is stored as a positive amount and printed with a minus sign.
                 EXPECT_TRUE(doc.Contem("Descontos R$ -1,50"));
                 EXPECT_TRUE(doc.Contem("VALOR A PAGAR R$ 43,50"));
             }},
        Caso{"Change", &Notas::autorizada, [](nfe::TNFe &n) { n.pag.vTroco = Currency(5); },
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) { EXPECT_TRUE(doc.Contem("Troco R$ 5,00")); }},
        Caso{"NoChangeNoChangeLine", &Notas::autorizada, {},
             [](const ReceiptDoc &doc, TDMNFCe &, const nfe::TNFe &) { EXPECT_FALSE(doc.Contem("Troco R$")); }},
        Caso{"EmptyQRCodeIsBuiltByTheComponent", &Notas::autorizada, [](nfe::TNFe &n) { n.infNFeSupl.qrCode.clear(); },
             [](const ReceiptDoc &doc, TDMNFCe &dm, const nfe::TNFe &nota) {
                 const std::string esperado = dm.ZarNFe.GetURLQRCode(nota);
                 // Two empty strings would compare equal below and prove nothing, so the expected
                 // address must have content.
                 ASSERT_FALSE(esperado.empty());
                 EXPECT_EQ(doc.QRCodes(), std::vector<std::string>{esperado});
             }},
        Caso{"ItemsHiddenInTheSummary", &Notas::autorizada, {},
             [](const ReceiptDoc &, TDMNFCe &dm, const nfe::TNFe &nota) {
                 // The setting is read while the receipt is built, so the document passed in is of
                 // no use here and a second one is made.
                 dm.DANFeNFCe.ImprimeItens = false;
                 const ReceiptDoc resumo = dm.DANFeNFCe.MontarRecibo(nota);
                 EXPECT_EQ(resumo.AcharTexto("mLinhaItem"), nullptr);
                 EXPECT_EQ(resumo.AcharTexto("lLegendaItens"), nullptr);
                 // Hiding the items leaves the totals in place.
                 EXPECT_TRUE(resumo.Contem("VALOR TOTAL R$ 45,00"));
             }}));

TEST(ReceiptFormatting, PtBrMasksWhateverTheLocale)
{
    // Masks are written with comma and point in the English roles and print in the Brazilian ones.
    // A second section after ";" serves negative values and replaces their sign: -10 gives
    // "($10,00)", without a minus. A sign at the front of a mask is plain text, so 2.5 can print
    // as "-2,50". The double nearest to 1.005 lies slightly below it, so "1,01" requires rounding
    // on the decimal value rather than the binary one.
    struct {
        double valor;
        const char *mascara;
        const char *esperado;
    } const casos[] = {
        {1234.5, ",0.00", "1.234,50"},       {0, ",0.00", "0,00"},
        {-3, "#,0.00;-#,0.00", "-3,00"},      {1234567.891, "#,0.000;-#,0.000", "1.234.567,891"},
        {2.5, "-,0.00", "-2,50"},             {2.5, "+,0.00", "+2,50"},
        {10, "$#,0.00;($#,0.00)", "$10,00"},  {-10, "$#,0.00;($#,0.00)", "($10,00)"},
        {1.005, ",0.00", "1,01"},             {7, "0", "7"},
        {0.4, "#,0.00", "0,40"},
    };
    for (const auto &c : casos)
        EXPECT_EQ(FormatarMascara(c.valor, c.mascara), c.esperado) << c.valor << " " << c.mascara;

    TZarDFeReport r;
    // Decimal places out of range are pulled to the nearest limit without an error: 7 becomes 4,
    // 12 becomes 10 and -1 becomes 0. A negative number of copies, at the end, throws instead.
    r.CasasDecimais.SetqCom(7);
    EXPECT_EQ(r.CasasDecimais.qCom(), 4);
    r.CasasDecimais.SetvUnCom(12);
    EXPECT_EQ(r.CasasDecimais.vUnCom(), 10);
    r.CasasDecimais.SetAliquota(-1);
    EXPECT_EQ(r.CasasDecimais.Aliquota(), 0);
    r.CasasDecimais.SetqCom(2);
    // With false a whole quantity drops its decimals, while 1.5 still shows the two places set
    // above.
    EXPECT_EQ(r.FormatarQuantidade(2, false), "2");
    EXPECT_EQ(r.FormatarQuantidade(1.5, false), "1,50");
    EXPECT_EQ(r.FormatarQuantidade(1234.5), "1.234,50");
    EXPECT_THROW(r.SetNumCopias(-1), std::invalid_argument);
}

TEST(ReceiptLayout, SpreadShrinkAndLogo)
{
    // Measuring text relies on Qt's fonts, which need an application object first.
    report::GarantirQt();
    const report::Fonte mono{"Lucida Console", 9};
    // "|" marks the column borders; they are replaced by blanks until the line fills the 200
    // units.
    const std::string espalhado = TDFeReportFortes::EspacejarTextoGrafico("#|Cód|Descrição|Qtd", 200, mono);
    EXPECT_EQ(espalhado.find('|'), std::string::npos);
    EXPECT_LT(report::LarguraTexto(espalhado, mono), 200);
    // Together with the check above, this puts the line just under the width: one more blank
    // brings it to within a blank of 200.
    EXPECT_GE(report::LarguraTexto(espalhado + " ", mono), 200 - report::LarguraTexto(" ", mono));
    EXPECT_LT(espalhado.find("Cód"), espalhado.find("Descrição"));
    // "Qtd" is three bytes, so the match must be at the very end with no blanks after it.
    EXPECT_EQ(espalhado.rfind("Qtd"), espalhado.size() - 3);  // the last column ends the line
    // Without a "|" there is nothing to spread and the text comes back as it was.
    EXPECT_EQ(TDFeReportFortes::EspacejarTextoGrafico("sem colunas", 200, mono), "sem colunas");

    const std::string url(60, 'w');
    // The text is too wide at size 13, so the size goes down, but not under the minimum of 5. The
    // exact result depends on the fonts of the machine, so a range is checked.
    const int tamanho = TDFeReportFortes::DiminuirFonteSeNecessario(url, 250, {"Arial", 13}, 5);
    EXPECT_LT(tamanho, 13);
    EXPECT_GE(tamanho, 5);
    // A text that fits keeps its size.
    EXPECT_EQ(TDFeReportFortes::DiminuirFonteSeNecessario("curta", 250, {"Arial", 13}, 5), 13);

    std::string imagem;
    EXPECT_FALSE(TDFeReportFortes::CarregarLogo(imagem, ""));
    EXPECT_FALSE(TDFeReportFortes::CarregarLogo(imagem, "não é uma figura"));
    // Neither failed call may leave anything in the output.
    EXPECT_TRUE(imagem.empty());
    // A tiny picture encoded as PNG in memory gives the loader real image data without a file.
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
    EXPECT_TRUE(TDFeReportFortes::CarregarLogo(imagem, bytes.toStdString()));
    EXPECT_EQ(imagem.size(), static_cast<std::size_t>(bytes.size()));
}

TEST(ReceiptLayout, PaymentsLinksAndUnsupportedOperations)
{
    TZarNFeDANFCeFortes danfe;
    nfe::TpagCollectionItem dinheiro;
    dinheiro.tPag = nfe::TdfeFormaPagamento::fpDinheiro;
    // These two blanks and the one before the amount make the three in "Dinheiro   45,00" on the
    // receipt.
    EXPECT_EQ(danfe.ManterDescricaoPagamentos(dinheiro), "Dinheiro  ");  // no brand: two blanks

    // The link goes both ways and is cleared when the component goes.
    auto componente = std::make_unique<nfe::TZarNFe>();
    danfe.SetZarNFe(componente.get());
    EXPECT_EQ(componente->DANFE(), &danfe);
    // Destroying the component must reset the pointer in danfe, which would otherwise refer to
    // freed memory.
    componente.reset();
    EXPECT_EQ(danfe.ZarNFe(), nullptr);
    try {
        // The link was cleared just above, so printing has no component to take notes from and
        // must say so.
        danfe.ImprimirDANFE();
        ADD_FAILURE() << "printing without a component must fail";
    } catch (const nfe::EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Componente ZarNFe não atribuído");
    }
    try {
        danfe.ImprimirEVENTO();
        ADD_FAILURE() << "an unsupported operation must fail";
    } catch (const nfe::EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "ImprimirEVENTO não implementado em: TZarNFeDANFCeFortes");
    }
    // A cancelled print clears its mark even when it fails.
    EXPECT_THROW(danfe.ImprimirDANFECancelado(), nfe::EZarDFeException);
    EXPECT_FALSE(danfe.Cancelada);
}

} // namespace

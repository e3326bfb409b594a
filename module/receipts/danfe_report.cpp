/*
 * Holds the behaviour that printed note layouts share: the link to the note component, default
 * print operations that fail until a layout overrides them, and the text and value rules for item
 * lines. The concrete layouts call these helpers while building their documents, and the public
 * settings of the object steer the results. The second class adds the choices of the consumer
 * receipt, such as one-line or two-line items and how a payment is described.
 */
#include "module/receipts/danfe_report.h"

#include "common/util/text.h"
#include "nfe/base/dfe_exception.h"

namespace zel::ferrant {

TZarDFeDANFeReport::~TZarDFeDANFeReport() = default;

void TZarDFeDANFeReport::SetZarNFe(nfe::TZarNFe *value)
{
    // Setting the component that is already linked does nothing. For a change, the old one is
    // released before the new one receives this object; a null value just releases the old one.
    if (value == ZarNFe())
        return;
    if (nfe::TZarNFe *anterior = ZarNFe())
        anterior->SetDANFE(nullptr);
    if (value)
        value->SetDANFE(this);
}

// NomeClasse is virtual, so the message names the actual layout class and not this base. The
// default print operations below all end here.
void TZarDFeDANFeReport::NaoImplementado(const std::string &operacao) const
{
    throw nfe::EZarDFeException(operacao + " não implementado em: " + NomeClasse());
}

void TZarDFeDANFeReport::ImprimirDANFE(const nfe::TNFe *) { NaoImplementado("ImprimirDANFE"); }
void TZarDFeDANFeReport::ImprimirDANFEResumido(const nfe::TNFe *) { NaoImplementado("ImprimirDANFEResumido"); }
void TZarDFeDANFeReport::ImprimirDANFEPDF(const nfe::TNFe *) { NaoImplementado("ImprimirDANFEPDF"); }
void TZarDFeDANFeReport::ImprimirEVENTO(const nfe::TNFe *) { NaoImplementado("ImprimirEVENTO"); }
void TZarDFeDANFeReport::ImprimirINUTILIZACAO(const nfe::TNFe *) { NaoImplementado("ImprimirINUTILIZACAO"); }

void TZarDFeDANFeReport::ImprimirDANFECancelado(const nfe::TNFe *NFe)
{
    // The guard's destructor clears the mark, so it also goes when printing throws, and the next
    // document does not come out as cancelled. The mark ends as false whatever it was before the
    // call.
    struct Marca {
        bool &flag;
        explicit Marca(bool &f) : flag(f) { flag = true; }
        ~Marca() { flag = false; }
    } marca{Cancelada};
    ImprimirDANFE(NFe);
}

std::string TZarDFeDANFeReport::CaractereQuebraDeLinha() const
{
    if (nfe::TZarNFe *nfe = ZarNFe()) {
        const std::string &q = nfe->Configuracoes().WebServices.QuebradeLinha;
        // An empty configured marker also falls through to "|", so callers always get a marker
        // they can search for.
        if (!q.empty())
            return q;
    }
    return "|";
}

std::string TZarDFeDANFeReport::SeparadorDetalhamentos() const
{
    return QuebraLinhaEmDetalhamentos ? "\n" : " - ";
}

// The barcode is used only when enabled and really present: blank and "SEM GTIN" both fall back to
// the product code.
std::string TZarDFeDANFeReport::ManterCodigo(const std::string &scEAN, const std::string &scProd) const
{
    const std::string ean = Trim(scEAN);
    if (ImprimeCodigoEan && !ean.empty() && ean != "SEM GTIN")
        return ean;
    return Trim(scProd);
}

std::string TZarDFeDANFeReport::ManterinfAdProd(const nfe::TNFe &aNFE, int inItem) const
{
    if (ExibeInforAdicProduto != TdfeInformacoesDeProduto::infDescricao || inItem < 0 || inItem >= aNFE.Det.Count())
        return {};
    std::string texto = Trim(aNFE.Det[inItem].infAdProd);
    const std::string quebra = CaractereQuebraDeLinha();
    const std::string sep = SeparadorDetalhamentos();
    if (!quebra.empty()) {
        std::string out;
        // One pass copies the text and swaps each marker for the separator, without looking at
        // inserted separators again. With the marker "|" and line breaks off, "A|B" becomes " - A
        // - B" once the leading separator is added, ready to follow the product name.
        for (std::size_t i = 0; i < texto.size();) {
            if (texto.compare(i, quebra.size(), quebra) == 0) {
                out += sep;
                i += quebra.size();
            } else {
                out += texto[i++];
            }
        }
        texto = out;
    }
    if (!texto.empty())
        texto = sep + texto;
    return texto;
}

double TZarDFeDANFeReport::CalcularValorDescontoTotal(const nfe::TNFe &aNFE) const
{
    Currency v = aNFE.Total.ICMSTot.vDesc;
    if (ExibeICMSDesoneradoComoDesconto)
        v += aNFE.Total.ICMSTot.vICMSDeson;
    return v.toDouble();
}

double TZarDFeDANFeReport::CalcularValorDescontoItem(const nfe::TNFe &aNFE, int inItem) const
{
    if (inItem < 0 || inItem >= aNFE.Det.Count())
        return 0;
    const auto &det = aNFE.Det[inItem];
    Currency v = det.Prod.vDesc;
    if (ExibeICMSDesoneradoComoDesconto)
        v += det.Imposto.ICMS.vICMSDeson;
    return v.toDouble();
}

// `partes` is a set of bits from parte(): freight 1, discount 2, other costs 4, insurance 8.
// Either the freight or the insurance bit adds both amounts. For a product value of 100 with
// discount 10, mask 2 gives 90 and mask 0 gives 100. An index out of range gives 0.
double TZarDFeDANFeReport::CalcularValorLiquidoItem(const nfe::TNFe &aNFE, int inItem, unsigned partes) const
{
    if (inItem < 0 || inItem >= aNFE.Det.Count())
        return 0;
    const auto &prod = aNFE.Det[inItem].Prod;
    Currency v = prod.vProd;
    if (partes & parte(TdfePorcentagem::pdfeDesconto))
        v -= Currency(CalcularValorDescontoItem(aNFE, inItem));
    if (partes & parte(TdfePorcentagem::pdfeOutros))
        v += prod.vOutro;
    if (partes & (parte(TdfePorcentagem::pdfeFrete) | parte(TdfePorcentagem::pdfeSeguro)))
        v += prod.vFrete + prod.vSeg;
    return v.toDouble();
}

double TZarDFeDANFeReport::CalcularValorLiquidoItem(const nfe::TNFe &aNFE, int inItem) const
{
    return CalcularValorLiquidoItem(aNFE, inItem, 0xF);
}

TZarNFeDANFCEClass::TZarNFeDANFCEClass()
{
    SetTipoDANFE(nfe::TdfeTipoImpressao::tiNFCe);
}

void TZarNFeDANFCEClass::SetImprimeEmUmaLinha(bool v)
{
    m_umaLinha = v;
    // Turning one mode on turns the other off, but turning it off does not turn the other on, so
    // both may be off, as they are at the start.
    if (v)
        m_duasLinhas = false;
}

void TZarNFeDANFCEClass::SetImprimeEmDuasLinhas(bool v)
{
    m_duasLinhas = v;
    if (v)
        m_umaLinha = false;
}

std::string TZarNFeDANFCEClass::ManterDescricaoPagamentos(const nfe::TpagCollectionItem &aPagto) const
{
    try {
        std::string out;
        if (DescricaoPagamentos & icaTipo)
            out += nfe::FormaPagamentoParaDescricao(aPagto.tPag, aPagto.xPag) + " ";
        if (DescricaoPagamentos & icaBandeira)
            out += nfe::BandeiraCartaoParaDescricao(aPagto.tBand) + " ";
        if ((DescricaoPagamentos & icaAutorizacao) && !aPagto.cAut.empty())
            out += "- Aut: " + aPagto.cAut;
        return out;
    } catch (...) {
        // If a description lookup throws, the partly built text is dropped and only the payment
        // type is described, so an unknown card brand does not stop the receipt.
        return nfe::FormaPagamentoParaDescricao(aPagto.tPag, aPagto.xPag) + " ";
    }
}

} // namespace zel::ferrant

/*
 * Writes the "prod" element of an NF-e item: identification, codes, quantities and prices,
 * followed by the groups for imports, exports, lots, vehicles, medicines, weapons and fuel.
 * GerarProd drives the sequence and hands the same TProd to one helper per group; the helpers
 * write nothing when their data is absent. Lists longer than the layout allows are still written
 * in full, and the excess is reported through ocorrencias after the loop. Failed checks raise
 * alerts while the writing goes on. From layout 4.00, GerarProd replaces blank barcodes in the
 * item itself, so the model can change during generation.
 */
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/writer/nfe_w_util.h"

namespace zel::nfe {

using namespace writer_detail;

namespace {
// Replaces the product description on the first item of a model 65 document issued in the test
// environment; see GerarProd.
const char *const homologacaoProd = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
// Stands for a product without a barcode. It is not numeric, so it would fail ValidarGTIN, and
// callers have to exclude it before the check.
const char *const semGtin = "SEM GTIN";
} // namespace

// Returns an error message, or an empty string when the code is accepted. The checks run from
// cheap to specific, so the caller gets the first reason that applies: "78A" is reported for its
// letter, not for its length.
std::string ValidarGTIN(const std::string &gtin)
{
    // Empty text is refused here as well, so a caller for whom the barcode is optional must test
    // for it first.
    if (gtin.empty() || gtin.find_first_not_of("0123456789") != std::string::npos)
        return "Código GTIN inválido, o código GTIN deve conter somente números.";
    const std::size_t n = gtin.size();
    // After this test GTINValido receives nothing but digits in one of the four accepted lengths.
    if (n != 8 && n != 12 && n != 13 && n != 14)
        return "Código GTIN inválido, o código GTIN deve ter 8, 12, 13 ou 14 caracteres.";
    return GTINValido(gtin) ? std::string{} : "Código GTIN inválido.";
}

// Writes the whole product element. The order of the statements is the order of the XML elements,
// and the NF-e schema prescribes that sequence, so a new field must be placed by its position in
// the layout and not by topic.
void TNFeW::GerarProd(int Index)
{
    TProd &prod = m_nfe.Det[Index].Prod;
    Gerador.wGrupo("prod", "I01");
    Gerador.wCampo(T::tcStr, "I02", "cProd", 1, 60, 1, prod.cProd, "Código do produto ou serviço");
    // Layout 4.00 expects an explicit text where there is no barcode. The replacement has to
    // precede the write below and stays in the item afterwards. In older layouts an empty cEAN is
    // written as it is.
    if (desde(4.00) && vazioAparado(prod.cEAN))
        prod.cEAN = semGtin;
    Gerador.wCampo(T::tcStr, "I03", "cEAN", 0, 14, 1, prod.cEAN, "Código de Barra do Item");
    // Both the placeholder and an empty barcode skip the check, since ValidarGTIN would refuse
    // them. Its result is passed on directly as the alert text, which is empty for a valid code.
    if (prod.cEAN != semGtin && !prod.cEAN.empty())
        Gerador.wAlerta("I03", "cEAN", "Código de Barra do Item", ValidarGTIN(prod.cEAN));
    Gerador.wCampo(T::tcStr, "I03a", "cBarra", 3, 30, 0, prod.cBarra, "Código de Barras próprio ou de terceiros");
    // Depends on the item number being 1, not on Index being 0. All three conditions must hold,
    // and prod.xProd keeps its own text because the replacement is passed to the writer without
    // being stored.
    const bool homologacao = prod.nItem == 1 && m_nfe.Ide.modelo == 65
                             && m_nfe.Ide.tpAmb == TdfeTipoAmbiente::taHomologacao;
    Gerador.wCampo(T::tcStr, "I04", "xProd", 1, 120, 1, homologacao ? homologacaoProd : prod.xProd,
                   "Descrição do Produto ou Serviço");
    // The NCM becomes mandatory with layout 2.00; before that it may be left out.
    Gerador.wCampo(T::tcStr, "I05", "NCM", 2, 8, desde(2.00) ? 1 : 0, prod.NCM, "Código NCM");
    // Counts digits alone, so punctuation does not affect this test: 2 or 8 digits pass and 4
    // raise the alert. An empty NCM has 0 digits and is reported too, in every layout.
    const std::size_t ncmDigitos = OnlyDigits(prod.NCM).size();
    if (ncmDigitos != 2 && ncmDigitos != 8)
        Gerador.wAlerta("I05", "NCM", "Código NCM", msgConteudoInvalido);
    // Each code is written and then checked, so an invalid one still appears in the document
    // together with its alert.
    for (int i = 0; i < prod.NVE.Count(); ++i) {
        const std::string &nve = prod.NVE[i].NVE;
        Gerador.wCampo(T::tcStr, "I05a", "NVE", 6, 6, 0, nve, "Nomenclatura de Valor Aduaneiro e Estatística");
        if (!CodigoNVEValido(nve))
            Gerador.wAlerta("I05a", "NVE", "Nomenclatura de Valor Aduaneiro e Estatística", msgConteudoInvalido);
    }
    // Eight codes are allowed; a ninth is written as well and then reported.
    if (prod.NVE.Count() > 8)
        ocorrencias("I05a", "NVE", 8, "Numero do item");
    // The CEST changes ID and companions with the version. Older layouts have an optional CEST
    // alone, while 4.00 ties indEscala and CNPJFab to it.
    if (!desde(4.00)) {
        Gerador.wCampo(T::tcStr, "I05w", "CEST", 7, 7, 0, OnlyDigits(prod.CEST),
                       "Código Identificador da Substitução Tributária");
    } else {
        const std::string cest = OnlyDigits(prod.CEST);
        // Without a CEST the scale indicator and manufacturer are left out even if they are
        // filled. Punctuation is removed first, so "28.038.00" becomes the seven digits "2803800".
        if (!cest.empty()) {
            Gerador.wCampo(T::tcStr, "I05c", "CEST", 7, 7, 1, cest, "Código Identificador da Substitução Tributária");
            Gerador.wCampo(T::tcStr, "I05d", "indEscala", 1, 1, 0, IndEscalaParaTexto(prod.indEscala),
                           "Indicador de Escala de Produção");
            Gerador.wCampo(T::tcStr, "I05e", "CNPJFab", 14, 14, 0, prod.CNPJFab, "CNPJ do Fabricante da Mercadoria");
        }
        Gerador.wCampo(T::tcStr, "I05f", "cBenef", 8, 10, 0, prod.cBenef,
                       "Código de Benefício Fiscal na UF aplicado ao item");
        // One gCred group per presumed credit, placed between cBenef and EXTIPI. The layout allows
        // four, and more than that is reported after the loop.
        for (int i = 0; i < prod.CredPresumido.Count(); ++i) {
            const auto &cred = prod.CredPresumido[i];
            Gerador.wGrupo("gCred", "I05g");
            Gerador.wCampo(T::tcStr, "I05h", "cCredPresumido", 8, 10, 1, cred.cCredPresumido,
                           "Código de Benefício Fiscal de Crédito Presumido na UF aplicado ao item");
            Gerador.wCampo(FormatoValor4ou2, "I05i", "pCredPresumido", 1, FUsar_tcDe4 ? 7 : 5, 1,
                           cred.pCredPresumido, "Percentual do Crédito Presumido");
            Gerador.wCampo(T::tcDe2, "I05j", "vCredPresumido", 1, 15, 1, cred.vCredPresumido,
                           "Valor do Crédito Presumido");
            Gerador.wGrupo("/gCred");
        }
        if (prod.CredPresumido.Count() > 4)
            ocorrencias("I05g", "gCred", 4, "Numero do item");
    }
    Gerador.wCampo(T::tcStr, "I06", "EXTIPI", 2, 3, 0, prod.EXTIPI, "EX_TIPI");
    // Accepts a CFOP typed with a dot: "5.102" is written as "5102".
    Gerador.wCampo(T::tcEsp, "I08", "CFOP", 4, 4, 1, OnlyDigits(prod.CFOP), "CFOP");
    Gerador.wCampo(T::tcStr, "I09", "uCom", 1, 6, 1, prod.uCom, "Unidade Comercial");
    Gerador.wCampo(T::tcDe4, "I10", "qCom", 0, 15, 1, fx(prod.qCom), "Quantidade Comercial");
    Gerador.wCampo(FormatoValor10ou4, "I10a", "vUnCom", 0, 21, 1, prod.vUnCom, "Valor Unitário de Comercialização");
    Gerador.wCampo(T::tcDe2, "I11", "vProd", 0, 15, 1, fx(prod.vProd), "Valor Total Bruto dos Produtos ou Serviços");
    // The taxable unit has its own barcode with the same rules as cEAN: replaced when blank from
    // 4.00, then written, then checked unless it is the placeholder or empty. A code in cEAN is
    // not copied here.
    if (desde(4.00) && vazioAparado(prod.cEANTrib))
        prod.cEANTrib = semGtin;
    Gerador.wCampo(T::tcStr, "I12", "cEANTrib", 0, 14, 1, prod.cEANTrib, "Código de Barra do Item Tributação");
    if (prod.cEANTrib != semGtin && !prod.cEANTrib.empty())
        Gerador.wAlerta("I12", "cEANTrib", "Código de Barra do Item Tributação", ValidarGTIN(prod.cEANTrib));
    Gerador.wCampo(T::tcStr, "I12a", "cBarraTrib", 3, 30, 0, prod.cBarraTrib,
                   "Código de Barras próprio ou de terceiros (Tributação)");
    Gerador.wCampo(T::tcStr, "I13", "uTrib", 1, 6, 1, prod.uTrib, "Unidade Tributável");
    Gerador.wCampo(T::tcDe4, "I14", "qTrib", 0, 15, 1, fx(prod.qTrib), "Quantidade Tributável");
    Gerador.wCampo(FormatoValor10ou4, "I14a", "vUnTrib", 0, 21, 1, prod.vUnTrib, "Valor unitário de Tributação");
    Gerador.wCampo(T::tcDe2, "I15", "vFrete", 0, 15, 0, fx(prod.vFrete), "Valor Total do Frete");
    Gerador.wCampo(T::tcDe2, "I16", "vSeg", 0, 15, 0, fx(prod.vSeg), "Valor Total do Seguro");
    Gerador.wCampo(T::tcDe2, "I17", "vDesc", 0, 15, 0, fx(prod.vDesc), "Valor do desconto");
    Gerador.wCampo(T::tcDe2, "I17a", "vOutro", 0, 15, 0, fx(prod.vOutro), "Outras Despesas Acessórias");
    // Tells whether the item's value enters the invoice total; the field starts with layout 2.00.
    if (desde(2.00))
        Gerador.wCampo(T::tcStr, "I17b", "indTot", 1, 1, 1, IndicadorTotalParaTexto(prod.IndTot),
                       "Indicador de soma no total da NFe");
    // Called without a condition because the loops inside write nothing for empty lists. The
    // position matters: the IDs I18 to I55 belong between indTot and xPed.
    GerarDI(prod);
    GerarDetExport(prod);
    Gerador.wCampo(T::tcStr, "I30", "xPed", 1, 15, 0, prod.xPed, "Pedido");
    // Non-digits are removed before the length limit applies, so "12-3" is written as "123".
    Gerador.wCampo(T::tcStr, "I31", "nItemPed", 1, 6, 0, OnlyDigits(prod.nItemPed),
                   "Item do Pedido de Compra da DI – adição");
    Gerador.wCampo(T::tcStr, "I70", "nFCI", 36, 36, 0, prod.nFCI, "Número de Controle da FCI");
    // Separate lot groups start with 4.00. In older layouts the lot data of medicines is written
    // inside the med group by GerarMed, so exactly one of the two places carries it.
    if (desde(4.00))
        GerarRastro(prod);
    // Each of these four decides for itself whether the product has such data: a filled chassis, a
    // non-empty list, or an ANP code above zero.
    GerarVeicProd(prod);
    GerarMed(prod);
    GerarArma(prod);
    GerarComb(prod);
    // The field is optional, so a blank number is not validated; a filled one is written first and
    // then checked.
    Gerador.wCampo(T::tcStr, "L109", "nRECOPI", 20, 20, 0, prod.nRECOPI, "Número do RECOPI");
    if (!vazioAparado(prod.nRECOPI) && !NumeroRECOPIValido(prod.nRECOPI))
        Gerador.wAlerta("L109", "nRECOPI", "Número do RECOPI", msgConteudoInvalido);
    Gerador.wGrupo("/prod");
}

// Writes one DI group per import declaration, each with its list of additions nested inside.
// Limits are checked per level: additions within each declaration, declarations at the end.
void TNFeW::GerarDI(const TProd &prod)
{
    for (int i = 0; i < prod.DI.Count(); ++i) {
        const TDICollectionItem &di = prod.DI[i];
        Gerador.wGrupo("DI", "I18");
        Gerador.wCampo(T::tcStr, "I19", "nDI", 1, 15, 1, di.nDi, "Numero do Documento de Importação DI/DSI/DA");
        Gerador.wCampo(T::tcDat, "I20", "dDI", 10, 10, 1, di.dDi, "Data de registro da DI/DSI/DA");
        Gerador.wCampo(T::tcStr, "I21", "xLocDesemb", 1, 60, 1, di.xLocDesemb, "Local de Desembaraço");
        Gerador.wCampo(T::tcStr, "I22", "UFDesemb", 2, 2, 1, di.UFDesemb,
                       "Sigla da UF onde ocorreu o Desembaraço Aduaneiro");
        if (!SiglaUFValida(di.UFDesemb))
            Gerador.wAlerta("I22", "UFDesemb", "Sigla da UF onde ocorreu o Desembaraço Aduaneiro", msgConteudoInvalido);
        Gerador.wCampo(T::tcDat, "I23", "dDesemb", 10, 10, 1, di.dDesemb, "Data do Desembaraço Aduaneiro");
        // Transport, intermediation and third-party fields exist from layout 3.00 and go between
        // the clearance date and the exporter code.
        if (desde(3.00)) {
            Gerador.wCampo(T::tcStr, "I23a", "tpViaTransp", 1, 2, 1, TipoViaTranspParaTexto(di.tpViaTransp),
                           "Via de Transporte Internacional");
            // The freight surcharge is mandatory for sea transport alone. For other routes it is
            // marked optional.
            Gerador.wCampo(T::tcDe2, "I23b", "vAFRMM", 0, 15, di.tpViaTransp == TdfeTipoViaTransp::tvMaritima ? 1 : 0,
                           fx(di.vAFRMM), "Valor da AFRMM");
            Gerador.wCampo(T::tcStr, "I23c", "tpIntermedio", 1, 1, 1, TipoIntermedioParaTexto(di.tpIntermedio),
                           "Forma de Importação");
            Gerador.wCampoCNPJCPF("I23d", "I23d1", di.CNPJ, false, true);
            Gerador.wCampo(T::tcStr, "I23e", "UFTerceiro", 2, 2, 0, di.UFTerceiro, "Sigla da UF");
            // Unlike UFDesemb, this state is optional, so emptiness is accepted and just a filled
            // value is checked.
            if (!di.UFTerceiro.empty() && !SiglaUFValida(di.UFTerceiro))
                Gerador.wAlerta("I23e", "UFTerceiro", "Sigla da UF", msgConteudoInvalido);
        }
        Gerador.wCampo(T::tcStr, "I24", "cExportador", 1, 60, 1, di.cExportador, "Código do exportador");
        for (int j = 0; j < di.adi.Count(); ++j) {
            const TAdiCollectionItem &adi = di.adi[j];
            Gerador.wGrupo("adi", "I25");
            Gerador.wCampo(T::tcInt, "I26", "nAdicao", 1, 3, 0, adi.nAdicao, "Numero da Adição");
            Gerador.wCampo(T::tcInt, "I27", "nSeqAdic", 1, 5, 1, adi.nSeqAdi, "Numero seqüencial do item dentro da adição");
            Gerador.wCampo(T::tcStr, "I28", "cFabricante", 1, 60, 1, adi.cFabricante, "Fabricante");
            Gerador.wCampo(T::tcDe2, "I29", "vDescDI", 0, 15, 0, fx(adi.vDescDI), "Valor do desconto do item da DI – adição");
            Gerador.wCampo(T::tcStr, "I29a", "nDraw", 1, 20, 0, adi.nDraw, "Número do Drawback");
            // A blank drawback number is valid because the field is optional.
            if (!vazioAparado(adi.nDraw) && !AtoDrawbackValido(adi.nDraw))
                Gerador.wAlerta("I29a", "nDraw", "Número do Drawback", msgConteudoInvalido);
            Gerador.wGrupo("/adi");
        }
        // Equivalent to "more than 999": 999 additions pass and the thousandth triggers the
        // report.
        if (di.adi.Count() >= 1000)
            ocorrencias("I25", "adi", 999, "Numero do item");
        Gerador.wGrupo("/DI");
    }
    if (prod.DI.Count() > 100)
        ocorrencias("I18", "DI", 100, "Numero do item");
}

// Writes one detExport group per entry, with an exportInd group inside when the export was made
// indirectly.
void TNFeW::GerarDetExport(const TProd &prod)
{
    for (int i = 0; i < prod.detExport.Count(); ++i) {
        const TdetExportCollectionItem &ex = prod.detExport[i];
        Gerador.wGrupo("detExport", "I50");
        Gerador.wCampo(T::tcStr, "I51", "nDraw", 1, 20, 0, ex.nDraw, "Número do Drawback");
        if (!vazioAparado(ex.nDraw) && !AtoDrawbackValido(ex.nDraw))
            Gerador.wAlerta("I51", "nDraw", "Número do Drawback", msgConteudoInvalido);
        // Either the export registration or the invoice key opens the group. Both fields are then
        // written as mandatory and both are checked, so filling one of them does not exempt the
        // other.
        if (!ex.nRE.empty() || !ex.chNFe.empty()) {
            Gerador.wGrupo("exportInd", "I52");
            Gerador.wCampo(T::tcStr, "I53", "nRE", 0, 12, 1, ex.nRE, "Número do Registro de Exportação");
            if (!NumeroREValido(ex.nRE))
                Gerador.wAlerta("I53", "nRE", "Número do Registro de Exportação", msgConteudoInvalido);
            Gerador.wCampo(T::tcEsp, "I54", "chNFe", 44, 44, 1, OnlyDigits(ex.chNFe),
                           "Chave de acesso das NF-e referenciadas");
            if (!ChaveAcessoValida(ex.chNFe))
                Gerador.wAlerta("I54", "chNFe", "Chave de acesso das NF-e referenciadas", msgConteudoInvalido);
            Gerador.wCampo(T::tcDe4, "I55", "qExport", 0, 15, 1, fx(ex.qExport), "Qtde Exportada");
            Gerador.wGrupo("/exportInd");
        }
        Gerador.wGrupo("/detExport");
    }
    if (prod.detExport.Count() > 500)
        ocorrencias("I50", "detExport", 500, "Numero do item");
}

// Writes one group per lot. It has no version test of its own and relies on GerarProd calling it
// just from layout 4.00 on.
void TNFeW::GerarRastro(const TProd &prod)
{
    for (int i = 0; i < prod.rastro.Count(); ++i) {
        const TRastroCollectionItem &r = prod.rastro[i];
        Gerador.wGrupo("rastro", "I80");
        Gerador.wCampo(T::tcStr, "I81", "nLote", 1, 20, 1, r.nLote, "Número do Lote do medicamento");
        Gerador.wCampo(T::tcDe3, "I82", "qLote", 0, 11, 1, fx(r.qLote), "Quantidade de produto no Lote do medicamento");
        Gerador.wCampo(T::tcDat, "I83", "dFab", 10, 10, 1, r.dFab, "Data de fabricação");
        Gerador.wCampo(T::tcDat, "I84", "dVal", 10, 10, 1, r.dVal, "Data de validade");
        Gerador.wCampo(T::tcStr, "I85", "cAgreg", 1, 20, 0, r.cAgreg, "Código de Agregação");
        Gerador.wGrupo("/rastro");
    }
    if (prod.rastro.Count() > 500)
        ocorrencias("I80", "rastro", 500, "Numero do item");
}

// Writes the data of a new vehicle. The chassis number acts as the presence flag: if it is blank,
// the other vehicle fields are ignored.
void TNFeW::GerarVeicProd(const TProd &prod)
{
    const TveicProd &v = prod.veicProd;
    if (vazioAparado(v.chassi))
        return;
    Gerador.wGrupo("veicProd", "J01");
    Gerador.wCampo(T::tcStr, "J02", "tpOp", 1, 1, 1, TipoOperacaoParaTexto(v.tpOP), "Tipo da operação");
    Gerador.wCampo(T::tcStr, "J03", "chassi", 17, 17, 1, v.chassi, "Número do chassi");
    Gerador.wCampo(T::tcStr, "J04", "cCor", 1, 4, 1, v.cCor, "Cor do Veículo");
    Gerador.wCampo(T::tcStr, "J05", "xCor", 1, 40, 1, v.xCor, "Descrição da Cor");
    Gerador.wCampo(T::tcStr, "J06", "pot", 1, 4, 1, v.pot, "Potência Motor");
    // The same value and ID appear under two tags. From 2.00 the tag is cilin with one to four
    // characters; before that it is CM3 and must have exactly four, so "999" fits the newer form
    // and is too short for the older.
    if (desde(2.00))
        Gerador.wCampo(T::tcStr, "J07", "cilin", 1, 4, 1, v.Cilin, "Cilindradas");
    else
        Gerador.wCampo(T::tcStr, "J07", "CM3", 4, 4, 1, v.Cilin, "Cilindradas");
    Gerador.wCampo(T::tcStr, "J08", "pesoL", 0, 9, 1, v.pesoL, "Peso Líquido (em kg)");
    Gerador.wCampo(T::tcStr, "J09", "pesoB", 0, 9, 1, v.pesoB, "Peso Bruto (em kg)");
    Gerador.wCampo(T::tcStr, "J10", "nSerie", 0, 9, 1, v.nSerie, "Número de série");
    Gerador.wCampo(T::tcStr, "J11", "tpComb", 1, 2, 1, v.tpComb, "Tipo de combustível");
    Gerador.wCampo(T::tcStr, "J12", "nMotor", 0, 21, 1, v.nMotor, "Número de Motor");
    // Another renamed tag: CMT with up to nine characters from 2.00, CMKG with exactly nine before
    // it.
    if (desde(2.00))
        Gerador.wCampo(T::tcStr, "J13", "CMT", 1, 9, 1, v.CMT, "Capacidade Máxima de Tração");
    else
        Gerador.wCampo(T::tcStr, "J13", "CMKG", 9, 9, 1, v.CMT, "Capacidade Máxima de Tração");
    Gerador.wCampo(T::tcStr, "J14", "dist", 0, 4, 1, v.dist, "Distância entre os eixos");
    Gerador.wCampo(T::tcInt, "J16", "anoMod", 0, 4, 1, v.anoMod, "Ano do Modelo de Fabricação");
    Gerador.wCampo(T::tcInt, "J17", "anoFab", 0, 4, 1, v.anoFab, "Ano de Fabricação");
    Gerador.wCampo(T::tcStr, "J18", "tpPint", 0, 1, 1, v.tpPint, "Tipo de Pintura");
    Gerador.wCampo(T::tcInt, "J19", "tpVeic", 0, 2, 1, v.tpVeic, "Tipo de Veículo");
    Gerador.wCampo(T::tcInt, "J20", "espVeic", 0, 1, 1, v.espVeic, "Espécie de veículo");
    Gerador.wCampo(T::tcStr, "J21", "VIN", 0, 1, 1, v.VIN, "Condição do VIN");
    Gerador.wCampo(T::tcStr, "J22", "condVeic", 0, 1, 1, CondicaoVeiculoParaTexto(v.condVeic), "Condições do Veículo");
    Gerador.wCampo(T::tcStr, "J23", "cMod", 0, 6, 1, v.cMod, "Modelo do Veículo");
    // These three fields close the group from 2.00 on and are absent in older layouts.
    if (desde(2.00)) {
        Gerador.wCampo(T::tcStr, "J24", "cCorDENATRAN", 0, 2, 1, v.cCorDENATRAN, "Código da Cor DENATRAN");
        Gerador.wCampo(T::tcInt, "J25", "lota", 1, 3, 1, v.lota, "Indicador de lotação");
        Gerador.wCampo(T::tcInt, "J26", "tpRest", 1, 1, 1, v.tpRest, "Restrição");
    }
    Gerador.wGrupo("/veicProd");
}

// Writes one med group per medicine. Layout 4.00 identifies it by its ANVISA code, older ones by
// lot, quantity and dates; the maximum price closes the group in both.
void TNFeW::GerarMed(const TProd &prod)
{
    for (int i = 0; i < prod.med.Count(); ++i) {
        const TMedCollectionItem &med = prod.med[i];
        Gerador.wGrupo("med", "K01");
        if (desde(4.00)) {
            Gerador.wCampo(T::tcStr, "K01a", "cProdANVISA", 6, 13, 1, med.cProdANVISA, "Código de Produto da ANVISA");
            // Length 6 is permitted for the sake of the word ISENTO, which stands in for the code
            // of an exempt product. Any other six-character text, such as "123456", passes the
            // length limits of wCampo and is caught here.
            if (med.cProdANVISA.size() == 6 && med.cProdANVISA != "ISENTO")
                Gerador.wAlerta("K01a", "cProdANVISA", "Código de Produto da ANVISA", "Valor inválido.");
            Gerador.wCampo(T::tcStr, "K01b", "xMotivoIsencao", 1, 255, 0, med.xMotivoIsencao,
                           "Motivo da isenção da ANVISA");
        } else {
            Gerador.wCampo(T::tcStr, "K02", "nLote", 1, 20, 1, med.nLote, "Número do Lote do medicamento");
            Gerador.wCampo(T::tcDe3, "K03", "qLote", 0, 11, 1, fx(med.qLote),
                           "Quantidade de produto no Lote do medicamento");
            Gerador.wCampo(T::tcDat, "K04", "dFab", 10, 10, 1, med.dFab, "Data de fabricação");
            Gerador.wCampo(T::tcDat, "K05", "dVal", 10, 10, 1, med.dVal, "Data de validade");
        }
        Gerador.wCampo(T::tcDe2, "K06", "vPMC", 0, 15, 1, fx(med.vPMC), "Preço Máximo ao Consumidor");
        Gerador.wGrupo("/med");
    }
    // Once lots moved to their own group, one med per product suffices, so the limit drops from
    // 500 to 1 in layout 4.00.
    const int maximo = desde(4.00) ? 1 : 500;
    if (prod.med.Count() > maximo)
        ocorrencias("K01", "med", maximo, "Numero do item");
}

// Writes one group per weapon, each with its own serial and barrel numbers. An empty list gives no
// output, and more than 500 entries are reported after all have been written.
void TNFeW::GerarArma(const TProd &prod)
{
    for (int i = 0; i < prod.arma.Count(); ++i) {
        const TArmaCollectionItem &arma = prod.arma[i];
        Gerador.wGrupo("arma", "L01");
        Gerador.wCampo(T::tcStr, "L02", "tpArma", 1, 1, 1, TipoArmaParaTexto(arma.tpArma),
                       "Indicador do tipo de arma de fogo");
        Gerador.wCampo(T::tcStr, "L03", "nSerie", 1, 15, 1, arma.nSerie, "Número de série");
        Gerador.wCampo(T::tcStr, "L04", "nCano", 1, 15, 1, arma.nCano, "Numero de série do cano");
        Gerador.wCampo(T::tcStr, "L05", "descr", 1, 256, 1, arma.descr, "Descrição completa");
        Gerador.wGrupo("/arma");
    }
    if (prod.arma.Count() > 500)
        ocorrencias("L01", "arma", 500, "Numero do item");
}

// Writes the fuel group when the ANP product code is above zero. The tail follows one of two
// layouts: a flat one with the consumption state, pump readings and origins, or the pre-2.00 one
// with nested ICMS groups.
void TNFeW::GerarComb(const TProd &prod)
{
    const TComb &comb = prod.comb;
    if (comb.cProdANP <= 0)
        return;
    Gerador.wGrupo("comb", "L01");
    Gerador.wCampo(T::tcInt, "L102", "cProdANP", 9, 9, 1, comb.cProdANP, "Código do produto ANP");
    // The natural gas percentage was replaced in 4.00 by the ANP description, so the two do not
    // occur together.
    if (!desde(4.00)) {
        Gerador.wCampo(T::tcDe4, "L102a", "pMixGN", 0, 6, 0, fx(comb.pMixGN), "Percentual de Gás Natural");
    } else {
        Gerador.wCampo(T::tcStr, "LA03", "descANP", 2, 95, 1, comb.descANP, "Descrição do produto conforme ANP");
        // The three percentages and the starting value accompany this one product code; for any
        // other code they are skipped even when filled.
        if (comb.cProdANP == 210203001) {
            const auto percentual = [&](const char *id, const char *tag, Currency valor, const char *descricao) {
                // A full 100 is written with two decimals because "100.0000" takes eight
                // characters and the limit is seven, while "100.00" takes six. Smaller values keep
                // four decimals: 33.3333 has exactly seven characters. The comparison uses the
                // scaled integer, so there is no rounding involved.
                if (valor.raw() == 100 * Currency::kScale)
                    Gerador.wCampo(T::tcDe2, id, tag, 1, 7, 0, fx(valor), descricao);
                else
                    Gerador.wCampo(T::tcDe4, id, tag, 1, 7, 1, fx(valor), descricao);
            };
            percentual("LA03a", "pGLP", comb.pGLP, "Percentual do GLP derivado do petróleo no produto GLP");
            percentual("LA03b", "pGNn", comb.pGNn, "Percentual de Gás Natural Nacional – GLGNn para o produto GLP");
            percentual("LA03c", "pGNi", comb.pGNi, "Percentual de Gás Natural Importado – GLGNi para o produto GLP");
            Gerador.wCampo(T::tcDe2, "LA03d", "vPart", 1, 15, 1, fx(comb.vPart), "Valor de partida");
        }
    }
    if (!vazioAparado(comb.CODIF))
        Gerador.wCampo(T::tcEsp, "L103", "CODIF", 0, 21, 1, comb.CODIF, "Código de autorização / registro do CODIF");
    // The field is marked mandatory in the call, so leaving it out for zero has to be decided
    // here.
    if (!zero(comb.qTemp))
        Gerador.wCampo(T::tcDe4, "L104", "qTemp", 1, 16, 1, fx(comb.qTemp),
                       "Quantidade de combustível faturada à temperatura ambiente.");
    // Kept as a lambda because CIDE is placed differently in the two layouts below: after UFCons
    // in one, before ICMSComb in the other. It writes nothing unless one of its three amounts is
    // positive.
    const auto gerarCIDE = [&] {
        const TCIDE &cide = comb.CIDE;
        if (!(positivo(cide.qBCProd) || positivo(cide.vAliqProd) || positivo(cide.vCIDE)))
            return;
        Gerador.wGrupo("CIDE", "L105");
        Gerador.wCampo(T::tcDe4, "L106", "qBCProd", 1, 16, 1, fx(cide.qBCProd), "BC da CIDE");
        Gerador.wCampo(T::tcDe4, "L107", "vAliqProd", 1, 15, 1, fx(cide.vAliqProd), "Valor da alíquota (em reais)");
        Gerador.wCampo(T::tcDe2, "L108", "vCIDE", 1, 15, 1, fx(cide.vCIDE), "Valor da CIDE");
        Gerador.wGrupo("/CIDE");
    };
    const TICMSComb &icms = comb.ICMS;
    // True when none of the eight ICMS amounts, spread over the own, interstate and consumption
    // blocks, is positive. The consumption state is not part of the test, so a state without
    // amounts still counts as no ICMS.
    const bool semICMS = !positivo(icms.vBCICMS) && !positivo(icms.vICMS) && !positivo(icms.vBCICMSST)
                         && !positivo(icms.vICMSST) && !positivo(comb.ICMSInter.vBCICMSSTDest)
                         && !positivo(comb.ICMSInter.vICMSSTDest) && !positivo(comb.ICMSCons.vBCICMSSTCons)
                         && !positivo(comb.ICMSCons.vICMSSTCons);
    // From 2.00 on this branch is taken regardless of the ICMS amounts, which are then not
    // written. In older layouts it serves fuel without ICMS. The state is read from comb itself
    // here.
    if (desde(2.00) || semICMS) {
        Gerador.wCampo(T::tcStr, "L120", "UFCons", 2, 2, 1, comb.UFcons, "Sigla da UF de consumo");
        if (!SiglaUFValida(comb.UFcons))
            Gerador.wAlerta("L120", "UFcons", "Sigla da UF de consumo", msgConteudoInvalido);
        gerarCIDE();
        const Tencerrante &enc = comb.encerrante;
        // A nozzle number above zero marks the pump readings as present. The pump number is
        // optional, whereas nozzle, tank and both readings are mandatory once the group is open.
        if (enc.nBico > 0) {
            Gerador.wGrupo("encerrante", "LA11");
            Gerador.wCampo(T::tcInt, "LA12", "nBico", 1, 3, 1, enc.nBico, "Número de identificação do bico");
            Gerador.wCampo(T::tcInt, "LA13", "nBomba", 1, 3, 0, enc.nBomba, "Número de identificação da bomba");
            Gerador.wCampo(T::tcInt, "LA14", "nTanque", 1, 3, 1, enc.nTanque, "Número de identificação do tanque");
            Gerador.wCampo(T::tcDe3, "LA15", "vEncIni", 1, 15, 1, fx(enc.vEncIni),
                           "Valor do Encerrante no início do abastecimento");
            Gerador.wCampo(T::tcDe3, "LA16", "vEncFin", 1, 15, 1, fx(enc.vEncFin),
                           "Valor do Encerrante no final do abastecimento");
            Gerador.wGrupo("/encerrante");
        }
        Gerador.wCampo(T::tcDe4, "LA17", "pBio", 1, 7, 0, fx(comb.pBio), "Percentual do índice de mistura do Biodiesel");
        // One group per origin of the fuel, so a blend from two states gives two entries, each
        // with its own share. Up to 30 are allowed, and a longer list is reported after being
        // written.
        for (int i = 0; i < comb.origComb.Count(); ++i) {
            const TorigCombCollectionItem &o = comb.origComb[i];
            Gerador.wGrupo("origComb", "LA18");
            Gerador.wCampo(T::tcStr, "LA19", "indImport", 1, 1, 1, IndImportParaTexto(o.indImport),
                           "indicador de importação");
            Gerador.wCampo(T::tcInt, "LA20", "cUFOrig", 2, 2, 1, o.cUFOrig, "Código IBGE da UF");
            Gerador.wCampo(T::tcDe4, "LA21", "pOrig", 1, 7, 1, fx(o.pOrig), "Percentual originário para a UF");
            Gerador.wGrupo("/origComb");
        }
        if (comb.origComb.Count() > 30)
            ocorrencias("LA18", "origComb", 30, "Numero do item");
    } else {
        gerarCIDE();
        // Reached just for layouts before 2.00 with some positive ICMS amount. The group is
        // written even if that amount belongs to ICMSInter or ICMSCons, in which case zeros appear
        // here.
        Gerador.wGrupo("ICMSComb", "L109");
        Gerador.wCampo(T::tcDe2, "L110", "vBCICMS", 1, 15, 1, fx(icms.vBCICMS), "BC do ICMS");
        Gerador.wCampo(T::tcDe2, "L111", "vICMS", 1, 15, 1, fx(icms.vICMS), "Valor do ICMS");
        Gerador.wCampo(T::tcDe2, "L112", "vBCICMSST", 1, 15, 1, fx(icms.vBCICMSST), "BC do ICMS ST retido");
        Gerador.wCampo(T::tcDe2, "L113", "vICMSST", 1, 15, 1, fx(icms.vICMSST),
                       "Valor do ICMS Substituição Tributaria");
        Gerador.wGrupo("/ICMSComb");
        const TICMSInter &inter = comb.ICMSInter;
        // Present when the destination state has a base or a value; one positive amount brings
        // both fields, the other as zero.
        if (positivo(inter.vBCICMSSTDest) || positivo(inter.vICMSSTDest)) {
            Gerador.wGrupo("ICMSInter", "L114");
            Gerador.wCampo(T::tcDe2, "L115", "vBCICMSSTDest", 1, 15, 1, fx(inter.vBCICMSSTDest),
                           "BC do ICMS ST da UF de destino");
            Gerador.wCampo(T::tcDe2, "L116", "vICMSSTDest", 1, 15, 1, fx(inter.vICMSSTDest),
                           "Valor do ICMS Substituição Tributaria da UF de Destino");
            Gerador.wGrupo("/ICMSInter");
        }
        const TICMSCons &cons = comb.ICMSCons;
        // A filled state is enough here, unlike for ICMSInter. That matters when the ICMS amounts
        // lie elsewhere: with vICMS 10.00 and UFcons "SP" the group is written with two zeros and
        // the state. The state comes from the ICMSCons block, not from comb.
        if (positivo(cons.vBCICMSSTCons) || positivo(cons.vICMSSTCons) || !vazioAparado(cons.UFcons)) {
            Gerador.wGrupo("ICMSCons", "L117");
            Gerador.wCampo(T::tcDe2, "L118", "vBCICMSSTCons", 1, 15, 1, fx(cons.vBCICMSSTCons),
                           "Valor do ICMS ST da UF de consumo");
            Gerador.wCampo(T::tcDe2, "L119", "vICMSSTCons", 1, 15, 1, fx(cons.vICMSSTCons),
                           "Valor do ICMS Substituição Tributaria da UF de Consumo");
            Gerador.wCampo(T::tcStr, "L120", "UFCons", 2, 2, 1, cons.UFcons, "Sigla da UF de consumo");
            if (!SiglaUFValida(cons.UFcons))
                Gerador.wAlerta("L120", "UFcons", "Sigla da UF de consumo", msgConteudoInvalido);
            Gerador.wGrupo("/ICMSCons");
        }
    }
    Gerador.wGrupo("/comb");
}

} // namespace zel::nfe

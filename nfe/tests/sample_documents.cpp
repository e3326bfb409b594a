/*
 * Builds sample NF-e and NFC-e documents, writes them as XML and validates XML with xmllint. A
 * builder starts from the base for model 65 or 55, adds items, then computes the totals and last
 * the payments, since each step reads what the one before it stored. escreverCompleto adds the QR
 * code data and a filler signature before it runs the writer, and validarComXmllint checks the
 * resulting text against a schema. Dates, numbers and the time zone are fixed, so a sample does
 * not change from run to run.
 */
#include "nfe/tests/sample_documents.h"

#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <array>
#include <stdexcept>


namespace zel::nfe::exemplos {

namespace {

TDateTime dataHora(int y, int m, int d, int hh, int mm, int ss)
{
    return TDateTime(EncodeDate(y, m, d) + EncodeTime(hh, mm, ss));
}

// CNPJ, IE and phone carry punctuation here, while nfeBase gives a bare CNPJ, so the writer meets
// both forms. CEP is a number: 1001000 stands for 01001-000 without its leading zero.
void emitente(TNFe &nfe, TdfeCRT crt)
{
    TEmit &e = nfe.Emit;
    e.CNPJCPF = "11.222.333/0001-81";
    e.xNome = "ZEL COMERCIO LTDA";
    e.xFant = "ZEL";
    e.EnderEmit.xLgr = "RUA DAS FLORES";
    e.EnderEmit.nro = "100";
    e.EnderEmit.xBairro = "CENTRO";
    e.EnderEmit.cMun = 3550308;
    e.EnderEmit.xMun = "SAO PAULO";
    e.EnderEmit.UF = "SP";
    e.EnderEmit.CEP = 1001000;
    e.EnderEmit.fone = "(11) 3333-4444";
    e.IE = "111.222.333.444";
    e.CRT = crt;
}

// Describes a sale within the state to a final consumer. nfeBase calls this first and then
// overrides idDest and indFinal; calling it afterwards would undo that. The fixed cNF helps to
// keep the access key repeatable.
void identificacao(TNFe &nfe, int modelo, int nNF)
{
    nfe.infNFe.Versao = 4.00;
    TIde &ide = nfe.Ide;
    ide.cUF = 35;
    ide.cNF = 10203040;
    ide.natOp = "VENDA";
    ide.modelo = modelo;
    ide.serie = 1;
    ide.nNF = nNF;
    ide.dEmi = dataHora(2025, 3, 1, 10, 20, 30);
    ide.tpNF = TdfeTipoNFe::tnSaida;
    ide.idDest = TdfeDestinoOperacao::doInterna;
    ide.cMunFG = 3550308;
    ide.tpImp = modelo == 65 ? TdfeTipoImpressao::tiNFCe : TdfeTipoImpressao::tiRetrato;
    ide.tpEmis = TdfeTipoEmissao::teNormal;
    ide.tpAmb = TdfeTipoAmbiente::taHomologacao;
    ide.finNFe = TdfeFinalidadeNFe::fnNormal;
    ide.indFinal = TdfeConsumidorFinal::cfConsumidorFinal;
    ide.indPres = TdfePresencaComprador::pcPresencial;
    ide.procEmi = TdfeProcessoEmissao::peAplicativoContribuinte;
    ide.verProc = "ZEL 25.05.01";

    nfe.infRespTec.CNPJ = "11222333000181";
    nfe.infRespTec.xContato = "SUPORTE ZEL";
    nfe.infRespTec.email = "suporte@zel.com.br";
    nfe.infRespTec.fone = "1133334444";
}

// Adds an item with PIS at 1.65% and COFINS at 7.6% on its gross price; the ICMS code and amounts
// are left to the caller. The result refers to the entry in the document's own list, and the
// builders finish with it before adding the next item.
TDetCollectionItem &item(TNFe &nfe, const std::string &descricao, Currency quantidade, double unitario)
{
    TDetCollectionItem &det = nfe.Det.New();
    TProd &p = det.Prod;
    // New has already added the item, so the count is its own number, starting at 1.
    p.nItem = nfe.Det.Count();
    p.cProd = "P" + std::to_string(p.nItem);
    p.xProd = descricao;
    p.NCM = "22021000";
    p.CFOP = "5102";
    p.uCom = "UN";
    p.qCom = quantidade;
    p.vUnCom = unitario;
    // Not rounded to cents: 0.455 at 15.90 gives about 7.2345.
    p.vProd = Currency(quantidade.toDouble() * unitario);
    p.uTrib = "UN";
    p.qTrib = quantidade;
    p.vUnTrib = unitario;
    p.IndTot = TdfeIndicadorTotal::itSomaTotalNFe;
    TImposto &imp = det.Imposto;
    imp.ICMS.orig = TdfeOrigemMercadoria::oeNacional;
    imp.PIS.CST = TdfeCstPis::pis01;
    imp.PIS.vBC = p.vProd;
    imp.PIS.pPIS = Currency(1.65);
    imp.PIS.vPIS = Currency(p.vProd.toDouble() * 0.0165);
    imp.COFINS.CST = TdfeCstCofins::cof01;
    imp.COFINS.vBC = p.vProd;
    imp.COFINS.pCOFINS = Currency(7.6);
    imp.COFINS.vCOFINS = Currency(p.vProd.toDouble() * 0.076);
    return det;
}

void icms00(TICMS &icms, Currency base)
{
    icms.CST = TdfeCSTIcms::cst00;
    icms.modBC = TdfeDeterminacaoBaseIcms::dbiValorOperacao;
    icms.vBC = base;
    icms.pICMS = Currency(18.0);
    icms.vICMS = Currency(base.toDouble() * 0.18);
}

/// Totals as the sum of the items (the writer copies them and computes none).
void totalizar(TNFe &nfe)
{
    TICMSTot &t = nfe.Total.ICMSTot;
    // Starting from an empty total lets the function run again without doubling the sums.
    t = TICMSTot{};
    for (int i = 0; i < nfe.Det.Count(); ++i) {
        const TDetCollectionItem &d = nfe.Det[i];
        t.vProd += d.Prod.vProd;
        t.vDesc += d.Prod.vDesc;
        t.vBC += d.Imposto.ICMS.vBC;
        t.vICMS += d.Imposto.ICMS.vICMS;
        t.vPIS += d.Imposto.PIS.vPIS;
        t.vCOFINS += d.Imposto.COFINS.vCOFINS;
    }
    t.vNF = t.vProd - t.vDesc;
    // A fixed amount that matches the "R$ 1,23" in the text set by nfceBase; change both together.
    t.vTotTrib = Currency(1.23);
}

void pagamento(TNFe &nfe, TdfeFormaPagamento forma, Currency valor)
{
    TpagCollectionItem &p = nfe.pag.New();
    p.indPag = TdfeIndicadorPagamento::ipVista;
    p.tPag = forma;
    p.vPag = valor;
}

TNFe nfceBase(TdfeCRT crt, int nNF)
{
    TNFe nfe;
    identificacao(nfe, 65, nNF);
    emitente(nfe, crt);
    nfe.Dest.indIEDest = TdfeindIEDest::inNaoContribuinte;
    nfe.Transp.modFrete = TdfeModalidadeFrete::mfSemFrete;
    // The ampersand is stored raw, so it has to be escaped when the XML is written.
    nfe.InfAdic.infCpl = "Tributos aproximados: R$ 1,23 (Fonte: IBPT) & obrigado pela preferencia";
    return nfe;
}

} // namespace

TNFeWOpcoes opcoesExemplo()
{
    TNFeWOpcoes opcoes;
    // A fixed offset of -180 minutes is -03:00, whatever time zone the machine is set to.
    opcoes.Fuso.modo = TFusoHorario::Modo::Fixo;
    opcoes.Fuso.offsetFixoMinutos = -180;
    return opcoes;
}

TNFe nfceConsumidorSemIdentificacao()
{
    TNFe nfe = nfceBase(TdfeCRT::crtRegimeNormal, 101);
    TDetCollectionItem &a = item(nfe, "REFRIGERANTE 2L", Currency(2.0), 8.99);
    icms00(a.Imposto.ICMS, a.Prod.vProd);
    TDetCollectionItem &b = item(nfe, "PAO FRANCES KG", Currency(0.455), 15.9);
    // item has already stored the gross vProd, which stays as it is; the ICMS base takes the
    // discount off: 7.2345 - 0.23 = 7.0045.
    b.Prod.vDesc = Currency(0.23);
    icms00(b.Imposto.ICMS, b.Prod.vProd - b.Prod.vDesc);
    totalizar(nfe);
    pagamento(nfe, TdfeFormaPagamento::fpDinheiro, Currency(30.0));
    // Needs the totals first: 17.98 + 7.2345 - 0.23 is about 24.98, so the change from 30.00 is
    // about 5.02.
    nfe.pag.vTroco = Currency(30.0) - nfe.Total.ICMSTot.vNF;
    return nfe;
}

TNFe nfceComCPF()
{
    TNFe nfe = nfceBase(TdfeCRT::crtRegimeNormal, 102);
    // Filling this field also makes escreverCompleto choose the version-1 QR code.
    nfe.Dest.CNPJCPF = "123.456.789-09";
    nfe.Dest.xNome = "JOSE DA SILVA";
    TDetCollectionItem &a = item(nfe, "ARROZ 5KG", Currency(1.0), 27.5);
    a.Prod.cEAN = "7891234567895";
    a.Prod.cEANTrib = "7891234567895";
    a.Prod.CEST = "17.001.00";
    icms00(a.Imposto.ICMS, a.Prod.vProd);
    totalizar(nfe);
    pagamento(nfe, TdfeFormaPagamento::fpDinheiro, nfe.Total.ICMSTot.vNF);
    return nfe;
}

TNFe nfceSimplesNacional()
{
    TNFe nfe = nfceBase(TdfeCRT::crtSimplesNacional, 103);
    TDetCollectionItem &a = item(nfe, "CADERNO 96 FOLHAS", Currency(3.0), 12.5);
    a.Imposto.ICMS.CSOSN = TdfeCSOSNIcms::csosn102;
    // item filled PIS and COFINS at the normal rates. They must be cleared before totalizar, or
    // the totals would still include them.
    a.Imposto.PIS.CST = TdfeCstPis::pis99;
    a.Imposto.PIS.vBC = Currency(0.0);
    a.Imposto.PIS.pPIS = Currency(0.0);
    a.Imposto.PIS.vPIS = Currency(0.0);
    a.Imposto.COFINS.CST = TdfeCstCofins::cof99;
    a.Imposto.COFINS.vBC = Currency(0.0);
    a.Imposto.COFINS.pCOFINS = Currency(0.0);
    a.Imposto.COFINS.vCOFINS = Currency(0.0);
    totalizar(nfe);
    pagamento(nfe, TdfeFormaPagamento::fpDinheiro, nfe.Total.ICMSTot.vNF);
    return nfe;
}

TNFe nfceCartaoEPix()
{
    TNFe nfe = nfceBase(TdfeCRT::crtRegimeNormal, 104);
    TDetCollectionItem &a = item(nfe, "CAFE 500G", Currency(2.0), 19.9);
    icms00(a.Imposto.ICMS, a.Prod.vProd);
    totalizar(nfe);
    TpagCollectionItem &cartao = nfe.pag.New();
    cartao.indPag = TdfeIndicadorPagamento::ipVista;
    cartao.tPag = TdfeFormaPagamento::fpCartaoCredito;
    cartao.vPag = Currency(20.0);
    cartao.tpIntegra = TtpIntegra::tiPagIntegrado;
    cartao.CNPJ = "01027058000191";
    cartao.tBand = TdfeBandeiraCartao::bcVisa;
    cartao.cAut = "123456";
    TpagCollectionItem &pix = nfe.pag.New();
    pix.indPag = TdfeIndicadorPagamento::ipVista;
    pix.tPag = TdfeFormaPagamento::fpPagamentoInstantaneo;
    // What the card leaves over: 39.80 - 20.00 = 19.80, so the two payments add up to the total.
    pix.vPag = nfe.Total.ICMSTot.vNF - Currency(20.0);
    pix.tpIntegra = TtpIntegra::tiPagNaoIntegrado;
    return nfe;
}

TNFe nfceContingenciaOffline()
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // The cash sale again, under its own number. tpEmis selects the offline QR code in
    // preencherInfNFeSupl, and the contingency starts at 10:15, before the issue at 10:20:30.
    nfe.Ide.nNF = 105;
    nfe.Ide.tpEmis = TdfeTipoEmissao::teOffLine;
    nfe.Ide.dhCont = dataHora(2025, 3, 1, 10, 15, 0);
    nfe.Ide.xJust = "SEM COMUNICACAO COM A SEFAZ NO MOMENTO DA VENDA";
    return nfe;
}

namespace {

// Prepares a sale from SP to a registered buyer in RJ, complete but for items, totals and payment;
// the caller adds the items and then calls completarNFe.
TNFe nfeBase(TdfeCRT crt, int nNF)
{
    TNFe nfe;
    identificacao(nfe, 55, nNF);
    emitente(nfe, crt);
    nfe.Ide.indFinal = TdfeConsumidorFinal::cfNao;
    nfe.Ide.dSaiEnt = dataHora(2025, 3, 1, 14, 0, 0);
    TDest &d = nfe.Dest;
    d.CNPJCPF = "11444777000161";
    d.xNome = "CLIENTE ATACADO LTDA";
    d.EnderDest.xLgr = "AVENIDA BRASIL";
    d.EnderDest.nro = "2000";
    d.EnderDest.xBairro = "JARDIM";
    d.EnderDest.cMun = 3304557;
    d.EnderDest.xMun = "RIO DE JANEIRO";
    d.EnderDest.UF = "RJ";
    d.EnderDest.CEP = 20000000;
    d.indIEDest = TdfeindIEDest::inContribuinte;
    d.IE = "12.345.678";
    d.Email = "compras@cliente.com.br";
    nfe.Ide.idDest = TdfeDestinoOperacao::doInterestadual;
    nfe.Transp.modFrete = TdfeModalidadeFrete::mfContaDestinatario;
    TTransporta &t = nfe.Transp.Transporta;
    t.CNPJCPF = "11222333000181";
    t.xNome = "TRANSPORTADORA TESTE";
    t.IE = "ISENTO";
    t.UF = "SP";
    TVolCollectionItem &vol = nfe.Transp.Vol.New();
    vol.qVol = 3;
    vol.esp = "CAIXA";
    vol.pesoL = Currency(12.5);
    vol.pesoB = Currency(13.0);
    vol.Lacres.New().nLacre = "L-001";
    nfe.Cobr.Fat.nFat = "F-1";
    // The quotes and the ampersand test escaping inside a document's free text.
    nfe.InfAdic.obsCont.New() = TobsContCollectionItem{"Pedido \"A&B\"", "12345"};
    return nfe;
}

// Call it once, after the last item: the invoice, its single instalment and the payment all take
// the vNF that totalizar computes. A second call would add another instalment and another payment.
void completarNFe(TNFe &nfe)
{
    totalizar(nfe);
    TICMSTot &t = nfe.Total.ICMSTot;
    nfe.Cobr.Fat.vOrig = t.vNF;
    nfe.Cobr.Fat.vLiq = t.vNF;
    TDupCollectionItem &dup = nfe.Cobr.Dup.New();
    dup.nDup = "001";
    dup.dVenc = TDateTime(EncodeDate(2025, 4, 1));
    dup.vDup = t.vNF;
    TpagCollectionItem &p = nfe.pag.New();
    p.indPag = TdfeIndicadorPagamento::ipPrazo;
    p.tPag = TdfeFormaPagamento::fpBoletoBancario;
    p.vPag = t.vNF;
}

} // namespace

// Fills the fields of many ICMS groups at once and leaves CST and CSOSN to the caller. The amounts
// are fixed, mostly on a base of 100.00, and do not follow the item's price.
void icmsCompleto(TICMS &i)
{
    i.modBC = TdfeDeterminacaoBaseIcms::dbiValorOperacao;
    i.modBCST = TdfeDeterminacaoBaseIcmsST::dbisMargemValorAgregado;
    i.pRedBC = Currency(10.0);
    i.vBC = Currency(100.0);
    i.pICMS = Currency(18.0);
    i.vICMS = Currency(18.0);
    i.vICMSOp = Currency(18.0);
    i.pDif = Currency(33.33);
    i.vICMSDif = Currency(6.0);
    i.vBCFCP = Currency(100.0);
    i.pFCP = Currency(2.0);
    i.vFCP = Currency(2.0);
    i.pFCPDif = Currency(1.0);
    i.vFCPDif = Currency(1.0);
    i.vFCPEfet = Currency(1.0);
    i.pMVAST = Currency(40.0);
    i.pRedBCST = Currency(5.0);
    i.vBCST = Currency(140.0);
    i.pICMSST = Currency(18.0);
    // The base of 140.00 is 100.00 plus the 40% margin; 18% of it is 25.20, less the 18.00 of
    // vICMS gives 7.20.
    i.vICMSST = Currency(7.2);
    i.vBCFCPST = Currency(140.0);
    i.pFCPST = Currency(2.0);
    // 2% of 140.00 is 2.80, less the 2.00 of vFCP.
    i.vFCPST = Currency(0.8);
    i.UFST = "RJ";
    i.pBCOp = Currency(50.0);
    i.vBCSTRet = Currency(90.0);
    i.pST = Currency(18.0);
    i.vICMSSubstituto = Currency(10.0);
    // 18% of 90.00 is 16.20, less the 10.00 of vICMSSubstituto.
    i.vICMSSTRet = Currency(6.2);
    i.vBCFCPSTRet = Currency(90.0);
    i.pFCPSTRet = Currency(2.0);
    i.vFCPSTRet = Currency(1.8);
    i.vICMSDeson = Currency(3.0);
    i.motDesICMS = TdfeMotivoDesoneracaoICMS::mdiOutros;
    i.indDeduzDeson = TIndicadorEx::tieSim;
    i.vICMSSTDeson = Currency(1.0);
    i.motDesICMSST = TdfeMotivoDesoneracaoICMS::mdiOutros;
    i.pCredSN = Currency(2.5);
    i.vCredICMSSN = Currency(2.5);
    i.vBCSTDest = Currency(80.0);
    i.vICMSSTDest = Currency(9.6);
    i.pRedBCEfet = Currency(5.0);
    i.vBCEfet = Currency(95.0);
    i.pICMSEfet = Currency(18.0);
    i.vICMSEfet = Currency(17.1);
    i.qBCMono = Currency(100.0);
    i.adRemICMS = Currency(1.2345);
    i.vICMSMono = Currency(123.45);
    i.qBCMonoReten = Currency(50.0);
    i.adRemICMSReten = Currency(1.2345);
    // 50 x 1.2345 = 61.725, rounded up to cents.
    i.vICMSMonoReten = Currency(61.73);
    i.pRedAdRem = Currency(10.0);
    i.motRedAdRem = TmotRedAdRem::motOutros;
    i.vICMSMonoOp = Currency(123.45);
    i.vICMSMonoDif = Currency(10.0);
    i.qBCMonoRet = Currency(20.0);
    i.adRemICMSRet = Currency(1.2345);
    i.vICMSMonoRet = Currency(24.69);
    i.cBenefRBC = "SP123456";
}

TNFe nfeRegimeNormalGruposICMS()
{
    TNFe nfe = nfeBase(TdfeCRT::crtRegimeNormal, 201);
    using C = TdfeCSTIcms;
    // Every CST whose group the layout 4.00 has (80 and 81 have none).
    const C csts[] = {C::cst00, C::cst10, C::cst20, C::cst30, C::cst40, C::cst41, C::cst50, C::cst51,
                      C::cst60, C::cst70, C::cst90, C::cstPart10, C::cstPart90, C::cstRep41, C::cstRep60,
                      C::cst02, C::cst15, C::cst53, C::cst61};
    // One item of 100.00 for each code gives 19 items and a vProd total of 1900.00.
    for (C cst : csts) {
        TDetCollectionItem &d = item(nfe, "PRODUTO CST " + CSTICMSParaTexto(cst), Currency(1.0), 100.0);
        icmsCompleto(d.Imposto.ICMS);
        d.Imposto.ICMS.CST = cst;
        // The two Part codes go without vICMSDeson; the other 17 keep the 3.00 from icmsCompleto,
        // so this has to run after it.
        if (cst == C::cstPart10 || cst == C::cstPart90)
            d.Imposto.ICMS.vICMSDeson = Currency(0.0);
    }
    // An item with IPI, II (import CFOP) and an ICMS for the other state.
    TDetCollectionItem &ipi = nfe.Det[0];
    ipi.Imposto.IPI.CST = TdfeCstIpi::ipi50;
    ipi.Imposto.IPI.vBC = Currency(100.0);
    ipi.Imposto.IPI.pIPI = Currency(5.0);
    ipi.Imposto.IPI.vIPI = Currency(5.0);
    ipi.infAdProd = "Item com IPI";
    ipi.obsCont = TobsItem{"Lote", "A-1"};
    completarNFe(nfe);
    return nfe;
}

TNFe nfeSimplesNacionalGruposCSOSN()
{
    TNFe nfe = nfeBase(TdfeCRT::crtSimplesNacional, 202);
    using S = TdfeCSOSNIcms;
    const S csosns[] = {S::csosn101, S::csosn102, S::csosn103, S::csosn201, S::csosn202,
                        S::csosn203, S::csosn300, S::csosn400, S::csosn500, S::csosn900};
    for (S csosn : csosns) {
        TDetCollectionItem &d = item(nfe, "PRODUTO CSOSN " + CSOSNParaTexto(csosn), Currency(1.0), 50.0);
        icmsCompleto(d.Imposto.ICMS);
        d.Imposto.ICMS.CSOSN = csosn;
    }
    completarNFe(nfe);
    return nfe;
}

const std::vector<Exemplo> &todosExemplos()
{
    // The entries hold the builder functions, not finished documents, so a caller gets a new TNFe
    // from each call and can change it without touching another test's. The list is built on the
    // first call and the reference stays valid until the program ends.
    static const std::vector<Exemplo> exemplos = {
        {"NfceConsumidorSemIdentificacao", nfceConsumidorSemIdentificacao},
        {"NfceComCPF", nfceComCPF},
        {"NfceSimplesNacional", nfceSimplesNacional},
        {"NfceCartaoEPix", nfceCartaoEPix},
        {"NfceContingenciaOffline", nfceContingenciaOffline},
        {"NfeRegimeNormalGruposICMS", nfeRegimeNormalGruposICMS},
        {"NfeSimplesNacionalGruposCSOSN", nfeSimplesNacionalGruposCSOSN},
    };
    return exemplos;
}

// Gives the signature fields a plausible length in Base64 characters; nothing is actually signed.
// Four characters carry 3 bytes, less one for each "=": 28 characters with one "=" are 20 bytes,
// and 344 with two are 256.
void assinarFicticio(TNFe &nfe)
{
    nfe.signature.DigestValue = std::string(27, 'A') + "=";                 // 20 bytes
    nfe.signature.SignatureValue = std::string(340, 'Q') + "QQ==";          // 256 bytes
    std::string certificado;
    for (int i = 0; i < 30; ++i)
        certificado += "MIIDdzCCAl+gAwIBAgIEbF3kPzANBgkqhkiG9w0BAQsFADBs";
    nfe.signature.X509Certificate = certificado;                            // 1440 characters
}

// Call it once the fields that make up the access key are final, because the key is copied into
// the text. Models other than 65 are left untouched. qrVersao1 is tested first, so it wins over
// the offline form.
void preencherInfNFeSupl(TNFe &nfe, bool qrVersao1)
{
    if (nfe.Ide.modelo != 65)
        return;
    // This first writing serves only to obtain the access key, which the QR code must hold before
    // the final writing.
    TNFeW escritor(nfe);
    escritor.Opcoes = opcoesExemplo();
    escritor.GerarXml();
    const std::string chave = escritor.ChaveNFe();
    const std::string hash40(40, 'A');
    const std::string base = "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/ConsultaQRCode.aspx";
    if (qrVersao1) {
        // Filler of the right length: 50 is a 25-character timestamp in hexadecimal, 56 a
        // 28-character DigestValue. The amounts are literals and are not read from nfe.
        nfe.infNFeSupl.qrCode = base + "?chNFe=" + chave + "&nVersao=100&tpAmb=2&dhEmi=" + std::string(50, 'b')
                                + "&vNF=54.98&vICMS=9.90&digVal=" + std::string(56, 'c')
                                + "&cIdToken=000001&cHashQRCode=" + hash40;
    } else if (nfe.Ide.tpEmis == TdfeTipoEmissao::teOffLine) {
        // 01 is the issue day and 24.98 the total of nfceContingenciaOffline. Both are typed in,
        // so they must change along with that sample.
        nfe.infNFeSupl.qrCode = base + "?p=" + chave + "|2|2|01|24.98|" + std::string(56, 'd') + "|1|" + hash40;
    } else {
        nfe.infNFeSupl.qrCode = base + "?p=" + chave + "|2|2|1|" + hash40;
    }
    nfe.infNFeSupl.urlChave = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
}

// Changes nfe: the QR code data and the filler signature stay in it. Both are set before the
// writer runs, or the XML would lack them. alertas may be null; otherwise its contents are
// replaced by this writing's alerts.
std::string escreverCompleto(TNFe &nfe, std::vector<std::string> *alertas)
{
    // The NFC-e with an identified consumer carries a version-1 QR code (inside
    // CDATA); the others a version-2 one.
    preencherInfNFeSupl(nfe, !nfe.Dest.CNPJCPF.empty());
    assinarFicticio(nfe);
    TNFeW escritor(nfe);
    escritor.Opcoes = opcoesExemplo();
    escritor.GerarXml();
    if (alertas)
        *alertas = escritor.Gerador.ListaDeAlertas;
    return escritor.Gerador.ArquivoFormatoXML;
}

std::filesystem::path pastaSchemas()
{
    return zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
}

ResultadoXmllint executar(const std::vector<std::string> &argumentos)
{
    const zel::testing::RunResult r = zel::testing::runProgram(argumentos);
    ResultadoXmllint resultado;
    resultado.status = r.exitCode;
    resultado.saida = r.output;
    return resultado;
}

ResultadoXmllint validarComXmllint(const std::string &xml, const std::filesystem::path &schema)
{
    zel::testing::TempDir pasta("zel-xsd");
    const auto arquivo = pasta.path() / "documento.xml";
    zel::testing::writeFile(arquivo, xml);
    // With --nonet nothing is fetched from the network, so whatever the schema imports must be on
    // disk. --noout keeps the document itself out of the output, which leaves the messages.
    // xmllint exits with 0 when the document is valid.
    return executar({"xmllint", "--noout", "--nonet", "--schema", schema.string(), arquivo.string()});
}

} // namespace zel::nfe::exemplos

/*
 * Tests the text the NF-e writer produces and the alerts it collects, then the two builders around
 * it: TProcNFe, which joins a document with its protocol, and TSignature. Most tests take a sample
 * document, change a few fields, write it and search the result for exact fragments. Alerts do not
 * stop the writing, so the tests often check both the alert and the text written in spite of it.
 * Outside programs give a second opinion: xmllint for well-formed and valid XML, xmlsec1 for
 * signatures. Writing can also change the document passed in, which is why the helpers take it by
 * reference.
 */
#include "nfe/tests/sample_documents.h"

#include "nfe/base/dfe_signature.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/xml/proc_nfe.h"
#include "nfe/xml/signature.h"
#include "nfe/xml/xml_document.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using namespace zel::nfe::exemplos;
using zel::Currency;
using zel::TDateTime;

// Writes with the sample options and leaves the document without the extra steps of
// escreverCompleto. A new writer is made on each call, so no text or alerts carry over; changes
// the writer makes to the document do.
std::string escrever(TNFe &nfe, TNFeW *saida = nullptr)
{
    TNFeW w(nfe);
    w.Opcoes = opcoesExemplo();
    w.GerarXml();
    if (saida) {
        saida->Gerador.ArquivoFormatoXML = w.Gerador.ArquivoFormatoXML;
        saida->Gerador.ListaDeAlertas = w.Gerador.ListaDeAlertas;
    }
    return w.Gerador.ArquivoFormatoXML;
}

// Same writing as escrever, but returns the alerts. A test that needs both text and alerts from
// one run has to use its own TNFeW.
std::vector<std::string> alertas(TNFe &nfe)
{
    TNFeW w(nfe);
    w.Opcoes = opcoesExemplo();
    w.GerarXml();
    return w.Gerador.ListaDeAlertas;
}

// True if one line holds the fragment, so a test can match the stable part of an alert and ignore
// the rest.
bool contem(const std::vector<std::string> &lista, const std::string &trecho)
{
    for (const auto &linha : lista)
        if (linha.find(trecho) != std::string::npos)
            return true;
    return false;
}

// ---- the frame, the key and repeated writing ----------------------------------------------

TEST(NFeW, WritingTwiceGivesTheSameTextAndKeepsTheDrawnCode)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    nfe.Ide.cNF = 0;                                 // drawn on the first write
    const std::string primeiro = escreverCompleto(nfe);
    const int cNF = nfe.Ide.cNF;
    EXPECT_NE(cNF, 0);
    // The ID is "NFe" followed by the 44 digits of the key, 47 characters in all. Index 46 is
    // therefore the last digit, the check digit that must equal cDV.
    EXPECT_EQ(nfe.infNFe.ID.size(), 47u);
    EXPECT_EQ(std::to_string(nfe.Ide.cDV), nfe.infNFe.ID.substr(46));
    const std::string segundo = escreverCompleto(nfe);
    // The numeric code is part of the key. If a new one were drawn on the second write, the key,
    // the ID and the signature's reference would all change, so the first draw has to stay in the
    // document.
    EXPECT_EQ(primeiro, segundo);
    EXPECT_EQ(nfe.Ide.cNF, cNF);
    EXPECT_EQ(nfe.signature.URI, "#" + nfe.infNFe.ID);
    EXPECT_EQ(nfe.Det[0].Prod.cEAN, "SEM GTIN");
}

TEST(NFeW, NegativeNumericCodeGivesZeros)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    nfe.Ide.cNF = -2;
    const std::string xml = escrever(nfe);
    // A negative code is written as eight zeros, not drawn again and not printed with its sign.
    EXPECT_NE(xml.find("<cNF>00000000</cNF>"), std::string::npos);
}

TEST(NFeW, SignatureOnlyWhenSignedUnderTheDefaultOption)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    EXPECT_EQ(escrever(nfe).find("<Signature"), std::string::npos);
    assinarFicticio(nfe);
    const std::string xml = escrever(nfe);
    const auto assinatura = xml.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">");
    ASSERT_NE(assinatura, std::string::npos);
    // "</Signature>" has 12 characters and "</NFe>" has 6, so the last 18 show that the signature
    // is the final child of NFe.
    EXPECT_EQ(xml.substr(xml.size() - 18), "</Signature></NFe>");
}

TEST(NFeW, DocumentTimesCarryTheWritersOffset)
{
    TNFe nfe = nfceContingenciaOffline();
    TNFeW w(nfe);
    w.Opcoes.Fuso.modo = TFusoHorario::Modo::Fixo;
    // The offset is in minutes: -300 is five hours behind UTC, written as -05:00. The clock time
    // itself stays 10:20:30, so only the suffix changes.
    w.Opcoes.Fuso.offsetFixoMinutos = -300;
    w.GerarXml();
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<dhEmi>2025-03-01T10:20:30-05:00</dhEmi>"), std::string::npos);
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<dhCont>2025-03-01T10:15:00-05:00</dhCont>"), std::string::npos);
    // This writer is created before cUF changes and still uses the new state, because it refers to
    // the document and keeps no copy. With its default options the offset follows the state.
    TNFeW porEstado(nfe);
    nfe.Ide.cUF = 13;                                // AM: -04:00
    porEstado.GerarXml();
    EXPECT_NE(porEstado.Gerador.ArquivoFormatoXML.find("T10:20:30-04:00</dhEmi>"), std::string::npos);
}

TEST(NFeW, QrCodeBareForVersion2AndInCdataOtherwise)
{
    TNFe v2 = nfceConsumidorSemIdentificacao();
    const std::string xml2 = escreverCompleto(v2);
    // The version 2 address is written as plain element text. The older form carries several
    // parameters joined by "&", which may stand unescaped only inside CDATA.
    EXPECT_NE(xml2.find("<qrCode>https://"), std::string::npos);
    TNFe v1 = nfceComCPF();
    const std::string xml1 = escreverCompleto(v1);
    EXPECT_NE(xml1.find("<qrCode><![CDATA[https://"), std::string::npos);
    EXPECT_NE(xml1.find("&cIdToken="), std::string::npos);  // raw inside CDATA

    TNFe curto = nfceConsumidorSemIdentificacao();
    // These 13 characters are too short for a QR code address, which gives an alert about the
    // size.
    curto.infNFeSupl.qrCode = "https://x?p=1";
    curto.infNFeSupl.urlChave = "https://x.gov.br/consulta";
    EXPECT_TRUE(contem(alertas(curto), "qrCode(Texto com o QR-Code impresso no DANFE NFC-e.) - Tamanho menor"));
}

// ---- recipient rules ------------------------------------------------------------------------

TEST(NFeW, RecipientGroupByModelAndDocument)
{
    TNFe semDest = nfceConsumidorSemIdentificacao();
    // For a consumer who is not identified the whole dest group is left out, since an empty one
    // would not be valid.
    EXPECT_EQ(escrever(semDest).find("<dest>"), std::string::npos);

    TNFe comCPF = nfceComCPF();
    const std::string xml = escrever(comCPF);
    EXPECT_NE(xml.find("<dest><CPF>12345678909</CPF><xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR "
                       "FISCAL</xNome><indIEDest>9</indIEDest></dest>"),
              std::string::npos);

    TNFe estrangeiro = nfceConsumidorSemIdentificacao();
    // The state EX alone, without any document number, is enough for the recipient group to be
    // written.
    estrangeiro.Dest.EnderDest.UF = "EX";
    EXPECT_NE(escrever(estrangeiro).find("<dest>"), std::string::npos);

    TNFe nfe = nfceConsumidorSemIdentificacao();
    // Model 55 needs a recipient, so the same data now gives a dest group with a CNPJ of zeros and
    // an address whose missing street raises an alert.
    nfe.Ide.modelo = 55;
    const auto lista = alertas(nfe);
    const std::string xml55 = escrever(nfe);
    EXPECT_NE(xml55.find("<dest><CNPJ>00000000000000</CNPJ>"), std::string::npos);
    EXPECT_NE(xml55.find("<enderDest>"), std::string::npos);
    EXPECT_TRUE(contem(lista, "ID:E06/xLgr(Logradouro) - Nenhum valor informado."));
}

TEST(NFeW, ForeignRecipientAddressIsAdjusted)
{
    TNFe nfe = nfeRegimeNormalGruposICMS();
    // A country other than Brazil makes the writer replace the city and state with the fixed
    // values for abroad, whatever the sample's address held.
    nfe.Dest.EnderDest.cPais = 2496;
    nfe.Dest.EnderDest.xPais = "ESTADOS UNIDOS";
    nfe.Dest.idEstrangeiro = "P123456";
    const std::string xml = escrever(nfe);
    EXPECT_NE(xml.find("<idEstrangeiro>P123456</idEstrangeiro>"), std::string::npos);
    EXPECT_NE(xml.find("<cMun>9999999</cMun><xMun>EXTERIOR</xMun><UF>EX</UF>"), std::string::npos);
}

// ---- alerts that never stop the writing -------------------------------------------------------

TEST(NFeW, OccurrenceLimitsAlertOnceAndWriteEverything)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // The copy has to be taken before Clear, which destroys the item it is made from.
    const TDetCollectionItem modelo = nfe.Det[0];
    nfe.Det.Clear();
    // The counts go just past the limits: 991 items against 990, and 11 remarks against 10. The
    // 101 payments are added to the one already there, against 100.
    for (int i = 1; i <= 991; ++i) {
        nfe.Det.New() = modelo;
        nfe.Det[i - 1].Prod.nItem = i;
    }
    for (int i = 0; i < 101; ++i)
        nfe.pag.New() = nfe.pag[0];
    for (int i = 0; i < 11; ++i)
        nfe.InfAdic.obsCont.New() = TobsContCollectionItem{"Campo", "Texto"};
    TNFeW w(nfe);
    w.GerarXml();
    const auto &lista = w.Gerador.ListaDeAlertas;
    int itens = 0;
    // Each match adds one, so the sum shows that the limit is reported once and not for each item.
    for (const auto &a : lista)
        itens += a.find("Máximo 990") != std::string::npos;
    EXPECT_EQ(itens, 1);
    EXPECT_TRUE(contem(lista, "ID:YA01/pag() - Número de ocorrências maior que o máximo permitido - Máximo 100."));
    EXPECT_TRUE(contem(lista, "Máximo 10."));
    // The item beyond the limit is still written; the alert is the only sign of it.
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<det nItem=\"991\">"), std::string::npos);
}

TEST(NFeW, AttributesAndProtocolValuesAreEscaped)
{
    TNFe nfe = nfeRegimeNormalGruposICMS();    // obsCont xCampo holds quotes and "&"
    nfe.Det[0].obsFisco = TobsItem{"a<b", "x"};
    // Filled protocol values make the writer wrap the document in nfeProc and add a protNFe, which
    // is why the text is checked against the procNFe schema below.
    nfe.procNFe.nProt = "135250000000001";
    nfe.procNFe.tpAmb = TdfeTipoAmbiente::taHomologacao;
    nfe.procNFe.verAplic = "SP_NFE_PL009_V4";
    nfe.procNFe.chNFe = "35250311222333000181550010000002011102030401";
    nfe.procNFe.dhRecbto = TDateTime(zel::EncodeDate(2025, 3, 1) + zel::EncodeTime(10, 21, 0));
    nfe.procNFe.digVal = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    nfe.procNFe.cStat = 100;
    nfe.procNFe.xMotivo = "Autorizado o uso da NF-e <teste> & cia";
    assinarFicticio(nfe);
    const std::string xml = escrever(nfe);
    EXPECT_NE(xml.find("<obsCont xCampo=\"Pedido &quot;A&amp;B&quot;\">"), std::string::npos);
    EXPECT_NE(xml.find("<obsFisco xCampo=\"a&lt;b\">"), std::string::npos);
    // In element text the signs "<", ">" and "&" are replaced. The closing tags in the fragment
    // also fix xMotivo as the last field and protNFe as the last child.
    EXPECT_NE(xml.find("<xMotivo>Autorizado o uso da NF-e &lt;teste&gt; &amp; cia</xMotivo></infProt></protNFe>"
                       "</nfeProc>"),
              std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this tag.
    EXPECT_EQ(xml.rfind("<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">", 0), 0u);
    const auto r = validarComXmllint(xml, pastaSchemas() / "procNFe_v4.00.xsd");
    EXPECT_EQ(r.status, 0) << r.saida;
}

TEST(NFeW, ControlCharactersNeverReachAnAttribute)
{
    // Element text drops them already; an attribute value the same way, or
    // the document is no longer well-formed XML.
    TNFe nfe = nfeRegimeNormalGruposICMS();
    // The literal is split because a hex escape takes as many hex digits as follow: "\x01ca" would
    // be read as one escape and swallow the letters c and a. The same holds for the F of "Fisco"
    // below.
    nfe.InfAdic.obsCont.New() = TobsContCollectionItem{"Pla\x01" "ca\x1F", "ABC1234"};
    nfe.InfAdic.obsFisco.New() = TobsFiscoCollectionItem{"\x02" "Fisco\x0B", "1"};
    nfe.Det[0].obsCont = TobsItem{"Lo\x08te", "L-9"};
    nfe.Det[0].obsFisco = TobsItem{"\x1BLote2", "x"};
    assinarFicticio(nfe);
    const std::string xml = escrever(nfe);
    EXPECT_NE(xml.find("<obsCont xCampo=\"Placa\">"), std::string::npos);
    EXPECT_NE(xml.find("<obsFisco xCampo=\"Fisco\">"), std::string::npos);
    EXPECT_NE(xml.find("<obsItem><obsCont xCampo=\"Lote\">"), std::string::npos);
    // The cast to unsigned matters: where char is signed, the bytes of accented UTF-8 letters are
    // negative and would count as below 0x20. Tab, line feed and carriage return are the three
    // control characters XML 1.0 allows.
    for (const char c : xml)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            << "byte " << static_cast<int>(c);
    zel::testing::TempDir pasta("nfe-atributo");
    zel::testing::writeFile(pasta / "nota.xml", xml);
    // Without a schema xmllint tests only that the text is well-formed, and --nonet keeps it from
    // fetching anything.
    const auto r = executar({"xmllint", "--noout", "--nonet", (pasta / "nota.xml").string()});
    EXPECT_EQ(r.status, 0) << r.saida;
}

TEST(NFeW, ProductAndTaxRules)
{
    TNFe nfe = nfeRegimeNormalGruposICMS();
    TProd &p = nfe.Det[1].Prod;
    p.cEAN = "7891234567890";                    // wrong check digit
    // With its dots the code has 10 characters, more than the 8 digits of an NCM; the alert quotes
    // the value as given.
    p.NCM = "2202.10.00";
    p.vUnCom = 2.5;
    // PIS 07 and IPI 53 carry no tax amount, so they go into the short groups PISNT and IPINT with
    // little more than the code.
    nfe.Det[2].Imposto.PIS.CST = TdfeCstPis::pis07;
    nfe.Det[3].Imposto.IPI.CST = TdfeCstIpi::ipi53;
    nfe.Det[4].Imposto.PIS.CST = TdfeCstPis::pis99;
    // PIS 99 can be calculated by percentage or by quantity. With the quantity pair filled here
    // the writer raises an alert about the two forms, and the quantity pair is what appears in the
    // text.
    nfe.Det[4].Imposto.PIS.qBCProd = Currency(2.0);
    nfe.Det[4].Imposto.PIS.vAliqProd = Currency(0.5);
    TNFeW w(nfe);
    w.GerarXml();
    const std::string &xml = w.Gerador.ArquivoFormatoXML;
    const auto &lista = w.Gerador.ListaDeAlertas;
    EXPECT_TRUE(contem(lista, "ID:I03/cEAN(Código de Barra do Item) - Código GTIN inválido.."));
    EXPECT_TRUE(contem(lista, "ID:I05/NCM(Código NCM) - Tamanho maior que o máximo permitido [2202.10.00]."));
    // The unit price is padded to ten decimals, so 2.5 becomes 2.5000000000.
    EXPECT_NE(xml.find("<vUnCom>2.5000000000</vUnCom>"), std::string::npos);
    EXPECT_NE(xml.find("<PIS><PISNT><CST>07</CST></PISNT></PIS>"), std::string::npos);
    EXPECT_NE(xml.find("<IPI><cEnq>999</cEnq><IPINT><CST>53</CST></IPINT></IPI>"), std::string::npos);
    // The default framing code is also stored back in the document, not just written to the text.
    EXPECT_EQ(nfe.Det[3].Imposto.IPI.cEnq, "999");
    EXPECT_TRUE(contem(lista, "ID:Q05/PISOutr(Grupo PIS outras operações) - As TAG <vBC> e <pPIS>"));
    EXPECT_NE(xml.find("<PISOutr><CST>99</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd>"),
              std::string::npos);
}

TEST(NFeW, PaymentRules)
{
    TNFe nfe = nfceCartaoEPix();
    // An unset card brand drops the tBand tag, so cAut follows CNPJ directly in the card group.
    nfe.pag[0].tBand = TdfeBandeiraCartao::bcNaoInformado;
    // The payer's CNPJ calls for its state too. With no state given the tag is written empty and
    // an alert is added.
    nfe.pag[1].CNPJPag = "11222333000181";
    // The raw value counts ten-thousandths, so 40 is 0.004. That is not zero, so the vTroco tag is
    // written, although two decimals show it as 0.00.
    nfe.pag.vTroco = Currency::fromRaw(40);      // 0.004
    TNFeW w(nfe);
    w.GerarXml();
    const std::string &xml = w.Gerador.ArquivoFormatoXML;
    EXPECT_NE(xml.find("<card><tpIntegra>1</tpIntegra><CNPJ>01027058000191</CNPJ><cAut>123456</cAut></card>"),
              std::string::npos);
    EXPECT_NE(xml.find("<CNPJPag>11222333000181</CNPJPag><UFPag/>"), std::string::npos);
    EXPECT_TRUE(contem(w.Gerador.ListaDeAlertas, "ID:YA03d/UFPag"));
    EXPECT_NE(xml.find("<vTroco>0.00</vTroco></pag>"), std::string::npos);

    TNFe semPagamento = nfceConsumidorSemIdentificacao();
    semPagamento.pag.Clear();
    semPagamento.pag.vTroco = Currency(0.0);
    // With neither payments nor change the pag group is still written, as an empty pair of tags.
    EXPECT_NE(escrever(semPagamento).find("<pag></pag>"), std::string::npos);
}

TEST(NFeW, TechnicalContactHashFollowsTheKey)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    TNFeW w(nfe);
    w.Opcoes = opcoesExemplo();
    // The identifier is padded to two digits, so 1 is written as 01.
    w.IdCSRT = 1;
    w.CSRT = "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO";
    w.GerarXml();
    const std::string &xml = w.Gerador.ArquivoFormatoXML;
    EXPECT_NE(xml.find("<idCSRT>01</idCSRT><hashCSRT>"), std::string::npos);
    // The hash depends on the access key, so the expected value is computed after GerarXml, from
    // the key the writer ended up with.
    EXPECT_NE(xml.find("<hashCSRT>" + CalcularResumoCSRT(w.CSRT, w.ChaveNFe()) + "</hashCSRT>"), std::string::npos);
    // Only the hash may leave the system: the token itself must appear neither in the document nor
    // in an alert, which may end up in a log.
    EXPECT_EQ(xml.find(w.CSRT), std::string::npos);
    for (const auto &a : w.Gerador.ListaDeAlertas)
        EXPECT_EQ(a.find(w.CSRT), std::string::npos);
}

// ---- nfeProc ------------------------------------------------------------------------------------

TEST(ProcNFe, BuildsTheDistributionDocument)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    const std::string assinado = escreverCompleto(nfe);
    TProcNFe proc;
    // The input carries its own XML declaration. One in the middle of the result would make it
    // malformed, so GerarXML has to remove it before wrapping.
    proc.XML_NFe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + assinado;
    // The key is the ID without its first three characters, "NFe". The protocol comes without a
    // namespace declaration and takes its namespace from the nfeProc around it.
    proc.XML_prot = "<protNFe versao=\"4.00\"><infProt Id=\"ID135250000000001\"><tpAmb>2</tpAmb>"
                    "<verAplic>SP_NFCE_PL009_V400</verAplic><chNFe>" + nfe.infNFe.ID.substr(3) + "</chNFe>"
                    "<dhRecbto>2025-03-01T10:21:00-03:00</dhRecbto><nProt>135250000000001</nProt>"
                    "<digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</digVal><cStat>100</cStat>"
                    "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
    ASSERT_TRUE(proc.GerarXML());
    const std::string &xml = proc.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
                        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe xmlns=",
                        0),
              0u);
    // The search starts at position 5, just past the opening "<?xml", so it finds only a second
    // declaration.
    EXPECT_EQ(xml.find("<?xml", 5), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 20), "</protNFe></nfeProc>");
    const auto r = validarComXmllint(xml, pastaSchemas() / "procNFe_v4.00.xsd");
    EXPECT_EQ(r.status, 0) << r.saida;

    TProcNFe semNFe;
    // Old text is put in first to show that a failed build clears it, so a caller who ignores the
    // return value does not pick up an earlier document. The protocol is the valid one, which
    // leaves the missing NFe as the only cause.
    semNFe.Gerador.ArquivoFormatoXML = "antigo";
    semNFe.XML_NFe = "<outro/>";
    semNFe.XML_prot = proc.XML_prot;
    EXPECT_FALSE(semNFe.GerarXML());
    EXPECT_EQ(semNFe.Gerador.ArquivoFormatoXML, "");
    EXPECT_EQ(semNFe.Gerador.ListaDeAlertas.size(), 1u);
}

TEST(ProcNFe, FileModeBuildsTheProtocolFromItsFields)
{
    zel::testing::TempDir pasta("zel-proc");
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // The file starts with the UTF-8 byte order mark, as some editors write it. It must not end up
    // inside the joined document.
    zel::testing::writeFile(pasta / "nota.xml", "\xEF\xBB\xBF" + escreverCompleto(nfe));
    TProcNFe proc;
    proc.PathNFe = (pasta / "nota.xml").string();
    proc.nProt = "135250000000001";
    proc.verAplic = "SP_NFCE";
    proc.cStat = 100;
    proc.xMotivo = "Autorizado o uso da NF-e";
    proc.cMsg = 1;                     // the protocol built from the fields always carries cMsg and xMsg
    proc.xMsg = "Mensagem da SEFAZ";
    proc.dhRecbto = TDateTime(zel::EncodeDate(2025, 3, 1) + zel::EncodeTime(10, 21, 0));
    // In this mode the offset comes from the state, which gives the -03:00 checked below.
    proc.Fuso.modo = TFusoHorario::Modo::UF;
    ASSERT_TRUE(proc.GerarXML());
    // chNFe was not set by the test: it is filled from the ID of the document that was read.
    EXPECT_EQ(proc.chNFe, nfe.infNFe.ID.substr(3));
    EXPECT_NE(proc.XML_prot.find("<infProt Id=\"ID135250000000001\">"), std::string::npos);
    EXPECT_NE(proc.XML_prot.find("<dhRecbto>2025-03-01T10:21:00-03:00</dhRecbto>"), std::string::npos);
    const auto r = validarComXmllint(proc.Gerador.ArquivoFormatoXML, pastaSchemas() / "procNFe_v4.00.xsd");
    EXPECT_EQ(r.status, 0) << r.saida;

    TProcNFe ausente;
    ausente.PathNFe = (pasta / "nao-existe.xml").string();
    EXPECT_FALSE(ausente.GerarXML());
    // A missing file gives false and an alert instead of an exception.
    EXPECT_TRUE(contem(ausente.Gerador.ListaDeAlertas, "ID:XR04/NFE(NFE) - Arquivo não encontrado."));
}

TEST(Signature, GoldenTextAndEmptyValues)
{
    TSignature s;
    s.URI = "#NFe1";
    s.DigestValue = "ZGln";
    s.SignatureValue = "c2ln";
    s.X509Certificate = "Y2Vy";
    ASSERT_TRUE(s.GerarXML());
    // The whole text is compared, since the signature algorithms, the order of the two transforms
    // and the lack of blanks all count for whoever verifies it.
    EXPECT_EQ(s.Gerador.ArquivoFormatoXML,
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
              "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
              "<Reference URI=\"#NFe1\"><Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
              "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
              "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
              "<DigestValue>ZGln</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
              "<KeyInfo><X509Data><X509Certificate>Y2Vy</X509Certificate></X509Data></KeyInfo></Signature>");
    TSignature vazia;
    EXPECT_TRUE(vazia.GerarXML());
    // Empty values do not make the build fail, and they are written as an opening and a closing
    // tag, not as a self-closing one.
    EXPECT_NE(vazia.Gerador.ArquivoFormatoXML.find("<DigestValue></DigestValue>"), std::string::npos);
}

// ---- signing with xmlsec1, rewriting, verifying --------------------------------------------------

TEST(NFeW, DocumentSignedByXmlsecStillVerifiesAfterRewriting)
{
    const auto &certs = zel::testing::testCertificates();
    zel::testing::TempDir pasta("zel-sign");
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // The supplement has to be filled before the first write, so that the signed text and the
    // rewritten one hold the same groups.
    preencherInfNFeSupl(nfe);
    const std::string semAssinatura = escrever(nfe);
    ASSERT_EQ(semAssinatura.find("<Signature"), std::string::npos);

    // The signing layer's template, as the last child of NFe.
    std::string modelo = semAssinatura;
    // The reference in the template points to the ID of infNFe. Searching from the end finds the
    // closing tag of NFe itself, which puts the signature last.
    modelo.insert(modelo.rfind("</NFe>"), MontarSignature(nfe.infNFe.ID));
    zel::testing::writeFile(pasta / "modelo.xml", modelo);
    const auto assinado = pasta / "assinado.xml";
    const std::string idAttr = "--id-attr:Id";
    // Without a DTD xmlsec1 does not know that Id is an identifier. These two arguments tell it so
    // for infNFe; otherwise the "#" reference could not be resolved.
    const std::string idNode = "http://www.portalfiscal.inf.br/nfe:infNFe";
    // The key and its certificate are given as one argument joined by a comma, so that the
    // certificate can be written into the signature.
    const auto sign = executar({"xmlsec1", "--sign", "--privkey-pem",
                                certs.storeKey.string() + "," + certs.storePem.string(), idAttr, idNode,
                                "--output", assinado.string(), (pasta / "modelo.xml").string()});
    ASSERT_EQ(sign.status, 0) << sign.saida;

    // The three values read back, the document written again.
    TZarXmlDocument doc;
    doc.LoadFromXml(zel::testing::readFile(assinado));
    // Only the values are taken over from the signed file, and the rest is written again from the
    // fields. The digest still fits only if the writer repeats infNFe exactly, down to blanks and
    // number formats.
    PreencherSignature(doc.Root()->Childrens().FindAnyNs("Signature"), nfe.signature);
    ASSERT_FALSE(nfe.signature.SignatureValue.empty());
    const std::string reescrito = escrever(nfe);
    zel::testing::writeFile(pasta / "reescrito.xml", reescrito);
    const auto verify = executar({"xmlsec1", "--verify", "--trusted-pem", certs.caPem.string(), idAttr, idNode,
                                  (pasta / "reescrito.xml").string()});
    EXPECT_EQ(verify.status, 0) << verify.saida;

    // A changed value after signing breaks the signature.
    nfe.Det[0].Prod.xProd = "OUTRO";
    nfe.Ide.tpAmb = TdfeTipoAmbiente::taProducao;
    // The old digest and signature values are still in nfe.signature and are written along with
    // the new data, so the digest no longer matches the content.
    zel::testing::writeFile(pasta / "alterado.xml", escrever(nfe));
    const auto alterado = executar({"xmlsec1", "--verify", "--trusted-pem", certs.caPem.string(), idAttr, idNode,
                                    (pasta / "alterado.xml").string()});
    EXPECT_NE(alterado.status, 0);
}

} // namespace

namespace {

// Returns the text from the first opening tag to the first closing tag, both included, or an empty
// string if one is missing. The 3 stands for the signs "</" and ">": for transp the closing tag is
// 6 + 3 = 9 characters long. The opening tag must have no attributes. Since ">" is part of the
// search, transp does not match transporta.
std::string grupoDe(const std::string &xml, const std::string &tag)
{
    const auto inicio = xml.find("<" + tag + ">");
    const auto fim = xml.find("</" + tag + ">");
    if (inicio == std::string::npos || fim == std::string::npos)
        return {};
    return xml.substr(inicio, fim + tag.size() + 3 - inicio);
}

TEST(NFeW, TransportAndBillingRules)
{
    TNFe intocado = nfceConsumidorSemIdentificacao();
    // Even an untouched transport group is written, with modFrete 0, while the billing group is
    // left out altogether.
    intocado.Transp = TTransp{};
    const std::string xml0 = escrever(intocado);
    EXPECT_EQ(grupoDe(xml0, "transp"), "<transp><modFrete>0</modFrete></transp>");
    EXPECT_EQ(xml0.find("<cobr>"), std::string::npos);

    TNFe nfe = nfeRegimeNormalGruposICMS();
    nfe.Transp.Transporta = TTransporta{};
    // One filled field is enough for the carrier group. The unknown state raises an alert but is
    // still written as given.
    nfe.Transp.Transporta.UF = "XX";
    // The city alone brings in the whole retained tax group, with zero amounts and an empty CFOP.
    nfe.Transp.retTransp.cMunFG = 3550308;
    // Six trailers are one more than the limit of 5; all six are written and the excess is
    // reported.
    for (int i = 0; i < 6; ++i)
        nfe.Transp.Reboque.New().placa = "ABC1D23";
    nfe.Cobr.Fat = TFat{};
    TNFeW w(nfe);
    w.GerarXml();
    const std::string &xml = w.Gerador.ArquivoFormatoXML;
    EXPECT_NE(xml.find("<transporta><UF>XX</UF></transporta>"), std::string::npos);
    EXPECT_TRUE(contem(w.Gerador.ListaDeAlertas, "ID:X10/UF(Sigla da UF) - Conteúdo inválido."));
    EXPECT_NE(xml.find("<retTransp><vServ>0.00</vServ><vBCRet>0.00</vBCRet><pICMSRet>0.00</pICMSRet>"
                       "<vICMSRet>0.00</vICMSRet><CFOP/><cMunFG>3550308</cMunFG></retTransp>"),
              std::string::npos);
    std::size_t reboques = 0;
    for (auto p = xml.find("<reboque>"); p != std::string::npos; p = xml.find("<reboque>", p + 1))
        ++reboques;
    EXPECT_EQ(reboques, 6u);
    EXPECT_TRUE(contem(w.Gerador.ListaDeAlertas, "ID:X22/reboque(Reboque) - Número de ocorrências maior que o "
                                                 "máximo permitido - Máximo 5."));
    EXPECT_EQ(grupoDe(xml, "cobr").rfind("<cobr><dup>", 0), 0u);    // no fat when it is empty
}

TEST(NFeW, ClosingGroupsRules)
{
    TNFe nfe = nfceConsumidorSemIdentificacao();
    // A text of blanks counts as empty, so no infAdic group is opened for it.
    nfe.InfAdic.infCpl = "   ";
    EXPECT_EQ(escrever(nfe).find("<infAdic>"), std::string::npos);

    nfe.InfAdic.obsCont.New() = TobsContCollectionItem{" A ", "x"};
    nfe.InfAdic.obsFisco.New() = TobsFiscoCollectionItem{" A ", "y"};
    const std::string xml = escrever(nfe);
    // The two kinds of remark treat the blanks around the name differently: obsCont keeps them,
    // obsFisco trims them.
    EXPECT_NE(xml.find("<obsCont xCampo=\" A \"><xTexto>x</xTexto></obsCont>"), std::string::npos);
    EXPECT_NE(xml.find("<obsFisco xCampo=\"A\"><xTexto>y</xTexto></obsFisco>"), std::string::npos);

    // A month has at most 31 days, so 31 daily entries pass and the 32nd raises the alert.
    for (int dias : {31, 32}) {
        TNFe cana = nfceConsumidorSemIdentificacao();
        cana.cana.safra = "2024/2025";
        for (int d = 1; d <= dias; ++d)
            cana.cana.fordia.New() = TForDiaCollectionItem{d, Currency(1.5)};
        EXPECT_EQ(contem(alertas(cana), "ID:ZC04/forDia"), dias == 32) << dias;
    }

    TNFe semCSRT = nfceConsumidorSemIdentificacao();
    // With no token configured on the writer, the idCSRT tag must not appear.
    EXPECT_EQ(escrever(semCSRT).find("idCSRT"), std::string::npos);
}

} // namespace

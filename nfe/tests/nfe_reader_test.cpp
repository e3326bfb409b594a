// The NF-e reader over the published samples and over small documents that
// show each rule: versions, defaults, payments, items and their taxes, and
// what a failure leaves behind.
#include "nfe/base/dfe_exception.h"
#include "nfe/model/nfe_document.h"
#include "nfe/reader/leitor_conversoes.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/reader/nfe_resumo.h"
#include "nfe/reader/preparar_xml.h"
#include "nfe/tests/nfe_test_support.h"
#include "nfe/tests/sample_documents.h"

#include "common/util/datetime.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using zel::Currency;
using zel::nfe::exemplos::pastaSchemas;
using zel::nfe::exemplos::validarComXmllint;
using zel::nfe::test::runProgram;

std::string amostra(const std::string &nome)
{
    return zel::testing::readFile(zel::testing::sharedFolder() / "fixtures" / "nfe" / nome);
}

// Builds an expected date-time as the sum of its date and its time of day; without the time
// arguments it is the date alone.
double dataHora(int a, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    return zel::EncodeDate(a, m, d) + zel::EncodeTime(h, mi, s);
}

// Replaces the first occurrence only, so a pattern that appears twice changes just the earlier
// one. A pattern that is missing fails the test and leaves the text as it was.
std::string substituir(std::string texto, const std::string &de, const std::string &para)
{
    const std::size_t p = texto.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos)
        texto.replace(p, de.size(), para);
    return texto;
}

// ---- Published samples ---------------------------------------------------------------

struct Amostra {
    const char *arquivo;
    const char *id;
    double versao;
    int modelo;
    int nNF;
    const char *emitente;
    const char *destinatario;
    int itens;
    const char *cProd1;
    double qCom1;
    // Compared as a double, while quantity and totals are compared as Currency, following the
    // types of the model's fields.
    double vUnCom1;
    double vProd1;
    double vProdTotal;
    double vNF;
    int pagamentos;
    // This and vPag1 are ignored when pagamentos is 0, since there is then no first payment to
    // look at.
    const char *tPag1;
    double vPag1;
    // Empty for a sample without a signature digest; the signature's URI is then not checked.
    const char *digest;
    const char *nProt;
    // Just the beginning of the code is compared. An empty text here matches whatever was read, so
    // it does not prove that the code is absent.
    const char *qrCodeInicio;
};

class NFeRAmostra : public ::testing::TestWithParam<Amostra> {};

TEST_P(NFeRAmostra, LeOsCamposPrincipais)
{
    const Amostra &a = GetParam();
    TNFe nfe;
    ASSERT_TRUE(LerXmlNFe(nfe, amostra(a.arquivo)));

    EXPECT_EQ(nfe.infNFe.ID, a.id);
    EXPECT_DOUBLE_EQ(nfe.infNFe.Versao, a.versao);
    EXPECT_EQ(nfe.Ide.modelo, a.modelo);
    EXPECT_EQ(nfe.Ide.nNF, a.nNF);
    EXPECT_EQ(nfe.Emit.CNPJCPF, a.emitente);
    EXPECT_EQ(nfe.Dest.CNPJCPF, a.destinatario);
    // An ASSERT, because the lines below take the first item by reference and compare with its
    // fields.
    ASSERT_EQ(nfe.Det.Count(), a.itens);
    const TProd &p = nfe.Det[0].Prod;
    EXPECT_EQ(p.nItem, 1);
    EXPECT_EQ(p.cProd, a.cProd1);
    EXPECT_EQ(p.qCom, Currency(a.qCom1));
    EXPECT_DOUBLE_EQ(p.vUnCom, a.vUnCom1);
    EXPECT_EQ(p.vProd, Currency(a.vProd1));
    // In these samples the items are numbered from 1 without gaps, so an item read twice or
    // skipped breaks the sequence.
    for (int i = 0; i < nfe.Det.Count(); ++i)
        EXPECT_EQ(nfe.Det[i].Prod.nItem, i + 1);
    EXPECT_EQ(nfe.Total.ICMSTot.vProd, Currency(a.vProdTotal));
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(a.vNF));
    ASSERT_EQ(nfe.pag.Count(), a.pagamentos);
    if (a.pagamentos > 0) {
        EXPECT_EQ(FormaPagamentoParaTexto(nfe.pag[0].tPag), a.tPag1);
        EXPECT_EQ(nfe.pag[0].vPag, Currency(a.vPag1));
    }
    EXPECT_EQ(nfe.signature.DigestValue, a.digest);
    if (*a.digest) {
        // A signature refers to the signed element by its Id with a number sign in front.
        EXPECT_EQ(nfe.signature.URI, std::string("#") + a.id);
    }
    EXPECT_EQ(nfe.procNFe.nProt, a.nProt);
    // substr cuts the code to the length of the expected beginning and accepts a code that is
    // shorter, so a short or empty code shows as a difference and not as an exception.
    EXPECT_EQ(nfe.infNFeSupl.qrCode.substr(0, std::string(a.qrCodeInicio).size()), a.qrCodeInicio);
}

INSTANTIATE_TEST_SUITE_P(
    Publicadas, NFeRAmostra,
    ::testing::Values(
        Amostra{"nfce.xml", "NFe41200323285089000185650010000013051817822496", 4.0, 65, 1305, "23285089000185",
                "10422724000187", 4, "3", 1, 12, 12, 30, 30, 1, "04", 30, "OZImXzkhvK2D0ABoXkChyiO2KxQ=", "",
                "http://www.fazenda.pr.gov.br/nfce/qrcode?p=41200323285089000185650010000013051817822496|2|2|1|"},
        Amostra{"nfce_com_qrcode.xml", "NFe29181033657677000156650010001654399001654399", 4.0, 65, 165439,
                "33657677000156", "", 2, "10015300336", 1, 96.22, 96.22, 150, 150, 1, "04", 150,
                "m9ZrQTKMxv7A1Blnf/nmNGVX+N8=", "",
                "http://hnfe.sefaz.ba.gov.br/servicos/nfce/modulos/geral/NFCEC_consulta_chave_acesso.aspx?p="},
        Amostra{"nfe_layout4.xml", "NFe43180906929383000163550010000000261000010301", 4.0, 55, 26, "06929383000163",
                "58716523000119", 1, "11007", 10, 50, 500, 500, 500, 1, "01", 500, "Hwr3X8T6PR7EUzdSHZYeHpn14e4=", "",
                ""},
        Amostra{"nfe_layout4_com_prot.xml", "NFe43180906929383000163550010000000261000010301", 4.0, 55, 26,
                "06929383000163", "58716523000119", 1, "11007", 10, 50, 500, 500, 500, 1, "01", 500,
                "Hwr3X8T6PR7EUzdSHZYeHpn14e4=", "143180006932433", ""},
        Amostra{"2017nfe_antiga_v310.xml", "NFe35170358716523000119550010000000301000000300", 3.1, 55, 30,
                "58716523000119", "02536490000170", 1, "2517BCB01", 389.95, 49.92, 19466.30, 19466.30, 19466.30, 0,
                "", 0, "", "", ""},
        Amostra{"signNFe_modelo_65.xml", "NFe29181033657677000156650010001654399001654399", 4.0, 65, 165439,
                "33657677000156", "", 2, "10015300336", 1, 96.22, 96.22, 150, 150, 1, "04", 150, "", "", ""}),
    [](const auto &info) {
        // The file name becomes the test name, which may hold only letters, digits and
        // underscores. It is cut at the first dot, so "nfce.xml" gives "nfce", and two samples
        // must not share the part before that dot.
        std::string nome = info.param.arquivo;
        nome = nome.substr(0, nome.find('.'));
        for (char &c : nome)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return nome;
    });

TEST(NFeR, AmostrasEmDetalhe)
{
    TNFe nfce;
    LerXmlNFe(nfce, amostra("nfce.xml"));
    EXPECT_EQ(nfce.Ide.cNF, 81782249);
    EXPECT_EQ(nfce.Ide.tpEmis, TdfeTipoEmissao::teSVCRS);
    EXPECT_DOUBLE_EQ(nfce.Ide.dEmi.value, dataHora(2020, 3, 11, 15, 32, 17)); // offset not applied
    // dhCont and dEmi are converted alike: the clock time is taken as written, so two moments with
    // different offsets cannot be compared directly.
    EXPECT_DOUBLE_EQ(nfce.Ide.dhCont.value, dataHora(2020, 3, 11, 12, 32, 17));
    EXPECT_EQ(nfce.Ide.xJust, "Teste de conting\xC3\xAAncia");
    EXPECT_EQ(nfce.Dest.EnderDest.xMun, "Santa Gertrudes do Assa\xC3\xAD de Baixo");
    EXPECT_EQ(nfce.Det[2].Prod.xProd, "Agua Mineral 510 ml");
    EXPECT_EQ(nfce.Det[0].Imposto.ICMS.CSOSN, TdfeCSOSNIcms::csosn500);
    EXPECT_EQ(nfce.Det[0].Imposto.PIS.CST, TdfeCstPis::pis49);
    EXPECT_EQ(nfce.infNFeSupl.urlChave, "http://www.fazenda.pr.gov.br/nfce/consulta");

    TNFe prot;
    LerXmlNFe(prot, amostra("nfe_layout4_com_prot.xml"));
    EXPECT_EQ(prot.procNFe.cStat, 100);
    EXPECT_EQ(prot.procNFe.xMotivo, "Autorizado o uso da NF-e");
    EXPECT_EQ(prot.procNFe.chNFe, "43180906929383000163550010000000261000010301");
    EXPECT_EQ(prot.procNFe.tpAmb, TdfeTipoAmbiente::taHomologacao);
    EXPECT_EQ(prot.procNFe.digVal, "Hwr3X8T6PR7EUzdSHZYeHpn14e4=");
    EXPECT_DOUBLE_EQ(prot.procNFe.dhRecbto.value, dataHora(2018, 9, 25, 16, 21, 5));
    // The summary nfe-read prints.
    const std::string resumo = ResumoNFe(prot);
    // The summary writes the quantity and the amount with two decimals but the unit price without
    // trailing zeros, so 10 units at 50 read "10.00 UN x 50 = 500.00".
    EXPECT_NE(resumo.find("  1  11007  UM PRODUTO TESTE QUALQUER  10.00 UN x 50 = 500.00"), std::string::npos) << resumo;
    EXPECT_NE(resumo.find("pag: 1  vTroco 0.00\n  tPag 01  vPag 500.00\n"), std::string::npos) << resumo;
    EXPECT_NE(resumo.find("protNFe: 43180906929383000163550010000000261000010301  nProt 143180006932433  cStat 100"),
              std::string::npos)
        << resumo;

    TNFe antiga;
    LerXmlNFe(antiga, amostra("2017nfe_antiga_v310.xml"));
    EXPECT_EQ(antiga.Det[0].Imposto.ICMS.CST, TdfeCSTIcms::cst00);
    EXPECT_EQ(antiga.Total.ICMSTot.vICMS, Currency(2335.96));
    EXPECT_EQ(antiga.Transp.modFrete, TextoParaModalidadeFrete("1"));
}

// ---- Small documents ------------------------------------------------------------------

constexpr const char *kChave = "35240511222333000181650010000000011123456789";

// Wraps corpo in a minimal document. versao is passed as text because it chooses the rules the
// reader follows, for instance for payments. The attributes are written in double quotes, which
// the tests on quote characters rely on.
std::string documento(const std::string &versao, const std::string &corpo)
{
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><NFe xmlns="http://www.portalfiscal.inf.br/nfe">)") +
           R"(<infNFe Id="NFe)" + kChave + R"(" versao=")" + versao + R"(">)" + corpo + "</infNFe></NFe>";
}

// Tests change this text through substituir, so the order matters: the zeros of cNF must come
// before refNFe, which also contains eight zeros in a row. tpNF is 1, an exit note, and that
// decides the IPI code given to items without one.
const std::string kIde4 = "<ide><cUF>35</cUF><cNF>00000000</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie>"
                          "<nNF>1</nNF><dhEmi>2024-05-10T14:30:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
                          "<cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>9</tpEmis><cDV>9</cDV><tpAmb>2</tpAmb>"
                          "<finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi>"
                          "<verProc>1.0</verProc><NFref><refNFe>35240511222333000181550010000000011123456780</refNFe>"
                          "</NFref></ide>";
// Has no cPais and no xPais, so that the country defaults can be seen.
const std::string kEmit = "<emit><CNPJ>11222333000181</CNPJ><xNome>ZEL COMERCIO LTDA</xNome><enderEmit>"
                          "<xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun>"
                          "<xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>111111111111</IE>"
                          "<CRT>1</CRT></emit>";

// The number is used for both nItem and cProd, so cProd tells which item's text was really read.
// extra goes after imposto, where infAdProd and obsItem stand.
std::string item(int n, const std::string &prod, const std::string &imposto, const std::string &extra = "")
{
    return "<det nItem=\"" + std::to_string(n) + "\"><prod><cProd>" + std::to_string(n) + "</cProd>" + prod +
           "</prod><imposto>" + imposto + "</imposto>" + extra + "</det>";
}

// The amounts are fixed and do not depend on the items used with them. The group is also needed
// for the items to be read at all, as the test without a total shows.
const std::string kTotal = "<total><ICMSTot><vBC>0.00</vBC><vProd>30.00</vProd><vNF>30.00</vNF></ICMSTot></total>";

TEST(NFeR, DocumentoComDoctypeNaoELido)
{
    const std::string nota = amostra("nfce.xml");
    ASSERT_FALSE(nota.empty());
    TNFe lida;
    // The unchanged sample must be read first; otherwise the failure below could have some other
    // cause than the DOCTYPE.
    ASSERT_TRUE(LerXmlNFe(lida, nota));
    // The declaration is put right before the root element, nfeProc when there is one and NFe
    // otherwise, and so after an XML declaration, where XML allows it.
    const auto raiz = nota.find("<nfeProc") != std::string::npos ? nota.find("<nfeProc") : nota.find("<NFe");
    // One form carries an entity declaration and the other is in small letters, so the refusal
    // depends neither on the content nor on the case of the word.
    for (const std::string doctype : {"<!DOCTYPE NFe [<!ENTITY x \"y\">]>", "<!doctype NFe>"}) {
        std::string comDoctype = nota;
        comDoctype.insert(raiz, doctype);
        TNFe outra;
        try {
            LerXmlNFe(outra, comDoctype);
            ADD_FAILURE() << "lido: " << doctype;
        } catch (const std::runtime_error &erro) {
            EXPECT_STREQ(erro.what(), "Documento XML com DOCTYPE não é aceito");
        }
        // The refusal comes before the first field is filled: the object is as it was created.
        EXPECT_EQ(outra.infNFe.ID, "");
    }
}

TEST(NFeR, MesmaNotaSoltaOuDentroDoNfeProc)
{
    const std::string nfe = documento("4.00", kIde4 + kEmit + item(1, "<xProd>A</xProd>", "") + kTotal +
                                                  "<transp><modFrete>9</modFrete></transp>") +
                            "";
    const std::string protocolo =
        R"(<protNFe versao="4.00"><infProt Id="ID135240000000001"><tpAmb>2</tpAmb><verAplic>SP_NFCE</verAplic>)"
        "<chNFe>" + std::string(kChave) +
        "</chNFe><dhRecbto>2024-05-10T14:31:02-03:00</dhRecbto><nProt>135240000000001</nProt>"
        "<digVal>abc=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
    // Drops the XML declaration, which may stand only at the very start of a document and not
    // inside nfeProc.
    std::string corpo = nfe.substr(nfe.find("<NFe"));
    const std::string proc = R"(<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00" )"
                             R"(xmlns="http://www.portalfiscal.inf.br/nfe">)" +
                             corpo + protocolo + "</nfeProc>";

    TNFe solta, dentro;
    LerXmlNFe(solta, nfe);
    LerXmlNFe(dentro, proc);
    EXPECT_EQ(solta.procNFe.nProt, "");
    // A note without a protocol is read normally; its protocol fields keep their empty values.
    EXPECT_EQ(solta.procNFe.cStat, 0);
    EXPECT_EQ(dentro.procNFe.nProt, "135240000000001");
    EXPECT_EQ(dentro.procNFe.verAplic, "SP_NFCE");
    EXPECT_DOUBLE_EQ(dentro.infNFe.Versao, 4.0);

    // Everything but the protocol is the same.
    dentro.procNFe.Assign(TNFe().procNFe);
    EXPECT_EQ(ResumoNFe(solta), ResumoNFe(dentro));
}

TEST(NFeR, ValoresPadraoEDatas)
{
    TNFe nfe;
    LerXmlNFe(nfe, documento("4.00", kIde4 + kEmit + "<retirada><CNPJ>11222333000181</CNPJ><xLgr>R</xLgr></retirada>" +
                                         kTotal));
    EXPECT_EQ(nfe.Ide.cNF, -2); // 00000000 is kept as the code zero
    EXPECT_DOUBLE_EQ(nfe.Ide.dEmi.value, dataHora(2024, 5, 10, 14, 30, 0));
    EXPECT_EQ(nfe.Ide.tpEmis, TdfeTipoEmissao::teOffLine);
    EXPECT_EQ(nfe.Ide.tpAmb, TdfeTipoAmbiente::taHomologacao);
    // kEmit names no country, so the emitter reads as Brazil. The pickup group names none either,
    // yet stays blank: the default belongs to the kind of address.
    EXPECT_EQ(nfe.Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(nfe.Emit.EnderEmit.xPais, "BRASIL");
    EXPECT_EQ(nfe.Retirada.cPais, 0);
    EXPECT_EQ(nfe.Retirada.xPais, "");
    // This document has no dest group, so this is the value a missing recipient gets.
    EXPECT_EQ(nfe.Dest.indIEDest, TdfeindIEDest::inNaoContribuinte);
    EXPECT_EQ(nfe.Dest.CNPJCPF, "");

    // A reference with only refNFe leaves the other kinds empty.
    ASSERT_EQ(nfe.Ide.NFref.Count(), 1);
    const TNFrefCollectionItem &ref = nfe.Ide.NFref[0];
    EXPECT_EQ(ref.refNFe, "35240511222333000181550010000000011123456780");
    EXPECT_EQ(ref.RefNF.cUF, 0);
    EXPECT_EQ(ref.RefNF.CNPJ, "");
    EXPECT_EQ(ref.RefNFP.CNPJCPF, "");
    EXPECT_EQ(ref.RefECF.modelo, TextoParaECFModRef(""));

    TNFe outra;
    // Leading zeros alone do not lead to the special value: 00001030 is read as 1030. The
    // replacement hits cNF because it holds the first run of eight zeros.
    LerXmlNFe(outra, documento("4.00", substituir(kIde4, "00000000", "00001030")));
    EXPECT_EQ(outra.Ide.cNF, 1030);
}

TEST(NFeR, PagamentosConformeAVersao)
{
    TNFe v4;
    // In 4.00 one pag group holds a detPag for each payment, with the change in vTroco beside
    // them. In 3.10, below, pag itself is repeated and has no change.
    LerXmlNFe(v4, documento("4.00", kIde4 + kTotal +
                                        "<pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag>"
                                        "<detPag><indPag>0</indPag><tPag>03</tPag><vPag>5.50</vPag><card>"
                                        "<tpIntegra>2</tpIntegra><CNPJ>01027058000191</CNPJ><tBand>02</tBand>"
                                        "<cAut>AB12</cAut></card></detPag><vTroco>0.50</vTroco></pag>"));
    ASSERT_EQ(v4.pag.Count(), 2);
    EXPECT_EQ(v4.pag.vTroco, Currency(0.5));
    EXPECT_EQ(v4.pag[0].tPag, TdfeFormaPagamento::fpDinheiro);
    EXPECT_EQ(v4.pag[0].tBand, TdfeBandeiraCartao::bcNaoInformado); // no card group
    EXPECT_EQ(v4.pag[1].tPag, TdfeFormaPagamento::fpCartaoCredito);
    EXPECT_EQ(v4.pag[1].vPag, Currency(5.5));
    EXPECT_EQ(v4.pag[1].tpIntegra, TtpIntegra::tiPagNaoIntegrado);
    EXPECT_EQ(v4.pag[1].tBand, TdfeBandeiraCartao::bcMasterCard);
    EXPECT_EQ(v4.pag[1].cAut, "AB12");

    // In this layout indPag belongs to ide, so it is added there together with the change of
    // model.
    const std::string ide3 = substituir(kIde4, "<mod>65</mod>", "<indPag>0</indPag><mod>55</mod>");
    TNFe v3;
    LerXmlNFe(v3, documento("3.10", ide3 + kTotal +
                                        "<pag><tPag>01</tPag><vPag>10.00</vPag></pag>"
                                        "<pag><tPag>02</tPag><vPag>3.00</vPag></pag>"));
    ASSERT_EQ(v3.pag.Count(), 2);
    EXPECT_EQ(v3.pag[1].vPag, Currency(3));
    EXPECT_EQ(v3.pag.vTroco, Currency(0));

    // Below 3.00 the payments are neither cleared nor read.
    const std::string ide2 = "<ide><cUF>35</cUF><cNF>1</cNF><mod>55</mod><nNF>7</nNF><dEmi>2009-04-01</dEmi>"
                             "<dSaiEnt>2009-04-02</dSaiEnt><hSaiEnt>10:20:30</hSaiEnt></ide>";
    TNFe v2;
    // This payment is put in beforehand to make the rule visible: afterwards the list must still
    // hold this one of 1 and not the 10.00 of the document. A caller that reuses an object for
    // such a version keeps its old payments.
    v2.pag.New().vPag = Currency(1);
    LerXmlNFe(v2, documento("2.00", ide2 + kTotal + "<pag><tPag>01</tPag><vPag>10.00</vPag></pag>"));
    EXPECT_EQ(v2.Ide.nNF, 7);
    // The older layout has a date without a time in dEmi and a separate hour in hSaiEnt, and both
    // end up in the same kind of field as the newer date-times.
    EXPECT_DOUBLE_EQ(v2.Ide.dEmi.value, dataHora(2009, 4, 1));
    EXPECT_DOUBLE_EQ(v2.Ide.hSaiEnt.value, zel::EncodeTime(10, 20, 30));
    ASSERT_EQ(v2.pag.Count(), 1);
    EXPECT_EQ(v2.pag[0].vPag, Currency(1));
}

TEST(NFeR, QrCodeEmCdataOuSimples)
{
    TNFe cdata;
    // Inside CDATA the ampersand of the address can stand as it is. The field comes back without
    // the wrapper and with the address unchanged.
    LerXmlNFe(cdata, documento("4.00", kIde4 +
                                           "<infNFeSupl><qrCode><![CDATA[https://x.gov.br/qrcode?chNFe=1&nVersao=100]]>"
                                           "</qrCode><urlChave>https://x.gov.br/consulta</urlChave></infNFeSupl>"));
    EXPECT_EQ(cdata.infNFeSupl.qrCode, "https://x.gov.br/qrcode?chNFe=1&nVersao=100");
    EXPECT_EQ(cdata.infNFeSupl.urlChave, "https://x.gov.br/consulta");

    TNFe simples;
    // The supplement is read even though the document has no ide, items or total; those missing
    // groups are not errors.
    LerXmlNFe(simples, documento("4.00", "<infNFeSupl><qrCode>https://x/q?p=1|2|2|1|AB</qrCode></infNFeSupl>"));
    EXPECT_EQ(simples.infNFeSupl.qrCode, "https://x/q?p=1|2|2|1|AB");
}

TEST(NFeR, IdEVersaoObrigatorios)
{
    // Returns the message of the error so it can be compared in one line. "sem erro" stands for a
    // read that went through, which then differs from the expected message.
    auto mensagem = [](const std::string &xml, TNFe &nfe) {
        try {
            LerXmlNFe(nfe, xml);
        } catch (const std::runtime_error &erro) {
            return std::string(erro.what());
        }
        return std::string("sem erro");
    };
    TNFe a, b, c;
    EXPECT_EQ(mensagem(R"(<NFe><infNFe versao="4.00"><ide/></infNFe></NFe>)", a), "Não encontrei o atributo: Id");
    // An Id made of the prefix "NFe" and no digits is reported just like a missing one.
    EXPECT_EQ(mensagem(R"(<NFe><infNFe Id="NFe" versao="4.00"><ide/></infNFe></NFe>)", b),
              "Não encontrei o atributo: Id");
    // A value that cannot come from the document, so the check below can tell a field left alone
    // from one that was reset.
    c.infNFe.Versao = 9;
    EXPECT_EQ(mensagem(R"(<NFe><infNFe Id="NFe123"><ide><nNF>5</nNF></ide></infNFe></NFe>)", c),
              "Não encontrei o atributo: versao");
    // The Id is read before the version, so it is already stored when the missing versao stops the
    // reading; ide comes later and its nNF stays 0.
    EXPECT_EQ(c.infNFe.ID, "NFe123");
    EXPECT_DOUBLE_EQ(c.infNFe.Versao, 9);
    EXPECT_EQ(c.Ide.nNF, 0);

    // The nfeProc's own versao is passed over.
    TNFe d;
    LerXmlNFe(d, R"(<nfeProc versao="9.99"><NFe><infNFe Id="NFe1" versao="3.10"></infNFe></NFe></nfeProc>)");
    EXPECT_DOUBLE_EQ(d.infNFe.Versao, 3.1);
}

TEST(NFeR, DataMalFormadaParaALeituraEPreservaOQueJaFoiLido)
{
    TNFe nfe;
    // Only the day is changed, to 32, so the rest of the sample is still readable and the reading
    // stops exactly at this date.
    const std::string xml = substituir(amostra("nfce.xml"), "2020-03-11T15:32:17", "2020-03-32T15:32:17");
    try {
        LerXmlNFe(nfe, xml);
        FAIL() << "no error";
    } catch (const EConvertError &erro) {
        EXPECT_STREQ(erro.what(), "Invalid argument to date encode");
    }
    // Fields are stored in the caller's object as they are read, so after an exception it holds
    // part of a document: here the Id and the first fields of ide, but no emitter and no items. It
    // must not be used as a complete note.
    EXPECT_EQ(nfe.infNFe.ID, "NFe41200323285089000185650010000013051817822496");
    EXPECT_EQ(nfe.Ide.cUF, 41);
    EXPECT_EQ(nfe.Ide.nNF, 1305);
    EXPECT_EQ(nfe.Ide.natOp, "Venda de mercadoria");
    EXPECT_EQ(nfe.Ide.tpNF, TdfeTipoNFe::tnEntrada); // after the date: not read
    EXPECT_EQ(nfe.Emit.CNPJCPF, "");
    EXPECT_EQ(nfe.Det.Count(), 0);
}

// ---- Items ----------------------------------------------------------------------------

const std::string kItens =
    item(1,
         "<xProd>Primeiro</xProd><gCred><cCredPresumido>AB</cCredPresumido><pCredPresumido>1.5</pCredPresumido>"
         "<vCredPresumido>2.25</vCredPresumido></gCred><gCred><cCredPresumido>CD</cCredPresumido>"
         "<pCredPresumido>3</pCredPresumido><vCredPresumido>4.5</vCredPresumido></gCred><CFOP>5102</CFOP>"
         "<uCom>UN</uCom><qCom>1.5000</qCom><vUnCom>10.1234567890</vUnCom><vProd>15.19</vProd><indTot>1</indTot>",
         "<ICMS><ICMSPart><orig>0</orig><CST>10</CST><modBC>3</modBC><vBC>10.00</vBC><pICMS>18.0000</pICMS>"
         "<vICMS>1.80</vICMS><pBCOp>100.0000</pBCOp><UFST>RJ</UFST></ICMSPart></ICMS>"
         "<IPI><cEnq>999</cEnq></IPI>",
         "<infAdProd>linha 1\r\nlinha 2</infAdProd>") +
    item(2,
         "<xProd>Segundo</xProd><CFOP>5656</CFOP><qCom>2</qCom><comb><cProdANP>320102001</cProdANP>"
         "<descANP>GASOLINA</descANP><UFCons>SP</UFCons></comb>",
         "<ICMS><ICMSST><orig>0</orig><CST>60</CST><vBCSTRet>0.00</vBCSTRet></ICMSST></ICMS>"
         "<IPI><cEnq>999</cEnq><IPINT><CST>53</CST></IPINT></IPI>"
         "<PIS><PISNT><CST>06</CST></PISNT></PIS>",
         "<obsItem><obsCont xCampo=\"lote\"><xTexto>L-9</xTexto></obsCont></obsItem>") +
    item(3,
         "<xProd>Terceiro</xProd><comb><cProdANP>1</cProdANP><UFCons>SP</UFCons><ICMSCons>"
         "<vBCICMSSTCons>1.00</vBCICMSSTCons><vICMSSTCons>0.10</vICMSSTCons><UFCons>RJ</UFCons></ICMSCons></comb>",
         "<ICMS><ICMSSN102><orig>2</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
         "<COFINS><COFINSOutr><CST>99</CST><vBC>1.00</vBC><pCOFINS>7.6000</pCOFINS><vCOFINS>0.08</vCOFINS>"
         "</COFINSOutr></COFINS>");

TEST(NFeR, ItensComAsMesmasTagsSaoLidosCadaUmComOsSeus)
{
    const std::string xml = documento("4.00", kIde4 + kEmit + kItens + kTotal +
                                                  "<infAdic><infCpl>a\r\nb</infCpl></infAdic>");
    TNFe nfe;
    TNFeR leitor(nfe);
    // The reader is driven directly because the test needs to look at Arquivo afterwards. The text
    // then has to go through prepararXmlLeitura by hand before LerXml is called.
    leitor.Leitor().Arquivo = prepararXmlLeitura(xml);
    ASSERT_TRUE(leitor.LerXml());
    EXPECT_EQ(leitor.Leitor().Arquivo, prepararXmlLeitura(xml)); // restored after the items

    // The three items use the same tags with different contents, so a search that ran past the end
    // of one item would bring in a neighbour's value.
    ASSERT_EQ(nfe.Det.Count(), 3);
    const TDetCollectionItem &i1 = nfe.Det[0], &i2 = nfe.Det[1], &i3 = nfe.Det[2];
    EXPECT_EQ(i1.Prod.nItem, 1);
    EXPECT_EQ(i2.Prod.nItem, 2);
    EXPECT_EQ(i3.Prod.nItem, 3);
    EXPECT_EQ(i1.Prod.xProd, "Primeiro");
    EXPECT_EQ(i2.Prod.xProd, "Segundo");
    EXPECT_EQ(i3.Prod.xProd, "Terceiro");
    EXPECT_EQ(i1.Prod.qCom, Currency(1.5));
    // The price keeps the nine significant decimals of 10.1234567890; the quantity and the amounts
    // are of type Currency.
    EXPECT_DOUBLE_EQ(i1.Prod.vUnCom, 10.123456789);
    EXPECT_EQ(i1.Prod.IndTot, TdfeIndicadorTotal::itSomaTotalNFe);
    EXPECT_EQ(i2.Prod.IndTot, TextoParaIndicadorTotal("0")); // absent indTot reads as "0"
    EXPECT_EQ(i2.Prod.CFOP, "5656");

    // A CR LF inside an item goes; outside the items it stays.
    EXPECT_EQ(i1.infAdProd, "linha 1linha 2");
    EXPECT_EQ(nfe.InfAdic.infCpl, "a\r\nb");

    // Credits pair with their percentages and values by position.
    ASSERT_EQ(i1.Prod.CredPresumido.Count(), 2);
    EXPECT_EQ(i1.Prod.CredPresumido[0].cCredPresumido, "AB");
    EXPECT_DOUBLE_EQ(i1.Prod.CredPresumido[0].pCredPresumido, 1.5);
    EXPECT_DOUBLE_EQ(i1.Prod.CredPresumido[0].vCredPresumido, 2.25);
    EXPECT_EQ(i1.Prod.CredPresumido[1].cCredPresumido, "CD");
    EXPECT_DOUBLE_EQ(i1.Prod.CredPresumido[1].pCredPresumido, 3);
    EXPECT_DOUBLE_EQ(i1.Prod.CredPresumido[1].vCredPresumido, 4.5);

    // Partition and pass-on variants.
    EXPECT_EQ(i1.Imposto.ICMS.CST, TdfeCSTIcms::cstPart10);
    EXPECT_EQ(i1.Imposto.ICMS.vICMS, Currency(1.8));
    EXPECT_EQ(i1.Imposto.ICMS.UFST, "RJ");
    EXPECT_EQ(i2.Imposto.ICMS.CST, TdfeCSTIcms::cstRep60);
    EXPECT_EQ(i3.Imposto.ICMS.CSOSN, TdfeCSOSNIcms::csosn102);
    // An item with a CSOSN has no CST and gets the empty member, which is not the same as cst00,
    // the value of a new item.
    EXPECT_EQ(i3.Imposto.ICMS.CST, TdfeCSTIcms::cstVazio);
    EXPECT_EQ(i3.Imposto.ICMS.orig, TdfeOrigemMercadoria::oeEstrangeiraAdquiridaBrasil);
    EXPECT_EQ(i1.Imposto.ICMS.CSOSN, TextoParaCSOSN("0"));

    // An IPI group without IPITrib or IPINT gets an exit code for an exit note.
    EXPECT_EQ(i1.Imposto.IPI.cEnq, "999");
    EXPECT_EQ(i1.Imposto.IPI.CST, TdfeCstIpi::ipi53);
    // Item 2 brings this code in its IPINT group, so here it is read; item 1 has the same value by
    // derivation.
    EXPECT_EQ(i2.Imposto.IPI.CST, TdfeCstIpi::ipi53);
    // The tax groups of an item are independent: item 2 has PIS and no COFINS, item 3 the reverse.
    EXPECT_EQ(i2.Imposto.PIS.CST, TdfeCstPis::pis06);
    EXPECT_EQ(i3.Imposto.COFINS.CST, TdfeCstCofins::cof99);
    EXPECT_EQ(i3.Imposto.COFINS.vCOFINS, Currency(0.08));
    EXPECT_EQ(i1.Imposto.PIS.CST, TdfeCstPis{}); // no PIS group: untouched

    // The fuel's UFCons fills both members until an ICMSCons group overrides one.
    EXPECT_EQ(i2.Prod.comb.UFcons, "SP");
    EXPECT_EQ(i2.Prod.comb.ICMSCons.UFcons, "SP");
    EXPECT_EQ(i3.Prod.comb.UFcons, "SP");
    EXPECT_EQ(i3.Prod.comb.ICMSCons.UFcons, "RJ");
    EXPECT_EQ(i3.Prod.comb.ICMSCons.vICMSSTCons, Currency(0.1));

    // The field name is an attribute of obsCont and the text a child element, so the two are read
    // in different ways.
    EXPECT_EQ(i2.obsCont.xCampo, "lote");
    EXPECT_EQ(i2.obsCont.xTexto, "L-9");

    // total is read from the whole document after the items.
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(30));
}

TEST(NFeR, IpiSemTributacaoNaEntrada)
{
    TNFe nfe;
    // The same bare IPI group as item 1 of the test above, but tpNF 0 makes it an entry note, and
    // the code given is 03 where the exit note got 53.
    LerXmlNFe(nfe, documento("4.00", substituir(kIde4, "<tpNF>1</tpNF>", "<tpNF>0</tpNF>") +
                                         item(1, "<xProd>A</xProd>", "<IPI><cEnq>999</cEnq></IPI>") + kTotal));
    ASSERT_EQ(nfe.Det.Count(), 1);
    EXPECT_EQ(nfe.Det[0].Imposto.IPI.CST, TdfeCstIpi::ipi03);
}

TEST(NFeR, ItensSemTotalOuComAspasSimples)
{
    TNFe semTotal;
    // The document holds three items but no total group: none is read and no error is raised. A
    // caller that needs items has to check the count.
    LerXmlNFe(semTotal, documento("4.00", kIde4 + kItens));
    EXPECT_EQ(semTotal.Det.Count(), 0);

    std::string simples = documento("4.00", kIde4 + item(1, "<xProd>A</xProd>", "") + item(2, "<xProd>B</xProd>", "") +
                                                kTotal);
    // Swaps the quotes of the whole document, so one style is used throughout. Mixing the two
    // styles is another matter and fails in the test on damaged items below.
    for (char &c : simples)
        if (c == '"')
            c = '\'';
    TNFe nfe;
    LerXmlNFe(nfe, simples);
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[1].Prod.nItem, 2);
    EXPECT_EQ(nfe.Det[1].Prod.xProd, "B");
}

TEST(NFeR, ItemComZerosAEsquerdaNaoHerdaOItemAnterior)
{
    std::string itens = item(1, "<xProd>A</xProd>", "<PIS><PISAliq><CST>01</CST></PISAliq></PIS>") +
                        item(2, "<xProd>B</xProd>", "");
    // Only the written form of the number changes. The item must still be found and must bring its
    // own name and code, with 002 read as 2.
    itens = substituir(itens, "nItem=\"2\"", "nItem=\"002\"");
    TNFe nfe;
    LerXmlNFe(nfe, documento("4.00", kIde4 + itens + kTotal));
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[1].Prod.nItem, 2);
    EXPECT_EQ(nfe.Det[1].Prod.xProd, "B");
    EXPECT_EQ(nfe.Det[1].Prod.cProd, "2");
    EXPECT_EQ(nfe.Det[1].Imposto.PIS.CST, TdfeCstPis{}); // not item 1's PIS
}

TEST(NFeR, FalhaNoItemGuardaOsItensJaLidos)
{
    struct Caso {
        std::string itens;
        const char *mensagem;
        // How many items the list holds when the error arrives, counting one that was started and
        // not finished.
        int itensLidos;
    };
    // An nItem that cannot be read stops the work before the new item is added, so one remains.
    // The bad date lies inside the second item, which was already in the list, so the count is 2
    // and that item is incomplete.
    const Caso casos[] = {
        {item(1, "<xProd>A</xProd>", "") + substituir(item(2, "<xProd>B</xProd>", ""), "nItem=\"2\"", "nItem=\"x\""),
         "'x' is not a valid integer value", 1},
        // The other quote character than the document's.
        {item(1, "<xProd>A</xProd>", "") + substituir(item(2, "<xProd>B</xProd>", ""), "nItem=\"2\"", "nItem='2'"),
         "'' is not a valid integer value", 1},
        {item(1, "<xProd>A</xProd>", "") +
             item(2, "<xProd>B</xProd><rastro><nLote>1</nLote><dFab>2024-02-30</dFab></rastro>", ""),
         "Invalid argument to date encode", 2},
    };
    for (const Caso &caso : casos) {
        TNFe nfe;
        TNFeR leitor(nfe);
        // The text is prepared by hand, as above, because the state of the reader after the
        // failure is checked too.
        leitor.Leitor().Arquivo = prepararXmlLeitura(documento("4.00", kIde4 + caso.itens + kTotal));
        try {
            leitor.LerXml();
            ADD_FAILURE() << caso.mensagem;
        } catch (const EConvertError &erro) {
            EXPECT_STREQ(erro.what(), caso.mensagem);
        }
        EXPECT_EQ(nfe.Det.Count(), caso.itensLidos) << caso.mensagem;
        EXPECT_EQ(nfe.Det[0].Prod.xProd, "A");
        // While items are read, Arquivo holds the text of the current one, and it is put back when
        // the reading succeeds. After a failure it still holds the item, which helps to find the
        // cause; set it again before using this reader for another document.
        EXPECT_TRUE(leitor.Leitor().Arquivo.starts_with("Item <det nItem=")) << caso.mensagem;
        // Totals are read after the items, so a failure in an item leaves them at zero.
        EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(0)); // not reached
    }
}

// ---- Groups outside the items ---------------------------------------------------------

TEST(NFeR, GruposDeTransporteCobrancaEInformacoes)
{
    // One document with many optional groups, several of them repeated with different values so
    // that a second entry read as a copy of the first would be noticed.
    const std::string corpo =
        kIde4 + kEmit +
        "<dest><CPF>12345678909</CPF><xNome>Fulano</xNome><enderDest><xLgr>R</xLgr><cPais>1058</cPais>"
        "<xPais>Brasil</xPais></enderDest><indIEDest>9</indIEDest><email>f@x.com</email></dest>"
        "<autXML><CNPJ>11222333000181</CNPJ></autXML><autXML><CPF>12345678909</CPF></autXML>" +
        kTotal +
        "<transp><modFrete>0</modFrete><transporta><CNPJ>11222333000181</CNPJ><xNome>Transp</xNome></transporta>"
        "<retTransp><vServ>10.00</vServ><CFOP>5353</CFOP><cMunFG>3550308</cMunFG></retTransp>"
        "<reboque><placa>AAA1111</placa></reboque><reboque><placa>BBB2222</placa></reboque>"
        "<vol><qVol>2</qVol><esp>CX</esp><pesoL>1.500</pesoL><lacres><nLacre>L1</nLacre></lacres>"
        "<lacres><nLacre>L2</nLacre></lacres></vol><vol><qVol>1</qVol></vol></transp>"
        "<cobr><fat><nFat>F1</nFat><vOrig>30.00</vOrig><vLiq>30.00</vLiq></fat><dup><nDup>001</nDup>"
        "<dVenc>2024-06-10</dVenc><vDup>15.00</vDup></dup><dup><nDup>002</nDup><dVenc>2024-07-10</dVenc>"
        "<vDup>15.00</vDup></dup></cobr>"
        "<infAdic><infAdFisco>fisco</infAdFisco><obsCont xCampo=\"Placa &quot;X&amp;Y&quot;\"><xTexto>ABC</xTexto></obsCont>"
        "<obsCont xCampo='Pedido'><xTexto>42</xTexto></obsCont><procRef><nProc>99</nProc><indProc>0</indProc>"
        "</procRef></infAdic>"
        "<cana><safra>2023/2024</safra><ref>05/2024</ref><forDia dia=\"1\"><qtde>10.5</qtde></forDia>"
        "<forDia dia=\"2\"><qtde>11</qtde></forDia><qTotMes>21.5</qTotMes><qTotAnt>0</qTotAnt>"
        "<qTotGer>21.5</qTotGer><deduc><xDed>X</xDed><vDed>1.00</vDed></deduc><vFor>100.00</vFor></cana>"
        "<infRespTec><CNPJ>11222333000181</CNPJ><xContato>Suporte</xContato><email>s@x.com</email>"
        "<fone>1133334444</fone></infRespTec>"
        "<agropecuario><guiaTransito><UFGuia>SP</UFGuia><tpGuia>1</tpGuia><nGuia>00123</nGuia></guiaTransito>"
        "</agropecuario>";
    TNFe nfe;
    LerXmlNFe(nfe, documento("4.00", corpo));

    // The recipient has a CPF and no CNPJ; both kinds of number share one field.
    EXPECT_EQ(nfe.Dest.CNPJCPF, "12345678909");
    EXPECT_EQ(nfe.Dest.indIEDest, TdfeindIEDest::inNaoContribuinte);
    EXPECT_EQ(nfe.Dest.Email, "f@x.com");
    EXPECT_EQ(nfe.Dest.EnderDest.xPais, "Brasil");
    ASSERT_EQ(nfe.autXML.Count(), 2);
    EXPECT_EQ(nfe.autXML[1].CNPJCPF, "12345678909");

    EXPECT_EQ(nfe.Transp.modFrete, TextoParaModalidadeFrete("0"));
    EXPECT_EQ(nfe.Transp.Transporta.xNome, "Transp");
    EXPECT_EQ(nfe.Transp.retTransp.cMunFG, 3550308);
    EXPECT_EQ(nfe.Transp.retTransp.CFOP, "5353");
    ASSERT_EQ(nfe.Transp.Reboque.Count(), 2);
    EXPECT_EQ(nfe.Transp.Reboque[1].placa, "BBB2222");
    ASSERT_EQ(nfe.Transp.Vol.Count(), 2);
    EXPECT_EQ(nfe.Transp.Vol[0].pesoL, Currency(1.5));
    ASSERT_EQ(nfe.Transp.Vol[0].Lacres.Count(), 2);
    EXPECT_EQ(nfe.Transp.Vol[0].Lacres[1].nLacre, "L2");
    // The seals are looked for inside their own volume. The second volume has none, so a count of
    // 0 shows that the two of the first were not taken for it.
    EXPECT_EQ(nfe.Transp.Vol[1].Lacres.Count(), 0);

    EXPECT_EQ(nfe.Cobr.Fat.nFat, "F1");
    ASSERT_EQ(nfe.Cobr.Dup.Count(), 2);
    EXPECT_DOUBLE_EQ(nfe.Cobr.Dup[1].dVenc.value, dataHora(2024, 7, 10));

    EXPECT_EQ(nfe.InfAdic.infAdFisco, "fisco");
    ASSERT_EQ(nfe.InfAdic.obsCont.Count(), 2);
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xCampo, "Placa \"X&Y\""); // quotes inside the value
    EXPECT_EQ(nfe.InfAdic.obsCont[1].xCampo, "Pedido");
    // The second obsCont is written with single quotes in a document that otherwise uses double
    // ones: for this attribute both styles are read, unlike nItem.
    EXPECT_EQ(nfe.InfAdic.obsCont[1].xTexto, "42");
    ASSERT_EQ(nfe.InfAdic.procRef.Count(), 1);
    EXPECT_EQ(nfe.InfAdic.procRef[0].nProc, "99");

    ASSERT_EQ(nfe.cana.fordia.Count(), 2);
    // The day comes from the attribute of forDia and the quantity from its child element.
    EXPECT_EQ(nfe.cana.fordia[1].dia, 2);
    EXPECT_EQ(nfe.cana.fordia[0].qtde, Currency(10.5));
    EXPECT_DOUBLE_EQ(nfe.cana.qTotMes, 21.5);
    EXPECT_EQ(nfe.cana.deduc.Count(), 1);
    EXPECT_EQ(nfe.infRespTec.xContato, "Suporte");
    EXPECT_EQ(nfe.agropecuario.guiaTransito.tpGuia, TextoParaTpGuia("1"));
    // The field is a text but has gone through a number, so 00123 loses its leading zeros.
    EXPECT_EQ(nfe.agropecuario.guiaTransito.nGuia, "123");

    // Checked texts in present groups.
    TNFe ruim;
    // A city code that is not a number is an error and is not turned into 0. This concerns groups
    // that are present: the small documents above have no retTransp and are read without
    // complaint.
    EXPECT_THROW(LerXmlNFe(ruim, documento("4.00", "<transp><retTransp><cMunFG>SP</cMunFG></retTransp></transp>")),
                 EConvertError);
    // An unknown guide type fails with another exception type than a bad number, so a caller that
    // catches only EConvertError would miss it.
    EXPECT_THROW(LerXmlNFe(ruim, documento("4.00", "<agropecuario><guiaTransito><tpGuia>8</tpGuia></guiaTransito>"
                                                   "</agropecuario>")),
                 EZarDFeException);
}

// ---- Markup that must not cut the item list ------------------------------------------
// CDATA sections and comments holding what looks like tags, in schema-valid
// documents, read back whole by the reader and by nfe-read; and a refused
// document, which is a failure with its reason.

const std::string kNfeRead = std::string(ZEL_BINARY_DIR) + "/nfe/nfe-read";
// Copied to the letter from the sample, since the first is searched for in order to be replaced
// and both are expected in the result.
const std::string kItem1 = "(153 - C2075) -CILINDRO MESTRE DUPLO UN";
const std::string kItem2 = "(292 - BAH0031D) -ROLAMENTO RODA DIANTEIRO SEM ABS UN";

// One altered document with the names its two items must come back with. xProd1 is the text as it
// is after CDATA has been unwrapped.
struct Marcacao {
    const char *nome;
    std::string xml;
    std::string xProd1;
    std::string xProd2;
};

// Keeps failure output short: GoogleTest would otherwise have no readable way to show the document
// a case carries.
void PrintTo(const Marcacao &m, std::ostream *os) { *os << m.nome; }

// The first two cases put the misleading tags inside the first item's name, the third between the
// last item and the real total. The sample is altered in one place per case, so a difference
// points to that markup.
std::vector<Marcacao> casos()
{
    const std::string nota = amostra("nfce_com_qrcode.xml");
    return {
        {"CdataComTotal",
         substituir(nota, "<xProd>" + kItem1 + "</xProd>", "<xProd><![CDATA[CILINDRO <total> & <totalX]]></xProd>"),
         "CILINDRO <total> & <totalX", kItem2},
        {"CdataComFimDeItem",
         substituir(nota, "<xProd>" + kItem1 + "</xProd>", "<xProd><![CDATA[CILINDRO </det><det nItem=\"9\">]]></xProd>"),
         "CILINDRO </det><det nItem=\"9\">", kItem2},
        {"ComentarioComTotalDepoisDoUltimoItem",
         substituir(nota, "</det>\n        <total>", "</det><!-- <total><ICMSTot><vNF>1.00</vNF></ICMSTot></total> --><total>"),
         kItem1, kItem2},
    };
}

class NFeRMarcacao : public ::testing::TestWithParam<Marcacao> {};

TEST_P(NFeRMarcacao, TodoItemELido)
{
    const Marcacao &m = GetParam();
    // Well-formed and valid by an independent checker.
    const auto valido = validarComXmllint(m.xml, pastaSchemas() / "nfe_v4.00.xsd");
    // Stops here when the altered document is not valid, because the reader's behaviour on it
    // would then say nothing about acceptable input.
    ASSERT_EQ(valido.status, 0) << valido.saida;

    TNFe nfe;
    ASSERT_TRUE(LerXmlNFe(nfe, m.xml));
    // Two items are expected in each case: a false end of item would change the count, and so
    // would the nItem 9 written inside the CDATA text.
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[0].Prod.xProd, m.xProd1);
    EXPECT_EQ(nfe.Det[1].Prod.xProd, m.xProd2);
    EXPECT_EQ(nfe.Det[1].Prod.nItem, 2);
    // The real total. Taking the one inside the comment would give 1.00.
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, zel::Currency(150));

    zel::testing::TempDir pasta("nfe-read");
    zel::testing::writeFile(pasta / "nota.xml", m.xml);
    const auto lido = runProgram({kNfeRead, (pasta / "nota.xml").string()});
    EXPECT_EQ(lido.exitCode, 0) << lido.output;
    // The same document through the program: the last item must reach its output, not just the
    // object.
    EXPECT_NE(lido.output.find(m.xProd2), std::string::npos) << lido.output;
}

INSTANTIATE_TEST_SUITE_P(Leitor, NFeRMarcacao, ::testing::ValuesIn(casos()),
                         [](const auto &info) { return std::string(info.param.nome); });

// The reader's refusal (NFeR.DocumentoComDoctypeNaoELido) is nfe-read's failure too.
TEST(NFeRRecusa, NfeReadFalhaComOMotivo)
{
    // The declaration goes at the very front of the text, before whatever the sample starts with,
    // and is refused there too.
    const std::string nota = "<!DOCTYPE NFe>" + amostra("nfce_com_qrcode.xml");
    zel::testing::TempDir pasta("nfe-read");
    zel::testing::writeFile(pasta / "nota.xml", nota);
    const auto lido = runProgram({kNfeRead, (pasta / "nota.xml").string()});
    // A refused document ends the program with code 1, so a script can tell it from a note that
    // was read, which gives 0.
    EXPECT_EQ(lido.exitCode, 1) << lido.output;
    EXPECT_NE(lido.output.find("Documento XML com DOCTYPE não é aceito"), std::string::npos) << lido.output;
}

} // namespace

/*
 * Drives the whole NF-e component against a fake authority on the local machine. The fixture
 * configures TZarNFe as the store's, points the service table at the fake, and replaces the wait
 * between receipt queries with a recorder. Most tests add a sample note, call Enviar or a single
 * step such as Assinar or Validar, and then compare the note's state, the saved files and the
 * requests the fake received. Signatures and the batch are also checked by outside programs. The
 * last tests cover file names, loading and printing.
 */
#include "nfe/component/zar_nfe.h"
#include "nfe/webservices/nfe_consulta.h"

#include "nfe/tests/nfe_test_support.h"
#include "nfe/tests/sample_documents.h"
#include "nfe/tests/store_http.h"
#include "nfe/webservices/nfe_recepcao.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using namespace zel::nfe;
using zel::nfe::test::falha;
using zel::testing::FakeSefaz;
using zel::testing::FakeSefazAnswer;

// The same folder that useStoreComponent gives the component, used here to check the sent batch
// outside it.
const std::filesystem::path schemas = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";

// The first element from `open` to the end of `close`, both included.
std::string cut(const std::string &text, const std::string &open, const std::string &close)
{
    // The end is searched from the start found, so an earlier closing tag is not taken. In
    // "a<x>1</x>" the positions are 1 and 5, which gives 5 + 4 - 1 = 8 characters. If either mark
    // is missing the result is empty.
    const auto start = text.find(open);
    if (start == std::string::npos)
        return {};
    const auto end = text.find(close, start);
    return end == std::string::npos ? std::string() : text.substr(start, end + close.size() - start);
}

void expectSignatureVerifies(const std::string &xml)
{
    // The skip leaves this helper only; the test goes on with its other checks and is reported as
    // skipped.
    if (!zel::nfe::test::haveProgram("xmlsec1"))
        GTEST_SKIP() << "xmlsec1 is not installed";
    const auto r = zel::nfe::test::verificarAssinatura(xml);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A receipt layout that records what it was asked to print.
class DanfeTeste : public TZarNFeDANFEClass {
public:
    // A null note stands for the whole list, which is how Imprimir on the list calls it; a single
    // note is recorded by its ID.
    void ImprimirDANFE(const TNFe *NFe) override { impressas.push_back(NFe ? NFe->infNFe.ID : "(lista)"); }
    TdfeTipoImpressao TipoDANFE() const override { return TdfeTipoImpressao::tiNFCe; }
    std::vector<std::string> impressas;
};

// The invoice service's set-up: NFC-e in SP homologation, the store's
// certificate, files under a temporary program folder, the service table
// pointed at the fake authority.
class ZarNFeTest : public ::testing::Test {
protected:
    // Uses m_home, m_fake and m_nfe, which are ready because members are built before the
    // constructor body runs.
    ZarNFeTest()
    {
        zel::nfe::tests::useStoreComponent(m_nfe, m_home.path() / "Docs");
        TConfiguracoesNFe &conf = m_nfe.Configuracoes();
        // Notes are saved apart from the batch files, which go to Docs.
        conf.Arquivos.PathNFe = (m_home.path() / "NFCe").string();
        conf.Arquivos.AdicionarLiteral = true;
        conf.Geral.SetCSC("CSC-DE-TESTE");
        conf.Geral.SetIdCSC("1");
        // A fixed offset keeps the times in the notes independent of the machine's time zone.
        conf.WebServices.TimeZoneConf.ModoDeteccao = TTimeZoneModoDeteccao::tzManual;
        conf.WebServices.TimeZoneConf.TimeZoneStr = "-03:00";
        // Gives the service table as text, so each request goes to the fake authority. The second
        // section has only the QR code and consultation addresses and no service to send to.
        conf.WebServices.Params = {"[NFCe_SP_H]\n"
                                   "NfeStatusServico_4.00=" + m_fake.url("/ws/NFeStatusServico4") + "\n"
                                   "NfeAutorizacao_4.00=" + m_fake.url("/ws/NFeAutorizacao4") + "\n"
                                   "NFeRetAutorizacao_4.00=" + m_fake.url("/ws/NFeRetAutorizacao4") + "\n"
                                   "NfeConsultaProtocolo_4.00=" + m_fake.url("/ws/NFeConsultaProtocolo4") + "\n"
                                   "URL-QRCode_2.00=" + m_fake.url("/qrcode") + "\n"
                                   "URL-ConsultaNFCe_2.00=" + m_fake.url("/consulta") + "\n"
                                   "[NFCe_SP_P]\n"
                                   "URL-QRCode_2.00=" + m_fake.url("/qrcode") + "\n"
                                   "URL-ConsultaNFCe_2.00=" + m_fake.url("/consulta") + "\n"};
        // Records the requested wait instead of sleeping, which keeps the receipt tests fast and
        // lets them check the intervals.
        m_nfe.WebServices().Retorno().Aguardar = [this](unsigned ms) { m_waits.push_back(ms); };
    }

    // Fills in the data only. The note has no valid ID until its XML is generated, so NumID is of
    // use only after GerarXML, Assinar or Enviar.
    NotaFiscal &addSample()
    {
        NotaFiscal &nota = m_nfe.NotasFiscais().Add();
        nota.NFe.Assign(exemplos::nfceConsumidorSemIdentificacao());
        return nota;
    }

    std::string failureOfEnviar()
    {
        // Batch number 0, no printing, and a request that goes out with indSinc 1.
        return falha([&] { m_nfe.Enviar(0, false, true); });
    }

    // The first NFCe is the configured PathNFe and the second a subfolder the component adds. The
    // name is built from the key, so the XML has to be generated before this is called.
    std::filesystem::path savedFile(NotaFiscal &nota) const
    {
        return m_home.path() / "NFCe" / "NFCe" / (nota.NumID() + "-nfe.xml");
    }

    // The component's own road with a sample document that carries no real
    // sale: the authority's business rules are the invoice service's tests'.
    FakeSefaz m_fake{[] {
        zel::testing::FakeSefazOptions options;
        options.checkRules = false;
        return options;
    }()};
    zel::testing::TempDir m_home;
    // Declared after m_fake and m_home, so it is destroyed before the server it talks to and the
    // folder it writes in.
    TZarNFe m_nfe;
    std::vector<unsigned> m_waits;
};

TEST_F(ZarNFeTest, AuthorizedNfceBecomesTheNfeProcOfTheSignedNoteAndTheAuthoritysProtocol)
{
    NotaFiscal &nota = addSample();
    ASSERT_TRUE(m_nfe.Enviar(0, false, true));

    TNFeRecepcao &envio = m_nfe.WebServices().Enviar();
    EXPECT_EQ(envio.cStat, 100);
    EXPECT_EQ(envio.Protocolo, "135250000000001");
    EXPECT_EQ(nota.cStat(), 100);
    EXPECT_TRUE(nota.Processada());
    EXPECT_EQ(nota.NFe.procNFe.nProt, "135250000000001");

    const auto requests = m_fake.requests();
    // One request is enough: the answer to the batch already holds the protocol, so no receipt
    // query follows.
    ASSERT_EQ(requests.size(), 1u);
    const std::string &body = requests[0].body;
    const std::string sentNFe = cut(body, "<NFe xmlns", "</NFe>");
    ASSERT_FALSE(sentNFe.empty()) << body;
    EXPECT_NE(body.find("<idLote>0</idLote><indSinc>1</indSinc><NFe xmlns"), std::string::npos) << body;
    const std::string protNFe = envio.NFeRetornoSincrono().XMLprotNFe;
    // The protocol has no namespace of its own at this point; inside nfeProc it takes over the one
    // declared there.
    EXPECT_EQ(protNFe.rfind("<protNFe versao=\"4.00\"><infProt>", 0), 0u) << protNFe;
    // The authority's digest must equal the signed note's, which ties the protocol to exactly this
    // content.
    EXPECT_EQ(cut(protNFe, "<digVal>", "</digVal>"), "<digVal>" + nota.NFe.signature.DigestValue + "</digVal>");

    // The processed document: the signed note as sent and the protocol as received.
    const std::string &proc = nota.XMLOriginal();
    // Compared as one string, since the note has to go into the processed document byte for byte.
    // Writing it out anew could break its signature.
    EXPECT_EQ(proc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
                    "xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + sentNFe + protNFe + "</nfeProc>");
    // The processed document takes the place of the signed note under the same file name.
    EXPECT_EQ(zel::testing::readFile(savedFile(nota)), proc);
    EXPECT_TRUE(std::filesystem::exists(m_home.path() / "Docs" / "0-env-lot.xml"));
    EXPECT_TRUE(std::filesystem::exists(m_home.path() / "Docs" / "0-pro-lot.xml"));

    // The request is a valid batch and its note's signature verifies on its own.
    const auto lote = exemplos::validarComXmllint(cut(body, "<enviNFe", "</enviNFe>"), schemas / "enviNFe_v4.00.xsd");
    EXPECT_EQ(lote.status, 0) << lote.saida;
    expectSignatureVerifies(sentNFe);
    // The signature refers to infNFe by its Id, so it still verifies after the note is wrapped in
    // nfeProc.
    expectSignatureVerifies(proc);

    // The QR code and the consultation address from the table.
    EXPECT_EQ(nota.NFe.infNFeSupl.qrCode.rfind(m_fake.url("/qrcode") + "?p=" + nota.NumID() + "|2|2|1|", 0), 0u)
        << nota.NFe.infNFeSupl.qrCode;
    EXPECT_EQ(nota.NFe.infNFeSupl.urlChave, m_fake.url("/consulta"));
}

TEST_F(ZarNFeTest, RejectionsRaiseWithTheAuthoritysTextAndLeaveTheSignedNote)
{
    // The first answer rejects the note and the second the batch. Both have to reach the caller in
    // the same way, as an exception with the authority's text and as the cStat of Enviar.
    struct Case {
        FakeSefaz::Authorization answer;
        int cStat;
        std::string text;
    };
    const Case cases[] = {
        {FakeSefaz::Authorization::Rejected539, 539, "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso"},
        {FakeSefaz::Authorization::Batch225, 225, "Rejeicao: Falha no Schema XML do lote de NFe"},
    };
    for (const Case &c : cases) {
        // A batch takes a single NFC-e, so the note of the previous case has to go first.
        m_nfe.NotasFiscais().Clear();
        NotaFiscal &nota = addSample();
        m_fake.setAuthorization(c.answer);
        EXPECT_EQ(failureOfEnviar(), c.text);
        EXPECT_EQ(m_nfe.WebServices().Enviar().cStat, c.cStat);
        EXPECT_EQ(m_nfe.WebServices().Enviar().Protocolo, "");
        // The rejection is kept on the web service only; the note itself gets no status.
        EXPECT_EQ(nota.cStat(), 0);
        EXPECT_EQ(zel::testing::readFile(savedFile(nota)), nota.XMLAssinado()) << "the signed note stays saved";
    }
}

TEST_F(ZarNFeTest, ReceivedBatchIsFollowedByTheReceiptQueryUntilProcessed)
{
    NotaFiscal &nota = addSample();
    m_fake.setAuthorization(FakeSefaz::Authorization::Receipt103);
    // The first two queries find the batch still in processing and the third finds it done. With
    // the sending itself that makes the four requests counted below.
    m_fake.setReceiptAnswers({105, 105, 104});
    ASSERT_TRUE(m_nfe.Enviar(0, false, true));
    EXPECT_EQ(nota.cStat(), 100);
    // The XML declaration is 38 characters long, so nfeProc follows it directly.
    EXPECT_EQ(nota.XMLOriginal().find("<nfeProc"), 38u);
    const auto requests = m_fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[1].body.find("<consReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                    "<tpAmb>2</tpAmb><nRec>351000000000001</nRec></consReciNFe>"),
              std::string::npos) << requests[1].body;
    // One wait is recorded before each query: none for the first, then 1000 for each repeat.
    EXPECT_EQ(m_waits, (std::vector<unsigned>{0, 1000, 1000}));

    // Still in processing after the configured attempts: a failure.
    m_nfe.Configuracoes().WebServices.SetTentativas(2);
    m_fake.setReceiptAnswers({105});
    EXPECT_EQ(failureOfEnviar(), "Lote em processamento");
    // The last status stays readable after the exception, so a caller can tell a batch still in
    // processing from a rejected one.
    EXPECT_EQ(m_nfe.WebServices().Retorno().cStat, 105);
}

TEST_F(ZarNFeTest, TimeOutAndExpiredCertificate)
{
    addSample();
    m_fake.setAuthorization(FakeSefaz::Authorization::Hang);
    // Lowered from the 3000 of the set-up so that the test does not wait long for an answer that
    // never comes.
    m_nfe.Configuracoes().WebServices.SetTimeOut(300);
    EXPECT_EQ(failureOfEnviar(), "Connection Time Out");
    // No answer arrived, so there is no status from the authority to report.
    EXPECT_EQ(m_nfe.WebServices().Enviar().cStat, 0);

    // The timed-out attempt did reach the fake. Without this the final check could not show that
    // the expired certificate stops the sending.
    m_fake.clearRequests();
    m_nfe.Configuracoes().Certificados.SetDadosPFX(
        zel::testing::readFile(zel::testing::testCertificates().expiredPfx));
    // Only the beginning is compared, because the expiry date follows it.
    EXPECT_EQ(failureOfEnviar().rfind("Data de Validade do Certificado já expirou: ", 0), 0u);
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(ZarNFeTest, BatchRulesBeforeAnythingIsSent)
{
    // An empty batch, two NFC-e in one batch, and a note whose environment differs from the
    // configured homologation all fail locally. The single check at the end shows that none of the
    // three attempts reached the network.
    EXPECT_EQ(failureOfEnviar(), "ERRO: Nenhuma NF-e adicionada ao Lote");
    addSample();
    addSample();
    EXPECT_EQ(failureOfEnviar(),
              "ERRO: Conjunto de NFC-e transmitidas (máximo de 1 NFC-e) excedido. Quantidade atual: 2");
    m_nfe.NotasFiscais().Clear();
    addSample().NFe.Ide.tpAmb = TdfeTipoAmbiente::taProducao;
    EXPECT_EQ(failureOfEnviar(), "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
                                 "(Configuracoes.WebServices.Ambiente)");
    EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(ZarNFeTest, ProtocolWithAnotherDigestIsRefused)
{
    NotaFiscal &nota = addSample();
    // Generated ahead of sending because the prepared answer has to name the note's key.
    nota.GerarXML();
    const std::string key = nota.NumID();
    // The answer reports the note as authorized with status 100 but carries a digest that is not
    // the note's. The digest check has to win over the status, or a protocol for other content
    // would be attached.
    m_fake.setAnswer("/ws/NFeAutorizacao4", FakeSefazAnswer{200, FakeSefaz::soapEnvelope("NFeAutorizacao4",
        "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>X"
        "</verAplic><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF><protNFe versao=\"4.00\">"
        "<infProt><tpAmb>2</tpAmb><chNFe>" + key + "</chNFe><nProt>1</nProt><digVal>AAAA</digVal><cStat>100"
        "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></retEnviNFe>")});
    EXPECT_EQ(failureOfEnviar(), "DigestValue do documento " + key + " não confere.");
}

TEST_F(ZarNFeTest, SigningTwiceKeepsTheDigestAndTheRegeneratedNoteVerifies)
{
    NotaFiscal &nota = addSample();
    nota.Assinar();
    const std::string digest = nota.NFe.signature.DigestValue;
    ASSERT_FALSE(digest.empty());
    // Signing also fills in the QR code block, which the schema places between infNFe and the
    // signature.
    EXPECT_NE(nota.XMLAssinado().find("<infNFeSupl><qrCode>"), std::string::npos);
    expectSignatureVerifies(nota.XMLAssinado());
    nota.Assinar();
    // The digest stays the same because nothing in the note changed between the two calls.
    EXPECT_EQ(nota.NFe.signature.DigestValue, digest);
    EXPECT_EQ(zel::nfe::test::contar(nota.XMLAssinado(), "<Signature xmlns"), 1u);
}

TEST_F(ZarNFeTest, AChangeAfterSigningIsSignedAgainAndValidatedAgain)
{
    NotaFiscal &nota = addSample();
    nota.Assinar();
    nota.Validar();
    const std::string digest = nota.NFe.signature.DigestValue;
    const std::string signedOnce = nota.XMLAssinado();

    // Unchanged: the same signed text, and the file written once stays.
    nota.Assinar();
    EXPECT_EQ(nota.XMLAssinado(), signedOnce);

    // The change is made in the note's data, not in its XML, so Assinar has to generate the text
    // again before signing it.
    nota.NFe.InfAdic.infCpl = "OUTRO TEXTO";
    nota.Assinar();
    EXPECT_NE(nota.NFe.signature.DigestValue, digest);
    EXPECT_NE(nota.XMLAssinado().find("OUTRO TEXTO"), std::string::npos);
    EXPECT_EQ(zel::nfe::test::contar(nota.XMLAssinado(), "<Signature xmlns"), 1u);
    // The saved file has to follow the new signature, or the disk would keep a note that differs
    // from the one sent.
    EXPECT_NE(zel::testing::readFile(savedFile(nota)).find("OUTRO TEXTO"), std::string::npos);
    expectSignatureVerifies(nota.XMLAssinado());

    // A change that breaks the schema is caught although the last
    // validation passed.
    nota.NFe.Det[0].Prod.NCM = "123";
    nota.Assinar();
    EXPECT_FALSE(falha([&] { nota.Validar(); }).empty());
}

TEST_F(ZarNFeTest, TheSituationQueryStoresTheProtocolOfTheKeyAskedAbout)
{
    NotaFiscal &nota = addSample();
    // Signing gives the note its key, and the query finds the note in the list by that key.
    nota.Assinar();
    auto &consulta = m_nfe.WebServices().Consulta();
    consulta.NFeChave = nota.NumID();
    EXPECT_TRUE(consulta.Executar());
    EXPECT_EQ(consulta.cStat, 100);
    EXPECT_FALSE(consulta.Protocolo.empty());
    // The query updates the listed note as sending does: it takes over the status and becomes an
    // nfeProc.
    EXPECT_EQ(nota.cStat(), 100);
    EXPECT_NE(nota.XMLOriginal().find("<nfeProc"), std::string::npos);
    ASSERT_FALSE(m_fake.requests().empty());
    const std::string pedido = m_fake.requests().back().body;
    EXPECT_NE(pedido.find("<consSitNFe"), std::string::npos);
    EXPECT_NE(pedido.find("<chNFe>" + nota.NumID() + "</chNFe>"), std::string::npos);

    m_fake.setSituation(FakeSefaz::Situation::Unknown217);
    // Clear drops the result of the previous query, and the key is then set again for the next
    // one.
    consulta.Clear();
    consulta.NFeChave = nota.NumID();
    // A status the authority reports for an unknown note gives false, not an exception, and the
    // code stays in cStat.
    EXPECT_FALSE(consulta.Executar());
    EXPECT_EQ(consulta.cStat, 217);

    consulta.Clear();
    consulta.NFeChave = "123";
    EXPECT_FALSE(falha([&] { consulta.Executar(); }).empty());
}

TEST_F(ZarNFeTest, ValidationMessages)
{
    NotaFiscal &nota = addSample();
    nota.Assinar();
    // falha returns this fixed text when nothing was raised, so here it means that the note is
    // valid.
    EXPECT_EQ(falha([&] { nota.Validar(); }), "(sem falha)");

    nota.NFe.Ide.natOp.clear();
    // Needed to carry the cleared field into the signed text before it is validated.
    nota.Assinar();
    const std::string full = falha([&] { nota.Validar(); });
    // The full message begins with the number of the note, so the user can tell which one failed.
    EXPECT_EQ(full.rfind("Falha na validação dos dados da nota: " + std::to_string(nota.NFe.Ide.nNF) + "\r\n", 0), 0u);
    EXPECT_EQ(full, nota.ErroValidacaoCompleto);
    EXPECT_GT(nota.ErroValidacaoCompleto.size(), nota.ErroValidacao.size());
    // With this off the exception carries the short message; the full one with the schema's
    // details was checked just above.
    m_nfe.Configuracoes().Geral.ExibirErroSchema = false;
    EXPECT_EQ(falha([&] { nota.Validar(); }), nota.ErroValidacao);

    NotaFiscal &vazia = m_nfe.NotasFiscais().Add();
    // The text has a root but no NFe inside. That is reported through the same two messages, and
    // the detail appears only with ExibirErroSchema on.
    vazia.SetXMLOriginal("<nfeProc/>");
    EXPECT_EQ(falha([&] { vazia.Validar(); }), vazia.ErroValidacao);
    m_nfe.Configuracoes().Geral.ExibirErroSchema = true;
    EXPECT_NE(falha([&] { vazia.Validar(); }).find("\r\nNFe não encontrada no XML"), std::string::npos);
}

TEST_F(ZarNFeTest, FileNames)
{
    NotaFiscal &nota = addSample();
    // The default file name is built from the key, so asking for it before the XML exists is an
    // error.
    EXPECT_EQ(falha([&] { nota.CalcularNomeArquivoCompleto(); }), "ID Inválido. Impossível Salvar XML");
    nota.GerarXML();
    EXPECT_EQ(nota.CalcularNomeArquivoCompleto(), savedFile(nota).string());
    // A name that already has a path wins over the folder argument; a bare name is joined to it.
    EXPECT_EQ(nota.CalcularNomeArquivoCompleto("/outra/pasta/x.xml", "/ignorada"), "/outra/pasta/x.xml");
    EXPECT_EQ(nota.CalcularNomeArquivoCompleto("x.xml", "/pasta"), "/pasta/x.xml");
}

TEST_F(ZarNFeTest, LoadingSplitsTheTextIntoDocuments)
{
    NotaFiscal &fonte = addSample();
    fonte.GerarXML();
    // Cutting out the NFe element drops the XML declaration, so the piece can be embedded and
    // joined below.
    const std::string nfe = cut(fonte.XMLOriginal(), "<NFe", "</NFe>");
    const std::string key = fonte.NumID();
    const std::string proc = "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + nfe
                             + "<protNFe versao=\"4.00\"><infProt><nProt>135250000000009</nProt><cStat>100</cStat>"
                               "</infProt></protNFe></nfeProc>";
    struct Case {
        std::string text;
        bool ok;
        int count;
    };
    // A processed and a plain note separated by a line break give two documents, and a leading
    // UTF-8 byte order mark is skipped. Text without a closing NFe tag returns false and adds
    // nothing.
    const Case cases[] = {
        {proc + "\r\n" + nfe, true, 2},
        {"\xEF\xBB\xBF" + nfe, true, 1},
        {"<NFe><infNFe/>", false, 0},
    };
    for (const Case &c : cases) {
        m_nfe.NotasFiscais().Clear();
        std::istringstream stream(c.text);
        EXPECT_EQ(m_nfe.NotasFiscais().LoadFromStream(stream), c.ok);
        ASSERT_EQ(m_nfe.NotasFiscais().Count(), c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(m_nfe.NotasFiscais()[i].NumID(), key);
    }
    m_nfe.NotasFiscais().Clear();
    // The two documents follow each other with no separator. The protocol must stay with the first
    // and not carry over to the plain note after it.
    ASSERT_TRUE(m_nfe.NotasFiscais().LoadFromString(proc + nfe));
    EXPECT_EQ(m_nfe.NotasFiscais()[0].NFe.procNFe.nProt, "135250000000009");
    EXPECT_EQ(m_nfe.NotasFiscais()[1].NFe.procNFe.nProt, "");
}

TEST_F(ZarNFeTest, PrintingGoesThroughTheLinkedLayout)
{
    // Checked before a layout is linked: printing without one raises instead of doing nothing.
    EXPECT_EQ(falha([&] { m_nfe.NotasFiscais().Imprimir(); }), "Componente DANFE não associado.");
    {
        // Lives in an inner block so that it is destroyed before the component. The link has to be
        // cleared by then, or the component would keep a pointer to a dead object.
        DanfeTeste danfe;
        m_nfe.SetDANFE(&danfe);
        // Linking works both ways: the layout also learns which component it prints for.
        EXPECT_EQ(danfe.ZarNFe(), &m_nfe);
        NotaFiscal &nota = addSample();
        EXPECT_EQ(nota.NFe.Ide.tpImp, TdfeTipoImpressao::tiNFCe);
        // The second argument asks for printing after the authorization; the list compared next
        // shows that the note was printed exactly once.
        ASSERT_TRUE(m_nfe.Enviar(0, true, true));
        EXPECT_EQ(danfe.impressas, (std::vector<std::string>{nota.NFe.infNFe.ID}));
        m_nfe.NotasFiscais().Imprimir();
        EXPECT_EQ(danfe.impressas.back(), "(lista)");
    }
    EXPECT_EQ(m_nfe.DANFE(), nullptr);
}

} // namespace

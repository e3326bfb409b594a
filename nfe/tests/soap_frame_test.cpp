/*
 * Runs the status service through the whole component against a local fake server, from the
 * envelope and its headers to the parsed answer, the saved files, the log and the error texts. The
 * fixture directs the component to the server through a table with one section, and fixes the
 * clock and the document folder so that bodies and file names can be compared in full. Each test
 * then sets the server's behaviour before it calls Executar. The last test checks the two text
 * helpers alone, without component or server.
 */
#include "nfe/webservices/soap_frame.h"

#include "nfe/component/zar_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/webservices/nfe_status_servico.h"
#include "nfe/tests/store_http.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <ctime>

namespace {

using namespace zel::nfe;
using zel::testing::FakeSefaz;
using zel::testing::FakeSefazAnswer;

const std::string statusNamespace = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

class SoapFrameTest : public ::testing::Test {
protected:
    SoapFrameTest()
    {
        zel::nfe::tests::useStoreComponent(m_nfe, m_docs.path());
        // The address carries the fake server's own URL, so it can be built only at run time. With
        // this single section, any other state or environment is not found.
        useTable("[NFCe_SP_H]\nNfeStatusServico_4.00=" + m_fake.url("/ws/NFeStatusServico4") + "\n");
        // Gives the saved files the fixed stamp 20250501102030.
        m_nfe.Relogio = [] { return zel::TDateTime(zel::EncodeDate(2025, 5, 1) + zel::EncodeTime(10, 20, 30)); };
        m_nfe.OnGerarLog = [this](const std::string &line, bool &) { m_log.push_back(line); };
    }

    void useTable(const std::string &text)
    {
        // Replaces the whole list, so nothing of an earlier table remains.
        m_nfe.Configuracoes().WebServices.Params = {text};
    }

    TNFeStatusServico &status() { return m_nfe.WebServices().StatusServico(); }

    // Returns the error text of a run, or an empty text if it does not throw. Exceptions of other
    // types pass through and fail the test.
    std::string failureOf(TNFeStatusServico &service)
    {
        try {
            service.Executar();
        } catch (const EZarDFeException &e) {
            return e.what();
        }
        return {};
    }

    std::vector<std::string> savedFiles() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(m_docs.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator has no defined order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Server and folder are declared before the component and so are destroyed after it.
    FakeSefaz m_fake;
    zel::testing::TempDir m_docs;
    TZarNFe m_nfe;
    std::vector<std::string> m_log;
};

TEST_F(SoapFrameTest, StatusEnvelopeIsPostedAsBuiltAndTheAnswerElementIsTakenOut)
{
    TNFeStatusServico &service = status();
    EXPECT_TRUE(service.Executar());

    const auto requests = m_fake.requests();
    // Stops the test here if nothing arrived, because the lines below read the first request.
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as one text, so a changed blank, attribute order or namespace fails.
    // The values 2 and 35 agree with the H and SP of the table section.
    EXPECT_EQ(requests[0].body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\""
                  + statusNamespace
                  + "\"><consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                    "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>");
    // The table names no SoapAction, so the header is made of the namespace and the operation, and
    // it is sent in quotes.
    EXPECT_EQ(requests[0].header("SOAPAction"), "\"" + statusNamespace + "/nfeStatusServicoNF\"");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/soap+xml; charset=utf-8");

    // The text starts at the result element: the SOAP envelope around it has been removed.
    EXPECT_EQ(service.RetWS().rfind("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">", 0),
              0u) << service.RetWS();
    EXPECT_EQ(service.cStat, 107);
    EXPECT_EQ(service.Msg(), "Servico em Operacao\r\n");
    EXPECT_EQ(service.VersaoServico(), "4.00");
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.front(), "Inicio TNFeStatusServico");
}

TEST_F(SoapFrameTest, DocsGetTheMessageAndTheAnswerEvenWhenTheAnswerIsARefusal)
{
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    TNFeStatusServico &service = status();
    // A refusal such as 108 is a regular answer: Executar returns false instead of throwing, and
    // both files are written.
    EXPECT_FALSE(service.Executar());
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"20250501102030-ped-sta.xml", "20250501102030-sta.xml"}));
    // Saved as UTF-8 documents: the declaration goes in front of each text.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    EXPECT_EQ(zel::testing::readFile(m_docs / "20250501102030-ped-sta.xml"), declaration + service.DadosMsg());
    EXPECT_EQ(zel::testing::readFile(m_docs / "20250501102030-sta.xml"), declaration + service.RetWS());

    m_nfe.Configuracoes().WebServices.Salvar = true;
    EXPECT_FALSE(service.Executar());
    // The fixed clock repeats the two earlier names, which are overwritten; with Salvar on, two
    // SOAP files join them, which makes four.
    EXPECT_EQ(savedFiles().size(), 4u);
    const std::string soapAnswer = zel::testing::readFile(m_docs / "20250501102030-sta-soap.xml");
    EXPECT_EQ(soapAnswer, service.RetornoWS()) << "an answer that declares UTF-8 is saved as it came";
}

TEST_F(SoapFrameTest, FailedPostSavesNoAnswer)
{
    m_fake.setStatus(FakeSefaz::Status::HttpError500);
    TNFeStatusServico &service = status();
    const std::string failure = failureOf(service);
    // The internal code is 0 because the exchange itself worked and only the HTTP status tells of
    // the failure.
    EXPECT_EQ(failure.rfind("Erro Interno: 0\r\nErro HTTP: 500\r\n", 0), 0u) << failure;
    // The request file is there although the post failed, so it does not depend on an answer.
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"20250501102030-ped-sta.xml"}));
    EXPECT_EQ(m_log.back(), "ERRO: " + failure);
}

TEST_F(SoapFrameTest, ActionStarIsPostedWithoutSoapActionHeader)
{
    // The action section gives a star for this service, which suppresses the header instead of
    // being sent as its value.
    useTable("[NFCe_SP_H]\nNfeStatusServico_4.00=" + m_fake.url("/ws/NFeStatusServico4")
             + "\nSoapAction=ACOES\n[ACOES]\nNfeStatusServico_4.00=*\n");
    EXPECT_TRUE(status().Executar());
    ASSERT_EQ(m_fake.requests().size(), 1u);
    EXPECT_FALSE(m_fake.requests()[0].hasHeader("SOAPAction"));
}

TEST_F(SoapFrameTest, FailuresBeforeAndAfterThePost)
{
    // An expired certificate: nothing leaves the program.
    {
        const auto &certs = zel::testing::testCertificates();
        m_nfe.Configuracoes().Certificados.SetDadosPFX(zel::testing::readFile(certs.expiredPfx));
        // The fixed clock is not set again, so the blocks below run without it as well.
        m_nfe.Relogio = nullptr;
        const std::string failure = failureOf(status());
        EXPECT_EQ(failure.rfind("Data de Validade do Certificado já expirou: ", 0), 0u) << failure;
        // The date depends on the test certificate, so only its length is checked, ten characters
        // as in DD/MM/YYYY.
        EXPECT_EQ(failure.size(), std::string("Data de Validade do Certificado já expirou: DD/MM/YYYY").size());
        EXPECT_TRUE(m_fake.requests().empty());
        // Puts the valid certificate back; otherwise the following blocks would end at this same
        // check.
        m_nfe.Configuracoes().Certificados.SetDadosPFX(zel::testing::readFile(certs.storePfx));
    }
    // A time-out.
    {
        // The delay of 10000 is far above the time-out of 300 set next, so the client gives up
        // first.
        m_fake.setStatus(FakeSefaz::Status::Slow, 10000);
        m_nfe.Configuracoes().WebServices.SetTimeOut(300);
        TNFeStatusServico &service = status();
        // The inner catch checks the text and throws again, so that the outer check can still see
        // the exact exception type.
        EXPECT_THROW(
            {
                try {
                    service.Executar();
                } catch (const EZarDFeExceptionTimeOut &e) {
                    EXPECT_STREQ(e.what(), "Connection Time Out");
                    throw;
                }
            },
            EZarDFeExceptionTimeOut);
        // Gives the next blocks enough time for an answer.
        m_nfe.Configuracoes().WebServices.SetTimeOut(3000);
    }
    // An answer without any of the result elements.
    {
        m_fake.setAnswer("/ws/NFeStatusServico4", FakeSefazAnswer{200, "<html>manutencao</html>"});
        // The whole answer is appended to the message, so the user can see what the server said.
        EXPECT_EQ(failureOf(status()), "Erro ao obter resposta do webservice.\r\n<html>manutencao</html>");
    }
    // A service the table does not hold.
    {
        // Changing the state alone leads to the section NFCe_RS_H, which the table of the fixture
        // lacks. The change is not undone, as no block follows.
        m_nfe.Configuracoes().WebServices.SetUF("RS");
        EXPECT_EQ(failureOf(status()), "Sessão \"NFCe_RS_H\", não encontrada no arquivo \"ZarNFeServicos\"");
    }
}

TEST(SoapTextTest, ElementContentAndUtf8Declaration)
{
    // The first element is a decoy whose name only begins with the one searched for. The match
    // must be on the full name, with any prefix ignored and the blanks around the content removed.
    const std::string answer = "<s:Envelope xmlns:s=\"x\"><s:Body><ns2:nfeResultMsgX>no</ns2:nfeResultMsgX>"
                               "<ns2:nfeResultMsg xmlns:ns2=\"y\">\r\n <ret a=\"1\"/> </ns2:nfeResultMsg></s:Body></s:Envelope>";
    EXPECT_EQ(ConteudoElemento(answer, "nfeResultMsg"), "<ret a=\"1\"/>");
    EXPECT_EQ(ConteudoElemento("<a><nfeResultMsg>v</nfeResultMsg></a>", "nfeResultMsg"), "v");
    // An empty element gives an empty text, and so does the bare name as plain text in the next
    // check.
    EXPECT_EQ(ConteudoElemento("<a><nfeResultMsg/></a>", "nfeResultMsg"), "");
    EXPECT_EQ(ConteudoElemento("<a>nfeResultMsg</a>", "nfeResultMsg"), "");

    EXPECT_EQ(XmlComDeclaracaoUTF8("<a/>"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    // A declaration with another encoding is replaced, not kept beside the new one. One that
    // already says utf-8, in either case, is left untouched, as the last check shows.
    EXPECT_EQ(XmlComDeclaracaoUTF8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    EXPECT_EQ(XmlComDeclaracaoUTF8("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
}

} // namespace

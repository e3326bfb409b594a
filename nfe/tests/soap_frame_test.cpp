#include "nfe/webservices/soap_frame.h"

#include "nfe/webservices/http_openssl.h"
#include "nfe/webservices/service_table.h"
#include "nfe/tests/store_http.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

namespace {

using namespace zel::nfe;
using zel::testing::FakeSefaz;
using zel::testing::FakeSefazAnswer;

const std::string statusNamespace = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

// A status service on the frame, as the services built on it look.
class StatusServicoTeste : public TNFeWebService {
public:
    StatusServicoTeste(ServiceTable &table, IDFeHttpPost &http, TWebServiceConfig config)
        : TNFeWebService("TNFeStatusServico", "NfeStatusServico", table, http, std::move(config))
    {
        FPArqEnv = "ped-sta";
        FPArqResp = "sta";
    }
    std::string cStat;

protected:
    void DefinirServicoEAction() override
    {
        if (FPServico.empty())
            FPServico = NamespaceWsdl() + "NFeStatusServico4";
        if (FPSoapAction.empty())
            FPSoapAction = FPServico + "/nfeStatusServicoNF";
    }
    void DefinirDadosMsg() override
    {
        FPDadosMsg = "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"" + FPVersaoServico
                     + "\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
    }
    bool TratarResposta() override
    {
        ExtrairRetorno({"nfeStatusServicoNF2Result", "NfeStatusServicoNFResult", "nfeResultMsg"});
        cStat = ConteudoElemento(FPRetWS, "cStat");
        FPMsg = ConteudoElemento(FPRetWS, "xMotivo");
        return cStat == "107";
    }
};

zel::TDateTime notAfterOf(const std::filesystem::path &pem)
{
    FILE *file = std::fopen(pem.c_str(), "r");
    X509 *cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    std::tm tm{};
    ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm);
    X509_free(cert);
    return zel::TDateTime(zel::EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)
                          + zel::EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
}

class SoapFrameTest : public ::testing::Test {
protected:
    SoapFrameTest()
    {
        zel::nfe::tests::useStoreCertificate(m_http);
        useTable("[NFCe_SP_H]\nNfeStatusServico_4.00=" + m_fake.url("/ws/NFeStatusServico4") + "\n");

        m_config.UF = "SP";
        m_config.UFCodigo = 35;
        m_config.ModeloDFe = "NFCe";
        m_config.Agora = [] { return zel::TDateTime(zel::EncodeDate(2025, 5, 1) + zel::EncodeTime(10, 20, 30)); };
        m_config.Gravar = [this](const std::string &name, const std::string &xml, bool) {
            zel::testing::writeFile(m_docs / name, xml);
        };
        m_config.FazerLog = [this](const std::string &line) {
            m_log.push_back(line);
            return false;
        };
    }

    void useTable(const std::string &text)
    {
        m_table.setParams(text);
    }

    std::string failureOf(StatusServicoTeste &service)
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
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeSefaz m_fake;
    TDFeHttpOpenSSL m_http;
    ServiceTable m_table;
    TWebServiceConfig m_config;
    zel::testing::TempDir m_docs;
    std::vector<std::string> m_log;
};

TEST_F(SoapFrameTest, StatusEnvelopeIsPostedAsBuiltAndTheAnswerElementIsTakenOut)
{
    StatusServicoTeste service(m_table, m_http, m_config);
    EXPECT_TRUE(service.Executar());

    const auto requests = m_fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\""
                  + statusNamespace
                  + "\"><consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                    "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>");
    EXPECT_EQ(requests[0].header("SOAPAction"), "\"" + statusNamespace + "/nfeStatusServicoNF\"");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/soap+xml; charset=utf-8");

    EXPECT_EQ(service.RetWS().rfind("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">", 0),
              0u) << service.RetWS();
    EXPECT_EQ(service.cStat, "107");
    EXPECT_EQ(service.Msg(), "Servico em Operacao");
    EXPECT_EQ(service.VersaoServico(), "4.00");
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.front(), "Inicio TNFeStatusServico");
}

TEST_F(SoapFrameTest, DocsGetTheMessageAndTheAnswerEvenWhenTheAnswerIsARefusal)
{
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    StatusServicoTeste service(m_table, m_http, m_config);
    EXPECT_FALSE(service.Executar());
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"20250501102030-ped-sta.xml", "20250501102030-sta.xml"}));
    EXPECT_EQ(zel::testing::readFile(m_docs / "20250501102030-ped-sta.xml"), service.DadosMsg());
    EXPECT_EQ(zel::testing::readFile(m_docs / "20250501102030-sta.xml"), service.RetWS());

    service.Config().WebServicesSalvar = true;
    EXPECT_FALSE(service.Executar());
    EXPECT_EQ(savedFiles().size(), 4u);
    EXPECT_EQ(zel::testing::readFile(m_docs / "20250501102030-sta-soap.xml"), service.RetornoWS());
}

TEST_F(SoapFrameTest, FailedPostSavesNoAnswer)
{
    m_fake.setStatus(FakeSefaz::Status::HttpError500);
    StatusServicoTeste service(m_table, m_http, m_config);
    const std::string failure = failureOf(service);
    EXPECT_EQ(failure.rfind("Erro Interno: 0\r\nErro HTTP: 500\r\n", 0), 0u) << failure;
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"20250501102030-ped-sta.xml"}));
    EXPECT_EQ(m_log.back(), "ERRO: " + failure);
}

TEST_F(SoapFrameTest, ActionStarIsPostedWithoutSoapActionHeader)
{
    useTable("[NFCe_SP_H]\nNfeStatusServico_4.00=" + m_fake.url("/ws/NFeStatusServico4")
             + "\nSoapAction=ACOES\n[ACOES]\nNfeStatusServico_4.00=*\n");
    StatusServicoTeste service(m_table, m_http, m_config);
    EXPECT_TRUE(service.Executar());
    ASSERT_EQ(m_fake.requests().size(), 1u);
    EXPECT_FALSE(m_fake.requests()[0].hasHeader("SOAPAction"));
}

TEST_F(SoapFrameTest, FailuresBeforeAndAfterThePost)
{
    // An expired certificate: nothing leaves the program.
    {
        TWebServiceConfig config = m_config;
        config.CertificadoConfigurado = true;
        const zel::TDateTime expiry = notAfterOf(zel::testing::testCertificates().expiredPem);
        config.CertDataVenc = [expiry] { return expiry; };
        config.Agora = [] { return zel::TDateTime(zel::Now()); };
        StatusServicoTeste service(m_table, m_http, config);
        const std::string failure = failureOf(service);
        EXPECT_EQ(failure.rfind("Data de Validade do Certificado já expirou: ", 0), 0u) << failure;
        EXPECT_EQ(failure.size(), std::string("Data de Validade do Certificado já expirou: DD/MM/YYYY").size());
        EXPECT_TRUE(m_fake.requests().empty());
    }
    // A time-out.
    {
        m_fake.setStatus(FakeSefaz::Status::Slow, 10000);
        m_http.TimeOut = 300;
        StatusServicoTeste service(m_table, m_http, m_config);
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
        m_http.TimeOut = 3000;
    }
    // An answer without any of the result elements.
    {
        m_fake.setAnswer("/ws/NFeStatusServico4", FakeSefazAnswer{200, "<html>manutencao</html>"});
        StatusServicoTeste service(m_table, m_http, m_config);
        EXPECT_EQ(failureOf(service), "Erro ao obter resposta do webservice.\r\n<html>manutencao</html>");
    }
    // A service the table does not hold.
    {
        TWebServiceConfig config = m_config;
        config.UF = "RS";
        StatusServicoTeste service(m_table, m_http, config);
        EXPECT_EQ(failureOf(service), "Sessão \"NFCe_RS_H\", não encontrada no arquivo \"ZarNFeServicos\"");
    }
}

TEST(SoapTextTest, ElementContentAndUtf8Declaration)
{
    const std::string answer = "<s:Envelope xmlns:s=\"x\"><s:Body><ns2:nfeResultMsgX>no</ns2:nfeResultMsgX>"
                               "<ns2:nfeResultMsg xmlns:ns2=\"y\">\r\n <ret a=\"1\"/> </ns2:nfeResultMsg></s:Body></s:Envelope>";
    EXPECT_EQ(ConteudoElemento(answer, "nfeResultMsg"), "<ret a=\"1\"/>");
    EXPECT_EQ(ConteudoElemento("<a><nfeResultMsg>v</nfeResultMsg></a>", "nfeResultMsg"), "v");
    EXPECT_EQ(ConteudoElemento("<a><nfeResultMsg/></a>", "nfeResultMsg"), "");
    EXPECT_EQ(ConteudoElemento("<a>nfeResultMsg</a>", "nfeResultMsg"), "");

    EXPECT_EQ(XmlComDeclaracaoUTF8("<a/>"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    EXPECT_EQ(XmlComDeclaracaoUTF8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    EXPECT_EQ(XmlComDeclaracaoUTF8("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
}

} // namespace

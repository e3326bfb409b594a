/*
 * Runs the NF-e service status query against a fake authority server on the local machine. The
 * fixture points the component at the fake and collects its log lines and status changes; a test
 * then picks the fake's answer, calls Executar and reads the fields filled from that answer.
 * Covered are the return value, the message and log text, the refusal of a DOCTYPE, the correction
 * of the receipt time and the wait derived from the average time.
 */
#include "nfe/webservices/nfe_status_servico.h"

#include "nfe/component/zar_nfe.h"
#include "nfe/tests/nfe_test_support.h"
#include "nfe/tests/store_http.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using zel::testing::FakeSefaz;
using zel::testing::FakeSefazAnswer;

zel::TDateTime at(int day, int hour, int minute)
{
    return zel::TDateTime(zel::EncodeDate(2025, 5, day) + zel::EncodeTime(hour, minute, 0));
}

// The fake server and the temporary folder are declared before the component, so they are built
// before it and destroyed after it. Moving m_nfe above them would leave the constructor's order
// unchanged but let the component outlive the server and folder it was configured with.
class StatusServicoTest : public ::testing::Test {
protected:
    StatusServicoTest()
    {
        zel::nfe::tests::useStoreComponent(m_nfe, m_docs.path());
        // This text maps the status service to the fake's URL. The path must match the one given
        // to setAnswer, or the prepared answers would not be served.
        m_nfe.Configuracoes().WebServices.Params = {"[NFCe_SP_H]\nNfeStatusServico_4.00="
                                                    + m_fake.url("/ws/NFeStatusServico4") + "\n"};
        m_nfe.OnGerarLog = [this](const std::string &line, bool &) { m_log.push_back(line); };
        m_nfe.OnStatusChange = [this] { m_statuses.push_back(m_nfe.Status()); };
    }

    // A status answer with a fixed receipt time.
    void answerReceivedAt(const std::string &dhRecbto)
    {
        // Only dhRecbto varies between calls. The values cUF 43 and tMed 3 differ from the 35 and
        // 1 of the fake's default answer, and xObs is filled, so a test can tell which of the two
        // answers was read.
        m_fake.setAnswer("/ws/NFeStatusServico4",
                         FakeSefazAnswer{200, FakeSefaz::soapEnvelope("NFeStatusServico4",
                             "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                             "<tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cStat>107</cStat><xMotivo>Servico em "
                             "Operacao</xMotivo><cUF>43</cUF><dhRecbto>" + dhRecbto + "</dhRecbto><tMed>3</tMed>"
                             "<xObs>aviso</xObs></retConsStatServ>")});
    }

    TNFeStatusServico &status() { return m_nfe.WebServices().StatusServico(); }

    FakeSefaz m_fake;
    zel::testing::TempDir m_docs;
    TZarNFe m_nfe;
    std::vector<std::string> m_log;
    std::vector<TStatusZarNFe> m_statuses;
};

TEST_F(StatusServicoTest, ServiceInOperationAnswersTrueAndFillsTheFields)
{
    TNFeStatusServico &service = status();
    EXPECT_TRUE(service.Executar());
    EXPECT_EQ(service.versao, "4.00");
    EXPECT_EQ(service.tpAmb, TdfeTipoAmbiente::taHomologacao);
    EXPECT_EQ(service.verAplic, "FAKE");
    EXPECT_EQ(service.cStat, 107);
    EXPECT_EQ(service.xMotivo, "Servico em Operacao");
    EXPECT_EQ(service.cUF, 35);
    // The authority's wall-clock time (Brasilia), read without its offset.
    EXPECT_NEAR(service.dhRecbto.value, zel::Now(), 0.5);
    EXPECT_EQ(service.TMed, 1);
    // The whole list is compared, so an extra or missing status change fails the test: one change
    // to the query, then one back to idle.
    EXPECT_EQ(m_statuses, (std::vector<TStatusZarNFe>{TStatusZarNFe::stNFeStatusServico, TStatusZarNFe::stIdle}));
    EXPECT_EQ(m_nfe.Status(), TStatusZarNFe::stIdle);

    const auto logged = std::find_if(m_log.begin(), m_log.end(),
                                     [](const std::string &l) { return l.rfind("Versão Layout: ", 0) == 0; });
    // This has to be an ASSERT, because the checks after it dereference the iterator.
    ASSERT_NE(logged, m_log.end());
    EXPECT_NE(logged->find("\r\nAmbiente: 2\r\n"), std::string::npos) << *logged;
    // The UF line shows the state's letters: the code 35 received in cUF appears as SP.
    EXPECT_NE(logged->find("\r\nStatus Código: 107\r\nStatus Descrição: Servico em Operacao\r\nUF: SP\r\n"),
              std::string::npos) << *logged;
    EXPECT_NE(logged->find("\r\nRetorno: \r\nObservação: \r\n"), std::string::npos) << *logged;
}

TEST_F(StatusServicoTest, ParalysedServiceAnswersFalseWithoutFailing)
{
    m_fake.setStatus(FakeSefaz::Status::Paralysed108);
    TNFeStatusServico &service = status();
    // A stopped service is a valid answer, so Executar returns false without raising, and the
    // component still goes back to idle.
    EXPECT_FALSE(service.Executar());
    EXPECT_EQ(service.cStat, 108);
    EXPECT_EQ(service.xMotivo, "Servico Paralisado Momentaneamente (curto prazo)");
    // Without xObs the message is xMotivo and a line break; with a remark, as in the receipt time
    // test, the remark follows that break.
    EXPECT_EQ(service.Msg(), service.xMotivo + "\r\n");
    EXPECT_EQ(m_nfe.Status(), TStatusZarNFe::stIdle);
}

TEST_F(StatusServicoTest, AnswersWithADoctypeAreRefusedAfterTheExchange)
{
    // cStat holds an entity that the first DOCTYPE defines as 107. Were it expanded, the answer
    // would pass for a service in operation, which the check on cStat below would reveal.
    const std::string retorno = "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                "<tpAmb>2</tpAmb><cStat>&s;</cStat><xMotivo>x</xMotivo></retConsStatServ>";
    // The second form is in lower case and defines no entity, so the refusal must depend on
    // neither.
    for (const std::string &doctype : {std::string("<!DOCTYPE e [<!ENTITY s \"107\">]>"),
                                       std::string("<!doctype e>")}) {
        std::string envelope = FakeSefaz::soapEnvelope("NFeStatusServico4", retorno);
        envelope.insert(envelope.find("<soap:Envelope"), doctype);
        m_fake.setAnswer("/ws/NFeStatusServico4", FakeSefazAnswer{200, envelope});
        // falha returns "(sem falha)" when nothing is raised, so this search also fails if the
        // answer is accepted.
        EXPECT_NE(zel::nfe::test::falha([&] { status().Executar(); }).find("DOCTYPE"), std::string::npos) << doctype;
        EXPECT_NE(status().cStat, 107);
        // The request had left: the authority's fault, not ours.
        EXPECT_TRUE(status().TrocaIniciada());
    }
}

TEST_F(StatusServicoTest, ReceiptTimeOfTheSharedAuthorityIsCorrectedOutsideDaylightSaving)
{
    // The correction compares the answered time with this clock, so it is fixed at 10:00 to give
    // the same result on any day.
    m_nfe.Relogio = [] { return at(1, 10, 0); };
    TNFeStatusServico &service = status();
    service.HostSVRS = "127.0.0.1";   // the fake stands for the SVRS host here

    struct Case {
        std::string answered;
        bool daylightSaving;
        zel::TDateTime expected;
    };
    const Case cases[] = {
        {"2025-05-01T11:00:00-03:00", false, at(1, 10, 0)},   // an hour off: corrected
        {"2025-05-01T10:40:00-03:00", false, at(1, 10, 40)},  // within 50 minutes: kept
        {"2025-05-01T11:00:00-03:00", true, at(1, 11, 0)},    // the state keeps daylight saving: kept
    };
    for (const Case &c : cases) {
        answerReceivedAt(c.answered);
        service.EmHorarioDeVerao = [&c](int, zel::TDateTime) { return c.daylightSaving; };
        EXPECT_TRUE(service.Executar());
        EXPECT_NEAR(service.dhRecbto.value, c.expected.value, 1e-6) << c.answered;
        EXPECT_EQ(service.xObs, "aviso");
        EXPECT_EQ(service.Msg(), "Servico em Operacao\r\naviso");
    }

    // Another authority's time is never touched.
    service.HostSVRS = "svrs.rs.gov.br";
    answerReceivedAt("2025-05-01T11:00:00-03:00");
    EXPECT_TRUE(service.Executar());
    EXPECT_NEAR(service.dhRecbto.value, at(1, 11, 0).value, 1e-6);
}

TEST_F(StatusServicoTest, AverageTimeSetsTheWaitOfTheReceiptQueryWhenAsked)
{
    answerReceivedAt("2025-05-01T10:00:00-03:00");
    EXPECT_TRUE(status().Executar());
    // With AjustaAguardaConsultaRet off, the tMed of 3 in the answer leaves the wait at zero.
    EXPECT_EQ(m_nfe.Configuracoes().WebServices.AguardarConsultaRet, 0u);
    m_nfe.Configuracoes().WebServices.AjustaAguardaConsultaRet = true;
    EXPECT_TRUE(status().Executar());
    // tMed counts seconds and the wait milliseconds, so 3 becomes 3000.
    EXPECT_EQ(m_nfe.Configuracoes().WebServices.AguardarConsultaRet, 3000u);
}

} // namespace

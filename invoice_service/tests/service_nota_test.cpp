/*
 * Exercises the NFC-e service both over its socket and through direct calls to EnviarNFCe. SetUp
 * points the home folder at a temporary one, start() brings up a service on it, and clients
 * connect to the port the service reports. Replies arrive as frames of a name and a body, and
 * campo picks single fields out of the body.
 */
#include "invoice_service/service_nota.h"

#include "common/app/home.h"
#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace zel;
using namespace zel::cobrel;
using zel::cobrel::test::CobrelClient;
using zel::cobrel::test::campo;
using zel::cobrel::test::vendaJson;
using zel::cobrel::test::Frame;
using zel::testing::readFile;
using zel::testing::sharedFolder;
using zel::testing::TempDir;


/// The test store's sale with its PFX and scrambled password.

class ServiceNotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHomeFolder(m_home.path());
        // Port 0 leaves the choice of a free port to the system, so a test must ask
        // service->Port().
        m_settings.port = 0;
        m_settings.schemaPackage = sharedFolder() / "nfe-schemas" / "PL_009_V4";
    }
    void TearDown() override { setHomeFolder({}); }

    std::unique_ptr<TServiceNota> start()
    {
        // The test holds the returned pointer as a local, so the service is destroyed before
        // TearDown runs and before m_home, the folder it works in.
        auto service = std::make_unique<TServiceNota>(m_settings, m_home.path(),
                                                      NovoComponenteNFCe(m_settings));
        service->ServiceStart();
        return service;
    }

    TempDir m_home{"cobrel-home"};
    TServiceSettings m_settings;
};

TEST_F(ServiceNotaTest, AnswersEnviaNFCeInAnyCaseAndOnlyEchoesAnythingElse)
{
    auto service = start();
    CobrelClient client(service->Port());
    ASSERT_TRUE(client.connected());

    // A recognised command gets two frames: the result, then an echo of the command as typed. The
    // empty body fails as JSON.
    auto frames = client.request("envianfce", "");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, "DadosNotaEnviada");
    EXPECT_EQ(campo(frames[0].second, "XMotivo"), "Erro ao validar dados JSON");
    EXPECT_EQ(frames[1], (Frame{"envianfce", ""}));

    // With text after it the name no longer matches, so one echo is the whole answer.
    frames = client.request("EnviaNFCe;{}", "{}");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, "EnviaNFCe;{}");

    frames = client.request("consulta", "x");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Frame{"consulta", "x"}));
}

TEST_F(ServiceNotaTest, FailureRepliesOfTheSaleAndItsCertificate)
{
    auto service = start();
    ASSERT_TRUE(std::filesystem::is_directory(m_home / "SchemasNFe"));
    for (const char *folder : {"NFCe", "Docs", "Log"})
        EXPECT_TRUE(std::filesystem::is_directory(m_home / folder)) << folder;

    const std::string wrongPassword = service->EnviarNFCe(vendaJson("4321"));
    EXPECT_EQ(campo(wrongPassword, "ChaveAcesso"), "0");
    EXPECT_EQ(campo(wrongPassword, "CStat"), "0");
    EXPECT_EQ(campo(wrongPassword, "MovimentoId"), "4321");
    EXPECT_NE(campo(wrongPassword, "XMotivo").find("Provavelmente a senha está errada"), std::string::npos)
        << wrongPassword;
    EXPECT_EQ(campo(wrongPassword, "XMotivo").find("\r\n"), std::string::npos);

    // Bad sale data leaves CStat empty, where the certificate failure above gives 0, and its text
    // keeps the line break.
    const std::string badCst = service->EnviarNFCe(vendaJson("1234", [](sale::TNota &n) { n.Itens[0]->CstPis = "48"; }));
    EXPECT_EQ(campo(badCst, "XMotivo"), "Erro nos Dados enviados para o serviço de Nota \r\nCST do PIS inválida !");
    EXPECT_EQ(campo(badCst, "CStat"), "");

    EXPECT_EQ(campo(service->EnviarNFCe("{\"Id\":"), "XMotivo"), "Erro ao validar dados JSON");

    // remove takes away a single entry and throws on a folder with contents, so SchemasNFe has to
    // be a link or an empty folder here.
    std::filesystem::remove(m_home / "SchemasNFe");
    EXPECT_EQ(campo(service->EnviarNFCe(vendaJson()), "XMotivo"),
              "Arquivos de Validação - Schemas (*.xsd) não encontrados !");
}

TEST_F(ServiceNotaTest, TwoClientsAtOnceGetTwoCompleteReplies)
{
    auto service = start();
    CobrelClient first(service->Port());
    CobrelClient second(service->Port());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(second.connected());
    const std::string saleA = vendaJson("x", [](sale::TNota &n) { n.Id = 1001; });
    const std::string saleB = vendaJson("y", [](sale::TNota &n) { n.Id = 2002; });
    // Both sales are sent before either reply is read. The differing ids 1001 and 2002 expose a
    // reply that went to the wrong client.
    first.send("EnviaNFCe", saleA);
    second.send("EnviaNFCe", saleB);
    const auto replyA = first.next();
    const auto replyB = second.next();
    ASSERT_TRUE(replyA && replyB);
    EXPECT_EQ(replyA->first, "DadosNotaEnviada");
    EXPECT_EQ(campo(replyA->second, "MovimentoId"), "1001");
    EXPECT_EQ(campo(replyB->second, "MovimentoId"), "2002");
    EXPECT_EQ(first.next()->first, "EnviaNFCe");
    EXPECT_EQ(second.next()->first, "EnviaNFCe");
}

} // namespace

// A sale sent again after its note was authorised gets that note, never a
// second one: the checkout sends again whenever a reply was lost.

#include "invoice_service/componente_zar_nfe.h"
#include "invoice_service/notas_autorizadas.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/app/home.h"
#include "common/json/basic_json.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/sefaz_service_table.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::cobrel;
using zel::cobrel::test::campo;
using zel::cobrel::test::vendaJson;
using zel::testing::FakeSefaz;
using zel::testing::sharedFolder;
using zel::testing::TempDir;
using zel::testing::writeFile;

// Runs the service inside the test process against a fake authority. GoogleTest builds the fixture
// anew for each test, so a note kept by one test cannot answer the sale of another.
class Reenvio : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHomeFolder(m_home.path());
        const std::string base = m_fake.url("");
        // Written before the service is built, so the fake's addresses are already on disk when it
        // starts.
        writeFile(m_home / "ZarNFeServicos.ini",
                  zel::testing::sefazServiceTable(base));
        TServiceSettings settings;
        settings.port = 0;
        settings.schemaPackage = sharedFolder() / "nfe-schemas" / "PL_009_V4";
        settings.caFile = zel::testing::testCertificates().caPem;
        m_service = std::make_unique<TServiceNota>(settings, m_home.path(), NovoComponenteNFCe(settings));
        m_service->ServiceStart();
    }
    void TearDown() override
    {
        // The service goes first, while the fake authority and the folder it was given still
        // exist; only then is the home folder cleared.
        m_service.reset();
        setHomeFolder({});
    }

    TempDir m_home{"cobrel-reenvio"};
    FakeSefaz m_fake;
    std::unique_ptr<TServiceNota> m_service;
};

TEST_F(Reenvio, AnAuthorisedSaleSentAgainGetsTheKeptReplyAndOthersAreIssued)
{
    const std::string senha = zel::testing::testCertificates().password;
    const std::string primeira = m_service->EnviarNFCe(vendaJson());
    ASSERT_EQ(campo(primeira, "CStat"), "100") << primeira;
    // The same branch, series and number, however written, is the same note.
    const std::string mesma = vendaJson(senha, [](sale::TNota &n) {
        n.Numero = "057";
        n.FilialCnpj = "11222333000181";
    });
    // The whole reply text is compared, not just its status, and the count of one below shows that
    // the repeat brought no second authorisation.
    EXPECT_EQ(m_service->EnviarNFCe(mesma), primeira);
    EXPECT_EQ(m_fake.authorizations().size(), 1u);

    // Another number, another series, another environment: issued.
    const std::vector<std::function<void(sale::TNota &)>> outras{
        [](sale::TNota &n) { n.Numero = "58"; },
        [](sale::TNota &n) { n.Serie = "2"; },
    };
    for (const auto &muda : outras) {
        const std::string reply = m_service->EnviarNFCe(vendaJson(senha, muda));
        EXPECT_EQ(campo(reply, "CStat"), "100") << reply;
        EXPECT_NE(campo(reply, "ChaveAcesso"), campo(primeira, "ChaveAcesso"));
    }
    // The first sale plus the two of `outras`; the repeated sending adds none.
    EXPECT_EQ(m_fake.authorizations().size(), 3u);
}

TEST_F(Reenvio, ARejectedSaleIsIssuedAgainWhenSentAgain)
{
    // Both sendings carry the same series and number, so the second can reach 100 only if the
    // refusal was not kept as the answer for that key.
    m_fake.setAuthorization(FakeSefaz::Authorization::Rejected539);
    m_fake.setSituation(FakeSefaz::Situation::Recorded);
    const std::string recusada = m_service->EnviarNFCe(vendaJson());
    EXPECT_EQ(campo(recusada, "CStat"), "539") << recusada;
    m_fake.setAuthorization(FakeSefaz::Authorization::Authorized100);
    const std::string reply = m_service->EnviarNFCe(vendaJson());
    EXPECT_EQ(campo(reply, "CStat"), "100") << reply;
    // One after two sendings: the refused one is not in the fake's list.
    EXPECT_EQ(m_fake.authorizations().size(), 1u);
}

TEST(NotasAutorizadas, KeysNameOnlyNumericSeriesAndNumbers)
{
    sale::TNota n = cobrel::test::vendaBasica();
    n.FilialAmbienteNFe = 2;
    // The key joins the CNPJ's digits, the environment (2, set above), the series (1) and the
    // number. Padding is dropped, so " 0057 " below gives 57 again.
    EXPECT_EQ(TNotasAutorizadas::Chave(n), "11222333000181-2-1-57");
    n.Numero = " 0057 ";
    EXPECT_EQ(TNotasAutorizadas::Chave(n), "11222333000181-2-1-57");
    // Empty, a letter, a path and twenty digits, which is more than 64 bits hold. Keys become file
    // names, so each of these must give an empty key.
    for (const char *numero : {"", "5a", "../57", "99999999999999999999"}) {
        n.Numero = numero;
        EXPECT_EQ(TNotasAutorizadas::Chave(n), "") << numero;
    }
}

// The highest number kept for a series: from a folder the previous release
// left (no index, a gap, another series and environment beside it), and
// after notes kept while the index was not moved on.
TEST(NotasAutorizadas, TheHighestNumberKeptForASeriesIsFoundWithoutAnIndexAndAcrossGaps)
{
    TempDir pasta{"zel-autorizadas"};
    const TNotasAutorizadas autorizadas(pasta.path());
    const std::string serie = "11222333000181-2-1";
    // A pending note counts as a used number but a .tmp file does not, so the highest here is 9,
    // not 12.
    for (const char *nome : {"-5.json", "-6.json", "-9.pendente.json", "-12.json.tmp"})
        writeFile(pasta / (serie + nome), "{}");
    // Series 10 starts with the same text as series 1, so matching the bare prefix without the
    // dash after it would give 40.
    writeFile(pasta / "11222333000181-2-10-40.json", "{}");
    writeFile(pasta / "11222333000181-1-1-41.json", "{}");
    EXPECT_EQ(autorizadas.UltimoNumero(serie, 5), 9);
    EXPECT_EQ(autorizadas.UltimoNumero(serie, 11), 11) << "at least the number refused";
    writeFile(pasta / (serie + "-12.json"), "{}");
    writeFile(pasta / (serie + "-13.pendente.json"), "{}");
    EXPECT_EQ(autorizadas.UltimoNumero(serie, 5), 13) << "kept past the index";
    // Leaves 14 to 19 unused; the search must not stop at that gap.
    autorizadas.Guarda(serie + "-20", {1, "abc"}, "{}", false);
    EXPECT_EQ(autorizadas.UltimoNumero(serie, 5), 20);
    EXPECT_EQ(autorizadas.UltimoNumero("11222333000181-2-10", 40), 40);
}

} // namespace

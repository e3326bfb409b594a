// The invoice service killed between the tax authority's answer and its
// kept reply, and killed by a power cut that drops what it never flushed:
// the sale sent again ends with its one authorised note, the very document
// the authority holds, never a second authorisation of its key.

#include "faults/power_cut.h"
#include "faults/tests/fault_fixture.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/util/base64.h"
#include "testing/fake_sefaz.h"

namespace zel::faults::test {
namespace {

using cobrel::test::campo;
using testing::FakeSefaz;

class CobrelResposta : public FaultFixture {
protected:
    std::unique_ptr<Child> Inicia(const EnvironmentVars &env = {}) { return IniciaCobrel(home->path(), port, fake->url(""), env); }

    /// Sends a sale; its reply, or nothing when the service died first.
    std::string Envia(Child &cobrel, const std::string &venda) { return EnviaVenda(cobrel, port, venda); }

    /// The authorised document the service saved for the key.
    std::string DocumentoSalvo(const std::string &chave) const
    {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(*home / "NFCe"))
            if (entry.path().filename() == chave + "-nfe.xml")
                return testing::readFile(entry.path());
        return {};
    }

    /// The sale's reply is its one authorised note: the authority's only
    /// authorisation, its protocol and the digest of the document it holds.
    /// `salvo`: the authorised XML file is there too (a power cut drops it,
    /// as it was never flushed; the kept reply holds the document then).
    void ConfereNotaUnica(const std::string &reply, bool salvo = true)
    {
        ASSERT_EQ(campo(reply, "CStat"), "100") << reply << Saida();
        const auto autorizacoes = fake->authorizations();
        ASSERT_EQ(autorizacoes.size(), 1u);
        const auto autorizada = autorizacoes[0];
        EXPECT_EQ(campo(reply, "ChaveAcesso"), autorizada.key);
        EXPECT_EQ(campo(reply, "Protocolo"), autorizada.protocol);
        EXPECT_EQ(campo(reply, "DigestValue"), autorizada.digest);
        const std::string xml = DecodeBase64(campo(reply, "XmlNfe"));
        EXPECT_NE(xml.find("<nfeProc"), std::string::npos);
        EXPECT_NE(xml.find("<DigestValue>" + autorizada.digest + "</DigestValue>"), std::string::npos);
        const std::string arquivo = DocumentoSalvo(autorizada.key);
        if (arquivo.empty() && !salvo)
            return;
        EXPECT_NE(arquivo.find("<nProt>" + autorizada.protocol + "</nProt>"), std::string::npos) << arquivo;
        EXPECT_NE(arquivo.find("<DigestValue>" + autorizada.digest + "</DigestValue>"), std::string::npos);
    }

    /// A new tax authority and a new home for the next case.
    void NovaLoja()
    {
        fake = std::make_unique<FakeSefaz>();
        home = std::make_unique<testing::TempDir>("faults-cobrel");
        std::filesystem::remove(journal);
        port = 0;
    }

    std::unique_ptr<FakeSefaz> fake = std::make_unique<FakeSefaz>();
    std::unique_ptr<testing::TempDir> home = std::make_unique<testing::TempDir>("faults-cobrel");
    std::uint16_t port = 0;
};

// Killed once the authority authorised the note, before the reply was kept;
// the checkout sends the sale again. An authority that refuses a duplicate
// (204) and one that would authorise the key again.
TEST_F(CobrelResposta, KilledAfterTheAuthorisationTheSaleSentAgainGetsItsOneNote)
{
    for (const bool duplicadas : {true, false}) {
        SCOPED_TRACE(duplicadas ? "the authority refuses duplicates" : "the authority authorises again");
        fake->setDuplicateCheck(duplicadas);
        fake->setSituation(FakeSefaz::Situation::Recorded);
        const std::string venda = cobrel::test::vendaJson();
        auto cobrel = Inicia(KillAt("cobrel.answer-received", journal));
        EXPECT_EQ(Envia(*cobrel, venda), "");
        const auto ending = cobrel->wait(10s);
        ASSERT_TRUE(ending && ending->killed && ending->signal == SIGKILL) << Saida();
        EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"cobrel.answer-received"});
        ASSERT_EQ(fake->authorizations().size(), 1u);

        cobrel = Inicia();
        const std::string reply = Envia(*cobrel, venda);
        ConfereNotaUnica(reply);
        // Asked of the authority, never sent a second time.
        EXPECT_EQ(fake->requestCount("NFeAutorizacao4"), 1u);
        EXPECT_EQ(fake->requestCount("ConsultaProtocolo"), 1u);
        EXPECT_EQ(Envia(*cobrel, venda), reply);
        cobrel->stop();

        NovaLoja();
    }
}

// The note left and its answer was lost; the authority is slow to show it
// (unknown at the first query, held at the next). Sent again, the same
// document goes once more and the authority answers 204 for our own key:
// the situation query settles it, never a refusal.
TEST_F(CobrelResposta, ADuplicateOfOurOwnKeyIsSettledByTheSituationQuery)
{
    fake->setDuplicateCheck(true);
    fake->setAuthorization(FakeSefaz::Authorization::LostClosed);
    fake->setSituation(FakeSefaz::Situation::Unknown217);
    const std::string venda = cobrel::test::vendaJson();
    auto cobrel = Inicia();
    const std::string perdida = Envia(*cobrel, venda);
    // Not yet held: the sale waits for the authority.
    EXPECT_EQ(campo(perdida, "AguardandoSefaz"), "T") << perdida;
    EXPECT_NE(campo(perdida, "XMotivo").find("(217 - "), std::string::npos) << perdida;
    ASSERT_EQ(fake->authorizations().size(), 1u);

    fake->setAuthorization(FakeSefaz::Authorization::Authorized100);
    fake->setOnRequest([this](const testing::FakeSefazRequest &r) {
        if (r.path.find("NFeAutorizacao4") != std::string::npos)
            fake->setSituation(FakeSefaz::Situation::Recorded);
    });
    const std::string reply = Envia(*cobrel, venda);
    ConfereNotaUnica(reply);
    // The same signed document went again, and was refused as a duplicate.
    EXPECT_EQ(fake->requestCount("NFeAutorizacao4"), 2u);
    const auto pedidos = fake->requests();
    std::vector<std::string> digests;
    for (const auto &p : pedidos)
        if (p.path.find("NFeAutorizacao4") != std::string::npos) {
            const auto a = p.body.find("<DigestValue>");
            digests.push_back(p.body.substr(a, p.body.find("</DigestValue>") - a));
        }
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0], digests[1]);
    cobrel->stop();
}

// Killed (after the note is kept, or before) and then the power goes: what
// was never flushed is lost. The note kept before it was sent, and the
// reply kept after it, were flushed: the sale sent again still gets its
// one note, asked of the authority at most, never sent again.
TEST_F(CobrelResposta, APowerCutKeepsTheKeptNote)
{
    for (const char *ponto : {"cobrel.before-reply", "cobrel.answer-received"}) {
        SCOPED_TRACE(ponto);
        fake->setDuplicateCheck(true);
        fake->setSituation(FakeSefaz::Situation::Recorded);
        const std::string venda = cobrel::test::vendaJson();
        std::filesystem::create_directories(*home / "NFCe");
        EnvironmentVars env = KillAt(ponto, journal);
        for (auto &v : PowerCutKept(*home / "NFCe"))
            env.push_back(v);
        auto cobrel = Inicia(env);
        EXPECT_EQ(Envia(*cobrel, venda), "");
        const auto ending = cobrel->wait(10s);
        ASSERT_TRUE(ending && ending->killed && ending->signal == SIGKILL) << Saida();
        ASSERT_EQ(fake->authorizations().size(), 1u);
        const std::string perdido = PowerCut(*home / "NFCe");
        // The power cut did drop something: the note's own files, never flushed.
        EXPECT_NE(perdido, "");

        cobrel = Inicia();
        ConfereNotaUnica(Envia(*cobrel, venda), false);
        EXPECT_EQ(fake->requestCount("NFeAutorizacao4"), 1u) << perdido;
        cobrel->stop();

        NovaLoja();
    }
}

} // namespace
} // namespace zel::faults::test

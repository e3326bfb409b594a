// The invoice service, the store server and the sync agent killed at their
// kill points, restarted and retried: nothing lost, nothing doubled.

#include "faults/tests/fault_fixture.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "testing/fake_sefaz.h"

#include <cstdlib>
#include <iostream>
#include <thread>

namespace zel::faults::test {
namespace {

using cobrel::test::campo;

class Cobrel : public FaultFixture {
protected:
    std::unique_ptr<Child> Inicia(const EnvironmentVars &env = {})
    {
        return IniciaCobrel(home.path(), port, sefaz.empty() ? fake.url("") : sefaz, env);
    }

    /// Sends a sale; its reply, or nothing when the service died first.
    std::string Envia(Child &cobrel, const std::string &venda) { return EnviaVenda(cobrel, port, venda); }

    testing::FakeSefaz fake;
    testing::TempDir home{"faults-cobrel"};
    std::uint16_t port = 0;
    /// The tax authority's address; empty: the fake's.
    std::string sefaz;
};

TEST_F(Cobrel, KilledBeforeItsReplyTheSaleSentAgainGetsTheSameNote)
{
    const std::string venda57 = cobrel::test::vendaJson();
    const std::string venda58 = cobrel::test::vendaJson(testing::testCertificates().password, [](sale::TNota &n) {
        n.Id = 4322;
        n.Numero = "58";
    });

    auto cobrel = Inicia(KillAt("cobrel.before-reply", journal));
    EXPECT_EQ(Envia(*cobrel, venda57), "");
    const auto ending = cobrel->wait(10s);
    ASSERT_TRUE(ending && ending->killed && ending->signal == SIGKILL) << Saida();
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"cobrel.before-reply"});
    ASSERT_EQ(fake.authorizations().size(), 1u);

    // Restarted, the checkout sends the sale again, then the next one.
    cobrel = Inicia();
    const std::string reply57 = Envia(*cobrel, venda57);
    ASSERT_EQ(campo(reply57, "CStat"), "100") << reply57;
    EXPECT_EQ(campo(reply57, "Protocolo"), fake.authorizations()[0].protocol);
    EXPECT_EQ(campo(reply57, "ChaveAcesso"), fake.authorizations()[0].key);
    // Sent once more with the link up: still the one note.
    EXPECT_EQ(Envia(*cobrel, venda57), reply57);
    const std::string reply58 = Envia(*cobrel, venda58);
    ASSERT_EQ(campo(reply58, "CStat"), "100") << reply58;
    EXPECT_NE(campo(reply58, "ChaveAcesso"), campo(reply57, "ChaveAcesso"));

    const std::vector<FinishedSale> vendas{{"4321", DecodeBase64(campo(reply57, "XmlNfe"))},
                                           {"4322", DecodeBase64(campo(reply58, "XmlNfe"))}};
    EXPECT_EQ(fake.authorizations().size(), 2u);
    EXPECT_EQ(Joined(AuthorisationsHeld(fake.authorizations(), vendas)), "");
    cobrel->stop();
}

TEST_F(Cobrel, KilledBeforeItsReplyAnOfflineNoteIsSentAgainAsTheSameDocument)
{
    {
        // Nobody answers there: every note goes to offline contingency.
        testing::FakeSefaz gone;
        sefaz = gone.url("");
    }
    const std::string venda57 = cobrel::test::vendaJson();
    auto cobrel = Inicia(KillAt("cobrel.before-reply", journal));
    EXPECT_EQ(Envia(*cobrel, venda57), "");
    const auto ending = cobrel->wait(10s);
    ASSERT_TRUE(ending && ending->killed && ending->signal == SIGKILL) << Saida();
    // The document signed before the crash; a new one would differ in its
    // issue time at least.
    std::vector<std::filesystem::path> documentos;
    for (const auto &entry : std::filesystem::directory_iterator(home / "NFCe" / "NFCe"))
        if (entry.path().filename().string().ends_with("-nfe.xml"))
            documentos.push_back(entry.path());
    ASSERT_EQ(documentos.size(), 1u);
    const std::string assinado = testing::readFile(documentos[0]);
    std::this_thread::sleep_for(1100ms);

    cobrel = Inicia();
    const std::string reply = Envia(*cobrel, venda57);
    ASSERT_EQ(campo(reply, "TipoEmissao"), "8") << reply;
    EXPECT_EQ(campo(reply, "CStat"), "0");
    EXPECT_EQ(documentos[0].filename().string(), campo(reply, "ChaveAcesso") + "-nfe.xml");
    EXPECT_TRUE(DecodeBase64(campo(reply, "XmlNfe")) == assinado) << "a second document for number 57";
    EXPECT_EQ(Envia(*cobrel, venda57), reply);
    const std::string chave = campo(reply, "ChaveAcesso");
    // Another number is issued, with its own key.
    const std::string outra = Envia(*cobrel, cobrel::test::vendaJson(testing::testCertificates().password,
                                                                      [](sale::TNota &n) { n.Numero = "58"; }));
    EXPECT_EQ(campo(outra, "TipoEmissao"), "8") << outra;
    EXPECT_NE(campo(outra, "ChaveAcesso"), chave);
    cobrel->stop();
}

/// Two stores side by side, their checkouts holding the same sales: the one
/// whose upload is disturbed, with its back office, and a clean one whose
/// upload reaches a reference back office undisturbed.
struct UploadPair {
    UploadPair()
    {
        for (auto *db : {&checkout, &clean})
            halvex::test::seedCheckout(db->connection());
        ApontaRetaguarda(checkout.connection(), bo->alias());
        ApontaRetaguarda(clean.connection(), reference->alias());
    }

    /// The store server's back offices: the disturbed one and the reference.
    std::vector<std::string> bancos() const { return {bo->path(), reference->path()}; }

    /// The disturbed checkout's sales not yet in its back office.
    int pendentes()
    {
        return checkout.connection()
            .execute("SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO IS DISTINCT FROM 'T'")
            .getInt(std::size_t{0});
    }

    /// Each sale in the back office `b` once, its stock and its row counts
    /// those of the reference.
    void ExpectAsTheReference(db::Connection &b)
    {
        db::Connection r = reference->connect();
        EXPECT_EQ(Joined(SalesOnceInBackOffice(checkout.connection(), b, "003")), "");
        EXPECT_EQ(Joined(PaymentsOnceInBackOffice(checkout.connection(), b, "003")), "");
        EXPECT_EQ(Stock(b), Stock(r));
        EXPECT_EQ(RowCounts(b), RowCounts(r));
    }

    std::unique_ptr<BackOffice> bo = NovaRetaguarda();
    std::unique_ptr<BackOffice> reference = NovaRetaguarda();
    testing::TempDatabase checkout{testing::TempDatabase::Schema::Checkout};
    testing::TempDatabase clean{testing::TempDatabase::Schema::Checkout};
};

/// The upload killed on the store server's side, at each of its points.
class HalvexUpload : public FaultFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(HalvexUpload, TheRetryWritesEachSaleOnceWithItsStockMovedOnce)
{
    const std::string point = GetParam();
    UploadPair store;
    db::Connection b = store.bo->connect();

    auto halvex = IniciaHalvex(store.bancos(), KillAt(point, journal));
    const Ending first = RodaAgente(store.checkout, "--enviar-vendas");
    EXPECT_NE(first.exitCode, 0) << Saida();
    const auto killed = halvex->wait(10s);
    ASSERT_TRUE(killed && killed->killed) << Saida();
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{point});
    const int written = b.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0});
    EXPECT_EQ(written, point == "halvex.upload-in-transaction" ? 0 : 2);

    halvex = IniciaHalvex(store.bancos());
    RodaAgente(store.checkout, "--enviar-vendas");
    EXPECT_EQ(RodaAgente(store.clean, "--enviar-vendas").exitCode, 0) << Saida();

    store.ExpectAsTheReference(b);
    EXPECT_EQ(store.pendentes(), 0) << Saida();
    halvex->stop();
}

INSTANTIATE_TEST_SUITE_P(Points, HalvexUpload,
                         ::testing::Values("halvex.upload-in-transaction", "halvex.upload-committed"),
                         [](const auto &info) {
                             return std::string(info.param) == "halvex.upload-in-transaction" ? "InTransaction"
                                                                                                : "AfterCommit";
                         });

class Lumaro : public FaultFixture {};

TEST_F(Lumaro, TheRefereesCatchAMissingNoteAPaymentOrACashLine)
{
    UploadPair store;
    auto halvex = IniciaHalvex(store.bancos());
    ASSERT_EQ(RodaAgente(store.checkout, "--enviar-vendas").exitCode, 0) << Saida();
    ASSERT_EQ(RodaAgente(store.clean, "--enviar-vendas").exitCode, 0) << Saida();
    db::Connection b = store.bo->connect();
    db::Connection r = store.reference->connect();
    db::Connection &checkout = store.checkout.connection();
    ASSERT_EQ(Joined(SalesOnceInBackOffice(checkout, b, "003")), "");
    ASSERT_EQ(Joined(PaymentsOnceInBackOffice(checkout, b, "003")), "");
    ASSERT_EQ(RowCounts(b), RowCounts(r));

    // Each fault made in the back office, seen, and undone.
    struct Case {
        const char *fault;
        const char *seen;
    };
    const std::vector<Case> cases{
        {"DELETE FROM TNFE WHERE IDMOV = (SELECT MIN(IDMOV) FROM TNFE)", "notas (TNFE) na retaguarda, 1 no PDV"},
        {"DELETE FROM FLAN WHERE IDLAN = (SELECT MIN(L.IDLAN) FROM FLAN L JOIN FEXTRATOLANC X ON X.IDLAN = L.IDLAN)",
         "recebimentos (FLAN) na retaguarda"},
        {"DELETE FROM FEXTRATOLANC WHERE IDEXTRATO = (SELECT MIN(IDEXTRATO) FROM FEXTRATOLANC)",
         "linhas de caixa (FEXTRATO) na retaguarda"},
        {"INSERT INTO FEXTRATO (CODEMPRESA, IDEXTRATO, KEYPDV) SELECT CODEMPRESA, -IDEXTRATO, KEYPDV FROM FEXTRATO"
         " WHERE IDEXTRATO = (SELECT MIN(IDEXTRATO) FROM FEXTRATO WHERE KEYPDV IS NOT NULL)",
         "na retaguarda 2 vezes"},
    };
    for (const Case &c : cases) {
        db::Transaction tx(b);
        EXPECT_GT(b.execute(c.fault).rowsAffected(), 0) << c.fault;
        const std::string found = Joined(SalesOnceInBackOffice(checkout, b, "003")) +
                                  Joined(PaymentsOnceInBackOffice(checkout, b, "003"));
        EXPECT_NE(found.find(c.seen), std::string::npos) << c.fault << "\n" << found;
        // The counts against the reference see it too.
        EXPECT_NE(RowCounts(b), RowCounts(r)) << c.fault;
        tx.rollback();
    }
    halvex->stop();
}

TEST_F(Lumaro, KilledAfterSendingTheUploadTheRetryDoublesNothing)
{
    UploadPair store;
    auto halvex = IniciaHalvex(store.bancos());

    const Ending first = RodaAgente(store.checkout, "--enviar-vendas", KillAt("lumaro.upload-sent", journal));
    ASSERT_TRUE(first.killed) << Saida();
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"lumaro.upload-sent"});
    RodaAgente(store.checkout, "--enviar-vendas");
    EXPECT_EQ(RodaAgente(store.clean, "--enviar-vendas").exitCode, 0) << Saida();

    db::Connection b = store.bo->connect();
    store.ExpectAsTheReference(b);
    EXPECT_EQ(store.pendentes(), 0) << Saida();
    halvex->stop();
}

/// A full load, in one frame or in many small ones, killed with its
/// products written and nothing committed.
class FullLoadMidway : public FaultFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(FullLoadMidway, KilledMidwayChangesNothingAndTheRerunEqualsACleanLoad)
{
    halvexServidor = GetParam();
    auto bo = NovaRetaguarda();
    testing::TempDatabase checkout{testing::TempDatabase::Schema::Checkout};
    testing::TempDatabase clean{testing::TempDatabase::Schema::Checkout};
    for (auto *db : {&checkout, &clean})
        ParaCargaCompleta(*db, bo->alias());
    if (!halvexServidor.empty()) {
        // Parts of products, and more parts after them, still to come when
        // the first products are written.
        db::Connection b = bo->connect();
        halvex::test::maisProdutos(b, 50);
    }
    auto halvex = IniciaHalvex({bo->path()});
    const auto before = LoadedTables(checkout.connection());
    const std::string countsBefore = RowCounts(checkout.connection());

    const Ending first = RodaAgente(checkout, "--carga-completa", KillAt("lumaro.full-load-midway", journal));
    ASSERT_TRUE(first.killed) << Saida();
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"lumaro.full-load-midway"});
    {
        // A new attachment, as the restarted agent and the checkout see it.
        db::Connection fresh = checkout.connect();
        EXPECT_EQ(Joined(DifferentTables(before, LoadedTables(fresh))), "");
        EXPECT_EQ(RowCounts(fresh), countsBefore);
    }

    EXPECT_EQ(RodaAgente(checkout, "--carga-completa").exitCode, 0) << Saida();
    EXPECT_EQ(RodaAgente(clean, "--carga-completa").exitCode, 0) << Saida();
    db::Connection a = checkout.connect();
    db::Connection c = clean.connect();
    const auto cleanTables = LoadedTables(c);
    EXPECT_GT(cleanTables.at("PRODUTO").size(), before.at("PRODUTO").size());
    EXPECT_EQ(Joined(DifferentTables(cleanTables, LoadedTables(a))), "");
    halvex->stop();
}

INSTANTIATE_TEST_SUITE_P(Frames, FullLoadMidway, ::testing::Values("", "ParteCargaKB=1\n"),
                         [](const auto &info) { return std::string(info.param).empty() ? "OneFrame" : "ManyFrames"; });

/// Random mode (scripts/faults.sh --seed S): the invoice service, the store
/// server and the agent each die at their points by chance, drawn from the
/// seed, and are restarted until every sale has its note, the upload is
/// through and the full and changed-only loads applied; then every referee.
class RandomMode : public Cobrel {
protected:
    void SetUp() override
    {
        const char *seed = std::getenv("ZEL_FAULTS_SEED");
        if (!seed || !*seed)
            GTEST_SKIP() << "random mode runs by hand: scripts/faults.sh --seed S";
        m_seed = std::strtoull(seed, nullptr, 10);
    }
    /// The environment of the next start of a program: a new draw each time.
    EnvironmentVars Sorteio(const std::string &prefix) { return KillAtRandom(prefix, m_seed * 1000 + ++m_draws, 0.5, journal); }

    std::uint64_t m_seed = 0;
    int m_draws = 0;
};

TEST_F(RandomMode, EverythingEndsOnceWhateverDies)
{
    constexpr int kTries = 12; // per step; the last try runs without faults
    UploadPair store;

    // Notes: three sales, each sent until it has its reply.
    std::vector<FinishedSale> vendas;
    std::unique_ptr<Child> cobrel;
    // The last try must run without faults: a program still running from a
    // start with a draw is started again without one.
    bool cobrelSemFalhas = false;
    for (int numero = 60; numero < 63; ++numero) {
        const std::string venda = cobrel::test::vendaJson(testing::testCertificates().password, [&](sale::TNota &n) {
            n.Id = numero;
            n.Numero = std::to_string(numero);
        });
        std::string reply;
        for (int tentativa = 0; reply.empty() && tentativa < kTries; ++tentativa) {
            const bool ultima = tentativa + 1 == kTries;
            if (!cobrel || cobrel->wait(0ms) || (ultima && !cobrelSemFalhas)) {
                if (cobrel)
                    cobrel->stop();
                cobrel = Inicia(ultima ? EnvironmentVars{} : Sorteio("cobrel."));
                cobrelSemFalhas = ultima;
            }
            reply = Envia(*cobrel, venda);
        }
        ASSERT_EQ(campo(reply, "CStat"), "100") << reply << Saida();
        vendas.push_back({std::to_string(numero), DecodeBase64(campo(reply, "XmlNfe"))});
    }
    cobrel->stop();
    EXPECT_EQ(Joined(AuthorisationsHeld(fake.authorizations(), vendas)), "");

    // The upload, with the store server and the agent dying by chance.
    db::Connection b = store.bo->connect();
    std::unique_ptr<Child> halvex;
    bool halvexSemFalhas = false;
    for (int tentativa = 0; store.pendentes() > 0 && tentativa < kTries; ++tentativa) {
        const bool ultima = tentativa + 1 == kTries;
        if (!halvex || halvex->wait(0ms) || (ultima && !halvexSemFalhas)) {
            if (halvex)
                halvex->stop();
            halvex = IniciaHalvex(store.bancos(), ultima ? EnvironmentVars{} : Sorteio("halvex."));
            halvexSemFalhas = ultima;
        }
        RodaAgente(store.checkout, "--enviar-vendas", ultima ? EnvironmentVars{} : Sorteio("lumaro.upload"));
    }
    EXPECT_EQ(store.pendentes(), 0) << Saida();
    // The reference and the loads go through a store server that never dies.
    halvex->stop();
    halvex = IniciaHalvex(store.bancos());
    EXPECT_EQ(RodaAgente(store.clean, "--enviar-vendas").exitCode, 0) << Saida();
    store.ExpectAsTheReference(b);

    // The full load into a fresh checkout, against a clean one.
    testing::TempDatabase loaded{testing::TempDatabase::Schema::Checkout};
    testing::TempDatabase cleanLoad{testing::TempDatabase::Schema::Checkout};
    for (auto *db : {&loaded, &cleanLoad})
        ParaCargaCompleta(*db, store.bo->alias());
    const auto before = LoadedTables(loaded.connection());
    bool applied = false;
    for (int tentativa = 0; !applied && tentativa < kTries; ++tentativa) {
        const bool ultima = tentativa + 1 == kTries;
        const Ending e = RodaAgente(loaded, "--carga-completa", ultima ? EnvironmentVars{} : Sorteio("lumaro.full-load"));
        applied = !e.killed && e.exitCode == 0;
        if (!applied) {
            db::Connection fresh = loaded.connect();
            EXPECT_EQ(Joined(DifferentTables(before, LoadedTables(fresh))), "");
        }
    }
    EXPECT_TRUE(applied) << Saida();
    EXPECT_EQ(RodaAgente(cleanLoad, "--carga-completa").exitCode, 0) << Saida();
    db::Connection a = loaded.connect();
    db::Connection c = cleanLoad.connect();
    EXPECT_EQ(Joined(DifferentTables(LoadedTables(c), LoadedTables(a))), "");

    // Changed-only loads into it until one is applied, the agent dying by
    // chance: the new prices arrive and no flag stays raised.
    for (const char *produto : {"P001", "P002"}) {
        b.execute("UPDATE TPRODUTO SET PRECO1 = PRECO1 + 1.25 WHERE CODEMPRESA = 1 AND CODPRD = ?", db::Params{produto});
        b.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, ?, 'PRODUTO', '003')",
                  db::Params{produto});
    }
    applied = false;
    for (int tentativa = 0; !applied && tentativa < kTries; ++tentativa) {
        const bool ultima = tentativa + 1 == kTries;
        const Ending e =
            RodaAgente(loaded, "--carga-alterados", ultima ? EnvironmentVars{} : Sorteio("lumaro.changed-load"));
        applied = !e.killed && e.exitCode == 0;
    }
    EXPECT_TRUE(applied) << Saida();
    db::Connection depois = loaded.connect();
    EXPECT_EQ(Joined(PricesAsInBackOffice(depois, b)), "");
    EXPECT_TRUE(WaitFor([&] { return FlagsRaised(b, "003").empty(); }, 30s)) << Joined(FlagsRaised(b, "003"));
    halvex->stop();

    std::cout << "semente " << m_seed << ", pontos disparados:\n";
    for (const auto &line : ReadLines(journal))
        std::cout << "  " << line << "\n";
}

} // namespace
} // namespace zel::faults::test

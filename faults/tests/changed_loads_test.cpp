// Changed-only loads whose answer is lost with the agent, whose agent dies
// before committing them, or whose flags the back office raises again while
// the answer is on its way: the changed prices reach the checkout at the
// next changed-only load, and the flags end cleared.

#include "faults/tests/fault_fixture.h"

#include "common/json/basic_json.h"

#include <signal.h>

namespace zel::faults::test {
namespace {

class ChangedLoads : public FaultFixture {
protected:
    void SetUp() override
    {
        ParaCargaCompleta(checkout, bo->alias());
        halvex = IniciaHalvex({bo->path()});
        ASSERT_EQ(RodaAgente(checkout, "--carga-completa").exitCode, 0) << Saida();
        db::Connection fresh = checkout.connect();
        EXPECT_EQ(Joined(PricesAsInBackOffice(fresh, b)), "");
    }
    void TearDown() override
    {
        if (halvex)
            halvex->stop();
    }

    /// The back office changes a product's prices and flags it for "003".
    void MudaPreco(const std::string &produto, double preco)
    {
        b.execute("UPDATE TPRODUTO SET PRECO1 = ?, PRECO2 = ? WHERE CODEMPRESA = 1 AND CODPRD = ?",
                  db::Params{preco, preco + 2, produto});
        Marca(produto);
    }
    /// Flags a product for "003" (the flag row raised again when it exists).
    void Marca(const std::string &produto)
    {
        b.execute("UPDATE OR INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
                  " VALUES (1, ?, 'PRODUTO', '003', 1) MATCHING (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA)",
                  db::Params{produto});
    }

    /// The checkout prices as the back office, and nothing left to load (the
    /// agent's confirmation may still be on its way when it exits).
    void ExpectEmDia()
    {
        db::Connection fresh = checkout.connect();
        EXPECT_EQ(Joined(PricesAsInBackOffice(fresh, b)), "");
        EXPECT_TRUE(WaitFor([&] { return FlagsRaised(b, "003").empty(); }, 30s))
            << Joined(FlagsRaised(b, "003")) << Saida();
    }

    std::unique_ptr<BackOffice> bo = NovaRetaguarda();
    db::Connection b = bo->connect();
    testing::TempDatabase checkout{testing::TempDatabase::Schema::Checkout};
    std::unique_ptr<Child> halvex;
};

/// The agent killed once its request is out (the answer is never read) or
/// once the answer is written and not committed.
class ChangedLoadKills : public ChangedLoads, public ::testing::WithParamInterface<const char *> {};

TEST_P(ChangedLoadKills, TheNextChangedLoadBringsTheChangesAndClearsTheFlags)
{
    const std::string point = GetParam();
    MudaPreco("P001", 61.5);
    const Ending first = RodaAgente(checkout, "--carga-alterados", KillAt(point, journal));
    ASSERT_TRUE(first.killed) << Saida();
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{point});
    {
        db::Connection fresh = checkout.connect();
        EXPECT_NE(Joined(PricesAsInBackOffice(fresh, b)).find("produto P001"), std::string::npos)
            << "nothing of the load is committed";
    }
    EXPECT_FALSE(FlagsRaised(b, "003").empty());
    // Raised while the agent is down: it goes with the same next load.
    MudaPreco("P002", 530);

    EXPECT_EQ(RodaAgente(checkout, "--carga-alterados").exitCode, 0) << Saida();
    ExpectEmDia();
}

INSTANTIATE_TEST_SUITE_P(Points, ChangedLoadKills,
                         ::testing::Values("lumaro.changed-load-requested", "lumaro.changed-load-before-commit"),
                         [](const auto &info) {
                             return std::string(info.param) == "lumaro.changed-load-requested" ? "AnswerUnread"
                                                                                                 : "BeforeCommit";
                         });

/// The back office changes P001's price while a changed-only load is on its
/// way, after the store server read it and before its confirmation: the
/// agent stopped with the load's rows written, not committed. Then the store
/// server either stops once it has cleared what it may (the changed price's
/// flag must still be raised), or dies at the confirmation and is started
/// again. Either way the next changed-only load brings the new price.
struct InFlight {
    const char *name;
    /// How the back office records the change: its flag row written again,
    /// a second flag row, or the product's row alone (its flag was raised
    /// already, so a back office that raises a flag only when none is
    /// raised leaves it as it is).
    std::vector<std::string> sql;
    const char *halvexPoint;
    bool halvexDies;
};

void PrintTo(const InFlight &caso, std::ostream *os)
{
    *os << caso.name;
}

class ChangedInFlight : public ChangedLoads, public ::testing::WithParamInterface<InFlight> {};

TEST_P(ChangedInFlight, TheNewPriceReachesTheCheckout)
{
    const InFlight &caso = GetParam();
    MudaPreco("P001", 61.5);
    halvex->stop();
    const std::filesystem::path journalHalvex = output / "journal-halvex.txt";
    halvex = IniciaHalvex({bo->path()}, caso.halvexDies ? KillAt(caso.halvexPoint, journalHalvex)
                                                        : StopAt(caso.halvexPoint, journalHalvex));
    auto agente = Agente(checkout, "--carga-alterados", StopAt("lumaro.changed-load-before-commit", journal));
    ASSERT_TRUE(WaitFor([&] { return !ReadLines(journal).empty(); }, 90s)) << Saida();

    for (const std::string &sql : caso.sql)
        b.execute(sql);
    ::kill(agente->pid(), SIGCONT);
    const auto fim = agente->wait(90s);
    ASSERT_TRUE(fim) << Saida();
    EXPECT_EQ(fim->exitCode, 0) << Saida();
    ASSERT_TRUE(WaitFor([&] { return !ReadLines(journalHalvex).empty(); }, 60s)) << Saida();
    if (caso.halvexDies) {
        const auto morto = halvex->wait(30s);
        ASSERT_TRUE(morto && morto->killed) << Saida();
        halvex = IniciaHalvex({bo->path()});
    } else {
        // The confirmation is through: what it left raised is what goes next.
        const Findings raised = FlagsRaised(b, "003");
        EXPECT_FALSE(raised.empty()) << "the change was cleared unseen";
        for (const std::string &f : raised)
            EXPECT_EQ(f, "alteração PRODUTO P001 (empresa 1) ainda por carregar no PDV 003");
        ::kill(halvex->pid(), SIGCONT);
    }
    {
        db::Connection fresh = checkout.connect();
        EXPECT_NE(Joined(PricesAsInBackOffice(fresh, b)).find("produto P001"), std::string::npos)
            << "the checkout holds the price the load read";
    }
    EXPECT_EQ(RodaAgente(checkout, "--carga-alterados").exitCode, 0) << Saida();
    ExpectEmDia();
}

const std::string kNovoPreco = "UPDATE TPRODUTO SET PRECO1 = 70, PRECO2 = 72 WHERE CODEMPRESA = 1 AND CODPRD = 'P001'";
const std::string kFlagReescrita =
    "UPDATE TINTEGRACAOEXP SET SYNC_FLAG = 1 WHERE CODPONTOVENDA = '003' AND CHAVE = 'P001' AND ORIGEM = 'PRODUTO'";
const std::string kSegundaFlag = "INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
                                 " VALUES (1, 'P001', 'PRODUTO', '003', 1)";

INSTANTIATE_TEST_SUITE_P(
    Ways, ChangedInFlight,
    ::testing::Values(InFlight{"FlagRowRewritten", {kNovoPreco, kFlagReescrita}, "halvex.changed-load-confirmed", false},
                      InFlight{"SecondFlagRow", {kNovoPreco, kSegundaFlag}, "halvex.changed-load-confirmed", false},
                      InFlight{"OnlyTheProductRow", {kNovoPreco}, "halvex.changed-load-confirmed", false},
                      InFlight{"OnlyTheProductRowServerKilledAtTheConfirmation", {kNovoPreco},
                               "halvex.changed-load-confirming", true},
                      InFlight{"OnlyTheProductRowServerKilledOnceCleared", {kNovoPreco},
                               "halvex.changed-load-confirmed", true}),
    [](const auto &info) { return std::string(info.param.name); });

std::string Argumento(const std::string &database, const std::string &chave, const std::string &valor)
{
    json::TBasicObject o;
    o.SetValues("CODPDV", std::make_unique<json::TBasicString>("003"));
    o.SetValues("DBPATHSERVER", std::make_unique<json::TBasicString>(database));
    o.SetValues(chave, std::make_unique<json::TBasicString>(valor));
    return o.ToJson();
}

TEST_F(ChangedLoads, AFlagRaisedAgainBeforeTheConfirmationStaysForTheNextLoad)
{
    // This client stands for an agent that applied the answer: the flag of
    // P002 changes nothing the checkout lacks.
    MudaPreco("P001", 61.5);
    Marca("P002");
    auto peer = nettest::RawPeer::connectSecure(halvexPort, testing::testStoreKey());
    const auto carga = halvex::test::request(peer, "atualizacao_alterados;" + Argumento(bo->path(), "CONFIRMACARGA", "T"));
    ASSERT_EQ(carga.frames.size(), 2u) << Saida();
    const std::string reply = carga.frames[0].second;
    const auto tree = json::StrToBasicJson(reply);
    ASSERT_EQ(tree->Child(0).Key(), "IDCARGA") << reply;
    const std::string id = tree->Child(0).AsString();
    // Sent, not confirmed: the flags stay.
    EXPECT_EQ(FlagsRaised(b, "003").size(), 2u);

    // The back office changes P001 again while the answer is on its way.
    MudaPreco("P001", 62.25);
    const std::string confirma = "confirma_alterados;" + Argumento(bo->path(), "IDCARGA", id);
    auto confirmada = halvex::test::request(peer, confirma);
    ASSERT_EQ(confirmada.frames.size(), 2u) << Saida();
    EXPECT_EQ(confirmada.frames[0].first, "confirma_alterados");
    EXPECT_EQ(confirmada.frames[0].second, R"({"dados":{"carga":"Confirma Alterados","confirmados":1}})");
    EXPECT_EQ(Joined(FlagsRaised(b, "003")), "alteração PRODUTO P001 (empresa 1) ainda por carregar no PDV 003\n");
    // Confirmed twice: nothing more is cleared.
    confirmada = halvex::test::request(peer, confirma);
    EXPECT_NE(confirmada.frames.at(0).second.find(R"("erro":"Erro na confirma\u00E7\u00E3o da carga Alterados)"),
              std::string::npos)
        << confirmada.frames.at(0).second;
    EXPECT_EQ(FlagsRaised(b, "003").size(), 1u);

    EXPECT_EQ(RodaAgente(checkout, "--carga-alterados").exitCode, 0) << Saida();
    ExpectEmDia();
}

} // namespace
} // namespace zel::faults::test

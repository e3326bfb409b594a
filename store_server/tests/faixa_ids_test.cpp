// The range of a checkout's ids the upload takes, against a private Firebird
// server: a sale or session above it is refused by name with nothing of it
// written, and the last id a reply hands back leaves out what lies above the
// ceiling.

#include "store_server/tests/upload_fixture.h"

#include "common/retorno/faixa_ids.h"

#include <string>

namespace {

using namespace zel;
using namespace zel::halvex;
using namespace zel::halvex::test;

int contagem(db::Connection &c, const std::string &sql, const db::Params &params = {})
{
    return static_cast<int>(c.execute(sql, params).getInt64(std::size_t{0}));
}

std::string campo(const json::TBasicJson &reply, const char *lista, const std::string &id, const char *chave)
{
    const json::TBasicJson *a = reply.Find("dados")->Find(lista);
    for (std::size_t i = 0; a && i < a->Count(); ++i)
        if (const json::TBasicJson *v = a->Child(i).Find("Id"); v && v->AsString() == id) {
            const json::TBasicJson *c = a->Child(i).Find(chave);
            return c ? c->AsString() : "<ausente>";
        }
    return "<sem " + id + ">";
}

class FaixaIds : public ::testing::Test, protected UploadWorld {
protected:
    std::unique_ptr<json::TBasicJson> envia()
    {
        const std::string reply = enviaPorListener(halvex.port(), "003", bo.path(), payloadDoCheckout(checkout));
        EXPECT_FALSE(reply.empty()) << "no reply frame";
        return json::StrToBasicJson(reply.empty() ? "{}" : reply);
    }
    /// Gives the checkout's row `id` of `tabela` the id `novo`, and its
    /// references with it.
    void mudaId(const char *tabela, const std::vector<std::string> &referencias, int id, int novo)
    {
        auto &c = checkout.connection();
        c.execute(std::string("UPDATE ") + tabela + " SET ID = ? WHERE ID = ?", {novo, id});
        for (const std::string &r : referencias) {
            const auto ponto = r.find('.');
            c.execute("UPDATE " + r.substr(0, ponto) + " SET " + r.substr(ponto + 1) + " = ? WHERE " +
                          r.substr(ponto + 1) + " = ?",
                      {novo, id});
        }
    }
};

// The pre-sale 11 and the open session 2 (which holds it) under other ids.
TEST_F(FaixaIds, AnIdAboveTheRangeIsRefusedByNameAndNothingOfItIsWritten)
{
    const struct {
        const char *nome;
        int venda, sessao;
        bool recusada;
    } casos[] = {
        {"venda no topo da faixa", static_cast<int>(retorno::kMaiorIdDoPdv), 2, false},
        {"venda acima da faixa", 2147483647, 2, true},
        {"sessão acima da faixa", 11, 2000000001, true},
    };
    int venda = 11, sessao = 2;
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        mudaId("MOVIMENTO", {"MOVIMENTOITEM.MOVIMENTOID", "LANCAMENTO.MOVIMENTOID", "NFE.MOVIMENTOID"}, venda,
               caso.venda);
        mudaId("SESSAOCAIXA", {"MOVIMENTO.SESSAOCAIXAID", "LANCAMENTO.SESSAOCAIXAID",
                               "SESSAOCAIXAFECHAMENTO.SESSAOCAIXAID"},
               sessao, caso.sessao);
        venda = caso.venda;
        sessao = caso.sessao;
        db::Connection c = bo.connect();
        c.execute("DELETE FROM TMOV WHERE IDTESSIK <> 10");
        const auto reply = envia();
        const std::string id = std::to_string(caso.venda);
        EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM TMOV WHERE IDTESSIK = ?", {caso.venda}), caso.recusada ? 0 : 1);
        EXPECT_EQ(campo(*reply, "Movimento", id, "ErroIntegracao"), caso.recusada ? "T" : "");
        EXPECT_NE(campo(*reply, "Movimento", id, "IdUsadoPorOutraVenda"), "T");
        const json::TBasicJson *erro = reply->Find("dados")->Find("erro");
        if (caso.recusada) {
            ASSERT_NE(erro, nullptr);
            const std::string quem = caso.sessao > 2 ? std::to_string(caso.sessao) : id;
            EXPECT_NE(erro->AsString().find(" recusada: o ID " + quem + " está fora da faixa dos IDs de um caixa"),
                      std::string::npos)
                << erro->AsString();
        }
        EXPECT_EQ(contagem(c, "SELECT COUNT(*) FROM FSESSAOCAIXA WHERE IDTESSIK = ?", {caso.sessao}),
                  caso.sessao > 2 ? 0 : 1);
    }
}

// A back office that took an id above the ceiling before it was kept: the
// last id a refused sale's reply hands back stays below it.
TEST_F(FaixaIds, TheLastIdOfARefusalLeavesOutWhatLiesAboveTheCeiling)
{
    envia();
    db::Connection c = bo.connect();
    c.execute("UPDATE TMOV SET IDTESSIK = 2147483647 WHERE IDTESSIK = 10");
    c.execute("UPDATE TMOV SET NUMEROMOV = '0000099' WHERE IDTESSIK = 11");
    const auto reply = envia();
    EXPECT_EQ(campo(*reply, "Movimento", "11", "IdUsadoPorOutraVenda"), "T");
    EXPECT_EQ(campo(*reply, "Movimento", "11", "UltIdVendaRetaguarda"), "11");
}

// Ids a copy holding the store key planted above the ceiling of the loads
// count for the last id of a refusal: the refused sale moves past all of
// them at once, not onto the next of them.
TEST_F(FaixaIds, TheLastIdOfARefusalIsPastIdsPlantedAboveTheLoadsCeiling)
{
    envia();
    db::Connection c = bo.connect();
    c.execute("UPDATE TMOV SET IDTESSIK = ? WHERE IDTESSIK = 10", {static_cast<int>(retorno::kMaiorUltimoId) + 19});
    c.execute("UPDATE TMOV SET NUMEROMOV = '0000099' WHERE IDTESSIK = 11");
    const auto reply = envia();
    EXPECT_EQ(campo(*reply, "Movimento", "11", "IdUsadoPorOutraVenda"), "T");
    EXPECT_EQ(campo(*reply, "Movimento", "11", "UltIdVendaRetaguarda"),
              std::to_string(retorno::kMaiorUltimoId + 19));
}

} // namespace

// Loads from the store server applied to the checkout's database.

#include "sync_agent/aplica_carga.h"
#include "sync_agent/tests/lumaro_fixture.h"

#include "common/json/basic_json.h"
#include "common/net/server.h"
#include "testing/checkout_seed.h"
#include "testing/plan_log.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace zel::lumaro::test {
namespace {

struct Tabela {
    const char *dataset;
    const char *tabela;
    const char *chave;
};
// Every dataset of a full load, its local table and the key it is matched on.
const Tabela kTabelas[] = {
    {"Condicao_de_Pagamento", "CONDICAOPAGAMENTO", "CODIGO"}, {"Clientes", "CLIENTE", "CODIGO"},
    {"Tabela_Preco", "TABELAPRECO", "CODIGO"},                {"Produtos", "PRODUTO", "CODIGO"},
    {"Promocao", "PROMOCAOITEM", "PRODUTOCODIGO"},            {"Forma_Pagamento", "FORMAPAGAMENTO", "CODIGO"},
    {"Ponto_de_Venda", "PONTOVENDA", "CODIGO"},               {"Regra_de_Preco", "REGRAPRECO", "PRODUTOCODIGO"},
    {"Usuarios", "USUARIO", "CODIGO"},                        {"Conta_Caixa", "CONTACAIXA", "CODIGO"},
    {"IBPT", "IBPT", "NCM"},                                  {"Banco", "BANCO", "CODIGOBANCO"},
    {"Bandeira_Cartao", "BANDEIRACARTAO", "CODIGO"},
};

// A readable copy of every loaded table, to compare before and after.
std::string fotografia(db::Connection &c)
{
    std::string text;
    for (const Tabela &t : kTabelas) {
        db::ResultSet rows = c.execute(std::string("SELECT * FROM ") + t.tabela + " ORDER BY ID");
        text += std::string(t.tabela) + ":";
        for (bool more = !rows.empty(); more; more = rows.next()) {
            for (std::size_t i = 0; i < rows.columnCount(); ++i)
                text += (rows.isNull(i) ? std::string("~") : rows.getString(i)) + "|";
            text += "\n";
        }
    }
    return text;
}

TDate dataCarga(db::Connection &c)
{
    db::ResultSet r = c.execute("SELECT DATACARGACOMPLETA FROM PONTOVENDA WHERE CODIGO = '003'");
    return r.isNull(std::size_t{0}) ? TDate() : r.getDate(std::size_t{0});
}

class Cargas : public AgentFixture {};

TEST_F(Cargas, FullLoadFillsEveryTableAndStampsTheDayThenChangedOnlyCancelsKnownSales)
{
    configura();
    iniciaHalvex();
    TLumaroCore &lumaro = criaCore();

    std::string esperado;
    halvex->module().CargaCompleta("003", esperado, bo->path());
    const auto resposta = json::StrToBasicJson(esperado);

    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); })) << esperado;
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; })); // the worker is done
    EXPECT_TRUE(view.TemRow(8, false, "Carga Finalizada."));
    EXPECT_FALSE(lumaro.FProcessando);
    EXPECT_FALSE(lumaro.FProcessandoCargaCompleta);

    int comLinhas = 0;
    for (const Tabela &t : kTabelas) {
        const json::TBasicJson *rows = halvex::test::dataset(*resposta, t.dataset);
        for (std::size_t i = 0; rows && i < rows->Count(); ++i) {
            std::string chave;
            for (char ch : rows->Child(i).Find(t.chave)->AsString())
                chave += ch == '\'' ? std::string("''") : std::string(1, ch);
            EXPECT_GE(conta(t.tabela, std::string(t.chave) + " = '" + chave + "'"), 1) << t.tabela << " " << chave;
        }
        comLinhas += rows && rows->Count() > 0;
    }
    EXPECT_GE(comLinhas, 12);
    EXPECT_EQ(dataCarga(checkout.connection()), TDate(EncodeDate(2026, 12, 18)));
    // The store's secrets arrive in the point of sale's row, and rest encrypted.
    db::ResultSet token = checkout.connection().execute("SELECT CODIGOTOKEN FROM PONTOVENDA WHERE CODIGO = '003'");
    EXPECT_NE(token.getString(std::size_t{0}), "CSC-ABC");

    // A changed-only load: one product and two cancelled sales, one unknown.
    auto &c = checkout.connection();
    c.execute("INSERT INTO MOVIMENTO (ID, SERIE, NUMERO, STATUS) VALUES (57, '1', '10', 'F')");
    c.execute("UPDATE PONTOVENDA SET DATACARGACOMPLETA = '2026-12-01' WHERE CODIGO = '003'");
    db::Connection b = bo->connect();
    for (const char *chave : {"P001", "57/003", "999/003"})
        b.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG) VALUES (1, ?, ?, '003', 1)",
                  db::Params{std::string(chave), std::string(chave[0] == 'P' ? "PRODUTO" : "MOVIMENTO")});
    b.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'Cerveja lata' WHERE CODPRD = 'P001'");
    const int vendas = conta("MOVIMENTO");

    ASSERT_EQ(lumaro.CargaAlterados(), "");
    ASSERT_TRUE(view.Aguarda([&] {
        auto m = view.Mensagens();
        return std::count(m.begin(), m.end(), "Carga concluída com sucesso !!") == 2;
    }));
    EXPECT_EQ(conta("PRODUTO", "CODIGO = 'P001' AND DESCRICAO = 'Cerveja lata'"), 1);
    EXPECT_EQ(conta("MOVIMENTO", "ID = 57 AND STATUS = 'C' AND CANCELADORETAGUARDA = 'T'"), 1);
    EXPECT_EQ(conta("MOVIMENTO"), vendas); // 999 is not this checkout's: nothing inserted
    EXPECT_EQ(dataCarga(c), TDate(EncodeDate(2026, 12, 1)));
    // Committed here, the load is confirmed and the store server clears its flags.
    EXPECT_TRUE(view.Aguarda([&] {
        return b.execute("SELECT COUNT(*) FROM TINTEGRACAOEXP WHERE SYNC_FLAG = 1").getInt(std::size_t{0}) == 0;
    }));
}

// The full and the changed-only loads on a checkout keeping a few thousand
// sales, one of them cancelled by the back office: every statement the
// agent prepares for them reads the sales by an index.
TEST_F(Cargas, NoStatementOfTheLoadsReadsAGrowingTableWhole)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    configura();
    iniciaHalvex();
    auto &c = checkout.connection();
    zel::testing::seed::OlderSales(c, 3000);
    TLumaroCore &lumaro = criaCore();
    zel::testing::PlanLog planos;

    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); }));
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; }));
    db::Connection b = bo->connect();
    b.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA, SYNC_FLAG)"
              " VALUES (1, '1500/003', 'MOVIMENTO', '003', 1)");
    ASSERT_EQ(lumaro.CargaAlterados(), "");
    ASSERT_TRUE(view.Aguarda([&] {
        auto m = view.Mensagens();
        return std::count(m.begin(), m.end(), "Carga concluída com sucesso !!") == 2;
    }));
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; }));
    EXPECT_TRUE(planos.Saw("MOVIMENTO")) << "the agent's statements were recorded";
    EXPECT_TRUE(planos.Saw("FROM MOVIMENTO WHERE PONTOVENDAID = ? AND SERIE = ? AND NUMERO = ?"))
        << "the full load looked the back office's last number up among the checkout's sales";
    // The agent's statements only, before the test's own counts below.
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;

    EXPECT_EQ(conta("MOVIMENTO", "ID = 1500 AND STATUS = 'C' AND CANCELADORETAGUARDA = 'T'"), 1);
    EXPECT_EQ(conta("MOVIMENTO", "STATUS = 'C'"), 1);
}

TEST_F(Cargas, AFailureInTheLastTableLeavesEverythingAsItWas)
{
    configura();
    iniciaHalvex();
    TLumaroCore &lumaro = criaCore();
    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); }));
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; }));

    auto &c = checkout.connection();
    ASSERT_GT(conta("PROMOCAOITEM"), 0);
    c.executeRaw("CREATE EXCEPTION E_BANDEIRA 'bandeira recusada'");
    c.executeRaw("CREATE TRIGGER BANDEIRA_FALHA FOR BANDEIRACARTAO ACTIVE BEFORE INSERT OR UPDATE POSITION 9 "
                 "AS BEGIN EXCEPTION E_BANDEIRA; END");
    // Changes the load would bring if it went through.
    db::Connection b = bo->connect();
    b.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'Outro nome' WHERE CODPRD = 'P001'");
    b.execute("DELETE FROM TPROMITEM");
    const std::string antes = fotografia(c);

    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemRow(6, true, "Erro na inserção dos dados no PDV."); }));
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; }));
    EXPECT_TRUE(view.TemMensagem("Ocorreu erro ao inserir dados no  Tessik! \r\n Verifique o Log de Erros."));
    EXPECT_FALSE(lumaro.FProcessandoCargaCompleta);
    EXPECT_FALSE(lumaro.FProcessandoAlt);
    EXPECT_EQ(fotografia(c), antes);
}

TEST_F(Cargas, ASecondAttachmentSeesTheOldCatalogueUntilTheCommit)
{
    configura();
    iniciaHalvex();
    std::string resposta;
    halvex->module().CargaCompleta("003", resposta, bo->path());
    auto carga = TSetClasses::Ler(resposta);
    ASSERT_TRUE(carga);

    TOpcoesCarga opcoes;
    opcoes.cargaCompleta = true;
    opcoes.hoje = TDate(EncodeDate(2026, 12, 18));
    int produtosVistos = -1;
    opcoes.antesDoCommit = [&] {
        db::Connection outra = checkout.connect();
        produtosVistos = outra.execute("SELECT COUNT(*) FROM PRODUTO").getInt(std::size_t{0});
    };
    db::Connection conexao = checkout.connect();
    AplicaCarga(conexao, *carga, opcoes);
    EXPECT_EQ(produtosVistos, 0);
    EXPECT_GT(conta("PRODUTO"), 0);
}

// The values only the checkout knows survive the answer's.
struct CasoLocal {
    const char *nome;
    const char *local;    // local ULTIMONUMERO (nullptr: none)
    const char *recebido; // the answer's (nullptr: none)
    const char *esperado;
    const char *alteradoLocal = "F"; // local ULTIMONUMEROALTERADO
    bool perdidas = false;           // the back office's NFC-e number is a sale the checkout lost
    const char *alterado = "F";      // the flag posted: the series whose number stands ("T" both)
    bool perdidas2 = false;          // the same of the pre-sale series
};

class ValoresLocais : public ::testing::TestWithParam<CasoLocal> {};

TEST_P(ValoresLocais, LastNumberRule)
{
    const CasoLocal &caso = GetParam();
    TPontoVenda local, recebido;
    if (caso.local)
        local.UltimoNumero = std::string(caso.local);
    if (caso.recebido)
        recebido.UltimoNumero = std::string(caso.recebido);
    local.UltimoNumero2 = std::string("7");
    local.UltimoNumeroAlterado = std::string(caso.alteradoLocal);
    MantemValoresLocais(recebido, local, false, caso.perdidas, caso.perdidas2);
    EXPECT_EQ(recebido.UltimoNumero.GetValue(), caso.esperado ? caso.esperado : "");
    EXPECT_EQ(recebido.UltimoNumero2.GetValue(), "7");
    EXPECT_EQ(recebido.UltimoNumeroAlterado.GetValue(), caso.alterado);
}

INSTANTIATE_TEST_SUITE_P(Regras, ValoresLocais,
                         ::testing::Values(CasoLocal{"LocalMaior", "1500", "1480", "1500"},
                                           CasoLocal{"RecebidoMaior", "1500", "1520", "1520"},
                                           // The back office holds sales the checkout lost.
                                           CasoLocal{"Perdidas", "1500", "1520", "1520", "F", true, "1"},
                                           CasoLocal{"PerdidasPreVenda", "1500", "1500", "1500", "F", false, "2", true},
                                           CasoLocal{"PerdidasAmbas", "1500", "1520", "1520", "F", true, "T", true},
                                           // Set by hand: the load clears it.
                                           CasoLocal{"AlteradoLimpo", "1500", "1480", "1500", "T", false, "F"},
                                           CasoLocal{"NadaRecebido", "1500", nullptr, "1500"},
                                           CasoLocal{"NadaLocal", nullptr, "1480", "1480"},
                                           CasoLocal{"Iguais", "1500", "1500", "1500"}),
                         [](const auto &info) { return std::string(info.param.nome); });

class CargaLocal : public AgentFixture {
protected:
    void aplica(const std::string &json)
    {
        auto carga = TSetClasses::Ler(json);
        ASSERT_TRUE(carga);
        TOpcoesCarga opcoes;
        opcoes.cargaCompleta = true;
        opcoes.hoje = TDate(EncodeDate(2026, 12, 18));
        db::Connection conexao = checkout.connect();
        AplicaCarga(conexao, *carga, opcoes);
    }
    std::string coluna(const std::string &nome)
    {
        db::ResultSet r = checkout.connection().execute("SELECT " + nome + " FROM PONTOVENDA WHERE CODIGO = '003'");
        return r.isNull(std::size_t{0}) ? "~" : r.getString(std::size_t{0});
    }
};

TEST_F(CargaLocal, DeviceAndCounterColumnsAreKeptAndTheChangeMarkClears)
{
    configura("ULTIMONUMERO = '1500', BALANCAPORTA = 3, BALANCAMODELO = 2, IMPRESSORAPADRAO = 'gaveta', "
              "ULTIMOUSUARIOLOGADO = 'MARIA', BLOQUEIOSALDOQTDAVISO = 2, ULTIMONUMEROALTERADO = 'T', "
              "DESCRICAO = 'velha'",
              0, 0, false);
    aplica(R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"003","ULTIMONUMERO":"1480","DESCRICAO":"PDV 3"}]}]})");
    EXPECT_EQ(coluna("ULTIMONUMERO"), "1500");
    EXPECT_EQ(coluna("BALANCAPORTA"), "3");
    EXPECT_EQ(coluna("BALANCAMODELO"), "2");
    EXPECT_EQ(coluna("IMPRESSORAPADRAO"), "gaveta");
    EXPECT_EQ(coluna("ULTIMOUSUARIOLOGADO"), "MARIA");
    EXPECT_EQ(coluna("BLOQUEIOSALDOQTDAVISO"), "2");
    EXPECT_EQ(coluna("ULTIMONUMEROALTERADO"), "F");
    EXPECT_EQ(coluna("DESCRICAO"), "PDV 3");
    EXPECT_EQ(coluna("DATACARGACOMPLETA"), "2026-12-18");

    // A point of sale the checkout does not hold comes in with the answer's values only.
    aplica(R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"004","ULTIMONUMERO":"7"}]}]})");
    db::ResultSet novo = checkout.connection().execute(
        "SELECT ULTIMONUMERO, ULTIMONUMEROALTERADO FROM PONTOVENDA WHERE CODIGO = '004'");
    ASSERT_FALSE(novo.empty());
    EXPECT_EQ(novo.getString(std::size_t{0}), "7");
    EXPECT_TRUE(novo.isNull(std::size_t{1}));
}

// The back office's last number of a series that no sale of this checkout
// holds, its own not past it, stands as it is, each series apart: a
// database holding no sale of the series (a copy from the day it was
// installed, a new one) as one holding others. Once the checkout holds the
// sale under it, the numbering walks as before.
TEST_F(CargaLocal, TheBackOfficesLastNumberStandsForEachSeriesTheCheckoutDoesNotHoldItFor)
{
    configura("SERIE = '1', SERIE2 = '2', ULTIMONUMERO = '0', ULTIMONUMERO2 = '0'", 0, 0, false);
    const auto carga = [&](const char *ultimo, const char *ultimo2) {
        aplica(std::string(R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"003","SERIE":"1","SERIE2":"2","ULTIMONUMERO":")") +
               ultimo + R"(","ULTIMONUMERO2":")" + ultimo2 + R"("}]}]})");
        return coluna("ULTIMONUMEROALTERADO");
    };
    EXPECT_EQ(carga("51", "0"), "1");
    EXPECT_EQ(coluna("ULTIMONUMERO"), "51");
    EXPECT_EQ(carga("51", "9"), "T");
    auto &c = checkout.connection();
    c.execute("INSERT INTO MOVIMENTO (ID, SERIE, NUMERO, STATUS, PONTOVENDAID) VALUES (51, '1', '51', 'F', 1)");
    EXPECT_EQ(carga("51", "9"), "2");
    c.execute("INSERT INTO MOVIMENTO (ID, SERIE, NUMERO, STATUS, PONTOVENDAID) VALUES (52, '2', '9', 'F', 1)");
    EXPECT_EQ(carga("51", "9"), "F");
    // The checkout past the back office (sales not uploaded yet): its own.
    c.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '60' WHERE ID = 1");
    EXPECT_EQ(carga("55", "9"), "F");
    EXPECT_EQ(coluna("ULTIMONUMERO"), "60");
}

// A load carries the back office's last sale and session ids of the
// checkout's point of sale (its database may have been put back to an older
// copy): the next sale and session take the ids right after them; another
// point of sale's figures move nothing.
TEST_F(CargaLocal, TheBackOfficesLastIdsMoveTheNextSaleAndSessionPastThem)
{
    configura("", 0, 0, false);
    aplica(R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"004","ULTIDVENDARETAGUARDA":9000,"ULTIDSESSAORETAGUARDA":900},)"
           R"({"CODIGO":"003","ULTIDVENDARETAGUARDA":5000,"ULTIDSESSAORETAGUARDA":700}]}]})");
    db::Connection &c = checkout.connection();
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (NUMERO, STATUS) VALUES ('1', 'I') RETURNING ID").getInt(std::size_t{0}),
              5001);
    EXPECT_EQ(c.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(std::size_t{0}), 701);

    // A later load with lower figures never moves them back.
    aplica(R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"003","ULTIDVENDARETAGUARDA":10}]}]})");
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (NUMERO, STATUS) VALUES ('2', 'I') RETURNING ID").getInt(std::size_t{0}),
              5002);
}

// A window of more sent ranges than a request carries (every other sale
// cancelled): the highest go, and the lowest sale left out counts as one
// still to go, so that the back office vouches for none of those left out.
TEST_F(CargaLocal, AWindowOfTooManySentRangesGivesTheHighestAndHoldsTheRestAsStillToGo)
{
    configura("", 0, 0, false);
    db::Connection &c = checkout.connection();
    const int faixas = static_cast<int>(retorno::kFaixasEnviadas) + 3;
    c.executeRaw("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(2 * faixas) +
                 ") DO BEGIN INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO) VALUES (:I,"
                 " IIF(MOD(:I, 2) = 1, 'F', 'C'), 'T'); I = I + 1; END END");
    c.executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH " + std::to_string(2 * faixas));
    const auto janelas = JanelasConferidas(c);
    ASSERT_GE(janelas.size(), 3u);
    ASSERT_EQ(janelas[1].first, "VENDASENVIADAS");
    const auto enviadas = retorno::LerFaixas(janelas[1].second, retorno::kFaixasEnviadas);
    ASSERT_TRUE(enviadas);
    ASSERT_EQ(enviadas->size(), retorno::kFaixasEnviadas);
    EXPECT_EQ(enviadas->front(), (retorno::TFaixaIds{7, 7}));
    EXPECT_EQ(enviadas->back(), (retorno::TFaixaIds{2 * faixas - 1, 2 * faixas - 1}));
    EXPECT_EQ(janelas[2], (std::pair<std::string, std::string>{"VENDAPENDENTE", "1"}));
}

// The store server names the ids of the checkout's window that the back
// office lacks (put back to an older backup): only this checkout's finished
// sales and sessions marked sent, within the window it asks about, become
// not sent; an open sale, an id outside the window and what the back
// office holds stay as they are.
TEST_F(CargaLocal, MissingIdsMarkOnlyTheWindowsSentFinishedSalesAndSessionsAsNotSent)
{
    configura("", 0, 0, false);
    db::Connection &c = checkout.connection();
    for (const char *venda : {"5, 'F', 'T'", "30001, 'F', 'T'", "30002, 'I', 'T'", "30003, 'F', 'F'", "30004, 'F', 'T'"})
        c.execute(std::string("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO) VALUES (") + venda + ")");
    for (int sessao : {7, 8})
        c.execute("INSERT INTO SESSAOCAIXA (ID, STATUS, INTEGRADO) VALUES (?, 'F', 'T')", db::Params{sessao});
    c.executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 30010");
    c.executeRaw("ALTER SEQUENCE GEN_SESSAOCAIXA_ID RESTART WITH 8");
    // What the request asks about: the last 20 000 ids of each, with the
    // sales of the window marked sent (5 is below it) and the lowest one
    // still to go (30002 is open; 30003 has nothing to bill and no note).
    std::optional<zel::testing::PlanLog> planos;
    if (db::planRecordingBuilt())
        planos.emplace();
    const auto janelas = JanelasConferidas(c);
    ASSERT_EQ(janelas.size(), 4u);
    EXPECT_EQ(janelas[0], (std::pair<std::string, std::string>{"CONFEREVENDAS", "10011-30010"}));
    EXPECT_EQ(janelas[1], (std::pair<std::string, std::string>{"VENDASENVIADAS", "30001-30001,30004-30004"}));
    EXPECT_EQ(janelas[2], (std::pair<std::string, std::string>{"VENDAPENDENTE", "30002"}));
    EXPECT_EQ(janelas[3], (std::pair<std::string, std::string>{"CONFERESESSOES", "1-8"}));
    if (planos) {
        for (const std::string &s : planos->FullReads(zel::testing::CheckoutGrowingTables()))
            ADD_FAILURE() << "reads a growing table whole:\n" << s;
        planos.reset();
        planos.emplace();
    }
    TParteCarga parte = TSetClasses::LerParte(R"({"PARTE":1,"dados":[],"VENDASFALTANTES":)"
                                              R"("5-5,30001-30003,40000-40000","SESSOESFALTANTES":"7-7","FIM":"T"})");
    ASSERT_TRUE(parte.carga);
    ASSERT_TRUE(parte.fim);
    {
        db::Connection conexao = checkout.connect();
        TOpcoesCarga opcoes;
        opcoes.cargaCompleta = true;
        opcoes.hoje = TDate(EncodeDate(2026, 12, 18));
        TAplicacaoCarga aplicacao(conexao, opcoes);
        aplicacao.Parte(*parte.carga);
        aplicacao.Faltantes(std::move(parte.vendasFaltantes), std::move(parte.sessoesFaltantes));
        aplicacao.Conclui();
    }
    if (planos) {
        EXPECT_TRUE(planos->Saw("ID BETWEEN"));
        for (const std::string &s : planos->FullReads(zel::testing::CheckoutGrowingTables()))
            ADD_FAILURE() << "reads a growing table whole:\n" << s;
        planos.reset();
    }
    EXPECT_EQ(conta("MOVIMENTO", "INTEGRADO = 'F'"), 2);
    EXPECT_EQ(conta("MOVIMENTO", "INTEGRADO = 'F' AND ID IN (30001, 30003)"), 2);
    EXPECT_EQ(conta("SESSAOCAIXA", "INTEGRADO = 'F'"), 1);
    EXPECT_EQ(conta("SESSAOCAIXA", "INTEGRADO = 'F' AND ID = 7"), 1);

    // A list that is not one is left out, and marks nothing.
    const TParteCarga ilegivel =
        TSetClasses::LerParte(R"({"PARTE":1,"dados":[],"VENDASFALTANTES":"1-x","SESSOESFALTANTES":7,"FIM":"T"})");
    EXPECT_TRUE(ilegivel.carga);
    EXPECT_TRUE(ilegivel.vendasFaltantes.empty());
    EXPECT_TRUE(ilegivel.sessoesFaltantes.empty());
}

// The store server sends a day more of promotions (it may be on another
// clock than the store's): on 18/12 the checkout keeps those still running
// on its own date, and one that ended the day before, sent after a running
// one of the same product, does not take its place.
TEST_F(CargaLocal, PromotionsEndedByTheCheckoutsDateAreNotKept)
{
    configura({}, 0, 0, false);
    aplica(R"({"dados":[{"Promocao":[)"
           R"({"CODIGO":1,"PRODUTOCODIGO":"P1","PRECO":9.5,"DATAINICIO":"01/12/2026","DATAFIM":"18/12/2026"},)"
           R"({"CODIGO":2,"PRODUTOCODIGO":"P2","PRECO":4,"DATAINICIO":"01/12/2026","DATAFIM":"17/12/2026"},)"
           R"({"CODIGO":3,"PRODUTOCODIGO":"P3","PRECO":7,"DATAINICIO":"01/12/2026","DATAFIM":"31/12/2026"},)"
           R"({"CODIGO":4,"PRODUTOCODIGO":"P3","PRECO":6,"DATAINICIO":"01/12/2026","DATAFIM":"17/12/2026"},)"
           R"({"CODIGO":5,"PRODUTOCODIGO":"P4","PRECO":3,"DATAINICIO":null,"DATAFIM":null}]}]})");
    struct Caso {
        const char *produto;
        int codigo; // 0: no promotion kept
    };
    for (const Caso &caso : {Caso{"P1", 1}, Caso{"P2", 0}, Caso{"P3", 3}, Caso{"P4", 5}}) {
        SCOPED_TRACE(caso.produto);
        db::ResultSet r = checkout.connection().execute("SELECT CODIGO FROM PROMOCAOITEM WHERE PRODUTOCODIGO = ?",
                                                        db::Params{std::string(caso.produto)});
        EXPECT_EQ(r.empty() ? 0 : r.getInt(std::size_t{0}), caso.codigo);
    }
}

TEST_F(CargaLocal, ANonIntegerLocalNumberRefusesTheLoad)
{
    configura("ULTIMONUMERO = '15A0'", 0, 0, false);
    auto carga = TSetClasses::Ler(
        R"({"dados":[{"Produtos":[{"CODIGO":"P9"}]},{"Ponto_de_Venda":[{"CODIGO":"003","ULTIMONUMERO":"1480"}]},)"
        R"({"IBPT":[{"NCM":"22030000","DATAIBPT":"01/05/2026"}]}]})");
    ASSERT_TRUE(carga);
    db::Connection conexao = checkout.connect();
    try {
        AplicaCarga(conexao, *carga, {});
        FAIL() << "the load went through";
    } catch (const ECargaFalhou &e) {
        EXPECT_EQ(e.Etapa(), TEtapaCarga::VerificaPontosVenda);
    }
    EXPECT_EQ(conta("PRODUTO"), 0);
    EXPECT_EQ(coluna("ULTIMONUMERO"), "15A0");
    EXPECT_EQ(coluna("DATAIBPT"), "~"); // the IBPT date went back with the rest
}

TEST_F(CargaLocal, AFailedAutomaticChangedLoadNotifies)
{
    configura("ULTIMONUMERO = '15A0'", 0, 10, false);
    core = std::make_unique<TLumaroCore>(checkout.params(), settings(), clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    core->FAutoSyncAlt = true;
    core->FProcessandoAlt = true;
    core->OnFrame("atualizacao_alterados",
                  R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"003","ULTIMONUMERO":"1480"}]}]})");
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessandoAlt && !core->FProcessando; }));
    EXPECT_EQ(view.Notificacoes().size(), 1u);
    EXPECT_TRUE(view.Mensagens().empty());
    EXPECT_TRUE(view.Rows().empty());
    EXPECT_NE(logText().find("Ocorreu erro ao Verificar Dados dos Pontos de Venda"), std::string::npos);
}

TEST_F(CargaLocal, AnImportAnswerStaysAnImportWhateverWentOutSince)
{
    configura({}, 5, 0, false);
    checkout.connection().execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO) VALUES (1, 7, 'P9', 2.5)");
    core = std::make_unique<TLumaroCore>(checkout.params(), settings(), clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    // After the import an automatic upload went out (clearing the import
    // mark) and a changed-only answer ended (clearing the full-load mark).
    core->FAutoSync = true;
    core->F_CargaPDV = false;
    core->FProcessando = true;
    core->OnFrame("atualiza_pontovenda", R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"004","DESCRICAO":"PDV 4"}]}]})");
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando; }));
    EXPECT_EQ(conta("PROMOCAOITEM"), 1);
    EXPECT_EQ(conta("PONTOVENDA", "CODIGO = '004' AND DATACARGACOMPLETA = '2026-12-18'"), 1);
    EXPECT_TRUE(view.TemMensagem("Carga concluída com sucesso !!"));
}

// An automatic changed-only request is still unanswered when an import's
// answer comes and is being applied; then the link drops. Only the
// changed-only request is lost: the import keeps its flags until it ends.
TEST_F(CargaLocal, ALinkThatDropsWhileAnImportIsAppliedLeavesTheImportItsFlags)
{
    configura({}, 0, 0, false);
    std::promise<void> soltaImportacao, derruba;
    std::shared_future<void> solta = soltaImportacao.get_future().share();
    std::shared_future<void> cai = derruba.get_future().share();
    std::atomic<bool> aplicando{false};
    // The worker that applies an answer says so first.
    view.aoMostrar = [&](const std::string &texto) {
        if (texto == "Carga recebida." && !aplicando.exchange(true))
            solta.wait_for(std::chrono::seconds(20));
    };
    net::TServer servidor;
    servidor.SetPort(0);
    servidor.SetOnExecute([&](const net::PClientStruct &client, const std::string &command, std::string &) {
        if (!command.starts_with("atualiza_pontovenda;"))
            return;   // the changed-only request stays unanswered
        servidor.Write(client, "atualiza_pontovenda",
                       R"({"dados":[{"Ponto_de_Venda":[{"CODIGO":"004","DESCRICAO":"PDV 4"}]}]})");
        cai.wait_for(std::chrono::seconds(20));
        throw std::runtime_error("a queda do link");
    });
    servidor.Start();
    TLumaroSettings s = settings();
    s.portaServidor = servidor.Port();
    s.chaveLoja = {};
    core = std::make_unique<TLumaroCore>(checkout.params(), s, clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    ASSERT_TRUE(core->ConectaServicoServidor("127.0.0.1", servidor.Port()));
    // The changed-only request goes out; from here on it stands for the
    // automatic one (which holds no manual flag).
    ASSERT_EQ(core->CargaAlterados(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemRow(2, false, "Carga \"Somente Alterados\" Solicitada."); }));
    core->FAutoSyncAlt = true;
    core->FProcessandoAlt = true;
    ASSERT_TRUE(view.Aguarda([&] { return core->FProcessando.load(); }));
    core->FProcessando = false;

    ASSERT_EQ(core->ImportaPontosVenda(), "");
    ASSERT_TRUE(view.Aguarda([&] { return aplicando.load(); })) << logText();
    derruba.set_value();
    ASSERT_TRUE(view.Aguarda([&] {
        return logText().find("A conexão com o servidor caiu antes da resposta da carga.") != std::string::npos;
    })) << logText();
    EXPECT_FALSE(core->FProcessandoAlt);
    EXPECT_TRUE(core->FProcessandoCargaCompleta);   // the import is still being applied
    EXPECT_TRUE(core->FProcessando);
    soltaImportacao.set_value();
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); })) << logText();
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando && !core->FProcessandoCargaCompleta; }));
    EXPECT_EQ(conta("PONTOVENDA", "CODIGO = '004'"), 1);
    encerra();
    servidor.Stop();
}

TEST_F(CargaLocal, EchoesAreDroppedAndErrorAnswersWriteNothing)
{
    configura({}, 0, 0, false);
    core = std::make_unique<TLumaroCore>(checkout.params(), settings(), clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());

    // The echo of a request carries the command line; it is never applied.
    core->OnFrame(R"(atualizacao_alterados;{"CODPDV":"003","DBPATHSERVER":"x"})",
                  R"({"dados":[{"Produtos":[{"CODIGO":"ECO"}]}]})");
    core->OnFrame("connected", "connected");

    // A real answer whose description holds the command words and "erro".
    core->OnFrame("atualizacao_completa",
                  R"({"dados":[{"Produtos":[{"CODIGO":"P1","DESCRICAO":"erro atualizacao_completa"}]}]})");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemRow(8, false, "Carga Finalizada."); }));
    EXPECT_EQ(conta("PRODUTO", "CODIGO = 'P1' AND DESCRICAO = 'erro atualizacao_completa'"), 1);
    EXPECT_EQ(conta("PRODUTO", "CODIGO = 'ECO'"), 0);

    core->FProcessando = true;
    core->FProcessandoCargaCompleta = true;
    core->OnFrame("atualizacao_completa", R"({"dados":{"erro":"x","carga":"Carga Completa"}})");
    EXPECT_TRUE(view.TemMensagem("Ocorreu erro na requisição da carga! Verifique o log de erro. "));
    EXPECT_TRUE(view.TemRow(3, true, "Erro na requisição da carga."));
    EXPECT_FALSE(core->FProcessando);
    EXPECT_FALSE(core->FProcessandoCargaCompleta);
    EXPECT_EQ(conta("PRODUTO"), 1);

    // An empty answer to an import fails it rather than leaving it pending.
    core->FProcessando = true;
    core->FProcessandoCargaCompleta = true;
    core->OnFrame("atualiza_pontovenda", "");
    EXPECT_FALSE(core->FProcessando);
    EXPECT_FALSE(core->FProcessandoCargaCompleta);
}

} // namespace
} // namespace zel::lumaro::test

namespace zel::lumaro::test {
namespace {

class CargaLinkAberto : public AgentFixture {};

// A checkout not yet given the store's key loads over the clear link, which
// carries no secret: what it already holds stays.
TEST_F(CargaLinkAberto, SecretsThatArriveEmptyKeepTheCheckoutsOwn)
{
    configura();
    iniciaHalvex();
    ASSERT_EQ(criaCore().CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); }));
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando; }));
    encerra();
    // Read through the entities: the columns are encrypted at rest, each
    // write with a new nonce.
    const auto segredos = [&] {
        TPesPontoVenda pdvs(&checkout.connection());
        pdvs.Table([](TPontoVenda &p, expr::TValueExpression &filter) { filter = p.Id > 0; });
        TPesFormaPagamento formas(&checkout.connection());
        formas.Table([](TFormaPagamento &f, expr::TValueExpression &filter) { filter = f.Id > 0; });
        std::string text;
        const auto mostra = [&](const auto &campo) {
            if (!campo.GetHasValue())
                text += "~|";
            else {
                const auto valor = campo.GetValue();
                text += std::string(valor.begin(), valor.end()) + "|";
            }
        };
        for (std::size_t i = 0; i < pdvs.Count(); ++i)
            if (pdvs[i].Codigo.GetValue() == "003") {
                mostra(pdvs[i].FilialCertificadoDigitalPfx);
                mostra(pdvs[i].FilialSenhaCertificado);
                mostra(pdvs[i].CodigoToken);
                mostra(pdvs[i].SenhaPosControle);
            }
        for (std::size_t i = 0; i < formas.Count(); ++i)
            if (formas[i].Codigo.GetValue() == "03")
                mostra(formas[i].ApiClientSecret);
        return text;
    };
    const std::string antes = segredos();
    ASSERT_EQ(antes.find('~'), std::string::npos) << antes;
    ASSERT_NE(antes.find("CSC-ABC"), std::string::npos) << antes;

    // The store server also serves clear links now; this agent has no key.
    halvex::THalvexSettings aberto = halvex::test::settingsFor({bo->path()});
    aberto.linkAberto = true;
    halvex = std::make_unique<halvex::test::RunningHalvex>(aberto);
    TLumaroSettings semChave = settings();
    semChave.chaveLoja = {};
    core = std::make_unique<TLumaroCore>(checkout.params(), semChave, clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    ASSERT_TRUE(core->ConectaServicoServidor("127.0.0.1", halvex->port()));
    const std::size_t mensagens = view.Mensagens().size();
    ASSERT_EQ(core->CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] {
        const auto todas = view.Mensagens();
        return todas.size() > mensagens && todas.back() == "Carga concluída com sucesso !!";
    })) << logText();
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando; }));
    EXPECT_EQ(segredos(), antes);
    encerra();
}

} // namespace
} // namespace zel::lumaro::test

namespace zel::lumaro::test {
namespace {

// A full load in parts: small parts force many frames of a small catalogue.
class CargaEmPartes : public AgentFixture {
protected:
    /// The store server sending full loads in parts of `tamanho` bytes.
    void iniciaHalvexEmPartes(std::size_t tamanho)
    {
        halvex::THalvexSettings s = halvex::test::settingsFor({bo->path()});
        s.tamanhoParteCarga = tamanho;
        halvex = std::make_unique<halvex::test::RunningHalvex>(s);
    }
    /// The load as one reply, applied to `destino` as a full load of `hoje`.
    void aplicaInteira(testing::TempDatabase &destino, TDate hoje)
    {
        std::string inteira;
        halvex->module().CargaCompleta("003", inteira, bo->path());
        auto carga = TSetClasses::Ler(inteira);
        ASSERT_TRUE(carga);
        TOpcoesCarga opcoes;
        opcoes.cargaCompleta = true;
        opcoes.hoje = hoje;
        db::Connection conexao = destino.connect();
        AplicaCarga(conexao, *carga, opcoes);
    }
    /// The parts the store server sends now.
    std::vector<std::string> partes()
    {
        std::vector<std::string> lista;
        std::string erro;
        halvex->module().CargaCompleta("003", erro, bo->path(), true,
                                       [&](const std::string &parte) { lista.push_back(parte); });
        EXPECT_EQ(erro, "");
        return lista;
    }
    /// 200 more products in the back office, sent in parts of 2 KiB, and a
    /// checkout that holds the catalogue already; answers its picture.
    std::string caixaComCatalogo()
    {
        configura();
        db::Connection b = bo->connect();
        halvex::test::maisProdutos(b, 200);
        iniciaHalvexEmPartes(2048);
        aplicaInteira(checkout, TDate(EncodeDate(2026, 12, 1)));
        return fotografia(checkout.connection());
    }
    using Frames = std::vector<std::pair<std::string, std::string>>;
    /// The frames of the parts up to the first with products: the catalogue
    /// half written.
    Frames ateProdutos()
    {
        const std::vector<std::string> todas = partes();
        Frames frames;
        for (const std::string &parte : todas) {
            frames.emplace_back("atualizacao_completa", parte);
            if (parte.find("\"Produtos\"") != std::string::npos)
                break;
        }
        EXPECT_LT(frames.size() + 1, todas.size());
        return frames;
    }
    /// The agent asks a store server for a full load; it answers with
    /// `frames` (command word, payload) and the link drops. Answers once the
    /// agent has said the load was lost and let go of its flags.
    void cargaQueCai(const Frames &frames)
    {
        servidor = std::make_unique<net::TServer>();
        servidor->SetPort(0);
        servidor->SetOnExecute([this, frames](const net::PClientStruct &client, const std::string &command,
                                              std::string &) {
            if (!command.starts_with("atualizacao_completa;"))
                return;
            for (const auto &[palavra, texto] : frames)
                servidor->Write(client, palavra, texto);
            // Time for the agent to take in what came before the drop.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            throw std::runtime_error("a queda do link");
        });
        servidor->Start();
        TLumaroSettings s = settings();
        s.portaServidor = servidor->Port();
        s.chaveLoja = {};
        core = std::make_unique<TLumaroCore>(checkout.params(), s, clock, view);
        ASSERT_TRUE(core->CarregaConfiguracao());
        ASSERT_TRUE(core->ConectaServicoServidor("127.0.0.1", servidor->Port()));
        ASSERT_EQ(core->CargaCompleta(), "");
        ASSERT_TRUE(view.Aguarda([&] {
            return view.TemMensagem("A conexão com o servidor caiu antes da resposta da carga.\r\n"
                                    " Nada foi aplicado no PDV: repita a carga.");
        })) << logText();
        ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando && !core->FProcessandoCargaCompleta; }));
    }
    void TearDown() override
    {
        if (servidor)
            servidor->Stop();
        AgentFixture::TearDown();
    }

    std::unique_ptr<net::TServer> servidor;
};

TEST_F(CargaEmPartes, ManyPartsAreAppliedWholeAsTheSingleReplyWouldBe)
{
    configura();
    db::Connection b = bo->connect();
    halvex::test::maisProdutos(b, 200);
    iniciaHalvexEmPartes(2048);
    ASSERT_GT(partes().size(), 20u);

    // The same load as one reply, applied to a database of its own.
    testing::TempDatabase referencia{testing::TempDatabase::Schema::Checkout};
    referencia.connection().executeRaw("ALTER SEQUENCE GEN_PONTOVENDA_ID RESTART WITH 10");
    entities::EnableSecretEncryption(referencia.file().string());
    referencia.connection().execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (1, '003', 'PDV local')");
    aplicaInteira(referencia, TDate(EncodeDate(2026, 12, 18)));

    TLumaroCore &lumaro = criaCore();
    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); })) << logText();
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando; }));
    EXPECT_TRUE(view.TemRow(8, false, "Carga Finalizada."));
    EXPECT_FALSE(lumaro.FProcessandoCargaCompleta);
    EXPECT_EQ(conta("PRODUTO"), 200 + referencia.connection()
                                          .execute("SELECT COUNT(*) FROM PRODUTO WHERE CODIGO NOT LIKE 'X%'")
                                          .getInt(std::size_t{0}));
    // Row for row what the single reply writes (ids and the point of
    // sale's own columns aside, which a second database numbers its way).
    for (const Tabela &t : kTabelas) {
        if (std::string(t.tabela) == "PONTOVENDA")
            continue;
        const auto linhas = [&](db::Connection &c) {
            db::ResultSet rows = c.execute(std::string("SELECT * FROM ") + t.tabela + " ORDER BY " + t.chave);
            std::string text;
            for (bool more = !rows.empty(); more; more = rows.next()) {
                for (std::size_t i = 0; i < rows.columnCount(); ++i)
                    if (rows.columns()[i].name != "ID") {
                        // Secrets rest encrypted, each write with a nonce of its own.
                        const std::string valor = rows.isNull(i) ? std::string("~") : rows.getString(i);
                        text += (valor.starts_with("ZENC1:") ? std::string("<cifrado>") : valor) + "|";
                    }
                text += "\n";
            }
            return text;
        };
        EXPECT_EQ(linhas(checkout.connection()), linhas(referencia.connection())) << t.tabela;
    }
    EXPECT_EQ(dataCarga(checkout.connection()), TDate(EncodeDate(2026, 12, 18)));
}

TEST_F(CargaEmPartes, ALinkDroppedBetweenPartsLeavesTheCheckoutAsItWas)
{
    const std::string antes = caixaComCatalogo();
    db::Connection b = bo->connect();
    // What the next load would change.
    b.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'Outro nome' WHERE CODEMPRESA = 1");
    b.execute("DELETE FROM TPROMITEM");
    // The parts up to the first with products go out; then the link drops.
    cargaQueCai(ateProdutos());
    EXPECT_TRUE(view.TemRow(3, false, "Carga recebida."));   // the first parts were taken in
    EXPECT_FALSE(view.TemMensagem("Carga concluída com sucesso !!"));
    encerra();
    db::Connection nova = checkout.connect();
    EXPECT_EQ(fotografia(nova), antes);
}

// An automatic changed-only load asked for just before the operator's full
// load: its answer comes between the full load's parts. The full load stays
// awaited (a drop after it still ends it, nothing applied), and the
// changed-only answer is left unconfirmed instead of being applied beside it.
TEST_F(CargaEmPartes, AChangedOnlyAnswerBetweenThePartsLeavesTheFullLoadAwaited)
{
    const std::string antes = caixaComCatalogo();
    db::Connection b = bo->connect();
    b.execute("UPDATE TPRODUTO SET NOMEFANTASIA = 'Outro nome' WHERE CODPRD = 'X00007'");
    b.execute("INSERT INTO TINTEGRACAOEXP (CODEMPRESA, CHAVE, ORIGEM, CODPONTOVENDA) VALUES (1, 'X00007', 'PRODUTO', '003')");
    Frames frames = ateProdutos();
    std::string alterados;
    halvex->module().CargaAlterados("003", alterados, bo->path(), true);
    ASSERT_NE(alterados.find("IDCARGA"), std::string::npos);
    frames.emplace_back("atualizacao_alterados", alterados);
    cargaQueCai(frames);
    EXPECT_NE(logText().find("Carga de alterados recebida durante uma carga completa: descartada"),
              std::string::npos)
        << logText();
    EXPECT_FALSE(view.TemMensagem("Carga concluída com sucesso !!"));
    encerra();
    db::Connection nova = checkout.connect();
    EXPECT_EQ(fotografia(nova), antes);
    // Unconfirmed: the changed rows are still flagged for the next load.
    std::string deNovo;
    halvex->module().CargaAlterados("003", deNovo, bo->path(), true);
    EXPECT_NE(deNovo.find("Outro nome"), std::string::npos);
}

} // namespace
} // namespace zel::lumaro::test

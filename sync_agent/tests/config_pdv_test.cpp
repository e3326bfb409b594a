// The settings screen's logic: the connection test against the private
// Firebird server's back office, the point-of-sale search and Save.

#include "sync_agent/config_pdv.h"
#include "sync_agent/tests/lumaro_fixture.h"
#include "testing/checkout_seed.h"
#include "testing/plan_log.h"

#include <functional>
#include <vector>

namespace zel::lumaro::test {
namespace {

// Calls the settings functions on a checkout database, then reads CONFIG and PONTOVENDA columns
// back to see what was stored or left alone. The connection test and the move check answer with
// text, where an empty string means accepted; Save answers a flag with a message. Steps inside a
// test build on the rows and the form data left by the steps before them, so their order matters.
// Refusals are checked twice, by their message and by the columns that must keep their old values.
class ConfigPdv : public AgentFixture {
protected:
    /// The agent's own back-office login: the private server's account.
    TLumaroSettings comLogin()
    {
        // Starts from the fixture's settings and replaces only the back-office login, so a test
        // that passes plain settings() differs from this one in user and password alone.
        TLumaroSettings s = settings();
        s.usuarioRetaguarda = "SYSDBA";
        s.senhaRetaguarda = privateServer().password();
        return s;
    }
    std::string configCampo(const char *coluna)
    {
        // Only the active row is read. The column name is pasted into the SQL, so callers pass
        // literals.
        const auto r = checkout.connection().execute(std::string("SELECT ") + coluna +
                                                     " FROM CONFIG WHERE ATIVO = 'T'");
        // No active row and a NULL column both answer "<null>", which lets tests compare text
        // without touching a missing value.
        return r.empty() || r.value(std::size_t{0}).isNull() ? "<null>" : r.value(std::size_t{0}).asString();
    }
    std::string pvCampo(const char *coluna)
    {
        // Row 1 must exist: unlike configCampo, there is no check for an empty result here.
        const auto r = checkout.connection().execute(std::string("SELECT ") + coluna + " FROM PONTOVENDA WHERE ID = 1");
        return r.value(std::size_t{0}).isNull() ? "<null>" : r.value(std::size_t{0}).asString();
    }
};

TEST_F(ConfigPdv, TheConnectionTestStoresOnlyAReachableBackOffice)
{
    configura();
    // Kept to show that a failed connection leaves the stored path as it was.
    const std::string antes = configCampo("PATHBANCOSERVER");
    auto &c = checkout.connection();
    EXPECT_EQ(TestaConexaoRetaguarda(c, comLogin(), "127.0.0.1", "nao-existe"),
              "Erro ao Conectar com o Banco Retaguarda. Verifique o caminho informado !!");
    EXPECT_EQ(configCampo("PATHBANCOSERVER"), antes);
    // The alias is a good one here, but the address is empty, so the required-fields message must
    // come back instead of a connection error.
    EXPECT_EQ(TestaConexaoRetaguarda(c, settings(), "", bo->alias()),
              "Obrigatório informar todos os Dados de configuração do PDV !!");

    // Both columns are cleared first, so the values read below can only have been written by the
    // successful test.
    c.execute("UPDATE CONFIG SET PATHBANCOSERVER = NULL, IPSERVER = NULL");
    EXPECT_EQ(TestaConexaoRetaguarda(c, comLogin(), "127.0.0.1", bo->alias()), "");
    EXPECT_EQ(configCampo("PATHBANCOSERVER"), bo->alias());
    EXPECT_EQ(configCampo("IPSERVER"), "127.0.0.1");

    // With no active row, one is made.
    c.execute("DELETE FROM CONFIG");
    EXPECT_EQ(TestaConexaoRetaguarda(c, comLogin(), "127.0.0.1", bo->alias()), "");
    EXPECT_EQ(configCampo("PATHBANCOSERVER"), bo->alias());

    // A login of its own that the server refuses fails the test.
    TLumaroSettings outro = comLogin();
    // Address and alias are those that have just passed, so the login is the only thing left that
    // can fail.
    outro.usuarioRetaguarda = "NINGUEM";
    outro.senhaRetaguarda = "errada";
    EXPECT_NE(TestaConexaoRetaguarda(c, outro, "127.0.0.1", bo->alias()), "");
}

TEST_F(ConfigPdv, SearchFindsAnExactCodeAtOnceAndListsAtMostTen)
{
    configura({}, 0, 0, false);
    auto &c = checkout.connection();
    c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (2, '12', 'Caixa doze')");
    // Twelve rows match "LOJ", two more than the limit, with codes L100 to L111. The codes have
    // equal length, so text order is also numeric order.
    for (int i = 0; i < 12; ++i)
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (?, ?, ?)",
                  db::Params{20 + i, "L" + std::to_string(100 + i), "LOJA " + std::to_string(i)});
    EXPECT_EQ(PontoVendaPorCodigo(c, "12"), (std::pair<std::string, std::string>{"12", "Caixa doze"}));
    // A partial text finds nothing by code, although the search below lists rows for the same
    // text.
    EXPECT_EQ(PontoVendaPorCodigo(c, "LOJ").first, "");
    const auto linhas = PesquisaPontoVenda(c, "LOJ");
    ASSERT_EQ(linhas.size(), 10u);
    EXPECT_EQ(linhas.front().first, "L100");
    // Pairs compare by code first and then by description, so this checks the order by code.
    EXPECT_TRUE(std::is_sorted(linhas.begin(), linhas.end()));
    // Pasted into the SQL, the quote would end the literal and raise an error instead of giving
    // zero rows.
    EXPECT_EQ(PesquisaPontoVenda(c, "O'B").size(), 0u); // quotes are data
}

TEST_F(ConfigPdv, SaveStoresTheScaleAndTheOverrideAndRefusesBadNumbers)
{
    // Known starting numbers, so the override further down can be seen to change 1500 and leave
    // 70.
    configura("ULTIMONUMERO = '1500', ULTIMONUMERO2 = '70'", 0, 0, false);
    auto &c = checkout.connection();
    TDadosConfigPDV d;
    d.ip = "10.0.0.9";
    d.codigoPontoVenda = "003";
    // The form holds a list index counted from zero, while the column holds index plus one: 2 is
    // stored as 3, and 7 as 8. Reading back takes the one off again.
    d.balanca[0] = 2; // "Toledo"
    d.balanca[1] = 7; // "COM8"
    auto r = SalvarConfigPDV(c, d);
    EXPECT_TRUE(r.salvo) << r.mensagem;
    EXPECT_EQ(r.mensagem, "Ponto de Venda Configurado com Sucesso !!");
    EXPECT_EQ(pvCampo("BALANCAMODELO"), "3");
    EXPECT_EQ(pvCampo("BALANCAPORTA"), "8");
    // A list left without a choice is stored as NULL, not as a number.
    EXPECT_EQ(pvCampo("BALANCABAUDRATE"), "<null>");
    EXPECT_EQ(pvCampo("ULTIMONUMEROALTERADO"), "F");
    EXPECT_EQ(configCampo("IPSERVER"), "10.0.0.9");
    EXPECT_EQ(BalancaPontoVenda(c, "003")[0], 2);
    EXPECT_EQ(std::string(kListasBalanca[0][static_cast<std::size_t>(BalancaPontoVenda(c, "003")[0])]), "Toledo");

    // The override with an empty pre-sale field changes only the NFC-e number.
    d.balanca = {-1, -1, -1, -1, -1, -1, -1};
    // The scale choices were all set to -1 just above, so this save must also clear the model
    // stored earlier, from 3 to NULL.
    d.alterarNumeros = true;
    d.ultimoNumero = "1520";
    EXPECT_TRUE(SalvarConfigPDV(c, d).salvo);
    EXPECT_EQ(pvCampo("ULTIMONUMERO"), "1520");
    EXPECT_EQ(pvCampo("ULTIMONUMERO2"), "70");
    EXPECT_EQ(pvCampo("ULTIMONUMEROALTERADO"), "T");
    EXPECT_EQ(pvCampo("BALANCAMODELO"), "<null>");

    // Refused with nothing saved.
    const struct {
        const char *nome, *numero, *codigo, *mensagem;
    } recusas[] = {
        {"letter", "12a", "003", "Último número inválido. Informe apenas números !!"},
        {"blank", "1 2", "003", "Último número inválido. Informe apenas números !!"},
        {"unknown point of sale", "1", "999", "Ponto de Venda Inválido. Verifique !!"},
    };
    for (const auto &caso : recusas) {
        // The override flag is still on from the save above, so the number is validated. The third
        // case has a valid number, which leaves the unknown code as its only reason for refusal.
        d.ultimoNumero = caso.numero;
        d.codigoPontoVenda = caso.codigo;
        // Address and scale change along with the bad value: had Save written part of the form
        // before refusing, the columns checked below would show it.
        d.ip = "10.9.9.9";
        d.balanca[0] = 1;
        r = SalvarConfigPDV(c, d);
        EXPECT_FALSE(r.salvo) << caso.nome;
        EXPECT_EQ(r.mensagem, caso.mensagem) << caso.nome;
        EXPECT_EQ(pvCampo("ULTIMONUMERO"), "1520") << caso.nome;
        EXPECT_EQ(pvCampo("BALANCAMODELO"), "<null>") << caso.nome;
        EXPECT_EQ(configCampo("IPSERVER"), "10.0.0.9") << caso.nome;
    }

    // The form still carries the unknown code 999 from the last case, yet the answer is about the
    // path: a missing back office is reported ahead of a bad point of sale.
    c.execute("UPDATE CONFIG SET PATHBANCOSERVER = NULL");
    EXPECT_EQ(SalvarConfigPDV(c, d).mensagem,
              "Informar caminho do banco de dados no servidor e clicar em testar conexão !!");
}

// The cash sessions carry no point of sale of their own and the sales go to
// the store the checkout reaches: while anything of the current point of
// sale waits, Save, the connection test and the import keep the point of
// sale, the address and the back office, and say what waits.
TEST_F(ConfigPdv, ThePointOfSaleAndTheStoreStayWhileItsSalesOrSessionWait)
{
    auto &c = checkout.connection();
    // A fresh database: nothing to keep.
    c.execute("DELETE FROM CONFIG");
    // With no active configuration row, a new address, back office and point of sale are all
    // accepted.
    EXPECT_EQ(MudancaRecusada(c, "10.0.0.1", "outra", 7), "");

    c.execute("INSERT INTO CONFIG (ATIVO) VALUES ('T')");
    configura();
    c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (2, '013', 'Outro caixa')");
    // Closed and already sent, so the session by itself holds nothing back; the cases below change
    // it.
    c.execute("INSERT INTO SESSAOCAIXA (ID, STATUS, INTEGRADO) VALUES (1, 'F', 'T')");
    // Adds a finished, unsent sale in session 1. The point of sale and the net value vary, since
    // both decide whether it counts as waiting.
    const auto venda = [&](int id, int pontoVenda, double valor) {
        c.execute("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO, PONTOVENDAID, SESSAOCAIXAID, VALORLIQUIDO)"
                  " VALUES (?, 'F', 'F', ?, 1, ?)",
                  db::Params{id, pontoVenda, valor});
    };
    // A case can expect two answers: `espera` for a change of point of sale and `esperaLoja` for a
    // change of server or back office. Left null, the second falls back to the first.
    const struct {
        const char *nome;
        std::function<void()> estado;
        const char *espera; // empty: the move is free
        const char *esperaLoja = nullptr; // when another store waits on something else
    } casos[] = {
        {"nothing waits", [] {}, ""},
        {"a sale at 0,00 without a note does not travel", [&] { venda(1, 1, 0); }, ""},
        {"only the old point of sale's sales wait", [&] { venda(2, 2, 10); }, ""},
        {"a sale of the current one waits", [&] { venda(3, 1, 10); },
         "há 1 venda(s) do ponto de venda 003 ainda não enviada(s) à retaguarda,"},
        {"a cash session is open", [&] { c.execute("UPDATE SESSAOCAIXA SET STATUS = 'A'"); },
         "há uma sessão de caixa aberta,"},
        {"a closed session is not yet sent", [&] { c.execute("UPDATE SESSAOCAIXA SET INTEGRADO = 'F'"); },
         "há uma sessão de caixa fechada ainda não enviada,"},
        {"both", [&] {
             // The session is both open and unsent here, and the message names it as open. Id 3
             // can be used again because each case starts with no sales.
             venda(3, 1, 10);
             c.execute("UPDATE SESSAOCAIXA SET STATUS = 'A', INTEGRADO = 'F'");
         },
         "há 1 venda(s) do ponto de venda 003 ainda não enviada(s) à retaguarda e uma sessão de caixa aberta,"},
        // Moved with them by an agent that let it: set back to where they
        // belong, but to no other store before they are sent.
        {"the open session and the sale waiting are 013's", [&] {
             // The sale belongs to 013, so moving from 003 to 013 is free, while the open session
             // still blocks another store.
             venda(2, 2, 10);
             c.execute("UPDATE SESSAOCAIXA SET STATUS = 'A', INTEGRADO = 'F'");
         },
         "", "há uma sessão de caixa aberta,"},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Every case starts from the same state: no sales, a closed and sent session, point of
        // sale 003 and the real back office.
        c.execute("DELETE FROM MOVIMENTO");
        c.execute("UPDATE SESSAOCAIXA SET STATUS = 'F', INTEGRADO = 'T'");
        c.execute("UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1', PATHBANCOSERVER = ?",
                  db::Params{bo->alias()});
        caso.estado();
        const bool livre = std::string(caso.espera).empty();

        // Unchanged, it saves whatever waits.
        TDadosConfigPDV d;
        d.ip = "127.0.0.1";
        d.codigoPontoVenda = "003";
        d.balanca[0] = 2;
        EXPECT_TRUE(SalvarConfigPDV(c, d).salvo);
        EXPECT_EQ(TestaConexaoRetaguarda(c, comLogin(), "127.0.0.1", bo->alias()), "");

        // Another point of sale, another store server, another back office.
        d.codigoPontoVenda = "013";
        const TResultadoSalvar r = SalvarConfigPDV(c, d);
        // A free case has really moved to 013, so 003 is put back before the server change is
        // tried by itself.
        c.execute("UPDATE CONFIG SET PONTOVENDAID = 1");
        d.codigoPontoVenda = "003";
        d.ip = "10.0.0.9";
        const TResultadoSalvar outroServidor = SalvarConfigPDV(c, d);
        c.execute("UPDATE CONFIG SET PONTOVENDAID = 1, IPSERVER = '127.0.0.1'");
        // This alias does not exist, so the message tells which check answered: a free move gets
        // as far as the connection error, a blocked one gets the refusal.
        const std::string outroBanco = TestaConexaoRetaguarda(c, comLogin(), "127.0.0.1", "outra-loja");
        EXPECT_EQ(r.salvo, livre) << r.mensagem;
        const char *esperaLoja = caso.esperaLoja ? caso.esperaLoja : caso.espera;
        EXPECT_EQ(outroServidor.salvo, std::string(esperaLoja).empty()) << outroServidor.mensagem;
        if (std::string(esperaLoja).empty()) {
            EXPECT_EQ(outroBanco, "Erro ao Conectar com o Banco Retaguarda. Verifique o caminho informado !!");
            continue;
        }
        std::vector<std::string> recusas{outroServidor.mensagem, outroBanco};
        // When only the store is held, the change of point of sale succeeded and has no refusal
        // text to check.
        if (!livre)
            recusas.push_back(r.mensagem);
        for (const std::string &mensagem : recusas) {
            // Searching backwards from position 0 can match only at the start, so this is a
            // "starts with" test.
            EXPECT_EQ(mensagem.rfind("O ponto de venda, o servidor e o banco da retaguarda deste PDV não podem mudar"
                                     " agora: ",
                                     0),
                      0u)
                << mensagem;
            EXPECT_NE(mensagem.find(esperaLoja), std::string::npos) << mensagem;
            EXPECT_NE(mensagem.find("Feche a sessão de caixa no PDV, envie as vendas"), std::string::npos);
        }
        EXPECT_EQ(configCampo("PONTOVENDAID"), "1");
        EXPECT_EQ(configCampo("IPSERVER"), "127.0.0.1");
        EXPECT_EQ(configCampo("PATHBANCOSERVER"), bo->alias());
    }
}

// What the move asks of a checkout that has sold for a year: its pending
// sales and sessions, each by an index, never every sale kept.
TEST_F(ConfigPdv, TheMoveCheckReadsByIndexesOnly)
{
    configura();
    auto &c = checkout.connection();
    zel::testing::seed::OlderSales(c, 3000);
    // One sale among thousands is pending and one session is open, enough for a refusal while the
    // tables stay large.
    c.execute("UPDATE MOVIMENTO SET INTEGRADO = 'F' WHERE ID = (SELECT MAX(ID) FROM MOVIMENTO)");
    c.execute("UPDATE SESSAOCAIXA SET STATUS = 'A' WHERE ID = (SELECT MAX(ID) FROM SESSAOCAIXA)");
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "plans are recorded only in the test builds";
    // Created after the seeding, so that the plans to judge are those of the two checks below.
    zel::testing::PlanLog planos;
    // One call keeps the local address and passes 7, the other passes a new address and 0, so the
    // check is run with two different kinds of change.
    EXPECT_NE(MudancaRecusada(c, "127.0.0.1", {}, 7), "");
    EXPECT_NE(MudancaRecusada(c, "10.0.0.1", {}, 0), "");
    // Without this, a log that recorded nothing would pass the loop below.
    EXPECT_TRUE(planos.Saw("FROM SESSAOCAIXA S"));
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

} // namespace
} // namespace zel::lumaro::test

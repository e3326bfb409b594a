// Sales uploads: the reply marks the checkout's rows; the sync loops on the
// manual clock.

#include "sync_agent/retorno_vendas.h"
#include "sync_agent/tests/lumaro_fixture.h"

#include "common/net/server.h"
#include "store_server/tests/upload_fixture.h"

#include <algorithm>
#include <set>

namespace zel::lumaro::test {
namespace {

// Covers a sales upload from its sending to the marks its reply leaves on the checkout. ids()
// lists the rows of a table with INTEGRADO = 'T', and the tests compare that set with what a reply
// should have marked. The parameterised cases hand reply text straight to the reader and the
// marker; the Vendas tests use the whole core, once against a running store server and once with
// frames passed in directly. The Loops tests set the core against a server that never answers and
// move a manual clock to reach intervals and time-outs.
std::set<int> ids(db::Connection &c, const std::string &tabela)
{
    std::set<int> result;
    db::ResultSet r = c.execute("SELECT ID FROM " + tabela + " WHERE INTEGRADO = 'T'");
    for (bool more = !r.empty(); more; more = r.next())
        result.insert(r.getInt(std::size_t{0}));
    return result;
}

struct CasoMarcacao {
    const char *nome;
    // A session row that carries only an Id is still marked. With Integrado "F" it is left
    // unmarked, and its error flag then neither holds back the sales nor counts as an error.
    const char *sessoes;    // JSON rows of SessaoCaixa
    // Unlike a session, a sale needs Integrado "T" to be marked; a missing flag leaves it for
    // later.
    const char *movimentos; // JSON rows of Movimento
    // Ids expected with INTEGRADO = 'T' afterwards, not just the ids named in the reply. An empty
    // set means that no row may be marked.
    std::set<int> sessoesMarcadas;
    std::set<int> vendasMarcadas;
    // Once raised it stays raised for the whole reply, even when a later row is accepted.
    bool comErro;
    // Counts sales flagged "T" in VendaJaIntegrada. They are marked and are not errors by
    // themselves.
    int jaIntegradas = 0; // sales the back office already held
};

class Marcacao : public ::testing::TestWithParam<CasoMarcacao> {
protected:
    testing::TempDir home{"lumaro-home"};
    testing::TempDatabase checkout{testing::TempDatabase::Schema::Checkout};
};

TEST_P(Marcacao, FollowsTheReplyFlags)
{
    const CasoMarcacao &caso = GetParam();
    // Gives the run a folder of its own; the empty value at the end puts the setting back so later
    // tests don't use a folder that is gone.
    setHomeFolder(home.path());
    auto &c = checkout.connection();
    // Two sessions and two sales, inserted without INTEGRADO, so each id that ids() returns was
    // marked by the reply.
    for (int id : {1, 2})
        c.execute("INSERT INTO SESSAOCAIXA (ID, STATUS) VALUES (?, 'A')", db::Params{id});
    for (int id : {10, 11})
        c.execute("INSERT INTO MOVIMENTO (ID, SERIE, NUMERO, STATUS) VALUES (?, '1', ?, 'F')",
                  db::Params{id, std::to_string(id)});
    // The fragments go inside the array brackets, so an empty one gives a valid empty list.
    auto retorno = LerRetornoVendas(std::string(R"({"dados":{"SessaoCaixa":[)") + caso.sessoes +
                                    R"(],"Movimento":[)" + caso.movimentos + "]}}");
    ASSERT_TRUE(retorno);
    // The marker takes a function that supplies the connection. The written-out return type is
    // needed: without it the lambda would return by value instead of referring to c.
    const TResultadoRetorno r = MarcaRetornoVendas(*retorno, [&]() -> db::Connection & { return c; });
    EXPECT_EQ(ids(c, "SESSAOCAIXA"), caso.sessoesMarcadas);
    EXPECT_EQ(ids(c, "MOVIMENTO"), caso.vendasMarcadas);
    EXPECT_EQ(r.comErro, caso.comErro);
    EXPECT_EQ(r.vendasJaIntegradas, caso.jaIntegradas);
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0}), 2); // unknown ids never inserted
    setHomeFolder({});
}

// Order within a reply matters. In ErroDepoisAcertoAindaReportaErro session 1 fails and session 2
// succeeds, so sale 10 is marked although the error is still reported; with the failed session
// alone, as in SessaoComErroBarraAsVendas, it is not. In ErroPersisteNaVendaSeguinte sale 10 fails
// without VendaJaIntegrada and is marked all the same, while the error carries over to sale 11,
// whose "F" in that field then keeps it unmarked even though its own error flag is "F". The lambda
// at the end names each case after its nome, which must therefore be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Tabela, Marcacao,
    ::testing::Values(
        CasoMarcacao{"SessaoNaoIntegrada", R"({"Id":1,"Integrado":"F","ErroIntegracao":"T"})",
                     R"({"Id":10,"Integrado":"T"})", {}, {10}, false},
        CasoMarcacao{"SessaoComErroBarraAsVendas", R"({"Id":1,"Integrado":"T","ErroIntegracao":"T"})",
                     R"({"Id":10,"Integrado":"T"})", {}, {}, true},
        CasoMarcacao{"ErroDepoisAcertoAindaReportaErro",
                     R"({"Id":1,"ErroIntegracao":"T"},{"Id":2,"Integrado":"T","ErroIntegracao":"F"})",
                     R"({"Id":10,"Integrado":"T"})", {2}, {10}, true},
        CasoMarcacao{"SessaoSemMarcas", R"({"Id":1})", "", {1}, {}, false},
        CasoMarcacao{"VendaSemIntegrado", "", R"({"Id":10},{"Id":11,"Integrado":"F"})", {}, {}, false},
        CasoMarcacao{"VendaComErroNaoIntegrada", "",
                     R"({"Id":10,"Integrado":"T","ErroIntegracao":"T","VendaJaIntegrada":"f"})", {}, {}, true},
        // A sale the back office already held is stored, once: no error.
        CasoMarcacao{"VendaJaIntegradaNaoEErro", "",
                     R"({"Id":10,"Integrado":"T","ErroIntegracao":"T","VendaJaIntegrada":"T"})", {}, {10}, false, 1},
        CasoMarcacao{"JaIntegradaEOutraComErro", "",
                     R"({"Id":10,"Integrado":"T","ErroIntegracao":"T","VendaJaIntegrada":"T"},)"
                     R"({"Id":11,"Integrado":"T","ErroIntegracao":"T","VendaJaIntegrada":"F"})",
                     {}, {10}, true, 1},
        CasoMarcacao{"ErroPersisteNaVendaSeguinte", "",
                     R"({"Id":10,"Integrado":"T","ErroIntegracao":"T"},)"
                     R"({"Id":11,"Integrado":"T","ErroIntegracao":"F","VendaJaIntegrada":"F"})",
                     {}, {10}, true},
        CasoMarcacao{"VendaAcertada", "", R"({"Id":10,"Integrado":"T","ErroIntegracao":"F"})", {}, {10}, false},
        CasoMarcacao{"IdDesconhecido", R"({"Id":99})", R"({"Id":98,"Integrado":"T"},{"Id":11,"Integrado":"T"})",
                     {}, {11}, false}),
    [](const auto &info) { return std::string(info.param.nome); });

class Vendas : public AgentFixture {};

// Runs the full path: checkout rows, request, store server, back office, reply and marks. Both
// databases are seeded before the server starts and the core is created, so neither sees a
// half-filled one.
TEST_F(Vendas, SeededSalesReachTheBackOfficeAndAreMarkedIntegrated)
{
    halvex::test::seedCheckout(checkout.connection());
    configuraLoja();
    db::Connection b = bo->connect();
    db::runScript(b, halvex::test::kSeedUpload);
    iniciaHalvex();
    TLumaroCore &lumaro = criaCore();

    // Empty means the upload was accepted; the outcome arrives later from a worker, so the success
    // message is awaited before the tables are read.
    ASSERT_EQ(lumaro.EnviarVendas(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Integração realizada com Sucesso !!"); }))
        << ::testing::PrintToString(view.Mensagens());
    EXPECT_TRUE(view.TemRow(8, false, "Integração de dados concluída."));
    EXPECT_EQ(ids(checkout.connection(), "MOVIMENTO"), (std::set<int>{10, 11}));
    // IDTESSIK holds the checkout's sale id, so this finds the stored copies of sales 10 and 11. A
    // count above 2 would mean one was stored twice.
    EXPECT_EQ(b.execute("SELECT COUNT(*) FROM TMOV WHERE IDTESSIK IN (10, 11)").getInt(std::size_t{0}), 2);
    // The worker clears the busy flags last.
    EXPECT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando && !lumaro.FProcessandoVendas; }));
}

TEST_F(Vendas, AutomaticErrorsNotifyWithoutAMessageBox)
{
    configura({}, 5, 0, false);
    core = std::make_unique<TLumaroCore>(checkout.params(), settings(), clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    core->FAutoSync = true;
    // Puts the core in the state of an upload awaiting its answer. No server or link is involved:
    // the reply goes in through OnFrame, as if it had just arrived.
    core->FProcessandoVendas = true;
    core->OnFrame("enviar_vendas_retaguarda", R"({"dados":{"SessaoCaixa":[{"Id":1,"ErroIntegracao":"T"}]}})");
    // The frame is handled by a worker, and the cleared flag shows that it has finished. Reading
    // the notifications earlier could find none.
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessandoVendas; }));
    EXPECT_EQ(view.Notificacoes(), (std::vector<std::string>{"Ocorreram erros na Integração das Vendas do PDV.\r\n "
                                                             "Verifique o Log no terminal  e no servidor!! "}));
    EXPECT_TRUE(view.Mensagens().empty());
    EXPECT_TRUE(view.Rows().empty());

    // Manual: the message names the daily log, where the details are.
    core->FAutoSync = false;
    core->OnFrame("enviar_vendas_retaguarda", "isto não é JSON");
    ASSERT_TRUE(view.Aguarda([&] { return !view.Mensagens().empty(); }));
    // The path is worked out from the manual clock, the same one the core was given, so both name
    // the same day's file.
    EXPECT_NE(view.Mensagens()[0].find(LogFilePath(clock.now()).string()), std::string::npos);
    // The worker may mark the panel row just after the message shows.
    EXPECT_TRUE(view.Aguarda([&] { return view.TemRow(7, true, "Problema na leitura do JSON de Retorno. Repita a Operação!"); }));
}

/// A store server that records what it is asked and never answers.
class ServidorMudo {
public:
    ServidorMudo()
    {
        m_server.SetBindAddress("127.0.0.1");
        m_server.SetPort(0);
        m_server.SetOnExecute([this](const net::PClientStruct &, const std::string &command, std::string &) {
            std::lock_guard lock{m_mutex};
            // Keeps just the name before the semicolon; without one, find gives npos and substr
            // keeps the whole text. The connection notice may stay in the list, since Conta looks
            // for one exact name.
            m_comandos.push_back(command.substr(0, command.find(';')));
        });
        m_server.Start();
    }
    // Stops the server before the members go, so the handler cannot touch a destroyed list. After
    // Para() this is a second Stop on the same server.
    ~ServidorMudo() { m_server.Stop(); }
    /// Stops: its clients' links drop.
    void Para() { m_server.Stop(); }
    std::uint16_t Port() const { return m_server.Port(); }
    int Conta(const std::string &comando) const
    {
        std::lock_guard lock{m_mutex};
        return static_cast<int>(std::count(m_comandos.begin(), m_comandos.end(), comando));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_comandos;
    net::TServer m_server;
};

class Loops : public AgentFixture {
protected:
    // The link is opened before any loop starts, so the first upload finds it ready and the
    // timings measured later are not mixed with connecting. An interval of 0 is used for the kind
    // of loop a test does not want.
    TLumaroCore &inicia(int tempoVendas, int tempoAlterados)
    {
        configura({}, tempoVendas, tempoAlterados, false);
        TLumaroSettings s = settings();
        s.portaServidor = servidor.Port();
        core = std::make_unique<TLumaroCore>(checkout.params(), s, clock, view);
        EXPECT_TRUE(core->CarregaConfiguracao());
        EXPECT_TRUE(core->ConectaServicoServidor("127.0.0.1", servidor.Port()));
        return *core;
    }
    /// Moves the clock and lets every sleeper take one more pass.
    void avanca(std::int64_t ms)
    {
        // Read before the clock moves: a sleeper may wake and sleep again before the next
        // statement, and a count taken later would already include that pass.
        const auto antes = clock.sleeps();
        clock.advanceMs(ms);
        aguardaSonos(antes + 2);
    }
    /// Waits (real time, bounded) until the sleepers have slept n times.
    void aguardaSonos(std::int64_t n)
    {
        // At most 500 * 10 ms, about 5 seconds, and it returns quietly if the count is not
        // reached, leaving the failure to the checks that follow. The closing 50 ms lets a pass
        // that has just been counted settle.
        for (int i = 0; i < 500 && clock.sleeps() < n; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
    }

    ServidorMudo servidor;
};

TEST_F(Loops, UploadGoesOutAfterTheIntervalOnceUntilAnsweredOrTimedOut)
{
    TLumaroCore &lumaro = inicia(5, 0);
    const auto antes = clock.sleeps();
    lumaro.StartAutoSync();
    aguardaSonos(antes + 1); // the loop's first pass is done
    EXPECT_TRUE(lumaro.FAutoSync);
    // One second short of the 5-minute interval, so nothing may have gone out. The next second
    // completes it.
    avanca(4 * 60'000 + 59'000);
    EXPECT_EQ(servidor.Conta("enviar_vendas_retaguarda"), 0);
    clock.advanceMs(1'000);
    ASSERT_TRUE(view.Aguarda([&] { return servidor.Conta("enviar_vendas_retaguarda") == 1; }, 5s)) << logText();
    // The server may record the command before the core has set its flag, so the flag is awaited
    // too.
    ASSERT_TRUE(view.Aguarda([&] { return lumaro.FProcessandoVendas.load(); }, 5s));

    // Pending: no second upload however long it takes, up to the time-out.
    avanca(6 * 60'000);
    avanca(3 * 60'000);
    EXPECT_EQ(servidor.Conta("enviar_vendas_retaguarda"), 1);
    EXPECT_TRUE(lumaro.FProcessandoVendas);

    // The server stays silent: at 10 minutes the request is given up.
    avanca(60'000);
    EXPECT_FALSE(lumaro.FProcessandoVendas);
    EXPECT_NE(logText().find("Envio de vendas sem resposta do servidor no tempo limite"), std::string::npos);
    EXPECT_TRUE(view.Rows().empty()); // automatic runs show no progress
}

TEST_F(Loops, StartingTheLoopsTwiceLeavesOnePerKind)
{
    TLumaroCore &lumaro = inicia(5, 7);
    Ticker ticker(clock, 10);
    lumaro.StartAutoSync();
    lumaro.StartAutoSync();
    // Two different intervals give one sales loop and one changed-load loop. Four here would mean
    // the second start left the first pair running.
    EXPECT_EQ(lumaro.LoopsVivos(), 2);
    // With the loops on, a manual run is turned down with its own text, not with the busy message.
    EXPECT_EQ(lumaro.CargaAlterados(), "A configuração atual não permite execução manual.");
    EXPECT_EQ(lumaro.EnviarVendas(), "A configuração atual não permite execução manual.");
}

// The link drops while a full load's answer is awaited: the request ends at
// once with its message, the window free again, instead of at the time-out.
TEST_F(Loops, ALinkThatDropsEndsTheAwaitedLoadAtOnce)
{
    TLumaroCore &lumaro = inicia(0, 0);
    ASSERT_EQ(lumaro.CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return servidor.Conta("atualizacao_completa") == 1; }, 10s));
    ASSERT_TRUE(view.Aguarda([&] { return lumaro.FProcessandoCargaCompleta.load(); }, 10s));
    servidor.Para();
    // Nothing in this test moves the manual clock, so the answer's time-out cannot be what clears
    // the flags; only the lost link can.
    ASSERT_TRUE(view.Aguarda([&] { return !lumaro.FProcessando && !lumaro.FProcessandoCargaCompleta; }, 10s));
    EXPECT_TRUE(view.TemMensagem("A conexão com o servidor caiu antes da resposta da carga.\r\n"
                                 " Nada foi aplicado no PDV: repita a carga."))
        << ::testing::PrintToString(view.Mensagens());
    EXPECT_TRUE(view.TemRow(3, true, "Conexão com o servidor perdida antes da resposta."));
    EXPECT_NE(logText().find("A conexão com o servidor caiu antes da resposta da carga."), std::string::npos);
    // Checks only that the busy refusal is gone. The server is still stopped, so this second load
    // is not expected to get an answer.
    EXPECT_EQ(lumaro.CargaCompleta().find("Aguarde"), std::string::npos); // free for the next one
}

} // namespace
} // namespace zel::lumaro::test

// Requests to the store server: the settings that name it and the back
// office, the command line, the reconnection.

#include "sync_agent/lumaro_settings.h"
#include "sync_agent/tests/lumaro_fixture.h"

#include "common/net/server.h"

#include <fstream>

namespace zel::lumaro::test {
namespace {

// Follows a request from the settings file to the line the store server receives. The settings
// test checks parsing, defaults and the back-office database string; the others point a
// TLumaroCore at a recording server on the loopback address and compare what arrives there with
// the messages, panel rows and flags left on the agent's side. The server can be stopped and
// started again on its port, which is how a missing link and its return are produced. Waiting
// inside the core runs on a manual clock, so tests that need time to pass move it themselves.
TEST(LumaroSettings, FileValuesAndTheBackOfficeString)
{
    testing::TempDir dir{"lumaro-ini"};
    EXPECT_EQ(TLumaroSettings::Load(dir.path()).portaServidor, 2517); // no file: the defaults
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before Load reads it. The text mixes CRLF and LF line ends and puts blanks around one equals
    // sign; the values must come out the same.
    std::ofstream(dir.path() / "Lumaro.ini") << "[Servidor]\r\nPorta = 2600\r\nTempoResposta=0\r\nEsperaConexao=abc\r\n"
                                                "[Retaguarda]\nPorta=3051\n";
    const TLumaroSettings s = TLumaroSettings::Load(dir.path());
    EXPECT_EQ(s.portaServidor, 2600);
    EXPECT_EQ(s.tempoRespostaMin, 1); // at least a minute
    EXPECT_EQ(s.esperaConexaoMs, 3000); // not a number: the default stays
    // Host and name are trimmed, and the configured port goes between them as host/port:name.
    EXPECT_EQ(s.BancoRetaguarda(" 10.0.0.5 ", " retaguarda "), "10.0.0.5/3051:retaguarda");
    // Without a configured port the slash part is left out altogether.
    EXPECT_EQ(TLumaroSettings{}.BancoRetaguarda("srv", "/dados/ret.fdb"), "srv:/dados/ret.fdb");
}

/// A store server that records the command lines it receives.
class ServidorGravador {
public:
    // The handler is set before Start, so no command can arrive without being recorded. Port 0
    // asks the system for a free port; the tests read the real one from Port().
    ServidorGravador()
    {
        m_server.SetBindAddress("127.0.0.1");
        m_server.SetPort(0);
        m_server.SetOnExecute([this](const net::PClientStruct &, const std::string &command, std::string &) {
            // Not a request. Recording it would put an extra line in front, and the tests that
            // expect the first request at index 0 would fail.
            if (command == "connected")
                return;
            std::lock_guard lock{m_mutex};
            m_linhas.push_back(command);
        });
        m_server.Start();
    }
    std::uint16_t Port() const { return m_server.Port(); }
    void Para() { m_server.Stop(); }
    /// Listens again on the same port.
    void Reinicia() { m_server.Start(); }
    // Returns a copy made under the lock, so a test can index it while the handler goes on adding
    // lines.
    std::vector<std::string> Linhas() const
    {
        std::lock_guard lock{m_mutex};
        return m_linhas;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_linhas;
    // Declared last and therefore destroyed first, while the list and the mutex its handler uses
    // still exist.
    net::TServer m_server;
};

class Requisicoes : public AgentFixture {
protected:
    // Loads the configuration but opens no link, so each test decides whether the first connection
    // comes from the request itself. Both automatic intervals are 0. The load is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    TLumaroCore &inicia()
    {
        configura({}, 0, 0, false);
        TLumaroSettings s = settings();
        s.portaServidor = servidor.Port();
        s.portaRetaguarda = 0;
        // Half a second instead of the default three, so the tests with the server stopped don't
        // wait long.
        s.esperaConexaoMs = 500;
        core = std::make_unique<TLumaroCore>(checkout.params(), s, clock, view);
        EXPECT_TRUE(core->CarregaConfiguracao());
        return *core;
    }
    ServidorGravador servidor;
};

TEST_F(Requisicoes, ARequestWithoutALinkConnectsOnceAndGoesOut)
{
    TLumaroCore &lumaro = inicia();
    ASSERT_FALSE(lumaro.Conectado());
    ASSERT_TRUE(lumaro.SendServerRequest("atualizacao_completa", "003"));
    ASSERT_TRUE(view.Aguarda([&] { return servidor.Linhas().size() == 1; }, 5s));
    EXPECT_EQ(servidor.Linhas()[0],
              R"(atualizacao_completa;{"CODPDV":"003","DBPATHSERVER":"127.0.0.1:retaguarda-falsa","CARGAEMPARTES":"T"})");
    // The recorder leaves the reply empty, so the load is still pending and both flags stay set.
    EXPECT_TRUE(lumaro.FProcessando);
    EXPECT_TRUE(lumaro.FProcessandoCargaCompleta);
    EXPECT_TRUE(view.TemRow(2, false, "Carga \"Completa\" Solicitada."));

    // The import names no point of sale.
    ASSERT_TRUE(lumaro.SendServerRequest("atualiza_pontovenda", ""));
    ASSERT_TRUE(view.Aguarda([&] { return servidor.Linhas().size() == 2; }, 5s));
    // CARGAEMPARTES goes only with the full load; this request carries just the two other fields.
    EXPECT_EQ(servidor.Linhas()[1],
              R"(atualiza_pontovenda;{"CODPDV":"","DBPATHSERVER":"127.0.0.1:retaguarda-falsa"})");
}

TEST_F(Requisicoes, AnUnreachableServerIsReportedForManualRequestsOnly)
{
    TLumaroCore &lumaro = inicia();
    // With the listener closed, the loopback address refuses the connection at once, which gives
    // the reason text checked below.
    servidor.Para();
    EXPECT_FALSE(lumaro.SendServerRequest("atualizacao_completa", "003"));
    // With the reason the link gave.
    EXPECT_TRUE(view.TemMensagem("Problemas de Conexão com o Serviço no Servidor (127.0.0.1). Verifique !!\r\n" +
                                 lumaro.MotivoSemConexao()));
    EXPECT_NE(lumaro.MotivoSemConexao().find("Connection refused"), std::string::npos) << lumaro.MotivoSemConexao();
    EXPECT_TRUE(view.TemRow(1, true, "Problemas de Conexão com o Servidor"));
    EXPECT_NE(logText().find("Problemas de Conexão com o Serviço no Servidor (127.0.0.1), carga "
                             "\"atualizacao_completa\"."),
              std::string::npos);

    // The same failure in automatic mode must still return false but add no message, so the count
    // is taken before the call and compared after it.
    lumaro.FAutoSync = true;
    const auto mensagens = view.Mensagens().size();
    EXPECT_FALSE(lumaro.SendServerRequest("enviar_vendas_retaguarda", "003"));
    EXPECT_EQ(view.Mensagens().size(), mensagens);
}

TEST_F(Requisicoes, AManualPassWaitsForTheLinkAndASecondClickIsRefusedMeanwhile)
{
    TLumaroCore &lumaro = inicia();
    servidor.Para();
    EXPECT_FALSE(lumaro.ConectaServicoServidor("127.0.0.1", servidor.Port())); // the link keeps trying
    Ticker ticker(clock, 10);
    // An empty string means the pass was accepted, not that it has finished: the work goes on in a
    // worker, counted by LoopsVivos.
    EXPECT_EQ(lumaro.CargaAlterados(), "");
    // The first pass is still waiting for the link: the click is refused,
    // not held until the link comes back.
    EXPECT_EQ(lumaro.CargaAlterados(), "Aguarde. Processando Dados de comunicação !!");
    EXPECT_TRUE(view.TemMensagem("Aguarde. Processando Dados de comunicação !!"));
    EXPECT_EQ(lumaro.LoopsVivos(), 1);

    // Only the accepted pass sends anything once the link is back. The refused click leaves no
    // second line and no second worker.
    servidor.Reinicia();
    ASSERT_TRUE(view.Aguarda([&] { return servidor.Linhas().size() == 1; }, 10s));
    EXPECT_EQ(servidor.Linhas()[0].substr(0, 22), "atualizacao_alterados;");
    ASSERT_TRUE(view.Aguarda([&] { return lumaro.LoopsVivos() == 0; }, 5s));
}

TEST_F(Requisicoes, AMissingBackOfficePathStopsTheRequest)
{
    TLumaroCore &lumaro = inicia();
    // Changed after the configuration was loaded, so the request has to notice the missing path
    // later than that. The link is opened first, so that a false result comes from the path and
    // not from the connection.
    checkout.connection().execute("UPDATE CONFIG SET PATHBANCOSERVER = NULL WHERE ATIVO = 'T'");
    ASSERT_TRUE(lumaro.ConectaServicoServidor("127.0.0.1", servidor.Port()));
    EXPECT_FALSE(lumaro.SendServerRequest("atualizacao_completa", "003"));
    EXPECT_TRUE(view.TemMensagem(
        "Caminho do Banco de Dados no servidor não informado. Verifique a configuração !!"));
    EXPECT_TRUE(servidor.Linhas().empty());
}

TEST_F(Requisicoes, AnAutomaticChangedLoadWaitsForARunningFullLoad)
{
    configura({}, 0, 5, false);
    TLumaroSettings s = settings();
    s.portaServidor = servidor.Port();
    core = std::make_unique<TLumaroCore>(checkout.params(), s, clock, view);
    ASSERT_TRUE(core->CarregaConfiguracao());
    ASSERT_TRUE(core->ConectaServicoServidor("127.0.0.1", servidor.Port()));
    // Set by hand to stand for a full load in progress; no such request was sent. The changed-load
    // interval is 5 minutes, so without the flag the loop would send during the minutes that
    // follow.
    core->FProcessandoCargaCompleta = true;
    core->StartAutoSync();
    {
        Ticker ticker(clock, 60'000); // minutes go by
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(servidor.Linhas().empty());
    core->FProcessandoCargaCompleta = false;
    // The interval counts again from the last wait: it goes out a full
    // interval later (each step stays short of the answer's time-out).
    for (int i = 0; i < 3 && servidor.Linhas().empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        clock.advanceMs(6 * 60'000);
        view.Aguarda([&] { return !servidor.Linhas().empty(); }, 1s);
    }
    ASSERT_FALSE(servidor.Linhas().empty());
    EXPECT_EQ(servidor.Linhas()[0].substr(0, 22), "atualizacao_alterados;");
    EXPECT_TRUE(core->FProcessandoAlt);
    EXPECT_TRUE(view.Rows().empty());
}

} // namespace
} // namespace zel::lumaro::test

// The real lumaro program and its window, offscreen.

#include "common/app/presence.h"
#include "common/db/checkout_schema.h"
#include "sync_agent/frm_config_pdv.h"
#include "sync_agent/lumaro_core.h"
#include "sync_agent/senha_suporte.h"
#include "sync_agent/tests/lumaro_fixture.h"
#include "testing/qt/dialog_driver.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QProcessEnvironment>

#include <csignal>
#include <fstream>
#include <functional>

namespace zel::lumaro::test {
namespace {

// Polls in real time on the steady clock, not the manual one. pred is tested before the deadline,
// so a condition that already holds passes even with a zero limit, and a failure can come one 20
// ms sleep after it. The sleep runs no Qt events, so use it for what other processes do (sockets,
// log files), not for what this thread's event loop must deliver.
bool esperaAte(const std::function<bool()> &pred, std::chrono::milliseconds limite = 20s)
{
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > fim)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs the agent as child processes over one temporary home, passed with --home, and one runtime
// folder. The destructor body ends the children before the members, and with them the folders, are
// destroyed.
class Programa : public ::testing::Test {
protected:
    Programa()
    {
        zel::testing::EnsureQtApplication();
        // Set in the test process too, so that its own presence::IsPresent calls use the same
        // runtime folder that inicia() gives the agents.
        setenv("ZEL_RUNTIME_DIR", runtime.path().c_str(), 1);
        std::filesystem::create_directories(home.path() / "DADOS");
        db::createCheckoutDatabase(home.path() / "DADOS" / "ZELOFF.FDB");
    }
    ~Programa() override
    {
        // Also reached when an ASSERT leaves a test early, so any agent may still be running here.
        // Each one is killed and awaited for up to 5 s before its folders go.
        for (auto &p : processos)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        unsetenv("ZEL_RUNTIME_DIR");
    }
    /// Starts an agent; `sessao` changes the environment it gets (another
    /// login's, say) after the test's own runtime folder is set.
    QProcess &inicia(const std::function<void(QProcessEnvironment &)> &sessao = {})
    {
        auto p = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEL_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (sessao)
            sessao(env);
        p->setProcessEnvironment(env);
        // The agent's stderr goes straight to the test's own output; its stdout stays in the
        // QProcess.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(ZEL_LUMARO_PROGRAM, {"-M", "--home", QString::fromStdString(home.path().string())});
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. Started means
        // only that the process exists: callers still wait for its presence before relying on it.
        EXPECT_TRUE(p->waitForStarted(5000));
        // Each process lives on the heap, so a reference returned earlier stays valid when a later
        // start makes the vector grow; tests keep using the first agent after starting a second.
        processos.push_back(std::move(p));
        return *processos.back();
    }
    // Joins every file of the home's Log folder, or gives an empty text while the folder doesn't
    // exist. Directory order is unspecified, so search the result for a phrase and don't rely on
    // which line comes first.
    std::string log()
    {
        std::string all;
        if (std::filesystem::exists(home.path() / "Log"))
            for (const auto &f : std::filesystem::directory_iterator(home.path() / "Log"))
                all += testing::readFile(f.path());
        return all;
    }

    testing::TempDir home{"lumaro-prog"};
    testing::TempDir runtime{"lumaro-run"};
    std::vector<std::unique_ptr<QProcess>> processos;
};

TEST_F(Programa, ASecondStartShowsTheFirstAndEndsAndAKilledOneBlocksNothing)
{
    QProcess &primeiro = inicia();
    ASSERT_TRUE(esperaAte([] { return presence::IsPresent(presence::kAgentWindow); }));

    QProcess &segundo = inicia();
    ASSERT_TRUE(segundo.waitForFinished(20000));
    EXPECT_EQ(segundo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(segundo.exitCode(), 0);
    // Polled, since the line need not be in the log yet when the second process has ended.
    EXPECT_TRUE(esperaAte([&] { return log().find("pediu para mostrar a janela") != std::string::npos; }));
    EXPECT_EQ(primeiro.state(), QProcess::Running);

    // kill -9 leaves the socket file behind: the next start takes over.
    primeiro.kill();
    ASSERT_TRUE(primeiro.waitForFinished(5000));
    // These two lines belong together: the file is still there, yet nobody is present. Presence
    // therefore can't be judged by the file's existence alone.
    EXPECT_TRUE(std::filesystem::exists(runtime.path() / presence::kAgentWindow));
    EXPECT_FALSE(presence::IsPresent(presence::kAgentWindow));
    QProcess &terceiro = inicia();
    ASSERT_TRUE(esperaAte([] { return presence::IsPresent(presence::kAgentWindow); }));
    // False here means the 300 ms ran out with the agent still up. Had it taken the leftover file
    // for a live agent, it would have ended like the second one.
    EXPECT_FALSE(terceiro.waitForFinished(300));

    // The third agent is still running, so exit code 2 also tells a rejected argument apart from
    // the 0 with which a second start ends.
    QProcess errado;
    errado.start(ZEL_LUMARO_PROGRAM, {"--ajuda"});
    ASSERT_TRUE(errado.waitForFinished(10000));
    EXPECT_EQ(errado.exitCode(), 2);
}

// An agent started from another session (cron, sudo, an SSH login: another
// runtime folder, or none) is the same checkout's second agent: the rule is
// one per home folder.
TEST_F(Programa, ASecondStartFromAnotherSessionOfTheSameHomeIsRefused)
{
    // ZEL_RUNTIME_DIR has to go, or all the agents would share the test's folder and the sessions
    // would not differ. An empty session removes XDG_RUNTIME_DIR altogether instead of setting it
    // to an empty text. The return type is spelled out because a lambda would otherwise deduce a
    // QProcess by value, which can't be copied.
    const auto startFromSession = [&](const std::string &session) -> QProcess & {
        return inicia([&](QProcessEnvironment &env) {
            env.remove("ZEL_RUNTIME_DIR");
            if (session.empty())
                env.remove("XDG_RUNTIME_DIR");
            else
                env.insert("XDG_RUNTIME_DIR", QString::fromStdString((runtime.path() / session).string()));
        });
    };
    std::filesystem::create_directories(runtime.path() / "sessao-a");
    QProcess &primeiro = startFromSession("sessao-a");
    // Up once it holds its presence socket, wherever its session put it.
    const auto socketHeld = [&] {
        for (const auto &top : {home.path(), runtime.path()})
            for (const auto &e : std::filesystem::recursive_directory_iterator(top))
                if (e.path().filename() == presence::kAgentWindow && e.is_socket())
                    return true;
        return false;
    };
    ASSERT_TRUE(esperaAte(socketHeld));
    // First a different runtime folder, then none; the first agent stays up through both rounds.
    for (const std::string session : {"sessao-b", ""}) {
        SCOPED_TRACE(session.empty() ? "no runtime folder" : session);
        if (!session.empty())
            std::filesystem::create_directories(runtime.path() / session);
        QProcess &segundo = startFromSession(session);
        ASSERT_TRUE(segundo.waitForFinished(20000)) << "a second agent runs beside the first";
        EXPECT_EQ(segundo.exitCode(), 0);
    }
    EXPECT_EQ(primeiro.state(), QProcess::Running);
}

// The database client takes SIGTERM and SIGINT on its first attachment;
// the agent still closes as by "Fechar", its threads awaited, and ends with
// success.
TEST_F(Programa, TermAndIntCloseTheAgentWithSuccess)
{
    // Both rounds use the same home and runtime folder, so the second agent comes up only if the
    // first let go of its presence when it closed.
    for (const auto sinal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sinal);
        QProcess &agente = inicia();
        ASSERT_TRUE(esperaAte([] { return presence::IsPresent(presence::kAgentWindow); }));
        ASSERT_EQ(::kill(static_cast<pid_t>(agente.processId()), sinal), 0);
        // Ended by its own close (exit 0 below), however busy the machine.
        ASSERT_TRUE(agente.waitForFinished(10000)) << "still running after the signal";
        // A process ended by the signal's default action would report CrashExit. NormalExit with
        // code 0 shows that the agent went through its own close.
        EXPECT_EQ(agente.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agente.exitCode(), 0);
        EXPECT_NE(log().find("Lumaro encerrado por sinal do sistema"), std::string::npos);
    }
}

// Runs the window inside the test process. The window brings its own core and the fixture's `core`
// stays null, so ~AgentFixture closes nothing: each test must close the window's core itself, with
// a Ticker running.
class Janela : public AgentFixture {
protected:
    Janela() { zel::testing::EnsureQtApplication(); }

    // Stands in for the system tray: counts the calls to Mostra, drops both callbacks and keeps
    // each notification as "title: text".
    struct TrayDeTeste : ITrayIcon {
        void Mostra(std::function<void()>, std::function<void()>) override { ++mostrado; }
        void Notifica(const QString &titulo, const QString &texto) override { notificacoes << titulo + ": " + texto; }
        int mostrado = 0;
        QStringList notificacoes;
    } tray;
};

// One version row and its expected outcome; mensagem is compared only when passa is false.
struct CasoVersao {
    const char *nome;
    const char *versao; // nullptr: no VERSAO row
    bool passa;
    const char *mensagem;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one Janela already has.
class VersaoPdv : public Janela, public ::testing::WithParamInterface<CasoVersao> {};

TEST_P(VersaoPdv, OnlyThisProgramsVersionStarts)
{
    const CasoVersao &caso = GetParam();
    auto &c = checkout.connection();
    c.execute("DELETE FROM VERSAO");
    if (caso.versao)
        c.execute("INSERT INTO VERSAO (ID, VERSAO) VALUES (5, ?)", db::Params{std::string(caso.versao)});
    c.execute("DELETE FROM CONFIG"); // not configured: the settings screen opens
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    zel::testing::DialogDriver driver;
    if (!caso.passa) {
        // Queued before FormShow(), which doesn't return until the message box is answered.
        driver.AnswerMessage(Qt::Key_Return);
    }
    EXPECT_EQ(janela.FormShow(), caso.passa);
    if (!caso.passa) {
        ASSERT_EQ(driver.Messages().size(), 1);
        // The dialog breaks long lines.
        EXPECT_EQ(driver.Messages()[0].simplified().toStdString(),
                  QString::fromUtf8(caso.mensagem).simplified().toStdString());
    }
    EXPECT_EQ(tray.mostrado, 1);
    if (caso.passa) {
        // isVisibleTo asks whether the screen would show if the window did, so the check holds
        // even with the window itself not shown.
        EXPECT_TRUE(janela.findChild<QWidget *>("telaConfig")->isVisibleTo(&janela));
    }
    Ticker ticker(clock, 1000); // the watchdog sleeps on the manual clock
    janela.Core().Encerrar();
}

INSTANTIATE_TEST_SUITE_P(
    Versoes, VersaoPdv,
    ::testing::Values(
        CasoVersao{"Igual", "25.06.01", true, ""},
        CasoVersao{"Outra", "25.05.02", false,
                   "Versão da base de dados 25.05.02 diferente da versão do executável 25.06.01. Verifique!"},
        CasoVersao{"SemLinha", nullptr, false,
                   "Versão da base de dados  diferente da versão do executável 25.06.01. Verifique!"}),
    [](const auto &info) { return std::string(info.param.nome); });

TEST_F(Janela, ManualLoadsWaitWhileTheCheckoutIsOpen)
{
    // No store: the path is a made-up name and no server runs, so the refusal has to come before
    // any load needs one.
    configura({}, 0, 0, false);
    presence::PresenceServer checkoutAberto(presence::kCheckoutWindow);
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    zel::testing::DialogDriver driver;
    // One answer for each of the two loads below; each call shows the text in a box and returns it
    // as well.
    driver.AnswerMessage(Qt::Key_Return);
    driver.AnswerMessage(Qt::Key_Return);
    EXPECT_EQ(janela.Core().CargaCompleta(), "O PDV está aberto. Feche-o para continuar !!");
    EXPECT_EQ(janela.Core().CargaAlterados(), "O PDV está aberto. Feche-o para continuar !!");
    ASSERT_EQ(driver.Messages().size(), 2);
    for (const QString &m : driver.Messages())
        EXPECT_EQ(m.simplified().toStdString(), "O PDV está aberto. Feche-o para continuar !!");
    EXPECT_FALSE(janela.Core().FProcessando);
    Ticker ticker(clock, 1000); // the watchdog sleeps on the manual clock
    janela.Core().Encerrar();
}

TEST_F(Janela, AFullLoadFromTheCommunicationScreen)
{
    // The order matters: configura() creates the back office that iniciaHalvex() serves, and
    // settings() takes the port and key from the running server.
    configura();
    iniciaHalvex();
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    ASSERT_TRUE(janela.Core().ConectaServicoServidor("127.0.0.1", halvex->port()));
    janela.show();
    zel::testing::DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return);
    janela.findChild<QPushButton *>("btnComunicacao")->click();
    ASSERT_TRUE(janela.findChild<QWidget *>("telaComunicacao")->isVisible());
    janela.findChild<QPushButton *>("btnCargaCompleta")->click();
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return driver.Pending() == 0; }, 20s));
    EXPECT_EQ(driver.Messages().value(0).simplified().toStdString(), "Carga concluída com sucesso !!");
    // The message box comes before the load's end, so the flag is awaited before the labels are
    // read.
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return !janela.Core().FProcessando; }));
    EXPECT_EQ(janela.findChild<QLabel *>("lblLinha8")->text().toStdString(), "Carga Finalizada.");
    EXPECT_TRUE(janela.findChild<QLabel *>("lblLinha7")->text().startsWith("Tempo de processamento: "));
    EXPECT_GT(conta("PRODUTO"), 0);

    // Notifications come from the workers' threads and reach the tray.
    std::thread worker([&] { janela.NotifyIntegrationError("falhou"); });
    // Wait first and join afterwards: join() would block this thread, whose event loop the
    // delivery to the tray may need.
    EXPECT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return !tray.notificacoes.isEmpty(); }));
    worker.join();
    EXPECT_EQ(tray.notificacoes, QStringList{"ZEL Tessik: falhou"});
    Ticker ticker(clock, 1000);
    janela.Core().Encerrar();
}

// What SIGTERM does (FecharSemPergunta) while the full load's worker has
// "Carga concluída com sucesso !!" on the screen: the window closes within
// 5 s. The worker hands its message over and goes on; it used to wait for
// the box, and the closing waited for the worker.
TEST_F(Janela, ClosingWithAWorkersMessageOpenEndsAtOnce)
{
    configura();
    iniciaHalvex();
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    ASSERT_TRUE(janela.Core().ConectaServicoServidor("127.0.0.1", halvex->port()));
    janela.show();
    bool encerrada = false;
    QObject::connect(&janela, &TfrmConfigPDV::Encerrado, [&] { encerrada = true; });
    zel::testing::DialogDriver driver;
    std::chrono::steady_clock::duration levou{};
    // Runs while the message box is open. The window is closed and timed first, and only then is
    // the box dismissed, so the time can't depend on someone answering it.
    driver.Expect("frmMsgBox", [&](QWidget *caixa) {
        // The worker has shown everything and lets go of its flags.
        zel::testing::DialogDriver::WaitUntil([&] { return !janela.Core().FProcessando; }, 20s);
        Ticker ticker(clock, 1000); // the watchdog sleeps on the manual clock
        const auto inicio = std::chrono::steady_clock::now();
        janela.FecharSemPergunta();
        levou = std::chrono::steady_clock::now() - inicio;
        QTest::keyClick(caixa, Qt::Key_Return);
    });
    janela.findChild<QPushButton *>("btnComunicacao")->click();
    janela.findChild<QPushButton *>("btnCargaCompleta")->click();
    ASSERT_TRUE(zel::testing::DialogDriver::WaitUntil([&] { return driver.Pending() == 0; }, 60s));
    EXPECT_TRUE(encerrada);
    EXPECT_LT(levou, 5s);
    EXPECT_GT(conta("PRODUTO"), 0);
}

TEST_F(Janela, TheSettingsScreenOpensOnlyBehindThePasswordOfTheDay)
{
    configura({}, 0, 0, false);
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    janela.findChild<QPushButton *>("btnComunicacao")->click();
    auto *telaConfig = janela.findChild<QWidget *>("telaConfig");
    const std::string senha = SupportPasswordOfTheDay(janela.Core().Settings().suporte);
    zel::testing::DialogDriver driver;
    // Leaves with Escape after typing, so this covers a prompt that is abandoned.
    driver.Expect("frmPedeSenha", [](QWidget *w) {
        zel::testing::DialogDriver::Type(w, "999");
        zel::testing::DialogDriver::Key(w, Qt::Key_Escape);
    });
    janela.findChild<QPushButton *>("btnConfigBanco")->click();
    // Checked without waiting: click() returns only after the prompt has been dealt with.
    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_FALSE(telaConfig->isVisible());

    driver.Expect("frmPedeSenha", [senha](QWidget *w) {
        zel::testing::DialogDriver::Type(w, QString::fromStdString(senha));
        zel::testing::DialogDriver::Key(w, Qt::Key_Return);
    });
    janela.findChild<QPushButton *>("btnConfigBanco")->click();
    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_TRUE(telaConfig->isVisible());
    Ticker ticker(clock, 1000);
    janela.Core().Encerrar();
}

TEST_F(Janela, TheCloseButtonHidesAndFecharEndsAfterTheQuestion)
{
    configura({}, 0, 0, false);
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    janela.close();
    EXPECT_TRUE(janela.Minimized());
    EXPECT_FALSE(janela.isVisible());
    janela.Mostrar();
    EXPECT_TRUE(janela.isVisible());

    // Busy: "No" to the question keeps it running.
    janela.Core().FProcessando = true;
    zel::testing::DialogDriver driver;
    driver.AnswerMessage(Qt::Key_Return); // the default button is No
    janela.Fechar();
    EXPECT_TRUE(janela.isVisible());
    EXPECT_EQ(driver.Pending(), 0);

    // Idle again. No answer is queued for the next Fechar(), so it has to finish without a
    // question.
    janela.Core().FProcessando = false;
    bool encerrado = false;
    QObject::connect(&janela, &TfrmConfigPDV::Encerrado, [&] { encerrado = true; });
    {
        Ticker ticker(clock, 1000); // the watchdog sleeps on the manual clock
        janela.Fechar();
    }
    EXPECT_TRUE(encerrado);
    EXPECT_FALSE(janela.isVisible());
}

} // namespace
} // namespace zel::lumaro::test

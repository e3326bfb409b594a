// The wizard, offscreen, with a view the test answers.

#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "db_updater/forms/frm_principal.h"
#include "testing/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace zel::db_updater;

// The one QApplication of the process. The static local is built on the first call and later calls
// return the same object, since Qt allows a single instance and needs it before any widget is
// made.
QApplication &aplicacao()
{
    // The platform is read while QApplication is constructed, so it has to be set before that. A
    // value already in the environment wins, which lets the tests run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps using argc and argv for as long as it lives, so they are static like it.
    // The count of 1 matches the one name before the closing null.
    static int argc = 1;
    static char nome[] = "frm_principal_test";
    static char *argv[] = {nome, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Answers from the test; the run's questions come from its own thread.
class TViewTeste : public IAtualizadorView {
public:
    bool resposta = true;
    bool Pergunta(const std::string &Texto) override
    {
        std::lock_guard lock{m_mutex};
        perguntas.push_back(Texto);
        return resposta;
    }
    void Informa(const std::string &Texto) override
    {
        std::lock_guard lock{m_mutex};
        mensagens.push_back(Texto);
    }
    void Erro(const std::string &Texto) override { erros.push_back(Texto); }
    std::optional<fs::path> EscolherArquivo(const std::string &filtro, const std::string &) override
    {
        // Recording the filter and returning nothing plays the user who closes the file dialog
        // without choosing.
        filtros.push_back(filtro);
        return std::nullopt;
    }
    void AbrirLog(const fs::path &arquivo) override { logsAbertos.push_back(arquivo); }

    std::vector<std::string> perguntas, mensagens, erros, filtros;
    std::vector<fs::path> logsAbertos;

private:
    std::mutex m_mutex;
};

class FrmPrincipalTest : public ::testing::Test {
protected:
    // Only the paths are set here. The data folder does not exist until criarBancos makes it, so a
    // test that skips that call runs with both databases missing.
    FrmPrincipalTest()
    {
        aplicacao();
        m_cfg.pastaDados = m_dir / "DADOS";
        m_cfg.pastaPrograma = m_dir.path();
    }
    void criarBancos()
    {
        fs::create_directories(m_cfg.pastaDados);
        // Each connection is closed at once, so the test holds neither database open when the run
        // begins.
        zel::db::createCheckoutDatabase(m_cfg.ArquivoOrigem()).close();
        zel::db::createCheckoutDatabase(m_cfg.ArquivoDestino()).close();
    }
    static QAbstractButton *botao(TfrmPrincipal &w, QWizard::WizardButton b) { return w.button(b); }
    // Through Step0 to Step3 and a run, as the user would.
    void executar(TfrmPrincipal &w)
    {
        w.show();
        // A failed ASSERT returns from executar only, not from the test that called it, which is
        // why the callers check the page again.
        ASSERT_EQ(w.currentPage()->objectName(), "Step0");
        botao(w, QWizard::NextButton)->click();
        ASSERT_EQ(w.currentPage()->objectName(), "Step3");
        EXPECT_FALSE(botao(w, QWizard::NextButton)->isEnabled());
        w.findChild<QPushButton *>("btnIniciarAtualizacao")->click();
        // qWaitFor handles events while it waits, so the form can go on reacting to the run. Not
        // running is not enough as an end: either the page has moved on from Step3 or an error was
        // recorded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !w.Executando() && (w.currentId() != TfrmPrincipal::Step3 || !m_view.erros.empty()); },
            30000));
    }

    zel::testing::TempDir m_dir;
    TConfiguracao m_cfg;
    TViewTeste m_view;
};

TEST_F(FrmPrincipalTest, RunsFromWelcomeToFinishAndOpensTheLogOnlyWhenChecked)
{
    criarBancos();
    // The second pass runs on the databases the first has already updated, and the view is shared
    // by both, so its lists are emptied before each run.
    for (bool visualizar : {true, false}) {
        TfrmPrincipal w{m_cfg, m_view};
        m_view.perguntas.clear();
        m_view.mensagens.clear();
        m_view.logsAbertos.clear();
        executar(w);
        ASSERT_TRUE(m_view.erros.empty()) << m_view.erros[0];
        EXPECT_EQ(m_view.perguntas, std::vector<std::string>{"Confirma Atualizar esta Base ?"});
        ASSERT_EQ(w.currentPage()->objectName(), "Finish");
        EXPECT_EQ(m_view.mensagens, std::vector<std::string>{"Atualização Finalizada !!!"});
        QAbstractButton *concluir = botao(w, QWizard::FinishButton);
        EXPECT_EQ(concluir->text(), "&Concluir");
        EXPECT_TRUE(concluir->isVisible());
        EXPECT_FALSE(botao(w, QWizard::CancelButton)->isVisible());
        // The page names the file the run wrote.
        const fs::path log = w.Resultado().arquivoLog;
        EXPECT_TRUE(fs::exists(log));
        EXPECT_TRUE(w.findChild<QLabel *>("lblLog")->text().contains(QString::fromStdString(log.string())));
        EXPECT_TRUE(w.findChild<QLabel *>("lblArquivoLog")->text().contains(QString::fromStdString(log.filename().string())));

        w.findChild<QCheckBox *>("vVisualizarLog")->setChecked(visualizar);
        concluir->click();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(m_view.logsAbertos, visualizar ? std::vector<fs::path>{log} : std::vector<fs::path>{});
    }
}

TEST_F(FrmPrincipalTest, ARunWithErrorsEndsOnFinishWithTheCountAndWithoutTheVersion)
{
    criarBancos();
    {
        zel::db::ConnectionParams p;
        p.database = m_cfg.ArquivoOrigem().string();
        auto origem = zel::db::Connection::open(p);
        // The source gets a column on a domain the target lacks, so adding that column is the one
        // command that fails. The block closes the connection before the run.
        origem.executeRaw("CREATE DOMAIN D_PONTOS AS INTEGER");
        origem.executeRaw("ALTER TABLE CLIENTE ADD PONTOS D_PONTOS");
    }
    TfrmPrincipal w{m_cfg, m_view};
    executar(w);
    ASSERT_EQ(w.currentPage()->objectName(), "Finish");
    EXPECT_EQ(w.Resultado().erros, 1);
    EXPECT_EQ(w.findChild<QLabel *>("vErrors")->text(), "1 errors");
    EXPECT_TRUE(w.findChild<QLabel *>("lblResultado")->text().contains("1 erro(s)"));
    EXPECT_TRUE(w.findChild<QLabel *>("lblResultado")->text().contains("não foi gravada"));
    ASSERT_EQ(m_view.mensagens.size(), 1u);
    EXPECT_NE(m_view.mensagens[0], "Atualização Finalizada !!!");
    EXPECT_NE(m_view.mensagens[0].find("não foi gravada"), std::string::npos) << m_view.mensagens[0];
}

TEST_F(FrmPrincipalTest, CancelAsksBeforeLeaving)
{
    TfrmPrincipal w{m_cfg, m_view};
    w.show();
    m_view.resposta = false;
    botao(w, QWizard::CancelButton)->click();
    // Checked before the second click, which adds another question to the same list.
    EXPECT_EQ(m_view.perguntas, std::vector<std::string>{"Confirma sair do ZEL atualizador ?"});
    EXPECT_TRUE(w.isVisible());
    m_view.resposta = true;
    botao(w, QWizard::CancelButton)->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
}

TEST_F(FrmPrincipalTest, MissingFilesAreAskedForAndACancelledChoiceEndsInAnErrorOnTheSamePage)
{
    TfrmPrincipal w{m_cfg, m_view};
    executar(w);
    // The source is asked for first, and cancelling that choice does not stop the question for the
    // target.
    EXPECT_EQ(m_view.filtros,
              (std::vector<std::string>{"Selecionar O Dollar($) (*.GDB,*.FDB)|*.GDB;*.FDB|Todos os arquivos (*.*)|*.*",
                                        "Selecionar Base Tessik (*.GDB,*.FDB)|*.GDB;*.FDB|Todos os arquivos (*.*)|*.*"}));
    // Asserted again in the test's own body, because a timeout inside executar would not stop this
    // test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Executando() && !m_view.erros.empty(); }, 30000));
    EXPECT_EQ(w.currentPage()->objectName(), "Step3");
    EXPECT_FALSE(botao(w, QWizard::NextButton)->isEnabled());
    // The start button is usable again after the error, so the user can try once more without
    // leaving the page.
    EXPECT_TRUE(w.findChild<QPushButton *>("btnIniciarAtualizacao")->isEnabled());
    EXPECT_TRUE(m_view.mensagens.empty());
}

} // namespace

// The settings screen end to end through the window (offscreen): the real
// store server over back offices on the private Firebird server, the
// checkout's database, clicks on the form's own buttons.

#include "sync_agent/frm_config_pdv.h"
#include "sync_agent/lumaro_core.h"
#include "sync_agent/senha_suporte.h"
#include "sync_agent/tests/lumaro_fixture.h"
#include "testing/loopback_port.h"
#include "testing/qt/dialog_driver.h"
#include "testing/tcp_relay.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace zel::lumaro::test {
namespace {

using zel::testing::DialogDriver;

class JanelaConfig : public AgentFixture {
protected:
    JanelaConfig() { zel::testing::EnsureQtApplication(); }
    ~JanelaConfig() override
    {
        // Ended even after a failed assertion: the watchdog and the loops
        // sleep on the manual clock.
        Ticker ticker(clock, 1000);
        janela.reset();
    }

    TfrmConfigPDV &criaJanela()
    {
        janela = std::make_unique<TfrmConfigPDV>(checkout.params(), comLogin(), clock, tray);
        return *janela;
    }

    struct TrayDeTeste : ITrayIcon {
        void Mostra(std::function<void()>, std::function<void()>) override {}
        void Notifica(const QString &, const QString &) override {}
    } tray;

    /// The agent's own back-office login: the private server's account.
    TLumaroSettings comLogin()
    {
        TLumaroSettings s = settings();
        s.usuarioRetaguarda = "SYSDBA";
        s.senhaRetaguarda = privateServer().password();
        return s;
    }

    /// Starts the window as the program does and opens the settings screen
    /// behind the password of the day.
    void abre(TfrmConfigPDV &janela)
    {
        ASSERT_TRUE(janela.FormShow());
        janela.show();
        // The link to the store server is made in the background.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return janela.centralWidget()->isEnabled(); }, 10s));
        const std::string senha = SupportPasswordOfTheDay(janela.Core().Settings().suporte);
        DialogDriver driver;
        driver.Expect("frmPedeSenha", [senha](QWidget *w) {
            DialogDriver::Type(w, QString::fromStdString(senha));
            DialogDriver::Key(w, Qt::Key_Return);
        });
        botao(janela, "btnConfigBanco")->click();
        ASSERT_EQ(driver.Pending(), 0);
        ASSERT_TRUE(janela.findChild<QWidget *>("telaConfig")->isVisible());
    }

    static QPushButton *botao(TfrmConfigPDV &janela, const char *nome) { return janela.findChild<QPushButton *>(nome); }
    static QLineEdit *campo(TfrmConfigPDV &janela, const char *nome) { return janela.findChild<QLineEdit *>(nome); }

    /// Clicks the import and waits until its answer is applied and the
    /// button is enabled again; answers the closing message.
    std::string importa(TfrmConfigPDV &janela)
    {
        DialogDriver driver;
        driver.AnswerMessage(Qt::Key_Return);
        QPushButton *importar = botao(janela, "btnImportarPDV");
        importar->click();
        EXPECT_TRUE(DialogDriver::WaitUntil(
            [&] { return driver.Pending() == 0 && importar->isEnabled() && !janela.Core().FProcessando; }, 30s))
            << logText();
        return driver.Messages().value(0).simplified().toStdString();
    }

    std::string pontoVenda(const std::string &codigo, const char *coluna)
    {
        const auto r = checkout.connection().execute(std::string("SELECT ") + coluna +
                                                         " FROM PONTOVENDA WHERE CODIGO = ?",
                                                     db::Params{codigo});
        if (r.empty())
            return "<none>";
        return r.value(std::size_t{0}).isNull() ? "<null>" : r.value(std::size_t{0}).asString();
    }

    std::unique_ptr<TfrmConfigPDV> janela;
};

TEST_F(JanelaConfig, TheImportBringsThePointsOfSaleAndFollowsAChangedAddress)
{
    configura();
    iniciaHalvex(zel::testing::freeLoopbackPort());
    checkout.connection().execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO) VALUES (1, 7, 'P9', 2.5)");
    TfrmConfigPDV &janela = criaJanela();
    abre(janela);
    ASSERT_TRUE(janela.Core().Conectado());

    EXPECT_EQ(importa(janela), "Carga concluída com sucesso !!");
    // Today by the agent's clock, on every point of sale of the back office.
    for (const char *codigo : {"003", "004"}) {
        EXPECT_EQ(pontoVenda(codigo, "DATACARGACOMPLETA"), "2026-12-18") << codigo;
    }
    EXPECT_EQ(pontoVenda("004", "DESCRICAO"), "PDV 4");
    EXPECT_EQ(conta("PROMOCAOITEM"), 1);

    // A second store: its store server on 127.0.0.2 (the same port) over a
    // back office of its own, which the database server serves there too.
    BackOffice outra;
    paraOCheckout(outra);
    outra.connect().execute("INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO) "
                            "VALUES (1, '077', 1, 'PDV segunda loja')");
    zel::testing::TcpRelay banco("127.0.0.2", privateServer().port(), privateServer().port());
    auto s = halvex::test::settingsFor({"127.0.0.2/" + std::to_string(banco.port()) + ":" + outra.alias()});
    s.endereco = "127.0.0.2";
    s.porta = halvex->port();
    halvex::test::RunningHalvex segunda(s);

    campo(janela, "edtIpServer")->setText("127.0.0.2");
    campo(janela, "edtPathBanco")->setText(QString::fromStdString(outra.alias()));
    botao(janela, "btnBancoTeste")->click();
    EXPECT_TRUE(botao(janela, "btnBancoTeste")->property("conectado").toBool()) << logText();
    EXPECT_EQ(importa(janela), "Carga concluída com sucesso !!");
    EXPECT_EQ(pontoVenda("077", "DESCRICAO"), "PDV segunda loja");
    EXPECT_EQ(janela.Core().Host(), "127.0.0.2");
    EXPECT_EQ(conta("PROMOCAOITEM"), 1);
}

TEST_F(JanelaConfig, SavesFromTheFormStoreItAndLeaveOneLoopOfEachKind)
{
    // Both loops: uploads every 5 minutes, changed-only loads every 7.
    configura({}, 5, 7);
    iniciaHalvex();
    std::atomic<int> envios{0}, alterados{0};
    halvex->module().SetGravaVendasRetaguarda(
        [&](halvex::THalvexModule &m, const std::string &payload, const net::PClientStruct &client,
            const std::string &db, const std::string &pdvDeOutro) {
            ++envios;
            halvex::GravaVendasRetaguarda(m, payload, client, db, pdvDeOutro);
        });
    halvex->module().SetAntesDeLimparFlags([&](const std::string &) { ++alterados; });
    TfrmConfigPDV &janela = criaJanela();
    abre(janela);

    {
        // The clock moves on the window's own thread: a Save that held that
        // thread while the old loops end (they sleep on this clock) would
        // never return.
        QTimer relogio;
        QObject::connect(&relogio, &QTimer::timeout, [&] { clock.advanceMs(100); });
        relogio.start(5);
        auto salva = [&] {
            DialogDriver driver;
            driver.AnswerMessage(Qt::Key_Return);
            botao(janela, "btnSalvarConfigPDV")->click();
            EXPECT_TRUE(DialogDriver::WaitUntil([&] { return driver.Pending() == 0; }, 20s));
            return driver.Messages().value(0).simplified().toStdString();
        };
        // "Toledo" and the NFC-e number alone; "12a" first, refused with nothing saved.
        auto *modelo = janela.findChild<QComboBox *>("cbBalancaModelo");
        auto *sobrepor = janela.findChild<QCheckBox *>("chbUltNumAlterado");
        modelo->setCurrentText("Toledo");
        sobrepor->setChecked(true);
        campo(janela, "edtUltNumNFCe")->setText("12a");
        campo(janela, "edtUltNumPreVenda")->clear();
        EXPECT_EQ(salva(), "Último número inválido. Informe apenas números !!");
        EXPECT_EQ(pontoVenda("003", "BALANCAMODELO"), "<null>");
        EXPECT_EQ(pontoVenda("003", "ULTIMONUMEROALTERADO"), "<null>");

        campo(janela, "edtUltNumNFCe")->setText("1520");
        EXPECT_EQ(salva(), "Ponto de Venda Configurado com Sucesso !!");
        EXPECT_EQ(pontoVenda("003", "BALANCAMODELO"), "3");
        EXPECT_EQ(pontoVenda("003", "ULTIMONUMERO"), "1520");
        EXPECT_EQ(pontoVenda("003", "ULTIMONUMERO2"), "<null>");
        EXPECT_EQ(pontoVenda("003", "ULTIMONUMEROALTERADO"), "T");
        EXPECT_FALSE(sobrepor->isChecked());
        EXPECT_EQ(modelo->currentText().toStdString(), "Toledo"); // read back from the row

        EXPECT_EQ(salva(), "Ponto de Venda Configurado com Sucesso !!");
        EXPECT_EQ(pontoVenda("003", "ULTIMONUMEROALTERADO"), "F");
    }
    EXPECT_EQ(janela.Core().LoopsVivos(), 2);
    EXPECT_EQ(envios + alterados, 0);

    // Eight minutes: one upload and one changed-only load, not two of each.
    for (int minuto = 0; minuto < 8; ++minuto) {
        clock.advanceMs(60'000);
        DialogDriver::WaitUntil([] { return false; }, 30ms);
    }
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return envios == 1 && alterados == 1; }, 10s))
        << envios << " uploads, " << alterados << " changed-only loads";
    DialogDriver::WaitUntil([] { return false; }, 300ms);
    EXPECT_EQ(envios, 1);
    EXPECT_EQ(alterados, 1);
}

TEST_F(JanelaConfig, TheSearchListDropsBelowTheFieldAndTheKeysMoveBetweenTheFields)
{
    configura();
    auto &c = checkout.connection();
    c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (2, '12', 'Caixa doze')");
    for (int i = 0; i < 12; ++i)
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (?, ?, ?)",
                  db::Params{20 + i, "L" + std::to_string(100 + i), "LOJA " + std::to_string(i)});
    TfrmConfigPDV &janela = criaJanela();
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    const std::string senha = SupportPasswordOfTheDay(janela.Core().Settings().suporte);
    {
        DialogDriver driver;
        driver.Expect("frmPedeSenha", [senha](QWidget *w) {
            DialogDriver::Type(w, QString::fromStdString(senha));
            DialogDriver::Key(w, Qt::Key_Return);
        });
        botao(janela, "btnConfigBanco")->click();
    }
    // Focus moves need an active window.
    QApplication::setActiveWindow(&janela);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return janela.isActiveWindow(); }));
    QLineEdit *codigo = campo(janela, "edtIdPontoVenda");
    auto *lista = janela.findChild<QListWidget *>("lvPesPontoVenda");
    auto *descricao = janela.findChild<QLabel *>("lblDescricaoPontoVenda");
    std::vector<int> alturas;
    QObject::connect(janela.findChild<QPropertyAnimation *>("animationPesPontoVenda"),
                     &QVariantAnimation::valueChanged, [&](const QVariant &v) { alturas.push_back(v.toSize().height()); });
    auto foco = [&] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; };
    codigo->setFocus();
    codigo->clear();

    // "12" is found at once: its description, and no list left open.
    DialogDriver::Type(&janela, "12");
    EXPECT_EQ(descricao->text().toStdString(), "Caixa doze");
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !lista->isVisible(); }));

    // "LOJ": at most ten rows in a list that grows to its height below the field.
    codigo->clear();
    alturas.clear();
    DialogDriver::Type(&janela, "LOJ");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return lista->isVisible() && lista->height() == 60; }));
    EXPECT_EQ(lista->count(), 10);
    EXPECT_GE(lista->y(), codigo->geometry().bottom());
    EXPECT_TRUE(std::any_of(alturas.begin(), alturas.end(), [](int h) { return h > 0 && h < 60; }))
        << "the list did not grow";

    // Down picks the first row, Enter takes it; the list goes.
    DialogDriver::Key(&janela, Qt::Key_Down);
    EXPECT_EQ(foco(), "lvPesPontoVenda");
    DialogDriver::Key(&janela, Qt::Key_Return);
    EXPECT_EQ(codigo->text().toStdString(), "L100");
    EXPECT_EQ(descricao->text().toStdString(), "LOJA 0");
    EXPECT_EQ(foco(), "edtIdPontoVenda");
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !lista->isVisible(); }));

    // An emptied field closes an open list.
    codigo->clear();
    DialogDriver::Type(&janela, "L");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return lista->height() == 60; }));
    DialogDriver::Key(&janela, Qt::Key_Backspace);
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !lista->isVisible(); }));

    // Esc goes back through the path to the address, Enter forward again;
    // Enter in the drawer printer goes to the path.
    const std::pair<int, const char *> passos[] = {
        {Qt::Key_Escape, "edtPathBanco"}, {Qt::Key_Escape, "edtIpServer"}, {Qt::Key_Return, "edtPathBanco"},
        {Qt::Key_Return, "edtIdPontoVenda"}};
    for (const auto &[tecla, destino] : passos) {
        DialogDriver::Key(&janela, tecla);
        EXPECT_EQ(foco(), destino);
    }
    campo(janela, "edtImpressora")->setFocus();
    DialogDriver::Key(&janela, Qt::Key_Return);
    EXPECT_EQ(foco(), "edtPathBanco");

    // A good test turns the button green; leaving the path makes it neutral.
    campo(janela, "edtIpServer")->setText("127.0.0.1");
    campo(janela, "edtPathBanco")->setText(QString::fromStdString(bo->alias()));
    campo(janela, "edtPathBanco")->setFocus();
    botao(janela, "btnBancoTeste")->click();
    EXPECT_TRUE(botao(janela, "btnBancoTeste")->property("conectado").toBool());
    EXPECT_FALSE(botao(janela, "btnBancoTeste")->styleSheet().isEmpty());
    DialogDriver::Key(&janela, Qt::Key_Return);
    EXPECT_EQ(foco(), "edtIdPontoVenda");
    EXPECT_TRUE(botao(janela, "btnBancoTeste")->styleSheet().isEmpty());
}

// A sale of the point of sale still unsent: Save keeps the point of sale and
// says what waits and what to do. With ZEL_TELA_MUDANCA naming a PNG file the
// screen is kept there as the message shows it (under Xvfb, for people to
// look at each screen size).
TEST_F(JanelaConfig, AMoveWithASaleUnsentIsRefusedOnTheScreenSayingWhatWaits)
{
    configura();
    auto &c = checkout.connection();
    c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, DESCRICAO) VALUES (2, '013', 'Outro caixa')");
    c.execute("INSERT INTO MOVIMENTO (ID, STATUS, INTEGRADO, PONTOVENDAID, VALORLIQUIDO) VALUES (1, 'F', 'F', 1, 10)");
    TfrmConfigPDV &janela = criaJanela();
    abre(janela);
    janela.showMaximized();
    campo(janela, "edtIdPontoVenda")->setText("013");
    DialogDriver driver;
    driver.Expect("frmMsgBox", [](QWidget *w) {
        if (const QByteArray arquivo = qgetenv("ZEL_TELA_MUDANCA"); !arquivo.isEmpty()) {
            DialogDriver::WaitUntil([] { return false; }, 500ms);
            w->screen()->grabWindow(0).save(QString::fromLocal8Bit(arquivo));
        }
    });
    driver.AnswerMessage(Qt::Key_Return);
    botao(janela, "btnSalvarConfigPDV")->click();
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return driver.Pending() == 0; }, 20s));
    const std::string texto = driver.Messages().value(0).simplified().toStdString();
    EXPECT_EQ(texto.rfind("O ponto de venda, o servidor e o banco da retaguarda deste PDV não podem mudar agora: há 1"
                          " venda(s) do ponto de venda 003 ainda não enviada(s) à retaguarda",
                          0),
              0u)
        << texto;
    EXPECT_EQ(conta("CONFIG", "PONTOVENDAID = 1"), 1);
}

} // namespace
} // namespace zel::lumaro::test

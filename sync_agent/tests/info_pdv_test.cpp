// The point-of-sale information screen and its certificate, with the test
// certificates.

#include "common/entities/ponto_venda.h"
#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "common/util/datetime.h"
#include "sync_agent/dados_certificado.h"
#include "sync_agent/frm_config_pdv.h"
#include "sync_agent/lumaro_core.h"
#include "sync_agent/tela_info_pdv.h"
#include "sync_agent/tests/lumaro_fixture.h"
#include "testing/qt/dialog_driver.h"
#include "testing/run_program.h"
#include "testing/test_certificates.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <fstream>

namespace zel::lumaro::test {
namespace {

// Binary mode keeps the bytes of a PFX unchanged on platforms that translate line ends. A file
// that cannot be opened gives an empty string, not an error.
std::string lerArquivo(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What `openssl x509 -noout -serial` prints, without "serial=".
std::string serialOpenssl(const std::filesystem::path &pem)
{
    const auto r = zel::testing::runProgram({"openssl", "x509", "-noout", "-serial", "-in", pem.string()});
    std::string s = r.output;
    // "serial=0A1B" becomes "0A1B". Without an '=' find() returns npos, npos + 1 wraps to 0 and
    // the whole output is kept, so an openssl error message shows up in the failed comparison.
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The tests store a certificate in the checkout's database, open the real window offscreen and
// read its labels by object name. Expected serials and dates come from the openssl program reading
// the PEM, so they do not depend on the code under test.
class InfoPdv : public AgentFixture {
protected:
    // Qt needs its application object before the first widget is built.
    InfoPdv() { zel::testing::EnsureQtApplication(); }

    /// Point of sale "003" with a certificate as the loads store it: the
    /// column's bytes are the Base64 of the PFX's Base64 text (the back
    /// office's text, with its line breaks), the password scrambled.
    void comCertificado(const std::filesystem::path &pfx, const std::string &senha)
    {
        // The code is set before Open so that the record for "003" is the one changed; nothing is
        // stored until Post.
        entities::TPontoVenda pv(&checkout.connection());
        pv.Codigo.SetValue("003");
        pv.Open();
        // Two layers of Base64, with blanks before and a line break after the inner text. The
        // screen must decode twice and tolerate that white space to reach the PFX.
        const std::string texto = EncodeBase64("  " + EncodeBase64(lerArquivo(pfx)) + "\r\n");
        pv.FilialCertificadoDigitalPfx.SetValue(TBytes(texto.begin(), texto.end()));
        pv.FilialSenhaCertificado.SetValue(CriptSenha(senha));
        pv.CodigoToken.SetValue("ABCDEF123456");
        pv.NumeroToken.SetValue(2);
        pv.Post();
    }

    // Stands in for the tray icon the window requires and drops both callbacks and notifications.
    // As a member of the fixture it outlives the windows, which are locals of the tests.
    struct TrayDeTeste : ITrayIcon {
        void Mostra(std::function<void()>, std::function<void()>) override {}
        void Notifica(const QString &, const QString &) override {}
    } tray;
};

TEST_F(InfoPdv, ShowsTheCertificateAndItsExpiryColour)
{
    configura("SERIE = '1', FILIALRAZAOSOCIAL = 'ZEL COMERCIO LTDA'", 0, 0, false);
    const auto &certs = zel::testing::testCertificates();
    // Each PFX is paired with the PEM of the same certificate: the window reads the first, openssl
    // the second.
    const struct {
        std::filesystem::path pfx, pem;
        const char *cor;
    } casos[] = {
        {certs.storePfx, certs.storePem, "color: black;"},
        {certs.expiredPfx, certs.expiredPem, "color: red;"},
    };
    // Each pass overwrites the certificate on the same row and builds a new window, so nothing
    // shown in the valid case can carry over to the expired one.
    for (const auto &c : casos) {
        comCertificado(c.pfx, certs.password);
        TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
        ASSERT_TRUE(janela.Core().CarregaConfiguracao());
        janela.show();
        janela.findChild<QPushButton *>("btnConfigPDV")->click();
        auto *tela = janela.findChild<QWidget *>("telaPdv");
        // An assertion, since the labels say nothing useful if the page did not open.
        ASSERT_TRUE(tela->isVisible()) << c.pfx;
        EXPECT_EQ(janela.findChild<QLabel *>("lblCertEmitidoPara")->text().toStdString(), certs.storeName);
        EXPECT_EQ(janela.findChild<QLabel *>("lblCertNumeroSerie")->text().toStdString(), serialOpenssl(c.pem));
        EXPECT_EQ(janela.findChild<QLabel *>("lblCertValidade")->styleSheet().toStdString(), c.cor) << c.pfx;
        // Ten characters is the length of a dd/mm/yyyy date; the exact day is checked in the full
        // load test.
        EXPECT_EQ(janela.findChild<QLabel *>("lblCertValidade")->text().size(), 10);
        // Only the CSC's last four characters are shown.
        EXPECT_EQ(janela.findChild<QLabel *>("lblTokenNFCe")->text().toStdString(), "2 - ****3456");
        EXPECT_EQ(janela.findChild<QLabel *>("lblCodigoDescricaoPDV")->text().toStdString(), "003 - PDV local");
        EXPECT_EQ(janela.findChild<QLabel *>("lblContaCaixa")->text().toStdString(), kSemDados);

        auto *filial = janela.findChild<QPushButton *>("btnConfigPDVDadosFilial");
        // The button is a toggle: the first click shows the branch panel and turns the caption
        // into the way back, the second restores the caption.
        EXPECT_FALSE(janela.findChild<QWidget *>("pnlDadosFilial")->isVisible());
        filial->click();
        EXPECT_TRUE(janela.findChild<QWidget *>("pnlDadosFilial")->isVisible());
        EXPECT_EQ(filial->text(), "<- Dados PDV");
        EXPECT_EQ(janela.findChild<QLabel *>("lblFILIALRAZAOSOCIAL")->text(), "ZEL COMERCIO LTDA");
        filial->click();
        EXPECT_EQ(filial->text(), "Dados Filial ->");
        // The core's loops sleep on the test's manual clock, so Encerrar() needs the Ticker to
        // move it or they would not wake to end. Declared after the window, the Ticker is also
        // destroyed before it.
        Ticker ticker(clock, 1000);
        janela.Core().Encerrar();
    }
}

// The branch's certificate as the back office holds it (the PFX as Base64
// text), brought by a full load through the store server: the screen shows
// its holder, expiry and serial.
TEST_F(InfoPdv, TheCertificateAFullLoadBroughtIsShown)
{
    configura("SERIE = '1'");
    const auto &certs = zel::testing::testCertificates();
    // Here the PFX is encoded once, as the back office keeps it; the load has to bring it into the
    // form the screen reads. Without a WHERE, every branch gets this certificate.
    bo->connect().execute("UPDATE GFILIAL SET CERTIFICADOPFX = ?, SENHACERTIFICADO = ?",
                          db::Params{EncodeBase64(lerArquivo(certs.storePfx)), CriptSenha(certs.password)});
    iniciaHalvex();
    // An empty result only means that the load was started. It finishes in the background, hence
    // the wait for the closing message and then for FProcessando to clear.
    ASSERT_EQ(criaCore().CargaCompleta(), "");
    ASSERT_TRUE(view.Aguarda([&] { return view.TemMensagem("Carga concluída com sucesso !!"); }));
    ASSERT_TRUE(view.Aguarda([&] { return !core->FProcessando; }));
    // The core that ran the load is ended before the window brings up its own on the same checkout
    // database.
    encerra();

    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    janela.findChild<QPushButton *>("btnConfigPDV")->click();
    ASSERT_TRUE(janela.findChild<QWidget *>("telaPdv")->isVisible());
    EXPECT_EQ(janela.findChild<QLabel *>("lblCertEmitidoPara")->text().toStdString(), certs.storeName);
    EXPECT_EQ(janela.findChild<QLabel *>("lblCertNumeroSerie")->text().toStdString(), serialOpenssl(certs.storePem));
    const auto fim = zel::testing::runProgram({"openssl", "x509", "-noout", "-enddate", "-dateopt", "iso_8601",
                                               "-in", certs.storePem.string()});
    // "notAfter=YYYY-MM-DD hh:mm:ssZ": the day, as the screen writes it.
    const std::string iso = fim.output.substr(fim.output.find('=') + 1, 10);
    EXPECT_EQ(janela.findChild<QLabel *>("lblCertValidade")->text().toStdString(),
              iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4))
        << fim.output;
    EXPECT_EQ(janela.findChild<QLabel *>("lblCertValidade")->styleSheet().toStdString(), "color: black;");
    Ticker ticker(clock, 1000);
    janela.Core().Encerrar();
}

TEST_F(InfoPdv, AnUnreadableCertificateIsReportedAndThePageStaysClosed)
{
    configura({}, 0, 0, false);
    const auto &certs = zel::testing::testCertificates();
    // The PFX itself is valid and only the password is wrong, so the error must come from opening
    // it.
    comCertificado(certs.storePfx, "senha-errada");
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    zel::testing::DialogDriver driver;
    // The answer is queued before the click because the message box is modal: click() does not
    // return until the box is closed.
    driver.AnswerMessage(Qt::Key_Return);
    janela.findChild<QPushButton *>("btnConfigPDV")->click();
    EXPECT_EQ(driver.Pending(), 0);
    // Asserted before indexing, as the list would otherwise be read past its end. simplified()
    // then removes line breaks and repeated blanks from the text.
    ASSERT_EQ(driver.Messages().size(), 1);
    EXPECT_EQ(driver.Messages()[0].simplified().toStdString(), "Erro ao ler informações do Certificado.");
    EXPECT_FALSE(janela.findChild<QWidget *>("telaPdv")->isVisible());

    // Not configured: its own message, nothing opened.
    checkout.connection().execute("UPDATE CONFIG SET PONTOVENDAID = NULL");
    // The window is the same and its configuration is not loaded again, so the click itself has to
    // notice the cleared PONTOVENDAID. The driver keeps earlier messages, which is why the new one
    // is the second.
    driver.AnswerMessage(Qt::Key_Return);
    janela.findChild<QPushButton *>("btnConfigPDV")->click();
    ASSERT_EQ(driver.Messages().size(), 2);
    EXPECT_EQ(driver.Messages()[1].simplified().toStdString(),
              "Configurações do Ponto de Venda incorretas. Verifique !!");
    EXPECT_FALSE(janela.findChild<QWidget *>("telaPdv")->isVisible());
    Ticker ticker(clock, 1000);
    janela.Core().Encerrar();
}

TEST_F(InfoPdv, TheReportsScreenPreviewsTheCancelledSales)
{
    configura({}, 0, 0, false);
    TfrmConfigPDV janela(checkout.params(), settings(), clock, tray);
    ASSERT_TRUE(janela.Core().CarregaConfiguracao());
    janela.show();
    janela.findChild<QPushButton *>("btnRelatorio")->click();
    ASSERT_TRUE(janela.findChild<QWidget *>("telaRelatorio")->isVisible());
    // The date fields follow the checkbox: the start date is checked while it is off, the end date
    // once it is on.
    auto *filtro = janela.findChild<QCheckBox *>("chkFiltraData");
    EXPECT_FALSE(janela.findChild<QWidget *>("edtDataInicial")->isEnabled());
    filtro->setChecked(true);
    EXPECT_TRUE(janela.findChild<QWidget *>("edtDataFinal")->isEnabled());
    zel::testing::DialogDriver driver;
    QString titulo;
    // The handler runs while the preview is open, inside the click below. The title is copied
    // there because the preview is closed before click() returns; Pending() at 0 then proves that
    // it appeared.
    driver.Expect("previewVendaCancelada", [&](QWidget *w) {
        titulo = w->windowTitle();
        w->close();
    });
    janela.findChild<QPushButton *>("btnRelVendaCancelada")->click();
    EXPECT_EQ(driver.Pending(), 0);
    EXPECT_EQ(titulo.toStdString(), "Relatório de Vendas Canceladas no PDV");
    Ticker ticker(clock, 1000);
    janela.Core().Encerrar();
}

TEST(GetDadosCertificado, RefusesTextThatIsNoCertificate)
{
    const auto &certs = zel::testing::testCertificates();
    // The password is properly scrambled in every case, so the refusal must be due to the text.
    for (const char *texto : {"", "   ", "bm90IGEgcGZ4"})
        EXPECT_THROW(GetDadosCertificado(texto, CriptSenha(certs.password)), std::runtime_error) << texto;
    // A code shorter than four characters shows none of them. The number of asterisks does not
    // give the length away either: the 12 characters of "ABCDEF123456" appear as "****3456" on the
    // screen.
    EXPECT_EQ(MascaraCsc("abc"), "***");
}

} // namespace
} // namespace zel::lumaro::test

// The sale screen as a person sees it: the checkout's real window on a
// private X server (Xvfb) over the whole store, logged in, the cash opened
// and a sale on it; the screen is kept as a picture in the build folder
// (demo/tessik-venda.png) for people to look at.

#include "demo/tests/checkout_in_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <iostream>
#include <set>

namespace zel::demo::test {
namespace {

TEST(SaleScreenOnX, ASaleOnTheRealWindowUnderXvfb)
{
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    testing::TempDir home{"zel-tela"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const std::string display = store.startXvfb();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const auto arquivo = std::filesystem::path(ZEL_BINARY_DIR) / "demo" / "tessik-venda.png";
    std::filesystem::remove(arquivo);
    {
        // The application lives on the X server only while it runs.
        int argc = 1;
        char nome[] = "demo-screen-tests";
        char *argv[] = {nome, nullptr};
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        {
            CheckoutInProcess pdv(store);
            ASSERT_TRUE(pdv.Entra("100", true));
            pdv.Digita("7891000100103");
            pdv.Digita("3*7891000100202");
            ASSERT_TRUE(DialogDriver::WaitUntil([&] { return pdv.Rotulo("lblValorVenda") == "50,37"; }));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(pdv.tela.get()));
            DialogDriver::WaitUntil([] { return false; }, std::chrono::milliseconds(300));  // let it paint
            // The whole X screen, as a screenshot tool takes it.
            const QImage tela = pdv.tela->screen()->grabWindow(0).toImage();
            ASSERT_FALSE(tela.isNull());
            EXPECT_EQ(tela.width(), 1366);
            std::set<QRgb> cores;
            for (int y = 0; y < tela.height(); y += 7)
                for (int x = 0; x < tela.width(); x += 7)
                    cores.insert(tela.pixel(x, y));
            EXPECT_GT(cores.size(), 5u) << "the screen is blank";
            EXPECT_TRUE(tela.save(QString::fromStdString(arquivo.string()), "PNG"));
        }
    }
    unsetenv("DISPLAY");
    store.stop();
    EXPECT_TRUE(std::filesystem::exists(arquivo));
}

// Every screen a cashier works with, at the screen size the layout is drawn
// for and at a smaller and a larger one: the sale with 20 items, a long
// message, the payment screen with change, the customer panel with its
// instalments and the release panel over the item cancel. The pictures go
// to a folder of the build named in the output, for people to look at.
class ScreensOnX : public ::testing::TestWithParam<const char *> {};

TEST_P(ScreensOnX, EveryScreenOfASale)
{
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    const QString tamanho = GetParam();
    const int largura = tamanho.section('x', 0, 0).toInt(), altura = tamanho.section('x', 1, 1).toInt();
    testing::TempDir home{"zel-telas"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.start());
    const std::string display = store.startXvfb(tamanho.toStdString() + "x24");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const auto pasta = std::filesystem::path(ZEL_BINARY_DIR) / "demo" / "telas" / tamanho.toStdString();
    // The pictures of the program's own X tests ("x-...") stay beside these.
    std::filesystem::create_directories(pasta);
    for (const auto &e : std::filesystem::directory_iterator(pasta))
        if (e.path().filename().string().rfind("x-", 0) != 0)
            std::filesystem::remove(e.path());
    std::cout << "screenshots: " << pasta.string() << std::endl;
    std::vector<std::string> feitas;
    {
        int argc = 1;
        char nome[] = "demo-screen-tests";
        char *argv[] = {nome, nullptr};
        QApplication app(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        const auto foto = [&](const char *arquivo) {
            DialogDriver::WaitUntil([] { return false; }, std::chrono::milliseconds(400));  // let it paint
            const QImage tela = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            EXPECT_EQ(tela.size(), QSize(largura, altura));
            const auto caminho = pasta / (std::string(arquivo) + ".png");
            EXPECT_TRUE(tela.save(QString::fromStdString(caminho.string()), "PNG")) << caminho;
            feitas.push_back(arquivo);
        };
        CheckoutInProcess pdv(store);
        ASSERT_TRUE(pdv.Entra("100", true, [&](const char *tela) { foto(tela == std::string("login") ? "0-login" : "0-caixa-fechado"); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pdv.tela.get()));
        const char *codigos[] = {"7891000100103", "7891000100202", "7891000100301", "7891000100400"};
        for (int i = 0; i < 20; ++i)
            pdv.Digita(QString(i % 5 == 1 ? "2*" : "") + codigos[i % 4]);
        auto *itens = pdv.tela->findChild<QListView *>("lvProdutos");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return itens->model()->rowCount() == 20; }));
        foto("1-venda-20-itens");

        // Messages through the real dialog: a long one, and a sale whose note
        // awaits the tax authority (the cashier goes on).
        struct Mensagem {
            const char *foto;
            const char *texto;
            checkout::MsgBoxIcon icone;
        };
        const Mensagem mensagens[] = {
            {"2-mensagem-longa",
             "Valor de recebimento excede o limite para nota fiscal do consumidor não identificado.\r\n"
             "Identifique o cliente (F7) ou informe o CPF do consumidor (Ctrl + F7).",
             checkout::MsgBoxIcon::Warning},
            {"2-mensagem-aguardando-sefaz",
             "Nota Fiscal enviada, aguardando a resposta da SEFAZ. Venda Finalizada !!\r\n"
             "A nota será concluída sozinha assim que a SEFAZ responder; pode continuar vendendo.",
             checkout::MsgBoxIcon::Information},
            // An authorised note the database could not take (a disk that
            // ran low after the start): the sale waits for it.
            {"2-mensagem-nota-nao-gravada",
             "A nota da venda não pôde ser gravada no banco de dados:\r\n"
             "I/O error during \"write\" operation for file \"/opt/zel/Tessik/DADOS/ZELOFF.FDB\" - "
             "No space left on device\r\n"
             "A venda aguarda a nota e será concluída sozinha assim que houver espaço no disco; pode continuar "
             "vendendo.",
             checkout::MsgBoxIcon::Information},
            // Kept card and PIX above what the recovered sale now costs,
            // and the cancel of such a sale refused.
            {"2-mensagem-mantidos-acima-do-total",
             "Os pagamentos já liquidados da venda 000123 somam R$ 15,00, acima do total da venda (R$ 5,49):"
             "\r\nCartão (CARTAO DEBITO) R$ 5,00 NSU 000000123456 Autorização 654321"
             "\r\nPIX (PIX) R$ 10,00 txid 7f3c9a0b1d2e4f5a6b7c8d9e0f1a2b3c e2eid E12345678202612250505abcdef012345"
             "\r\nNão há troco para cartão ou PIX. Inclua itens na venda até o valor recebido.",
             checkout::MsgBoxIcon::Warning},
            {"2-mensagem-cancelamento-recusado",
             "A venda 000123 não pode ser cancelada: tem pagamentos já liquidados, que o cancelamento não devolve "
             "ao cliente:\r\nCartão (CARTAO DEBITO) R$ 5,00 NSU 000000123456 Autorização 654321"
             "\r\nPIX (PIX) R$ 10,00 txid 7f3c9a0b1d2e4f5a6b7c8d9e0f1a2b3c e2eid E12345678202612250505abcdef012345"
             "\r\nFinalize a venda com eles (inclua itens, se preciso).",
             checkout::MsgBoxIcon::Warning},
            // A confirmed card's vouchers neither kept (a full disk) nor
            // printed, and kept vouchers whose file is a link.
            {"2-mensagem-vias-nao-guardadas",
             "Os comprovantes do TEF da venda 123 não puderam ser guardados nem impressos:\r\n"
             "Não foi possível gravar /opt/zel/Tessik/ViasTef/123.txt: No space left on device\r\n"
             "Comprovante do TEF não impresso: Impressora fora de linha\r\n"
             "Verifique a impressora: eles saem com o cupom da venda ou depois pela tecla F10. "
             "Se o caixa for interrompido antes disso, eles se perdem.",
             checkout::MsgBoxIcon::Warning},
            {"2-mensagem-vias-nao-lidas",
             "Os comprovantes do TEF guardados da venda 123 não puderam ser lidos:\r\n"
             "/opt/zel/Tessik/ViasTef/123.txt é um link; não é lido.\r\n"
             "Eles não serão impressos com a venda.",
             checkout::MsgBoxIcon::Warning},
            // A series with no number left, named before the sale starts.
            {"2-mensagem-serie-sem-numeros",
             "A série 1 das NFC-e do ponto de venda 001 não tem mais números: o último, 999999999, já foi usado. "
             "Cadastre outra série para o ponto de venda no Retaguarda.",
             checkout::MsgBoxIcon::Error},
            // A second account of the folder's group on a checkout its
            // first account used alone: what root runs.
            {"2-mensagem-pasta-nao-compartilhada",
             "A pasta /opt/zel/Tessik/.run pertence ao usuário caixa e não é compartilhada com este (caixa2), do "
             "grupo loja da pasta /opt/zel/Tessik: foi criada antes de a pasta passar ao grupo. Abra o programa "
             "uma vez como caixa, que a passa ao grupo, ou, como root: chgrp -R loja /opt/zel/Tessik/.run; "
             "chmod -R g=u,o= /opt/zel/Tessik/.run; chmod 2770 /opt/zel/Tessik/.run",
             checkout::MsgBoxIcon::Error},
            // Links and a FIFO another account put where the voucher
            // printer's port and the drawer write.
            {"2-mensagem-porta-e-um-link",
             "A impressão da venda falhou:\r\n"
             "Comprovante do TEF não impresso: Erro ao abrir a porta /opt/zel/Tessik/PDF/comprovantes-tef.txt: é um "
             "link; não é aberto.\r\n"
             "Verifique a impressora e tecle F10 para imprimir novamente.",
             checkout::MsgBoxIcon::Warning},
            {"2-mensagem-gaveta-inacessivel",
             "Não foi possível abrir a gaveta de dinheiro:\r\n"
             "/opt/zel/Tessik/gaveta: não é um arquivo comum nem um dispositivo; não é aberto.\r\n"
             "Verifique a impressora da gaveta.",
             checkout::MsgBoxIcon::Warning},
            // A sale cancelled with its PIX charge live and the bank out of
            // reach; the customer paid the old code before it was ended.
            {"2-mensagem-pix-nao-encerrado-venda-cancelada",
             "Cobrança PIX pendente não encerrada no banco!\r\nTxId: 7f3c9a0b1d2e4f5a6b7c8d9e0f1a2b3c\r\n"
             "Valor: R$ 10,00\r\nA venda é cancelada; a cobrança será encerrada assim que o banco responder.\r\n"
             "Se o cliente pagar antes, o pagamento é avisado aqui.",
             checkout::MsgBoxIcon::Error},
            {"2-mensagem-pix-pago-venda-cancelada",
             "Pagamento PIX recebido de uma venda cancelada!\r\nVenda: C000123\r\nValor: R$ 10,00\r\n"
             "TxId: 7f3c9a0b1d2e4f5a6b7c8d9e0f1a2b3c\r\nE2eId: E12345678202612250505abcdef012345\r\n"
             "O valor está na conta da loja e nenhuma venda o registra.\r\nChame o supervisor para devolvê-lo ao "
             "cliente pelo banco.",
             checkout::MsgBoxIcon::Warning},
        };
        for (const Mensagem &m : mensagens) {
            checkout::QtMsgBox real;
            DialogDriver driver;
            driver.Expect("frmMsgBox", [&](QWidget *w) {
                foto(m.foto);
                QTest::keyClick(w, Qt::Key_Return);
            });
            real.Show(m.texto, checkout::MsgBoxButtons::OK, m.icone, checkout::MsgBoxDefaultButton::Button1);
        }
        // A recovered sale that kept its settled payments.
        {
            checkout::QtMsgBox real;
            DialogDriver driver;
            driver.Expect("frmMsgBox", [&](QWidget *w) {
                foto("2-mensagem-pagamentos-mantidos");
                QTest::keyClick(w, Qt::Key_Return);
            });
            real.Show("Pagamentos já liquidados da venda 000123 foram mantidos na recuperação; receba apenas o "
                      "restante:\r\nCartão (CARTAO DEBITO) R$ 1,00 NSU 000000123456 Autorização 654321"
                      "\r\nPIX (PIX) R$ 2,50 txid 7f3c9a0b1d2e4f5a6b7c8d9e0f1a2b3c e2eid E12345678202612250505abcdef012345",
                      checkout::MsgBoxButtons::OK, checkout::MsgBoxIcon::Information,
                      checkout::MsgBoxDefaultButton::Button1);
        }

        // The item cancel asks a supervisor's release of the operator.
        auto *entrada = pdv.tela->findChild<QWidget *>("edtPesProduto");
        entrada->setFocus();
        QTest::keyClick(entrada, Qt::Key_F3);
        auto *numero = pdv.tela->findChild<QLineEdit *>("edtNumItem");
        if (DialogDriver::WaitUntil([&] { return numero->isVisible(); })) {
            numero->setFocus();
            QTest::keyClicks(numero, "1");
            QTest::keyClick(numero, Qt::Key_Return);
            auto *liberacao = pdv.tela->findChild<QWidget *>("layoutPedeSenha");
            EXPECT_TRUE(DialogDriver::WaitUntil([&] { return liberacao->isVisible(); }));
            foto("5-liberacao-cancela-item");
            // The supervisor releases it and the item is cancelled.
            auto *usuario = pdv.tela->findChild<QLineEdit *>("edtUsuario");
            usuario->setFocus();
            QTest::keyClicks(usuario, testing::DemoStore::kSupervisor);
            QTest::keyClick(usuario, Qt::Key_Return);
            auto *senha = pdv.tela->findChild<QLineEdit *>("edtSenhaUsuario");
            senha->setFocus();
            QTest::keyClicks(senha, testing::DemoStore::kSenhaSupervisor);
            QTest::keyClick(senha, Qt::Key_Return);
            EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !liberacao->isVisible(); }));
        }
        // The payment screen with change, seen when the sale is confirmed.
        pdv.msg.AoPerguntar = [&](const std::string &texto) {
            if (texto.find("Confirmar Finalizar Venda") != std::string::npos)
                foto("3-pagamento-com-troco");
        };
        pdv.Fecha("1", "1000");
        pdv.msg.AoPerguntar = nullptr;

        // A new sale: the customer with a three-instalment condition.
        pdv.Digita("7891000100103");
        pdv.Digita("3*7891000100202");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return itens->model()->rowCount() == 2; }));
        QTest::keyClick(pdv.tela->findChild<QWidget *>("edtPesProduto"), Qt::Key_F7);
        auto *cliente = pdv.tela->findChild<QLineEdit *>("edtCodCliente");
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return cliente->isVisible(); }));
        cliente->clear();
        cliente->setFocus();
        QTest::keyClicks(cliente, "C0002");
        QTest::keyClick(cliente, Qt::Key_Return);
        auto *condicao = pdv.tela->findChild<QLineEdit *>("edtCodCondicaoPagto");
        condicao->clear();
        condicao->setFocus();
        QTest::keyClicks(condicao, "3X");
        QTest::keyClick(condicao, Qt::Key_Return);
        auto *duplicatas = pdv.tela->findChild<QListView *>("lvDuplicatas");
        EXPECT_TRUE(DialogDriver::WaitUntil([&] { return duplicatas->model()->rowCount() == 3; }));
        foto("4-cliente-com-parcelas");
        pdv.tela->Venda().vSairSemLimpar = true;
    }
    unsetenv("DISPLAY");
    store.stop();
    EXPECT_EQ(feitas.size(), 20u);
    for (const auto &f : feitas)
        EXPECT_TRUE(std::filesystem::exists(pasta / (f + ".png"))) << f;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreensOnX, ::testing::Values("1366x768", "1024x768", "1920x1080"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace zel::demo::test

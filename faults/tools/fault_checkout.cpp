// fault-checkout --home DIR --usuario U --senha S [--abertura V]
//                --item ENTRADA... (--forma F --valor V)... [--relogio-rapido N]
//
// The scripted sale of the crash harness on the real sale screen, offscreen,
// wired as tessik wires it (home folder, Tessik.ini, the data module and its
// link to the invoice service, the module library bound at load time); only
// the message box answers by itself (Yes, OK). It logs in, opens the cash
// session when none is open (with --abertura), rings up the items the sale
// on the screen lacks (a restarted checkout recovers the interrupted sale
// with those it had: entries are typed from the first one it lacks; "3*"
// entries count with the item after them), closes the sale with F11 paying
// with form F the value V ("restante": the amount due), each pair in turn
// on the same payment screen, answers Yes, and
// waits for the next sale. A sale the stopped checkout had handed to the
// invoice service is finished by the screen's start (sent again, its
// payments kept): that run sells nothing more.
// --cancela-item N (repeatable) cancels item N of the sale once its items
// are in (F3, as a supervisor logged in does); --cancela-venda 1 then
// cancels the sale (Esc) instead of closing it, and exits 0 when it ends
// cancelled ("C"). A payment screen that goes back to the sale, the sale
// still open, ends the run with 1.
// --relogio-rapido N runs the checkout's steady clock N times faster (1 to
// 100), so that its waits of seconds (the PIX polling) pass in a test.
// --espera-pix S: once the sale is finished (or cancelled), the screen is
// left running while the PIX record holds charges of cancelled sales
// (its watch ends them at the bank), at most S seconds; the count is
// printed before ("cobranças PIX vigiadas: N") and after the wait.
// A sale whose note awaits the tax authority (STATUS "A") is waited for,
// the screen left running (it sends such sales again by itself), until it
// is settled: at most --espera-sefaz S seconds (default 120).
// Exit 0 when the sale is finished (MOVIMENTO STATUS "F") and none awaits
// the authority, 1 when not within its time (two minutes for the sale),
// 2 on bad arguments.

#include "checkout/app/tessik_settings.h"
#include "checkout/forms/frm_pdv.h"
#include "kit/msg_box.h"
#include "checkout/sale/ferrant_gate.h"
#include "checkout/sale/product_search.h"
#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/persist/data_object.h"
#include "common/util/clock.h"
#include "common/util/switches.h"
#include "module/boundary/nfce_header.h"
#include "testing/qt/dialog_driver.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zel;
using namespace std::chrono_literals;
using zel::testing::DialogDriver;

/// Yes to every question, OK to every notice; each text printed.
class SimMsgBox final : public checkout::IMsgBox {
public:
    checkout::DialogResult Show(const std::string &text, checkout::MsgBoxButtons buttons, checkout::MsgBoxIcon,
                                checkout::MsgBoxDefaultButton) override
    {
        std::cout << "mensagem: " << text << std::endl;
        return buttons == checkout::MsgBoxButtons::YesNo ? checkout::dr::Yes : checkout::dr::OK;
    }
};

/// The machine's clock whose steady counter runs `fator` times faster: the
/// checkout's own waits (the bank's PIX polling every ten seconds, the
/// invoice answer's question) pass sooner; the calendar is the real one.
class RelogioRapido final : public Clock {
public:
    explicit RelogioRapido(int fator) : m_fator(fator) {}
    double now() override { return systemClock().now(); }
    std::int64_t steadyMs() override { return systemClock().steadyMs() * m_fator; }
    void sleepMs(std::int64_t ms) override
    {
        if (ms > 0)
            systemClock().sleepMs(std::max<std::int64_t>(1, ms / m_fator));
    }

private:
    std::int64_t m_fator;
};

/// Notes that the payment screen was shown, however briefly.
class TelaVista final : public QObject {
public:
    bool vista = false;
    bool eventFilter(QObject *objeto, QEvent *evento) override
    {
        if (evento->type() == QEvent::Show && objeto->objectName() == "frmRecebimentoVenda")
            vista = true;
        return false;
    }
};

int uso()
{
    std::cerr << "uso: fault-checkout --home PASTA --usuario U --senha S [--abertura V] --item ENTRADA..."
                 " --forma F --valor V [--relogio-rapido N] [--espera-sefaz S]"
                 " [--espera-pix S]\n";
    return 2;
}

/// The sale's items that count (not cancelled).
int itensDaVenda(db::Connection &cx, int venda)
{
    return cx.execute("SELECT COUNT(*) FROM MOVIMENTOITEM WHERE MOVIMENTOID = ? AND STATUS IS DISTINCT FROM 'C'",
                      {venda})
        .getInt(std::size_t{0});
}

} // namespace

int main(int argc, char **argv)
{
    std::string home, usuario, senha, abertura;
    // The payments, in order: each --forma with the --valor after it.
    std::vector<std::string> formas, valores;
    int fator = 1;
    int esperaSefaz = 120;
    int esperaPix = 0;
    std::vector<std::string> entradas;
    std::vector<int> cancelaItens;
    bool cancelaVenda = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return uso();
        const std::string v = argv[++i];
        if (arg == "--home") home = v;
        else if (arg == "--usuario") usuario = v;
        else if (arg == "--senha") senha = v;
        else if (arg == "--abertura") abertura = v;
        else if (arg == "--item") entradas.push_back(v);
        else if (arg == "--forma") formas.push_back(v);
        else if (arg == "--valor") valores.push_back(v);
        else if (arg == "--relogio-rapido") fator = std::atoi(v.c_str());
        else if (arg == "--espera-sefaz") esperaSefaz = std::atoi(v.c_str());
        else if (arg == "--espera-pix") esperaPix = std::atoi(v.c_str());
        else if (arg == "--cancela-item") cancelaItens.push_back(std::atoi(v.c_str()));
        else if (arg == "--cancela-venda") cancelaVenda = v == "1";
        else return uso();
    }
    if (home.empty() || usuario.empty() || entradas.empty() || (formas.empty() && !cancelaVenda) ||
        formas.size() != valores.size() || fator < 1
        || fator > 100)
        return uso();

    setHomeFolder(home);
    SetLogProgramName("Tessik");
    persist::InstallJsonAccessor();
    testing::EnsureQtApplication();
    SetAnimationEnabled(false);
    SetFormKeyEnabled(true);
    const auto settings = checkout::TTessikSettings::Load(homeFolder(), homeFolder());
    SetInvoiceServiceHost(settings.ServicoHost);
    SetInvoiceServicePort(settings.ServicoPorta);

    int codigo = 1;
    {
        TDMConexao dm;
        dm.Conectar();
        checkout::TFerrantGate modulo;
        SimMsgBox msg;
        RelogioRapido relogio(fator);
        checkout::TPdvContext contexto{dm.Conexao(),
                                       modulo,
                                       msg,
                                       relogio,
                                       [&dm] { return dm.Listenner() && dm.Listenner()->IsConnected(); },
                                       LocalDatabasePath().string(),
                                       {}};
        contexto.dm = &dm;
        contexto.esperaNotaMs = settings.EsperaNotaMs;
        contexto.esperaLinkMs = settings.EsperaConexaoMs;
        auto tela = std::make_unique<checkout::TfrmPDV>(contexto);

        DialogDriver driver;
        driver.Expect("frmLogin", [&](QWidget *w) {
            auto *campo = w->findChild<QLineEdit *>("edtUsuarioLogin");
            if (campo) {
                campo->setFocus();
                campo->selectAll();
            }
            DialogDriver::Type(w, QString::fromStdString(usuario));
            DialogDriver::Key(w, Qt::Key_Return);
            DialogDriver::Type(w, QString::fromStdString(senha));
            DialogDriver::Key(w, Qt::Key_Return);
        });
        // The cash opening is asked only when no session is open; the
        // driver's expectations are met in order.
        const bool sessaoAberta =
            dm.Conexao().execute("SELECT COUNT(*) FROM SESSAOCAIXA WHERE STATUS = 'A'").getInt(std::size_t{0}) > 0;
        if (!abertura.empty() && !sessaoAberta)
            driver.Expect("frmSessaoCaixa", [&](QWidget *w) {
                DialogDriver::Type(w, "A");
                DialogDriver::Type(w, QString::fromStdString(abertura));
                DialogDriver::Key(w, Qt::Key_Return);
            });
        db::Connection &cx = dm.Conexao();
        // Sales awaiting the authority settle while the screen runs.
        const auto aguardandoSefaz = [&] {
            return cx.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'A'").getInt(std::size_t{0});
        };
        const auto esperaAguardando = [&] {
            if (aguardandoSefaz() == 0)
                return;
            std::cout << "vendas aguardando a SEFAZ: " << aguardandoSefaz() << std::endl;
            DialogDriver::WaitUntil([&] { return aguardandoSefaz() == 0; }, std::chrono::seconds(esperaSefaz));
            std::cout << "vendas ainda aguardando a SEFAZ: " << aguardandoSefaz() << std::endl;
        };
        // A paid open sale with a concluded PIX is resumed like one whose
        // closing began (TSaleLifecycle::MarcaVendaLiquidada).
        auto enviada = cx.execute(
            "SELECT FIRST 1 M.ID FROM MOVIMENTO M WHERE M.STATUS IN ('E', 'P') OR (M.STATUS = 'I' AND EXISTS"
            " (SELECT 1 FROM LANCAMENTO L WHERE L.MOVIMENTOID = M.ID AND L.ENDTOENDIDPIX IS NOT NULL AND"
            " L.ENDTOENDIDPIX <> '') AND (SELECT COALESCE(SUM(L.VALORBAIXADO), 0) FROM LANCAMENTO L WHERE"
            " L.MOVIMENTOID = M.ID) BETWEEN M.VALORLIQUIDO - 0.005 AND M.VALORLIQUIDO + 0.005) ORDER BY M.ID DESC");
        int retomada = enviada.empty() ? 0 : enviada.getInt(std::size_t{0});
        // Each sale named by a charge's record in the PIX folder.
        const auto porVendaCobrada = [](const auto &f) {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(homeFolder() / "Pix", ec)) {
                if (e.path().extension() != ".cob")
                    continue;
                std::ifstream in(e.path());
                for (std::string linha; std::getline(in, linha);)
                    if (linha.rfind("MovimentoId=", 0) == 0)
                        f(std::atoi(linha.c_str() + 12));
            }
        };
        // An open sale with a PIX the bank concluded and the stopped checkout
        // never booked (its charge's record names the sale): the start books
        // it, and when it covers the sale the sale is resumed as above.
        int pixNaoLancado = 0;
        if (retomada == 0) {
            porVendaCobrada([&](int id) { pixNaoLancado = std::max(pixNaoLancado, id); });
            if (pixNaoLancado > 0 &&
                cx.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'I'", {pixNaoLancado})
                        .getInt(std::size_t{0}) == 0)
                pixNaoLancado = 0;
        }
        // The charges of the record whose sale is cancelled: the watch's.
        const auto vigiadas = [&] {
            int n = 0;
            porVendaCobrada([&](int id) {
                n += cx.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE ID = ? AND STATUS = 'C'", {id})
                         .getInt(std::size_t{0});
            });
            return n;
        };
        const auto esperaVigiadas = [&] {
            if (esperaPix <= 0)
                return;
            std::cout << "cobranças PIX vigiadas: " << vigiadas() << std::endl;
            DialogDriver::WaitUntil([&] { return vigiadas() == 0; }, std::chrono::seconds(esperaPix));
            std::cout << "cobranças PIX ainda vigiadas: " << vigiadas() << std::endl;
        };
        tela->show();
        if (!DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }, 30s)) {
            std::cout << "a tela de venda não ficou pronta" << std::endl;
            return 1;
        }
        if (pixNaoLancado > 0 &&
            cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {pixNaoLancado}).getString(std::size_t{0}) != "I")
            retomada = pixNaoLancado;
        if (retomada > 0) {
            const auto status = [&] {
                return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {retomada}).getString(std::size_t{0});
            };
            DialogDriver::WaitUntil([&] {
                return status() != "E" && status() != "P" && tela->Venda().vMovimento &&
                       tela->Venda().vMovimento->Id.GetValue() != retomada;
            }, 120s);
            std::cout << "venda " << retomada << " retomada, status " << status() << std::endl;
            esperaAguardando();
            const int fim = status() == "F" && aguardandoSefaz() == 0 ? 0 : 1;
            tela->Venda().vSairSemLimpar = true;
            tela.reset();
            checkout::TProductSearch::WaitAll();
            return fim;
        }
        auto *entrada = tela->findChild<QLineEdit *>("edtPesProduto");
        // The sale gets its id with its first item.
        auto venda = [&] { return tela->Venda().vMovimento ? tela->Venda().vMovimento->Id.GetValue() : 0; };
        // Quantity prefixes ("3*") belong to the item typed after them.
        const int feitos = venda() > 0 ? itensDaVenda(cx, venda()) : 0;
        std::cout << "venda " << venda() << " com " << feitos << " itens" << std::endl;
        int item = 0;
        for (const std::string &e : entradas) {
            const bool prefixo = !e.empty() && e.back() == '*';
            if (item < feitos) {
                item += prefixo ? 0 : 1;
                continue;
            }
            entrada->setFocus();
            QTest::keyClicks(entrada, QString::fromStdString(e));
            if (prefixo)
                continue;
            QTest::keyClick(entrada, Qt::Key_Return);
            ++item;
            if (!DialogDriver::WaitUntil([&] { return venda() > 0 && itensDaVenda(cx, venda()) >= item; }, 20s)) {
                std::cout << "o item " << e << " não entrou" << std::endl;
                return 1;
            }
        }
        const int id = venda();
        const auto statusVenda = [&] {
            return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(std::size_t{0});
        };
        for (const int n : cancelaItens) {
            const int antes = itensDaVenda(cx, id);
            QTest::keyClick(entrada, Qt::Key_F3);
            auto *numero = tela->findChild<QLineEdit *>("edtNumItem");
            if (!numero || !DialogDriver::WaitUntil([&] { return numero->isVisible(); }, 20s)) {
                std::cout << "o cancelamento do item não abriu" << std::endl;
                return 1;
            }
            numero->setFocus();
            QTest::keyClicks(numero, QString::number(n));
            QTest::keyClick(numero, Qt::Key_Return);
            if (!DialogDriver::WaitUntil([&] { return itensDaVenda(cx, id) < antes; }, 20s)) {
                std::cout << "o item " << n << " não foi cancelado" << std::endl;
                return 1;
            }
            std::cout << "item " << n << " cancelado" << std::endl;
        }
        if (cancelaVenda) {
            entrada->setFocus();
            QTest::keyClick(entrada, Qt::Key_Escape);
            DialogDriver::WaitUntil([&] { return venda() != id; }, 20s);
            const std::string status = statusVenda();
            std::cout << "venda " << id << " status " << status << std::endl;
            esperaVigiadas();
            tela->Venda().vSairSemLimpar = true;
            tela.reset();
            checkout::TProductSearch::WaitAll();
            return status == "C" ? 0 : 1;
        }
        std::vector<std::pair<QString, QString>> pagamentos;
        for (std::size_t i = 0; i < formas.size(); ++i)
            pagamentos.emplace_back(QString::fromStdString(formas[i]), QString::fromStdString(valores[i]));
        driver.Expect("frmRecebimentoVenda", [pagamentos](QWidget *w) {
            DialogDriver::WaitUntil([&] {
                auto *restante = w->findChild<QLineEdit *>("edtRestante");
                return restante && !restante->text().isEmpty();
            });
            QString antes; // what was due when the last payment was typed
            for (const auto &[f, v] : pagamentos) {
                // The payment before this one is taken: what is due changed.
                if (&f != &pagamentos.front().first) {
                    DialogDriver::WaitUntil([&] {
                        return w->findChild<QLineEdit *>("edtRestante")->text() != antes &&
                               w->findChild<QListView *>("lvFormasPagto")->hasFocus();
                    }, std::chrono::seconds(60));
                }
                std::cout << "recebimento: restante "
                          << w->findChild<QLineEdit *>("edtRestante")->text().toStdString() << std::endl;
                auto *formas = w->findChild<QListView *>("lvFormasPagto");
                if (formas) {
                    formas->setFocus();
                    // The form whose code is F.
                    for (int row = 0; formas->model() && row < formas->model()->rowCount(); ++row) {
                        const QModelIndex index = formas->model()->index(row, 0);
                        if (formas->model()->data(index).toString().startsWith(f + " - ")) {
                            formas->setCurrentIndex(index);
                            break;
                        }
                    }
                }
                DialogDriver::Key(w, Qt::Key_Return);
                if (auto *campo = w->findChild<QLineEdit *>("edtValorReceber"))
                    campo->selectAll();
                // "restante": the amount still due, as the screen shows it.
                DialogDriver::Type(w, v == "restante" ? w->findChild<QLineEdit *>("edtRestante")->text() : v);
                antes = w->findChild<QLineEdit *>("edtRestante")->text();
                DialogDriver::Key(w, Qt::Key_Return);
            }
        });
        // A closing that shows something else than the payment screen is
        // named in the output before the harness gives up on it.
        QTimer vigia;
        vigia.setSingleShot(true);
        QObject::connect(&vigia, &QTimer::timeout, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    std::cout << "janela aberta: " << w->objectName().toStdString() << " ("
                              << w->metaObject()->className() << ")" << std::endl;
            if (QWidget *f = QApplication::focusWidget())
                std::cout << "foco: " << f->objectName().toStdString() << std::endl;
        });
        vigia.start(20000);
        TelaVista telaPagamento;
        qApp->installEventFilter(&telaPagamento);
        QTest::keyClick(entrada, Qt::Key_F11);
        // The payment screen came and went, the sale still open on the
        // screen: it went back to the sale.
        const auto voltouParaVenda = [&] {
            if (!telaPagamento.vista || venda() != id || statusVenda() != "I")
                return false;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == "frmRecebimentoVenda")
                    return false;
            return true;
        };
        if (!DialogDriver::WaitUntil([&] { return venda() != id || voltouParaVenda(); }, 120s)) {
            // What the screen shows, for whoever reads the harness's output.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    std::cout << "janela aberta: " << w->objectName().toStdString() << std::endl;
            std::cout << "expectativas pendentes: " << driver.Pending() << std::endl;
        }
        std::cout << "venda " << id << " status "
                  << cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(std::size_t{0})
                  << std::endl;
        esperaAguardando();
        const std::string status =
            cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(std::size_t{0});
        std::cout << "venda " << id << " status " << status << std::endl;
        codigo = status == "F" && aguardandoSefaz() == 0 ? 0 : 1;
        esperaVigiadas();
        // Leaving must not touch the next sale, which the next run recovers.
        tela->Venda().vSairSemLimpar = true;
        tela.reset();
        checkout::TProductSearch::WaitAll();
    }
    return codigo;
}

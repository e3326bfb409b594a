#pragma once

// The checkout's sale screen in the test's own process, wired as the
// tessik program wires it (home folder, settings, the data module with its
// link to the invoice service, the module library bound at load time), over
// a running DemoStore. Only the message box is scripted; the login, the
// cash opening and the payment screen are the real forms, driven by keys.

#include "checkout/sale/ferrant_gate.h"
#include "checkout/app/tessik_settings.h"
#include "checkout/forms/frm_pdv.h"
#include "checkout/sale/credit_limit.h"
#include "kit/msg_box.h"
#include "checkout/sale/module_gate.h"
#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/persist/data_object.h"
#include "common/util/clock.h"
#include "common/util/switches.h"
#include "module/boundary/nfce_header.h"
#include "testing/demo_store/demo_store.h"
#include "testing/qt/dialog_driver.h"
#include "checkout/tests/payment_screen_keys.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::demo::test {

using zel::testing::DialogDriver;

/// The module library, bound at load time (as the program binds it).
/// Answers every question yes (OK for a confirmation) and records the texts.
class YesMsgBox : public checkout::IMsgBox {
public:
    checkout::DialogResult Show(const std::string &text, checkout::MsgBoxButtons buttons, checkout::MsgBoxIcon,
                                checkout::MsgBoxDefaultButton) override
    {
        if (AoPerguntar)
            AoPerguntar(text);
        std::lock_guard lock{m_mutex};
        m_shown.push_back(text);
        if (buttons == checkout::MsgBoxButtons::YesNo)
            return checkout::dr::Yes;
        return checkout::dr::OK;
    }
    /// Runs before each answer, on the caller's thread, with the text.
    std::function<void(const std::string &)> AoPerguntar;
    std::vector<std::string> Shown() const
    {
        std::lock_guard lock{m_mutex};
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

template <class T = QWidget>
T *child(QWidget *w, const char *name)
{
    auto *c = w->findChild<T *>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

/// The sale screen of the store's checkout, as tessik builds it.
class CheckoutInProcess {
public:
    /// `pasta`: the checkout's home folder when it is not the store's own
    /// (a copy of it); the screen then asks the store server, as the
    /// program does, whether this copy may sell as its point of sale.
    explicit CheckoutInProcess(const testing::DemoStore &store, const std::filesystem::path &pasta = {})
    {
        testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        setHomeFolder(pasta.empty() ? store.checkoutHome() : pasta);
        SetLogProgramName("Tessik");
        persist::InstallJsonAccessor();
        const auto settings = checkout::TTessikSettings::Load(homeFolder(), homeFolder());
        SetInvoiceServiceHost(settings.ServicoHost);
        SetInvoiceServicePort(settings.ServicoPorta);
        dm = std::make_unique<TDMConexao>();
        dm->Conectar();
        checkout::TPdvContext contexto{dm->Conexao(),
                                       modulo,
                                       msg,
                                       systemClock(),
                                       [this] { return dm->Listenner() && dm->Listenner()->IsConnected(); },
                                       LocalDatabasePath().string(),
                                       {}};
        contexto.dm = dm.get();
        contexto.esperaNotaMs = settings.EsperaNotaMs;
        contexto.esperaLinkMs = settings.EsperaConexaoMs;
        contexto.limite = checkout::LoadLimiteSettings(homeFolder().string());
        contexto.pastaPdv = pasta;
        tela = std::make_unique<checkout::TfrmPDV>(contexto);
    }
    ~CheckoutInProcess()
    {
        if (tela)
            tela->Venda().vSairSemLimpar = true;
        tela.reset();
        dm.reset();
        setHomeFolder({});
    }

    /// Shows the screen: the real login (MARIA) and, with no session open,
    /// the cash opening with `abertura` (empty: a session is open, none is
    /// asked for); answers when a sale is ready.
    /// `aoMostrar`, when given, sees the login and the closed-cash screen
    /// before they are answered.
    bool Entra(const QString &abertura, bool telaCheia = false,
               std::function<void(const char *)> aoMostrar = {})
    {
        driver.Expect("frmLogin", [aoMostrar](QWidget *w) {
            if (aoMostrar)
                aoMostrar("login");
            auto *usuario = child<QLineEdit>(w, "edtUsuarioLogin");
            usuario->setFocus();
            usuario->selectAll();
            DialogDriver::Type(w, testing::DemoStore::kOperador);
            DialogDriver::Key(w, Qt::Key_Return);
            DialogDriver::Type(w, testing::DemoStore::kSenhaOperador);
            DialogDriver::Key(w, Qt::Key_Return);
        });
        if (!abertura.isEmpty())
            driver.Expect("frmSessaoCaixa", [abertura, aoMostrar](QWidget *w) {
                if (aoMostrar)
                    aoMostrar("caixa-fechado");
                DialogDriver::Type(w, "A");
                DialogDriver::Type(w, abertura);
                DialogDriver::Key(w, Qt::Key_Return);
            });
        if (telaCheia)
            tela->showFullScreen();
        else
            tela->show();
        return DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr && driver.Pending() == 0; },
                                       std::chrono::seconds(30));
    }

    /// Types an entry in the item field and Enter.
    void Digita(const QString &texto)
    {
        auto *entrada = child<QLineEdit>(tela.get(), "edtPesProduto");
        entrada->setFocus();
        QTest::keyClicks(entrada, texto);
        QTest::keyClick(entrada, Qt::Key_Return);
    }

    /// F11, then on the payment screen the form `forma` with `valor`, and
    /// Yes to "Confirmar Finalizar Venda?" (the message box); answers the
    /// id of the sale it closed once the next sale is ready. `depois` adds
    /// the expectations of the windows the payment opens (card data...).
    int Fecha(const QString &forma, const QString &valor, const std::function<void(DialogDriver &)> &depois = {})
    {
        const int id = tela->Venda().vMovimento->Id.GetValue();
        driver.Expect("frmRecebimentoVenda", [forma, valor](QWidget *w) {
            DialogDriver::WaitUntil([&] { return !child<QLineEdit>(w, "edtRestante")->text().isEmpty(); });
            checkout::testsupport::PagaNaTela(w, forma, valor);
        });
        if (depois)
            depois(driver);
        QTest::keyClick(child(tela.get(), "edtPesProduto"), Qt::Key_F11);
        DialogDriver::WaitUntil(
            [&] { return tela->Venda().vMovimento != nullptr && tela->Venda().vMovimento->Id.GetValue() != id; },
            std::chrono::seconds(40));
        return id;
    }

    QString Rotulo(const char *nome) { return child<QLabel>(tela.get(), nome)->text(); }

    // First: the application exists before any timer of the driver.
    struct Aplicacao {
        Aplicacao() { testing::EnsureQtApplication(); }
    } aplicacao;
    checkout::TFerrantGate modulo;
    YesMsgBox msg;
    DialogDriver driver;
    std::unique_ptr<TDMConexao> dm;
    std::unique_ptr<checkout::TfrmPDV> tela;
};

} // namespace zel::demo::test

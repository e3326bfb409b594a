// tessik: the touch-screen checkout.
//
//   tessik [--home DIR]
//
// One instance per user: a second start ends at once, silently.

#include "checkout/sale/ferrant_gate.h"
#include "checkout/app/screen_report.h"
#include "checkout/app/tessik_settings.h"
#include "checkout/forms/frm_pdv.h"
#include "kit/msg_box.h"
#include "kit/translucency.h"
#include "checkout/sale/module_gate.h"
#include "checkout/sale/product_search.h"
#include "common/app/home.h"
#include "common/app/presence.h"
#include "common/app/stop_signals.h"
#include "common/datamodule/dm_conexao.h"
#include "common/entities/secret_cipher.h"
#include "common/log/log.h"
#include "common/net/server_listener.h"
#include "common/persist/data_object.h"
#include "common/util/clock.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace {

using namespace zel;

// Every exception that escapes an event handler is logged, never shown.
class TessikApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const entities::SecretKeyError &e) {
            // The operator cannot log in or sell until the key file is put
            // right: that is said on the screen, not only in the log.
            WriteLog(std::string("Evento da Aplicacao:\r\n") + e.what());
            if (!m_mostrandoChave) {
                m_mostrandoChave = true;
                checkout::MsgBox::Show(std::string("O arquivo de chave do banco de dados foi recusado: ") + e.what() +
                                           ". Chame o suporte técnico.",
                                       checkout::MsgBoxButtons::OK, checkout::MsgBoxIcon::Error,
                                       checkout::MsgBoxDefaultButton::Button1);
                m_mostrandoChave = false;
            }
        } catch (const std::exception &e) {
            WriteLog(std::string("Evento da Aplicacao:\r\n") + e.what());
        } catch (...) {
            WriteLog("Evento da Aplicacao:\r\nexceção desconhecida");
        }
        return false;
    }

private:
    bool m_mostrandoChave = false;
};

void onTerminate()
{
    std::string message = "exceção desconhecida";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            message = e.what();
        } catch (...) {
        }
    }
    WriteLog("Evento da Aplicacao:\r\n" + message);
    std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    const bool homeDada = takeHomeOption(argc, argv);
    if (argc != 1) {
        std::fprintf(stderr, "uso: tessik [--home PASTA]\n");
        return 2;
    }
    // Before anything is written there (the log too): root's files in the
    // cashier's folder would lock the cashier out.
    for (const auto &pasta : {homeFolder(), homeFolder() / "DADOS"})
        if (const std::string recusa = RootOnAnotherAccountsFolder(pasta); !recusa.empty()) {
            std::fprintf(stderr, "tessik: %s\n", recusa.c_str());
            return 1;
        }
    SetLogProgramName("Tessik");
    // Before the database client installs its own handlers.
    const int sinaisParada = stopsignals::WatchStopSignals();

    // The lock goes with the process, also when it is killed.
    std::optional<presence::InstanceLock> instancia;
    try {
        instancia = presence::InstanceLock::Acquire("ZEL_Tessik_fmx");
    } catch (const std::exception &e) {
        // The single-instance folder cannot be used by this account (one
        // of another account's, say): the cashier sees why the checkout does
        // not open and what to run, not a program that ends without a word.
        std::fprintf(stderr, "%s\n", e.what());
        WriteLog(std::string("PDV não aberto: ") + e.what());
        TessikApplication app(argc, argv);
        checkout::StartScreenReport();
        // A stop ends the message as it ends the sale screen.
        QSocketNotifier avisoParada(sinaisParada, QSocketNotifier::Read);
        QObject::connect(&avisoParada, &QSocketNotifier::activated, &app, [] {
            while (stopsignals::TakeStopSignal() != 0) {
            }
            QCoreApplication::exit(1);
        });
        checkout::MsgBox::Show(std::string("O PDV não pode ser aberto por este usuário. ") + e.what(),
                               checkout::MsgBoxButtons::OK, checkout::MsgBoxIcon::Error,
                               checkout::MsgBoxDefaultButton::Button1);
        return 1;
    }
    if (!instancia)
        return 0;

    std::set_terminate(onTerminate);
    persist::InstallJsonAccessor();
    TessikApplication app(argc, argv);
    // The payment and cash screens' veils, on an X display with no
    // compositing manager.
    checkout::InstallTranslucencyFallback();
    // Only for the tests that drive the program on an X server.
    checkout::StartScreenReport();
    // SIGTERM or SIGINT closes the sale screen as a confirmed exit does,
    // without the question: every event loop (a dialog's too) ends first,
    // then the screen closes and an open sale stays to be recovered at the
    // next start.
    bool parado = false;
    checkout::TfrmPDV *tela = nullptr;
    QSocketNotifier avisoParada(sinaisParada, QSocketNotifier::Read);
    QObject::connect(&avisoParada, &QSocketNotifier::activated, &app, [&] {
        while (stopsignals::TakeStopSignal() != 0) {
        }
        if (parado)
            return;
        parado = true;
        WriteLog("PDV encerrado por sinal do sistema");
        // Once the stop is asked every dialog's loop ends at once; a start
        // routine that would show its form again (the closed cash) must
        // not go round.
        if (tela)
            tela->Venda().vSairConfirmado = true;
        // Not quit(): that one is ignored before the main loop runs.
        QCoreApplication::exit(0);
    });

    const auto settings = checkout::TTessikSettings::Load(homeFolder(), executableFolder());
    SetInvoiceServiceHost(settings.ServicoHost);
    SetInvoiceServicePort(settings.ServicoPorta);

    TDMConexao dm;
    try {
        dm.Conectar();
    } catch (const std::exception &e) {
        // The first database access that needs it reports the failure.
        WriteLog(std::string("Banco de dados local não aberto: ") + e.what());
    }

    checkout::TFerrantGate modulo;
    checkout::TPdvContext contexto{
        dm.Conexao(),
        modulo,
        checkout::MsgBox::Instance(),
        systemClock(),
        [&dm] { return dm.Listenner() && dm.Listenner()->IsConnected(); },
        LocalDatabasePath().string(),
        {}};
    contexto.dm = &dm;
    contexto.esperaNotaMs = settings.EsperaNotaMs;
    contexto.esperaLinkMs = settings.EsperaConexaoMs;
    contexto.limite = checkout::LoadLimiteSettings(homeFolder().string());
    contexto.pastaPdv = homeFolder();
    checkout::TfrmPDV frmPDV(contexto);
    tela = &frmPDV;
    checkout::VerificaClient(settings.Lumaro, homeDada ? homeFolder().string() : std::string());

    // The screen is there for the agent from now on.
    std::unique_ptr<presence::PresenceServer> presenca;
    try {
        presenca = std::make_unique<presence::PresenceServer>(presence::kCheckoutWindow);
    } catch (const std::exception &e) {
        WriteLog(std::string("Presença do PDV não publicada: ") + e.what());
    }
    frmPDV.showFullScreen();
    // A stop asked while starting (a dialog's loop) needs no main loop.
    int resultado = parado ? 0 : app.exec();
    if (parado) {
        frmPDV.Venda().vSairConfirmado = true;
        frmPDV.close();
        resultado = 0;
    }
    // A word search still running ends before the database goes away.
    checkout::TProductSearch::WaitAll();
    return resultado;
}

// lumaro [-M|/M] [--home DIR]: the sync agent of the checkout.
// lumaro [--home DIR] --carga-completa | --enviar-vendas: one full load or
// one upload, run to its end (exit 0 only when applied); a running agent
// is asked to do it over its local socket.

#include "common/app/home.h"
#include "common/app/stop_signals.h"
#include "common/datamodule/dm_conexao.h"
#include "common/entities/secret_columns.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "sync_agent/acao_unica.h"
#include "sync_agent/frm_config_pdv.h"
#include "sync_agent/instancia_unica.h"
#include "sync_agent/lumaro_core.h"

#include <QApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

int uso()
{
    std::cerr << "uso: lumaro [-M|/M] [--home PASTA]\n"
                 "      lumaro [--home PASTA] --carga-completa | --enviar-vendas\n";
    return 2;
}

} // namespace

int executar(int argc, char **argv)
{
    bool atras = false;
    std::string home;
    std::optional<zel::lumaro::TAcaoUnica> acao;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-M" || arg == "/M" || arg == "-m" || arg == "/m")
            atras = true;
        else if ((arg == "--carga-completa" || arg == "--enviar-vendas") && !acao)
            acao = zel::lumaro::AcaoDaPalavra(arg.substr(2));
        else if (arg == "--home" && i + 1 < argc)
            home = argv[++i];
        else
            return uso();
    }
    if (acao && atras)
        return uso();
    if (!home.empty())
        zel::setHomeFolder(home);
    // Before anything is written there (the log too): root's files in the
    // cashier's folder would lock the cashier out.
    for (const auto &pasta : {zel::homeFolder(), zel::homeFolder() / "DADOS"})
        if (const std::string recusa = zel::RootOnAnotherAccountsFolder(pasta); !recusa.empty()) {
            std::cerr << "lumaro: " << recusa << "\n";
            return 1;
        }
    zel::SetLogProgramName("Lumaro");
    // Before the database client installs its own handlers: a one-shot run
    // just ends on SIGTERM/SIGINT (an unfinished load is never applied), the
    // agent closes as by "Fechar".
    const int sinaisParada = acao ? -1 : zel::stopsignals::WatchStopSignals();
    if (acao)
        zel::stopsignals::KeepDefaultStopSignals();

    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumaro");
    QApplication::setQuitOnLastWindowClosed(false);

    zel::db::ConnectionParams local;
    local.database = zel::LocalDatabasePath().string();
    zel::entities::EnableSecretEncryption(local.database);
    const auto settings = zel::lumaro::TLumaroSettings::Load(zel::homeFolder());
    if (!settings.erroChave.empty())
        zel::WriteLog("Chave da loja não usada: " + settings.erroChave);
    else if (settings.chaveLoja.empty())
        zel::WriteLog(std::string("Sem a chave da loja (") + zel::net::StoreKey::kFileName +
                      "): o link com o servidor da loja é aberto, e um servidor que pede a chave o recusa");

    if (acao) {
        // The running agent does it (it holds the link and the loops);
        // otherwise this process, as the one instance while it runs.
        const std::int64_t limite = zel::lumaro::LimiteAcaoMs(settings);
        if (zel::presence::IsPresent(zel::presence::kAgentWindow))
            return zel::lumaro::PedeAcaoAoAgente(*acao, limite);
        std::optional<zel::presence::InstanceLock> trava =
            zel::presence::InstanceLock::Acquire(zel::lumaro::kLockName);
        if (!trava)
            return zel::lumaro::PedeAcaoAoAgente(*acao, limite);
        return zel::lumaro::AcaoUnicaSemAgente(*acao, local, settings);
    }

    std::unique_ptr<zel::lumaro::TInstanciaUnica> instancia;
    try {
        instancia = zel::lumaro::TInstanciaUnica::Adquire();
    } catch (const std::exception &e) {
        zel::WriteLog(e.what());
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!instancia)
        return 0; // the running agent shows itself

    zel::lumaro::TQtTrayIcon tray;
    zel::lumaro::TfrmConfigPDV janela(local, settings, zel::systemClock(), tray, atras);
    QObject::connect(instancia.get(), &zel::lumaro::TInstanciaUnica::Mostrar, &janela,
                     &zel::lumaro::TfrmConfigPDV::Mostrar);
    bool encerrado = false;
    QObject::connect(&janela, &zel::lumaro::TfrmConfigPDV::Encerrado, &app, [&encerrado] {
        encerrado = true;
        // Also from a message's loop while starting, before the main loop.
        QCoreApplication::exit(0);
    });
    QSocketNotifier avisoParada(sinaisParada, QSocketNotifier::Read);
    QObject::connect(&avisoParada, &QSocketNotifier::activated, &janela, [&janela] {
        while (zel::stopsignals::TakeStopSignal() != 0) {
        }
        zel::WriteLog("Lumaro encerrado por sinal do sistema");
        janela.FecharSemPergunta();
    });
    // One-shot actions asked by scripts run one at a time on the window's
    // core, each followed on a thread of its own until it ends.
    std::mutex acoesMutex, umaAcao;
    std::vector<std::thread> acoes;
    instancia->SetExecutor([&](const std::string &palavra, std::function<void(bool, const std::string &)> reply) {
        const auto pedida = zel::lumaro::AcaoDaPalavra(palavra);
        if (!pedida) {
            reply(false, "ação desconhecida");
            return;
        }
        std::lock_guard lock{acoesMutex};
        acoes.emplace_back([&, pedida, reply = std::move(reply)] {
            std::lock_guard uma{umaAcao};
            zel::lumaro::TAcaoUnicaView view;
            janela.SetObservador(&view);
            std::string erro, resumo;
            bool ok = false;
            // A database that cannot be opened (its disk full, say) is the
            // action's answer; the agent stays up.
            try {
                ok = zel::lumaro::ExecutaAcaoUnica(janela.Core(), view, *pedida, zel::lumaro::LimiteAcaoMs(settings),
                                                   erro, resumo);
            } catch (const std::exception &e) {
                erro = e.what();
                zel::WriteLog(std::string("lumaro --") + zel::lumaro::PalavraAcao(*pedida) + ": " + erro);
            }
            reply(ok, ok ? resumo : (erro.empty() ? std::string("a ação não foi concluída") : erro));
            // Its last messages (the success box) still belong to it.
            const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (janela.Core().IsProcessing() && std::chrono::steady_clock::now() < fim)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            janela.SetObservador(nullptr);
        });
    });
    struct JuntaAcoes {
        std::mutex &m;
        std::vector<std::thread> &t;
        ~JuntaAcoes()
        {
            std::lock_guard lock{m};
            for (auto &x : t)
                x.join();
        }
    } juntaAcoes{acoesMutex, acoes};
    janela.show();
    try {
        if (!janela.FormShow())
            return encerrado ? 0 : 1;
    } catch (const std::exception &e) {
        zel::WriteLog(std::string("Lumaro: ") + e.what());
        std::cerr << e.what() << "\n";
        return 1;
    }
    // A stop asked while starting (a dialog's loop) needs no main loop.
    return encerrado ? 0 : app.exec();
}

// A failure at start (a folder it may not use, a database that does not
// open) is a message and an exit status, never an abort.
int main(int argc, char **argv)
{
    try {
        return executar(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "lumaro: " << e.what() << "\n";
        try {
            zel::WriteLog(std::string("Lumaro: ") + e.what());
        } catch (...) {
        }
        return 1;
    }
}

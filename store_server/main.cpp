// Halvex, the store server: runs in the foreground until SIGTERM (or
// SIGINT), answering the checkouts' loads and credit-limit queries from the
// back office on port 2517. "INSTALL" / "UNINSTALL" register or remove its
// systemd unit instead; "SILENT" keeps those quiet. "--home DIR" relocates
// its folder (Halvex.ini, Log). "--libera-ponto-venda COD" forgets which
// checkout holds a point of sale (a PC that replaces a broken one).

#include "common/app/home.h"
#include "common/app/service_installer.h"
#include "common/log/log.h"
#include "common/net/store_link.h"
#include "store_server/donos_pdv.h"
#include "store_server/grava_vendas.h"
#include "store_server/halvex_module.h"
#include "store_server/indices_retaguarda.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <pthread.h>

using namespace zel;
using namespace zel::halvex;

namespace {

constexpr int kUsageExit = 2;

// It writes its log and narrows the store's key to its owner (the key an
// administrator wrote as root goes to its account). Its settings file holds
// the back office's password and the installer's commands: it stays root's,
// read through the account's group.
const TServiceUnit kHalvexUnit{std::string(THalvexModule::kServiceName) + ".service", THalvexModule::kDisplayName,
                               THalvexSettings::kContaPadrao, {"Log/", "PontosVenda/", net::StoreKey::kFileName},
                               {THalvexSettings::kFileName}};

int instalar(const TServiceCommand &command, const THalvexSettings &settings)
{
    TServiceInstaller installer(kHalvexUnit, settings.unitFolder, settings.systemctl, executableFolder() / "halvex",
                                homeFolder(), settings.conta);
    installer.SetPort(settings.porta);
    return RunServiceCommand(command, installer);
}

// "--libera-ponto-venda COD": the next checkout that asks as COD holds it.
// Run as root on an installed store, it writes no log line (a log file
// made by root would lock the service's account out of it): the running
// server logs the change when it reads the file again.
int liberaPontoVenda(const std::string &pdv)
{
    try {
        const int n = TDonosPdv::Libera(homeFolder(), pdv);
        std::cout << (n > 0 ? "Ponto de venda " + pdv + " liberado: o próximo PDV que se conectar como " + pdv +
                                  " passa a ser ele."
                            : "Ponto de venda " + pdv + " não estava registrado para nenhum PDV: nada a liberar.")
                  << std::endl;
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "Ponto de venda não liberado: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    takeHomeOption(argc, argv);
    SetLogProgramName("Halvex");
    if (argc >= 2 && std::string(argv[1]) == "--libera-ponto-venda") {
        if (argc != 3 || std::string(argv[2]).empty()) {
            std::cerr << "Uso: halvex [--home PASTA] --libera-ponto-venda CODIGO\n";
            return kUsageExit;
        }
        return liberaPontoVenda(argv[2]);
    }
    const TServiceCommand command = TServiceCommand::Parse(std::vector<std::string>(argv + 1, argv + argc));
    const std::string erro = command.Erro();
    const bool wrong = !erro.empty();
    if (wrong)
        std::cerr << erro << "\n";
    if (wrong || command.help) {
        (wrong ? std::cerr : std::cout) << "Uso: halvex [--home PASTA] [INSTALL | UNINSTALL] [SILENT] [--help]\n"
                                           "       halvex [--home PASTA] --libera-ponto-venda CODIGO\n"
                                           "  sem opções: serve os PDVs na porta de Halvex.ini até SIGTERM\n"
                                           "  --libera-ponto-venda: o próximo PDV que se conectar como CODIGO passa "
                                           "a ser ele (troca de computador)\n"
                                           "  INSTALL / UNINSTALL: registra e inicia / para e remove o serviço "
                                        << kHalvexUnit.name << "\n";
        return wrong ? kUsageExit : 0;
    }
    const std::filesystem::path home = homeFolder();
    // Reading the settings narrows the file's mode: a file that others
    // could write must be seen as it was, before root runs what it names.
    if (command.install || command.uninstall) {
        std::string recusa;
        if (!TServiceInstaller::SettingsAreRoots(kHalvexUnit, home, recusa)) {
            if (!command.silent)
                std::cerr << recusa;
            WriteLog(recusa);
            return 1;
        }
    }
    const THalvexSettings settings = THalvexSettings::Load(home);
    if (!settings.problems.empty())
        WriteLog(settings.problems);
    if (command.install || command.uninstall)
        return instalar(command, settings);
    if (!settings.erroChave.empty()) {
        WriteLog("Não foi possível iniciar o serviço: " + settings.erroChave);
        std::cerr << "Não foi possível iniciar o serviço: " << settings.erroChave << std::endl;
        return 1;
    }
    if (settings.bancos.empty())
        WriteLog("Nenhum banco retaguarda configurado (Halvex.ini, [Retaguarda] Bancos): toda carga será recusada");

    // The stop signals are taken by sigwait below, in no other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    THalvexModule module(settings);
    module.SetGravaVendasRetaguarda(GravaVendasRetaguarda);
    try {
        module.ServiceCreate();
        module.ServiceStart();
    } catch (const std::exception &e) {
        WriteLog(std::string("Não foi possível iniciar o serviço: ") + e.what());
        std::cerr << "Não foi possível iniciar o serviço: " << e.what() << std::endl;
        return 1;
    }
    // The indexes its statements rely on, made where a back office set up
    // before lacks them; the checkouts are served meanwhile.
    auto indices = std::make_unique<TIndicesRetaguarda>(settings);
    std::cout << "Halvex ouvindo em " << settings.endereco << ":" << module.Server()->Port() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    indices.reset();
    module.ServiceStop();
    module.ServiceDestroy();
    return 0;
}

// Cobrel, the invoice service: runs in the foreground until SIGTERM (or
// SIGINT), answering the checkout's "EnviaNFCe" on 127.0.0.1:2525. With
// "INSTALL" or "UNINSTALL" it registers or removes its systemd unit instead;
// "SILENT" keeps those quiet. "--home DIR" relocates its folder.

#include "common/app/home.h"
#include "common/log/log.h"
#include "invoice_service/componente_zar_nfe.h"
#include "common/app/service_installer.h"
#include "invoice_service/schema_package.h"
#include "invoice_service/service_nota.h"
#include "invoice_service/service_settings.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

using namespace zel;
using namespace zel::cobrel;

namespace {

constexpr const char *kUsage = "Uso: cobrel [--home PASTA] [INSTALL | UNINSTALL] [SILENT] [--help]\n"
           "  sem argumentos  atende o caixa em 127.0.0.1 até receber SIGTERM\n"
           "  INSTALL         registra, habilita e inicia a unidade systemd ServiceNota.service\n"
           "  UNINSTALL       para, desabilita e remove a unidade\n"
           "  SILENT          não mostra as mensagens de INSTALL e UNINSTALL\n"
           "  --home PASTA    pasta do serviço (Cobrel.ini, SchemasNFe, NFCe, Docs, Log)\n"
           "  --help, -h      mostra este texto\n";

int instalar(const TServiceCommand &command, const TServiceSettings &settings)
{
    // The folders and the schema link are made here, as root: the service's
    // account may write only what it owns, not its home folder itself.
    PrepararPastaServico(homeFolder(), settings.schemaPackage);
    TServiceInstaller installer(kServiceNotaUnit, settings.unitFolder, settings.systemctl, executableFolder() / "cobrel",
                                homeFolder(), settings.conta);
    installer.SetPort(settings.port);
    return RunServiceCommand(command, installer);
}

} // namespace

int main(int argc, char **argv)
{
    takeHomeOption(argc, argv);
    SetLogProgramName("Cobrel");
    const std::filesystem::path home = homeFolder();
    TServiceSettings settings = TServiceSettings::Load(home);
    if (!settings.problems.empty())
        WriteLog(settings.problems);
    // The package's folder, when the home has none and the settings name
    // none, may be named by the environment, as at build and install.
    if (const char *pacote = std::getenv("ZEL_NFE_SCHEMAS"); settings.schemaPackage.empty() && pacote && *pacote)
        settings.schemaPackage = pacote;

    const TServiceCommand command = TServiceCommand::Parse(std::vector<std::string>(argv + 1, argv + argc));
    // A mistyped switch must not start a second daemon on the port, nor
    // INSTALL and UNINSTALL together do either.
    if (const std::string erro = command.Erro(); !erro.empty()) {
        std::cerr << erro << "\n" << kUsage;
        return 2;
    }
    if (command.help) {
        std::cout << kUsage;
        return 0;
    }
    if (command.install || command.uninstall)
        return instalar(command, settings);

    // A wrong setting that every note would carry stops the start, rather
    // than surfacing later inside the failure replies of the sales.
    if (const std::string erro = settings.ErroInicio(); !erro.empty()) {
        WriteLog("Não foi possível iniciar o serviço: " + erro);
        std::cerr << "Não foi possível iniciar o serviço: " << erro << std::endl;
        return 1;
    }

    if (const std::string aviso = settings.AvisoInicio(); !aviso.empty()) {
        WriteLog(aviso);
        std::cerr << aviso << std::endl;
    }

    // The stop signals are taken by sigwait below, in no other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TServiceNota service(settings, home, NovoComponenteNFCe(settings));
    try {
        service.ServiceStart();
    } catch (const std::exception &e) {
        WriteLog(std::string("Não foi possível iniciar o serviço: ") + e.what());
        std::cerr << "Não foi possível iniciar o serviço: " << e.what() << std::endl;
        return 1;
    }
    // Started all the same (every sale is then answered with the missing
    // schemas, as without the folder), but whoever starts it is told what
    // to put where.
    if (const std::string aviso = AvisoPacoteSchemas(home / "SchemasNFe"); !aviso.empty()) {
        WriteLog(aviso);
        std::cerr << aviso << std::endl;
    }
    std::cout << "Cobrel ouvindo em 127.0.0.1:" << service.Port() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.ServiceStop();
    return 0;
}

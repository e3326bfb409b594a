// lumaro [-M|/M] [--home DIR]: the sync agent of the checkout.

#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/entities/secret_columns.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "sync_agent/frm_config_pdv.h"
#include "sync_agent/instancia_unica.h"
#include "sync_agent/lumaro_core.h"

#include <QApplication>

#include <cstring>
#include <iostream>

namespace {

int uso()
{
    std::cerr << "uso: lumaro [-M|/M] [--home PASTA]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool atras = false;
    std::string home;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-M" || arg == "/M" || arg == "-m" || arg == "/m")
            atras = true;
        else if (arg == "--home" && i + 1 < argc)
            home = argv[++i];
        else
            return uso();
    }
    if (!home.empty())
        zel::setHomeFolder(home);
    zel::SetLogProgramName("Lumaro");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumaro");
    QApplication::setQuitOnLastWindowClosed(false);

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

    zel::db::ConnectionParams local;
    local.database = zel::LocalDatabasePath().string();
    zel::entities::EnableSecretEncryption(local.database);
    const auto settings = zel::lumaro::TLumaroSettings::Load(zel::homeFolder());

    zel::lumaro::TQtTrayIcon tray;
    zel::lumaro::TfrmConfigPDV janela(local, settings, zel::systemClock(), tray, atras);
    QObject::connect(instancia.get(), &zel::lumaro::TInstanciaUnica::Mostrar, &janela,
                     &zel::lumaro::TfrmConfigPDV::Mostrar);
    QObject::connect(&janela, &zel::lumaro::TfrmConfigPDV::Encerrado, &app, &QApplication::quit);
    janela.show();
    try {
        if (!janela.FormShow())
            return 1;
    } catch (const std::exception &e) {
        zel::WriteLog(std::string("Lumaro: ") + e.what());
        std::cerr << e.what() << "\n";
        return 1;
    }
    return app.exec();
}

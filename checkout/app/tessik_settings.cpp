/*
 * Lays the usable keys of an ini file over the struct's defaults, and launches the sync agent as a
 * separate program. Load judges each key on its own, so one bad value leaves the others in force.
 */
#include "checkout/app/tessik_settings.h"

#include "common/app/presence.h"
#include "common/log/log.h"
#include "common/util/process.h"

#include <QRegularExpression>
#include <QSettings>
#include <QString>

#include <unistd.h>

namespace zel::checkout {

TTessikSettings TTessikSettings::Load(const std::filesystem::path &homeFolder,
                                      const std::filesystem::path &programFolder)
{
    TTessikSettings s;
    // The default agent path depends on the program folder, so it is set before Lumaro/Caminho may
    // replace it.
    s.Lumaro = programFolder / "lumaro";
    const auto file = homeFolder / "Tessik.ini";
    QSettings ini(QString::fromStdString(file.string()), QSettings::IniFormat);
    const QString host = ini.value("Servico/Host").toString().trimmed();
    if (!host.isEmpty())
        s.ServicoHost = host.toStdString();
    bool ok = false;
    const int porta = ini.value("Servico/Porta").toInt(&ok);
    if (ok && porta > 0 && porta <= 65535)
        s.ServicoPorta = static_cast<std::uint16_t>(porta);
    // The file gives seconds and the field holds milliseconds: 45 becomes 45000, while 0, 3601 or
    // plain text leaves 30000. toInt rewrites ok on each call, so an earlier bad key does not
    // count here.
    const int nota = ini.value("Servico/EsperaNota").toInt(&ok);
    if (ok && nota > 0 && nota <= 3600)
        s.EsperaNotaMs = std::int64_t{nota} * 1000;
    const int conexao = ini.value("Servico/EsperaConexao").toInt(&ok);
    if (ok && conexao > 0 && conexao <= 3600 * 1000)
        s.EsperaConexaoMs = conexao;
    const QString lumaro = ini.value("Lumaro/Caminho").toString().trimmed();
    if (!lumaro.isEmpty())
        s.Lumaro = lumaro.toStdString();
    // Only digits reach the TEF client.
    const QString cnpj = ini.value("TEF/CnpjSoftwareHouse").toString().remove(QRegularExpression("[^0-9]"));
    if (!cnpj.isEmpty())
        s.CnpjSoftwareHouse = cnpj.toStdString();
    return s;
}

bool VerificaClient(const std::filesystem::path &agent, const std::string &home)
{
    if (presence::IsPresent(presence::kAgentWindow))
        return false;
    std::vector<std::string> argv{agent.string(), "-M"};
    if (!home.empty()) {
        argv.push_back("--home");
        argv.push_back(home);
    }
    // The access test catches a missing or non-executable agent before any launch is tried.
    if (::access(agent.c_str(), X_OK) != 0 || !ExecProgram(argv)) {
        WriteLog("Falha ao abrir Lumaro.exe. \r\n" + agent.string() + " não pôde ser iniciado.");
        return false;
    }
    return true;
}

} // namespace zel::checkout

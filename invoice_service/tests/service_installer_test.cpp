#include "common/app/service_installer.h"
#include "invoice_service/service_settings.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace zel::cobrel;
using zel::TServiceCommand;
using zel::TServiceInstaller;
using zel::testing::readFile;
using zel::testing::TempDir;
using zel::testing::writeFile;

/// A stand-in for systemctl that records its arguments, one call a line, and
/// exits with the code given in a file (0 when there is none).
std::filesystem::path fakeSystemctl(const TempDir &dir)
{
    const auto script = dir / "fake-systemctl";
    writeFile(script, "#!/bin/sh\n"
                      "echo \"$@\" >> \"" + (dir / "calls.txt").string() + "\"\n"
                      "code=0\n"
                      "[ -f \"" + (dir / "exit-code").string() + "\" ] && code=$(cat \"" +
                          (dir / "exit-code").string() + "\")\n"
                      "exit $code\n");
    chmod(script.c_str(), 0755);
    return script;
}

TEST(ServiceCommand, SwitchesAreCaseFreeWithOptionalPrefix)
{
    const auto c = TServiceCommand::Parse({"/install", "-Silent", "other"});
    EXPECT_TRUE(c.install);
    EXPECT_TRUE(c.silent);
    EXPECT_FALSE(c.uninstall);
    EXPECT_EQ(c.unknown, "other");
    EXPECT_TRUE(TServiceCommand::Parse({"UNINSTALL"}).uninstall);
    EXPECT_EQ(TServiceCommand::Parse({"UNINSTALL"}).unknown, "");
    const auto none = TServiceCommand::Parse({});
    EXPECT_FALSE(none.install || none.uninstall || none.silent);
    EXPECT_EQ(none.unknown, "");
}

TEST(ServiceInstaller, InstallWritesAndEnablesTheUnitUninstallRemovesIt)
{
    TempDir dir("cobrel-install");
    TServiceInstaller installer(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/opt/zel/Cobrel 1/cobrel",
                                "/opt/zel/Cobrel 1");
    std::string message;
    ASSERT_TRUE(installer.Install(message)) << message;
    EXPECT_NE(message.find("instalado com sucesso"), std::string::npos);
    const std::string unit = readFile(dir / "units" / "ServiceNota.service");
    EXPECT_NE(unit.find("Description=ZEL - Server NFe\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"/opt/zel/Cobrel 1/cobrel\" --home \"/opt/zel/Cobrel 1\"\n"), std::string::npos);
    EXPECT_NE(unit.find("KillSignal=SIGTERM"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    EXPECT_EQ(readFile(dir / "calls.txt"), "daemon-reload\nenable ServiceNota.service\n");

    message.clear();
    ASSERT_TRUE(installer.Uninstall(message)) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
    EXPECT_EQ(readFile(dir / "calls.txt"),
              "daemon-reload\nenable ServiceNota.service\ndisable ServiceNota.service\ndaemon-reload\n");
}

TEST(ServiceInstaller, FailingOrMissingSystemctlIsReported)
{
    TempDir dir("cobrel-install");
    writeFile(dir / "exit-code", "3");
    TServiceInstaller failing(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/usr/bin/cobrel", "/srv/cobrel");
    std::string message;
    EXPECT_FALSE(failing.Install(message));
    EXPECT_NE(message.find("daemon-reload\" terminou com o código 3"), std::string::npos) << message;

    TServiceInstaller missing(kServiceNotaUnit, dir / "units", (dir / "no-such-systemctl").string(), "/usr/bin/cobrel", "/srv/cobrel");
    message.clear();
    EXPECT_FALSE(missing.Uninstall(message));
    EXPECT_NE(message.find("Não foi possível executar"), std::string::npos) << message;
    // The unit goes even so.
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
}

TEST(ServiceSettings, ReadsTheFileBesideTheProgramOverTheDefaults)
{
    TempDir dir("cobrel-settings");
    auto defaults = TServiceSettings::Load(dir.path());
    EXPECT_EQ(defaults.port, 2525);
    EXPECT_EQ(defaults.timeOutMs, 3000);
    EXPECT_EQ(defaults.timeOutAutorizacaoMs, 20000);
    EXPECT_EQ(defaults.criptBin.mask(), 0x55);
    EXPECT_EQ(defaults.criptBin.replacement, 'U');
    EXPECT_EQ(defaults.systemctl, "systemctl");
    EXPECT_EQ(defaults.unitFolder, "/etc/systemd/system");

    writeFile(dir / "Cobrel.ini", "[RespTec]\r\nCNPJ=99888777000100\r\nContato=Suporte ZEL\r\n"
                                  "Email=suporte@zel.com.br\r\nFone=1140041234\r\n"
                                  "[CriptBin]\nPosicoes=1,2\nSubstituto=#\n"
                                  "[Servico]\nPorta=0\nTimeOut=abc\nTimeOutAutorizacao=45000\nSchemasNFe=/srv/schemas\nCAFile=/srv/ca.pem\n"
                                  "[Instalacao]\nPastaUnidades=/tmp/units\nSystemctl=/bin/true\n");
    const auto s = TServiceSettings::Load(dir.path());
    EXPECT_EQ(s.respTec.CNPJ, "99888777000100");
    EXPECT_EQ(s.respTec.xContato, "Suporte ZEL");
    EXPECT_EQ(s.respTec.email, "suporte@zel.com.br");
    EXPECT_EQ(s.respTec.fone, "1140041234");
    EXPECT_EQ(s.criptBin.mask(), 0xC0);
    EXPECT_EQ(s.criptBin.replacement, '#');
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.timeOutMs, 3000);
    EXPECT_NE(s.problems.find("TimeOut=abc"), std::string::npos);
    EXPECT_EQ(s.timeOutAutorizacaoMs, 45000);
    EXPECT_EQ(s.schemaPackage, "/srv/schemas");
    EXPECT_EQ(s.caFile, "/srv/ca.pem");
    EXPECT_EQ(s.unitFolder, "/tmp/units");
    EXPECT_EQ(s.systemctl, "/bin/true");
}

} // namespace

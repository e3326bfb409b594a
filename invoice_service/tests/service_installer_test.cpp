/*
 * Checks the command switches, the installation of the service as a systemd unit and the loading
 * of its settings from Cobrel.ini. The installer receives the unit folder, systemctl and useradd
 * from outside, so the tests point them at a temporary folder and at small shell scripts that
 * write down their arguments there. The checks then read the unit, the recorded calls and the
 * message. The tests on ownership and on making an account need root and skip themselves
 * otherwise.
 */
#include "common/app/service_installer.h"
#include "invoice_service/service_settings.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Appends with >>, so the calls of an installation and a later removal stay in one file in
    // their order. The exit code is read when the script runs: a test can write that file before
    // or after making the script.
    writeFile(script, "#!/bin/sh\n"
                      "echo \"$@\" >> \"" + (dir / "calls.txt").string() + "\"\n"
                      "code=0\n"
                      "[ -f \"" + (dir / "exit-code").string() + "\" ] && code=$(cat \"" +
                          (dir / "exit-code").string() + "\")\n"
                      "exit $code\n");
    // The installer runs this file as a program, which needs the execute bit.
    chmod(script.c_str(), 0755);
    return script;
}

/// A stand-in for useradd that records its arguments and exits with the
/// given code: no account of the system is ever made by the tests.
std::filesystem::path fakeUseradd(const TempDir &dir, int code = 0)
{
    const auto script = dir / "fake-useradd";
    writeFile(script, "#!/bin/sh\necho \"$@\" >> \"" + (dir / "useradd.txt").string() + "\"\nexit " +
                          std::to_string(code) + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

/// An account every system has, so that ownership is given for real.
zel::TServiceAccount existingAccount(const TempDir &dir)
{
    return {"nobody", fakeUseradd(dir).string()};
}

TEST(ServiceCommand, SwitchesAreCaseFreeWithOptionalPrefix)
{
    // "/" and "-" are both dropped and case is ignored; a word that is no switch is kept in
    // unknown, so that the caller can name it.
    const auto c = TServiceCommand::Parse({"/install", "-Silent", "other"});
    EXPECT_TRUE(c.install);
    EXPECT_TRUE(c.silent);
    EXPECT_FALSE(c.uninstall);
    EXPECT_EQ(c.unknown, "other");
    EXPECT_TRUE(TServiceCommand::Parse({"UNINSTALL"}).uninstall);
    EXPECT_EQ(TServiceCommand::Parse({"UNINSTALL"}).unknown, "");
    EXPECT_TRUE(TServiceCommand::Parse({"--help"}).help);
    EXPECT_TRUE(TServiceCommand::Parse({"-h"}).help);
    EXPECT_EQ(TServiceCommand::Parse({"-h"}).unknown, "");
    // The slash that works for /install is not accepted for help, which goes by its dashed forms.
    EXPECT_FALSE(TServiceCommand::Parse({"/help"}).help);
    const auto none = TServiceCommand::Parse({});
    EXPECT_FALSE(none.install || none.uninstall || none.silent);
    EXPECT_EQ(none.unknown, "");
}

TEST(ServiceInstaller, InstallWritesAndEnablesTheUnitUninstallRemovesIt)
{
    TempDir dir("cobrel-install");
    // The space in the folder name is deliberate: without the quotes checked in ExecStart below,
    // systemd would split the path into two arguments.
    const std::string home = (dir / "Cobrel 1").string();
    TServiceInstaller installer(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), home + "/cobrel", home,
                                existingAccount(dir));
    std::string message;
    ASSERT_TRUE(installer.Install(message)) << message;
    EXPECT_NE(message.find("instalado e iniciado com sucesso"), std::string::npos) << message;
    const std::string unit = readFile(dir / "units" / "ServiceNota.service");
    EXPECT_NE(unit.find("Description=ZEL - Server NFe\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + home + "/cobrel\" --home \"" + home + "\"\n"), std::string::npos);
    EXPECT_NE(unit.find("KillSignal=SIGTERM"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    // The reload comes first, since systemd has to read the new file before the unit can be
    // enabled by name. restart also starts a unit that is stopped, so one command serves a first
    // installation and an update.
    EXPECT_EQ(readFile(dir / "calls.txt"), "daemon-reload\nenable ServiceNota.service\nrestart ServiceNota.service\n");

    message.clear();
    ASSERT_TRUE(installer.Uninstall(message)) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
    // The first three calls are still those of the installation. disable --now stops the service
    // while systemd knows the unit, and the reload at the end makes it forget the removed file.
    EXPECT_EQ(readFile(dir / "calls.txt"), "daemon-reload\nenable ServiceNota.service\nrestart ServiceNota.service\n"
                                           "disable --now ServiceNota.service\ndaemon-reload\n");
}

TEST(ServiceInstaller, FailingOrMissingSystemctlIsReported)
{
    TempDir dir("cobrel-install");
    writeFile(dir / "exit-code", "3");
    TServiceInstaller failing(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/usr/bin/cobrel",
                              dir / "cobrel", existingAccount(dir));
    std::string message;
    EXPECT_FALSE(failing.Install(message));
    EXPECT_NE(message.find("daemon-reload\" terminou com o código 3"), std::string::npos) << message;

    // A program that cannot be run at all has a message of its own, apart from one that ran and
    // returned an error code.
    TServiceInstaller missing(kServiceNotaUnit, dir / "units", (dir / "no-such-systemctl").string(), "/usr/bin/cobrel",
                              dir / "cobrel", existingAccount(dir));
    // Emptied because the string is used again: text left by the failed installation must not
    // satisfy the next check.
    message.clear();
    EXPECT_FALSE(missing.Uninstall(message));
    EXPECT_NE(message.find("Não foi possível executar"), std::string::npos) << message;
    // The unit goes even so.
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
}

TEST(ServiceInstaller, TheUnitRunsUnderTheServicesAccountHardened)
{
    TempDir dir("cobrel-install");
    const auto home = dir / "Cobrel";
    TServiceInstaller installer(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/usr/bin/cobrel", home,
                                existingAccount(dir));
    std::string message;
    ASSERT_TRUE(installer.Install(message)) << message;
    const std::string unit = readFile(dir / "units" / "ServiceNota.service");
    const std::string h = home.string();
    // ProtectSystem=strict makes the file system read-only for the service, so the folders it
    // writes to have to be listed in ReadWritePaths. The "-" before each path lets the unit start
    // when that folder is missing.
    const std::vector<std::string> lines{
        "User=nobody", "NoNewPrivileges=yes", "PrivateTmp=yes", "ProtectSystem=strict", "ProtectHome=read-only",
        "UMask=0027", "ReadWritePaths=\"-" + h + "/Log\" \"-" + h + "/NFCe\" \"-" + h + "/NFCeInu\" \"-" + h + "/Docs\"",
        "PrivateDevices=yes", "ProtectKernelTunables=yes", "ProtectKernelModules=yes", "ProtectKernelLogs=yes",
        "ProtectControlGroups=yes", "ProtectClock=yes", "ProtectHostname=yes",
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK", "RestrictNamespaces=yes", "LockPersonality=yes",
        "MemoryDenyWriteExecute=yes", "RestrictRealtime=yes", "RestrictSUIDSGID=yes", "CapabilityBoundingSet=",
        "SystemCallFilter=@system-service", "SystemCallArchitectures=native"};
    // Searched with the line breaks on both sides, so a longer line does not pass:
    // "CapabilityBoundingSet=" has to be empty here, with no capability after it.
    for (const std::string &line : lines)
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    EXPECT_EQ(unit.find("AmbientCapabilities"), std::string::npos) << unit;

    // A port below 1024 keeps the one capability that binds it, and only it.
    for (const std::uint16_t port : {std::uint16_t(443), std::uint16_t(1023)}) {
        // systemctl is empty because UnitText() is all that is asked for, and no command is run.
        TServiceInstaller low(kServiceNotaUnit, dir / "units", "", "/usr/bin/cobrel", home, existingAccount(dir));
        low.SetPort(port);
        const std::string text = low.UnitText();
        // Both lines are needed: the bounding set allows the capability, and the ambient set hands
        // it to a process that does not run as root.
        EXPECT_NE(text.find("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"), std::string::npos) << port << text;
        EXPECT_NE(text.find("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos) << port << text;
    }
    TServiceInstaller high(kServiceNotaUnit, dir / "units", "", "/usr/bin/cobrel", home, existingAccount(dir));
    // The first port that needs no privilege; with 1023 in the loop above it fixes both sides of
    // the limit.
    high.SetPort(1024);
    EXPECT_NE(high.UnitText().find("\nCapabilityBoundingSet=\n"), std::string::npos);
    // The default account is the service's own.
    EXPECT_EQ(TServiceInstaller(kServiceNotaUnit, dir.path(), "", "", home).AccountName(), "zel-cobrel");
}

TEST(ServiceInstaller, TheAccountOwnsOnlyWhatTheServiceWrites)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "accounts and ownership are root's";
    TempDir dir("cobrel-install");
    const auto home = dir / "Cobrel";
    // Log and a file in it exist before the installation, while NFCe, NFCeInu and Docs do not: the
    // installer has to give away what it finds and create what is missing.
    std::filesystem::create_directories(home / "Log");
    writeFile(home / "Log" / "Cobrel_01_01_2026.log", "de uma execução como root\r\n");
    writeFile(home / "Cobrel.ini", "[Servico]\n");
    TServiceInstaller installer(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/usr/bin/cobrel", home,
                                existingAccount(dir));
    std::string message;
    ASSERT_TRUE(installer.Install(message)) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "useradd.txt")); // it exists: not made again
    // Returns -1 for a missing path, so that an absent folder fails the comparison and is not
    // mistaken for one of root, whose id is 0. lstat looks at a link itself and not at its target.
    const auto owner = [](const std::filesystem::path &path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1L;
    };
    const long nobody = static_cast<long>(::getpwnam("nobody")->pw_uid);
    for (const char *written : {"Log", "Log/Cobrel_01_01_2026.log", "NFCe", "NFCeInu", "Docs"})
        EXPECT_EQ(owner(home / written), nobody) << written;
    // The home folder stays root's: owning it would let the service's account rename or replace
    // the files that lie in it, the settings included.
    EXPECT_EQ(owner(home), 0L);
    // Its settings stay root's, read through the account's group.
    struct stat st {};
    ASSERT_EQ(::lstat((home / "Cobrel.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, ::getpwnam("nobody")->pw_gid);
    // Root reads and writes, the group reads, others get nothing. The mask 07777 includes the
    // setuid, setgid and sticky bits, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ServiceInstaller, AMissingAccountIsMadeAsASystemAccountWithoutLogin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "accounts are root's";
    TempDir dir("cobrel-install");
    const auto home = dir / "Cobrel";
    // The stand-in makes no account: the installation stops before the unit.
    TServiceInstaller installer(kServiceNotaUnit, dir / "units", fakeSystemctl(dir).string(), "/usr/bin/cobrel", home,
                                {"zel-teste-sem-conta", fakeUseradd(dir).string()});
    std::string message;
    EXPECT_FALSE(installer.Install(message));
    EXPECT_NE(message.find("A conta zel-teste-sem-conta não existe depois de criada"), std::string::npos) << message;
    // Compared as a whole line, so an added, lost or reordered option fails. --no-create-home goes
    // with --home-dir: the folder is recorded for the account but not made by useradd.
    EXPECT_EQ(readFile(dir / "useradd.txt"), "--system --user-group --home-dir " + home.string() +
                                                 " --no-create-home --shell /usr/sbin/nologin zel-teste-sem-conta\n");
    // Neither a unit nor a systemctl call: the account is settled before anything of systemd is
    // touched, and a failure there leaves nothing to undo.
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
    EXPECT_FALSE(std::filesystem::exists(dir / "calls.txt"));

    // A second folder keeps the records apart. Here useradd itself fails with 9, and the message
    // says so, where the case above had a useradd that reported success without an account.
    TempDir other("cobrel-install");
    TServiceInstaller refused(kServiceNotaUnit, other / "units", fakeSystemctl(other).string(), "/usr/bin/cobrel",
                              home, {"zel-teste-sem-conta", fakeUseradd(other, 9).string()});
    message.clear();
    EXPECT_FALSE(refused.Install(message));
    EXPECT_NE(message.find("Não foi possível criar a conta zel-teste-sem-conta"), std::string::npos) << message;
    EXPECT_NE(message.find("terminou com o código 9"), std::string::npos) << message;
}

TEST(ServiceSettings, ReadsTheFileBesideTheProgramOverTheDefaults)
{
    TempDir dir("cobrel-settings");
    // Loaded while the folder is still empty, so these are the values without a file; the last two
    // checks of the test come back to them.
    auto defaults = TServiceSettings::Load(dir.path());
    EXPECT_EQ(defaults.port, 2525);
    EXPECT_EQ(defaults.timeOutMs, 3000);
    EXPECT_EQ(defaults.timeOutAutorizacaoMs, 20000);
    EXPECT_EQ(defaults.criptBin.mask(), 0x55);
    EXPECT_EQ(defaults.criptBin.replacement, 'U');
    EXPECT_EQ(defaults.systemctl, "systemctl");
    EXPECT_EQ(defaults.unitFolder, "/etc/systemd/system");

    // CR LF and plain LF endings are mixed on purpose: a CR left at the end of a value would break
    // the comparisons below.
    writeFile(dir / "Cobrel.ini", "[RespTec]\r\nCNPJ=99888777000100\r\nContato=Suporte ZEL\r\n"
                                  "Email=suporte@zel.com.br\r\nFone=1140041234\r\n"
                                  "[CriptBin]\nPosicoes=1,2\nSubstituto=#\n"
                                  "[Servico]\nPorta=0\nTimeOut=abc\nTimeOutAutorizacao=45000\nSchemasNFe=/srv/schemas\nCAFile=/srv/ca.pem\n"
                                  "[Instalacao]\nPastaUnidades=/tmp/units\nSystemctl=/bin/true\nConta=zel-caixa\n"
                                  "Useradd=/bin/false\n");
    const auto s = TServiceSettings::Load(dir.path());
    EXPECT_EQ(s.respTec.CNPJ, "99888777000100");
    EXPECT_EQ(s.respTec.xContato, "Suporte ZEL");
    EXPECT_EQ(s.respTec.email, "suporte@zel.com.br");
    EXPECT_EQ(s.respTec.fone, "1140041234");
    // Position 1 is the highest bit: positions 1 and 2 give 0x80 + 0x40 = 0xC0. The default 0x55
    // is positions 2, 4, 6 and 8 by the same count.
    EXPECT_EQ(s.criptBin.mask(), 0xC0);
    EXPECT_EQ(s.criptBin.replacement, '#');
    // A 0 in the file is a value like others and is not replaced by the default 2525.
    EXPECT_EQ(s.port, 0);
    // "abc" is no number: the default stays, the loading goes on, and the entry is noted in
    // problems so that it can be reported.
    EXPECT_EQ(s.timeOutMs, 3000);
    EXPECT_NE(s.problems.find("TimeOut=abc"), std::string::npos);
    EXPECT_EQ(s.timeOutAutorizacaoMs, 45000);
    EXPECT_EQ(s.schemaPackage, "/srv/schemas");
    EXPECT_EQ(s.caFile, "/srv/ca.pem");
    EXPECT_EQ(s.unitFolder, "/tmp/units");
    EXPECT_EQ(s.systemctl, "/bin/true");
    EXPECT_EQ(s.conta.name, "zel-caixa");
    EXPECT_EQ(s.conta.useradd, "/bin/false");
    EXPECT_EQ(defaults.conta.name, "");
    EXPECT_EQ(defaults.conta.useradd, "useradd");
}

} // namespace

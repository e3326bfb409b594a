// Settings, allowed networks and the reading of a request's command text.

#include "common/json/basic_json.h"
#include "store_server/halvex_module.h"
#include "store_server/halvex_settings.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace zel::halvex;
using zel::testing::TempDir;
using zel::testing::writeFile;

// Checks the settings read from Halvex.ini, the network lists that admit or refuse addresses, the
// splitting of a request text into its command and JSON fields, and the server a module builds
// from its settings. The settings test rewrites one file in a temporary folder and loads it again
// after each change, so its steps depend on their order. Values that cannot be used do not stop a
// load: they fall back to defaults and are named in the problems text. A bad network list or
// request body is instead refused by its own parser.
TEST(HalvexSettings, DefaultsAndTheFileOverThem)
{
    TempDir dir("halvex-settings");
    // The folder is still empty here, so this load gives the built-in values that later steps
    // compare with; it has to come before the first writeFile.
    const THalvexSettings defaults = THalvexSettings::Load(dir.path());
    EXPECT_EQ(defaults.porta, 2517);
    EXPECT_EQ(defaults.endereco, "0.0.0.0");
    EXPECT_TRUE(defaults.bancos.empty());
    // With no back office listed nothing is served, not even an empty name.
    EXPECT_FALSE(defaults.Serves(""));
    EXPECT_EQ(defaults.origemBandeira, "BANDEIRACARTAO");
    EXPECT_TRUE(defaults.redesPermitidas.Contains("192.168.10.20"));
    EXPECT_FALSE(defaults.redesPermitidas.Contains("8.8.8.8"));
    EXPECT_EQ(defaults.limites.maxConnections, zel::net::ServerLimits{}.maxConnections);

    // The line ends are CRLF, and the bank list has a space after one semicolon and another
    // semicolon at its end, which must yield two trimmed entries and no empty third one.
    writeFile(dir / "Halvex.ini", "[Servidor]\r\nPorta=3517\r\nEndereco=127.0.0.1\r\nRedesPermitidas=10.1.0.0/16; 127.0.0.1\r\n"
                                  "MaxConexoes=40\r\nTempoOcioso=0\r\nBytesEmTransito=1048576\r\nTempoEnvio=5\r\n"
                                  "ParteCargaKB=64\r\n[Retaguarda]\r\nBancos=srv/3050:retaguarda; 10.1.0.2:/dados/RET.FDB;\r\n"
                                  "Usuario=HALVEX\r\nSenha=s3gr3d0\r\nOrigemBandeira=BANDEIRA\r\n"
                                  "[Instalacao]\r\nPastaUnidades=/tmp/unidades\r\nSystemctl=/bin/true\r\n");
    ::chmod((dir / "Halvex.ini").c_str(), 0644);
    const THalvexSettings s = THalvexSettings::Load(dir.path());
    EXPECT_EQ(s.porta, 3517);
    EXPECT_EQ(s.endereco, "127.0.0.1");
    EXPECT_TRUE(s.redesPermitidas.Contains("10.1.200.3"));
    EXPECT_FALSE(s.redesPermitidas.Contains("192.168.0.1"));
    EXPECT_EQ(s.limites.maxConnections, 40u);
    // Zero is accepted here as a value of its own and does not bring back the default.
    EXPECT_EQ(s.limites.idleTimeout, std::chrono::milliseconds(0));
    EXPECT_EQ(s.limites.maxBytesInFlight, 1048576u);
    EXPECT_EQ(s.limites.sendTimeout, std::chrono::seconds(5));
    EXPECT_EQ(defaults.tamanhoParteCarga, 4u * 1024 * 1024);
    // The key counts in units of 1024 bytes: 64 becomes 65536, against a default of 4194304.
    EXPECT_EQ(s.tamanhoParteCarga, 64u * 1024);
    EXPECT_EQ(s.bancos, (std::vector<std::string>{"srv/3050:retaguarda", "10.1.0.2:/dados/RET.FDB"}));
    EXPECT_TRUE(s.Serves("10.1.0.2:/dados/RET.FDB"));
    // Serves compares the path with its case, so RET.FDB and ret.fdb are different databases.
    EXPECT_FALSE(s.Serves("10.1.0.2:/dados/ret.fdb"));
    // A request names the back office as the checkout and the agent build
    // it; the entry it stands for is the server's own.
    const struct {
        const char *pedido;
        // An empty text means that no configured entry matches the request.
        const char *servido;
    } nomes[] = {
        {"srv/3050:retaguarda", "srv/3050:retaguarda"},
        {" SRV:retaguarda ", "srv/3050:retaguarda"},
        {"srv/gds_db:retaguarda", "srv/3050:retaguarda"},
        {"10.1.0.2/3050:/dados/RET.FDB", "10.1.0.2:/dados/RET.FDB"},
        {"srv/3051:retaguarda", ""},
        {"retaguarda", ""},
        {"outro:retaguarda", ""},
        {"srv:RETAGUARDA", ""},
        {"", ""},
    };
    // The host is compared without case and outer spaces, and a missing port or gds_db equals
    // 3050. So " SRV:retaguarda " finds "srv/3050:retaguarda", while port 3051, a missing host or
    // a database name in another case finds nothing. The answer keeps the spelling of the
    // settings, even where that leaves the port out.
    for (const auto &n : nomes)
        EXPECT_EQ(s.BancoServido(n.pedido), n.servido) << n.pedido;
    EXPECT_EQ(s.usuario, "HALVEX");
    EXPECT_EQ(s.senha, "s3gr3d0");
    EXPECT_EQ(s.origemBandeira, "BANDEIRA");
    EXPECT_EQ(s.unitFolder, "/tmp/unidades");
    EXPECT_EQ(s.systemctl, "/bin/true");
    // The file holds a password: others lose their access to it.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Halvex.ini").c_str(), &st), 0);
    // The file was set to 0644 before the load, so the load itself narrowed the mode; the mask
    // drops the file type bits that stat also returns.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(s.problems.find("0600"), std::string::npos);

    // Each key but the password is out of range: a port above 65535, a prefix above 32, a negative
    // count and a part size of zero. The load must still return usable settings.
    writeFile(dir / "Halvex.ini", "[Servidor]\nPorta=70000\nRedesPermitidas=10.0.0.0/33\nMaxConexoes=-1\nParteCargaKB=0\n[Retaguarda]\nSenha=nunca-no-log\n");
    const THalvexSettings bad = THalvexSettings::Load(dir.path());
    EXPECT_EQ(bad.porta, 2517);
    // A list that cannot be parsed must not turn into an empty one, which would refuse even
    // 127.0.0.1.
    EXPECT_TRUE(bad.redesPermitidas.Contains("127.0.0.1"));
    EXPECT_NE(bad.problems.find("Porta=70000"), std::string::npos);
    EXPECT_NE(bad.problems.find("RedesPermitidas=10.0.0.0/33"), std::string::npos);
    EXPECT_NE(bad.problems.find("MaxConexoes=-1"), std::string::npos);
    EXPECT_NE(bad.problems.find("ParteCargaKB=0"), std::string::npos);
    EXPECT_EQ(bad.tamanhoParteCarga, 4u * 1024 * 1024);
    EXPECT_EQ(bad.limites.maxConnections, zel::net::ServerLimits{}.maxConnections);
    // Here npos is the wanted result: the problems text quotes rejected keys with their values,
    // but must never carry the password.
    EXPECT_EQ(bad.problems.find("nunca-no-log"), std::string::npos);
}

struct NetworkCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char *name;
    const char *redes;
    const char *address;
    bool allowed;
};

// GoogleTest finds this overload by argument lookup; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const NetworkCase &c, std::ostream *os)
{
    *os << c.redes << " " << c.address;
}

class HalvexNetworks : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(HalvexNetworks, AddressesInsideTheListOnly)
{
    const auto &c = GetParam();
    // Parse returns an optional, so it is asserted before being dereferenced. An empty list does
    // parse, and then contains no address.
    const auto redes = TRedesPermitidas::Parse(c.redes);
    ASSERT_TRUE(redes.has_value()) << c.redes;
    EXPECT_EQ(redes->Contains(c.address), c.allowed) << c.redes << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HalvexNetworks,
    ::testing::Values(NetworkCase{"PrivateRangeLast", "172.16.0.0/12", "172.31.255.255", true},
                      NetworkCase{"PrivateRangePast", "172.16.0.0/12", "172.32.0.1", false},
                      NetworkCase{"OneAddress", "127.0.0.1", "127.0.0.1", true},
                      NetworkCase{"OneAddressOther", "127.0.0.1", "127.0.0.2", false},
                      NetworkCase{"MappedIpv4", "10.0.0.0/8", "::ffff:10.9.8.7", true},
                      NetworkCase{"Ipv6Loopback", "::1/128", "::1", true},
                      NetworkCase{"Ipv6Other", "::1/128", "::2", false},
                      NetworkCase{"Everything", "0.0.0.0/0", "203.0.113.9", true},
                      NetworkCase{"OddPrefixBelow", "192.168.1.128/25", "192.168.1.127", false},
                      NetworkCase{"OddPrefixInside", "192.168.1.128/25", "192.168.1.200", true},
                      NetworkCase{"NameIsNoAddress", "10.0.0.0/8", "nome.local", false},
                      NetworkCase{"EmptyList", "", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<NetworkCase> &info) { return std::string(info.param.name); });

TEST(HalvexNetworksParse, RefusesWhatIsNoNetwork)
{
    // Each bad entry follows a valid one, which shows that a single bad entry refuses the whole
    // list.
    for (const char *bad : {"10.0.0.0/33", "10.0.0/8", "::1/129", "10.0.0.0/", "10.0.0.0/8x", "intranet"}) {
        std::string invalid;
        EXPECT_FALSE(TRedesPermitidas::Parse(std::string("127.0.0.1, ") + bad, &invalid).has_value()) << bad;
        // Only the offending entry is reported, without the space that stood before it.
        EXPECT_EQ(invalid, bad);
    }
}

TEST(HalvexRequisicao, SplitsAtTheFirstSemicolonOnly)
{
    // Without a semicolon the whole text is the command, and no JSON is expected.
    const TRequisicao plain = LerRequisicao("connected");
    EXPECT_EQ(plain.comando, "connected");
    EXPECT_TRUE(plain.codPdv.empty() && plain.dbPathServer.empty() && plain.codCliente.empty());

    // The semicolons inside the JSON strings must survive, so only the first one may separate.
    const TRequisicao r = LerRequisicao(
        R"(consulta_limite;{"CODPDV":"003","DBPATHSERVER":"srv:/d;ados/RET.FDB","CODCLIENTE":"A;B"})");
    EXPECT_EQ(r.comando, "consulta_limite");
    EXPECT_EQ(r.codPdv, "003");
    EXPECT_EQ(r.dbPathServer, "srv:/d;ados/RET.FDB");
    EXPECT_EQ(r.codCliente, "A;B");

    // Keys in any case, numbers as text, missing keys empty.
    const TRequisicao n = LerRequisicao(R"(atualiza_pontovenda;{"codpdv":3})");
    // The number becomes "3" and is not padded to "003".
    EXPECT_EQ(n.codPdv, "3");
    EXPECT_TRUE(n.dbPathServer.empty());
    EXPECT_FALSE(n.cargaEmPartes);
    EXPECT_TRUE(LerRequisicao(R"(atualizacao_completa;{"CODPDV":"003","CARGAEMPARTES":"T"})").cargaEmPartes);

    // Once a semicolon is present, one complete JSON object must follow: nothing, an unclosed
    // brace, text after the object and a bare word all throw.
    for (const char *bad : {"x;", "x;{", "x;{\"CODPDV\":\"1\"};y", "x;nada"})
        EXPECT_THROW(LerRequisicao(bad), zel::json::EBasicJsonError) << bad;
}

} // namespace

namespace {

TEST(HalvexModuleCreate, TheServerTakesPortAddressAndLimitsFromTheSettings)
{
    THalvexSettings settings;
    settings.porta = 2600;
    settings.endereco = "127.0.0.1";
    settings.limites.maxConnections = 40;
    settings.limites.sendTimeout = std::chrono::seconds(5);
    settings.linkAberto = true;
    THalvexModule module(settings);
    // The server exists only between ServiceCreate and ServiceDestroy; outside them Server() is
    // null and must not be dereferenced.
    EXPECT_EQ(module.Server(), nullptr);
    module.ServiceCreate();
    ASSERT_NE(module.Server(), nullptr);
    EXPECT_EQ(module.Server()->Port(), 2600);
    EXPECT_EQ(module.Server()->BindAddress(), "127.0.0.1");
    EXPECT_EQ(module.Server()->GetServerLimits().maxConnections, 40u);
    EXPECT_EQ(module.Server()->GetServerLimits().sendTimeout, std::chrono::seconds(5));
    EXPECT_EQ(module.Server()->Connection(), nullptr);
    module.ServiceDestroy();
    EXPECT_EQ(module.Server(), nullptr);
}

} // namespace

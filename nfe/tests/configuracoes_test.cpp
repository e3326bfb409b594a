/*
 * Checks that the settings object cleans up what is written to it, passes security and connection
 * settings on to the TDFeSSL facade it was given, and builds storage folders. Single setters are
 * covered by a table of cases, each run on its own fresh settings object. The other tests follow
 * longer sequences, where the order of the calls is the point: choosing the back ends, swapping
 * certificate sources, and copying one settings object into another. The folder test also changes
 * the home folder shared by the process and restores it at the end.
 */
#include "common/app/home.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace zel;
using namespace zel::nfe;

namespace {

// One row of the table: an action on the settings, a reader that turns the affected state into
// text, and the text expected. Turning results into text lets numbers, flags and strings share one
// table.
struct SetterCase {
    const char *label;
    std::function<void(TConfiguracoesNFe &)> set;
    std::function<std::string(TConfiguracoesNFe &)> get;
    std::string expected;
};

// GoogleTest finds this function through the argument's namespace, so it must stay beside
// SetterCase. Without it a failure would print the raw bytes of the struct, not the label.
void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.label;
}

class Setters : public ::testing::TestWithParam<SetterCase> {};

// Also used for flags: a bool widens to 0 or 1, so two flags joined give texts such as "11" or
// "00".
std::string n(long v)
{
    return std::to_string(v);
}

std::vector<SetterCase> setterCases()
{
    using C = TConfiguracoesNFe;
    // Reads abbreviation and numeric code together, so a refused state must leave both untouched.
    // After "MT" the unknown "EX" keeps MT/51; it does not go back to the default SP/35.
    auto uf = [](C &c) { return c.WebServices.UF() + "/" + n(c.WebServices.UFCodigo()); };
    // Refused values keep what was there: 0 or -3 attempts leave 5, and an alert format without
    // its placeholder leaves the standard one. Other values are reshaped: an interval of 200
    // becomes 1000, the CSC id is padded to six digits so that "12" becomes "000012", and the
    // serial number loses its blanks and turns upper case. Day folders depend on month folders, so
    // switching days on switches months on, and switching months off switches days off.
    return {
        {"defaults", [](C &) {}, uf, "SP/35"},
        {"uf_unknown", [](C &c) { c.WebServices.SetUF("XX"); }, uf, "SP/35"},
        {"uf_lower_case", [](C &c) { c.WebServices.SetUF("rs"); }, uf, "SP/35"},
        {"uf_rs", [](C &c) { c.WebServices.SetUF("RS"); }, uf, "RS/43"},
        {"uf_then_unknown", [](C &c) { c.WebServices.SetUF("MT"); c.WebServices.SetUF("EX"); }, uf, "MT/51"},
        {"ambiente", [](C &c) { c.WebServices.Ambiente = TdfeTipoAmbiente::taProducao; },
         [](C &c) { return n(c.WebServices.AmbienteCodigo()); }, "1"},
        {"tentativas_default", [](C &) {}, [](C &c) { return n(c.WebServices.Tentativas()); }, "5"},
        {"tentativas_zero", [](C &c) { c.WebServices.SetTentativas(0); },
         [](C &c) { return n(c.WebServices.Tentativas()); }, "5"},
        {"tentativas_negative", [](C &c) { c.WebServices.SetTentativas(-3); },
         [](C &c) { return n(c.WebServices.Tentativas()); }, "5"},
        {"tentativas_one", [](C &c) { c.WebServices.SetTentativas(1); },
         [](C &c) { return n(c.WebServices.Tentativas()); }, "1"},
        {"intervalo_200", [](C &c) { c.WebServices.SetIntervaloTentativas(200); },
         [](C &c) { return n(c.WebServices.IntervaloTentativas()); }, "1000"},
        {"intervalo_3000", [](C &c) { c.WebServices.SetIntervaloTentativas(3000); },
         [](C &c) { return n(c.WebServices.IntervaloTentativas()); }, "3000"},
        {"idcsc_12", [](C &c) { c.Geral.SetIdCSC("12"); }, [](C &c) { return c.Geral.IdCSC(); }, "000012"},
        {"idcsc_text", [](C &c) { c.Geral.SetIdCSC("abc"); }, [](C &c) { return c.Geral.IdCSC(); }, "000000"},
        {"idcsc_padded", [](C &c) { c.Geral.SetIdCSC("000001"); }, [](C &c) { return c.Geral.IdCSC(); }, "000001"},
        {"csc_trimmed", [](C &c) { c.Geral.SetCSC("  ABC-123 \t"); }, [](C &c) { return c.Geral.CSC(); }, "ABC-123"},
        {"modelo", [](C &c) { c.Geral.SetModeloDF(TdfeModeloDF::moNFCe); },
         [](C &c) { return n(c.Geral.ModeloDFCodigo()); }, "65"},
        {"forma_emissao", [](C &c) { c.Geral.FormaEmissao = TdfeTipoEmissao::teOffLine; },
         [](C &c) { return n(c.Geral.FormaEmissaoCodigo()); }, "9"},
        {"alerta_without_placeholder", [](C &c) { c.Geral.SetFormatoAlerta("sem marcas"); },
         [](C &c) { return c.Geral.FormatoAlerta(); }, TGeralConfNFe::kFormatoAlertaPadrao},
        {"alerta_own", [](C &c) { c.Geral.SetFormatoAlerta("%MSG%!"); },
         [](C &c) { return c.Geral.FormatoAlerta(); }, "%MSG%!"},
        {"dia_turns_mes_on", [](C &c) { c.Arquivos.SetSepararPorDia(true); },
         [](C &c) { return n(c.Arquivos.SepararPorMes()) + n(c.Arquivos.SepararPorDia()); }, "11"},
        {"mes_off_turns_dia_off",
         [](C &c) { c.Arquivos.SetSepararPorDia(true); c.Arquivos.SetSepararPorMes(false); },
         [](C &c) { return n(c.Arquivos.SepararPorMes()) + n(c.Arquivos.SepararPorDia()); }, "00"},
        {"numero_serie", [](C &c) { c.Certificados.SetNumeroSerie(" 0a b1 "); },
         [](C &c) { return c.Certificados.NumeroSerie(); }, "0AB1"},
        {"senha", [](C &c) { c.Certificados.SetSenha("segredo"); }, [](C &c) { return c.Certificados.Senha(); },
         "segredo"},
        {"schemas_set", [](C &c) { c.Arquivos.SetPathSchemas(" /opt/zel/Cobrel/SchemasNFe "); },
         [](C &c) { return c.Arquivos.PathSchemas(); }, "/opt/zel/Cobrel/SchemasNFe/"},
        {"quebra", [](C &) {}, [](C &c) { return c.WebServices.QuebradeLinha; }, "|"},
    };
}

} // namespace

TEST_P(Setters, Table)
{
    // A new object for each case keeps one setter's effect out of the next, and the cases named as
    // defaults rely on that.
    TConfiguracoesNFe conf;
    GetParam().set(conf);
    EXPECT_EQ(GetParam().get(conf), GetParam().expected);
}

// The labels become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ConfiguracoesNFe, Setters, ::testing::ValuesIn(setterCases()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ConfiguracoesNFe, BackEndBundleAndForwarding)
{
    const auto &c = zel::testing::testCertificates();
    // Declared before the settings, which hold its address, so that it is destroyed after them.
    TDFeSSL ssl;
    TConfiguracoesNFe conf(&ssl);
    EXPECT_EQ(conf.Geral.SSLLib(), TSSLLib::libNone);

    // The overall library is derived from the three separate back ends: it reads libCustom while
    // only some are set, and becomes libOpenSSL once the crypt, HTTP and XML signature back ends
    // match that bundle.
    conf.Geral.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(conf.Geral.SSLLib(), TSSLLib::libCustom);
    conf.Geral.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(conf.Geral.SSLLib(), TSSLLib::libCustom);
    conf.Geral.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    EXPECT_EQ(conf.Geral.SSLLib(), TSSLLib::libOpenSSL);
    EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    EXPECT_STREQ(ssl.SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignLibXml2");

    conf.Certificados.SetArquivoPFX(c.storePfx.string());
    conf.Certificados.SetSenha(c.password);
    conf.WebServices.SetTimeOut(3000);
    conf.WebServices.SetProxyHost("proxy.loja");
    // The values were written to the settings only; finding them in the facade proves that each
    // setter forwards at once, without a separate apply step.
    EXPECT_EQ(ssl.Senha(), c.password);
    EXPECT_EQ(ssl.TimeOut, 3000);
    EXPECT_EQ(ssl.ProxyHost, "proxy.loja");
    // Loads the certificate now, so that the next checks can tell whether a later setter drops it.
    ssl.CarregarCertificado();

    // Writing the same bundle and the same password again keeps the certificate.
    conf.Geral.SetSSLLib(TSSLLib::libOpenSSL);
    conf.Certificados.SetSenha(c.password);
    EXPECT_TRUE(ssl.CertificadoLido());

    // A real change of bundle reaches the facade and discards the loaded certificate, unlike the
    // repeated write above.
    conf.Geral.SetSSLLib(TSSLLib::libNone);
    EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryNone);
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(conf.Geral.SSLLib(), TSSLLib::libNone);
}

TEST(ConfiguracoesNFe, ACertificateSourceHandedInAgainReachesTheFacade)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    TConfiguracoesNFe conf(&ssl);
    conf.Geral.SetSSLLib(TSSLLib::libOpenSSL);
    // The file's content, handed over as data in memory; the path itself is used as a separate
    // source further down.
    const std::string pfx = zel::testing::readFile(c.storePfx);
    conf.Certificados.SetSenha(c.password);
    // Each source takes the place of the others, in the settings as in the
    // facade, so that the same PFX handed in after a serial number counts.
    for (int round = 0; round < 2; ++round) {
        // The second round passes the same bytes as the first. A setter that compared them with a
        // stale copy would see no change and leave the facade without a certificate.
        conf.Certificados.SetDadosPFX(pfx);
        EXPECT_EQ(ssl.DadosPFX(), pfx);
        EXPECT_EQ(conf.Certificados.NumeroSerie(), "");
        // Loading and reading the CNPJ shows that the data in the facade is usable, not merely
        // stored.
        ssl.CarregarCertificado();
        EXPECT_EQ(ssl.CertCNPJ(), c.cnpj);
        conf.Certificados.SetNumeroSerie(round == 0 ? "1" : "2");
        // The serial number has to clear the PFX data on both sides; data left in either one would
        // leave two sources competing.
        EXPECT_EQ(conf.Certificados.DadosPFX(), "");
        EXPECT_EQ(ssl.DadosPFX(), "");
    }
    // The same rule holds for the file path: it clears the serial number, and the PFX data in turn
    // clears the path.
    conf.Certificados.SetArquivoPFX(c.storePfx.string());
    EXPECT_EQ(conf.Certificados.NumeroSerie(), "");
    conf.Certificados.SetDadosPFX(pfx);
    EXPECT_EQ(conf.Certificados.ArquivoPFX(), "");
}

TEST(ConfiguracoesNFe, FoldersUnderTheHomeFolder)
{
    zel::testing::TempDir home;
    // The home folder is shared by the process, so it is set before the settings are built and put
    // back at the end.
    setHomeFolder(home.path());
    TConfiguracoesNFe conf;
    const std::string base = home.path().string() + "/";
    EXPECT_EQ(conf.Arquivos.PathSchemas(), base + "Schemas/");
    EXPECT_EQ(conf.Arquivos.PathSalvar(), base + "Docs/");
    EXPECT_EQ(conf.Arquivos.IniServicos(), base + "ZarNFeServicos.ini");

    // The system's settings: no separation, the base folder is made.
    EXPECT_EQ(conf.Arquivos.GetPath("", "NFCe"), base + "Docs/");
    // Asking for a path is not a pure query: it also creates the folder.
    EXPECT_TRUE(std::filesystem::is_directory(base + "Docs"));

    const TDateTime data(EncodeDate(2025, 3, 9));
    TConfiguracoesNFe mes;
    mes.Arquivos.SetSepararPorMes(true);
    // With months but no years, year and month form one folder, "202503". With the year folder on,
    // as in the next block, they split into 2025/03.
    EXPECT_EQ(mes.Arquivos.GetPath(base + "x", "", "", "", data), base + "x/202503");
    EXPECT_TRUE(std::filesystem::is_directory(base + "x/202503"));

    TConfiguracoesNFe tudo;
    tudo.Arquivos.SepararPorCNPJ = true;
    tudo.Arquivos.SepararPorIE = true;
    tudo.Arquivos.SepararPorModelo = true;
    tudo.Arquivos.SepararPorAno = true;
    tudo.Arquivos.SetSepararPorDia(true);
    tudo.Arquivos.AdicionarLiteral = true;
    // The levels come in a fixed order: CNPJ, state registration, model, year, month, day,
    // literal. Punctuation is stripped from the two registrations, so "123.456" becomes 123456.
    // The model and the literal may both be NFCe here because the date folders stand between them.
    EXPECT_EQ(tudo.Arquivos.GetPath(base + "y/", "NFCe", "11.222.333/0001-81", "123.456", data, "NFCe"),
              base + "y/11222333000181/123456/NFCe/2025/03/09/NFCe");

    TConfiguracoesNFe nfce;
    nfce.Arquivos.PathNFe = base + "NFCe";
    nfce.Arquivos.AdicionarLiteral = true;
    // The invoice service's setting: the literal sub-folder goes under the
    // base folder of the same name.
    EXPECT_EQ(nfce.Arquivos.GetPathNFe(data, "", "", 65), base + "NFCe/NFCe");
    // With an explicit order, two tags yield one level: the result is NFCe/NFCe, not
    // NFCe/NFCe/NFCe.
    nfce.Arquivos.OrdenacaoPath = {TTagOrdenacaoPath::opModelo, TTagOrdenacaoPath::opLiteral};
    EXPECT_EQ(nfce.Arquivos.GetPathNFe(data, "", "", 65), base + "NFCe/NFCe");  // already ends with the literal
    // Puts the shared home folder back, since the temporary one goes away with this test.
    setHomeFolder({});
}

TEST(ConfiguracoesNFe, AssignCopiesThroughTheSetters)
{
    TConfiguracoesNFe a;
    a.WebServices.SetUF("PR");
    a.Geral.SetIdCSC("7");
    a.Certificados.SetSenha("x1");
    a.Arquivos.SetSepararPorDia(true);
    // Only the target has a facade. The password can reach it only if Assign goes through the
    // target's setter; copying the fields would leave the facade without it.
    TDFeSSL ssl;
    TConfiguracoesNFe b(&ssl);
    b.Assign(a);
    EXPECT_EQ(b.WebServices.UFCodigo(), 41);
    EXPECT_EQ(b.Geral.IdCSC(), "000007");
    EXPECT_EQ(ssl.Senha(), "x1");
    // The source switched on day folders only; the month setting that came with them has to arrive
    // as well.
    EXPECT_TRUE(b.Arquivos.SepararPorMes());
}

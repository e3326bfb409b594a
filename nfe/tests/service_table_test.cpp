/*
 * Checks how a service address is resolved from INI text: model, state and environment form a
 * section name, Usar redirects to another section, and the key carries the service name with a
 * version. The version argument goes in as the one wanted and comes back as the one found. The
 * first tests read a small table handed to the constructor, so each path has a known answer. The
 * later ones cover an override file and the built-in table, whose redirects and NFC-e addresses
 * are checked state by state.
 */
#include "nfe/webservices/service_table.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using zel::nfe::ServiceTable;
using zel::nfe::EZarDFeException;
using zel::nfe::TdfeTipoAmbiente;

// The two environments choose the ending of the section name, _P for this one and _H for the next.
constexpr auto P = TdfeTipoAmbiente::taProducao;
constexpr auto H = TdfeTipoAmbiente::taHomologacao;

// Each section serves a lookup path. NFCe_AC_P has a QR-code address of its own beside its
// redirect, different from the one in NFCe_SVRS_P, so the result shows which section was read.
// NFe_A_P and NFe_B_P point at each other to form a loop.
const char *smallTable = R"(; a table written for the tests
[NFe_AC_P]
Usar=NFe_SVRS_P

[NFe_SVRS_P]
NfeStatusServico_3.10=https://svrs/status310
nfestatusservico_4.00=https://svrs/status400
NFeAutorizacao_4.00=https://svrs/aut400
NfeConsultaCadastro=https://svrs/cadastro-sem-versao
NfeInutilizacao_2,00=https://svrs/inut200

[NFe_BA_P]
NfeStatusServico_4.00=https://ba/status
SoapAction=SOAP_BA

[SOAP_BA]
NfeStatusServico_4.00=http://action/status

[NFCe_AC_P]
Usar=NFCe_SVRS_P
URL-QRCode_2.00=http://ac/qrcode

[NFCe_SVRS_P]
NfeStatusServico_4.00=https://nfce-svrs/status
URL-QRCode_2.00=http://svrs/qrcode

[NFCe_MG_P]
NfeConsultaCadastro_4.00=

[NFe_A_P]
Usar=NFe_B_P
[NFe_B_P]
Usar=NFe_A_P
)";

// One row of the lookup test. Model and state form the section together with the production
// environment: NFe and AC give NFe_AC_P.
struct LookupCase {
    const char *model, *uf, *service;
    double wanted;
    const char *url;       // expected address; empty when an error is expected
    double version;        // expected version
    // Must not be null: an empty text means that the lookup should succeed. When it is filled, url
    // and version are not compared.
    const char *error;     // expected error text
};

class ServiceLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ServiceLookupTest, FindsAddressVersionOrFails)
{
    const LookupCase &c = GetParam();
    ServiceTable table("ZarNFeServicos", smallTable);
    double version = c.wanted;
    std::string url;
    // Looks at the first character, which is the terminator for an empty text.
    if (*c.error) {
        try {
            table.LerServicoDeParams(c.model, c.uf, P, c.service, version, url);
            // FAIL returns from the test body, so a lookup that succeeds by mistake is reported
            // here and never reaches the catch.
            FAIL() << "no failure for " << c.service;
        } catch (const EZarDFeException &e) {
            EXPECT_EQ(e.what(), std::string(c.error));
        }
        return;
    }
    table.LerServicoDeParams(c.model, c.uf, P, c.service, version, url);
    EXPECT_EQ(url, c.url);
    EXPECT_DOUBLE_EQ(version, c.version);
}

// NFe_AC_P holds nothing but Usar, so the NFe rows for AC are answered by NFe_SVRS_P. That section
// has the status service at 3.10 and 4.00: asking for 3.50 rules out 4.00 and returns 3.10, asking
// for 4.10 returns 4.00. A missing service is reported with the section reached after the
// redirect, not with the one of the state. The cases are named by index because test names may
// hold only letters, digits and underscores, and a service such as URL-QRCode has a hyphen.
INSTANTIATE_TEST_SUITE_P(Table, ServiceLookupTest, ::testing::Values(
    // found through the redirect, key case ignored
    LookupCase{"NFe", "AC", "NfeAutorizacao", 4.00, "https://svrs/aut400", 4.00, ""},
    LookupCase{"NFe", "AC", "NfeStatusServico", 4.00, "https://svrs/status400", 4.00, ""},
    // best version not above the wanted one
    LookupCase{"NFe", "AC", "NfeStatusServico", 4.10, "https://svrs/status400", 4.00, ""},
    LookupCase{"NFe", "AC", "NfeStatusServico", 3.50, "https://svrs/status310", 3.10, ""},
    // a comma as decimal separator in a key
    LookupCase{"NFe", "AC", "NfeInutilizacao", 4.00, "https://svrs/inut200", 2.00, ""},
    // no versioned key: the service name alone, and the wanted version returned
    LookupCase{"NFe", "AC", "NfeConsultaCadastro", 4.00, "https://svrs/cadastro-sem-versao", 4.00, ""},
    // the QR-code key of a redirecting state comes from its own section
    LookupCase{"NFCe", "AC", "URL-QRCode", 2.00, "http://ac/qrcode", 2.00, ""},
    LookupCase{"NFCe", "AC", "NfeStatusServico", 4.00, "https://nfce-svrs/status", 4.00, ""},
    LookupCase{"NFe", "A", "NfeStatusServico", 4.00, "", 0,
               "Redirecionamento circular detectado: Sessão \"NFe_A_P\" no arquivo \"ZarNFeServicos\""},
    LookupCase{"NFe", "XX", "NfeStatusServico", 4.00, "", 0,
               "Sessão \"NFe_XX_P\", não encontrada no arquivo \"ZarNFeServicos\""},
    LookupCase{"NFe", "AC", "NfeDownloadNF", 4.00, "", 0,
               "URL para o serviço \"NfeDownloadNF\" não encontrada na sessão \"NFe_SVRS_P\" no arquivo \"ZarNFeServicos\""},
    // an empty value counts as absent
    LookupCase{"NFCe", "MG", "NfeConsultaCadastro", 4.00, "", 0,
               "URL para o serviço \"NfeConsultaCadastro\" não encontrada na sessão \"NFCe_MG_P\" no arquivo \"ZarNFeServicos\""},
    LookupCase{"", "SP", "NfeStatusServico", 4.00, "", 0, "ModeloDFe não pode ser vazio"},
    LookupCase{"NFe", "", "NfeStatusServico", 4.00, "", 0, "UF não pode ser vazia"}),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return "case" + std::to_string(info.index); });

TEST(ServiceTableTest, SoapActionComesFromTheSectionTheStateNames)
{
    ServiceTable table("ZarNFeServicos", smallTable);
    double version = 4.00;
    std::string url, servico, action;
    // NFe_BA_P names SOAP_BA in its SoapAction key, and the action is then read there under the
    // same service and version as the address.
    table.LerServicoDeParams("NFe", "BA", P, "NfeStatusServico", version, url, servico, action);
    EXPECT_EQ(url, "https://ba/status");
    EXPECT_EQ(action, "http://action/status");
    EXPECT_TRUE(servico.empty());

    // The action variable still holds the value found for BA. It must come back empty, because no
    // section on the path of AC names a SoapAction.
    table.LerServicoDeParams("NFe", "AC", P, "NfeStatusServico", version, url, servico, action);
    EXPECT_TRUE(action.empty());
}

TEST(ServiceTableTest, SchemaFolderVersionReplacesTheTablesAndItsFailureEndsTheLookup)
{
    ServiceTable table("ZarNFeServicos", smallTable);
    // Answers 3.10 for the status service and 0.0, meaning no version of its own, for the others.
    table.setSchemaVersionLookup([](const std::string &service, double) {
        return service == "NfeStatusServico" ? 3.10 : 0.0;
    });
    // The table also has a 4.00 key for this service, so 3.10 can come only from the callback. For
    // URL-QRCode the callback gives 0.0 and the version 2.00 of the table stands.
    EXPECT_DOUBLE_EQ(table.LerVersaoDeParams("NFe", "AC", P, "NfeStatusServico", 4.00), 3.10);
    EXPECT_DOUBLE_EQ(table.LerVersaoDeParams("NFCe", "AC", P, "URL-QRCode", 2.00), 2.00);

    table.setSchemaVersionLookup([](const std::string &, double) -> double {
        throw EZarDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n/x/");
    });
    // The small table does hold this address, so the exception must be the one from the callback,
    // passed on instead of being replaced by a table lookup.
    EXPECT_THROW((void)table.LerURLDeParams("NFe", "AC", P, "NfeStatusServico", 4.00), EZarDFeException);
}

TEST(ServiceTableTest, OverrideFileReplacesTheBuiltInTableEntirely)
{
    zel::testing::TempDir home;
    zel::testing::writeFile(home / "ZarNFeServicos.ini",
                            "[NFCe_SP_H]\r\nNfeStatusServico_4.00=https://127.0.0.1:4430/ws/status\r\n");
    ServiceTable table;
    // From here on the file is the only source: the lookup of RS below fails although the built-in
    // table has that state.
    table.setIniServicos(home / "ZarNFeServicos.ini");
    EXPECT_EQ(table.LerURLDeParams("NFCe", "SP", H, "NfeStatusServico", 4.00), "https://127.0.0.1:4430/ws/status");
    // the built-in sections are gone
    EXPECT_THROW((void)table.LerURLDeParams("NFCe", "RS", H, "NfeStatusServico", 4.00), EZarDFeException);

    // an empty file falls back to the built-in table
    zel::testing::writeFile(home / "ZarNFeServicos.ini", "");
    // Drops the table loaded from the old file content, so that the next lookup reads the now
    // empty file.
    table.reset();
    EXPECT_EQ(table.LerURLDeParams("NFCe", "SP", H, "NfeStatusServico", 4.00),
              "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeStatusServico4.asmx");
}

// The built-in table: its shape, its redirects, and every NFC-e state
// resolving what the system calls and prints.
class BuiltInTableTest : public ::testing::Test {
protected:
    // No file is ever written under this path, so the tests of this fixture see the built-in
    // table.
    BuiltInTableTest() { m_table.setIniServicos(m_home / "ZarNFeServicos.ini"); }
    zel::testing::TempDir m_home;
    ServiceTable m_table;
};

// The 26 states and the Federal District, 27 entries in all.
const std::vector<std::string> states = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RS", "RR", "SC", "SE", "SP", "TO"};

TEST_F(BuiltInTableTest, HasTheSectionsAndRedirectsOfTheSystem)
{
    const auto &ini = m_table.table();
    // An exact count, so a section lost or added by accident shows up even if no lookup below
    // touches it.
    EXPECT_EQ(ini.sections().size(), 127u);

    // The two lists differ: CE redirects for NF-e only, while BA, MA and PE redirect to SVRS for
    // NFC-e only. MA goes to SVAN for NF-e and is handled apart.
    const std::set<std::string> nfeSvrs = {"AC", "AL", "AP", "CE", "DF", "ES", "PA", "PB",
                                           "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"};
    const std::set<std::string> nfceSvrs = {"AC", "AL", "AP", "BA", "DF", "ES", "MA", "PA", "PB",
                                            "PE", "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"};
    int redirects = 0;
    for (const auto &section : ini.sections()) {
        const std::string usar = ini.value(section.name, "Usar");
        if (usar.empty())
            continue;
        ++redirects;
        const auto first = section.name.find('_'), last = section.name.rfind('_');
        // The name must have two underscores, as in NFe_AC_P, which splits into NFe, AC and P.
        // With a single one, the length computed for the state would wrap around.
        ASSERT_NE(first, last) << section.name;
        const std::string model = section.name.substr(0, first);
        const std::string uf = section.name.substr(first + 1, last - first - 1);
        const std::string env = section.name.substr(last + 1);
        // Stays empty for a section that should not redirect, so an unexpected Usar fails the
        // comparison.
        std::string expected;
        if (model == "NFe" && uf == "MA")
            expected = "NFe_SVAN_" + env;
        else if (model == "NFe" && nfeSvrs.count(uf))
            expected = "NFe_SVRS_" + env;
        else if (model == "NFCe" && nfceSvrs.count(uf))
            expected = "NFCe_SVRS_" + env;
        EXPECT_EQ(usar, expected) << section.name;
        EXPECT_TRUE(ini.hasSection(usar)) << usar;
        // A target may not redirect again, so one step always reaches the section with the
        // addresses.
        EXPECT_TRUE(ini.value(usar, "Usar").empty()) << "chained redirect from " << section.name;
    }
    // The loop sees only redirects that exist; this total finds missing ones. Two environments
    // times 16 SVRS and 1 SVAN entries for NF-e plus 18 for NFC-e make 70.
    EXPECT_EQ(redirects, 2 * (16 + 1 + 18));
    EXPECT_EQ(ini.value("NFe_BA_P", "SoapAction"), "SOAP_V4_BA");
    EXPECT_EQ(ini.value("NFe_BA_H", "SoapAction"), "SOAP_V4_BA");
    for (const char *name : {"WSDL_V4", "SOAP_V4", "WSDL_V4_SP", "SOAP_V4_SP", "SOAP_V4_BA"})
        EXPECT_TRUE(ini.hasSection(name)) << name;
}

TEST_F(BuiltInTableTest, EveryNfceStateAndEnvironmentResolvesWhatTheSystemUses)
{
    for (const std::string &uf : states) {
        for (const auto env : {P, H}) {
            SCOPED_TRACE(uf + (env == P ? "_P" : "_H"));
            for (const char *service : {"NfeStatusServico", "NfeAutorizacao", "NFeRetAutorizacao"}) {
                // Set anew for every call, because the lookup overwrites it. Getting 4.00 back
                // proves that no older key was used in its place.
                double version = 4.00;
                std::string url;
                m_table.LerServicoDeParams("NFCe", uf, env, service, version, url);
                EXPECT_EQ(url.rfind("https://", 0), 0u) << service << " " << url;
                EXPECT_DOUBLE_EQ(version, 4.00);
            }
            for (const char *key : {"URL-QRCode", "URL-ConsultaNFCe"}) {
                // These addresses are only checked for a plausible length and for blanks, not for
                // https as the services above are.
                const std::string url = m_table.LerURLDeParams("NFCe", uf, env, key, 2.00);
                EXPECT_GT(url.size(), 10u) << key;
                EXPECT_EQ(url.find(' '), std::string::npos) << key;
            }
        }
    }
    double version = 4.00;
    std::string url, servico, action;
    // Follows the SoapAction of BA into SOAP_V4_BA, in the built-in table this time.
    m_table.LerServicoDeParams("NFe", "BA", P, "NfeStatusServico", version, url, servico, action);
    EXPECT_EQ(action, "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF");
}

} // namespace

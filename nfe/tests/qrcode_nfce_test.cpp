/*
 * Checks the NFC-e QR code text and the consultation address by building the expected strings by
 * hand and comparing them whole or in part. The expected hash comes from the openssl program, so
 * the code under test is not measured against its own SHA-1. The fixture holds a complete São
 * Paulo sale in the test environment; a test changes only the fields its case needs and then calls
 * GetURLQRCode with the table, the data and the configuration. Running them takes /bin/bash and an
 * openssl command on the PATH.
 */
#include "nfe/webservices/qrcode_nfce.h"

#include "nfe/webservices/service_table.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; through it the child shell inherits the PATH that
// finds openssl.
extern char **environ;

namespace {

using namespace zel::nfe;

// SHA-1 of a text computed by the openssl command line, upper case.
std::string opensslSha1(const std::string &text)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The text travels as $1, outside the script, so bars, ampersands or quotes in it mean nothing
    // to the shell; "sha1" only fills $0. printf '%s' adds no newline, which would change the
    // hash.
    std::string bash = "/bin/bash", c = "-c", script = "printf '%s' \"$1\" | openssl sha1", zero = "sha1", arg = text;
    std::vector<char *> argv{bash.data(), c.data(), script.data(), zero.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Has to come before the reading loop: while the parent holds a write end, read never reports
    // the end of the data and the loop would hang.
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (spawned == 0)
        waitpid(pid, nullptr, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // openssl may print a label before the digest, so only the last 40 characters are kept: 20
    // bytes in hexadecimal.
    out = out.size() >= 40 ? out.substr(out.size() - 40) : out;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return out;
}

std::size_t bars(const std::string &code)
{
    const auto start = code.find("?p=");
    return start == std::string::npos ? 0 : std::count(code.begin() + static_cast<long>(start), code.end(), '|');
}

// The two keys differ in the 35th digit, the emission type: 1 is normal, 9 is offline. Changing
// chNFe alone therefore switches a test to the offline form.
const std::string keyNormal = "35250511222333000181650010000000011000000019";
const std::string keyOffline = "35250511222333000181650010000000019000000019";
const std::string spHomologacao = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";

class QRCodeTest : public ::testing::Test {
protected:
    QRCodeTest()
    {
        // The path lies in a temporary folder where no test writes an INI file, so the addresses
        // expected below are those of the built-in table.
        m_table.setIniServicos(m_home / "ZarNFeServicos.ini");
        m_dados.chNFe = keyNormal;
        m_dados.cUF = 35;
        m_dados.tpAmb = TdfeTipoAmbiente::taHomologacao;
        m_dados.dEmi = zel::TDateTime(zel::EncodeDate(2025, 5, 9) + zel::EncodeTime(14, 30, 0));
        m_dados.dhEmi = "2025-05-09T14:30:00-03:00";
        m_dados.DigestValue = "Xy9+/abc=";
        m_dados.vNF = 1234550;    // 123.455 -> 123.46
        m_dados.vICMS = 0;
        m_config.CSC = "0123456789ABCDEF0123456789ABCDEF";
        m_config.IdCSC = "000001";
    }

    zel::testing::TempDir m_home;
    ServiceTable m_table;
    TDadosQRCodeNFCe m_dados;
    TConfigQRCodeNFCe m_config;
};

TEST_F(QRCodeTest, NormalEmissionVersion2MatchesAnIndependentHash)
{
    const std::string code = GetURLQRCode(m_table, m_dados, m_config);
    const std::string p = keyNormal + "|2|2|";
    EXPECT_EQ(code, spHomologacao + "?p=" + p + "1|" + opensslSha1(p + "1" + m_config.CSC));
    EXPECT_EQ(bars(code), 4u);
}

TEST_F(QRCodeTest, OfflineEmissionVersion2CarriesDayTotalAndDigest)
{
    m_dados.chNFe = keyOffline;
    const std::string code = GetURLQRCode(m_table, m_dados, m_config);
    // SP writes the digest's hexadecimal in lower case; the hash stays upper case.
    const std::string p = keyOffline + "|2|2|09|123.46|" + "5879392b" "2f616263" "3d" + "|";
    EXPECT_EQ(code, spHomologacao + "?p=" + p + "1|" + opensslSha1(p + "1" + m_config.CSC));
    EXPECT_EQ(bars(code), 7u);
}

TEST_F(QRCodeTest, DigestHexCaseDependsOnTheState)
{
    m_dados.chNFe = keyOffline;
    const struct {
        int cUF;
        const char *hex;
    } cases[] = {{35, "5879392b2f6162633d"}, {41, "5879392b2f6162633d"}, {50, "5879392b2f6162633d"},
                 {43, "5879392B2F6162633D"}, {31, "5879392B2F6162633D"}};
    for (const auto &c : cases) {
        m_dados.cUF = c.cUF;
        const std::string code = GetURLQRCode(m_table, m_dados, m_config);
        EXPECT_NE(code.find(std::string("|") + c.hex + "|"), std::string::npos) << c.cUF << " " << code;
        // After "?p=" come the payload, one bar and 40 hash characters, so the payload's length is
        // the size less the position less 44 (3 + 1 + 40). The CSC follows the payload with no bar
        // between them.
        EXPECT_EQ(code.substr(code.size() - 40), opensslSha1(code.substr(code.find("?p=") + 3, code.size() - code.find("?p=") - 44) + m_config.CSC))
            << c.cUF;
    }
}

TEST_F(QRCodeTest, Version1IsBuiltForVeqr000WithAZeroPaddedIdentifier)
{
    m_config.VersaoQRCode = TdfeVersaoQrCode::veqr000;
    m_dados.cDest = " 12345678909 ";
    m_dados.vICMS = 120000;
    const std::string code = GetURLQRCode(m_table, m_dados, m_config);
    // dhEmi and digVal are the hexadecimal of their characters: "2025" becomes 32303235. The
    // blanks around cDest are gone.
    const std::string q = "chNFe=" + keyNormal + "&nVersao=100&tpAmb=2&cDest=12345678909&dhEmi="
                          "323032352d30352d30395431343a33303a30302d30333a3030&vNF=123.46&vICMS=12.00"
                          "&digVal=5879392b2f6162633d&cIdToken=";
    // The built-in table has no version-1 address, so the code starts with "?".
    EXPECT_EQ(code, "?" + q + "000001&cHashQRCode=" + opensslSha1(q + "000001" + m_config.CSC));
}

TEST_F(QRCodeTest, EmptyCscFallsBackToKeyAndIdentifierSoTheHashStillChangesWithTheIdentifier)
{
    m_config.CSC.clear();
    m_config.IdCSC = "123456";
    const std::string first = GetURLQRCode(m_table, m_dados, m_config);
    const std::string p = keyNormal + "|2|2|";
    // With no CSC, its place in the hashed text is taken by the first eight digits of the issuer's
    // CNPJ, the year 2025 and the last four digits of the identifier: 123456 gives 3456.
    EXPECT_EQ(first.substr(first.size() - 40), opensslSha1(p + "123456" + "11222333" "20" "25" "3456"));
    m_config.IdCSC = "654321";
    EXPECT_NE(GetURLQRCode(m_table, m_dados, m_config).substr(first.size() - 40), first.substr(first.size() - 40));
}

TEST_F(QRCodeTest, StateWithoutTableEntryGivesACodeWithoutAddress)
{
    m_dados.cUF = 99;
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(GetURLQRCode(m_table, m_dados, m_config).rfind("?p=" + keyNormal + "|2|2|1|", 0), 0u);
    ServiceTable other("ZarNFeServicos", "[NFCe_SP_H]\nNfeStatusServico_4.00=https://x\n");
    m_dados.cUF = 35;
    EXPECT_EQ(GetURLQRCode(other, m_dados, m_config).rfind("?p=", 0), 0u);
}

TEST_F(QRCodeTest, ConsultationAddressAndVersionInForce)
{
    EXPECT_EQ(GetURLConsultaNFCe(m_table, 35, TdfeTipoAmbiente::taHomologacao, 4.00, TdfeVersaoQrCode::veqr200),
              "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
    EXPECT_EQ(GetURLConsultaNFCe(m_table, 43, TdfeTipoAmbiente::taProducao, 4.00, TdfeVersaoQrCode::veqr200),
              "www.sefaz.rs.gov.br/nfce/consulta");
    EXPECT_EQ(GetURLConsultaNFCe(m_table, 35, TdfeTipoAmbiente::taProducao, 3.10, TdfeVersaoQrCode::veqr200), "");

    EXPECT_EQ(AjustarVersaoQRCode(TdfeVersaoQrCode::veqr000, 4.00), 1);
    EXPECT_EQ(AjustarVersaoQRCode(TdfeVersaoQrCode::veqr200, 4.00), 2);
    EXPECT_EQ(AjustarVersaoQRCode(TdfeVersaoQrCode::veqr200, 3.10), 0);
}

} // namespace

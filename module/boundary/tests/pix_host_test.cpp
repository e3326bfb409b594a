// PIX charges through libferrant.so as the checkout makes them: ferrant-host
// run as its own program, with its own home folder and Ferrant.ini, against
// the fake bank on 127.0.0.1 (real TLS, client certificates from the test
// CA).

#include "module/boundary/tests/ferrant_fixture.h"

#include "testing/fake_bank_pix.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zel::ferrant::test;
using zel::testing::FakeBankPix;
using zel::testing::FakeBankPixFault;
using zel::testing::FakeBankPixProfile;
using zel::testing::readFile;
using zel::testing::readFolder;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::testCertificates;
using zel::testing::writeFile;

// The tests share this client id and secret: dadosDoBanco puts them in the charge's data and each
// test that starts a FakeBankPix gives it the same pair, so a refusal comes only from what the
// test itself changes. A test builds its bank, lets executar write the home folder's files and run
// the host, then judges the run by exit code, printed output, log and the requests the bank
// recorded. The exit codes expected are 0 for paid, 1 for a rejected Ferrant.ini, 3 for no charge
// made and 4 for a charge whose query ended in error.
const std::string kCliente = "cliente-loja";
const std::string kSegredo = "segredo-loja-5c4b3a";

/// One run of ferrant-host: a home folder with its Ferrant.ini, the charge's
/// data, the program's output and what the library logged.
struct Execucao {
    TempDir home{"pix-host"};
    std::string saida;
    // Stays -1 until executar stores the program's exit code, a value none of the tests expects.
    int codigo = -1;

    // Reads the folder again at each call, so call it after executar; the host writes its log
    // while it runs.
    std::string log() const { return readFolder(home / "Log"); }
};

/// The charge's data for a bank in production, the test store's key and
/// certificate (or PFX) as the checkout stores them.
std::map<std::string, std::string> dadosDoBanco(int banco)
{
    const auto &certs = testCertificates();
    // Both the bank's number and the payment method come from `banco`: bank 3 gives "3" and
    // "PIX3", and the same "PIX3" names its key file under PixCertificados. Tests change single
    // fields of the returned map before they pass it to executar.
    std::map<std::string, std::string> d{{"BancoIntegracaoPix", std::to_string(banco)},
                                         {"AmbientePix", "1"},
                                         {"ApiClientId", kCliente},
                                         {"ApiClientSecret", kSegredo},
                                         {"ChavePix", "fulano@example.com"},
                                         {"RecebedorNome", "Fulano de Tal"},
                                         {"RecebedorCidade", "BRASILIA"},
                                         {"CodFormaPagamento", "PIX" + std::to_string(banco)},
                                         {"ValorPagamento", "12.34"},
                                         {"Consultas", "4"}};
    // Banks 4 and 8 get a PFX with its password, bank 1 gets no client certificate, and the others
    // get a PEM certificate and key. The "@" goes before a file's path, where the field would
    // otherwise hold the contents.
    if (banco == 4 || banco == 8) {
        d["ApiCertificadoPfx"] = "@" + certs.storePfx.string();
        d["SenhaCertificadoPfx"] = certs.password;
    } else if (banco != 1) {
        d["ApiCertificadoCrt"] = "@" + certs.storePem.string();
        d["ApiCertificadoKey"] = "@" + certs.storeKey.string();
    }
    // Independent of the certificate choice above: bank 6 has this key as well as its PEM pair,
    // bank 1 has this key alone.
    if (banco == 1 || banco == 6)
        d["ChaveBasic"] = "chave-dev-77";
    return d;
}

/// Runs the host; `ini` goes on in the [PIX] section of Ferrant.ini.
void executar(Execucao &e, const std::string &ini, const std::map<std::string, std::string> &dados,
              const std::string &caFile = testCertificates().caPem.string())
{
    // `ini` follows the CAFile line directly, so its keys belong to [PIX] until it opens a section
    // of its own. Settings such as Servidor or TimeOutTotal therefore have to come before any
    // "[PIX.…]" header in it.
    writeFile(e.home / "Ferrant.ini", "[PIX]\r\nCAFile=" + caFile + "\r\n" + ini);
    std::string texto;
    // One field per line, written as campo=valor, so a value must not contain a line break.
    // Certificates and keys meet this by travelling as "@" paths.
    for (const auto &[campo, valor] : dados)
        texto += campo + "=" + valor + "\n";
    writeFile(e.home / "pix.txt", texto);
    // Both files must be on disk before the host starts. The exit code is known once the run is
    // over, so the callers can read the log and the bank's requests straight afterwards.
    const auto r = runProgram({hostProgram(), "--home", e.home.path().string(), "pix", (e.home / "pix.txt").string()});
    e.saida = r.output;
    e.codigo = r.exitCode;
}

// With `duasOrigens` false the bank answers token and API on one origin, which suits the tests
// that set a single Servidor; with true the API moves to secondOrigin() and each role needs its
// own line in the bank's section.
FakeBankPixProfile perfil(int banco, bool duasOrigens)
{
    auto p = FakeBankPix::profileFor(banco, true);
    p.apiOnSecondOrigin = duasOrigens;
    return p;
}

// Each bank's token role and API role in production, as a store sets them.
struct BancoNoIni {
    // The number is kept beside the section because two banks share one section. The roles are the
    // literal key names written to Ferrant.ini: for bank 2, "token.producao=" and "api.producao=".
    int banco;
    const char *secao, *papelToken, *papelApi;
};
// Role names differ from row to row and can't be derived from the number. Banks 1 and 6 have the
// same section and token role and differ only in the API role, so mixing them up would leave the
// API address unset for the bank being charged.
const BancoNoIni kBancos[] = {
    {1, "PIX.BancoDoBrasil", "oauth.producao", "api.producao"},
    {2, "PIX.Itau", "token.producao", "api.producao"},
    {3, "PIX.Sicredi", "oauth.producao", "api.producao"},
    {4, "PIX.Santander", "oauth.producao", "producao"},
    {5, "PIX.Sicoob", "auth.producao", "api.producao"},
    {6, "PIX.BancoDoBrasil", "oauth.producao", "pixapi.producao"},
    {7, "PIX.Inter", "oauth.producao", "producao"},
    {8, "PIX.Bradesco", "oauth.producao", "producao"},
};

TEST(PixPeloHost, EachBankChargesWithItsTokenAndApiOnTheirOwnOriginsFromItsSection)
{
    for (const BancoNoIni &b : kBancos) {
        // The number is in the trace because the section alone would not tell bank 1 from bank 6.
        SCOPED_TRACE(b.secao + std::string(" ") + std::to_string(b.banco));
        // A new bank for each row, so requests() below holds this row's traffic only.
        FakeBankPix banco(perfil(b.banco, true));
        banco.setCredentials(kCliente, kSegredo);
        Execucao e;
        executar(e,
                 std::string("[") + b.secao + "]\r\n" + b.papelToken + "=" + banco.origin() + "\r\n" + b.papelApi +
                     "=" + banco.secondOrigin() + "\r\n",
                 dadosDoBanco(b.banco));
        EXPECT_EQ(e.codigo, 0) << e.saida << e.log();
        EXPECT_NE(e.saida.find("Concluida=1"), std::string::npos) << e.saida;
        int tokens = 0, api = 0;
        for (const auto &q : banco.requests()) {
            // Checks both directions at once: a token request must have onSecondOrigin false, an
            // API request must have it true. Swapped roles would fail on the first request.
            EXPECT_EQ(q.onSecondOrigin, !q.tokenRequest) << q.method << " " << q.path;
            (q.tokenRequest ? tokens : api) += 1;
        }
        EXPECT_GE(tokens, 1);
        EXPECT_GE(api, 2);   // the charge and its queries
    }
}

TEST(PixPeloHost, TheOneServerOverridesEveryBanksHosts)
{
    FakeBankPix banco(perfil(7, false));
    banco.setCredentials(kCliente, kSegredo);
    Execucao e;
    // Servidor stands before the section header and so belongs to [PIX]. Both of the bank's roles
    // point at port 1, where the fake bank does not listen, so a paid charge shows that neither
    // was used.
    executar(e,
             "Servidor=" + banco.origin() +
                 "\r\n[PIX.Inter]\r\noauth.producao=https://127.0.0.1:1\r\nproducao=https://127.0.0.1:1\r\n",
             dadosDoBanco(7));
    EXPECT_EQ(e.codigo, 0) << e.saida << e.log();
    EXPECT_NE(e.saida.find("Concluida=1"), std::string::npos) << e.saida;
}

TEST(PixPeloHost, AnUnknownBankSectionOrRoleFailsTheFactoryNamingIt)
{
    // The first case has a known section with an unknown role, the second a section name with one
    // letter changed. The expected texts stop after the first name of the accepted list, so names
    // added later in that list don't break them.
    const struct {
        const char *ini, *esperado;
    } casos[] = {
        {"[PIX.Itau]\r\napi.produção=https://x\r\n", "[PIX.Itau] api.produção=https://x (esperado um de: token.producao"},
        {"[PIX.BancoDoBrazil]\r\noauth.producao=https://x\r\n", "[PIX.BancoDoBrazil] (esperada uma de: PIX.BancoDoBrasil"},
    };
    for (const auto &c : casos) {
        Execucao e;
        // Bank 2 is charged in both cases, although the second case's section is not its own: a
        // bad section stops the run even when the charge is for another bank. No fake bank is
        // started, since the run has to end before it needs one.
        executar(e, c.ini, dadosDoBanco(2));
        EXPECT_EQ(e.codigo, 1) << e.saida;
        EXPECT_NE(e.saida.find(c.esperado), std::string::npos) << e.saida;
    }
}

/// The test store's key in another form, made with the openssl program.
fs::path chaveConvertida(const fs::path &pasta, const std::string &nome, const std::vector<std::string> &opcoes)
{
    // `opcoes` starts with the openssl subcommand; the program name goes in front of it and the
    // input and output files after it.
    const fs::path saida = pasta / nome;
    std::vector<std::string> args = opcoes;
    args.insert(args.begin(), "openssl");
    args.insert(args.end(), {"-in", testCertificates().storeKey.string(), "-out", saida.string()});
    const auto r = runProgram(args);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return saida;
}

TEST(PixPeloHost, AnEncryptedKeyIsOpenedWithItsPasswordOrRefusedNamingItsFile)
{
    TempDir chaves{"pix-chaves"};
    // The two files hold the same key under the same password in the two encrypted PEM forms.
    // PKCS#8 shows the encryption in its BEGIN line, the traditional form in a Proc-Type header.
    const fs::path pkcs8 = chaveConvertida(chaves.path(), "pkcs8.pem",
                                           {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:chave-senha-1"});
    const fs::path tradicional = chaveConvertida(
        chaves.path(), "tradicional.pem", {"pkey", "-aes128", "-traditional", "-passout", "pass:chave-senha-1"});
    // Makes sure openssl really wrote two different encrypted forms; otherwise the cases below
    // could pass while covering only one of them, or a plain key.
    ASSERT_NE(readFile(tradicional).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    ASSERT_NE(readFile(pkcs8).find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    const struct {
        int banco;
        fs::path chave;
        const char *senha;
        const char *esperado;   // empty: paid
    } casos[] = {
        {2, pkcs8, "chave-senha-1", ""},
        {5, tradicional, "chave-senha-1", ""},
        {3, pkcs8, "", "Chave privada protegida por senha, e nenhuma senha informada: "},
        {7, tradicional, "", "Chave privada protegida por senha, e nenhuma senha informada: "},
        {6, pkcs8, "errada", "Senha da chave privada incorreta: "},
        {2, tradicional, "errada", "Senha da chave privada incorreta: "},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(std::to_string(c.banco) + " " + c.chave.filename().string() + " '" + c.senha + "'");
        FakeBankPix banco(perfil(c.banco, false));
        banco.setCredentials(kCliente, kSegredo);
        Execucao e;
        auto dados = dadosDoBanco(c.banco);
        dados["ApiCertificadoKey"] = "@" + c.chave.string();
        // The key's password travels in the same field as a PFX password. For the cases with no
        // password the field is sent empty rather than left out.
        dados["SenhaCertificadoPfx"] = c.senha;
        executar(e, "Servidor=" + banco.origin() + "\r\n", dados);
        if (std::string(c.esperado).empty()) {
            EXPECT_EQ(e.codigo, 0) << e.saida << e.log();
            EXPECT_NE(e.saida.find("Concluida=1"), std::string::npos) << e.saida;
            continue;
        }
        EXPECT_EQ(e.codigo, 3) << e.saida;   // no charge, and no crash
        // The message must name the key file inside the home folder, PixCertificados/PIX3.key for
        // bank 3, and not the path given after "@". Both the output and the log are held to that
        // full path.
        const std::string arquivo = (e.home / "PixCertificados" / ("PIX" + std::to_string(c.banco) + ".key")).string();
        EXPECT_NE(e.saida.find(c.esperado + arquivo), std::string::npos) << e.saida;
        EXPECT_NE(e.log().find(c.esperado + arquivo), std::string::npos) << e.log();
        EXPECT_TRUE(banco.requests().empty());   // refused before any connection
    }
}

TEST(PixPeloHost, ACertificateFailureNamesItsCauseToTheOperatorAndInTheLog)
{
    const auto &certs = testCertificates();
    TempDir pasta{"pix-falhas"};
    // A client certificate of nobody the bank trusts, and a bank server
    // certificate for another name (from the trusted CA).
    const auto openssl = [](std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        const auto r = runProgram(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    const std::string estranho = (pasta / "estranho.pem").string(), estranhoKey = (pasta / "estranho.key").string();
    // Self-signed, so the test CA does not vouch for it. The key is left unencrypted with -nodes,
    // so the run gets as far as the bank and isn't stopped by a missing key password.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", estranhoKey, "-out", estranho, "-days", "30",
             "-subj", "/CN=Estranho"});
    const std::string outro = (pasta / "outro-nome.pem").string(), outroKey = (pasta / "outro-nome.key").string();
    // Only a request is made here; the test CA signs it below, so that the chain is trusted and
    // the name is the only thing left to fail.
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", outroKey, "-out", (pasta / "outro.csr").string(),
             "-subj", "/CN=banco.example"});
    // The extensions are given at signing through this file. The only name in it is banco.example,
    // while the host connects to 127.0.0.1.
    writeFile(pasta / "outro.ext", "subjectAltName=DNS:banco.example\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", (pasta / "outro.csr").string(), "-CA", certs.caPem.string(), "-CAkey",
             certs.caKey.string(), "-CAcreateserial", "-out", outro, "-days", "30", "-extfile",
             (pasta / "outro.ext").string()});

    const struct {
        const char *nome;
        int banco;
        std::map<std::string, std::string> troca;   // changed fields of the charge's data
        std::string caFile;                          // empty: the test CA
        // Set only in the refused certificate case, where the bank has to compare the client's
        // certificate with the store's.
        bool exigeCertificadoDaLoja = false;
        std::string certificadoDoServidor, chaveDoServidor;
        const char *causa;
    } casos[] = {
        {"senha do PFX", 8, {{"SenhaCertificadoPfx", "errada"}}, "", false, "", "", "Senha do certificado PFX incorreta: "},
        {"certificado recusado", 2, {{"ApiCertificadoCrt", "@" + estranho}, {"ApiCertificadoKey", "@" + estranhoKey}},
         "", true, "", "", "O banco recusou o certificado do cliente"},
        {"chave de outro certificado", 3, {{"ApiCertificadoKey", "@" + certs.otherServerKey.string()}}, "", false, "",
         "", "não corresponde ao certificado"},
        {"servidor não confiável", 7, {}, certs.otherCaPem.string(), false, "", "",
         "O certificado do servidor do banco não é de uma autoridade confiável"},
        {"nome do servidor", 4, {}, "", false, outro, outroKey,
         "O nome do servidor do banco não confere com o certificado dele"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        auto p = perfil(c.banco, false);
        if (c.exigeCertificadoDaLoja)
            p.expectedClientCertificate = certs.storePem;
        // Assigned in every case; the rows that don't replace the server's certificate and key
        // assign an empty path.
        p.serverCertificate = c.certificadoDoServidor;
        p.serverKey = c.chaveDoServidor;
        FakeBankPix banco(p);
        banco.setCredentials(kCliente, kSegredo);
        auto dados = dadosDoBanco(c.banco);
        // Must come after dadosDoBanco, since it overwrites that function's values: the first case
        // keeps bank 8's PFX and changes only its password.
        for (const auto &[campo, valor] : c.troca)
            dados[campo] = valor;
        Execucao e;
        // The untrusted server case passes another CA here. The bank's certificate is unchanged;
        // it is the host that no longer has the CA that signed it.
        executar(e, "Servidor=" + banco.origin() + "\r\n", dados,
                 c.caFile.empty() ? certs.caPem.string() : c.caFile);
        EXPECT_EQ(e.codigo, 3) << e.saida;
        EXPECT_NE(e.saida.find(c.causa), std::string::npos) << e.saida;
        const std::string log = e.log();
        // The line's position is the starting point of the next search, so the cause has to be
        // logged with or after the failure and an earlier mention would not count.
        const auto linha = log.find(".dll -> Falha ao gerar cobrança PIX. Forma de pagamento: PIX");
        ASSERT_NE(linha, std::string::npos) << log;
        EXPECT_NE(log.find(c.causa, linha), std::string::npos) << log;
        // Neither the operator's output nor the log may show the client secret, the wrong password
        // typed in the PFX case, or PEM key text. The messages expected above must therefore avoid
        // these words too.
        for (const std::string &segredo : {kSegredo, std::string("errada"), std::string("PRIVATE KEY")}) {
            EXPECT_EQ(e.saida.find(segredo), std::string::npos) << segredo;
            EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
        }
    }
}

TEST(PixPeloHost, AQueryThatTimesOutIsAskedAgainAndThePaymentIsBooked)
{
    FakeBankPix banco(perfil(2, false));
    banco.setCredentials(kCliente, kSegredo);
    banco.setPollsUntilPaid(1);
    // The charge goes through; the first query is answered after 4 s, twice
    // the time an exchange may take.
    FakeBankPixFault lento;
    lento.kind = FakeBankPixFault::Kind::Stall;
    // Lets one API request, the charge, through and stalls the next one, which is the first query.
    lento.skip = 1;
    lento.delayMs = 4000;
    banco.pushFault(lento);
    Execucao e;
    auto dados = dadosDoBanco(2);
    // Longer than the 2000 ms limit that TimeOutTotal sets for an exchange below.
    dados["IntervaloMs"] = "2500";
    executar(e, "Servidor=" + banco.origin() + "\r\nTimeOutTotal=2000\r\n", dados);
    // A timeout is reported as not paid and without error. Erro=0 is what lets the host go on to
    // query 2, which finds the payment.
    EXPECT_NE(e.saida.find("Consulta 1: Concluida=0 Erro=0"), std::string::npos) << e.saida;
    EXPECT_NE(e.saida.find("Sem resposta do banco"), std::string::npos) << e.saida;
    EXPECT_NE(e.saida.find("Consulta 2: Concluida=1 Erro=0 E2eId=E"), std::string::npos) << e.saida << e.log();
    EXPECT_EQ(e.codigo, 0);
    EXPECT_NE(e.log().find("O banco não respondeu no tempo"), std::string::npos) << e.log();
}

/// The bank's sections with the token on its own origin and the API on the
/// second, as the first test above sets them.
std::string secoesDoBanco(const BancoNoIni &b, const FakeBankPix &banco)
{
    // The text opens a section, so it has to be the last part of the `ini` given to executar;
    // anything for [PIX] goes before it.
    return std::string("[") + b.secao + "]\r\n" + b.papelToken + "=" + banco.origin() + "\r\n" + b.papelApi + "=" +
           banco.secondOrigin() + "\r\n";
}

/// The charge is made; its first query is refused 401 (the token's second
/// use), so the next query asks for a token again and meets `falha` once.
void tokenFalhaUmaVez(FakeBankPix &banco, FakeBankPixFault falha)
{
    // Call this before executar, in place of setCredentials. The refusal is queued ahead of
    // `falha`, in the order the run meets them: the first token and the charge succeed, query 1
    // gets the 401, and query 2's new token request gets `falha`.
    banco.setCredentials(kCliente, kSegredo);
    banco.setPollsUntilPaid(1);
    FakeBankPixFault recusada;
    recusada.status = 401;
    recusada.body = R"({"title":"Unauthorized","status":401,"detail":"token expirado"})";
    recusada.skip = 1;
    banco.pushFault(recusada);
    // Set here for every caller, so `falha` hits a token request and not a query. The parameter is
    // a copy, and the caller's fault stays as it was.
    falha.onToken = true;
    banco.pushFault(falha);
}

/// As above, the token request answered once with `status` and `body`.
void tokenFalhaUmaVez(FakeBankPix &banco, int status, const std::string &body)
{
    FakeBankPixFault falha;
    // The fault keeps its default kind and only carries an answer; credentials and the 401 come
    // from the overload called below.
    falha.status = status;
    falha.body = body;
    tokenFalhaUmaVez(banco, falha);
}

int pedidosDeToken(const FakeBankPix &banco)
{
    // Counts failed token requests as well as answered ones, which the minimum of 3 in the next
    // test relies on.
    int tokens = 0;
    for (const auto &q : banco.requests())
        tokens += q.tokenRequest ? 1 : 0;
    return tokens;
}

TEST(PixPeloHost, ATokenEndpointThatFailsOnceLeavesTheWaitGoingUntilTheChargeIsPaidAtEachBank)
{
    // These statuses are treated as passing trouble at the bank, so the wait must survive them.
    // Each is tried at each of the 8 banks, 32 runs in all.
    for (const int status : {502, 503, 504, 429}) {
        for (const BancoNoIni &b : kBancos) {
            SCOPED_TRACE(b.secao + std::string(" ") + std::to_string(b.banco) + " token " + std::to_string(status));
            FakeBankPix banco(perfil(b.banco, true));
            tokenFalhaUmaVez(banco, status, R"({"error":"temporarily_unavailable"})");
            Execucao e;
            auto dados = dadosDoBanco(b.banco);
            // Query 1 is spent on the 401 and query 2 on the failed token, so 6 leaves four
            // queries to find the payment where the usual 4 would leave two.
            dados["Consultas"] = "6";
            executar(e, secoesDoBanco(b, banco), dados);
            EXPECT_NE(e.saida.find("Consulta 1: Concluida=0 Erro=0"), std::string::npos) << e.saida;
            EXPECT_NE(e.saida.find("Consulta 2: Concluida=0 Erro=0"), std::string::npos) << e.saida << e.log();
            // Searched over the whole output: no query, not just the first two, may report an
            // error.
            EXPECT_EQ(e.saida.find("Erro=1"), std::string::npos) << e.saida;
            EXPECT_NE(e.saida.find("Concluida=1 Erro=0 E2eId=E"), std::string::npos) << e.saida << e.log();
            EXPECT_EQ(e.codigo, 0) << e.saida;
            EXPECT_GE(pedidosDeToken(banco), 3);   // the first, the one that failed, the one after it
            EXPECT_NE(e.log().find("sem token do banco"), std::string::npos) << e.log();
        }
    }
}

TEST(PixPeloHost, ATokenRequestThatTimesOutOnceLeavesTheWaitGoingAtEachBank)
{
    for (const BancoNoIni &b : kBancos) {
        SCOPED_TRACE(b.secao + std::string(" ") + std::to_string(b.banco));
        FakeBankPix banco(perfil(b.banco, true));
        FakeBankPixFault lento;
        lento.kind = FakeBankPixFault::Kind::Stall;
        lento.delayMs = 4000;   // twice the time an exchange may take
        tokenFalhaUmaVez(banco, lento);
        Execucao e;
        auto dados = dadosDoBanco(b.banco);
        dados["Consultas"] = "6";
        dados["IntervaloMs"] = "2500";
        // TimeOutTotal comes first so that it lands in [PIX]; after secoesDoBanco it would fall
        // into the bank's own section.
        executar(e, "TimeOutTotal=2000\r\n" + secoesDoBanco(b, banco), dados);
        // Query 2 is the one that waits for the stalled token. It must end like a query that got
        // no answer, not paid and Erro=0, for the wait to continue.
        EXPECT_NE(e.saida.find("Consulta 2: Concluida=0 Erro=0"), std::string::npos) << e.saida << e.log();
        EXPECT_NE(e.saida.find("Sem resposta do banco"), std::string::npos) << e.saida;
        EXPECT_EQ(e.saida.find("Erro=1"), std::string::npos) << e.saida;
        EXPECT_NE(e.saida.find("Concluida=1 Erro=0 E2eId=E"), std::string::npos) << e.saida << e.log();
        EXPECT_EQ(e.codigo, 0) << e.saida;
    }
}

TEST(PixPeloHost, ATokenRequestWhoseCredentialsAreRefusedEndsTheWaitAtEachBank)
{
    // Unlike the statuses of the test before last, these say the credentials themselves are
    // refused, so asking again would not help and the wait has to stop.
    for (const int status : {400, 401, 403}) {
        for (const BancoNoIni &b : kBancos) {
            SCOPED_TRACE(b.secao + std::string(" ") + std::to_string(b.banco) + " token " + std::to_string(status));
            FakeBankPix banco(perfil(b.banco, true));
            tokenFalhaUmaVez(banco, status, R"({"error":"invalid_client"})");
            Execucao e;
            executar(e, secoesDoBanco(b, banco), dadosDoBanco(b.banco));
            // The wait ends at query 2, the first that needs a new token after the 401, with
            // Erro=1 and an empty E2eId. The default of 4 queries is therefore enough here.
            EXPECT_NE(e.saida.find("Consulta 2: Concluida=0 Erro=1 E2eId= Msg=Erro ao carregar cobrança via PIX!"),
                      std::string::npos)
                << e.saida << e.log();
            // 4 and not 3: the charge had already been made when the token was refused.
            EXPECT_EQ(e.codigo, 4) << e.saida;
        }
    }
}

} // namespace

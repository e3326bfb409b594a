// Each bank provider against the fake bank over real HTTPS on 127.0.0.1:
// token request, charge creation and polling until paid, and the failures a
// bank can answer with.
#include "payments/tests/pix_test_support.h"
#include "testing/br_code_tlv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/util/datetime.h"

namespace {

using namespace zel::pix;
using namespace zel::pix::test;
using zel::Currency;
using zel::testing::FakeBankPix;
using zel::testing::FakeBankPixFault;
using zel::testing::FakeBankPixRequest;

// What one bank in one environment is expected to receive. The setting selects both the provider
// and the fake's profile, so a row describes only the traffic between them.
struct BankRow {
    int setting;
    TZarPixCDAmbiente ambiente;
    const char *createMethod;
    const char *createPath;   // after the API base; "{txid}" stands for 32 hexadecimal digits
    const char *query;        // of every API call
    bool clientCertificate;
    const char *tokenAuthScheme;
};

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores, hence no accents or blanks. A value that is neither test nor production reads as
// "preproducao".
std::string ambienteName(TZarPixCDAmbiente a)
{
    return a == TZarPixCDAmbiente::ambTeste ? "teste" : a == TZarPixCDAmbiente::ambProducao ? "producao" : "preproducao";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BankRow.
// Without it a failure would print the row as raw bytes.
void PrintTo(const BankRow &row, std::ostream *os)
{
    *os << "banco " << row.setting << " " << ambienteName(row.ambiente);
}

// The rows keep only a pointer into this string, so it has to live as long as the program and be
// defined above the table that uses it.
const std::string kDevKeyQuery = std::string("gw-dev-app-key=") + kDevKey;

class PixBankTable : public ::testing::TestWithParam<BankRow> {};

// Runs one charge through its whole life, create and then query until paid, and afterwards checks
// what the fake recorded. The traffic checks come last because they need the complete list of
// requests.
TEST_P(PixBankTable, TokenChargeAndPollingUntilPaid)
{
    const BankRow row = GetParam();
    const auto profile = profileOf(row.setting, row.ambiente);
    FakeBankPix bank(profile);
    // Setting 5 works with a client id and no secret, so the fake is told to expect an empty one.
    bank.setCredentials(kClientId, row.setting == 5 ? "" : kClientSecret);
    // The first two queries answer ATIVA and the third CONCLUIDA, which is the sequence compared
    // below.
    bank.setPollsUntilPaid(2);

    // Declared after the fake and before the provider, so destruction runs provider, component,
    // fake: the provider can still detach from a live component.
    TZarPixCD pix;
    setUpComponent(pix, row.ambiente);
    auto psp = makeProvider(row.setting, bank.origin());
    pix.SetPSP(psp.get());
    const auto reconfigure = [&] {   // the charge object sets the credentials before every operation
        // Santander takes its credentials through setters of its own. Setting them again costs a
        // new token, while SetClientID with an unchanged id keeps the current one; the token count
        // below depends on this difference.
        if (auto *santander = dynamic_cast<TZarPSPSantander *>(psp.get())) {
            santander->SetConsumerKey(kClientId);
            santander->SetConsumerSecret(kClientSecret);
        } else {
            psp->SetClientID(kClientId);
        }
    };

    fillCharge(*psp, Currency(10.5));
    ASSERT_TRUE(psp->epCob().CriarCobrancaImediata()) << psp->epCob().Problema.AsJSON();
    const TZarPIXCobGerada &gerada = psp->epCob().CobGerada;
    // A copy, because the id is needed for every later query and for the path check, after the
    // provider's objects have been used again.
    const std::string txid = gerada.txId;
    EXPECT_FALSE(txid.empty());
    EXPECT_EQ(gerada.status, TZarPIXStatusCobranca::stcATIVA);
    EXPECT_FALSE(gerada.pixCopiaECola.empty());   // also under the bank's own key
    // The bank's payload is one a banking app takes: its CRC right, the
    // charge's whole location, and the fields a payer's app reads.
    const zel::testing::BrCodeFields lido = zel::testing::readBrCode(gerada.pixCopiaECola);
    EXPECT_EQ(lido.error, "") << gerada.pixCopiaECola;
    // EXPECT goes on after a failure, so a missing field is reported by its number. The count
    // checks that follow keep at() from throwing and hiding that report.
    for (int id : {0, 1, 26, 52, 53, 58, 59, 60, 62, 63})
        EXPECT_TRUE(lido.fields.count(id)) << id << " in " << gerada.pixCopiaECola;
    // Field 26 holds a nested list of its own, so it is read a second time; its entry 25 must
    // equal the location the bank returned.
    if (lido.fields.count(26))
        EXPECT_EQ(zel::testing::readBrCodeList(lido.fields.at(26)).fields[25], gerada.location);
    EXPECT_EQ(lido.fields.count(53) ? lido.fields.at(53) : "", "986");
    EXPECT_EQ(lido.fields.count(58) ? lido.fields.at(58) : "", "BR");

    std::vector<TZarPIXStatusCobranca> statuses;
    // Stops at the first status other than ATIVA and gives up after five queries, so a charge that
    // never gets paid ends in a failed comparison and not in an endless loop.
    for (int i = 0; i < 5 && (statuses.empty() || statuses.back() == TZarPIXStatusCobranca::stcATIVA); ++i) {
        reconfigure();
        ASSERT_TRUE(psp->epCob().ConsultarCobrancaImediata(txid)) << psp->epCob().Problema.AsJSON();
        statuses.push_back(psp->epCob().CobCompleta.status);
    }
    EXPECT_EQ(statuses, (std::vector{TZarPIXStatusCobranca::stcATIVA, TZarPIXStatusCobranca::stcATIVA,
                                     TZarPIXStatusCobranca::stcCONCLUIDA}));
    const TZarPIXCobCompleta &completa = psp->epCob().CobCompleta;
    // ASSERT and not EXPECT, because the lines below read element 0.
    ASSERT_EQ(completa.pix.Count(), 1u);
    EXPECT_EQ(completa.pix[0].txid, txid);
    EXPECT_FALSE(completa.pix[0].endToEndId.empty());
    EXPECT_EQ(completa.pix[0].valor, Currency(10.5));

    const auto journal = bank.requests();
    std::vector<FakeBankPixRequest> tokens, calls;
    // Token requests and API calls share one journal; they are separated here because their counts
    // and headers follow different rules.
    for (const auto &r : journal)
        (r.tokenRequest ? tokens : calls).push_back(r);
    // One creation plus three queries make four operations, hence four tokens for setting 4 and a
    // single reused one for the others.
    EXPECT_EQ(tokens.size(), row.setting == 4 ? 4u : 1u);   // Santander: a token for every operation
    ASSERT_EQ(calls.size(), 4u);

    const FakeBankPixRequest &token = tokens.front();
    // The expected values hold only the scheme, such as "Basic", and an empty text where the token
    // request carries no Authorization scheme.
    EXPECT_EQ(token.header("Authorization"), row.tokenAuthScheme);
    if (profile.scope) {
        // The blanks between the scopes must travel as %20, and the four scopes in exactly this
        // order.
        EXPECT_NE(token.body.find("scope=cob.write%20cob.read%20pix.write%20pix.read"), std::string::npos) << token.body;
    }
    // The grant type goes either in the query or in the body, not in both. In the body it must
    // come first, which is what rfind at position 0 tests.
    if (profile.grantInQuery) {
        EXPECT_EQ(token.query, "grant_type=client_credentials");
        EXPECT_EQ(token.body.find("grant_type"), std::string::npos);
    } else {
        EXPECT_EQ(token.body.rfind("grant_type=client_credentials", 0), 0u) << token.body;
    }

    const FakeBankPixRequest &create = calls.front();
    EXPECT_EQ(create.method, row.createMethod);
    const std::string expectedPath = profile.apiBase + row.createPath;
    // Where the provider chooses the id itself, it cannot be known beforehand: the path is
    // compared up to the marker, and the remainder only has to be 32 upper-case hexadecimal
    // digits.
    if (const auto marker = expectedPath.find("{txid}"); marker != std::string::npos) {
        EXPECT_EQ(create.path.substr(0, marker), expectedPath.substr(0, marker));
        // The min keeps substr from throwing when the path is shorter than expected; the size
        // check then reports it.
        const std::string chosen = create.path.substr(std::min(marker, create.path.size()));
        EXPECT_EQ(chosen.size(), 32u) << create.path;
        EXPECT_EQ(chosen.find_first_not_of("0123456789ABCDEF"), std::string::npos) << create.path;
    } else {
        EXPECT_EQ(create.path, expectedPath);
    }
    // Compared as exact text, so the order of the keys and the format of the amount count too:
    // 10.5 must be sent as the string "10.50". A new field in the request means changing this
    // line.
    EXPECT_EQ(create.body, R"({"calendario":{"expiracao":3600},"valor":{"original":"10.50"},"chave":"fulano@example.com",)"
                           R"("solicitacaoPagador":"Cobranca dos servicos prestados"})");
    EXPECT_EQ(create.header("Content-Type"), "application/json");
    for (const auto &call : calls) {
        EXPECT_EQ(call.query, row.query);
        EXPECT_EQ(call.header("Authorization"), "Bearer");
        // A client subject is recorded when the caller presented a certificate, so the row's flag
        // must match in both directions.
        EXPECT_EQ(!call.clientSubject.empty(), row.clientCertificate) << call.path;
        EXPECT_EQ(call.header("Accept-Encoding"), "gzip, compress, deflate");
    }
    EXPECT_EQ(calls[1].method, "GET");
    // Queries go to /cob/ followed by the id for every row, even for setting 1 in the test
    // environment, which creates its charge under /cobqrcode/.
    EXPECT_EQ(calls[1].path, profile.apiBase + "/cob/" + txid);

    // Bank-specific headers.
    if (row.setting == 2) {
        // The value is not known to the test, so only its length is checked.
        EXPECT_EQ(create.header("x-correlationID").size(), 38u);
        EXPECT_EQ(create.hasHeader("x-sandbox-token"), row.ambiente == TZarPixCDAmbiente::ambTeste);
    } else {
        EXPECT_FALSE(create.hasHeader("x-sandbox-token"));
    }
    // Only setting 5 sends the client id as a header of its own besides the bearer token.
    EXPECT_EQ(create.header("client_id"), row.setting == 5 ? kClientId : "");
}

using A = TZarPixCDAmbiente;
// Setting 5 has only a production row because outside production its provider stops before any
// request, as a later test shows. Setting 2 presents a certificate in production only.
INSTANTIATE_TEST_SUITE_P(
    Banks, PixBankTable,
    ::testing::Values(BankRow{1, A::ambTeste, "PUT", "/cobqrcode/", kDevKeyQuery.c_str(), false, "Basic"},
                      BankRow{1, A::ambProducao, "PUT", "/cob/", kDevKeyQuery.c_str(), false, "Basic"},
                      BankRow{2, A::ambTeste, "POST", "/cob", "", false, ""},
                      BankRow{2, A::ambProducao, "POST", "/cob", "", true, ""},
                      BankRow{3, A::ambTeste, "POST", "/cob", "", true, "Basic"},
                      BankRow{3, A::ambProducao, "POST", "/cob", "", true, "Basic"},
                      BankRow{4, A::ambTeste, "PUT", "/cob/{txid}", "", true, ""},
                      BankRow{4, A::ambPreProducao, "PUT", "/cob/{txid}", "", true, ""},
                      BankRow{4, A::ambProducao, "PUT", "/cob/{txid}", "", true, ""},
                      BankRow{5, A::ambProducao, "POST", "/cob", "", true, ""},
                      BankRow{6, A::ambTeste, "POST", "/cob", kDevKeyQuery.c_str(), true, "Basic"},
                      BankRow{6, A::ambProducao, "POST", "/cob", kDevKeyQuery.c_str(), true, "Basic"},
                      BankRow{7, A::ambTeste, "POST", "/cob", "", true, ""},
                      BankRow{7, A::ambProducao, "POST", "/cob", "", true, ""},
                      BankRow{8, A::ambTeste, "POST", "/cob", "", true, "Basic"},
                      BankRow{8, A::ambProducao, "POST", "/cob", "", true, "Basic"}),
    [](const ::testing::TestParamInfo<BankRow> &info) {
        // Gives names such as "banco4_preproducao". GoogleTest demands unique names, so a setting
        // and environment pair may appear in the table once.
        return "banco" + std::to_string(info.param.setting) + "_" + ambienteName(info.param.ambiente);
    });

// Can only loosen a profile: with false the fake stops asking for a certificate, with true the
// profile stays as it was. A bank that never asked for one is not made to.
zel::testing::FakeBankPixProfile withCertificate(zel::testing::FakeBankPixProfile profile, bool required)
{
    profile.requireClientCertificate = profile.requireClientCertificate && required;
    return profile;
}

/// One provider and the fake for the failure cases (Inter unless told).
struct Rig {
    // Leaves everything ready for a first CriarCobrancaImediata: credentials known to the fake,
    // provider attached and a charge of 10.50 filled in. No token has been requested yet, so token
    // counts start at zero.
    explicit Rig(int setting = 7, TZarPixCDAmbiente ambiente = TZarPixCDAmbiente::ambTeste,
                 bool bankAsksCertificate = true)
        : bank(withCertificate(profileOf(setting, ambiente), bankAsksCertificate)),
          psp(makeProvider(setting, bank.origin()))
    {
        bank.setCredentials(kClientId, setting == 5 ? "" : kClientSecret);
        setUpComponent(pix, ambiente);
        pix.SetPSP(psp.get());
        fillCharge(*psp, Currency(10.5));
    }
    std::size_t tokenRequests() const
    {
        std::size_t n = 0;
        for (const auto &r : bank.requests())
            n += r.tokenRequest;
        return n;
    }
    // The order of these three members matters. The provider is built from the address of the
    // fake, so the fake must be initialized first; on destruction the provider goes first and the
    // fake last.
    FakeBankPix bank;
    TZarPixCD pix;
    std::unique_ptr<TZarPSPCertificate> psp;
};

// Turns an exception into its text for a plain comparison. An action that merely returns false
// gives "(no error)", so this serves failures that throw, while a bank's refusal of a charge is
// read from Problema.
std::string errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Setting the same id again leaves the token in use, so create and query share one. A different id
// drops it, and the next call asks for the second.
TEST(PixBank, SameClientIdKeepsTheTokenAnotherForcesANewOne)
{
    Rig rig;
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    const std::string txid = rig.psp->epCob().CobGerada.txId;
    rig.psp->SetClientID(kClientId);
    ASSERT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.tokenRequests(), 1u);
    // The fake has to know the new id before the provider uses it, or the token request itself
    // would be refused.
    rig.bank.setCredentials("outro-cliente-51", kClientSecret);
    rig.psp->SetClientID("outro-cliente-51");
    ASSERT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.tokenRequests(), 2u);
}

// A 401 is not retried within the call: the call returns false with the bank's problem filled in
// and the token is dropped. The next operation then authenticates again by itself.
TEST(PixBank, Unauthorized401FailsTheCallAndTheNextOneTakesANewToken)
{
    Rig rig;
    // A fault hits an API call unless onToken is set, so the token request before it still
    // succeeds and counts as the first of the two.
    rig.bank.pushFault({FakeBankPixFault::Kind::Status, 401,
                        R"({"title":"Não autorizado","status":401,"detail":"token expirado"})"});
    EXPECT_FALSE(rig.psp->epCob().CriarCobrancaImediata());
    EXPECT_EQ(rig.psp->epCob().Problema.status, 401);
    EXPECT_EQ(rig.psp->epCob().Problema.detail, "token expirado");
    EXPECT_FALSE(rig.psp->Autenticado());
    fillCharge(*rig.psp, Currency(10.5));
    EXPECT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    EXPECT_EQ(rig.tokenRequests(), 2u);
    // The count alone would also hold if the fake handed out the same token twice, so the two
    // values are compared.
    const auto tokens = rig.bank.tokensIssued();
    EXPECT_NE(tokens[0], tokens[1]);
}

TEST(PixBank, PollingThroughA401OnTheThirdCall)
{
    Rig rig;
    FakeBankPixFault unauthorized;
    unauthorized.status = 401;
    // Counts API calls only; the token request is not one of them. The fault is used up once it
    // has answered, so the query after it succeeds.
    unauthorized.skip = 2;   // create, first query, then 401
    rig.bank.pushFault(unauthorized);
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    const std::string txid = rig.psp->epCob().CobGerada.txId;
    EXPECT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_FALSE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.psp->epCob().Problema.status, 401);
    // The fault has no body, so the title falls back to the standard phrase of the HTTP status.
    EXPECT_EQ(rig.psp->epCob().Problema.title, "Unauthorized");
    EXPECT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.tokenRequests(), 2u);
}

// Shows what fills the problem when the body lacks something: the status comes from HTTP, the
// title from the status phrase and the detail from the raw body.
TEST(PixBank, ErrorBodiesBecomeTheProblem)
{
    struct Case {
        int status;
        std::string body, contentType;
        int problemStatus;
        std::string title, detail;
    };
    // The last row mixes the sources: the title is taken from the JSON, but with no "detail" in it
    // the whole body becomes the detail, and 422 comes from the HTTP answer.
    const Case cases[] = {
        {400, R"({"type":"https://pix.bcb.gov.br/api/v2/error/CobOperacaoInvalida","title":"Cobrança inválida",)"
              R"("status":400,"detail":"A requisição não respeita o schema."})",
         "application/problem+json", 400, "Cobrança inválida", "A requisição não respeita o schema."},
        {500, "<html>erro interno</html>", "text/html", 500, "Internal Server Error", "<html>erro interno</html>"},
        {404, "", "application/json", 404, "Not Found", ""},
        {422, R"({"title":"Só título"})", "application/json", 422, "Só título", R"({"title":"Só título"})"},
    };
    for (const Case &c : cases) {
        // A new rig for each case, so neither a token nor an unused fault reaches the next one.
        Rig rig;
        rig.bank.pushFault({FakeBankPixFault::Kind::Status, c.status, c.body, c.contentType});
        EXPECT_FALSE(rig.psp->epCob().CriarCobrancaImediata());
        const TZarPIXProblema &p = rig.psp->epCob().Problema;
        EXPECT_EQ(p.status, c.problemStatus) << c.body;
        EXPECT_EQ(p.title, c.title) << c.body;
        EXPECT_EQ(p.detail, c.detail) << c.body;
        // Statuses other than 401 leave the token valid, so the next call would not authenticate
        // again.
        EXPECT_TRUE(rig.psp->Autenticado());
    }
}

// Setting 6 answers with error shapes of its own. In the "erros" list "ocorrencia" becomes the
// title and "mensagem" the detail; the flat form supplies them from "error" and "message".
TEST(PixBank, BancoDoBrasilErrorBodies)
{
    struct Case {
        std::string body;
        int status;
        std::string title, detail;
    };
    // The status comes from the body, not from HTTP: code "4" gives 4 although the answer was a
    // 401, and "quatro", which is no number, gives -1.
    const Case cases[] = {
        {R"({"erros":[{"codigo":"4","versao":"1","mensagem":"M","ocorrencia":"X"}]})", 4, "X", "M"},
        {R"({"erros":[{"codigo":"quatro","mensagem":"M","ocorrencia":"X"}]})", -1, "X", "M"},
        {R"({"statusCode":401,"error":"Unauthorized","message":"token inválido"})", 401, "Unauthorized", "token inválido"},
    };
    for (const Case &c : cases) {
        Rig rig(6);
        rig.bank.pushFault({FakeBankPixFault::Kind::Status, 401, c.body});
        EXPECT_FALSE(rig.psp->epCob().CriarCobrancaImediata());
        const TZarPIXProblema &p = rig.psp->epCob().Problema;
        EXPECT_EQ(p.status, c.status) << c.body;
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_TRUE(rig.psp->Autenticado());   // these bodies keep the token
    }
}

// Failures while getting a token throw, unlike a bank's refusal of a charge, which returns false.
// The three blocks cover an HTTP error, a token issued for another client and an answer without a
// token.
TEST(PixBank, TokenRequestFailures)
{
    {
        Rig rig;
        rig.bank.setTokenStatus(400);
        const std::string url = rig.bank.origin() + "/oauth/v2/token";
        EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }),
                  "Erro HTTP: 400, Metodo: POST, URL: " + url);
    }
    {
        Rig rig(4);
        // The token request succeeds, but the answer names another client; the provider must
        // refuse it and stay unauthenticated.
        rig.bank.setTokenClientId("outro");
        EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }), "Cliente_Id diferente do Informado");
        EXPECT_FALSE(rig.psp->Autenticado());
    }
    {
        Rig rig;
        FakeBankPixFault noToken;
        noToken.status = 200;
        noToken.body = R"({"token_type":"Bearer"})";
        // Aims the fault at the token request. The status is 200, so the failure can only come
        // from the missing access token in the body.
        noToken.onToken = true;
        rig.bank.pushFault(noToken);
        EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }), "Erro de Autenticação");
    }
}

// The empty request list proves that the refusal happens before any connection, the token request
// included.
TEST(PixBank, SicoobOutsideProductionAsksNothing)
{
    Rig rig(5, TZarPixCDAmbiente::ambTeste);
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }),
              "Access Token para o ambiente Sandbox não foi informado!");
    EXPECT_TRUE(rig.bank.requests().empty());
}

// The fake is told not to ask for a certificate, so the refusal must come from the provider's own
// check and not from a failed TLS handshake.
TEST(PixBank, BancoDoBrasilV2InProductionNeedsCertificateAndKey)
{
    Rig rig(6, TZarPixCDAmbiente::ambProducao, false);
    rig.psp->SetArquivoCertificado("");
    rig.psp->SetArquivoChavePrivada("");
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }), "Certificado e/ou Chave Privada não informados");
    // The token request may go out before the check; what must not appear is a call that is not
    // one.
    for (const auto &r : rig.bank.requests())
        EXPECT_TRUE(r.tokenRequest) << r.path;   // no charge left
}

// The component trusts a different authority than the one that signed the fake's certificate, so
// the handshake fails. The message reports this as HTTP 500 although no HTTP answer was received.
TEST(PixBank, ServerFromAnotherCAIsRefusedBeforeAnythingIsSent)
{
    Rig rig;
    rig.pix.CAFile = zel::testing::testCertificates().otherCaPem.string();
    // The TLS layer's reason follows the URL.
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }),
              "Erro HTTP: 500, Metodo: POST, URL: " + rig.bank.origin() +
                  "/oauth/v2/token - O certificado do servidor do banco não é de uma autoridade confiável (SSL "
                  "certificate problem: self-signed certificate in certificate chain)");
    EXPECT_TRUE(rig.bank.requests().empty());
}

// When the bank returns no payload, the provider builds one from the charge's location and the
// receiver's data.
TEST(PixBank, PayloadMadeFromTheLocationWhenTheBankGivesNone)
{
    Rig rig;
    rig.bank.setCopyPasteKey("");
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    const TZarPIXCobGerada &gerada = rig.psp->epCob().CobGerada;
    EXPECT_EQ(gerada.pixCopiaECola.rfind("000201010212", 0), 0u);
    EXPECT_NE(gerada.pixCopiaECola.find("pix.example.com/qr/v2/" + gerada.txId), std::string::npos);
    // Each field is an id, a two-digit length and the value: 59, 12, "Loja Exemplo", then 60, 06,
    // "Cuiaba", then 61, 08, "78000000".
    EXPECT_NE(gerada.pixCopiaECola.find("5912Loja Exemplo6006Cuiaba610878000000"), std::string::npos);

    TZarPixCD semRecebedor;
    setUpComponent(semRecebedor, TZarPixCDAmbiente::ambTeste);
    // Without a receiver name no payload can be built. The charge still succeeds and the payload
    // stays empty, so callers must be ready for that.
    semRecebedor.Recebedor.SetNome("");
    // Moves the provider from the rig's component to this one; the next charge uses this receiver.
    rig.psp->SetZarPixCD(&semRecebedor);
    fillCharge(*rig.psp, Currency(1));
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    EXPECT_EQ(rig.psp->epCob().CobGerada.pixCopiaECola, "");
}

// Setting 8 is given its certificate as a PFX store in the legacy format. A recorded client
// subject shows that the store was opened and its certificate really presented.
TEST(PixBank, LegacyPfxOpens)
{
    Rig rig(8);
    rig.psp->SetArquivoPFX(zel::testing::testCertificates().storeLegacyPfx.string());
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata()) << rig.psp->epCob().Problema.AsJSON();
    EXPECT_FALSE(rig.bank.requests().back().clientSubject.empty());
}

// With 20 s of life and a 30 s margin a token is due for renewal as soon as it arrives, so create
// and query take one each.
TEST(PixBank, TokenRenewedBeforeItsEnd)
{
    Rig rig;
    rig.bank.setTokenLifetime(20);   // inside the 30 s margin: renewed before every call
    ASSERT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    const std::string txid = rig.psp->epCob().CobGerada.txId;
    ASSERT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.tokenRequests(), 2u);
    // With no margin the second token is still good for the rest of its 20 s, so the count stays
    // at 2. The test relies on getting here within that time.
    rig.psp->MargemRenovacaoToken = 0;   // used up to its end
    ASSERT_TRUE(rig.psp->epCob().ConsultarCobrancaImediata(txid));
    EXPECT_EQ(rig.tokenRequests(), 2u);
}

// Each refusal names its cause, and the request lists show that the fake bank was not contacted
// for any of them.
TEST(PixBank, EmptyRequestAndTxIdAreRefusedWithoutARequest)
{
    Rig rig;
    // Undoes the charge the rig filled in, which leaves an empty request.
    rig.psp->epCob().CobSolicitada.Clear();
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }), "Objeto CobSolicitada não preenchido");
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().ConsultarCobrancaImediata("  "); }),
              "Parâmetros txid inválido ou não informado");
    EXPECT_TRUE(rig.bank.requests().empty());
    // A host of blanks counts as not configured. Both entries are blanked so that neither the
    // token nor the charge has an address left.
    rig.psp->Hosts["sandbox"] = " ";
    rig.psp->Hosts["oauth.sandbox"] = " ";   // the token then comes from the API's host
    fillCharge(*rig.psp, Currency(1));
    EXPECT_EQ(errorOf([&] { rig.psp->epCob().CriarCobrancaImediata(); }), "Host não configurado: TZarPSPInter, sandbox");
    EXPECT_TRUE(rig.bank.requests().empty());
    // A provider that was never attached to a component refuses to work, even with a complete
    // charge.
    TZarPSPInter solto;
    fillCharge(solto, Currency(1));
    EXPECT_EQ(errorOf([&] { solto.epCob().CriarCobrancaImediata(); }), "Componente ZarPSP não atribuido");
    EXPECT_EQ(errorOf([&] { solto.SetChavePIX("nada"); }), "Chave Inválida: nada");
}

} // namespace

namespace {

// A token supplied by the event handler replaces the request to the bank. OnDepoisAutenticar then
// stays silent, which the counter shows; it fires once the bank has really been asked.
TEST(PixBank, TokenFromTheEventAsksTheBankNothing)
{
    Rig rig;
    int depois = 0;
    rig.psp->OnAntesAutenticar = [&](std::string &token, double &validade) {
        token = "nao-vale";
        // The end of validity lies ahead of the present, so the provider accepts the token and the
        // 401 comes from the bank.
        validade = zel::Now() + 1;
    };
    rig.psp->OnDepoisAutenticar = [&](std::string &, double &) { ++depois; };
    EXPECT_FALSE(rig.psp->epCob().CriarCobrancaImediata());   // the fake does not know that token
    EXPECT_EQ(rig.tokenRequests(), 0u);
    EXPECT_EQ(depois, 0);
    EXPECT_EQ(rig.psp->epCob().Problema.status, 401);

    // The handler has to go first, or it would supply the same unknown token again.
    rig.psp->OnAntesAutenticar = nullptr;   // after the 401 the provider asks the bank
    fillCharge(*rig.psp, Currency(1));
    EXPECT_TRUE(rig.psp->epCob().CriarCobrancaImediata());
    EXPECT_EQ(rig.tokenRequests(), 1u);
    EXPECT_EQ(depois, 1);
}

// Texts are trimmed, stripped of accents and cut: the name to 25 characters, the city to 15. A
// refused state or category leaves the earlier value in place.
TEST(PixBank, ReceiverRules)
{
    TZarPixRecebedor recebedor;
    recebedor.SetNome("  Açougue e Mercearia Conceição Ltda  ");
    EXPECT_EQ(recebedor.Nome(), "Acougue e Mercearia Conce");
    recebedor.SetCidade("São José do Rio Preto");
    EXPECT_EQ(recebedor.Cidade(), "Sao Jose do Rio");
    recebedor.SetCEP("78.000-000");
    EXPECT_EQ(recebedor.CEP(), "78000000");
    recebedor.SetUF(" MT ");
    EXPECT_EQ(recebedor.UF(), "MT");
    // Empty is allowed and clears "MT", so the check after the refused "XX" expects an empty text.
    recebedor.SetUF("");
    EXPECT_EQ(errorOf([&] { recebedor.SetUF("XX"); }), "UF inválida: XX");
    EXPECT_EQ(recebedor.UF(), "");
    recebedor.SetCodCategoriaComerciante(5411);
    // 99 lies just under the lower limit of 100; the 5411 set before must survive the exception.
    EXPECT_EQ(errorOf([&] { recebedor.SetCodCategoriaComerciante(99); }), "MCC fora da Faixa, 0100-9999");
    EXPECT_EQ(recebedor.CodCategoriaComerciante(), 5411);
}

// A component and a provider point at each other, and attaching from either side must update both.
// Taking over from another provider logs only the new one; a removal line appears when the
// attached provider is destroyed.
TEST(PixBank, ProvidersAttachOneAtATime)
{
    // Declared before the component because its log handler writes here for as long as the
    // component exists.
    std::vector<std::string> lines;
    TZarPixCD pix;
    pix.QuandoGravarLog = [&](const std::string &line, bool &) { lines.push_back(line); };
    {
        // On leaving the block inter is destroyed first and, already detached, logs nothing. Then
        // itau goes and produces the final removal line.
        TZarPSPItau itau;
        TZarPSPInter inter;
        pix.SetPSP(&itau);
        pix.SetPSP(&inter);
        EXPECT_EQ(itau.ZarPixCD(), nullptr);
        EXPECT_EQ(inter.ZarPixCD(), &pix);
        itau.SetZarPixCD(&pix);
        EXPECT_EQ(pix.PSP(), &itau);
        EXPECT_EQ(inter.ZarPixCD(), nullptr);
    }
    EXPECT_EQ(pix.PSP(), nullptr);   // the provider went away
    EXPECT_EQ(lines, (std::vector<std::string>{"Atribuindo PSP: TZarPSPItau, Nome: ZarPSPItau",
                                               "Atribuindo PSP: TZarPSPInter, Nome: ZarPSPInter",
                                               "Atribuindo PSP: TZarPSPItau, Nome: ZarPSPItau",
                                               "Removendo PSP: TZarPSPItau, Nome: ZarPSPItau"}));
}

} // namespace

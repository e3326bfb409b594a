/*
 * Tests the fake tax authority server through HTTPS requests made with the test certificates. Each
 * test starts its own server, sets the answer it should give, posts to a service path and searches
 * the returned XML for status codes. The same hand-written batch serves both the scripted answers,
 * with rule checking switched off, and the refusal, with it left on.
 */
#include "testing/fake_sefaz.h"

#include "testing/test_certificates.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace {

using zel::testing::FakeSefaz;
using zel::testing::FakeSefazOptions;

// Connects with the store's certificate and key, or with none when withCertificate is false.
// Either way it verifies the server against the test CA.
struct Client {
    explicit Client(const FakeSefaz &fake, bool withCertificate = true)
        : client(withCertificate ? httplib::SSLClient("127.0.0.1", fake.port(),
                                                      zel::testing::testCertificates().storePem.string(),
                                                      zel::testing::testCertificates().storeKey.string())
                                 : httplib::SSLClient("127.0.0.1", fake.port()))
    {
        client.set_ca_cert_path(zel::testing::testCertificates().caPem.c_str());
        client.enable_server_certificate_verification(true);
    }
    // Folds the outcome into one string: "200 <?xml..." for an HTTP answer, or "no answer" when
    // the request failed before a response arrived, as with a refused handshake or a time-out.
    std::string post(const std::string &path, const std::string &body = "<x/>")
    {
        const auto result = client.Post(path.c_str(), body, "application/soap+xml; charset=utf-8");
        return result ? std::to_string(result->status) + " " + result->body : "no answer";
    }
    httplib::SSLClient client;
};

// The Id is "NFe" followed by the 44-digit key, and the tests expect that key and this DigestValue
// back in the answer.
const std::string signedBatch =
    "<enviNFe><NFe><infNFe Id=\"NFe35250511222333000181650010000000011000000019\" versao=\"4.00\"/>"
    "<Signature><SignedInfo><Reference><DigestValue>abc+/=</DigestValue></Reference></SignedInfo></Signature>"
    "</NFe></enviNFe>";

TEST(FakeSefazTest, AnswersOnlyClientsWithACertificateFromTheTestCa)
{
    FakeSefaz fake;
    // Without a client certificate the exchange fails before a request is recorded, hence the
    // empty list that follows.
    EXPECT_EQ(Client(fake, false).post("/ws/NFeStatusServico4"), "no answer");
    EXPECT_TRUE(fake.requests().empty());

    const std::string answer = Client(fake).post("/ws/NFeStatusServico4");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(answer.rfind("200 <?xml", 0), 0u) << answer;
    EXPECT_NE(answer.find("<cStat>107</cStat>"), std::string::npos);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].clientSubject, "CN=ZEL COMERCIO LTDA:11222333000181,OU=Teste,O=ICP-Brasil,C=BR");

    fake.setStatus(FakeSefaz::Status::Paralysed108);
    EXPECT_NE(Client(fake).post("/ws/NFeStatusServico4").find("<cStat>108</cStat>"), std::string::npos);
}

/// The scripted answers alone: the batch posted is no real note.
FakeSefazOptions withoutRules()
{
    FakeSefazOptions options;
    options.checkRules = false;
    return options;
}

TEST(FakeSefazTest, AuthorizationAnswersFollowTheScriptWithTheKeyAndDigestPosted)
{
    FakeSefaz fake(withoutRules());
    Client client(fake);
    std::string answer = client.post("/ws/NFeAutorizacao4", signedBatch);
    EXPECT_NE(answer.find("<cStat>104</cStat>"), std::string::npos);
    EXPECT_NE(answer.find("<chNFe>35250511222333000181650010000000011000000019</chNFe>"), std::string::npos);
    // The digest and the code are matched as one run of text, which ties 100 to the note itself;
    // the 104 above belongs to the batch.
    EXPECT_NE(answer.find("<digVal>abc+/=</digVal><cStat>100</cStat>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<nProt>"), std::string::npos);

    fake.setAuthorization(FakeSefaz::Authorization::Rejected539);
    answer = client.post("/ws/NFeAutorizacao4", signedBatch);
    EXPECT_NE(answer.find("<cStat>539</cStat>"), std::string::npos);
    EXPECT_EQ(answer.find("<nProt>"), std::string::npos);

    fake.setAuthorization(FakeSefaz::Authorization::Batch225);
    answer = client.post("/ws/NFeAutorizacao4", signedBatch);
    EXPECT_NE(answer.find("<cStat>225</cStat>"), std::string::npos);
    // A batch refused as a whole carries no result for a single note, unlike the 539 case, where
    // the refusal still comes without a protocol number.
    EXPECT_EQ(answer.find("<protNFe"), std::string::npos);

    fake.setAuthorization(FakeSefaz::Authorization::Receipt103);
    EXPECT_NE(client.post("/ws/NFeAutorizacao4", signedBatch).find("<nRec>"), std::string::npos);
    // The two polls depend on their order: the first is told 105, and the second gets the finished
    // result, 104 for the batch and 100 for the note.
    EXPECT_NE(client.post("/ws/NFeRetAutorizacao4").find("<cStat>105</cStat>"), std::string::npos);
    answer = client.post("/ws/NFeRetAutorizacao4");
    EXPECT_NE(answer.find("<retConsReciNFe"), std::string::npos);
    EXPECT_NE(answer.find("<cStat>104</cStat>"), std::string::npos);
    EXPECT_NE(answer.find("<cStat>100</cStat>"), std::string::npos);
    // Three direct authorizations, the one answered with a receipt and two polls make six.
    EXPECT_EQ(fake.requests().size(), 6u);
}

TEST(FakeSefazTest, ANoteThatBreaksABusinessRuleIsRefusedByItsCode)
{
    // Default options leave the rules on, so the batch authorized in the previous test is now
    // refused with 502 and is not listed among the authorizations.
    FakeSefaz fake;
    const std::string answer = Client(fake).post("/ws/NFeAutorizacao4", signedBatch);
    EXPECT_NE(answer.find("<cStat>502</cStat>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<nProt>"), std::string::npos);
    EXPECT_TRUE(fake.authorizations().empty());
    ASSERT_FALSE(fake.ruleViolations().empty());
    EXPECT_EQ(fake.ruleViolations()[0].rfind("35250511222333000181650010000000011000000019: Rejeição 502", 0), 0u)
        << fake.ruleViolations()[0];
}

TEST(FakeSefazTest, StopsWhileARequestHangs)
{
    // Held by pointer so the server can be destroyed inside the test body while its handler is
    // still waiting.
    auto fake = std::make_unique<FakeSefaz>(withoutRules());
    fake->setAuthorization(FakeSefaz::Authorization::Hang);
    Client client(*fake);
    // Zero seconds plus 200000 microseconds: the client gives up after 0.2 s, leaving the request
    // hanging on the server.
    client.client.set_read_timeout(0, 200000);
    EXPECT_EQ(client.post("/ws/NFeAutorizacao4", signedBatch), "no answer");
    fake.reset();   // must not block on the hanging handler
}

} // namespace

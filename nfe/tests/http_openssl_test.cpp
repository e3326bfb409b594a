/*
 * Runs the HTTPS transport of TDFeSSL against a local fake authority and checks both what the
 * caller gets and what reached the server. The fixture prepares one TDFeSSL with the store
 * certificate, and the tests adjust its properties before posting. Calls expected to succeed go
 * through http(), while failureOf turns the exception into text to compare. Result codes are then
 * read from m_ssl, and the fake's request list shows whether anything was sent. The socket code
 * mapping is tested at the end without a connection.
 */
#include "nfe/webservices/http_openssl.h"
#include "nfe/security/dfe_ssl.h"

#include "nfe/tests/store_http.h"
#include "testing/fake_sefaz.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/provider.h>

#include <cerrno>
#include <chrono>

namespace {

using zel::nfe::TDFeSSL;
using zel::nfe::EZarDFeException;
using zel::testing::FakeSefaz;
using zel::testing::FakeSefazAnswer;
using zel::testing::FakeSefazOptions;

const std::string soapMime = "application/soap+xml; charset=utf-8";

// Anchoring rfind at position 0 tests the start alone and avoids a search through the whole text.
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
    // compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class HttpOpenSslTest : public ::testing::Test {
protected:
    HttpOpenSslTest()
    {
        // Supplies the client certificate and also the CA setting used to verify the fake server,
        // which one test below clears.
        zel::nfe::tests::useStoreCertificate(m_ssl);
        m_ssl.OnLog = [this](const std::string &line) { m_log.push_back(line); };
    }

    // Posts and returns the failure text, or "" when the post succeeded.
    std::string failureOf(const std::string &url, const std::string &body = "<x/>")
    {
        // The last argument asks for the HTTP status to be checked, so an error status counts as a
        // failure here. Exceptions of other types are not caught and fail the test.
        try {
            (void)http().Enviar(body, url, "urn:x", soapMime, "", true);
        } catch (const EZarDFeException &e) {
            return e.what();
        }
        return {};
    }

    // Posts straight through the back-end, as the facade does under its lock.
    zel::nfe::TDFeSSLHttpClass &http() { return m_ssl.SSLHttpClass(); }

    TDFeSSL m_ssl;
    std::vector<std::string> m_log;
};

TEST_F(HttpOpenSslTest, PostWithClientCertificateReachesTheAuthorityAndTheAnswerComesBackByteForByte)
{
    FakeSefaz fake;
    // The accented letters and the euro sign are given as raw UTF-8 bytes, so any change of
    // encoding on the way back would break the comparison.
    const std::string answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>Opera\xC3\xA7\xC3\xA3o \xE2\x82\xAC</r>";
    fake.setAnswer("/ws/echo", FakeSefazAnswer{200, answer});
    const std::string body = "<consStatServ><xServ>STATUS \xC3\xA7</xServ></consStatServ>";

    const std::string result = http().Enviar(body, fake.url("/ws/echo"), "http://action/status", soapMime, "", true);

    EXPECT_EQ(result, answer);
    EXPECT_EQ(m_ssl.HTTPResultCode(), 200);
    EXPECT_EQ(m_ssl.InternalErrorCode(), 0);
    const auto requests = fake.requests();
    // Must be an ASSERT: the next line indexes the first element, which would be undefined on an
    // empty list.
    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    // The subject as seen by the server proves that the client certificate was presented in the
    // handshake.
    EXPECT_NE(request.clientSubject.find("CN=ZEL COMERCIO LTDA:11222333000181"), std::string::npos)
        << request.clientSubject;
    EXPECT_EQ(request.header("Content-Type"), soapMime);
    // The action is passed bare and must arrive wrapped in double quotes.
    EXPECT_EQ(request.header("SOAPAction"), "\"http://action/status\"");
    EXPECT_EQ(request.header("User-Agent"), "Synapse OpenSSL Zar/1.0");
    // The header carries the address without a port.
    EXPECT_EQ(request.header("Host"), "127.0.0.1");
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(HttpOpenSslTest, LegacyPfxWorksOnceTheLegacyProviderIsLoaded)
{
    // The crypto runtime loads both providers once per process; this test
    // does the same, as the facade's certificate load would have.
    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "default"), nullptr);
    // In OpenSSL 3, loading a provider explicitly stops the automatic loading of the default one.
    // Both are therefore loaded, or the ordinary algorithms needed for TLS would be unavailable.
    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "legacy"), nullptr);
    FakeSefaz fake;
    fake.setAnswer("/ws/x", FakeSefazAnswer{200, "ok"});
    m_ssl.SetDadosPFX(zel::testing::readFile(zel::testing::testCertificates().storeLegacyPfx));
    EXPECT_EQ(http().Enviar("<x/>", fake.url("/ws/x"), "", soapMime, "", true), "ok");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_NE(fake.requests()[0].clientSubject.find("11222333000181"), std::string::npos);
}

TEST_F(HttpOpenSslTest, EmptyMessageSendsGetWithoutBodyAndWithoutSoapAction)
{
    FakeSefaz fake;
    fake.setAnswer("/ws/get", FakeSefazAnswer{200, "ok"});
    // The empty message is what selects GET. The authorization text goes out unchanged, and the
    // empty action produces no SOAPAction header.
    EXPECT_EQ(http().Enviar("", fake.url("/ws/get"), "", soapMime, "Bearer abc", true), "ok");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_FALSE(requests[0].hasHeader("SOAPAction"));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc");
}

TEST_F(HttpOpenSslTest, ServerErrorFailsWithTheFaultBodyUnlessTheCodeIsNotChecked)
{
    FakeSefaz fake;
    fake.setStatus(FakeSefaz::Status::HttpError500);
    const std::string url = fake.url("/ws/NFeStatusServico4");

    const std::string failure = failureOf(url);
    // The internal code is 0 because the transport itself worked; the failure comes from the
    // status. The server's own answer closes the text, which the next check relies on.
    EXPECT_TRUE(startsWith(failure, "Erro Interno: 0\r\nErro HTTP: 500\r\nURL: " + url + "\r\n")) << failure;
    EXPECT_TRUE(endsWith(failure, "</soap:Fault></soap:Body></soap:Envelope>")) << failure;
    EXPECT_EQ(m_ssl.HTTPResultCode(), 500);

    // With the status check off, the same 500 answer is returned as a normal result instead of
    // raising an exception.
    const std::string body = http().Enviar("<x/>", url, "", soapMime, "", false);
    EXPECT_NE(body.find("soap:Fault"), std::string::npos);
}

TEST_F(HttpOpenSslTest, RedirectsAreNotFollowed)
{
    FakeSefaz fake;
    FakeSefazAnswer moved{302, ""};
    // Following this address would end in a connection error, so seeing status 302 with internal
    // code 0 shows that it was not tried.
    moved.location = "http://127.0.0.1:1/elsewhere";
    fake.setAnswer("/ws/moved", moved);
    const std::string failure = failureOf(fake.url("/ws/moved"));
    EXPECT_EQ(failure.rfind("Erro Interno: 0\r\nErro HTTP: 302\r\n", 0), 0u) << failure;

    // Now the target is on the live server, so a followed redirect would show up as a third
    // request in the count below.
    moved.location = fake.url("/ws/target");
    fake.setAnswer("/ws/moved", moved);
    EXPECT_FALSE(failureOf(fake.url("/ws/moved")).empty());
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(HttpOpenSslTest, OnlyHttpsAddressesAndAnswersOfBoundedSize)
{
    FakeSefaz fake;
    // An answer of exactly the limit is accepted; the one below, a single byte longer, is refused.
    fake.setAnswer("/ws/small", FakeSefazAnswer{200, std::string(zel::nfe::kMaxRespostaBytes, 'a')});
    EXPECT_EQ(http().Enviar("<x/>", fake.url("/ws/small"), "", soapMime, "", true).size(),
              zel::nfe::kMaxRespostaBytes);
    fake.setAnswer("/ws/huge", FakeSefazAnswer{200, std::string(zel::nfe::kMaxRespostaBytes + 1, 'a')});
    const std::string huge = failureOf(fake.url("/ws/huge"));
    EXPECT_NE(huge.find("Resposta do servidor maior que"), std::string::npos) << huge.substr(0, 300);

    // Forgets the two size requests so that the empty list at the end speaks for the refused
    // addresses alone.
    fake.clearRequests();
    // Points plain HTTP at a port that is listening and a path that has an answer, so the refusal
    // must come from the scheme and not from an unreachable server.
    const std::string plain = "http://127.0.0.1:" + std::to_string(fake.port()) + "/ws/small";
    for (const std::string &url : {plain, std::string("ftp://127.0.0.1/x"), std::string("127.0.0.1/x")})
        EXPECT_NE(failureOf(url).find("não é https"), std::string::npos) << url;
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpOpenSslTest, RefusedConnectionAndTimeOutGiveTheSocketCodes)
{
    std::string closedUrl;
    {
        // The server lives just for this block. Its destruction frees the port, leaving an address
        // on which nothing listens.
        FakeSefaz gone;
        closedUrl = gone.url("/ws/NFeStatusServico4");
    }
    const std::string refused = failureOf(closedUrl);
    // The expected code is the Winsock number for a refused connection, whatever errno the
    // platform gives. The HTTP status is 0 because no answer arrived.
    EXPECT_TRUE(startsWith(refused, "Erro Interno: 10061\r\nErro HTTP: 0\r\nURL: " + closedUrl)) << refused;
    EXPECT_EQ(m_ssl.InternalErrorCode(), 10061);

    FakeSefaz slow;
    slow.setStatus(FakeSefaz::Status::Slow, 10000);
    m_ssl.TimeOut = 300;
    // A steady clock is used since a change of the system time must not affect the measured
    // duration.
    const auto start = std::chrono::steady_clock::now();
    const std::string timedOut = failureOf(slow.url("/ws/NFeStatusServico4"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(startsWith(timedOut, "Erro Interno: 10060\r\nErro HTTP: 0\r\n")) << timedOut;
    EXPECT_EQ(m_ssl.InternalErrorCode(), 10060);
    // The request did arrive, so the time ran out while waiting for the answer, not while
    // connecting, and the post was not repeated.
    EXPECT_EQ(slow.requests().size(), 1u);
}

TEST_F(HttpOpenSslTest, UntrustedServerCertificateIsRefusedBeforeAnyRequestAndTheReasonIsLogged)
{
    const auto &certs = zel::testing::testCertificates();
    FakeSefazOptions options;
    // Certificate and key are replaced as a pair. The server can still complete its side of TLS,
    // but its issuer is not one the client trusts.
    options.certificatePem = certs.otherServerPem;
    options.keyPem = certs.otherServerKey;
    FakeSefaz fake(options);

    const std::string failure = failureOf(fake.url("/ws/NFeStatusServico4"));
    EXPECT_TRUE(startsWith(failure, "Erro Interno: ")) << failure;
    EXPECT_NE(failure.find("Certificado do servidor recusado"), std::string::npos) << failure;
    // An empty list shows that the check happens during the handshake, before the message body
    // could leave.
    EXPECT_TRUE(fake.requests().empty());
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find("unable to get local issuer certificate"), std::string::npos) << m_log[0];

    // Without the store's CA setting the system bundle is used, which does not
    // hold the test CA either.
    m_ssl.CAFile.clear();
    EXPECT_FALSE(failureOf(fake.url("/ws/NFeStatusServico4")).empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpOpenSslTest, HandshakesTheAuthorityRefusesSendNothing)
{
    const auto &certs = zel::testing::testCertificates();

    FakeSefazOptions tls13;
    // A server limited to TLS 1.3 shares no version with the client as the fixture configures it,
    // so the handshake cannot finish.
    tls13.tls = FakeSefazOptions::Tls::Tls13Only;
    FakeSefaz only13(tls13);
    EXPECT_FALSE(failureOf(only13.url("/ws/x")).empty());
    EXPECT_TRUE(only13.requests().empty());

    FakeSefaz fake;
    m_ssl.SetDadosPFX(zel::testing::readFile(certs.expiredPfx));
    EXPECT_FALSE(failureOf(fake.url("/ws/x")).empty());

    // Sends no client certificate at all, which the authority must also refuse. The empty list
    // below covers this attempt and the expired one.
    m_ssl.UseCertificateHTTP = false;
    EXPECT_FALSE(failureOf(fake.url("/ws/x")).empty());
    EXPECT_TRUE(fake.requests().empty());

    // Restores the valid certificate first, so that the wrong password is the sole remaining cause
    // of failure.
    m_ssl.UseCertificateHTTP = true;
    m_ssl.SetDadosPFX(zel::testing::readFile(certs.storePfx));
    m_ssl.SetSenha("errada");
    EXPECT_FALSE(failureOf(fake.url("/ws/x")).empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpOpenSslTest, VersionsTheLibraryDoesNotOfferFailBeforeConnecting)
{
    FakeSefaz fake;
    m_ssl.SSLType = zel::nfe::TSSLType::LT_SSLv3;
    const std::string failure = failureOf(fake.url("/ws/x"));
    EXPECT_NE(failure.find("OpenSSL 3"), std::string::npos) << failure;
    // The message is matched in two pieces because the exact library version stands between them.
    EXPECT_NE(failure.find(", não suporta LT_SSLv3"), std::string::npos) << failure;
    // Zero here means that no socket operation failed: the version is rejected before a connection
    // is opened.
    EXPECT_EQ(m_ssl.InternalErrorCode(), 0);
    EXPECT_TRUE(fake.requests().empty());
}

// The first argument is the curl result and the second the system errno. A time-out or failed name
// lookup is decided by the curl code alone, while code 7 covers several causes and needs errno:
// ECONNREFUSED gives 10061, ENETUNREACH 10051 and EHOSTUNREACH 10065. A TLS failure has no socket
// equivalent and gives 0.
TEST(SocketErrorCodeTest, MapsTransportFailuresToTheCodesTheMessagesUse)
{
    using zel::nfe::socketErrorCode;
    EXPECT_EQ(socketErrorCode(28 /* CURLE_OPERATION_TIMEDOUT */, 0), 10060);
    EXPECT_EQ(socketErrorCode(6 /* CURLE_COULDNT_RESOLVE_HOST */, 0), 11001);
    EXPECT_EQ(socketErrorCode(7 /* CURLE_COULDNT_CONNECT */, ECONNREFUSED), 10061);
    EXPECT_EQ(socketErrorCode(56 /* CURLE_RECV_ERROR */, ECONNRESET), 10054);
    EXPECT_EQ(socketErrorCode(7, ENETUNREACH), 10051);
    EXPECT_EQ(socketErrorCode(7, EHOSTUNREACH), 10065);
    EXPECT_EQ(socketErrorCode(35 /* CURLE_SSL_CONNECT_ERROR */, 0), 0);
}

} // namespace

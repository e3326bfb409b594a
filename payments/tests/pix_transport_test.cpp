// The provider's HTTP exchange: redirects, compressed answers, time-outs,
// broken answers, and the log at its most detailed level without a secret.
#include "common/util/base64.h"
#include "payments/tests/pix_test_support.h"
#include "testing/run_program.h"
#include "testing/tcp_relay.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

#include <zlib.h>

namespace {

using namespace zel::pix;
using namespace zel::pix::test;
using zel::Currency;
using zel::testing::FakeBankPix;
using zel::testing::FakeBankPixFault;
using Kind = zel::testing::FakeBankPixFault::Kind;

/// Inter in the test environment, with a charge already created.
struct Rig {
    Rig() : bank(profileOf(7, TZarPixCDAmbiente::ambTeste)), psp(makeProvider(7, bank.origin()))
    {
        bank.setCredentials(kClientId, kClientSecret);
        bank.setPollsUntilPaid(0);
        setUpComponent(pix, TZarPixCDAmbiente::ambTeste);
        pix.SetPSP(psp.get());
        fillCharge(*psp, Currency(10.5));
        EXPECT_TRUE(psp->epCob().CriarCobrancaImediata());
        txid = psp->epCob().CobGerada.txId;
        bank.clearRequests();
    }
    bool consultar() { return psp->epCob().ConsultarCobrancaImediata(txid); }
    std::string chargeUrl() const { return bank.origin() + "/pix/v2/cob/" + txid; }

    FakeBankPix bank;
    TZarPixCD pix;
    std::unique_ptr<TZarPSPCertificate> psp;
    std::string txid;
};

FakeBankPixFault redirect(int status, const std::string &location, int times = 1)
{
    FakeBankPixFault fault;
    fault.kind = Kind::Redirect;
    fault.status = status;
    fault.location = location;
    fault.times = times;
    return fault;
}

TEST(PixTransport, ElevenSameHostRedirectsAreFollowedTheTwelfthIsTheAnswer)
{
    Rig rig;
    rig.bank.pushFault(redirect(307, rig.chargeUrl(), 100));
    EXPECT_FALSE(rig.consultar());
    EXPECT_EQ(rig.psp->epCob().Problema.status, 307);
    EXPECT_EQ(rig.bank.requests().size(), 12u);

    Rig relative;
    relative.bank.pushFault(redirect(302, "/pix/v2/cob/" + relative.txid + "; motivo=teste"));
    EXPECT_TRUE(relative.consultar());
    EXPECT_EQ(relative.psp->epCob().CobCompleta.status, TZarPIXStatusCobranca::stcCONCLUIDA);
    EXPECT_EQ(relative.bank.requests().size(), 2u);
}

TEST(PixTransport, RedirectMethodRules)
{
    struct Case {
        int status;
        const char *method;
        bool body;
    };
    for (const Case &c : {Case{303, "GET", false}, Case{302, "GET", false}, Case{301, "GET", false},
                          Case{307, "POST", true}}) {
        Rig rig;
        rig.bank.pushFault(redirect(c.status, "/pix/v2/cob"));
        fillCharge(*rig.psp, Currency(2));
        rig.psp->epCob().CriarCobrancaImediata();
        const auto journal = rig.bank.requests();
        ASSERT_EQ(journal.size(), 2u) << c.status;
        EXPECT_EQ(journal[0].method, "POST");
        EXPECT_EQ(journal[1].method, c.method) << c.status;
        EXPECT_EQ(!journal[1].body.empty(), c.body) << c.status;
        EXPECT_EQ(journal[1].header("Authorization"), "Bearer");   // same host: the token goes along
    }
}

TEST(PixTransport, RedirectsElsewhereAreNotFollowed)
{
    Rig rig;
    const std::string port = std::to_string(rig.bank.port());
    const std::string secondHostPort = rig.bank.secondOrigin().substr(std::string("https://").size());
    for (const std::string &location : std::vector<std::string>
         {rig.bank.secondOrigin() + "/pix/v2/cob/" + rig.txid, "http://127.0.0.1:" + port + "/pix/v2/cob/" + rig.txid,
          "//" + secondHostPort + "/x", "https://localhost:" + port + "/pix/v2/cob/" + rig.txid,
          std::string("www.example.com/pix"), "ftp://127.0.0.1:" + port + "/x"}) {
        rig.bank.clearRequests();
        rig.bank.pushFault(redirect(302, location));
        EXPECT_FALSE(rig.consultar()) << location;
        EXPECT_EQ(rig.psp->epCob().Problema.status, 302) << location;
        EXPECT_EQ(rig.bank.requests().size(), 1u) << location;
    }
    EXPECT_EQ(rig.bank.secondListenerHits(), 0);
}

TEST(PixTransport, CompressedAnswersAreInflated)
{
    for (Kind kind : {Kind::Gzip, Kind::Deflate}) {
        Rig rig;
        FakeBankPixFault fault;
        fault.kind = kind;
        rig.bank.pushFault(fault);
        ASSERT_TRUE(rig.consultar());
        EXPECT_EQ(rig.psp->epCob().CobCompleta.status, TZarPIXStatusCobranca::stcCONCLUIDA);
        EXPECT_EQ(rig.psp->epCob().CobCompleta.txId, rig.txid);
    }
}

TEST(PixTransport, BrokenAnswersFailTheExchange)
{
    FakeBankPixFault drop;
    drop.kind = Kind::Drop;
    FakeBankPixFault oversize;
    oversize.kind = Kind::Oversize;
    FakeBankPixFault bomb;   // small on the wire, too big inflated
    bomb.kind = Kind::Gzip;
    bomb.body = std::string(6u << 20, 'a');
    FakeBankPixFault notJson;
    notJson.status = 200;
    notJson.body = "isto não é JSON";
    for (const FakeBankPixFault &fault : {drop, oversize, bomb}) {
        Rig rig;
        rig.bank.pushFault(fault);
        EXPECT_FALSE(rig.consultar());
        EXPECT_EQ(rig.psp->epCob().Problema.status, 500);
    }
    Rig rig;
    rig.bank.pushFault(notJson);
    EXPECT_THROW(rig.consultar(), EZarPixException);   // a success the schemas cannot read is raised
}

TEST(PixTransport, StallEndsWithinTheTimeOut)
{
    for (int timeOut : {0, 700}) {
        Rig rig;
        rig.pix.TimeOut = timeOut;
        rig.pix.TimeOutTotalPadrao = 1000;   // what TimeOut 0 falls back to
        FakeBankPixFault stall;
        stall.kind = Kind::Stall;
        stall.delayMs = 8000;
        rig.bank.pushFault(stall);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(rig.consultar());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(4)) << timeOut;
        EXPECT_EQ(rig.psp->epCob().Problema.status, 500);
    }
}

// Every provider at the most detailed log level: neither the handler nor
// the file may see a credential.
TEST(PixTransport, LogAtLevelFourCarriesNoSecret)
{
    const auto &certs = zel::testing::testCertificates();
    zel::testing::TempDir dir("pixlog");
    const std::string keyPassword = "senha-da-chave-9q8w";
    const auto encryptedKey = dir / "chave-cifrada.key";
    const auto made = zel::testing::runProgram({"openssl", "pkey", "-in", certs.storeKey.string(), "-aes256", "-passout",
                                                "pass:" + keyPassword, "-out", encryptedKey.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string certificatePem = zel::testing::readFile(certs.storePem);
    const std::string keyPem = zel::testing::readFile(encryptedKey);
    const std::string pfx = zel::testing::readFile(certs.storePfx);

    std::vector<std::string> lines;
    // The test PFX's password ("1234") is too common a text to sweep for; the
    // key password goes the same way and is distinctive.
    std::vector<std::string> secrets{kClientId, kClientSecret, kDevKey, keyPassword,
                                     zel::EncodeBase64(std::string(kClientId) + ":" + kClientSecret),
                                     "cliente-zel", "segredo-zel"};
    const auto pemBody = [](const std::string &pem) { return pem.substr(pem.find('\n') + 1, 48); };
    secrets.push_back(pemBody(certificatePem));
    secrets.push_back(pemBody(keyPem));
    secrets.push_back(pfx.substr(64, 24));
    secrets.push_back(zel::EncodeBase64(pfx).substr(40, 32));

    struct Run {
        int setting;
        TZarPixCDAmbiente ambiente;
    };
    for (const Run &run : {Run{1, TZarPixCDAmbiente::ambTeste}, Run{2, TZarPixCDAmbiente::ambTeste},
                           Run{3, TZarPixCDAmbiente::ambProducao}, Run{4, TZarPixCDAmbiente::ambTeste},
                           Run{5, TZarPixCDAmbiente::ambProducao}, Run{6, TZarPixCDAmbiente::ambTeste},
                           Run{8, TZarPixCDAmbiente::ambProducao}}) {
        FakeBankPix bank(profileOf(run.setting, run.ambiente));
        bank.setCredentials(kClientId, run.setting == 5 ? "" : kClientSecret);
        bank.setPollsUntilPaid(0);
        TZarPixCD pix;
        setUpComponent(pix, run.ambiente);
        pix.NivelLog = 4;
        pix.ArqLOG = (dir / "pix.log").string();
        pix.QuandoGravarLog = [&](const std::string &line, bool &) { lines.push_back(line); };
        auto psp = makeProvider(run.setting, bank.origin());
        if (run.setting == 3) {   // contents instead of files, the key under a password
            psp->SetCertificado(certificatePem);
            psp->SetChavePrivada(keyPem);
            psp->SetSenhaPFX(keyPassword);
        }
        if (run.setting == 8)
            psp->SetPFX(pfx);
        pix.SetPSP(psp.get());
        fillCharge(*psp, Currency(3));
        ASSERT_TRUE(psp->epCob().CriarCobrancaImediata()) << run.setting << psp->epCob().Problema.AsJSON();
        ASSERT_TRUE(psp->epCob().ConsultarCobrancaImediata(psp->epCob().CobGerada.txId))
            << run.setting << psp->epCob().Problema.AsJSON();
        for (const std::string &token : bank.tokensIssued())
            secrets.push_back(token);
    }

    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    const std::string file = zel::testing::readFile(dir / "pix.log");
    for (const std::string &secret : secrets) {
        EXPECT_EQ(all.find(secret), std::string::npos) << "handler: " << secret;
        EXPECT_EQ(file.find(secret), std::string::npos) << "file: " << secret;
    }
    // The log is detailed, not empty: requests, answers, headers, the TLS line.
    for (const char *expected : {"TransmitirHttp( POST, ", "Authorization:Bearer ********", "Resp.Headers:",
                                 "Http.Sock.SSL.Certificate: ********", "Http.Sock.SSL.PFX: ********",
                                 "x-sandbox-token: ********", "client_id: ********", "gw-dev-app-key=********",
                                 "\"access_token\":\"********\"", "ResultCode:201"})
        EXPECT_NE(file.find(expected), std::string::npos) << expected;
}

TEST(PixTransport, LogFileOnlyFromItsLevelAndWhenNotHandled)
{
    zel::testing::TempDir dir("pixlog");
    TZarPixCD pix;
    pix.ArqLOG = (dir / "pix.log").string();
    pix.NivelLog = 2;
    pix.RegistrarLog("nivel dois", 2);
    pix.RegistrarLog("nivel tres", 3);
    pix.QuandoGravarLog = [](const std::string &line, bool &tratado) { tratado = line == "tratada"; };
    pix.RegistrarLog("tratada", 1);
    pix.RegistrarLog("Authorization: Basic Y2xpZW50ZTpzZWdyZWRv", 1);
    const std::string file = zel::testing::readFile(dir / "pix.log");
    EXPECT_NE(file.find(" - nivel dois\r\n"), std::string::npos);
    EXPECT_EQ(file.find("nivel tres"), std::string::npos);
    EXPECT_EQ(file.find("tratada"), std::string::npos);
    EXPECT_NE(file.find("Authorization: Basic ********"), std::string::npos);
}

TEST(PixTransport, QueryParametersAreEncodedByteByByte)
{
    TZarQueryParams params;
    params.Values("a b", "ç&=/~!$'()*,-._");
    params.Values("", "ignored");
    params.Values("x", "");
    EXPECT_EQ(params.AsURL(), "a%20b=%E7%26%3D%2F~!$'()*,-._&x=");
    EXPECT_EQ(TZarQueryParams().AsURL(), "");
}

} // namespace

namespace {

std::string deflateWith(const std::string &bytes, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

/// One zip entry: its local header and its data (method 0 stored, 8 deflated).
std::string zipEntry(const std::string &data, int method, std::size_t originalSize)
{
    const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    const auto le32 = [&](unsigned long v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const std::string name = "resposta.json";
    return le32(0x04034B50) + le16(20) + le16(0) + le16(method) + le16(0) + le16(0) + le32(0) + le32(data.size())
           + le32(originalSize) + le16(name.size()) + le16(0) + name + data;
}

} // namespace

TEST(PixTransport, InflaterReadsGzipZlibAndZip)
{
    const std::string json = R"({"status":"ATIVA","txid":"ABC"})";
    const std::string gzip = deflateWith(json, 31);
    struct Case {
        std::string body;
        InflateResult result;
    };
    const Case cases[] = {
        {gzip, InflateResult::Inflated},
        {deflateWith(json, 15), InflateResult::Inflated},
        {zipEntry(deflateWith(json, -15), 8, json.size()), InflateResult::Inflated},
        {zipEntry(json, 0, json.size()), InflateResult::Inflated},
        {json, InflateResult::NotCompressed},
        {"", InflateResult::NotCompressed},
        {gzip.substr(0, gzip.size() / 2), InflateResult::Failed},
        {zipEntry("xx", 12, 2), InflateResult::Failed},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(InflatePixBody(c.body, 1u << 20, out), c.result);
        if (c.result == InflateResult::Inflated) {
            EXPECT_EQ(out, json);
        }
    }
    std::string out;
    EXPECT_EQ(InflatePixBody(deflateWith(std::string(2000, 'a'), 31), 1000, out), InflateResult::Failed);
}

TEST(PixTransport, HttpHooksMayChangeTheRequestAndTheAnswer)
{
    Rig rig;
    int sends = 0;
    rig.psp->QuandoTransmitirHttp = [&](std::string &url, std::string &method, std::vector<std::string> &headers,
                                        std::string &) {
        ++sends;
        headers.push_back("x-teste: 1");
        url += "?extra=sim";
    };
    rig.psp->QuandoReceberRespostaHttp = [](const std::string &, const std::string &, const std::vector<std::string> &,
                                            int &code, std::string &body) {
        code = 200;
        body = R"({"txid":"trocado","status":"REMOVIDA_PELO_PSP"})";
    };
    ASSERT_TRUE(rig.consultar());
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(rig.psp->epCob().CobCompleta.txId, "trocado");
    EXPECT_EQ(rig.psp->epCob().CobCompleta.status, TZarPIXStatusCobranca::stcREMOVIDA_PELO_PSP);
    const auto journal = rig.bank.requests();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].query, "extra=sim");
    EXPECT_EQ(journal[0].header("x-teste"), "1");
}

// Tokens, secrets and client certificates go over TLS only: an http address,
// also one a hook makes, is refused before anything connects.
TEST(PixTransport, AnHttpAddressIsRefusedBeforeAnyConnection)
{
    Rig rig;
    zel::testing::TcpRelay listener("127.0.0.1", 0, static_cast<std::uint16_t>(rig.bank.port()));
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.port());
    rig.psp->QuandoTransmitirHttp = [&](std::string &url, std::string &, std::vector<std::string> &, std::string &) {
        url = http + url.substr(url.find("/pix/"));
    };
    std::string failure;
    try {
        rig.consultar();
    } catch (const std::exception &e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "Endereço do serviço não é https: " + http + "/pix/v2/cob/" + rig.txid);

    PixHttpClient client;   // the client itself speaks nothing but https
    EXPECT_FALSE(client.HTTPMethod("GET", http + "/"));
    EXPECT_EQ(client.ResultCode, 500);
    EXPECT_EQ(listener.accepted(), 0);
    EXPECT_TRUE(rig.bank.requests().empty());
}

TEST(PixTransport, CredentialPlacesAreMasked)
{
    struct Case {
        std::string line, masked;
    };
    const Case cases[] = {
        {"Authorization:Bearer abc.def", "Authorization:Bearer ********"},
        {"x\r\nauthorization: Basic Y2xp\r\nAccept: */*", "x\r\nauthorization: Basic ********\r\nAccept: */*"},
        {"Authorization: Token123", "Authorization: ********"},
        {R"({"access_token" : "tk1","token_type":"Bearer","client_id":"c1"})",
         R"({"access_token" : "********","token_type":"Bearer","client_id":"********"})"},
        {"grant_type=client_credentials&client_id=a%20b&client_secret=s&scope=x",
         "grant_type=client_credentials&client_id=********&client_secret=********&scope=x"},
        {"https://h/cob/?gw-dev-app-key=k1&x=1", "https://h/cob/?gw-dev-app-key=********&x=1"},
        {"x-sandbox-token: tk\r\nclient_id: c1\r\n", "x-sandbox-token: ********\r\nclient_id: ********\r\n"},
        {"my_client_id=1 notclient_id: 2", "my_client_id=1 notclient_id: 2"},
        {"nada a mascarar", "nada a mascarar"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MascararSegredosConhecidos(c.line), c.masked) << c.line;
}

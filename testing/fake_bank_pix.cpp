/*
 * Plays a bank's PIX API over HTTPS on loopback, with its behaviour set by a profile. Each request
 * accepted by handle() is journalled under one mutex, then passes the origin check, the
 * unreachable switch and the fault queue before token() or api() answers it. Tokens issued by
 * token() are what api() accepts, and charges created through api() move on by being queried,
 * ended by a PATCH or paid through pay(). Test threads change the same state through the setters,
 * which take that mutex. The profile must be in place before the listeners start, and the
 * destructor wakes stalled handlers before joining the threads.
 */
#include "testing/fake_bank_pix.h"

#include "common/util/base64.h"
#include "testing/br_code_tlv.h"
#include "testing/https_double.h"
#include "testing/test_certificates.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace zel::testing {

namespace {

using Json = nlohmann::ordered_json;

// Compresses in a single call. windowBits picks the wrapping: 15 gives a zlib stream, and 31 (15 +
// 16) gives gzip.
std::string compress(const std::string &bytes, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst-case size, so one deflate() with Z_FINISH can complete
    // without a loop that grows the buffer. The unused tail is cut off afterwards by total_out.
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

// Flattens the decoded form fields to one value per name: a repeated name is overwritten by its
// later entry, and a missing name is simply absent from the map.
std::map<std::string, std::string> parseForm(const std::string &text)
{
    std::map<std::string, std::string> out;
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    for (const auto &[k, v] : params)
        out[k] = v;
    return out;
}

// Returns n hex digits. The engine is shared by every fake bank in the process, so it has its own
// mutex: the lock of one Impl would not keep another instance out.
std::string randomHex(std::size_t n)
{
    static std::mt19937_64 engine{std::random_device{}()};
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += digits[engine() % 16];
    return out;
}

} // namespace

// An absent header and an empty one both give an empty string; hasHeader() tells them apart.
std::string FakeBankPixRequest::header(const std::string &name) const
{
    const std::string *value = FindHeader(headers, name);
    return value ? *value : std::string();
}

bool FakeBankPixRequest::hasHeader(const std::string &name) const
{
    return FindHeader(headers, name) != nullptr;
}

// Builds the profile from the struct's defaults and sets only what differs, so a case that leaves
// credentials alone expects client_id and client_secret in the body. For example, setting 4 with
// producao false gives "/sandbox/oauth/token" and "/api/v1/sandbox". A setting outside 1 to 8
// throws.
FakeBankPixProfile FakeBankPix::profileFor(int bankSetting, bool producao)
{
    using C = FakeBankPixProfile::Credentials;
    FakeBankPixProfile p;
    switch (bankSetting) {
    // Settings 1 and 6 share the token call and differ in the API: 1 uses "/pix/v1" without a
    // client certificate, 6 uses "/pix/v2" and requires one.
    case 1:
    case 6:
        p.tokenPath = "/oauth/token";
        p.credentials = C::BasicHeader;
        p.scope = true;
        p.apiBase = bankSetting == 1 ? "/pix/v1" : "/pix/v2";
        p.requireClientCertificate = bankSetting == 6;
        if (bankSetting == 1 && !producao)
            p.copyPasteKey = "textoImagemQRcode";
        break;
    // Keeps the default body credentials and sends no scope. The client certificate is asked for
    // only when producao is set.
    case 2:
        p.tokenPath = producao ? "/as/token.oauth2" : "/api/jwt";
        p.apiBase = producao ? "/pix_recebimentos/v2" : "/sandboxapi/pix_recebimentos_ext_v2/v2";
        p.requireClientCertificate = producao;
        break;
    case 3:
        p.tokenPath = "/oauth/token";
        p.credentials = C::BasicHeader;
        p.scope = true;
        p.apiBase = "/api/v2";
        p.requireClientCertificate = true;
        break;
    case 4:
        p.tokenPath = producao ? "/oauth/token" : "/sandbox/oauth/token";
        p.grantInQuery = true;
        p.answerClientId = true;
        p.apiBase = producao ? "/api/v1" : "/api/v1/sandbox";
        p.requireClientCertificate = true;
        break;
    case 5:
        p.tokenPath = "/auth/realms/cooperado/protocol/openid-connect/token";
        p.credentials = C::BodyIdOnly;
        p.scope = true;
        p.apiBase = producao ? "/pix/api/v2" : "/sicoob/sandbox/pix/api/v2";
        p.requireClientCertificate = true;
        p.copyPasteKey = "brcode";
        break;
    case 7:
        p.tokenPath = "/oauth/v2/token";
        p.scope = true;
        p.apiBase = "/pix/v2";
        p.requireClientCertificate = true;
        break;
    case 8:
        p.tokenPath = "/oauth/token";
        p.credentials = C::TransportBasic;
        p.apiBase = "/v2";
        p.requireClientCertificate = true;
        break;
    default: throw std::invalid_argument("fake bank: no profile for setting " + std::to_string(bankSetting));
    }
    return p;
}

// State shared by the listeners' handler threads and the test's own thread. The ports and server
// objects are set during construction; what changes afterwards is guarded by the mutex, apart from
// the atomic counter.
struct FakeBankPix::Impl {
    FakeBankPixProfile profile;
    std::unique_ptr<httplib::SSLServer> server, second;
    std::thread thread, secondThread;
    int port = 0, secondPort = 0;
    // Atomic because the second listener counts a hit before any lock is taken, and the getter
    // reads it without one.
    std::atomic<int> secondHits{0};

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<FakeBankPixRequest> requests;
    std::vector<std::string> tokens;
    std::string clientId = "cliente-zel", clientSecret = "segredo-zel";
    std::string tokenClientId;
    // Tells "not set" from "set to an empty string", so a test can have the token answer carry an
    // empty client_id.
    bool tokenClientIdSet = false;
    // Only reported as expires_in. api() accepts any token ever issued, so a token does not stop
    // working here when this time runs out.
    int tokenLifetime = 3600;
    int tokenStatus = 200;
    // Compared at each query and not copied into the charge, so a change also affects charges that
    // already exist.
    int pollsUntilPaid = 1;
    std::deque<FakeBankPixFault> faults;
    bool unreachable = false;
    struct Charge {
        std::string txid, chave, valor;
        int polls = 0;
        /// "ATIVA", "CONCLUIDA" or "REMOVIDA_PELO_USUARIO_RECEBEDOR".
        std::string status = "ATIVA";
    };
    std::map<std::string, Charge> charges;
    int locId = 100;
    struct X509Free {
        void operator()(X509 *x) const { X509_free(x); }
    };
    // Owned here while both TLS contexts keep a raw pointer to it, so it must stay alive for as
    // long as handshakes can happen.
    std::unique_ptr<X509, X509Free> expectedClient;
    std::filesystem::path concludedJournal;
    // The txids concluded so far. It outlives a charge replaced under the same txid, which keeps
    // the journal at one line per txid.
    std::set<std::string> concluded;

    bool setUpContext(SSL_CTX &ctx);
    void handle(const httplib::Request &req, httplib::Response &res, bool secondOrigin = false);
    // Sleeps for ms with the lock released, so other requests, the setters and the destructor can
    // go on. Returns true when the full time passed and false when the bank is stopping.
    bool wait(std::unique_lock<std::mutex> &lock, int ms)
    {
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }
    void token(const httplib::Request &req, httplib::Response &res);
    void api(const httplib::Request &req, httplib::Response &res);
    Json charge(const Charge &c, const std::string &status) const;
    /// The payer pays an active charge: concluded, journalled.
    void conclude(Charge &c);
    // Derived from the charge alone, so each answer and the journal line agree: 21 fixed
    // characters plus the first 11 of the txid give 32. A shorter txid is taken whole.
    std::string endToEndId(const Charge &c) const { return "E12345678202612171000" + c.txid.substr(0, 11); }
};

// Runs once for each listener, while its SSLServer is being constructed. Returning false leaves
// that server invalid, which the constructor turns into an exception.
bool FakeBankPix::Impl::setUpContext(SSL_CTX &ctx)
{
    const auto &certs = testCertificates();
    const auto serverPem = profile.serverCertificate.empty() ? certs.serverPem : profile.serverCertificate;
    const auto serverKey = profile.serverKey.empty() ? certs.serverKey : profile.serverKey;
    if (SSL_CTX_use_certificate_chain_file(&ctx, serverPem.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(&ctx, serverKey.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_load_verify_locations(&ctx, certs.caPem.c_str(), nullptr) != 1)
        return false;
    // Sends the test CA's name with the certificate request, which lets a client pick a
    // certificate issued by it.
    SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(certs.caPem.c_str()));
    if (profile.expectedClientCertificate.empty()) {
        // Asked for, not required: the journal records who presented one.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });
    } else {
        // A file that cannot be opened or parsed leaves the pointer null, and the set-up then
        // fails instead of running without the check.
        if (!expectedClient) {   // one for both listeners
            BIO *file = BIO_new_file(profile.expectedClientCertificate.c_str(), "r");
            expectedClient.reset(file ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr);
            BIO_free(file);
        }
        if (!expectedClient)
            return false;
        // The peer flag alone would let a client without a certificate through; the second flag
        // makes the handshake fail in that case.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        // This callback replaces OpenSSL's own chain check, so it has to call X509_verify_cert()
        // itself. The comparison then narrows the accepted clients from any certificate of the CA
        // to the one expected.
        SSL_CTX_set_cert_verify_callback(
            &ctx,
            [](X509_STORE_CTX *store, void *expected) {
                return X509_verify_cert(store) == 1
                       && X509_cmp(X509_STORE_CTX_get0_cert(store), static_cast<X509 *>(expected)) == 0 ? 1 : 0;
            },
            expectedClient.get());
    }
    // A client resuming its TLS session on a new connection (after the idle
    // one was closed) is refused by OpenSSL when a server that asks for
    // certificates has no session context.
    static const unsigned char contexto[] = "fake-bank-pix";
    SSL_CTX_set_session_id_context(&ctx, contexto, sizeof contexto - 1);
    return true;
}

namespace {

// Encodes one BR Code field as two-digit id, two-digit length and value: campo(53, "986") gives
// "5303986". The buffer holds four digits and the terminator, so id and length must not exceed 99.
// Fields nest by passing encoded fields as the value.
std::string campo(int id, const std::string &valor)
{
    char cabecalho[5];
    std::snprintf(cabecalho, sizeof cabecalho, "%02d%02d", id, static_cast<int>(valor.size()));
    return cabecalho + valor;
}

/// The dynamic BR Code a bank answers for a charge: the PIX template with
/// the charge's whole location, category 0000, currency 986, the amount,
/// country, receiver and city, the "***" reference and its CRC.
std::string brCodeDinamico(const std::string &location, const std::string &valor)
{
    // With a 32-digit txid the location is 54 characters long, so the template in field 26 holds
    // 18 + 58 = 76, within the two-digit length. An empty amount leaves field 54 out altogether.
    std::string payload = campo(0, "01") + campo(1, "12") +
                          campo(26, campo(0, "br.gov.bcb.pix") + campo(25, location)) + campo(52, "0000") +
                          campo(53, "986") + (valor.empty() ? std::string() : campo(54, valor)) + campo(58, "BR") +
                          campo(59, "ZEL COMERCIO LTDA") + campo(60, "SAO PAULO") + campo(62, campo(5, "***")) +
                          "6304";
    // The checksum covers its own id and length, which is why the payload already ends in "6304"
    // before it is computed.
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", brCodeCrc16(payload));
    return payload + crc;
}

} // namespace

// Builds the body shared by create, query and revise answers. The caller passes the status and
// must hold the mutex, since locId and the copy-paste key can change.
Json FakeBankPix::Impl::charge(const Charge &c, const std::string &status) const
{
    const std::string location = "pix.example.com/qr/v2/" + c.txid;
    Json j;
    j["calendario"] = {{"criacao", "2026-12-17T10:00:00.000-03:00"}, {"expiracao", 3600}};
    j["txid"] = c.txid;
    j["revisao"] = 0;
    j["loc"] = {{"id", locId}, {"location", location}, {"tipoCob", "cob"}};
    j["location"] = location;
    j["status"] = status;
    j["valor"] = {{"original", c.valor}};
    j["chave"] = c.chave;
    j["solicitacaoPagador"] = "Cobranca dos servicos prestados";
    // An empty key leaves the payload out, so a client can be tested against a bank that does not
    // return it.
    if (!profile.copyPasteKey.empty())
        j[profile.copyPasteKey] = brCodeDinamico(location, c.valor);
    return j;
}

// The one way a charge becomes paid, used by both polling and pay(). The caller holds the mutex,
// which also keeps journal lines from mixing.
void FakeBankPix::Impl::conclude(Charge &c)
{
    c.status = "CONCLUIDA";
    // The txid is remembered even when no journal is set, so a charge concluded earlier is not
    // written once a file is given. Opening in append mode keeps the lines already there.
    if (concluded.insert(c.txid).second && !concludedJournal.empty()) {
        std::ofstream out(concludedJournal, std::ios::app);
        out << c.txid << ' ' << endToEndId(c) << ' ' << c.valor << '\n';
    }
}

// Checks the whole request against the profile and gathers the result in ok, so every mismatch
// gets the same 401. The caller must hold the mutex.
void FakeBankPix::Impl::token(const httplib::Request &req, httplib::Response &res)
{
    using C = FakeBankPixProfile::Credentials;
    const auto form = parseForm(req.body);
    const auto field = [&](const std::string &name) {
        const auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    // httplib also puts form fields of the body among the request's parameters, so the check below
    // demands that the body has no grant_type; otherwise one sent there would pass as a query
    // parameter.
    std::string grant = profile.grantInQuery ? req.get_param_value("grant_type") : field("grant_type");
    bool ok = grant == "client_credentials";
    if (profile.grantInQuery)
        ok = ok && form.count("grant_type") == 0;
    if (profile.scope)
        ok = ok && field("scope") == kScope;
    const std::string authorization = req.get_header_value("Authorization");
    const std::string basic = "Basic " + EncodeBase64(clientId + ":" + clientSecret);
    // Besides the right credentials, the header and id-only modes demand that client_secret is
    // absent from the body, so a client that sends the secret in an extra place fails.
    switch (profile.credentials) {
    case C::BasicHeader:
    case C::TransportBasic:
        ok = ok && authorization == basic && form.count("client_secret") == 0;
        break;
    case C::Body: ok = ok && field("client_id") == clientId && field("client_secret") == clientSecret; break;
    case C::BodyIdOnly: ok = ok && field("client_id") == clientId && form.count("client_secret") == 0; break;
    }
    if (profile.requireClientCertificate)
        ok = ok && !PeerSubject(req.ssl).empty();
    // A status set by the test wins over the checks: even a correct request gets it, and no token
    // is issued.
    if (tokenStatus != 200 || !ok) {
        res.status = tokenStatus != 200 ? tokenStatus : 401;
        res.set_content(R"({"error":"invalid_client"})", "application/json; charset=utf-8");
        return;
    }
    // Numbered by the count of tokens issued, so the first starts with "tk1-" and a test can tell
    // the order of tokens at a glance.
    const std::string token = "tk" + std::to_string(tokens.size() + 1) + "-" + randomHex(24);
    tokens.push_back(token);
    Json j{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", tokenLifetime}};
    if (profile.answerClientId)
        j["client_id"] = tokenClientIdSet ? tokenClientId : clientId;
    res.set_content(j.dump(), "application/json; charset=utf-8");
}

// Checks access first, then the path prefix, then the operation, so a bad token gets 401 even on
// an unknown path. The caller must hold the mutex.
void FakeBankPix::Impl::api(const httplib::Request &req, httplib::Response &res)
{
    const std::string authorization = req.get_header_value("Authorization");
    // The token is whatever follows the seven characters of "Bearer ", and it must match an issued
    // one exactly.
    const bool bearerOk = authorization.rfind("Bearer ", 0) == 0
                          && std::find(tokens.begin(), tokens.end(), authorization.substr(7)) != tokens.end();
    if (!bearerOk || (profile.requireClientCertificate && PeerSubject(req.ssl).empty())) {
        res.status = 401;
        res.set_content(R"({"type":"https://pix.bcb.gov.br/api/v2/error/AcessoNegado","title":"Acesso Negado","status":401,"detail":"token"})",
                        "application/problem+json");
        return;
    }
    const std::string base = profile.apiBase;
    if (req.path.rfind(base, 0) != 0) {
        res.status = 404;
        res.set_content(R"({"title":"Não encontrado","status":404})", "application/problem+json");
        return;
    }
    // With base "/pix/v2", the path "/pix/v2/cob/abc" leaves "/cob/abc"; dropping the five
    // characters of "/cob/" then gives the txid "abc".
    const std::string rest = req.path.substr(base.size());
    // Three shapes create a charge: POST on the collection, PUT without a txid, and PUT with one.
    // The size test separates "/cob/" from "/cob/{txid}".
    const bool create = (req.method == "POST" && (rest == "/cob" || rest == "/cob/"))
                        || (req.method == "PUT" && (rest == "/cobqrcode/" || rest == "/cob/"))
                        || (req.method == "PUT" && rest.rfind("/cob/", 0) == 0 && rest.size() > 5);
    if (create) {
        Json body;
        try {
            body = Json::parse(req.body);
        } catch (...) {
            res.status = 400;
            res.set_content(R"({"title":"JSON inválido","status":400})", "application/problem+json");
            return;
        }
        Charge c;
        // The client names the charge only with PUT /cob/{txid}; in the other shapes the bank
        // makes up 32 hex digits.
        c.txid = req.method == "PUT" && rest.size() > 5 && rest != "/cob/" && rest != "/cobqrcode/" ? rest.substr(5)
                                                                                                   : randomHex(32);
        // A missing chave or valor becomes an empty string, and the charge is still created.
        c.chave = body.value("chave", "");
        c.valor = body.contains("valor") ? body["valor"].value("original", "") : "";
        // A repeated PUT with the same txid replaces the charge: it is active again and its count
        // of polls starts from zero.
        charges[c.txid] = c;
        ++locId;
        res.status = 201;
        res.set_content(charge(c, "ATIVA").dump(), "application/json; charset=utf-8");
        return;
    }
    const bool query = req.method == "GET" && rest.rfind("/cob/", 0) == 0;
    const bool revise = req.method == "PATCH" && rest.rfind("/cob/", 0) == 0;
    if (query || revise) {
        const auto it = charges.find(rest.substr(5));
        if (it == charges.end()) {
            res.status = 404;
            res.set_content(R"({"type":"https://pix.bcb.gov.br/api/v2/error/CobNaoEncontrado","title":"Cobrança não encontrada","status":404,"detail":"Cobrança não encontrada para o txid informado."})",
                            "application/problem+json");
            return;
        }
        // A reference into the map, so the new status and the poll count last beyond this request.
        Charge &c = it->second;
        if (revise) {
            // Only the end of a charge still awaiting payment is taken, as
            // the banks take it: a concluded one can no longer change.
            Json body;
            try {
                body = Json::parse(req.body);
            } catch (...) {
            }
            // A body that failed to parse is still null and is refused here. The object test must
            // come first, because value() throws on anything but an object.
            if (!body.is_object() || body.value("status", "") != "REMOVIDA_PELO_USUARIO_RECEBEDOR" ||
                c.status != "ATIVA") {
                res.status = 400;
                res.set_content(R"({"type":"https://pix.bcb.gov.br/api/v2/error/CobOperacaoInvalida","title":"Cobrança inválida.","status":400,"detail":"A cobrança não pode ser alterada: )" +
                                    c.status + R"("})",
                                "application/problem+json");
                return;
            }
            c.status = "REMOVIDA_PELO_USUARIO_RECEBEDOR";
        } else if (c.status == "ATIVA" && c.polls++ >= pollsUntilPaid) {
            // The count is compared before it is raised. With the default of 1, the first query
            // sees 0 and answers ATIVA, the second sees 1 and concludes; with 0 the first query
            // concludes already.
            conclude(c);
        }
        Json j = charge(c, c.status);
        // The payment is listed only for a concluded charge, so an active or ended one has no
        // "pix" key.
        if (c.status == "CONCLUIDA")
            j["pix"] = Json::array({Json{{"endToEndId", endToEndId(c)},
                                         {"txid", c.txid},
                                         {"valor", c.valor},
                                         {"horario", "2026-12-17T10:01:02.345-03:00"},
                                         {"infoPagador", "Obrigado"}}});
        res.set_content(j.dump(), "application/json; charset=utf-8");
        return;
    }
    res.status = 404;
    res.set_content(R"({"title":"Não encontrado","status":404})", "application/problem+json");
}

// Entry point of both listeners. The record is filled before the lock is taken, because it reads
// only the request and the token path, which stays fixed after construction.
void FakeBankPix::Impl::handle(const httplib::Request &req, httplib::Response &res, bool secondOrigin)
{
    FakeBankPixRequest record;
    record.method = req.method;
    record.path = req.path;
    // Taken from the raw target, so the journal shows the query exactly as sent, still
    // percent-encoded.
    const auto q = req.target.find('?');
    record.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (const auto &[key, value] : req.headers) {
        // Keeps credentials out of the journal: "Bearer tk1-ab" is stored as "Bearer". A value
        // without a space is stored whole.
        if (EqualsNoCase(key, "Authorization"))
            record.headers.emplace_back(key, value.substr(0, value.find(' ')));
        else
            record.headers.emplace_back(key, value);
    }
    record.body = req.body;
    record.clientSubject = PeerSubject(req.ssl);
    record.tokenRequest = req.method == "POST" && req.path == profile.tokenPath;
    record.onSecondOrigin = secondOrigin;

    // Held until the answer is ready, so requests are handled one at a time and token() and api()
    // need no lock of their own. Only a stall releases it on the way.
    std::unique_lock lock(mutex);
    // Journalled before any refusal or fault, so a test also sees the calls that were answered
    // with an error or dropped.
    requests.push_back(record);
    // The two flags are equal exactly when the call came to the wrong listener: a token call on
    // the second (both true) or an API call on the first (both false).
    if (profile.apiOnSecondOrigin && record.tokenRequest == secondOrigin) {
        res.status = 404;
        res.set_content(R"({"title":"Origem errada","status":404})", "application/problem+json");
        return;
    }

    if (unreachable) {
        // Announces 1000 bytes and then fails to supply them, so the client sees the connection
        // break instead of a complete answer. Queued faults are not used up meanwhile.
        res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    // Only the front fault is considered, and only calls of its kind count. With skip 2, two
    // matching calls pass and the third is hit.
    if (!faults.empty() && faults.front().onToken == record.tokenRequest && faults.front().skip > 0) {
        --faults.front().skip;
    } else if (!faults.empty() && faults.front().onToken == record.tokenRequest) {
        // Copied because the queue may drop the entry on the next line. A fault whose times is 1
        // is removed by its first hit.
        FakeBankPixFault fault = faults.front();
        if (--faults.front().times <= 0)
            faults.pop_front();
        switch (fault.kind) {
        case FakeBankPixFault::Kind::Status:
            res.status = fault.status;
            res.set_content(fault.body, fault.contentType.c_str());
            return;
        case FakeBankPixFault::Kind::Drop:
            res.set_content_provider(
                1000, "application/json",
                [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        case FakeBankPixFault::Kind::Redirect:
            res.status = fault.status;
            res.set_header("Location", fault.location);
            res.set_content(R"({"title":"Movido"})", "application/json; charset=utf-8");
            return;
        case FakeBankPixFault::Kind::Stall:
            // The request goes on to its normal answer after the delay. If the bank is stopping,
            // the handler leaves at once so the join need not wait out the stall.
            if (!wait(lock, fault.delayMs))
                return;
            break;
        case FakeBankPixFault::Kind::Oversize:
            res.status = 200;
            // 5 x 1,048,576 bytes of spaces, to exercise a client's limit on the answer's size.
            res.set_content(std::string(5u << 20, ' '), "application/json; charset=utf-8");
            return;
        case FakeBankPixFault::Kind::Gzip:
        case FakeBankPixFault::Kind::Deflate: {
            // The request is really carried out into a side response, so tokens and charges change
            // as usual and its status is kept. Only the body is then compressed, or replaced first
            // by the fault's own body if it has one.
            httplib::Response inner;
            if (record.tokenRequest)
                token(req, inner);
            else
                api(req, inner);
            const std::string plain = fault.body.empty() ? inner.body : fault.body;
            const bool gzip = fault.kind == FakeBankPixFault::Kind::Gzip;
            res.status = inner.status;
            res.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
            res.set_content(compress(plain, gzip ? 31 : 15), "application/json; charset=utf-8");
            return;
        }
        }
    }
    if (record.tokenRequest)
        token(req, res);
    else
        api(req, res);
}

FakeBankPix::FakeBankPix(FakeBankPixProfile profile) : m_impl(std::make_unique<Impl>())
{
    Impl &impl = *m_impl;
    // Must come before the listeners start, because the TLS set-up reads the certificate paths
    // from the profile.
    impl.profile = std::move(profile);
    const auto start = [&impl](std::unique_ptr<httplib::SSLServer> &server, std::thread &thread, int &port,
                               auto handler) {
        server = std::make_unique<httplib::SSLServer>([&impl](SSL_CTX &ctx) { return impl.setUpContext(ctx); });
        if (!server->is_valid())
            throw std::runtime_error("fake bank: TLS set-up failed");
        // High enough that a client can keep one connection for a whole test without the server
        // closing it for its number of requests.
        server->set_keep_alive_max_count(100000);
        server->set_keep_alive_timeout(1);
        server->set_read_timeout(2, 0);
        // Bodies above 1 MiB are refused by httplib itself, so they do not reach handle() and are
        // not journalled.
        server->set_payload_max_length(1u << 20);
        // Headers and body leave in separate writes: without this each answer
        // waits for the client's delayed acknowledgement.
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        // One handler takes every path for these methods; telling token calls, API calls and
        // unknown paths apart is left to handle().
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Patch(".*", handler);
        server->Delete(".*", handler);
        port = ListenOnLoopback(*server, thread, "fake bank");
    };
    start(impl.server, impl.thread, impl.port,
          [&impl](const httplib::Request &req, httplib::Response &res) { impl.handle(req, res); });
    start(impl.second, impl.secondThread, impl.secondPort, [&impl](const httplib::Request &req, httplib::Response &res) {
        // Counted before anything else, so a test can tell that a client followed a redirect here
        // even when the request is not journalled.
        ++impl.secondHits;
        if (impl.profile.apiOnSecondOrigin)
            impl.handle(req, res, true);
        else
            res.set_content(R"({"title":"segundo"})", "application/json; charset=utf-8");
    });
}

// The threads must have ended before Impl goes, because the handlers hold a reference to it.
FakeBankPix::~FakeBankPix()
{
    {
        // Set under the mutex, so a handler about to stall either sees the flag or is already
        // waiting when the notification comes.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->server->stop();
    m_impl->second->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    if (m_impl->secondThread.joinable())
        m_impl->secondThread.join();
}

std::string FakeBankPix::origin() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }
int FakeBankPix::port() const { return m_impl->port; }
std::string FakeBankPix::secondOrigin() const { return "https://127.0.0.1:" + std::to_string(m_impl->secondPort); }
int FakeBankPix::secondListenerHits() const { return m_impl->secondHits; }

// Takes effect from the next token request; tokens already issued stay valid.
void FakeBankPix::setCredentials(const std::string &clientId, const std::string &clientSecret)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->clientId = clientId;
    m_impl->clientSecret = clientSecret;
}

void FakeBankPix::setTokenLifetime(int seconds)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->tokenLifetime = seconds;
}

void FakeBankPix::setTokenStatus(int status)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->tokenStatus = status;
}

// An empty id counts as set and is answered as such. It shows only where the profile has the token
// answer carry client_id.
void FakeBankPix::setTokenClientId(const std::string &clientId)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->tokenClientId = clientId;
    m_impl->tokenClientIdSet = true;
}

void FakeBankPix::setConcludedJournal(std::filesystem::path file)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->concludedJournal = std::move(file);
}

void FakeBankPix::setPollsUntilPaid(int polls)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->pollsUntilPaid = polls;
}

// Concludes an active charge whatever its poll count, and changes nothing in the other cases.
// Paying twice gives Paid, then AlreadyPaid.
FakeBankPix::Payment FakeBankPix::pay(const std::string &txid)
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->charges.find(txid);
    if (it == m_impl->charges.end())
        return Payment::Unknown;
    if (it->second.status == "CONCLUIDA")
        return Payment::AlreadyPaid;
    if (it->second.status != "ATIVA")
        return Payment::Refused;
    m_impl->conclude(it->second);
    return Payment::Paid;
}

// Reads the status without counting as a poll, so a test can look without bringing the payment
// closer.
std::string FakeBankPix::chargeStatus(const std::string &txid) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->charges.find(txid);
    return it == m_impl->charges.end() ? std::string() : it->second.status;
}

// Read whenever an answer is built, so later queries of existing charges use the new key too.
void FakeBankPix::setCopyPasteKey(const std::string &key)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->profile.copyPasteKey = key;
}

// Faults are used in the order pushed. One for token calls that stands behind one for API calls
// waits until the first is used up.
void FakeBankPix::pushFault(FakeBankPixFault fault)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.push_back(std::move(fault));
}

void FakeBankPix::setUnreachable(bool unreachable)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->unreachable = unreachable;
}

// Returns a copy made under the lock, so the caller can go through it while the listeners keep
// adding requests.
std::vector<FakeBankPixRequest> FakeBankPix::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<std::string> FakeBankPix::tokensIssued() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tokens;
}

// Empties only the request journal; tokens, charges and queued faults stay as they are.
void FakeBankPix::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->requests.clear();
}

} // namespace zel::testing

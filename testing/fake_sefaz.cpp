/*
 * Runs an HTTPS server on loopback that plays the tax authority for tests. The constructor sets up
 * TLS and registers one handler for GET and POST; each request is copied into a record, offered to
 * the test's callback, stored, and then answered by the first branch that fits its path. The
 * answer builders share the last key and digest seen and a list of authorisations, so a note sent
 * in one request can be confirmed by a later receipt or situation query. Script settings, records
 * and builders are all used under one mutex, which is released while an answer is delayed or
 * hangs. Stopping sets a flag under that mutex and wakes the waiting handlers before the server
 * thread is joined.
 */
#include "testing/fake_sefaz.h"

#include "testing/https_double.h"
#include "testing/nfe_rules/nfe_rules.h"
#include "testing/test_certificates.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zel::testing {

namespace {

// Compares byte by byte, so accented letters in UTF-8 match only when their bytes are the same. An
// empty part matches any text that is not empty.
bool containsNoCase(const std::string &text, const std::string &part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
               // The casts are needed because std::tolower is undefined for a negative char, which
               // bytes above 127 may be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           }) != text.end();
}

// Brazil's official time, as the authorities write their receipt times.
std::string nowBrasilia()
{
    // Shifts the clock by a fixed three hours and formats it as UTC, so the host's time zone plays
    // no part: 15:00 UTC is written as 12:00:00-03:00.
    const std::time_t t = std::time(nullptr) - 3 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
    return buffer;
}

// Takes the first match only. A missing opening, a missing closing and nothing between them all
// give an empty string, so callers cannot tell these apart.
std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    const auto start = text.find(open);
    if (start == std::string::npos)
        return {};
    // The closing text is searched for after the whole opening, which may hold it too: in Id="NFe
    // the quote is also the closing mark, and an earlier start would find that one.
    const auto from = start + open.size();
    const auto end = text.find(close, from);
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// The value goes in unescaped, which lets callers nest elements but requires text that is already
// valid XML.
std::string element(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

} // namespace

// An absent header and one with an empty value look the same here; hasHeader tells them apart.
std::string FakeSefazRequest::header(const std::string &name) const
{
    const std::string *value = FindHeader(headers, name);
    return value ? *value : std::string();
}

bool FakeSefazRequest::hasHeader(const std::string &name) const
{
    return FindHeader(headers, name) != nullptr;
}

// The mutex guards the script, the records and the last-note fields. The options and the port are
// set during construction and do not change afterwards, so they are read without it.
struct FakeSefaz::Impl {
    FakeSefazOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    // Notified only when the fake stops; changing a setting does not cut short a wait already
    // under way.
    std::condition_variable wake;
    bool stopping = false;
    std::vector<FakeSefazRequest> requests;
    std::map<std::string, FakeSefazAnswer> answers;
    Status status = Status::Operating107;
    int slowDelayMs = 5000;
    Authorization authorization = Authorization::Authorized100;
    std::vector<int> receiptAnswers{105, 104};
    Situation situation = Situation::Authorized100;
    std::function<void(const FakeSefazRequest &)> onRequest;
    // Position in receiptAnswers. It keeps growing past the end of the list and is clamped when
    // read.
    std::size_t receiptIndex = 0;
    // The note the next protocol speaks of. A receipt query carries no key that is read here, so
    // it depends on what the last authorization request or answered situation query left.
    std::string lastKey, lastDigest;
    long protocolNumber = 135250000000001;
    std::vector<FakeSefazAuthorization> authorizations;
    std::vector<std::string> ruleViolations;
    std::filesystem::path journal;

    bool duplicateCheck = false;
    int authorizationDelayMs = 0;
    std::mutex downMutex;  // setDown's own: the server is stopped or started under it
    bool down = false;
    bool situationQuery = false; // protocol() answers a situation query
    void recordAuthorization(const std::string &key, long protocol);
    // The pointer leads into the authorizations vector, so it is good only until the next
    // authorisation is added and only while the mutex is held.
    const FakeSefazAuthorization *authorised(const std::string &key) const;
    // The note's number as its key gives it: issuer, model, series, number.
    static std::string numberOf(const std::string &key) { return key.size() == 44 ? key.substr(6, 28) : key; }

    bool setUpContext(SSL_CTX &ctx);
    void handle(const httplib::Request &req, httplib::Response &res);
    // Waits up to ms milliseconds (forever when ms < 0); false when stopping.
    bool wait(std::unique_lock<std::mutex> &lock, int ms);
    std::string statusAnswer(int cStat) const;
    std::string authorizationAnswer(const std::string &request);
    std::string receiptAnswer();
    std::string situationAnswer(const std::string &request);
    std::string protocol(int cStat, const std::string &motivo);
};

// Called while the SSLServer is being constructed. Returning false leaves the server invalid,
// which the FakeSefaz constructor turns into an exception.
bool FakeSefaz::Impl::setUpContext(SSL_CTX &ctx)
{
    const auto &certs = testCertificates();
    // Each path falls back on its own, so a test that replaces the certificate must supply the
    // matching key as well.
    const auto certificate = options.certificatePem.empty() ? certs.serverPem : options.certificatePem;
    const auto key = options.keyPem.empty() ? certs.serverKey : options.keyPem;
    const auto clientCa = options.clientCaPem.empty() ? certs.caPem : options.clientCaPem;
    if (SSL_CTX_use_certificate_chain_file(&ctx, certificate.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return false;
    // The same version is set as minimum and maximum, so a client that cannot speak exactly this
    // one fails the handshake.
    const int version = options.tls == FakeSefazOptions::Tls::Tls12Only ? TLS1_2_VERSION : TLS1_3_VERSION;
    SSL_CTX_set_min_proto_version(&ctx, version);
    SSL_CTX_set_max_proto_version(&ctx, version);
    if (options.requireClientCertificate) {
        // Two separate uses of the CA file: the first call loads what client certificates are
        // verified against, the second sets the names sent to the client to help it choose a
        // certificate.
        if (SSL_CTX_load_verify_locations(&ctx, clientCa.c_str(), nullptr) != 1)
            return false;
        SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(clientCa.c_str()));
        // SSL_VERIFY_PEER alone would let a client without any certificate through; the second
        // flag makes the handshake fail in that case.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
}

// The lock is released during the wait, so other requests and the setters can go on, and is held
// again on return. True means the full time has passed and the answer may be sent.
bool FakeSefaz::Impl::wait(std::unique_lock<std::mutex> &lock, int ms)
{
    if (ms < 0) {
        wake.wait(lock, [&] { return stopping; });
        return false;
    }
    // wait_for returns the value of the predicate, which is true when stopping, hence the
    // negation.
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
}

std::string FakeSefaz::soapEnvelope(const std::string &wsdlService, const std::string &content)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/" + wsdlService + "\">"
           + content + "</nfeResultMsg></soap:Body></soap:Envelope>";
}

// Any code other than 107 gets the text for a paused service.
std::string FakeSefaz::Impl::statusAnswer(int cStat) const
{
    const std::string motivo = cStat == 107 ? "Servico em Operacao" : "Servico Paralisado Momentaneamente (curto prazo)";
    return soapEnvelope("NFeStatusServico4",
        "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
        + element("tpAmb", "2") + element("verAplic", "FAKE") + element("cStat", std::to_string(cStat))
        + element("xMotivo", motivo) + element("cUF", "35") + element("dhRecbto", nowBrasilia())
        + element("tMed", "1") + "</retConsStatServ>");
}

// Returns the first entry for the key, so a note authorised twice shows its oldest protocol here.
const FakeSefazAuthorization *FakeSefaz::Impl::authorised(const std::string &key) const
{
    for (const auto &a : authorizations)
        if (a.key == key)
            return &a;
    return nullptr;
}

// The digest comes from lastDigest, so that must be set before this is called.
void FakeSefaz::Impl::recordAuthorization(const std::string &key, long protocol)
{
    authorizations.push_back({key, std::to_string(protocol), lastDigest});
    if (!journal.empty()) {
        // Opened and closed for each entry, so the line is handed to the system before the answer
        // leaves, and a reader never finds an answered authorisation missing because of buffering.
        std::ofstream out(journal, std::ios::app);
        out << key << ' ' << protocol << '\n';
    }
}

std::string FakeSefaz::Impl::protocol(int cStat, const std::string &motivo)
{
    std::string inner = element("tpAmb", "2") + element("verAplic", "FAKE") + element("chNFe", lastKey)
                        + element("dhRecbto", nowBrasilia());
    std::string digest = lastDigest;
    if (cStat == 100) {
        // A key asked about again keeps the protocol it was authorised with.
        long number = 0;
        // Runs to the end on purpose of the result: the last match wins, so a key authorised more
        // than once reports its newest protocol and digest.
        for (const auto &a : authorizations)
            if (a.key == lastKey) {
                number = std::stol(a.protocol);
                if (situationQuery)
                    digest = a.digest;
            }
        // Example: a first note gets 135250000000001; sent again without the duplicate check it
        // gets 135250000000002; a situation query then finds that last number and takes no new
        // one. A query for an unrecorded key reaches this branch with 0 and is authorised now.
        if (number == 0 || !situationQuery) {
            number = protocolNumber++;
            recordAuthorization(lastKey, number);
        }
        inner += element("nProt", std::to_string(number));
    }
    inner += element("digVal", digest) + element("cStat", std::to_string(cStat)) + element("xMotivo", motivo);
    return "<protNFe versao=\"4.00\"><infProt>" + inner + "</infProt></protNFe>";
}

// Three stages in order: broken rules, then duplicates, then the scripted mode. The first that
// refuses decides, so a mode such as Receipt103 has no effect on a note that breaks a rule. The
// key and digest are kept even for a refused note.
std::string FakeSefaz::Impl::authorizationAnswer(const std::string &request)
{
    lastKey = between(request, "Id=\"NFe", "\"");
    lastDigest = between(request, "<DigestValue>", "</DigestValue>");
    std::string batch;
    std::vector<NfeRuleViolation> broken;
    if (options.checkRules) {
        const auto start = request.find("<NFe");
        const auto end = request.find("</NFe>");
        // The 6 is the length of the closing tag, which must be included: with start 100 and end
        // 900 the piece is 806 characters long. Only the first note of a batch is checked, and an
        // empty string goes to the checker when either tag is missing.
        const std::string nfe = start == std::string::npos || end == std::string::npos
                                    ? std::string()
                                    : request.substr(start, end + 6 - start);
        // Every violation is kept for the test to read, although the answer names only the first.
        broken = CheckNfeRules(nfe, {options.csc});
        for (const auto &v : broken)
            ruleViolations.push_back(lastKey + ": " + v.message);
    }
    if (!broken.empty()) {
        // The authority refuses by the first rule broken; 999 stands for a
        // check whose code the rule list does not give.
        const int code = broken.front().code ? broken.front().code : 999;
        // The batch counts as processed with 104 while the refusal sits in the note's own
        // protocol, so a client has to read the inner code.
        batch = element("cStat", "104") + element("xMotivo", "Lote processado") + element("cUF", "35")
                + element("dhRecbto", nowBrasilia()) + protocol(code, broken.front().message);
        return soapEnvelope("NFeAutorizacao4", "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                               "versao=\"4.00\">" + element("tpAmb", "2")
                                               + element("verAplic", "FAKE") + batch + "</retEnviNFe>");
    }
    if (duplicateCheck) {
        const FakeSefazAuthorization *same = authorised(lastKey);
        const FakeSefazAuthorization *other = nullptr;
        // Looks for another key with the same number only when the key itself is new. For keys of
        // 44 characters numberOf compares 28 characters from index 6, leaving out the first 6 and
        // the last 10.
        for (const auto &a : authorizations)
            if (!same && numberOf(a.key) == numberOf(lastKey))
                other = &a;
        if (same || other) {
            const std::string motivo = same ? "Rejeicao: Duplicidade de NF-e [nProt:" + same->protocol + "]"
                                            : "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso [chNFe:"
                                                  + other->key + "]";
            batch = element("cStat", "104") + element("xMotivo", "Lote processado") + element("cUF", "35")
                    + element("dhRecbto", nowBrasilia()) + protocol(same ? 204 : 539, motivo);
            return soapEnvelope("NFeAutorizacao4", "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                                   "versao=\"4.00\">" + element("tpAmb", "2")
                                                   + element("verAplic", "FAKE") + batch + "</retEnviNFe>");
        }
    }
    // The Lost modes share the authorised case because the note must be recorded as authorised;
    // handle spoils the answer afterwards.
    switch (authorization) {
    case Authorization::Authorized100:
    case Authorization::LostClosed:
    case Authorization::LostOversized:
    case Authorization::LostUnreadable:
        batch = element("cStat", "104") + element("xMotivo", "Lote processado") + element("cUF", "35")
                + element("dhRecbto", nowBrasilia()) + protocol(100, "Autorizado o uso da NF-e");
        break;
    case Authorization::Rejected539:
        batch = element("cStat", "104") + element("xMotivo", "Lote processado") + element("cUF", "35")
                + element("dhRecbto", nowBrasilia())
                + protocol(539, "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso");
        break;
    // The batch as a whole is refused, so there is no protocol element and nothing is recorded.
    case Authorization::Batch225:
        batch = element("cStat", "225") + element("xMotivo", "Rejeicao: Falha no Schema XML do lote de NFe")
                + element("cUF", "35") + element("dhRecbto", nowBrasilia());
        break;
    // Nothing is authorised yet: that happens when a receipt query is answered with 104. Hang
    // builds the same answer, but handle never sends it.
    case Authorization::Receipt103:
    case Authorization::Hang:
        batch = element("cStat", "103") + element("xMotivo", "Lote recebido com sucesso") + element("cUF", "35")
                + element("dhRecbto", nowBrasilia())
                + "<infRec>" + element("nRec", "351000000000001") + element("tMed", "1") + "</infRec>";
        break;
    }
    return soapEnvelope("NFeAutorizacao4", "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                           + element("tpAmb", "2") + element("verAplic", "FAKE") + batch
                                           + "</retEnviNFe>");
}

std::string FakeSefaz::Impl::receiptAnswer()
{
    // With the default list the calls give 105, 104, 104 and so on, as the index is held at the
    // last entry. The empty list is tested first because size() - 1 would wrap around.
    const int cStat = receiptAnswers.empty() ? 104
                                             : receiptAnswers[std::min(receiptIndex, receiptAnswers.size() - 1)];
    ++receiptIndex;
    std::string content = element("tpAmb", "2") + element("verAplic", "FAKE") + element("nRec", "351000000000001")
                          + element("cStat", std::to_string(cStat));
    // Each 104 goes through protocol outside a situation query, so every such answer takes a new
    // number and adds an authorisation.
    if (cStat == 104)
        content += element("xMotivo", "Lote processado") + element("cUF", "35") + element("dhRecbto", nowBrasilia())
                   + protocol(100, "Autorizado o uso da NF-e");
    else
        content += element("xMotivo", "Lote em processamento") + element("cUF", "35");
    return soapEnvelope("NFeRetAutorizacao4",
                        "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + content
                            + "</retConsReciNFe>");
}

std::string FakeSefaz::Impl::situationAnswer(const std::string &request)
{
    const std::string key = between(request, "<chNFe>", "</chNFe>");
    std::string content = element("tpAmb", "2") + element("verAplic", "FAKE");
    if (situation == Situation::Authorized100 || (situation == Situation::Recorded && authorised(key))) {
        // protocol reads the key from lastKey, so it is set first. lastDigest stays as it was and
        // is used only if the key has no record.
        lastKey = key;
        situationQuery = true;
        content += element("cStat", "100") + element("xMotivo", "Autorizado o uso da NF-e") + element("cUF", "35")
                   + element("dhRecbto", nowBrasilia()) + element("chNFe", key)
                   + protocol(100, "Autorizado o uso da NF-e");
        // Must be reset before the lock is released; otherwise a later note with a known key would
        // get its old protocol instead of a new one.
        situationQuery = false;
    } else {
        // An unknown key leaves lastKey and the records untouched.
        content += element("cStat", "217") + element("xMotivo", "Rejeicao: NF-e nao consta na base de dados da SEFAZ")
                   + element("cUF", "35") + element("dhRecbto", nowBrasilia()) + element("chNFe", key);
    }
    return soapEnvelope("NFeConsultaProtocolo4",
                        "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + content
                            + "</retConsSitNFe>");
}

void FakeSefaz::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    FakeSefazRequest record;
    record.method = req.method;
    record.path = req.path;
    for (const auto &[key, value] : req.headers)
        record.headers.emplace_back(key, value);
    record.body = req.body;
    record.clientSubject = PeerSubject(req.ssl);

    // The callback is copied under the lock and called without it, so it may use the setters and
    // getters, which take the same mutex. At that moment the request is not yet in the recorded
    // list.
    std::function<void(const FakeSefazRequest &)> callback;
    {
        std::lock_guard guard(mutex);
        callback = onRequest;
    }
    if (callback)
        callback(record);

    std::unique_lock lock(mutex);
    // Stored before any delay or hang, so a test can see a request that is still waiting for its
    // answer.
    requests.push_back(record);

    FakeSefazAnswer answer;
    // A fixed answer needs the exact path, case included, and skips the builders: on an
    // authorization path it authorises nothing.
    if (const auto fixed = answers.find(req.path); fixed != answers.end()) {
        answer = fixed->second;
    } else if (containsNoCase(req.path, "StatusServico")) {
        switch (status) {
        case Status::Operating107: answer.body = statusAnswer(107); break;
        case Status::Paralysed108: answer.body = statusAnswer(108); break;
        case Status::Slow:
            answer.body = statusAnswer(107);
            answer.delayMs = slowDelayMs;
            break;
        case Status::HttpError500:
            answer.status = 500;
            answer.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                          "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
                          "<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
                          "<soap:Text xml:lang=\"pt\">Erro interno do servidor</soap:Text></soap:Reason>"
                          "</soap:Fault></soap:Body></soap:Envelope>";
            break;
        }
    } else if (containsNoCase(req.path, "ConsultaProtocolo")) {
        answer.body = situationAnswer(req.body);
    } else if (containsNoCase(req.path, "RetAutorizacao")) {
        answer.body = receiptAnswer();
    } else if (containsNoCase(req.path, "Autorizacao")) {
        // This branch must come after the receipt one, since a path with "RetAutorizacao" also
        // holds "Autorizacao".
        answer.body = authorizationAnswer(req.body);
        answer.hang = authorization == Authorization::Hang;
        // The note is already authorised and recorded when the delay starts, so a client that
        // gives up has still used its number.
        answer.delayMs = authorizationDelayMs;
        if (authorization == Authorization::LostClosed && !answer.body.empty()) {
            // The headers go out, then the connection closes: the client
            // sent its note and never reads the answer.
            res.status = 200;
            // The length is announced but the provider delivers nothing and reports failure, which
            // ends the transfer. This path returns before the waits below, so the authorization
            // delay does not apply to it.
            res.set_content_provider(answer.body.size(), answer.contentType.c_str(),
                                     [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
            return;
        }
        // Adds 5,242,880 spaces inside an XML comment after the envelope: the answer stays
        // well-formed and only its size is unusual.
        if (authorization == Authorization::LostOversized)
            answer.body += "<!--" + std::string(5u * 1024 * 1024, ' ') + "-->";
        // Cutting the text in half leaves elements unclosed, so no XML parser accepts it. Like the
        // other Lost modes, this also affects a refusal.
        if (authorization == Authorization::LostUnreadable)
            answer.body = answer.body.substr(0, answer.body.size() / 2);
    } else {
        answer.status = 404;
        answer.body = "not found";
        answer.contentType = "text/plain";
    }

    if (answer.hang) {
        // Returns only once the fake stops, so no answer content is ever set.
        wait(lock, -1);
        return;
    }
    // A false result means the fake stopped during the delay, and the answer is dropped.
    if (answer.delayMs > 0 && !wait(lock, answer.delayMs))
        return;
    res.status = answer.status;
    if (!answer.location.empty())
        res.set_header("Location", answer.location);
    res.set_content(answer.body, answer.contentType.c_str());
}

// The options must be stored before the server is created, because its constructor calls
// setUpContext. The lambdas keep a reference to the Impl, which stays at one heap address.
FakeSefaz::FakeSefaz(FakeSefazOptions options) : m_impl(std::make_unique<Impl>())
{
    Impl &impl = *m_impl;
    impl.options = std::move(options);
    impl.server = std::make_unique<httplib::SSLServer>([&impl](SSL_CTX &ctx) { return impl.setUpContext(ctx); });
    if (!impl.server->is_valid())
        throw std::runtime_error("fake tax authority: TLS set-up failed");
    // One request per connection, so stopping never waits on an idle client.
    impl.server->set_keep_alive_max_count(1);
    // A client that connects and sends nothing holds a worker for about two seconds at most.
    impl.server->set_read_timeout(2, 0);
    const auto handler = [&impl](const httplib::Request &req, httplib::Response &res) { impl.handle(req, res); };
    impl.server->Get(".*", handler);
    impl.server->Post(".*", handler);
    impl.port = ListenOnLoopback(*impl.server, impl.thread, "fake tax authority");
}

// The order matters: a hanging handler ends only after the flag is set and signalled, and the join
// waits for the handlers. Setting the flag under the mutex keeps a handler that is about to wait
// from missing the signal.
FakeSefaz::~FakeSefaz()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

// Asking for the state already held does nothing. Calls are serialised by downMutex, so the
// handlers' mutex stays free while the server stops.
void FakeSefaz::setDown(bool down)
{
    Impl &impl = *m_impl;
    std::lock_guard guard(impl.downMutex);
    if (down == impl.down)
        return;
    if (down) {
        // The join waits for requests in progress. The stopping flag is not set here, so no
        // request may be hanging when the fake goes down.
        impl.server->stop();
        if (impl.thread.joinable())
            impl.thread.join();
    } else {
        // The same port is bound again so that addresses handed out earlier by url stay valid. If
        // this throws, down is still true and the call can be repeated.
        if (!impl.server->bind_to_port("127.0.0.1", impl.port))
            throw std::runtime_error("fake tax authority: cannot listen again on its port");
        httplib::SSLServer *raw = impl.server.get();
        impl.thread = std::thread([raw] { raw->listen_after_bind(); });
        // Waits up to 5000 steps of at least 1 ms for the server to run, so that a request or a
        // stop right after the return does not come too early.
        for (int i = 0; i < 5000 && !raw->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl.down = down;
}

void FakeSefaz::setAuthorizationDelay(int ms)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->authorizationDelayMs = ms;
}

// Needs no lock: the number is fixed at construction and setDown reuses it.
int FakeSefaz::port() const
{
    return m_impl->port;
}

std::string FakeSefaz::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

// The delay is replaced on every call and falls back to 5000 when left out; only Slow reads it.
void FakeSefaz::setStatus(Status status, int slowDelayMs)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->status = status;
    m_impl->slowDelayMs = slowDelayMs;
}

// Applies to authorization requests handled from now on; one that already hangs is not released.
void FakeSefaz::setAuthorization(Authorization authorization)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->authorization = authorization;
}

// The index goes back to 0 so that the new list starts at its first code, however many queries
// came before.
void FakeSefaz::setReceiptAnswers(std::vector<int> cStats)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->receiptAnswers = std::move(cStats);
    m_impl->receiptIndex = 0;
}

// A second answer for the same path replaces the first.
void FakeSefaz::setAnswer(const std::string &path, FakeSefazAnswer answer)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->answers[path] = std::move(answer);
}

void FakeSefaz::setSituation(Situation situation)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->situation = situation;
}

// Notes authorised before the check is switched on count as duplicates too, since they are
// recorded either way.
void FakeSefaz::setDuplicateCheck(bool on)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->duplicateCheck = on;
}

// An empty function turns the callback off. A request that has already copied the old one may
// still call it.
void FakeSefaz::setOnRequest(std::function<void(const FakeSefazRequest &)> callback)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->onRequest = std::move(callback);
}

std::vector<FakeSefazAuthorization> FakeSefaz::authorizations() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->authorizations;
}

// Covers only later authorisations; an empty path ends the journal.
void FakeSefaz::setJournal(std::filesystem::path file)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal = std::move(file);
}

// Matches part of the path, so "Autorizacao" also counts the receipt queries; "RetAutorizacao"
// counts those alone.
std::size_t FakeSefaz::requestCount(const std::string &service) const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(std::count_if(m_impl->requests.begin(), m_impl->requests.end(),
                                                  [&](const auto &r) { return containsNoCase(r.path, service); }));
}

std::vector<std::string> FakeSefaz::ruleViolations() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->ruleViolations;
}

// Returns a copy, which stays unchanged while further requests arrive.
std::vector<FakeSefazRequest> FakeSefaz::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

// Clears only the recorded requests: authorisations, rule violations, protocol numbers and the
// position in the receipt list all carry on.
void FakeSefaz::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->requests.clear();
}

} // namespace zel::testing

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

/// One request as the fake tax authority received it.
struct FakeSefazRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string clientSubject;   // the client certificate's subject, RFC 2253 form

    /// The first header of that name (any case), empty when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

/// One note the fake authorised: its access key and protocol number.
struct FakeSefazAuthorization {
    std::string key;
    std::string protocol;
    std::string digest;  // the DigestValue of the document authorised
};

/// A scripted answer for one path, overriding the built-in services.
struct FakeSefazAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/soap+xml; charset=utf-8";
    int delayMs = 0;         // wait before answering
    bool hang = false;       // never answer (until the fake stops)
    std::string location;    // a Location header (redirects)
};

struct FakeSefazOptions {
    enum class Tls { Tls12Only, Tls13Only };
    /// Server certificate and key; empty means the test server certificate
    /// for 127.0.0.1 from the test CA.
    std::filesystem::path certificatePem, keyPem;
    /// CA that client certificates must chain to; empty means the test CA.
    std::filesystem::path clientCaPem;
    bool requireClientCertificate = true;
    Tls tls = Tls::Tls12Only;
    /// Every note sent for authorisation goes through the business-rule
    /// checker (testing/nfe_rules) first; a note that breaks a rule is
    /// refused with the rule's code, as the real authority would.
    bool checkRules = true;
    /// The issuer's CSC, when the QR code's hash is to be checked too.
    std::string csc;
};

/// A tax authority on 127.0.0.1 (a free port) over HTTPS that requires a
/// client certificate from the test CA. It answers the status service
/// (any path holding "StatusServico"), the authorization ("Autorizacao"),
/// the receipt query ("RetAutorizacao") and the situation query of a key
/// ("ConsultaProtocolo") from a script the test sets, builds its own SOAP
/// 1.2 answers, and records every request.
class FakeSefaz {
public:
    enum class Status { Operating107, Paralysed108, Slow, HttpError500 };
    /// The Lost modes authorise the note and lose the answer: the
    /// connection closes after the headers, the answer passes the client's
    /// size cap, or the answer is no XML.
    enum class Authorization {
        Authorized100, Rejected539, Batch225, Receipt103, Hang, LostClosed, LostOversized, LostUnreadable
    };
    /// What the situation query answers for the key it is asked about:
    /// authorised whatever it is, unknown whatever it is, or from the
    /// fake's own record (authorised with its protocol and digest when the
    /// fake authorised it, else unknown), as the real authority does.
    enum class Situation { Authorized100, Unknown217, Recorded };

    explicit FakeSefaz(FakeSefazOptions options = {});
    ~FakeSefaz();     // releases hanging requests, then stops
    FakeSefaz(const FakeSefaz &) = delete;
    FakeSefaz &operator=(const FakeSefaz &) = delete;

    int port() const;
    /// "https://127.0.0.1:<port>" + path.
    std::string url(const std::string &path) const;

    void setStatus(Status status, int slowDelayMs = 5000);
    void setAuthorization(Authorization authorization);
    /// Codes the receipt query answers in turn (default 105 then 104; the
    /// last one repeats). A 104 carries the authorized protocol.
    void setReceiptAnswers(std::vector<int> cStats);
    /// A fixed answer for one exact path, ahead of the built-in services.
    void setAnswer(const std::string &path, FakeSefazAnswer answer);
    /// Default Authorized100: the key asked about, authorized, with the
    /// digest of the last document sent.
    void setSituation(Situation situation);
    /// As the real authority: a note whose key it already authorised is
    /// refused with 204 "Duplicidade de NF-e", one of a number (issuer,
    /// model, series, number) it authorised under another key with 539;
    /// neither is authorised again. Off by default: the same key is then
    /// authorised again, with a new protocol.
    void setDuplicateCheck(bool on);
    /// Down: the fake stops listening (a connection is refused) and keeps
    /// what it recorded; up again: it listens on the same port. The
    /// authority out of reach and back.
    void setDown(bool down);
    /// The authorization service answers only after `ms` milliseconds (its
    /// note authorised all the same): a client that stops waiting first
    /// loses the answer.
    void setAuthorizationDelay(int ms);
    /// Called with every request before it is answered, on the fake's own
    /// thread (e.g. to change the client's files at that moment).
    void setOnRequest(std::function<void(const FakeSefazRequest &)> callback);

    std::vector<FakeSefazRequest> requests() const;
    /// The requests whose path holds `service` (any case), e.g. "ConsultaProtocolo".
    std::size_t requestCount(const std::string &service) const;
    /// The business rules broken by the notes sent, one line each
    /// ("<key>: Rejeição NNN: ..."), in the order received.
    std::vector<std::string> ruleViolations() const;
    void clearRequests();

    /// Every authorisation given, in order: each authorised answer of the
    /// authorization or receipt services, and a situation query's answer
    /// for a key not authorised before. The crash harness's referee: each
    /// of them must belong to one finished sale.
    std::vector<FakeSefazAuthorization> authorizations() const;
    /// Also appends each authorisation to a file as "<key> <protocol>" lines
    /// (for a fake run as a program of its own).
    void setJournal(std::filesystem::path file);

    /// The SOAP 1.2 envelope the fake wraps its answers in.
    static std::string soapEnvelope(const std::string &wsdlService, const std::string &content);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel::testing

#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

/// One request as the fake bank received it. The Authorization header keeps
/// only its scheme ("Bearer", "Basic").
struct FakeBankPixRequest {
    std::string method, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string clientSubject;   // the client certificate's subject, empty without one
    bool tokenRequest = false;
    bool onSecondOrigin = false;   // reached secondOrigin()

    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

/// What one bank's API looks like from outside.
struct FakeBankPixProfile {
    enum class Credentials { BasicHeader, Body, BodyIdOnly, TransportBasic };
    std::string tokenPath;              // "/oauth/token"
    bool grantInQuery = false;          // grant_type in the URL, not in the body
    Credentials credentials = Credentials::Body;
    bool scope = false;                 // the body must carry the scope text
    bool answerClientId = false;        // the token answer carries "client_id"
    bool requireClientCertificate = false;
    /// A certificate (PEM file): when set, the TLS handshake itself is
    /// refused unless the client presents exactly this certificate, chained
    /// to the test CA; no request of any other client is ever read.
    std::filesystem::path expectedClientCertificate;
    std::string apiBase;                // "/pix/v2"
    std::string copyPasteKey = "pixCopiaECola";   // the key the payload is answered under; "" leaves it out
    /// Token and API on two origins, as real banks keep them: the token on
    /// origin(), the API on secondOrigin(); each refuses the other's calls
    /// with 404.
    bool apiOnSecondOrigin = false;
    /// The server's certificate chain and key (PEM files); empty: the test
    /// set's, for 127.0.0.1 and localhost.
    std::filesystem::path serverCertificate, serverKey;
};

/// A scripted fault for the next API call(s) (token requests excluded unless
/// onToken is set).
struct FakeBankPixFault {
    enum class Kind { Status, Drop, Redirect, Gzip, Deflate, Stall, Oversize };
    Kind kind = Kind::Status;
    int status = 500;
    std::string body;                   // for Status: the answer body
    std::string contentType = "application/json";
    std::string location;               // for Redirect
    int times = 1;                      // how many calls in a row it hits
    int skip = 0;                       // calls let through before it hits (a fault on call skip + 1)
    int delayMs = 0;                    // for Stall
    bool onToken = false;
};

/// A bank PIX API on 127.0.0.1 over HTTPS (server certificate from the test
/// CA; client certificates from the test CA are asked for and recorded),
/// with OAuth2 client credentials and the immediate charge: create (POST
/// /cob, PUT /cob/{txid}, BB's /cobqrcode/) answers 201; a query answers
/// ATIVA a set number of times, then CONCLUIDA with one payment (or, by
/// pay(), once the payer pays); PATCH /cob/{txid} with the status
/// REMOVIDA_PELO_USUARIO_RECEBEDOR ends a charge still active (answers 200;
/// a concluded or ended charge is refused with 400), and an ended charge
/// takes no payment. Started by each test; every request is journalled.
class FakeBankPix {
public:
    explicit FakeBankPix(FakeBankPixProfile profile);
    ~FakeBankPix();
    FakeBankPix(const FakeBankPix &) = delete;
    FakeBankPix &operator=(const FakeBankPix &) = delete;

    /// The profile of a bank by the point of sale's setting (1 to 8).
    static FakeBankPixProfile profileFor(int bankSetting, bool producao);
    /// The scope text every token request must carry where the profile asks one.
    static constexpr const char *kScope = "cob.write cob.read pix.write pix.read";

    /// "https://127.0.0.1:<port>"
    std::string origin() const;
    int port() const;
    /// A second HTTPS listener on another port, and whether it was reached
    /// (with apiOnSecondOrigin: the API's origin).
    std::string secondOrigin() const;
    int secondListenerHits() const;

    void setCredentials(const std::string &clientId, const std::string &clientSecret);
    void setTokenLifetime(int seconds);
    void setTokenStatus(int status);     // 200 by default
    void setTokenClientId(const std::string &clientId);   // answered when the profile asks; default: the expected one
    void setPollsUntilPaid(int polls);
    /// Each charge concluded (answered CONCLUIDA the first time) is appended
    /// to this file as "<txid> <endToEndId> <valor>": the crash harness's
    /// referee.
    void setConcludedJournal(std::filesystem::path file);   // ATIVA answers before CONCLUIDA (default 1)
    void setCopyPasteKey(const std::string &key);
    /// The payer pays charge `txid` now (the QR code read on a phone): an
    /// active charge is concluded (and journalled); an ended one refuses it.
    enum class Payment { Paid, AlreadyPaid, Refused, Unknown };
    Payment pay(const std::string &txid);
    /// "ATIVA", "CONCLUIDA", "REMOVIDA_PELO_USUARIO_RECEBEDOR"; empty for a
    /// charge it never made.
    std::string chargeStatus(const std::string &txid) const;
    void pushFault(FakeBankPixFault fault);
    /// While set, every call of the checkout's side (token and API) has its
    /// connection dropped unanswered, as a store whose link to the bank is
    /// down sees it; the payer (pay()) still reaches the bank.
    void setUnreachable(bool unreachable);

    std::vector<FakeBankPixRequest> requests() const;
    std::vector<std::string> tokensIssued() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel::testing

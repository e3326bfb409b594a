#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

/// One request as the fake terminal service received it.
struct FakePosControleRequest {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string &name) const;
};

/// The outside payment-terminal service on 127.0.0.1 over HTTPS (server
/// certificate from the test CA): a token for the right user and password,
/// a product list, orders (insert and "delete") and order status. Statuses
/// and failures are scripted; every request is journalled.
class FakePosControle {
public:
    FakePosControle();
    ~FakePosControle();
    FakePosControle(const FakePosControle &) = delete;
    FakePosControle &operator=(const FakePosControle &) = delete;

    /// "https://127.0.0.1:<port>"
    std::string origin() const;

    void setCredentials(const std::string &user, const std::string &password);
    /// The token the service hands out ("jwt").
    void setToken(const std::string &token);
    void setProductId(const std::string &productId);
    /// The "comandaStatus" answers of the status requests, in order; the
    /// last one repeats.
    void setStatuses(std::vector<std::string> statuses);
    /// The payment of a paid order.
    void setPayment(const std::string &autorizacao, const std::string &paidAmount);
    /// The next request to `path` answers this status and body (once).
    void failNext(const std::string &path, int status, const std::string &body);

    std::vector<FakePosControleRequest> requests() const;
    std::vector<FakePosControleRequest> requests(const std::string &path) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel::testing

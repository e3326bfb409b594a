/*
 * Runs an HTTPS server on a loopback port that answers the terminal client's GET and POST requests
 * from values the test has set. Requests all go to Impl::handle, which journals them, then applies
 * a pending failure for the path, then checks the bearer token, then picks the endpoint. The
 * setters, the journal readers and the handler share one Impl under one mutex, so a test may
 * change the script while the server is running.
 */
#include "testing/fake_pos_controle.h"

#include "testing/https_double.h"
#include "testing/test_certificates.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zel::testing {

// A missing header gives an empty string, so the caller cannot tell it from a header sent empty.
std::string FakePosControleRequest::header(const std::string &name) const
{
    const std::string *v = FindHeader(headers, name);
    return v ? *v : std::string();
}

// The mutex guards everything from the credentials down. The server, thread and port are set by
// the constructor and read without it.
struct FakePosControle::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::string user = "usuario", password = "senha";
    std::string token = "jwt-de-teste";
    std::string productId = "PROD-77";
    std::vector<std::string> statuses{"21"};
    std::size_t statusIndex = 0;
    std::string autorizacao = "AUT123", paidAmount = "12.5";
    // Keyed by path alone, so a path holds one pending failure, whatever the request method.
    std::map<std::string, std::pair<int, std::string>> failures;
    std::vector<FakePosControleRequest> journal;
    int nextOrder = 1000;

    void handle(const httplib::Request &req, httplib::Response &res);
};

void FakePosControle::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    // Held for the whole request, so requests are answered one at a time and each sees one
    // consistent script.
    std::lock_guard lock(mutex);
    FakePosControleRequest r{req.method, req.path, {}, req.body};
    for (const auto &[k, v] : req.headers)
        r.headers.emplace_back(k, v);
    // Journalled before any decision, so refused, failed and unknown requests are also on record.
    journal.push_back(r);
    // A scripted failure comes before the token check, so even the token request can be made to
    // fail. It is erased once used, and the next request to the path is handled normally.
    if (auto f = failures.find(req.path); f != failures.end()) {
        res.status = f->second.first;
        if (!f->second.second.empty())
            res.set_content(f->second.second, "application/json");
        failures.erase(f);
        return;
    }
    // Compared with the current token: after setToken, a client still sending the earlier one gets
    // 401 until it asks for a new one.
    const bool autorizado = req.get_header_value("Authorization") == "Bearer " + token;
    nlohmann::json j;
    // Tested before the authorisation branch because a client asking for a token has none to send
    // yet.
    if (req.path == "/v2/auth/token" && req.method == "POST") {
        if (req.get_param_value("username") != user || req.get_param_value("password") != password) {
            res.status = 401;
            res.set_content(R"({"message":"Usuário ou senha inválidos"})", "application/json");
            return;
        }
        j["jwt"] = token;
    } else if (!autorizado) {
        res.status = 401;
        res.set_content(R"({"message":"Token inválido"})", "application/json");
        return;
    } else if (req.path == "/v2/products" && req.method == "GET") {
        j["Products"] = nlohmann::json::array({{{"ProductID", productId}, {"Name", "Venda"}}});
    } else if (req.path == "/v3/pedidos/newitem" && req.method == "POST") {
        // Parsing without exceptions turns a malformed body into a non-object, which then counts
        // as a new order rather than a deletion.
        const auto pedido = nlohmann::json::parse(req.body, nullptr, false);
        if (pedido.is_object() && pedido.value("action", "") == "delete") {
            j["msg"] = "Pedido excluído";
        } else {
            // The counter is raised first, so the first order is 1001. A new order also replays
            // the statuses from the start; a deletion leaves the position alone.
            j["data"]["Pedidos"]["Itens"] = nlohmann::json::array({{{"comandaHDID", std::to_string(++nextOrder)}}});
            statusIndex = 0;
        }
    } else if (req.path == "/v3/pedidos/lstitem" && req.method == "POST") {
        // With statuses {"01", "21"}, the first request gets index 0, the second index 1, and the
        // third min(2, 1) = 1, so "21" repeats. An empty list answers "01".
        const std::string status = statuses.empty() ? "01" : statuses[std::min(statusIndex, statuses.size() - 1)];
        ++statusIndex;
        j["msg"] = "Status do pedido";
        nlohmann::json pedido;
        pedido["comandaStatus"] = status;
        // Only status "21" carries a payment; for the others the list is present but empty.
        if (status == "21")
            pedido["Pagamentos"] = nlohmann::json::array(
                {{{"PaidAmount", paidAmount}, {"NameBase", "Base"}, {"Name", "Cartao"}, {"TEFType", "C"},
                  {"TEFAutorizacao", autorizacao}, {"TEFRede", "1"}, {"TEFCartao", "2"}, {"TEFRedeStr", "REDE"},
                  {"TEFCartaoStr", "VISA"}}});
        else
            pedido["Pagamentos"] = nlohmann::json::array();
        j["data"]["Pedido"] = nlohmann::json::array({pedido});
    } else {
        res.status = 404;
        res.set_content(R"({"message":"Not found"})", "application/json");
        return;
    }
    res.set_content(j.dump(), "application/json");
}

FakePosControle::FakePosControle() : m_impl(std::make_unique<Impl>())
{
    // If either file fails to load, the callback returns false and is_valid() below reports it.
    m_impl->server = std::make_unique<httplib::SSLServer>([](SSL_CTX &ctx) {
        const auto &certs = testCertificates();
        return SSL_CTX_use_certificate_chain_file(&ctx, certs.serverPem.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, certs.serverKey.c_str(), SSL_FILETYPE_PEM) == 1;
    });
    if (!m_impl->server->is_valid())
        throw std::runtime_error("fake terminal service: TLS set-up failed");
    m_impl->server->set_read_timeout(2, 0);
    // Limits how long an idle kept-alive connection can occupy a server worker.
    m_impl->server->set_keep_alive_timeout(1);
    // The raw pointer holds because the destructor stops the server and joins its thread before
    // Impl is released.
    const auto handler = [impl = m_impl.get()](const httplib::Request &req, httplib::Response &res) {
        impl->handle(req, res);
    };
    m_impl->server->Get(".*", handler);
    m_impl->server->Post(".*", handler);
    // Listening starts last, once both handlers are registered.
    m_impl->port = ListenOnLoopback(*m_impl->server, m_impl->thread, "fake terminal service");
}

FakePosControle::~FakePosControle()
{
    m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FakePosControle::origin() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }

void FakePosControle::setCredentials(const std::string &user, const std::string &password)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->user = user;
    m_impl->password = password;
}

void FakePosControle::setToken(const std::string &token)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->token = token;
}

void FakePosControle::setProductId(const std::string &productId)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->productId = productId;
}

void FakePosControle::setStatuses(std::vector<std::string> statuses)
{
    // List and position change under one lock, so a status request cannot pair the new list with
    // the old index.
    std::lock_guard lock(m_impl->mutex);
    m_impl->statuses = std::move(statuses);
    m_impl->statusIndex = 0;
}

void FakePosControle::setPayment(const std::string &autorizacao, const std::string &paidAmount)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->autorizacao = autorizacao;
    m_impl->paidAmount = paidAmount;
}

void FakePosControle::failNext(const std::string &path, int status, const std::string &body)
{
    std::lock_guard lock(m_impl->mutex);
    // A second call for the same path before the first is used replaces it.
    m_impl->failures[path] = {status, body};
}

std::vector<FakePosControleRequest> FakePosControle::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->journal;
}

std::vector<FakePosControleRequest> FakePosControle::requests(const std::string &path) const
{
    std::vector<FakePosControleRequest> r;
    // The other overload takes the lock and returns a copy. Locking here too would deadlock, as
    // the mutex is not recursive.
    for (auto &q : requests())
        if (q.path == path)
            r.push_back(q);
    return r;
}

void FakePosControle::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal.clear();
}

} // namespace zel::testing

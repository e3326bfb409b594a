/*
 * Compares and looks up recorded header names, turns the client certificate of a TLS connection
 * into text, and starts an HTTPS server on a loopback port with a listening thread of its own.
 * Nothing is kept between calls: the caller owns the server and the thread, and must stop and join
 * them before either is destroyed.
 */
#include "testing/https_double.h"

#include "testing/loopback_port.h"

#include <httplib.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zel::testing {

bool EqualsNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const std::string *FindHeader(const std::vector<std::pair<std::string, std::string>> &headers,
                              const std::string &name)
{
    for (const auto &[key, value] : headers)
        if (EqualsNoCase(key, name))
            return &value;
    return nullptr;
}

std::string PeerSubject(const SSL *ssl)
{
    if (ssl == nullptr)
        return {};
    // This call hands over a reference of its own, which the X509_free below gives back.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr)
        return {};
    std::string subject;
    if (BIO *bio = BIO_new(BIO_s_mem())) {
        // Without the ESC_MSB flag, bytes above 127 are not written as backslash escapes, so
        // accented names stay readable.
        X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        subject.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
    }
    X509_free(cert);
    return subject;
}

int ListenOnLoopback(httplib::SSLServer &server, std::thread &thread, const std::string &who)
{
    // Below the range every outgoing connection draws from: a double that
    // goes down and comes back on its port finds it free.
    int port = 0;
    for (int attempt = 0; attempt < 20 && port <= 0; ++attempt) {
        // The port was released again after the probe, so another process can win it before the
        // bind; hence the retries.
        const int wanted = freeLoopbackPort();
        if (server.bind_to_port("127.0.0.1", wanted))
            port = wanted;
    }
    if (port <= 0)
        throw std::runtime_error(who + ": cannot bind 127.0.0.1");
    httplib::SSLServer *raw = &server;
    thread = std::thread([raw] { raw->listen_after_bind(); });
    for (int i = 0; i < 5000 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

} // namespace zel::testing

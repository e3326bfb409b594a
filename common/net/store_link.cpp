#include "common/net/store_link.h"

#include "common/app/group_share.h"
#include "common/net/socket.h"
#include "common/util/text.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zel::net {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Both ends name the key the same way; there is only one key per store.
constexpr unsigned char kIdentity[] = "zel-loja";
constexpr std::size_t kIdentityLength = sizeof kIdentity - 1;
// TLS_AES_128_GCM_SHA256: the pre-shared key is bound to its hash.
constexpr unsigned char kCipherId[] = {0x13, 0x01};
constexpr const char *kCipherName = "TLS_AES_128_GCM_SHA256";
// The key is stretched once per process: a guessed text costs an attacker
// this much work for each try against a recorded handshake.
constexpr int kStretchRounds = 200000;
constexpr unsigned char kStretchSalt[] = "zel-loja/link/v1";
// A key file holds one line; one longer than this is not read.
constexpr std::size_t kMaxFileSize = 4096;


std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

/// A session that carries the store's key, as both ends build it.
SSL_SESSION *keySession(SSL *ssl, const StoreKey &key)
{
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kCipherId);
    if (!cipher)
        return nullptr;
    SSL_SESSION *session = SSL_SESSION_new();
    if (!session)
        return nullptr;
    if (!SSL_SESSION_set1_master_key(session, key.psk().data(), key.psk().size()) ||
        !SSL_SESSION_set_cipher(session, cipher) || !SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION)) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

/// Peers whose link is writing when the other end has gone would otherwise
/// end the process (the TLS library writes with write, not send).
void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

/// Waits for `events` on `fd` until `deadline`; false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline, bool forever)
{
    while (true) {
        int ms = -1;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            ms = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, ms);
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return true;   // the next TLS call reports the descriptor's error
    }
}

/// After a TLS call that did not complete: true once the descriptor is
/// ready for the retry; false with the link's error in `error` (EAGAIN when
/// the deadline passed; `gone` for a peer gone without a word, `broken` for
/// a protocol failure).
bool waitOrFail(int fd, int code, Clock::time_point deadline, bool forever, int gone, int broken, int &error)
{
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        if (waitFor(fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, forever))
            return true;
        error = EAGAIN;
        return false;
    }
    error = code == SSL_ERROR_SYSCALL ? (errno != 0 && errno != EAGAIN ? errno : gone) : broken;
    return false;
}

} // namespace

StoreKey StoreKey::FromText(std::string_view text)
{
    const std::string key = Trim(text);
    if (key.size() < kMinimumLength)
        throw std::invalid_argument("a chave da loja precisa de pelo menos " + std::to_string(kMinimumLength) +
                                    " caracteres");
    // One stretch per process and text: programs read the key once, the
    // checkout's credit query may read it for each query.
    static std::mutex mutex;
    static std::string lastText;
    static std::shared_ptr<const std::array<unsigned char, 32>> lastKey;
    std::lock_guard lock{mutex};
    StoreKey result;
    if (lastKey && lastText == key) {
        result.m_psk = lastKey;
        return result;
    }
    auto psk = std::make_shared<std::array<unsigned char, 32>>();
    if (PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), kStretchSalt, sizeof kStretchSalt - 1,
                          kStretchRounds, EVP_sha256(), static_cast<int>(psk->size()), psk->data()) != 1)
        throw std::runtime_error("não foi possível derivar a chave da loja: " + openSslError());
    lastText = key;
    lastKey = psk;
    result.m_psk = std::move(psk);
    return result;
}

StoreKey StoreKey::FromFolder(const fs::path &folder, std::string *notes)
{
    const fs::path file = folder / kFileName;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return {};
    const auto why = [&](SharedFileFault fault, int error) {
        return "não foi possível ler " + file.string() +
               (fault == SharedFileFault::Open ? ": " + std::string(std::strerror(error)) : std::string());
    };
    std::optional<SharedFile> read = ReadSharedFile(file, kMaxFileSize, why, "o programa", "chgrp e chmod 640");
    if (!read)
        return {};
    const int fd = read->fd();
    struct stat &st = read->stat();
    const std::optional<gid_t> group = read->group();
    // The key file keeps the rule of the database's key file: in a folder
    // shared with its group (two accounts of the store on one checkout) it
    // is the group's to read, anywhere else its owner's alone.
    bool groups = false;
    const KeyFileState state = CheckKeyFile(fd, st, group, &groups);
    const std::string modeText = groups ? "0640" : "0600";
    if (state == KeyFileState::MadeGroups && notes)
        *notes += std::string(kFileName) + " passou a ser lido pelo grupo da pasta: modo 0640\r\n";
    if (state == KeyFileState::OthersMayRead || (state == KeyFileState::AnotherAccounts && (st.st_mode & (S_IRWXG | S_IRWXO)))) {
        if (::fchmod(fd, KeyFileMode(groups)) == 0) {
            if (notes)
                *notes += std::string(kFileName) + " podia ser lido por outros usuários: modo ajustado para " + modeText +
                          "\r\n";
        } else {
            throw std::runtime_error(file.string() + " pode ser lido por outros usuários e o modo não pôde ser ajustado");
        }
    }
    std::string content = std::move(read->text());
    content = content.substr(0, content.find('\n'));
    try {
        return FromText(content);
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

void StoreKey::Write(const fs::path &folder, std::string_view text)
{
    const fs::path file = folder / kFileName;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("não foi possível gravar " + file.string() + ": " + std::strerror(errno));
    const std::string line = Trim(text) + "\n";
    const std::optional<gid_t> group = SharedGroup(folder);
    const bool ok = (!group || ::fchown(fd, static_cast<uid_t>(-1), *group) == 0) &&
                    ::fchmod(fd, KeyFileMode(group.has_value())) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok)
        throw std::runtime_error("não foi possível gravar " + file.string());
}

struct TlsChannel::State {
    int fd = -1;
    StoreKey key;
    Role role = Role::Server;
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    std::mutex mutex;   // one TLS call at a time: a reader and a writer take turns

    ~State()
    {
        if (ssl)
            SSL_free(ssl);
        if (context)
            SSL_CTX_free(context);
    }
};

namespace {

int useKeySession(SSL *ssl, const EVP_MD *md, const unsigned char **id, std::size_t *idLength, SSL_SESSION **session)
{
    const auto *key = static_cast<const StoreKey *>(SSL_get_app_data(ssl));
    *session = nullptr;
    *id = nullptr;
    *idLength = 0;
    const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, kCipherId);
    if (!key || !cipher || (md && md != SSL_CIPHER_get_handshake_digest(cipher)))
        return 1;   // no key to offer: the handshake fails
    *session = keySession(ssl, *key);
    if (!*session)
        return 0;
    *id = kIdentity;
    *idLength = kIdentityLength;
    return 1;
}

int findKeySession(SSL *ssl, const unsigned char *id, std::size_t idLength, SSL_SESSION **session)
{
    const auto *key = static_cast<const StoreKey *>(SSL_get_app_data(ssl));
    *session = nullptr;
    if (!key || idLength != kIdentityLength || std::memcmp(id, kIdentity, kIdentityLength) != 0)
        return 1;   // unknown: no key, and with no certificate the handshake fails
    *session = keySession(ssl, *key);
    return *session ? 1 : 0;
}

} // namespace

TlsChannel::TlsChannel(int fd, Role role, const StoreKey &key) : m_state(std::make_unique<State>())
{
    if (key.empty())
        throw SocketError("Link seguro sem a chave da loja");
    ignoreBrokenPipes();
    State &s = *m_state;
    s.fd = fd;
    s.key = key;
    s.role = role;
    s.context = SSL_CTX_new(role == Role::Client ? TLS_client_method() : TLS_server_method());
    if (!s.context)
        throw SocketError("TLS: " + openSslError());
    SSL_CTX_set_min_proto_version(s.context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(s.context, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(s.context, kCipherName);
    SSL_CTX_set_options(s.context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(s.context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (role == Role::Client) {
        SSL_CTX_set_psk_use_session_callback(s.context, useKeySession);
    } else {
        SSL_CTX_set_psk_find_session_callback(s.context, findKeySession);
        SSL_CTX_set_num_tickets(s.context, 0);
    }
    s.ssl = SSL_new(s.context);
    if (!s.ssl || !SSL_set_fd(s.ssl, fd))
        throw SocketError("TLS: " + openSslError());
    SSL_set_app_data(s.ssl, &s.key);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

TlsChannel::TlsChannel(int fd, Role role, const StoreKey &key, std::chrono::milliseconds timeout)
    : TlsChannel(fd, role, key)
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const Step step = handshakeStep();
        if (step == Step::Done)
            return;
        if (!waitFor(fd, step == Step::WantRead ? POLLIN : POLLOUT, deadline, timeout.count() <= 0))
            throw SocketTimeout("TLS: o outro lado não completou o início do link seguro");
    }
}

TlsChannel::Step TlsChannel::handshakeStep()
{
    State &s = *m_state;
    ERR_clear_error();
    const int rc = s.role == Role::Client ? SSL_connect(s.ssl) : SSL_accept(s.ssl);
    if (rc == 1)
        return Step::Done;
    const int error = SSL_get_error(s.ssl, rc);
    const int lost = errno;
    if (error == SSL_ERROR_WANT_READ)
        return Step::WantRead;
    if (error == SSL_ERROR_WANT_WRITE)
        return Step::WantWrite;
    const unsigned long code = ERR_peek_error();
    const int cause = ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
    const std::string reason = openSslError();
    // A link cut on the way (reset, closed, the network gone) says nothing
    // about the key: it is a lost link, retried as any other.
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN || cause == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        throw SocketError(std::string("Conexão perdida no início do link seguro: ") +
                          (error == SSL_ERROR_SYSCALL && lost != 0 && lost != EAGAIN
                               ? std::strerror(lost)
                               : "conexão encerrada pelo outro lado"));
    // Only the peer's refusal in the handshake (the alert a store server
    // sends for another key, or for none it shares) or, at the server, a
    // key that does not verify, is the key's fault.
    const bool alert = cause > SSL_AD_REASON_OFFSET && cause < SSL_AD_REASON_OFFSET + 256;
    if (alert || (s.role == Role::Server && cause != 0))
        throw SocketError("Link seguro recusado (chave da loja diferente)" +
                          (reason.empty() ? std::string{} : ": " + reason));
    throw SocketError("Link seguro recusado: o outro lado não fala o protocolo do link seguro" +
                      (reason.empty() ? std::string{} : " (" + reason + ")"));
}

TlsChannel::~TlsChannel() = default;

long TlsChannel::read(char *buffer, std::size_t size, std::chrono::milliseconds timeout, int &error) noexcept
{
    State &s = *m_state;
    error = 0;
    const bool forever = timeout.count() <= 0;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int rc = 0, code = 0;
        {
            std::lock_guard lock{s.mutex};
            ERR_clear_error();
            rc = SSL_read(s.ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            if (rc > 0)
                return rc;
            code = SSL_get_error(s.ssl, rc);
            if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
                ERR_clear_error();
        }
        if (code == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!waitOrFail(s.fd, code, deadline, forever, ECONNRESET, EPROTO, error))
            return -1;
    }
}

int TlsChannel::writeAll(std::string_view bytes, std::chrono::milliseconds timeout, int &error,
                         Clock::time_point whole) noexcept
{
    State &s = *m_state;
    error = 0;
    const bool forever = timeout.count() <= 0 && whole == Clock::time_point::max();
    while (!bytes.empty()) {
        if (whole != Clock::time_point::max() && Clock::now() >= whole) {
            error = EAGAIN;
            return -1;
        }
        int rc = 0, code = 0;
        {
            std::lock_guard lock{s.mutex};
            ERR_clear_error();
            rc = SSL_write(s.ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (rc <= 0) {
                code = SSL_get_error(s.ssl, rc);
                if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
                    ERR_clear_error();
            }
        }
        if (rc > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(rc));
            continue;
        }
        // The time-out counts from the last progress, as for a clear socket,
        // and never past the whole write's deadline.
        auto deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
        deadline = std::min(deadline, whole);
        if (!waitOrFail(s.fd, code, deadline, forever, EPIPE, EPIPE, error))
            return -1;
    }
    return 0;
}

int peekFirstByte(int fd) noexcept
{
    unsigned char first = 0;
    ssize_t n = 0;
    do {
        n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 1)
        return first;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return -1;
    return -2;
}

} // namespace zel::net

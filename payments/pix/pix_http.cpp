/*
 * Carries one HTTPS exchange at a time over a reused libcurl handle, and separately unpacks
 * compressed bodies. A send gathers the client credentials into memory, has OpenSSL try them
 * before any connection, sets every option on the handle anew, and lets two callbacks fill the
 * answer fields while the transfer runs. Failures of files, credentials or transport end as text
 * in SockLastError with a false return, while an HTTP error status still counts as a completed
 * exchange. State kept between sends is the handle with its connections, the cached credential
 * files and a hash of the last accepted credentials. InflatePixBody shares none of this and is not
 * called by the send, so the caller applies it to the body.
 */
#include "payments/pix/pix_http.h"

#include "common/util/text.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include <sys/stat.h>

namespace zel::pix {

namespace {

// libcurl's global setup has to come before the first handle is made; call_once also makes a
// second thread wait until the first has finished it.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // The size test comes first because this form of std::equal reads as many characters from b as
    // a has. The casts matter for bytes above 127: tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// A credential file's bytes, read again only when the file changes (a
/// charge is polled every few seconds with the same files).
struct CachedFile {
    std::string path;
    struct timespec modified {};
    // No file has size -1, so a fresh entry cannot match and the first load reads the file.
    off_t size = -1;
    std::string bytes;

    // Returns false when the file cannot be examined or opened, and then leaves out untouched.
    // Bytes cached earlier are not handed out for a file that has since disappeared.
    bool load(const std::string &file, std::string &out)
    {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0)
            return false;
        if (file != path || info.st_size != size || info.st_mtim.tv_sec != modified.tv_sec
            || info.st_mtim.tv_nsec != modified.tv_nsec) {
            std::ifstream in(file, std::ios::binary);
            if (!in)
                return false;
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            path = file;
            // Size and time come from the stat made before the read. If the file is rewritten in
            // between, the stored values are the old ones, so the next load sees a difference and
            // reads again.
            size = info.st_size;
            modified = info.st_mtim;
        }
        out = bytes;
        return true;
    }
};

const char *typeOf(const std::string &bytes)
{
    // Searches the whole text, since a PEM file may carry descriptive lines before its first
    // marker. readKey and readCertificate use the same test, so the check beforehand and libcurl
    // agree on the format.
    return bytes.find("-----BEGIN") != std::string::npos ? "PEM" : "DER";
}

// What the two callbacks share during one transfer. The pointers lead to the client's own answer
// fields, and overflow lets HTTPMethod tell the size cap apart from other aborted transfers.
struct Answer {
    std::string *body;
    std::vector<std::string> *headers;
    std::string *statusText;
    std::size_t limit;
    bool overflow = false;
};

size_t appendBody(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<Answer *>(userData);
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit. With a limit of 4194304
    // bytes, a body of exactly that size passes and one more byte aborts.
    if (answer->body->size() + bytes > answer->limit) {
        answer->overflow = true;
        return 0;   // aborts the transfer
    }
    answer->body->append(data, bytes);
    return bytes;
}

// libcurl calls this once per header line and aborts the transfer unless the full byte count comes
// back, so the original size is returned even though the line ending was stripped.
size_t appendHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<Answer *>(userData);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim answer's headers are dropped.
        answer->headers->clear();
        // The reason phrase is what follows the second space: in "HTTP/1.1 404 Not Found" the
        // spaces are at 8 and 12, giving "Not Found". A line with no second space, such as
        // "HTTP/1.1 200", gives an empty text.
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        *answer->statusText = second == std::string::npos ? std::string() : line.substr(second + 1);
    } else if (!line.empty()) {
        answer->headers->push_back(line);
    }
    return size * count;
}

struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// windowBits selects the wrapper zlib expects: 16 + MAX_WBITS for gzip, MAX_WBITS for zlib, and a
// negative value for raw deflate as found in zip entries. The output is collected in a local
// string, so out changes only on success.
bool inflateStream(const unsigned char *data, std::size_t size, int windowBits, std::size_t maxOutput,
                   std::string &out)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return false;
    stream.next_in = const_cast<unsigned char *>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::string result;
    unsigned char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        result.append(reinterpret_cast<char *>(buffer), sizeof buffer - stream.avail_out);
        // Checked after every chunk, so a small body that expands enormously is stopped with at
        // most one buffer, 16384 bytes, over the cap. Output of exactly maxOutput bytes is
        // accepted.
        if (result.size() > maxOutput) {
            status = Z_MEM_ERROR;
            break;
        }
        // All input is used and the buffer was not filled, so nothing more can come although the
        // end of the stream was not reached. With a full buffer, output may still be pending and
        // the loop must go round again.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_BUF_ERROR;   // truncated stream
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return false;
    out = std::move(result);
    return true;
}

std::uint32_t le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
// Built byte by byte, so neither alignment nor the host's byte order matters: 50 4B 03 04 gives
// 0x04034B50. The top byte is widened first because shifting it as an int could run into the sign
// bit.
std::uint32_t le32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct P12Free {
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
};

// The BIO reads straight from the string without copying it, so bytes must outlive the BIO and
// stay unchanged.
BIO *memoryBio(const std::string &bytes)
{
    return BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
}

/// Hands OpenSSL the key's password, an empty one when none was given:
/// never the terminal prompt of a library without a callback.
int passwordCallback(char *buffer, int size, int, void *userData)
{
    const auto *password = static_cast<const std::string *>(userData);
    // The buffer belongs to OpenSSL and holds size bytes, so no more than that is copied. The
    // returned length marks the end; no terminator is written.
    const int length = std::min(size, static_cast<int>(password->size()));
    std::memcpy(buffer, password->data(), static_cast<std::size_t>(length));
    return length;
}

// Returns a key the caller must free, or null. Failed attempts can leave entries in OpenSSL's
// error queue, which checkCredentials clears after the call.
EVP_PKEY *readKey(const std::string &bytes, const std::string &password)
{
    std::unique_ptr<BIO, BioFree> bio(memoryBio(bytes));
    // The callback's user data is a non-const pointer, so it gets a local copy instead of the
    // caller's const string.
    std::string copy = password;
    if (bytes.find("-----BEGIN") != std::string::npos)
        return PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, &copy);
    // DER has no marker that tells an encrypted key from a plain one. The encrypted PKCS#8 form is
    // tried first, and the plain forms follow if that fails.
    EVP_PKEY *key = d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passwordCallback, &copy);
    if (key != nullptr)
        return key;
    // The first attempt has consumed the BIO, so the second starts again from the bytes.
    // d2i_AutoPrivateKey advances the pointer it is given, hence a separate variable.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size()));
}

// Reads just the first certificate of a PEM text. In a file with a chain the client's own
// certificate must therefore come first, or the comparison with the private key fails.
X509 *readCertificate(const std::string &bytes)
{
    std::unique_ptr<BIO, BioFree> bio(memoryBio(bytes));
    if (bytes.find("-----BEGIN") != std::string::npos)
        return PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    return d2i_X509_bio(bio.get(), nullptr);
}

/// Why the client's own credentials cannot be used, before any
/// connection; empty when they can. `where` names their file or says they
/// came as contents. No password or key byte is ever in the text.
std::string checkCredentials(const std::string &pfx, const std::string &pfxWhere, const std::string &certificate,
                             const std::string &certificateWhere, const std::string &key, const std::string &keyWhere,
                             const std::string &password)
{
    // The error queue belongs to the thread and is also consulted by later TLS calls, so old
    // entries are dropped before the checks begin.
    ERR_clear_error();
    if (!pfx.empty()) {
        std::unique_ptr<BIO, BioFree> bio(memoryBio(pfx));
        std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
        if (!p12)
            return "Não foi possível ler o certificado PFX " + pfxWhere + ": o arquivo não é um PFX";
        // The MAC tells a wrong password from other problems, which allows a precise message.
        // PKCS#12 files made without a password may encode it as an empty string or as none at
        // all, so an empty password is tried both ways. A file without a MAC goes straight to
        // parsing.
        if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), password.c_str(), -1) != 1
            && !(password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1))
            return "Senha do certificado PFX incorreta: " + pfxWhere;
        EVP_PKEY *pkey = nullptr;
        X509 *cert = nullptr;
        const int parsed = PKCS12_parse(p12.get(), password.c_str(), &pkey, &cert, nullptr);
        // The guards take ownership before the result is tested, so every return below frees
        // whatever was parsed.
        std::unique_ptr<EVP_PKEY, KeyFree> keyGuard(pkey);
        std::unique_ptr<X509, X509Free> certGuard(cert);
        ERR_clear_error();
        if (parsed != 1 || pkey == nullptr || cert == nullptr)
            return "Não foi possível abrir o certificado PFX " + pfxWhere + " (sem chave privada ou certificado)";
        if (X509_check_private_key(cert, pkey) != 1) {
            ERR_clear_error();
            return "A chave privada não corresponde ao certificado no PFX " + pfxWhere;
        }
        return {};
    }
    std::unique_ptr<EVP_PKEY, KeyFree> pkey;
    if (!key.empty()) {
        pkey.reset(readKey(key, password));
        // Needed on success too: a plain DER key is read by the second attempt, after the first
        // has queued its errors.
        ERR_clear_error();
        if (!pkey) {
            // Serves only to choose the message. PEM names encryption in its text, either in the
            // BEGIN line or in a header. DER does not, so a given password is taken as the sign;
            // an encrypted DER key without a password gets the general message.
            const bool encrypted = key.find("ENCRYPTED") != std::string::npos
                                   || (key.find("-----BEGIN") == std::string::npos && !password.empty());
            if (encrypted)
                return (password.empty() ? "Chave privada protegida por senha, e nenhuma senha informada: "
                                         : "Senha da chave privada incorreta: ")
                       + keyWhere;
            return "Não foi possível abrir a chave privada " + keyWhere;
        }
    }
    std::unique_ptr<X509, X509Free> cert;
    if (!certificate.empty()) {
        cert.reset(readCertificate(certificate));
        ERR_clear_error();
        if (!cert)
            return "Não foi possível abrir o certificado " + certificateWhere;
    }
    // The pair is compared only when both were given. A certificate or a key on its own passes if
    // it can be read.
    if (cert && pkey && X509_check_private_key(cert.get(), pkey.get()) != 1) {
        ERR_clear_error();
        return "A chave privada " + keyWhere + " não corresponde ao certificado " + certificateWhere;
    }
    return {};
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

/// The transport's failure in the operator's words, the library's own
/// text after it. `clientCertificate`: one was presented; a server that
/// refuses it under TLS 1.3 does so after the client's side of the
/// handshake, so the client may see only the connection go.
std::string describeFailure(CURLcode code, const std::string &detail, bool clientCertificate)
{
    std::string cause;
    std::string lowered = detail;
    // Only the copy used for matching is lowered; the message shows the library's text as it came.
    for (char &c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The order of the tests matters. A TLS alert proves that the certificate was refused, so it
    // is looked for before the codes of a lost connection. CURLE_RECV_ERROR with "alert
    // certificate required" reports a refusal; with "connection reset" and a client certificate it
    // reports a refusal or a closed connection; without a certificate it falls through to the
    // general text.
    if (code == CURLE_PEER_FAILED_VERIFICATION && (contains(lowered, "subject name") || contains(lowered, "host name")
                                                   || contains(lowered, "hostname")))
        cause = "O nome do servidor do banco não confere com o certificado dele";
    else if (code == CURLE_PEER_FAILED_VERIFICATION)
        cause = "O certificado do servidor do banco não é de uma autoridade confiável";
    else if (contains(lowered, "alert unknown ca") || contains(lowered, "alert bad certificate")
             || contains(lowered, "alert certificate required") || contains(lowered, "alert certificate unknown")
             || contains(lowered, "alert unsupported certificate") || contains(lowered, "alert access denied")
             || contains(lowered, "alert certificate expired") || contains(lowered, "alert certificate revoked"))
        cause = "O banco recusou o certificado do cliente";
    else if (clientCertificate
             && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING
                 || contains(lowered, "unexpected eof") || contains(lowered, "connection reset")
                 || contains(lowered, "getpeername") || contains(lowered, "connection was reset")))
        cause = "O banco recusou o certificado do cliente ou encerrou a conexão";
    else if (code == CURLE_SSL_CERTPROBLEM)
        cause = "Não foi possível usar o certificado do cliente";
    else if (code == CURLE_SSL_CACERT_BADFILE)
        cause = "Não foi possível ler as autoridades confiáveis (CAFile)";
    else if (code == CURLE_OPERATION_TIMEDOUT)
        cause = "O banco não respondeu no tempo";
    else if (code == CURLE_COULDNT_RESOLVE_HOST)
        cause = "Servidor do banco não encontrado";
    else if (code == CURLE_COULDNT_CONNECT)
        cause = "Não foi possível conectar ao servidor do banco";
    else if (code == CURLE_SSL_CONNECT_ERROR)
        cause = "Falha na conexão segura com o banco";
    else
        cause = "Falha na comunicação com o banco";
    return detail.empty() ? cause : cause + " (" + detail + ")";
}

} // namespace

// Goes by the leading bytes alone, with no look at any header. Unless the result is Inflated, out
// keeps its old content.
InflateResult InflatePixBody(const std::string &body, std::size_t maxOutput, std::string &out)
{
    const auto result = [](bool ok) { return ok ? InflateResult::Inflated : InflateResult::Failed; };
    const auto *data = reinterpret_cast<const unsigned char *>(body.data());
    const std::size_t size = body.size();
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B)
        return result(inflateStream(data, size, 16 + MAX_WBITS, maxOutput, out));
    // A zlib header has 8 in the low half of its first byte, at most 7 in the high half, and both
    // bytes read as one number divide by 31: 78 9C is 30876, or 31 times 996. A JSON object starts
    // with 7B, whose low half is 11, so it is not mistaken for one.
    if (size >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 && ((data[0] << 8) | data[1]) % 31 == 0)
        return result(inflateStream(data, size, MAX_WBITS, maxOutput, out));
    // The fixed part of a zip entry's header is 30 bytes, so this size test covers every field
    // read below.
    if (size >= 30 && le32(data) == 0x04034B50) {
        const std::uint32_t method = le16(data + 8);
        const std::uint32_t compressed = le32(data + 18);
        // The entry's name and extra field follow the fixed part, and their lengths vary. A 9-byte
        // name without an extra field puts the data at 39.
        const std::size_t offset = 30 + le16(data + 26) + le16(data + 28);
        if (offset > size)
            return InflateResult::Failed;
        const std::size_t available = size - offset;
        // The size field may be zero when the writer put the size after the data. All remaining
        // bytes are then passed on, and inflate stops by itself where the deflate stream ends.
        const std::size_t length = compressed != 0 && compressed <= available ? compressed : available;
        if (method == 0) {
            if (length > maxOutput)
                return InflateResult::Failed;
            out.assign(body, offset, length);
            return InflateResult::Inflated;
        }
        if (method == 8)
            return result(inflateStream(data + offset, length, -MAX_WBITS, maxOutput, out));
        // Another compression method counts as a failure and not as NotCompressed, so a zip is not
        // reported as a plain body.
        return InflateResult::Failed;
    }
    return InflateResult::NotCompressed;
}

// Keeps libcurl types out of the header. A libcurl handle must not be used by two threads at once,
// so the same holds for a client's sends.
struct PixHttpClient::Impl {
    CURL *curl = nullptr;
    CachedFile pfx, certificate, key;
    std::size_t checkedCredentials = 0;   // hash of the last credentials found usable
};

PixHttpClient::PixHttpClient() : m_impl(std::make_unique<Impl>())
{
    initCurlOnce();
    // This can yield null. The constructor does not report it; HTTPMethod does, on each send.
    m_impl->curl = curl_easy_init();
}

// Defined here because unique_ptr needs the complete Impl to destroy it. Cleaning up the handle
// also closes the connections it kept.
PixHttpClient::~PixHttpClient()
{
    if (m_impl->curl != nullptr)
        curl_easy_cleanup(m_impl->curl);
}

// Protocol, proxy, time-outs, CAFile, Tls and the size cap stay as they were, and so do the cached
// credential files.
void PixHttpClient::Clear()
{
    Headers.clear();
    Document.clear();
    MimeType.clear();
    UserName.clear();
    Password.clear();
    ResultCode = 0;
    ResultString.clear();
    ResponseHeaders.clear();
    Response.clear();
    SockLastError.clear();
}

std::string PixHttpClient::ResponseHeader(const std::string &name) const
{
    for (const std::string &line : ResponseHeaders) {
        const auto colon = line.find(':');
        // Splits at the first colon only, so a URL in the value keeps its own. A missing header
        // and one with an empty value both give an empty string.
        if (colon != std::string::npos && equalsNoCase(Trim(line.substr(0, colon)), name))
            return Trim(line.substr(colon + 1));
    }
    return {};
}

// True means that an answer arrived, whatever its status, so callers must still look at
// ResultCode. A 500 sent by the server returns true with SockLastError empty; a failed exchange
// returns false with the reason there.
bool PixHttpClient::HTTPMethod(const std::string &method, const std::string &url)
{
    // Set before anything can fail, so the early returns below already carry the failure code.
    ResultCode = 500;
    ResultString.clear();
    ResponseHeaders.clear();
    Response.clear();
    SockLastError.clear();
    CURL *h = m_impl->curl;
    if (h == nullptr) {
        SockLastError = "Erro ao iniciar a biblioteca HTTP";
        return false;
    }
    // Forgets the options of the previous request but keeps open connections and TLS sessions.
    // Every option a request depends on must therefore be set again below.
    curl_easy_reset(h);

    // Credentials in memory only: files are read, contents passed as blobs.
    std::string pfx = Tls.pfx, certificate = Tls.certificate, key = Tls.privateKey;
    // Contents win over a file name, and a PFX wins over a separate certificate and key, whose
    // files are then not even read.
    if (pfx.empty() && !Tls.pfxFile.empty() && !m_impl->pfx.load(Tls.pfxFile, pfx)) {
        SockLastError = "Arquivo PFX não encontrado: " + Tls.pfxFile;
        return false;
    }
    if (pfx.empty()) {
        if (certificate.empty() && !Tls.certificateFile.empty() && !m_impl->certificate.load(Tls.certificateFile, certificate)) {
            SockLastError = "Arquivo de certificado não encontrado: " + Tls.certificateFile;
            return false;
        }
        if (key.empty() && !Tls.privateKeyFile.empty() && !m_impl->key.load(Tls.privateKeyFile, key)) {
            SockLastError = "Arquivo de chave privada não encontrado: " + Tls.privateKeyFile;
            return false;
        }
    }

    // A key or PFX that cannot be opened is said here, naming its file:
    // the TLS layer would only say that the handshake failed.
    const auto where = [](const std::string &file) { return file.empty() ? std::string("(conteúdo)") : file; };
    if (!pfx.empty() || !certificate.empty() || !key.empty()) {
        // The zero bytes mark where one part ends, so moving bytes from one credential to the next
        // changes the hashed text.
        const std::size_t hash =
            std::hash<std::string>{}(pfx + '\0' + certificate + '\0' + key + '\0' + Tls.password);
        // Repeated sends with the same credentials skip the parsing. Only accepted credentials are
        // remembered, so bad ones are checked and reported on every send.
        if (hash != m_impl->checkedCredentials) {
            const std::string problem = pfx.empty()
                                            ? checkCredentials({}, {}, certificate, where(Tls.certificateFile), key,
                                                               where(Tls.privateKeyFile), Tls.password)
                                            : checkCredentials(pfx, where(Tls.pfxFile), {}, {}, {}, {}, Tls.password);
            if (!problem.empty()) {
                SockLastError = problem;
                ResultString = problem;
                return false;
            }
            m_impl->checkedCredentials = hash;
        }
    }

    curl_slist *raw = nullptr;
    for (const std::string &line : Headers)
        raw = curl_slist_append(raw, line.c_str());
    // Document is ignored for GET and HEAD, so no content type is announced for them either.
    const bool sendsBody = method != "GET" && method != "HEAD";
    if (sendsBody && !MimeType.empty())
        raw = curl_slist_append(raw, ("Content-Type: " + MimeType).c_str());
    // A name with nothing after the colon removes that header. Otherwise libcurl may announce a
    // larger body with "Expect: 100-continue" and wait for the server before sending it.
    raw = curl_slist_append(raw, "Expect:");
    // libcurl does not copy the list, so the guard has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headerGuard(raw);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Any value other than "1.0" means 1.1. HTTP/2 is not negotiated, and its answers would carry
    // no reason phrase for ResultString.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, Protocol == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw);
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // The explicit size lets a body contain zero bytes and lets an empty one go out with
        // length 0. The data is not copied, so Document must not change during the transfer. These
        // options imply POST; for other methods only the verb is replaced and the body stays.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Document.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, Document.data());
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!UserName.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, UserName.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
    }
    // A TimeoutMs of 30000 limits both connecting and the whole exchange to 30 seconds. With 0,
    // the defaults allow 15 seconds to connect within a total of 90.
    const long timeout = TimeoutMs > 0 ? TimeoutMs : DefaultTotalTimeoutMs;
    const long connectTimeout = TimeoutMs > 0 ? TimeoutMs : DefaultConnectTimeoutMs;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, CAFile.c_str());

    curl_blob certBlob{}, keyBlob{};
    if (!pfx.empty()) {
        // Not copied: libcurl reads from the local strings, which must stay unchanged until the
        // transfer ends. The private key comes out of the same PFX, so no key option is set in
        // this branch.
        certBlob = {pfx.data(), pfx.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &certBlob);
        curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "P12");
    } else {
        if (!certificate.empty()) {
            certBlob = {certificate.data(), certificate.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &certBlob);
            curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, typeOf(certificate));
        }
        if (!key.empty()) {
            keyBlob = {key.data(), key.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &keyBlob);
            curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, typeOf(key));
        }
    }
    // Always a password, an empty one when none was given: without one the
    // TLS library falls back on its terminal prompt for an encrypted key.
    if (!pfx.empty() || !key.empty())
        curl_easy_setopt(h, CURLOPT_KEYPASSWD, Tls.password.c_str());

    const std::string proxy = ProxyPort.empty() ? ProxyHost : ProxyHost + ":" + ProxyPort;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());   // "" also ignores proxies of the environment
    if (!ProxyHost.empty() && !ProxyUser.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, ProxyPass.c_str());
    }

    // The callbacks write directly into the members, so after a failed transfer Response may hold
    // part of a body.
    Answer answer{&Response, &ResponseHeaders, &ResultString, MaxAnswerBytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);

    const CURLcode code = curl_easy_perform(h);
    // The blobs point into locals: no later transfer may see them.
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, nullptr);
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, nullptr);
    if (code != CURLE_OK) {
        ResultCode = 500;
        // The cap is tested first because libcurl sees it merely as a failed write, and its own
        // text would not mention the size.
        SockLastError = answer.overflow ? "Resposta excede o tamanho máximo"
                                        : describeFailure(code,
                                                          errorBuffer[0] != '\0' ? errorBuffer
                                                                                  : curl_easy_strerror(code),
                                                          !pfx.empty() || !certificate.empty());
        ResultString = SockLastError;
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ResultCode = static_cast<int>(status);
    return true;
}

} // namespace zel::pix

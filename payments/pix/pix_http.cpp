#include "payments/pix/pix_http.h"

#include "common/util/text.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <sys/stat.h>

namespace zel::pix {

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// A credential file's bytes, read again only when the file changes (a
/// charge is polled every few seconds with the same files).
struct CachedFile {
    std::string path;
    struct timespec modified {};
    off_t size = -1;
    std::string bytes;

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
            size = info.st_size;
            modified = info.st_mtim;
        }
        out = bytes;
        return true;
    }
};

const char *typeOf(const std::string &bytes)
{
    return bytes.find("-----BEGIN") != std::string::npos ? "PEM" : "DER";
}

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
    if (answer->body->size() + bytes > answer->limit) {
        answer->overflow = true;
        return 0;   // aborts the transfer
    }
    answer->body->append(data, bytes);
    return bytes;
}

size_t appendHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *answer = static_cast<Answer *>(userData);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim answer's headers are dropped.
        answer->headers->clear();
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
        if (result.size() > maxOutput) {
            status = Z_MEM_ERROR;
            break;
        }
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
std::uint32_t le32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

} // namespace

InflateResult InflatePixBody(const std::string &body, std::size_t maxOutput, std::string &out)
{
    const auto result = [](bool ok) { return ok ? InflateResult::Inflated : InflateResult::Failed; };
    const auto *data = reinterpret_cast<const unsigned char *>(body.data());
    const std::size_t size = body.size();
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B)
        return result(inflateStream(data, size, 16 + MAX_WBITS, maxOutput, out));
    if (size >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 && ((data[0] << 8) | data[1]) % 31 == 0)
        return result(inflateStream(data, size, MAX_WBITS, maxOutput, out));
    if (size >= 30 && le32(data) == 0x04034B50) {
        const std::uint32_t method = le16(data + 8);
        const std::uint32_t compressed = le32(data + 18);
        const std::size_t offset = 30 + le16(data + 26) + le16(data + 28);
        if (offset > size)
            return InflateResult::Failed;
        const std::size_t available = size - offset;
        const std::size_t length = compressed != 0 && compressed <= available ? compressed : available;
        if (method == 0) {
            if (length > maxOutput)
                return InflateResult::Failed;
            out.assign(body, offset, length);
            return InflateResult::Inflated;
        }
        if (method == 8)
            return result(inflateStream(data + offset, length, -MAX_WBITS, maxOutput, out));
        return InflateResult::Failed;
    }
    return InflateResult::NotCompressed;
}

struct PixHttpClient::Impl {
    CURL *curl = nullptr;
    CachedFile pfx, certificate, key;
};

PixHttpClient::PixHttpClient() : m_impl(std::make_unique<Impl>())
{
    initCurlOnce();
    m_impl->curl = curl_easy_init();
}

PixHttpClient::~PixHttpClient()
{
    if (m_impl->curl != nullptr)
        curl_easy_cleanup(m_impl->curl);
}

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
        if (colon != std::string::npos && equalsNoCase(Trim(line.substr(0, colon)), name))
            return Trim(line.substr(colon + 1));
    }
    return {};
}

bool PixHttpClient::HTTPMethod(const std::string &method, const std::string &url)
{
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
    curl_easy_reset(h);

    // Credentials in memory only: files are read, contents passed as blobs.
    std::string pfx = Tls.pfx, certificate = Tls.certificate, key = Tls.privateKey;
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

    curl_slist *raw = nullptr;
    for (const std::string &line : Headers)
        raw = curl_slist_append(raw, line.c_str());
    const bool sendsBody = method != "GET" && method != "HEAD";
    if (sendsBody && !MimeType.empty())
        raw = curl_slist_append(raw, ("Content-Type: " + MimeType).c_str());
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> headerGuard(raw);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, Protocol == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw);
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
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
    if (!Tls.password.empty() && (!pfx.empty() || !key.empty()))
        curl_easy_setopt(h, CURLOPT_KEYPASSWD, Tls.password.c_str());

    const std::string proxy = ProxyPort.empty() ? ProxyHost : ProxyHost + ":" + ProxyPort;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());   // "" also ignores proxies of the environment
    if (!ProxyHost.empty() && !ProxyUser.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, ProxyUser.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, ProxyPass.c_str());
    }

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
        SockLastError = answer.overflow ? "Resposta excede o tamanho máximo"
                                        : std::string(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
        ResultString = SockLastError;
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ResultCode = static_cast<int>(status);
    return true;
}

} // namespace zel::pix

/*
 * Encrypts and decrypts secret column values with AES-256-GCM, using a key held in a file named
 * after the database. A stored value is a prefix followed by the base64 of nonce, ciphertext and
 * tag, and the column name is authenticated with it. Both directions get the key from key(), which
 * on first use checks the folder, reads and validates the file and caches the result under a
 * mutex. Only encryption may create a missing key file. Failures detected here are thrown as
 * SecretKeyError.
 */
#include "common/entities/secret_cipher.h"

#include "common/app/group_share.h"
#include "common/util/write_all.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::entities {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyHeader = "ZELKEY1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// A file written by makeKeyFile has 53 bytes: the 8-character header, 44 base64 characters for the
// 32 key bytes and a newline. The limit leaves room and still bounds what readKeyFile allocates.
constexpr std::size_t kMaxKeyFileSize = 256;

// Being noreturn, it can end a switch case or a branch without a break or return after it. An
// error of 0 leaves out the system's error text.
[[noreturn]] void fail(const std::string &what, const fs::path &path, int error = 0)
{
    std::string message = what + " " + path.string();
    if (error)
        message += std::string{": "} + std::strerror(error);
    throw SecretKeyError(message);
}

std::string base64Encode(const std::uint8_t *data, std::size_t size)
{
    // Each started group of 3 bytes takes 4 characters, so 32 bytes give 44. EVP_EncodeBlock also
    // writes a closing NUL, which falls on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Strict decoding: standard alphabet, "=" padding only at the end, whole
// groups of four; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // An "=" may stand only in the last two places, and the next branch refuses any other
            // character after it, so "AB=C" is rejected.
            if (i + 2 < text.size())
                return std::nullopt;
            ++padding;
        } else if (padding || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. A 44-character key with one "=" decodes to 33
    // bytes, and removing the padding leaves 32.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// How the folder of the key file may be shared: by nobody, or with the
// folder's own group (a store's accounts sharing DADOS, 02770).
struct KeyFolder {
    bool groupShared = false;
    // Has a meaning only when groupShared is true.
    gid_t group = 0;
};

// The folder that holds the key must be a real folder that only its owner
// (us, or root) can write, or its owner and the folder's group with nothing
// for others: anyone else could swap the key file.
KeyFolder checkFolder(const fs::path &keyFile)
{
    fs::path folder = keyFile.parent_path();
    // A bare file name has an empty parent path, which stat cannot inspect, so the current folder
    // is checked instead.
    if (folder.empty())
        folder = ".";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        fail("cannot inspect the folder of the key file", folder, errno);
    if (!S_ISDIR(st.st_mode))
        fail("the folder of the key file is not a folder:", folder);
    if (st.st_mode & S_IWOTH)
        fail("the folder of the key file is writable by others:", folder);
    KeyFolder shared;
    if (st.st_mode & S_IWGRP) {
        // Once the group may write, even read or search rights for others are refused: 02770
        // passes and 02775 fails. A 0755 folder never gets here and counts as not shared.
        if (st.st_mode & S_IRWXO)
            fail("the folder of the key file is shared with its group but open to others (it must be 02770):",
                 folder);
        shared.groupShared = true;
        shared.group = st.st_gid;
    }
    // A folder owned by a third account is accepted only when it is group-shared and this process
    // belongs to that group.
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && !(shared.groupShared && InGroup(shared.group)))
        fail("the folder of the key file belongs to another user:", folder);
    return shared;
}

// Reads and checks the key file; nullopt when it does not exist.
std::optional<std::array<std::uint8_t, kKeySize>> readKeyFile(const fs::path &file, const KeyFolder &folder)
{
    // Only ENOENT means "no key yet" and lets the caller create one. A symbolic link, refused by
    // O_NOFOLLOW, or a permission error must throw instead, so that it is not mistaken for a
    // missing key.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("cannot open the key file", file, errno);
    }
    // Closes the descriptor on every way out, including the exceptions thrown by fail().
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Inspecting the open descriptor, not the path, ensures that the file checked is the file read
    // below.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail("cannot inspect the key file", file, errno);
    if (!S_ISREG(st.st_mode))
        fail("the key file is not a plain file:", file);
    // In a folder shared with its group the key is the group's to read
    // (0640, the folder's group), as the database is the group's to write.
    bool groupsKey = false;
    const std::optional<gid_t> group = folder.groupShared ? std::optional<gid_t>{folder.group} : std::nullopt;
    switch (CheckKeyFile(fd, st, group, &groupsKey)) {
    case KeyFileState::AnotherAccounts:
        fail("the key file belongs to another user:", file);
    case KeyFileState::OthersMayRead:
        fail(groupsKey ? "the key file may be read by other users (in a folder shared with its group it must be "
                         "readable by its owner and that group only, mode 0640):"
                       : "the key file may be read by other users (it must be readable by its owner only, mode 0600):",
             file);
    case KeyFileState::Fine:
    case KeyFileState::MadeGroups:
        break;
    }
    if (st.st_size <= 0 || static_cast<std::size_t>(st.st_size) > kMaxKeyFileSize)
        fail("the key file is not a key file of the secret columns:", file);

    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // read() may deliver less than asked, so it repeats until the size seen by fstat is reached. A
    // return of 0 means the file became shorter meanwhile, and it fails without an error text.
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot read the key file", file, n < 0 ? errno : 0);
        done += static_cast<std::size_t>(n);
    }
    // The newline added by makeKeyFile has to go first: 45 characters are no whole number of
    // base64 groups and would be refused.
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.pop_back();
    std::optional<std::vector<std::uint8_t>> raw;
    if (content.starts_with(kKeyHeader))
        raw = base64Decode(std::string_view{content}.substr(kKeyHeader.size()));
    OPENSSL_cleanse(content.data(), content.size());
    if (!raw || raw->size() != kKeySize) {
        if (raw)
            OPENSSL_cleanse(raw->data(), raw->size());
        fail("the key file is not a key file of the secret columns:", file);
    }
    std::array<std::uint8_t, kKeySize> key{};
    std::memcpy(key.data(), raw->data(), kKeySize);
    OPENSSL_cleanse(raw->data(), raw->size());
    return key;
}

// Writes a new key under a unique temporary name and links it into place:
// when another program made the key meanwhile, its key stays and ours is
// dropped.
void makeKeyFile(const fs::path &file, const KeyFolder &folder)
{
    std::array<std::uint8_t, kKeySize> key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        fail("cannot draw a random key for", file);
    std::string content = std::string{kKeyHeader} + base64Encode(key.data(), key.size()) + "\n";
    OPENSSL_cleanse(key.data(), key.size());

    static std::atomic<unsigned> counter{0};
    fs::path temp = file;
    // The process id separates programs and the counter separates calls within one. The name stays
    // in the key's folder because link() cannot cross file systems.
    temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // Created as 0600; any group right comes from fchmod only after fchown has set the group, so
    // no other group can read the key in between.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        OPENSSL_cleanse(content.data(), content.size());
        fail("cannot create the key file", temp, errno);
    }
    // The folder's group is the new file's (set-group folder) or made so.
    bool ok = (!folder.groupShared || ::fchown(fd, static_cast<uid_t>(-1), folder.group) == 0) &&
              ::fchmod(fd, KeyFileMode(folder.groupShared)) == 0 && WriteAll(fd, content);
    const int error = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    OPENSSL_cleanse(content.data(), content.size());
    if (!ok) {
        ::unlink(temp.c_str());
        fail("cannot write the key file", temp, error);
    }
    // link() refuses an existing name where rename() would replace it. EEXIST is no failure,
    // because key() reads the file again and takes the key that is there.
    const int linked = ::link(temp.c_str(), file.c_str());
    // Saved at once, since the unlink that follows may change errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && linkError != EEXIST)
        fail("cannot put the key file in place", file, linkError);
}

} // namespace

// Only keeps the path. The file is not looked at until a value needs the key, so a problem with it
// shows on the first such Encrypt or Decrypt.
SecretCipher::SecretCipher(fs::path keyFile) : m_keyFile(std::move(keyFile)) {}

SecretCipher::~SecretCipher()
{
    if (m_key)
        OPENSSL_cleanse(m_key->data(), m_key->size());
}

fs::path SecretCipher::KeyFileFor(const fs::path &databaseFile)
{
    fs::path file = databaseFile;
    // Appends to the whole name and keeps the extension: store.db becomes store.db.key.
    file += ".key";
    return file;
}

bool SecretCipher::IsEncrypted(std::string_view stored) { return stored.starts_with(kPrefix); }

// The returned reference points into the cached m_key and is used after the lock is released; that
// works because the methods here set m_key once and then leave it until destruction. A key file
// changed on disk later is not noticed by this object.
const SecretCipher::Key &SecretCipher::key(bool create) const
{
    std::lock_guard lock(m_mutex);
    if (m_key)
        return *m_key;
    const KeyFolder folder = checkFolder(m_keyFile);
    std::optional<Key> loaded = readKeyFile(m_keyFile, folder);
    if (!loaded && create) {
        makeKeyFile(m_keyFile, folder);
        // Read back rather than taken from memory, so that a key placed first by another program
        // is the one used, after the same checks.
        loaded = readKeyFile(m_keyFile, folder);
    }
    if (!loaded)
        fail("the key file of the secret columns is missing:", m_keyFile);
    m_key = *loaded;
    OPENSSL_cleanse(loaded->data(), loaded->size());
    return *m_key;
}

std::string SecretCipher::Encrypt(std::string_view clear, std::string_view column) const
{
    // An empty value stays empty and neither needs nor creates a key file.
    if (clear.empty())
        return {};
    const Key &k = key(true);

    // A 10-byte secret takes 12 + 10 + 16 = 38 bytes, stored as 52 base64 characters after the
    // prefix.
    std::vector<std::uint8_t> out(kNonceSize + clear.size() + kTagSize);
    // A nonce must not repeat under one key in GCM, so each call draws a new one, and equal
    // secrets give different stored texts.
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1)
        throw SecretKeyError("cannot draw a random nonce for " + std::string{column});
    CipherContext ctx{EVP_CIPHER_CTX_new()};
    int n = 0;
    int final = 0;
    // The order matters: the nonce length is set before the key and nonce, the column name goes in
    // with no output buffer before the text, and the tag exists only after the final call. Since
    // the column name is authenticated, a value copied to another column does not decrypt there.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char *>(column.data()),
                          static_cast<int>(column.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &n,
                          reinterpret_cast<const unsigned char *>(clear.data()), static_cast<int>(clear.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + n, &final) == 1 &&
        static_cast<std::size_t>(n + final) == clear.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + clear.size()) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        throw SecretKeyError("cannot encrypt the secret column " + std::string{column});
    }
    return std::string{kPrefix} + base64Encode(out.data(), out.size());
}

std::string SecretCipher::Decrypt(std::string_view stored, std::string_view column) const
{
    // Text without the prefix is returned unchanged, without needing the key.
    if (!IsEncrypted(stored))
        return std::string{stored};
    std::optional<std::vector<std::uint8_t>> raw = base64Decode(stored.substr(kPrefix.size()));
    // At least 28 bytes are needed for nonce and tag; without this test the subtraction below
    // would wrap around to a huge size.
    if (!raw || raw->size() < kNonceSize + kTagSize)
        throw SecretKeyError("the stored value of the secret column " + std::string{column} + " is damaged");
    // Never creates a key: a new one could not open a value encrypted earlier.
    const Key &k = key(false);

    const std::size_t size = raw->size() - kNonceSize - kTagSize;
    std::string clear(size, '\0');
    CipherContext ctx{EVP_CIPHER_CTX_new()};
    int n = 0;
    int final = 0;
    // Mirrors the steps of Encrypt, with the tag supplied before the final call, which does the
    // verification. Until that call succeeds, the bytes in clear are unverified, so on failure
    // they are wiped and not returned.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), raw->data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char *>(column.data()),
                          static_cast<int>(column.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()), &n, raw->data() + kNonceSize,
                          static_cast<int>(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            raw->data() + kNonceSize + size) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()) + n, &final) == 1;
    if (!ok) {
        OPENSSL_cleanse(clear.data(), clear.size());
        throw SecretKeyError("the secret column " + std::string{column} + " does not decrypt with the key file " +
                             m_keyFile.string() + " (another database's key, or a damaged value)");
    }
    return clear;
}

} // namespace zel::entities

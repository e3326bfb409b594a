#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Encryption at rest of the secret columns of the checkout database (the
// certificate and its password, the CSC, the PIX and payment-terminal
// credentials).
namespace zel::entities {

/// The key file is missing, unsafe or not a key file, or a stored value
/// does not decrypt with it. The message names the file and, for a value,
/// the column; it never carries the value.
class SecretKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// AES-256-GCM over one value at a time. A stored value is the text
/// "ZENC1:" followed by the Base64 of nonce (12 bytes), ciphertext and tag
/// (16 bytes); the column's name ("TABLE.COLUMN") is bound to it as
/// associated data, so a value moved to another column does not decrypt.
/// A value without the prefix was stored before encryption and reads as it
/// is; the next write encrypts it.
///
/// The key is 32 random bytes kept in a key file beside the database,
/// readable only by its owner (0600) in a folder that only its owner can
/// write, or, in a folder shared with its own group and closed to others
/// (02770, two accounts of a store on one database), readable by its owner
/// and that group (0640); it is made on the first encryption (by whichever program gets
/// there first) and read once, then kept in memory. Safe to share between
/// threads.
class SecretCipher {
public:
    static constexpr std::string_view kPrefix = "ZENC1:";

    explicit SecretCipher(std::filesystem::path keyFile);
    ~SecretCipher();
    SecretCipher(const SecretCipher &) = delete;
    SecretCipher &operator=(const SecretCipher &) = delete;

    /// The key file of a database file: its name with ".key" appended
    /// ("DADOS/ZELOFF.FDB" -> "DADOS/ZELOFF.FDB.key").
    static std::filesystem::path KeyFileFor(const std::filesystem::path &databaseFile);

    const std::filesystem::path &KeyFile() const noexcept { return m_keyFile; }

    /// True for a value stored encrypted (it starts with the prefix).
    static bool IsEncrypted(std::string_view stored);

    /// The stored form of a clear value (bytes or text); an empty value
    /// stays empty (it is stored as NULL). Makes the key file when missing.
    /// Throws SecretKeyError when the key file cannot be made or is unsafe.
    std::string Encrypt(std::string_view clear, std::string_view column) const;
    /// The clear value of a stored one; a value without the prefix is
    /// answered unchanged. Throws SecretKeyError when the key file is
    /// missing or unsafe, or the value does not decrypt with it.
    std::string Decrypt(std::string_view stored, std::string_view column) const;

private:
    using Key = std::array<std::uint8_t, 32>;
    const Key &key(bool create) const;

    std::filesystem::path m_keyFile;
    mutable std::mutex m_mutex;
    mutable std::optional<Key> m_key;
};

} // namespace zel::entities

#pragma once

#include "common/entities/secret_cipher.h"
#include "common/persist/secret_codec.h"

#include "common/meta/class_meta.h"

#include <filesystem>
#include <string>
#include <vector>

// The secret columns of the checkout database go through SecretCipher on
// their way to and from the rows: the persistence calls this codec for the
// fields declared meta::Secret.
namespace zel::entities {

class SecretColumnCodec : public persist::SecretCodec {
public:
    explicit SecretColumnCodec(std::filesystem::path keyFile) : m_cipher(std::move(keyFile)) {}

    const SecretCipher &Cipher() const noexcept { return m_cipher; }

    std::string EncodeText(const persist::SecretColumn &column, const std::string &plain) const override;
    std::string DecodeText(const persist::SecretColumn &column, const std::string &stored) const override;
    TBytes EncodeBytes(const persist::SecretColumn &column, const TBytes &plain) const override;
    TBytes DecodeBytes(const persist::SecretColumn &column, const TBytes &stored) const override;

private:
    SecretCipher m_cipher;
};

/// Stores the secret columns of a checkout database encrypted, with the key
/// file beside it (SecretCipher::KeyFileFor). `database` names the database
/// as db::ConnectionParams::database does (an embedded file path); every
/// connection to it, clones included, then encrypts and decrypts. Programs
/// call it once after choosing their checkout database.
void EnableSecretEncryption(const std::string &database);
/// The same with the key file given.
void EnableSecretEncryption(const std::string &database, const std::filesystem::path &keyFile);

/// The fields of `classe` that a load over a clear link carries empty, and
/// that the checkout never takes from a clear link (it keeps its own): those
/// marked meta::Secret (the branch's certificate and its password, the CSC,
/// the payment terminal's login, key and password, the PIX credentials) and
/// the users' password digests, which stay in clear at rest. The store
/// server and the sync agent both go by this list.
std::vector<const meta::FieldMeta *> FieldsOnlyOverTheSecureLink(const meta::ClassMeta &classe);

} // namespace zel::entities

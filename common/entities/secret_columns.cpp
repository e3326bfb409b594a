/*
 * Encrypts and decrypts secret column values through one SecretCipher, and picks the fields that
 * may travel only over a secure link. Each codec method first builds the column's full name,
 * because the cipher binds it to the value. EnableSecretEncryption registers a codec for one
 * database with the persistence layer, which then calls it for the rows.
 */
#include "common/entities/secret_columns.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

namespace zel::entities {

namespace {

// The name is part of what authenticates a stored value, so encoding and decoding must build it
// alike; changing its form would make values already stored unreadable.
std::string columnName(const persist::SecretColumn &column)
{
    std::string name{column.table};
    name += '.';
    name += column.column;
    return name;
}

// A view into the caller's bytes, not a copy: it must not outlive them.
std::string_view asText(const TBytes &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

TBytes asBytes(const std::string &text) { return TBytes(text.begin(), text.end()); }

} // namespace

std::string SecretColumnCodec::EncodeText(const persist::SecretColumn &column, const std::string &plain) const
{
    return m_cipher.Encrypt(plain, columnName(column));
}

std::string SecretColumnCodec::DecodeText(const persist::SecretColumn &column, const std::string &stored) const
{
    return m_cipher.Decrypt(stored, columnName(column));
}

TBytes SecretColumnCodec::EncodeBytes(const persist::SecretColumn &column, const TBytes &plain) const
{
    return asBytes(m_cipher.Encrypt(asText(plain), columnName(column)));
}

TBytes SecretColumnCodec::DecodeBytes(const persist::SecretColumn &column, const TBytes &stored) const
{
    return asBytes(m_cipher.Decrypt(asText(stored), columnName(column)));
}

void EnableSecretEncryption(const std::string &database)
{
    EnableSecretEncryption(database, SecretCipher::KeyFileFor(database));
}

void EnableSecretEncryption(const std::string &database, const std::filesystem::path &keyFile)
{
    persist::SetSecretCodec(database, std::make_shared<SecretColumnCodec>(keyFile));
}

std::vector<const meta::FieldMeta *> FieldsOnlyOverTheSecureLink(const meta::ClassMeta &classe)
{
    // Credentials kept in clear at rest, yet never to travel in clear: the
    // users' password digests (the login compares them in SQL).
    static constexpr std::string_view kCredenciais[] = {"USUARIO.SENHA"};
    std::vector<const meta::FieldMeta *> fields;
    for (const meta::FieldMeta &field : classe.Fields()) {
        // The match with the list above is exact, letter case included.
        const std::string nome = classe.Table() + "." + field.column;
        if (field.Has(meta::TMemberType::Secret) ||
            std::find(std::begin(kCredenciais), std::end(kCredenciais), nome) != std::end(kCredenciais))
            fields.push_back(&field);
    }
    // The pointers address the elements of classe.Fields() and own nothing, so they serve only
    // while those elements stay in place.
    return fields;
}

} // namespace zel::entities

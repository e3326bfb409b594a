#pragma once

#include "common/nullable/nullable.h"

#include <memory>
#include <string>
#include <string_view>

namespace zel::db {
class Connection;
}

// The seam through which secret columns (fields declared meta::Secret) are
// stored transformed at rest: the persistence encodes a secret member's value
// before it becomes a literal or a blob parameter, and decodes what it reads
// from a row into such a member. Values in memory, in JSON and in filters
// stay plain. Without a codec the values pass unchanged.
namespace zel::persist {

/// Which column a value belongs to (tables and columns in upper case).
struct SecretColumn {
    std::string_view table;
    std::string_view column;
};

class SecretCodec {
public:
    virtual ~SecretCodec() = default;
    /// Text columns: the plain text to its stored form, and back. Decode
    /// may raise; the read then fails with that message.
    virtual std::string EncodeText(const SecretColumn &column, const std::string &plain) const = 0;
    virtual std::string DecodeText(const SecretColumn &column, const std::string &stored) const = 0;
    /// Blob columns.
    virtual TBytes EncodeBytes(const SecretColumn &column, const TBytes &plain) const = 0;
    virtual TBytes DecodeBytes(const SecretColumn &column, const TBytes &stored) const = 0;
};

/// Sets the codec of every database (null: values pass unchanged).
void SetSecretCodec(std::shared_ptr<const SecretCodec> codec);
/// Sets the codec of one database, named as ConnectionParams::database names
/// it (a clone of a connection shares it); it takes precedence over the one
/// of every database. Null removes it.
void SetSecretCodec(const std::string &database, std::shared_ptr<const SecretCodec> codec);
/// The codec that applies to a connection's database; null for none (and
/// for no connection).
std::shared_ptr<const SecretCodec> SecretCodecFor(const db::Connection *connection);

} // namespace zel::persist

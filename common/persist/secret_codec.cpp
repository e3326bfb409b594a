/*
 * Keeps the process-wide choice of secret codec, one per database and one for the rest, behind a
 * single mutex, and looks it up by a connection's database name.
 */
#include "common/persist/secret_codec.h"

#include "common/db/connection.h"

#include <map>
#include <mutex>

namespace zel::persist {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<const SecretCodec> all;
    // Holds no null entry, since setting null erases the name; a hit is therefore a usable codec.
    std::map<std::string, std::shared_ptr<const SecretCodec>, std::less<>> byDatabase;
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void SetSecretCodec(std::shared_ptr<const SecretCodec> codec)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.all = std::move(codec);
}

void SetSecretCodec(const std::string &database, std::shared_ptr<const SecretCodec> codec)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (codec)
        r.byDatabase[database] = std::move(codec);
    else
        r.byDatabase.erase(database);
}

// A closed connection gets none, even when a general codec is set. The answer shares ownership, so
// a codec replaced meanwhile stays alive for its user.
std::shared_ptr<const SecretCodec> SecretCodecFor(const db::Connection *connection)
{
    if (!connection || !connection->isOpen())
        return nullptr;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.byDatabase.find(connection->params().database); it != r.byDatabase.end())
        return it->second;
    return r.all;
}

} // namespace zel::persist

/*
 * Makes a checkout database in two steps, engine creation and then the schema script, and takes
 * the file away again only when the second step fails.
 */
#include "common/db/checkout_schema.h"

#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/script_runner.h"

#include <system_error>

namespace zel::db {

Connection createCheckoutDatabase(const std::filesystem::path &file, bool overwrite)
{
    ConnectionParams params;
    params.database = file.string();
    CreateOptions options;
    options.overwrite = overwrite;
    Connection connection = Connection::create(params, options);
    try {
        runScript(connection, checkoutSchemaScript());
    } catch (...) {
        // Detaches first, so that the file is closed before it is removed.
        connection = Connection{};
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw;
    }
    return connection;
}

} // namespace zel::db

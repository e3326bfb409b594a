/*
 * Builds a throwaway database inside a temporary folder and keeps one attachment open to it, while
 * further attachments are opened from the same parameters.
 */
#include "testing/temp_database.h"

#include "common/db/checkout_schema.h"

namespace zel::testing {

// The members are initialised in declaration order, so the folder already exists when the file's
// path is built from it.
TempDatabase::TempDatabase(Schema schema) : m_dir("zel-db"), m_file(m_dir.path() / "ZELOFF.FDB")
{
    if (schema == Schema::Checkout) {
        m_connection = db::createCheckoutDatabase(m_file);
    } else {
        m_connection = db::Connection::create(params());
    }
}

TempDatabase::~TempDatabase()
{
    // Detach before the folder goes.
    m_connection = db::Connection{};
}

db::ConnectionParams TempDatabase::params() const
{
    db::ConnectionParams p;
    p.database = m_file.string();
    return p;
}

db::Connection TempDatabase::connect() const
{
    return db::Connection::open(params());
}

} // namespace zel::testing

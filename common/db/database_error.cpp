/*
 * Fills in the base database exception, whose derived kinds inherit this constructor.
 */
#include "common/db/database_error.h"

namespace zel::db {

// The by-value strings are moved into the members, sparing a second copy.
DatabaseError::DatabaseError(const std::string &message, std::string statement, std::intptr_t errorCode,
                             std::string sqlState)
    : std::runtime_error(message), m_statement(std::move(statement)), m_errorCode(errorCode),
      m_sqlState(std::move(sqlState))
{
}

} // namespace zel::db

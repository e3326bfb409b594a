#pragma once

#include "common/db/connection.h"
#include "testing/temp_dir.h"

#include <filesystem>

namespace zel::testing {

/// A fresh embedded Firebird database in a temporary folder, attached, and
/// removed with its folder when the object goes away.
class TempDatabase {
public:
    enum class Schema {
        Empty,    // no tables
        Checkout, // made from the checkout database script, seed rows included
    };

    explicit TempDatabase(Schema schema = Schema::Empty);
    ~TempDatabase();
    TempDatabase(const TempDatabase &) = delete;
    TempDatabase &operator=(const TempDatabase &) = delete;

    const std::filesystem::path &file() const noexcept { return m_file; }
    const std::filesystem::path &folder() const noexcept { return m_dir.path(); }
    db::Connection &connection() noexcept { return m_connection; }
    db::ConnectionParams params() const;
    /// Another attachment to the same database.
    db::Connection connect() const;

private:
    TempDir m_dir;
    std::filesystem::path m_file;
    db::Connection m_connection;
};

} // namespace zel::testing

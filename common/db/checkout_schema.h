#pragma once

#include <filesystem>
#include <string_view>

namespace zel::db {

class Connection;

/// The script that makes the checkout's database (db/checkout.sql), built
/// into the programs: tables, indexes, generators, triggers and seed rows.
std::string_view checkoutSchemaScript();

/// Creates a checkout database at `file` (an embedded path) from that
/// script and answers the attachment to it. Throws DatabaseError, with
/// the failing statement, when the script fails; the half-made file is
/// then removed.
Connection createCheckoutDatabase(const std::filesystem::path &file, bool overwrite = false);

} // namespace zel::db

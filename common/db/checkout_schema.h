#pragma once

#include <filesystem>
#include <string_view>

namespace zel::db {

class Connection;

/// The version of the structure db/checkout.sql makes, which the updater
/// records when it brings a database up to it and which the checkout and
/// the sync agent require before they work. Any change of the structure
/// (a table, a column, its type) moves it: a program of the new structure
/// on a database the updater did not bring up then refuses at its start
/// instead of failing on the missing column in the middle of a sale.
inline constexpr const char kVersaoEstrutura[] = "25.06.01";

/// Each version of the structure with the digest of its tables and columns
/// (the test of the script computes the digest of a new database and finds
/// it in the last entry): a structure changed without a new entry here, and
/// so without its version moved, fails that test.
struct TVersaoEstrutura {
    const char *versao;
    const char *digesto;
};
inline constexpr TVersaoEstrutura kHistoricoEstrutura[] = {
    {"25.05.01", "feec6745d26d1c9b"},
    {kVersaoEstrutura, "eac7162e791d1623"},
};

/// The script that makes the checkout's database (db/checkout.sql), built
/// into the programs: tables, indexes, generators, triggers and seed rows.
std::string_view checkoutSchemaScript();

/// Creates a checkout database at `file` (an embedded path) from that
/// script and answers the attachment to it. Throws DatabaseError, with
/// the failing statement, when the script fails; the half-made file is
/// then removed.
Connection createCheckoutDatabase(const std::filesystem::path &file, bool overwrite = false);

} // namespace zel::db

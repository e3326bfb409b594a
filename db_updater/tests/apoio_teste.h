#pragma once

// Helpers of the updater's tests: databases made by isql-fb, the structure
// of a database read from its system tables, and the updater program.

#include "common/db/connection.h"
#include "testing/run_program.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zel::db_updater::teste {

/// Creates `banco` with isql-fb from db/checkout.sql followed by the given
/// scripts of tests/data; answers isql-fb's output (empty when all went well).
std::string criarComIsql(const std::filesystem::path &banco, const std::vector<std::string> &scriptsExtras);

/// The structure as sorted lines: columns (as a set, with type, length,
/// character set, collation, null flag and default), keys and foreign keys
/// by their columns, secondary indexes, generators, triggers by kind and
/// source, views by source. Names the engine makes up do not appear.
std::vector<std::string> estrutura(db::Connection &banco);

/// `isql-fb -x` of the database, its lines without the file name and the
/// engine-made names, sorted (so column order does not count).
std::vector<std::string> extracaoIsql(const std::filesystem::path &banco);

/// Runs the updater program with its arguments.
testing::RunResult rivoldt(const std::vector<std::string> &argumentos);

/// Lines of `texto`.
std::vector<std::string> linhas(const std::string &texto);

} // namespace zel::db_updater::teste

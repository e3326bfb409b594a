#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::db {

class Connection;

/// One statement of a script, without its terminator.
struct ScriptStatement {
    std::string text;
    int line = 0; // where it starts, from 1
};

/// Splits an isql-style script into statements: "--" and "/* */" comments,
/// quoted literals and identifiers, and "SET TERM x ;" changing the
/// terminator (so that trigger bodies keep their own semicolons). SET TERM
/// itself is not returned.
std::vector<ScriptStatement> splitScript(std::string_view script);

/// Runs a script on a connection. Statements run in auto-commit mode unless
/// the connection is in a transaction, whose "COMMIT;" then commits and
/// starts the next one. isql's own settings ("SET NAMES", "SET SQL DIALECT",
/// "SET AUTODDL", ...) are skipped. The first failing statement stops the
/// run with a DatabaseError whose message names its line and whose
/// statement() is its text. Answers the number of statements run.
int runScript(Connection &connection, std::string_view script);

} // namespace zel::db

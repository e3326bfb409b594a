#pragma once

#include "common/db/result_set.h"

#include <string>
#include <string_view>
#include <vector>

namespace zel::db {

class Connection;

/// A column of a table as the system tables describe it.
struct TableColumn {
    std::string name;
    int position = 0; // declaration order, from 0
    FieldType type = FieldType::Other;
    int length = 0;   // characters of CHAR/VARCHAR, else bytes
    int scale = 0;
    int subType = 0;
    bool notNull = false;

    /// The type as DDL writes it: "VARCHAR(100)", "INTEGER", "BLOB SUB_TYPE 0".
    std::string typeText() const;
};

/// The columns of a table in declaration order (empty for an unknown
/// table), read from RDB$RELATION_FIELDS and RDB$FIELDS.
std::vector<TableColumn> tableColumns(Connection &connection, std::string_view table);

/// The user tables of the database, in name order.
std::vector<std::string> tableNames(Connection &connection);

/// A digest (16 hexadecimal digits) of the user tables and their columns:
/// names, types and nullability, in name order, so two databases of the
/// same structure give the same digest whatever order the columns were
/// added in.
std::string structureDigest(Connection &connection);

} // namespace zel::db

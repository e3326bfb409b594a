/*
 * Reads the structure of a Firebird database from its system tables and condenses it into a short
 * digest. tableColumns turns each system row into a TableColumn, mapping the numeric type code to
 * a FieldType, and typeText writes that type back as DDL. structureDigest joins the parts: it goes
 * through tableNames, fetches the columns of each table, writes one line of text per column and
 * hashes the whole, so it runs one query per table plus one for the names.
 */
#include "common/db/table_columns.h"

#include "common/db/connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace zel::db {

namespace {

// RDB$FIELDS.RDB$FIELD_TYPE codes.
FieldType typeFromSystemCode(int code, int subType, int scale)
{
    switch (code) {
    // The integer codes also store exact decimals, told apart by the scale: code 8 with scale -2
    // is Numeric, with scale 0 Integer.
    case 7: return scale ? FieldType::Numeric : FieldType::SmallInt;
    case 8: return scale ? FieldType::Numeric : FieldType::Integer;
    case 16: return scale ? FieldType::Numeric : FieldType::BigInt;
    case 10: return FieldType::Float;
    case 27: return FieldType::Double;
    case 14: return FieldType::Char;
    case 37: return FieldType::VarChar;
    case 12: return FieldType::Date;
    case 13: return FieldType::Time;
    case 35: return FieldType::Timestamp;
    case 23: return FieldType::Boolean;
    case 261: return subType == 1 ? FieldType::BlobText : FieldType::BlobBinary;
    default: return FieldType::Other;
    }
}

std::string trimRight(std::string s)
{
    // For an all-blank text the search gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace

std::string TableColumn::typeText() const
{
    switch (type) {
    case FieldType::Char:
    case FieldType::VarChar: return std::string{fieldTypeName(type)} + "(" + std::to_string(length) + ")";
    // The system tables hold the scale as a negative power of ten: -2 is written as NUMERIC(18,2).
    case FieldType::Numeric: return "NUMERIC(18," + std::to_string(-scale) + ")";
    case FieldType::BlobBinary: return "BLOB SUB_TYPE " + std::to_string(subType);
    default: return fieldTypeName(type);
    }
}

std::vector<TableColumn> tableColumns(Connection &connection, std::string_view table)
{
    // A column's own null flag wins over that of its domain; with neither set it counts as
    // nullable. The getter indexes below follow this select list, so both must change together.
    ResultSet rs = connection.execute(
        "SELECT RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, "
        "F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_SCALE, "
        "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = ? ORDER BY RF.RDB$FIELD_POSITION",
        Params{std::string{table}});
    std::vector<TableColumn> columns;
    for (; !rs.eof(); rs.next()) {
        TableColumn c;
        c.name = trimRight(rs.getString(0));
        c.position = rs.getInt(1);
        // Sub type and scale come first because the type mapping needs both.
        c.subType = rs.getInt(3);
        c.scale = rs.getInt(6);
        c.type = typeFromSystemCode(rs.getInt(2), c.subType, c.scale);
        // The character length is null for types that are not text. For text it differs from the
        // byte length: VARCHAR(100) in UTF8 has 400 bytes but 100 characters.
        c.length = rs.isNull(5) ? rs.getInt(4) : rs.getInt(5);
        c.notNull = rs.getInt(7) != 0;
        columns.push_back(std::move(c));
    }
    return columns;
}

std::vector<std::string> tableNames(Connection &connection)
{
    // Views share this system table; the null RDB$VIEW_BLR test leaves them out.
    ResultSet rs = connection.execute("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS "
                                      "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL "
                                      "ORDER BY RDB$RELATION_NAME");
    std::vector<std::string> names;
    for (; !rs.eof(); rs.next())
        names.push_back(trimRight(rs.getString(0)));
    return names;
}

std::string structureDigest(Connection &connection)
{
    std::string text;
    for (const std::string &table : tableNames(connection)) {
        std::vector<TableColumn> columns = tableColumns(connection, table);
        // Undoes the declaration order, which differs when a column was added later by ALTER
        // TABLE.
        std::sort(columns.begin(), columns.end(),
                  [](const TableColumn &a, const TableColumn &b) { return a.name < b.name; });
        // Any change to this line format or to typeText changes the digest of an unchanged
        // database.
        for (const TableColumn &c : columns)
            text += table + "." + c.name + " " + c.typeText() + (c.notNull ? " NOT NULL" : "") + "\n";
    }
    // FNV-1a, 64 bits: stable across builds and machines.
    std::uint64_t hash = 14695981039346656037ull;
    // Bytes are taken as unsigned so that char's signedness does not matter. The product wraps
    // modulo 2^64, as the algorithm intends.
    for (const unsigned char ch : text) {
        hash ^= ch;
        hash *= 1099511628211ull;
    }
    // Sixteen digits and the closing zero; %016 pads small hashes with leading zeros.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

} // namespace zel::db

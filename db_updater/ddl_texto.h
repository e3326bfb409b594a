#pragma once

#include <string>
#include <string_view>

namespace zel::db_updater {

/// The column-type text of a field of the system tables: `FieldType` is
/// RDB$FIELD_TYPE, `FieldSubType` RDB$FIELD_SUB_TYPE, `FieldLen` the blob
/// segment length (or the byte length of a function argument), `FieldPrec`
/// RDB$FIELD_PRECISION, `FieldSize` the character length and `FieldScale`
/// RDB$FIELD_SCALE. An unknown type code gives "".
std::string TipoCampo(int FieldType, int FieldSubType, int FieldLen, int FieldPrec, int FieldSize, int FieldScale);

/// The type name of a field-type code ("VARCHAR"), "" when unknown.
std::string NomeTipo(int FieldType);

/// An identifier as DDL writes it: in double quotes, inner quotes doubled.
/// System tables hold names exactly, so the quoted form names the same
/// object whatever characters the name holds.
std::string Identificador(std::string_view nome);

/// A comma-separated list of names ("A,B") as quoted identifiers ("\"A\", \"B\"").
std::string ListaIdentificadores(std::string_view nomes);

/// A text literal in single quotes, inner quotes doubled.
std::string Literal(std::string_view texto);

/// The name without the blanks CHAR columns of the system tables pad it with.
std::string Apara(std::string_view texto);

/// System-made names the updater leaves alone: "RDB$" or "SQL$" followed by
/// a digit (identity generators, implicit triggers).
bool NomeDoSistema(std::string_view nome);

/// The clause of a trigger between its table and its body: "ACTIVE AFTER
/// UPDATE POSITION 5", "INACTIVE BEFORE INSERT OR UPDATE POSITION 0",
/// "ACTIVE ON CONNECT POSITION 0". "" for a kind the updater cannot write
/// (DDL triggers).
std::string ClausulaTrigger(int tipo, int posicao, bool inativo);

/// A trigger's whole statement from its system-table row. `tabela` empty
/// for a database trigger. "" when `ClausulaTrigger` has none.
std::string ComandoTrigger(std::string_view nome, std::string_view tabela, int tipo, int posicao, bool inativo,
                           std::string_view fonte);

} // namespace zel::db_updater

/*
 * Turns the numeric codes and raw names of the system tables into pieces of DDL text: column
 * types, quoted names, literals and trigger statements. The functions keep no state and touch no
 * database. A code that cannot be written gives an empty string instead of an exception, and
 * ComandoTrigger passes on the empty result of ClausulaTrigger, so callers must test for it before
 * running the text.
 */
#include "db_updater/ddl_texto.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace zel::db_updater {

namespace {

// Field-type codes of the system tables and their names. BOOLEAN (23)
// exists since Firebird 3.
constexpr std::array<std::pair<int, const char *>, 15> ColumnTypes{{
    {7, "SMALLINT"},
    {8, "INTEGER"},
    {9, "QUAD"},
    {10, "FLOAT"},
    {14, "CHAR"},
    {27, "DOUBLE PRECISION"},
    {37, "VARCHAR"},
    {40, "CSTRING"},
    {45, "BLOB_ID"},
    {261, "BLOB"},
    {13, "TIME"},
    {12, "DATE"},
    {35, "TIMESTAMP"},
    {16, "BIGINT"},
    {23, "BOOLEAN"},
}};

// Indexed by the field subtype; TipoCampo lets only 1 and 2 through.
constexpr std::array<const char *, 3> IntegralSubtypes{"UNKNOWN", "NUMERIC", "DECIMAL"};

// Blobs that say nothing about their segment size get this one.
constexpr int segmentoPadrao = 80;

// Both numbers are passed whatever the format holds; one with a single placeholder ignores the
// second.
std::string formata(const char *formato, int a, int b)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, formato, a, b);
    return buffer;
}

} // namespace

std::string NomeTipo(int FieldType)
{
    for (const auto &[codigo, nome] : ColumnTypes)
        if (codigo == FieldType)
            return nome;
    return {};
}

std::string TipoCampo(int FieldType, int FieldSubType, int FieldLen, int FieldPrec, int FieldSize, int FieldScale)
{
    std::string nome = NomeTipo(FieldType);
    if (nome.empty())
        return {};
    const bool inteiro = FieldType == 7 || FieldType == 8 || FieldType == 16;
    std::string texto;
    // A declared precision wins over the storage-based guess below. Scales are stored negative, so
    // type 8, subtype 1, precision 9, scale -2 gives "NUMERIC(9, 2)".
    if (inteiro && FieldPrec != 0 && (FieldSubType == 1 || FieldSubType == 2)) {
        texto = IntegralSubtypes[FieldSubType] + formata("(%d, %d)", FieldPrec, -FieldScale);
    } else if (FieldScale < 0 && (inteiro || FieldType == 27)) {
        // Scaled fields without a declared precision: the widest precision
        // their storage holds.
        const int precisao = FieldType == 7 ? 4 : FieldType == 8 ? 9 : FieldType == 16 ? 18 : 15;
        // Type 16 with no precision and scale -4 gives "NUMERIC(18, 4)"; type 27 takes the last
        // choice, 15.
        texto = formata("NUMERIC(%d, %d)", precisao, -FieldScale);
    } else {
        texto = nome;
    }
    if ((FieldType == 14 || FieldType == 37) && FieldSize != 0)
        texto += formata("(%d)", FieldSize, 0);
    if (FieldType == 261) {
        texto += " SUB_TYPE " + std::to_string(FieldSubType);
        // The default segment size is left out, so a blob storing 80 and one storing 0 give the
        // same text.
        if (FieldLen != 0 && FieldLen != segmentoPadrao)
            texto += " SEGMENT SIZE " + std::to_string(FieldLen);
    }
    return texto;
}

std::string Identificador(std::string_view nome)
{
    std::string texto = "\"";
    for (char c : nome) {
        texto += c;
        if (c == '"')
            texto += '"';
    }
    return texto + "\"";
}

std::string ListaIdentificadores(std::string_view nomes)
{
    std::string texto;
    std::size_t inicio = 0;
    // The bound includes nomes.size() so that a last empty name is still written. For "A,B" the
    // starts are 0 and 2, and the next one, 4, ends the loop. Names are not trimmed: a blank after
    // a comma becomes part of the identifier.
    while (inicio <= nomes.size()) {
        std::size_t fim = nomes.find(',', inicio);
        if (fim == std::string_view::npos)
            fim = nomes.size();
        if (!texto.empty())
            texto += ", ";
        texto += Identificador(nomes.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    return texto;
}

std::string Literal(std::string_view texto)
{
    std::string saida = "'";
    for (char c : texto) {
        saida += c;
        if (c == '\'')
            saida += '\'';
    }
    return saida + "'";
}

std::string Apara(std::string_view texto)
{
    std::size_t b = 0, e = texto.size();
    // The cast matters: isspace is undefined for negative values, which accented bytes give where
    // char is signed.
    while (b < e && std::isspace(static_cast<unsigned char>(texto[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(texto[e - 1])))
        --e;
    return std::string{texto.substr(b, e - b)};
}

bool NomeDoSistema(std::string_view nome)
{
    // The length test comes first because nome[4] is read: "RDB$7" matches, "RDB$ADMIN" and "RDB$"
    // do not.
    return nome.size() > 4 && (nome.starts_with("RDB$") || nome.starts_with("SQL$")) &&
           std::isdigit(static_cast<unsigned char>(nome[4]));
}

std::string ClausulaTrigger(int tipo, int posicao, bool inativo)
{
    std::string evento;
    constexpr int gatilhoBanco = 8192;
    constexpr int gatilhoDdl = 16384;
    // The highest range is tested first, since its codes would also pass the database-trigger test
    // below.
    if (tipo >= gatilhoDdl) {
        return {};
    } else if (tipo >= gatilhoBanco) {
        static constexpr std::array<const char *, 5> eventos{"ON CONNECT", "ON DISCONNECT", "ON TRANSACTION START",
                                                             "ON TRANSACTION COMMIT", "ON TRANSACTION ROLLBACK"};
        if (tipo - gatilhoBanco >= static_cast<int>(eventos.size()))
            return {};
        evento = eventos[tipo - gatilhoBanco];
    } else if (tipo >= 1) {
        // Relation triggers: the lowest bit of (type + 1) tells before or
        // after, then up to three two-bit slots name insert, update, delete.
        static constexpr std::array<const char *, 4> acoes{"", "INSERT", "UPDATE", "DELETE"};
        const int valor = tipo + 1;
        evento = (valor & 1) ? "AFTER" : "BEFORE";
        for (int slot = 1; slot <= 3; ++slot) {
            // For tipo 17, valor is 18 (binary 10010): the low bit 0 gives BEFORE, slot 1 gives 1
            // (INSERT), slot 2 gives 2 (UPDATE) and slot 3 gives 0, which ends the list: "BEFORE
            // INSERT OR UPDATE".
            const int acao = (valor >> (slot * 2 - 1)) & 3;
            if (acao == 0)
                break;
            evento += std::string(slot == 1 ? " " : " OR ") + acoes[acao];
        }
        // With an empty first slot, as for tipo 7 (valor 8), no event was named and the clause
        // would be invalid.
        if (evento == "AFTER" || evento == "BEFORE")
            return {};
    } else {
        return {};
    }
    return std::string(inativo ? "INACTIVE " : "ACTIVE ") + evento + " POSITION " + std::to_string(posicao);
}

std::string ComandoTrigger(std::string_view nome, std::string_view tabela, int tipo, int posicao, bool inativo,
                           std::string_view fonte)
{
    const std::string clausula = ClausulaTrigger(tipo, posicao, inativo);
    if (clausula.empty())
        return {};
    std::string texto = "CREATE TRIGGER " + Identificador(nome);
    if (!tabela.empty())
        texto += " FOR " + Identificador(tabela);
    // The source is appended as it stands, so it must bring its own AS before the body.
    return texto + "\n" + clausula + "\n" + std::string{fonte};
}

} // namespace zel::db_updater

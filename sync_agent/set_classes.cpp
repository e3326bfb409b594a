/*
 * Turns the store server's load answers into entity arrays and writes those arrays to the local
 * tables. Ler takes a whole answer and LerParte one numbered frame; both parse the text to a tree,
 * pick the control members off its top level and let the class metadata fill the arrays.
 * PostRapido then walks the same metadata to build one statement per table and run it for each
 * row. Unreadable text is logged and yields a null load, while a database error while posting
 * reaches the caller.
 */
#include "sync_agent/set_classes.h"

#include "common/json/basic_json.h"

#include <optional>
#include <stdexcept>
#include "common/db/connection.h"
#include "common/expr/text_format.h"
#include "common/log/log.h"
#include "common/persist/secret_codec.h"

namespace zel::lumaro {

namespace {

/// The load of a reply's tree; null when it holds none.
std::unique_ptr<TSetClasses> carga(json::TBasicJson *tree)
{
    auto carga = std::make_unique<TSetClasses>();
    if (!tree || !tree->ToObject(carga->Self(), carga->GetMeta(), {}))
        return nullptr;
    return carga;
}

/// A list of missing ids; one that is not such a list is logged and left out.
void faltantes(const json::TBasicJson &member, std::vector<retorno::TFaixaIds> &faixas)
{
    // One range per missing id at most: never more than the window has ids.
    const auto lidas = member.JsonType() == json::TJSonType::jtString
                           ? retorno::LerFaixas(member.AsString(), static_cast<std::size_t>(retorno::kIdsConferidos))
                           : std::nullopt;
    // On failure the caller's ranges stay as they were, so an unreadable list looks the same as no
    // missing ids and does not stop the load.
    if (lidas)
        faixas = std::move(*lidas);
    else
        WriteLog("Lista de IDs que faltam na retaguarda ilegível na carga (" + member.Key() + "): ignorada.");
}

} // namespace

// The id is taken before the rows are loaded, so it can be set even when the result is null. The
// caller's string is written only if a top-level IDCARGA exists; one that is not text empties it.
std::unique_ptr<TSetClasses> TSetClasses::Ler(std::string_view text, std::string *idCarga)
{
    persist::InstallJsonAccessor();
    try {
        const auto tree = json::StrToBasicJson(text);
        // Only the top level's own members: a column of a row never counts.
        for (std::size_t i = 0; idCarga && tree && i < tree->Count(); ++i)
            if (const json::TBasicJson &id = tree->Child(i); id.Key() == "IDCARGA")
                *idCarga = id.JsonType() == json::TJSonType::jtString ? id.AsString() : std::string{};
        return carga(tree.get());
    } catch (const std::exception &e) {
        WriteLog(std::string("Resposta de carga ilegível: ") + e.what());
        return nullptr;
    }
}

// A parse error does not discard what was already read: the frame may come back with its number
// set and a null load, so callers must test the load itself.
TParteCarga TSetClasses::LerParte(std::string_view text)
{
    persist::InstallJsonAccessor();
    TParteCarga parte;
    try {
        auto tree = json::StrToBasicJson(text);
        // Only the top level's own members: a column of a row never counts.
        for (std::size_t i = 0; tree && i < tree->Count(); ++i) {
            const json::TBasicJson &member = tree->Child(i);
            if (member.Key() == "PARTE" && member.JsonType() == json::TJSonType::jtNumber)
                parte.numero = static_cast<int>(member.AsNumber());
            else if (member.Key() == "FIM")
                parte.fim = member.AsString() == "T";
            else if (member.Key() == retorno::kMembroVendasFaltantes)
                faltantes(member, parte.vendasFaltantes);
            else if (member.Key() == retorno::kMembroSessoesFaltantes)
                faltantes(member, parte.sessoesFaltantes);
        }
        // The load waits until the loop ends because PARTE may stand anywhere among the members.
        // Without a positive number the text is not taken as a frame and the load stays null.
        if (parte.numero > 0)
            parte.carga = carga(tree.get());
    } catch (const std::exception &e) {
        WriteLog(std::string("Parte de carga ilegível: ") + e.what());
    }
    return parte;
}

namespace {

using meta::FieldKind;
using meta::FieldMeta;

// Primary keys are left out, so the statement never sets the local key; rows are found by their
// reference columns instead.
bool coluna(const FieldMeta &f)
{
    return f.kind == FieldKind::Nullable && !f.Has(meta::TMemberType::Ignore) &&
           !f.Has(meta::TMemberType::ReadOnly) && !f.Has(meta::TMemberType::Primary);
}

// A member without a value binds NULL rather than being skipped, which keeps the parameters in
// step with the placeholders. Encryption applies only to text and bytes, and only when there is a
// codec; the table and column names go into it, so they must be the ones the value is later read
// back under.
db::Value valor(const NullableBase &member, const FieldMeta &f, const std::string &tabela,
                const persist::SecretCodec *codec)
{
    if (!member.GetHasValue())
        return db::Value(nullptr);
    const expr::TValue v = member.GetValueAsTValue();
    const bool secreto = codec && f.Has(meta::TMemberType::Secret);
    const persist::SecretColumn onde{tabela, f.column};
    switch (member.Kind()) {
    case NullableKind::String:
        return secreto ? db::Value(codec->EncodeText(onde, v.GetString())) : db::Value(v.GetString());
    case NullableKind::Integer: return db::Value(v.GetInteger());
    case NullableKind::Int64: return db::Value(v.GetInt64());
    case NullableKind::Double: return db::Value(v.GetDouble());
    case NullableKind::Boolean: return db::Value(v.GetBoolean());
    case NullableKind::Date: return db::Value(v.GetDate());
    case NullableKind::Time: return db::Value(v.GetTime());
    case NullableKind::DateTime: return db::Value(v.GetDateTime());
    case NullableKind::Bytes: {
        TBytes bytes = secreto ? codec->EncodeBytes(onde, v.GetBytes()) : v.GetBytes();
        return db::Value(db::Bytes(bytes.begin(), bytes.end()));
    }
    }
    return db::Value(nullptr);
}

} // namespace

// Nothing is committed or rolled back here. If a row fails, the rows written before it remain in
// the caller's transaction, and it is for the caller to undo them.
void TSetClasses::PostRapido(db::Connection &connection,
                             const std::function<void(const std::string &tabela)> &aposTabela)
{
    const auto codec = persist::SecretCodecFor(&connection);
    void *self = Self();
    for (const FieldMeta &field : GetMeta().Fields()) {
        if (field.kind != FieldKind::ObjectArray)
            continue;
        const meta::ClassMeta &elementMeta = field.collection.elementMeta();
        const std::string tabela = expr::UpperAscii(elementMeta.Table());
        std::vector<const FieldMeta *> colunas;
        std::string nomes, marcas, chaves;
        // Names, placeholders and the column list grow in one pass, so position n means the same
        // column in all three. With a reference column CODIGO and a plain column NOME this gives
        // (CODIGO,NOME), (?,?) and MATCHING (CODIGO).
        for (const FieldMeta &f : elementMeta.Fields()) {
            if (!coluna(f))
                continue;
            colunas.push_back(&f);
            nomes += (nomes.empty() ? "" : ",") + f.column;
            marcas += marcas.empty() ? "?" : ",?";
            if (f.Has(meta::TMemberType::Reference))
                chaves += (chaves.empty() ? "" : ",") + f.column;
        }
        std::optional<db::Statement> statement;
        void *member = field.Address(self);
        const std::size_t n = field.collection.count(member);
        for (std::size_t i = 0; i < n; ++i) {
            void *element = field.collection.mutableItem(member, i);
            if (!element)
                continue;
            // Prepared at the first real element, so an empty array costs no statement and its
            // table is not required to have reference columns.
            if (!statement) {
                if (chaves.empty())
                    throw std::runtime_error("A tabela " + tabela + " não tem colunas de referência");
                statement.emplace(connection.prepare("UPDATE OR INSERT INTO " + tabela + " (" + nomes +
                                                     ") VALUES (" + marcas + ") MATCHING (" + chaves + ")"));
            }
            // Every listed column is bound for every row, so a field the answer left out
            // overwrites the stored value with NULL when the row already exists.
            db::Params params;
            for (const FieldMeta *f : colunas)
                params.add(valor(f->GetNullable(element), *f, tabela, codec.get()));
            statement->execute(params);
        }
        // Also called for a table whose array was empty, so a caller counting tables sees them
        // all.
        if (aposTabela)
            aposTabela(tabela);
    }
}

} // namespace zel::lumaro

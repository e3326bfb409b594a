/*
 * Turns the nullable members of an object into SQL statements, runs them, and loads result rows
 * back into the members. Statements start from MapProperties, which snapshots names, literals and
 * blobs into m_map; TSQLBuilder then builds the text from that map, so a later member change needs
 * a new mapping. Values coming back go through AssignValue, which decides what an empty value does
 * to a member. Change callbacks set m_dataState to pending, and Post writes the object's own row
 * before its children, so that a key returned by the database can be copied into detail items.
 */
#include "common/persist/data_object.h"

#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/result_set_row_source.h"
#include "common/expr/text_format.h"
#include "common/persist/secret_codec.h"

#include <algorithm>

namespace zel::persist {

namespace {

using meta::FieldKind;
using meta::FieldMeta;

// Carries its own quotes, so it can take the place of a text literal in the masked statement; its
// fixed length tells nothing about the value.
constexpr const char *kMaskedLiteral = "'****'";

bool isColumn(const FieldMeta &f)
{
    return f.kind == FieldKind::Nullable && !f.Has(TMemberType::NotPersisted);
}

// Gives null for a null element, for a collection without an asObject hook and for an element that
// is no TDataObject, so callers can skip foreign element types without testing for them.
TDataObject *asDataObject(const FieldMeta &field, void *element)
{
    if (!element || !field.collection.asObject)
        return nullptr;
    return dynamic_cast<TDataObject *>(field.collection.asObject(element));
}

/// Calls fn for every persistent object held by a collection field.
template <class Fn>
void forEachElement(const FieldMeta &field, void *member, Fn &&fn)
{
    // The count is read once, so fn must not add or remove elements of the collection being
    // walked.
    const std::size_t n = field.collection.count(member);
    for (std::size_t i = 0; i < n; ++i)
        if (TDataObject *object = asDataObject(field, field.collection.mutableItem(member, i)))
            fn(*object);
}

/// Whole-member copy between two members: value and flags, never the
/// receiver's name or callback, and the callback does not fire.
template <class T>
bool copyAs(NullableBase &target, const NullableBase &source)
{
    // Both casts succeed only when the two members hold exactly T; a false result lets assignWhole
    // try the next type.
    auto *t = dynamic_cast<Nullable<T> *>(&target);
    auto *s = dynamic_cast<const Nullable<T> *>(&source);
    if (!t || !s)
        return false;
    *t = *s;
    return true;
}

// Tries each column type until both members match it. Members of one type are copied silently,
// while the conversion at the end goes through SetValue and can fire the target's callback. An
// int32 key copied into an int64 member takes that second route, so a changed key also marks the
// target's owner as pending.
void assignWhole(NullableBase &target, const NullableBase &source)
{
    if (copyAs<std::int32_t>(target, source) || copyAs<std::int64_t>(target, source)
        || copyAs<std::string>(target, source) || copyAs<double>(target, source) || copyAs<TDate>(target, source)
        || copyAs<TTime>(target, source) || copyAs<TDateTime>(target, source) || copyAs<bool>(target, source)
        || copyAs<TBytes>(target, source))
        return;
    // Members of different kinds: convert the value, keep the flags.
    target.SetValueFromTValue(source.GetValueAsTValue());
    // SetValue may have raised the changed flag, so it is overwritten with the source's flag to
    // give the same result as a direct copy.
    NullableSetChanged(target, NullableGetChanged(source));
}

// Throws a new exception of the same category, so callers can still catch a lost connection, a
// unique violation or a conflict separately after the message was extended. A type not tested here
// comes out as plain DatabaseError, so a new category needs its own branch. Error code and SQL
// state are kept.
[[noreturn]] void rethrowAs(const db::DatabaseError &e, const std::string &message, const std::string &statement)
{
    if (dynamic_cast<const db::ConnectionLost *>(&e))
        throw db::ConnectionLost(message, statement, e.errorCode(), e.sqlState());
    if (dynamic_cast<const db::UniqueViolation *>(&e))
        throw db::UniqueViolation(message, statement, e.errorCode(), e.sqlState());
    if (dynamic_cast<const db::TransactionConflict *>(&e))
        throw db::TransactionConflict(message, statement, e.errorCode(), e.sqlState());
    throw db::DatabaseError(message, statement, e.errorCode(), e.sqlState());
}

bool referencesParameter(const std::vector<std::string> &names, const std::string &name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return expr::SameTextAscii(n, name); });
}

} // namespace

// An empty value or empty text leaves most kinds untouched: an integer member holding 5 still
// holds 5 after a NULL. DateTime and Bytes members are the exception and go on to the conversion
// even then.
void AssignValue(NullableBase &member, const expr::TValue &value)
{
    const bool empty = value.Kind() == expr::TValueKind::Empty
                       || (value.Kind() == expr::TValueKind::String && value.GetString().empty());
    switch (member.Kind()) {
    case NullableKind::DateTime:
    case NullableKind::Bytes:
        break;  // a null takes the value away
    default:
        if (empty)
            return;
    }
    member.SetValueFromTValue(value);
}

// Makes the JSON mapper follow the same empty-value rule as rows read from the database.
void InstallJsonAccessor()
{
    json::SetNullableAccessor([](NullableBase &field, const expr::TValue &value) { AssignValue(field, value); });
}

TDataObject::TDataObject(db::Connection *connection) : m_connection(connection)
{
}

TDataObject::~TDataObject() = default;

const meta::ClassMeta &TDataObject::Meta()
{
    // Built on the first call and shared by later ones; C++ guarantees that the initialization of
    // a local static runs once, even with several threads.
    static const meta::ClassMeta meta = meta::ClassBuilder<TDataObject>("TDataObject").Build();
    return meta;
}

// Names and hooks the nullable members, including those marked NotPersisted. A provider that
// returns an empty name falls back to the field name. Calling it again replaces earlier names,
// which is why MapProperties calls it only while m_hooked is false.
void TDataObject::InitNullables(const NameProvider &provider)
{
    void *self = Self();
    for (const FieldMeta &f : GetMeta().Fields()) {
        if (f.kind != FieldKind::Nullable)
            continue;
        NullableBase &member = f.GetNullable(self);
        std::string name = provider ? provider(f) : std::string();
        member.SetName("name:" + (name.empty() ? f.name : name));
        // The callback captures this object, so it must not be used once the object is gone.
        NullableSetOnChange(member, [this] { m_dataState = TDataState::dsPendingUpdate; });
    }
    m_hooked = true;
}

// Rebuilds m_map from the current member values. The records keep pointers to the members, so the
// map must not be used after the object is destroyed.
void TDataObject::MapProperties()
{
    if (!m_hooked)
        InitNullables();
    const meta::ClassMeta &meta = GetMeta();
    const std::string table = expr::UpperAscii(meta.Table());
    const auto codec = SecretCodecFor(m_connection);
    void *self = Self();

    m_map = TColumnMap{};
    m_map.TableName = meta.Table();
    m_map.UseRef = m_useRef;
    for (const FieldMeta &f : meta.Fields()) {
        if (!isColumn(f))
            continue;
        // In a join the key carries the table: table PRODUTO and column CODIGO give
        // "PRODUTO.CODIGO". Code that needs the bare column has to cut this prefix off again.
        const std::string column = m_isJoin ? meta.Table() + "." + f.column : f.column;
        if (f.Has(TMemberType::Primary))
            m_map.PrimaryKey.push_back(column);
        if (f.Has(TMemberType::Reference))
            m_map.Reference.push_back(column);
        // The column is listed here in addition to getting its field record below.
        if (f.Has(TMemberType::Ignore) || f.Has(TMemberType::ReadOnly))
            m_map.Ignore.push_back(column);

        const NullableBase &member = f.GetNullable(self);
        const bool secret = f.Has(TMemberType::Secret);
        // Uses the upper-cased table and the bare column, exactly as AssignFromDataSet does;
        // encoding and decoding must name the same place.
        const SecretColumn where{table, f.column};
        TFieldRec rec;
        rec.Key = column;
        rec.Data = &member;
        // Tested first, so a member without a value becomes NULL in both texts, secret or not.
        if (!member.GetHasValue()) {
            rec.Value = rec.Masked = "NULL";
        } else if (member.Kind() == NullableKind::Bytes) {
            // Bytes travel as a named parameter; the statement holds only the placeholder, and
            // execWrite binds the content.
            rec.IsBlob = true;
            rec.Blob = member.GetValueAsTValue().GetBytes();
            if (secret && codec)
                rec.Blob = codec->EncodeBytes(where, rec.Blob);
            rec.Value = rec.Masked = ":" + column;
        } else if (secret && codec && member.Kind() == NullableKind::String) {
            // The text is encoded first and quoted afterwards, so the encoded form is what gets
            // escaped.
            rec.Value = expr::QuotedSqlText(codec->EncodeText(where, member.GetValueAsTValue().GetString()));
            rec.Masked = kMaskedLiteral;
        } else {
            // Also reached by a secret that is neither text nor bytes, or when there is no codec:
            // the literal is then the ordinary one, and only the masked copy hides it.
            rec.Value = SqlLiteral(member);
            rec.Masked = secret ? kMaskedLiteral : rec.Value;
        }
        m_map.Fields.push_back(std::move(rec));
    }
}

// True when no primary column lacks a value, which includes a class without primary columns. The
// has-value flag decides, so an integer key assigned 0 counts as missing and makes Post insert.
bool TDataObject::HasPrimaryKeyValue()
{
    MapProperties();
    for (const TFieldRec &f : m_map.Fields)
        if (std::find(m_map.PrimaryKey.begin(), m_map.PrimaryKey.end(), f.Key) != m_map.PrimaryKey.end()
            && !f.Data->GetHasValue())
            return false;
    return true;
}

std::string TDataObject::StatementText(TBuildState state)
{
    MapProperties();
    return TSQLBuilder(m_map).Build(state);
}

std::string TDataObject::SelectAllText()
{
    MapProperties();
    return TSQLBuilder(m_map).Select(false);
}

// Expects m_map to have been filled by the caller. Runs the statement, then copies returned key
// values into the members.
void TDataObject::execWrite(TBuildState state)
{
    const std::string sql = TSQLBuilder(m_map).Build(state);
    // Without a connection nothing is sent and no error is raised; the Do methods still return
    // their statement text.
    if (!m_connection)
        return;
    try {
        db::Params params;
        // Only blobs that this statement names are bound, since a statement need not mention every
        // column.
        const auto referenced = db::parseNamedParameters(sql).names;
        for (const TFieldRec &f : m_map.Fields)
            if (f.IsBlob && referencesParameter(referenced, f.Key))
                params.set(f.Key, db::Value(db::Bytes(f.Blob)));
        const db::ResultSet rows = m_connection->execute(sql, params);
        // The RETURNING row gives the primary columns their values.
        const meta::ClassMeta &meta = GetMeta();
        for (const std::string &key : m_map.PrimaryKey) {
            // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole key is taken;
            // "PRODUTO.CODIGO" gives "CODIGO".
            const std::string_view column = std::string_view(key).substr(key.rfind('.') + 1);
            for (const FieldMeta &f : meta.Fields())
                if (isColumn(f) && expr::SameTextAscii(f.column, column)) {
                    // A null in the returned row leaves an integer or text key as it was, by
                    // AssignValue's rule.
                    AssignValue(f.GetNullable(Self()), db::ToTValue(rows.value(column)));
                    break;
                }
        }
    } catch (const db::DatabaseError &e) {
        // Error texts quote the statement with the secret values masked.
        const std::string masked = TSQLBuilder(m_map, true).Build(state);
        rethrowAs(e, std::string(e.what()) + "\r\n" + masked, masked);
    } catch (const std::exception &e) {
        // Failures of other kinds, such as a conversion error while reading the key, also reach
        // the caller as DatabaseError.
        const std::string masked = TSQLBuilder(m_map, true).Build(state);
        throw db::DatabaseError(std::string(e.what()) + "\r\n" + masked, masked);
    }
}

void TDataObject::execSelect(const std::string &sql)
{
    if (!m_connection)
        return;
    db::ResultSet rows;
    try {
        rows = m_connection->execute(sql);
    } catch (const db::DatabaseError &e) {
        rethrowAs(e, e.what(), {});
    }
    // Stays outside the try block, so errors from decoding or converting a row keep their own type
    // and message.
    AssignFromDataSet(rows);
}

std::string TDataObject::DoSelect()
{
    MapProperties();
    std::string sql = TSQLBuilder(m_map).Select(true);
    execSelect(sql);
    return sql;
}

std::string TDataObject::DoInsert()
{
    MapProperties();
    execWrite(TBuildState::bsInsert);
    // Built from the map made before execution, so a key returned by the database does not appear
    // in this text.
    return TSQLBuilder(m_map).Insert();
}

std::string TDataObject::DoUpdate()
{
    MapProperties();
    execWrite(TBuildState::bsUpdate);
    return TSQLBuilder(m_map).Update();
}

std::string TDataObject::DoDelete()
{
    MapProperties();
    execWrite(TBuildState::bsDelete);
    return TSQLBuilder(m_map).Delete();
}

std::string TDataObject::DoUpdateOrInsert()
{
    MapProperties();
    // Built before validation because the caller receives the text even when the row is turned
    // down and nothing is executed.
    const std::string sql = TSQLBuilder(m_map).UpdateOrInsert();
    if (validatePost())
        execWrite(TBuildState::bsInsertOrUpdate);
    return sql;
}

// Writes the object and then its children. A class that is no entity has no row of its own and
// only passes the call on. With m_useRef set the update-or-insert form is used; otherwise a
// complete primary key means update and an incomplete one means insert.
void TDataObject::Post()
{
    if (GetMeta().IsEntity()) {
        if (m_useRef)
            DoUpdateOrInsert();
        else if (HasPrimaryKeyValue())
            DoUpdate();
        else
            DoInsert();
    }
    // Must follow the object's own write, because detail items copy the key that an insert may
    // just have returned.
    postChildren();
    void *self = Self();
    // A raised flag makes SetValue fire the callback even for an equal value. With it cleared,
    // assigning 5 to a member that already holds 5 leaves the object unmodified.
    for (const FieldMeta &f : GetMeta().Fields())
        if (f.kind == FieldKind::Nullable)
            NullableSetChanged(f.GetNullable(self), false);
    m_dataState = TDataState::dsNone;
}

void TDataObject::postChildren()
{
    const meta::ClassMeta &meta = GetMeta();
    void *self = Self();
    // Only the first primary column is passed to detail items, even when the key has several.
    const FieldMeta *primary = nullptr;
    for (const FieldMeta &f : meta.Fields())
        if (isColumn(f) && f.Has(TMemberType::Primary)) {
            primary = &f;
            break;
        }

    for (const FieldMeta &field : meta.Fields()) {
        void *member = field.Address(self);
        switch (field.kind) {
        case FieldKind::List:
            if (!field.Has(TMemberType::Detail))
                break;
            forEachElement(field, member, [&](TDataObject &item) {
                item.UsingReference(true);
                if (primary) {
                    void *itemSelf = item.Self();
                    // Each foreign member of the item receives the parent's key. This has to
                    // precede the state test below, since a converted key can mark the item as
                    // pending.
                    for (const FieldMeta &f : item.GetMeta().Fields())
                        if (f.kind == FieldKind::Nullable && f.Has(TMemberType::Foreign))
                            assignWhole(f.GetNullable(itemSelf), primary->GetNullable(self));
                }
                if (item.GetDataState() == TDataState::dsPendingUpdate)
                    item.Post();
            });
            break;
        case FieldKind::Object:
            // A single child object is posted whatever its state, unlike list and array elements,
            // which must be pending.
            forEachElement(field, member, [](TDataObject &child) {
                child.UsingReference(true);
                child.Post();
            });
            break;
        case FieldKind::ObjectArray:
            // An array field named ToArray, in any letter case, is not posted; AddOnPostValidate
            // leaves it out too.
            if (expr::SameTextAscii(field.name, "ToArray"))
                break;
            forEachElement(field, member, [](TDataObject &element) {
                if (element.GetDataState() == TDataState::dsPendingUpdate) {
                    element.UsingReference(true);
                    element.Post();
                }
            });
            break;
        default:
            break;
        }
    }
}

void TDataObject::Delete()
{
    DoDelete();
}

void TDataObject::Open()
{
    // Hooks are set again unconditionally, so names from an earlier provider are replaced by the
    // field names.
    InitNullables();
    DoSelect();
    // Loading assigns through SetValue, whose callbacks mark the object as pending; the state is
    // reset so that a freshly read object does not count as modified.
    m_dataState = TDataState::dsNone;
}

// Copies columns into the members. The provider can give the result column another name; a column
// absent from the result leaves its member unchanged.
void TDataObject::AssignFromDataSet(const db::ResultSet &rows, const NameProvider &provider)
{
    const meta::ClassMeta &meta = GetMeta();
    const std::string table = expr::UpperAscii(meta.Table());
    const auto codec = SecretCodecFor(m_connection);
    void *self = Self();
    for (const FieldMeta &f : meta.Fields()) {
        if (!isColumn(f))
            continue;
        std::string name = provider ? provider(f) : std::string();
        const int index = rows.columnIndex(name.empty() ? f.column : name);
        if (index < 0)
            continue;
        expr::TValue value = db::ToTValue(rows.value(static_cast<std::size_t>(index)));
        // Empty texts and empty byte values bypass the codec and are assigned as they came.
        if (codec && f.Has(TMemberType::Secret)) {
            const SecretColumn where{table, f.column};
            if (value.Kind() == expr::TValueKind::String && !value.GetString().empty())
                value = expr::TValue(codec->DecodeText(where, value.GetString()));
            else if (value.Kind() == expr::TValueKind::Bytes && !value.GetBytes().empty())
                value = expr::TValue(codec->DecodeBytes(where, value.GetBytes()));
        }
        AssignValue(f.GetNullable(self), value);
    }
}

// Lets the callback fill in a condition and evaluates it in memory against this object's members;
// no query is run.
bool TDataObject::validatePost()
{
    if (!m_onPostValidate)
        return true;
    expr::TValueExpression condition;
    m_onPostValidate(*this, condition);
    if (!condition.Expression())
        return true;  // an empty condition lets the row through
    // Column nodes take the members' typed values; no value is ever pasted
    // into a text.
    const meta::ClassMeta &meta = GetMeta();
    const void *self = Self();
    const expr::ColumnResolver resolver = [&](const std::string &column) -> std::optional<expr::TValue> {
        // Drops a table prefix, so "PRODUTO.CODIGO" and "CODIGO" look up the same field.
        const std::string_view name = std::string_view(column).substr(column.rfind('.') + 1);
        const FieldMeta *f = meta.FindField(name);
        if (!f || f->kind != FieldKind::Nullable)
            return std::nullopt;
        // A member without a value takes part as its type's default: an empty integer column
        // compares as 0, not as NULL.
        return f->GetNullable(self).GetValueAsTValue();
    };
    // The context holds the address of resolver, which therefore has to live until Evaluate
    // returns.
    return condition.Expression()->Evaluate(expr::EvalContext{&resolver}).AsBoolean();
}

void TDataObject::AddOnPostValidate(TOnPostValidate callback)
{
    m_onPostValidate = callback;
    const meta::ClassMeta &meta = GetMeta();
    void *self = Self();
    // When a list named Items exists, only its elements receive the callback and array fields are
    // not visited. Elements added later do not get it from this call.
    if (const FieldMeta *items = meta.FindField("Items"); items && items->kind == FieldKind::List) {
        forEachElement(*items, items->Address(self), [&](TDataObject &item) { item.setValidate(callback); });
        return;
    }
    for (const FieldMeta &f : meta.Fields())
        if (f.kind == FieldKind::ObjectArray && !expr::SameTextAscii(f.name, "ToArray"))
            forEachElement(f, f.Address(self), [&](TDataObject &element) { element.setValidate(callback); });
}

// Hands the connection on to list and array elements, but not to single child objects. Setting the
// current connection again does nothing, and null detaches this object alone while its elements
// keep theirs. The destructor does not close the connection.
void TDataObject::SetConnection(db::Connection *connection)
{
    if (connection == m_connection)
        return;
    m_connection = connection;
    if (!connection)
        return;
    void *self = Self();
    for (const FieldMeta &f : GetMeta().Fields())
        if (f.kind == FieldKind::ObjectArray || f.kind == FieldKind::List)
            forEachElement(f, f.Address(self), [&](TDataObject &element) { element.SetConnection(connection); });
}

std::string TDataObject::ToJson(const std::string &root) const
{
    return json::ObjectToBasicJson(Self(), GetMeta(), root)->ToJson(true);
}

bool TDataObject::fillFromJson(TDataObject &object, std::string_view text, const json::TFormatSettings &settings)
{
    // Has to come before ToObject, so that the members are filled under AssignValue's rules.
    InstallJsonAccessor();
    try {
        auto tree = json::StrToBasicJson(text);
        return tree && tree->ToObject(object.Self(), object.GetMeta(), settings);
    } catch (const std::exception &) {
        // Malformed text and values that do not convert both end as false. Nothing is rolled back
        // here, so members assigned before the failure keep their new values.
        return false;
    }
}

} // namespace zel::persist

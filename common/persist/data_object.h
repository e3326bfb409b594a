#pragma once

#include "common/expr/filter.h"
#include "common/json/basic_json.h"
#include "common/meta/class_meta.h"
#include "common/nullable/nullable.h"
#include "common/persist/sql_builder.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zel::db {
class Connection;
class ResultSet;
} // namespace zel::db

/*
 * TDataObject: a row of one table as an object. The class declares its
 * table and its columns once with the field declarations of
 * common/meta/class_meta.h (every column a NullableXxx member, its roles
 * Primary, Reference, Foreign, Ignore, Detail, Secret ...):
 *
 *   #define ZEL_TPRODUTO_FIELDS(F)                     \
 *       F(NullableInteger, Id, meta::Primary)          \
 *       F(NullableString, Codigo, meta::Reference)     \
 *       F(NullableString, Descricao, meta::None)       \
 *       F(NullableDouble, Preco, meta::None)
 *
 *   class TProduto : public persist::TDataObject {
 *       ZEL_DECLARE_FIELDS(TProduto, ZEL_TPRODUTO_FIELDS, .table = "PRODUTO")
 *   public:
 *       using TDataObject::TDataObject;  // TProduto(db::Connection *)
 *   };
 *
 * The persistence writes and reads it through generated SQL: Post writes the
 * row (UPDATE OR INSERT ... MATCHING the Reference columns in the reference
 * mode, else UPDATE by the Primary columns when they have values, else
 * INSERT), reads the Primary columns back from RETURNING, then posts the
 * detail rows and child objects; Open loads the row by its key; Delete
 * deletes it by its Primary columns. The generated texts are the ones
 * TSQLBuilder writes (common/persist/sql_builder.h).
 *
 * The persistence starts, commits and rolls back no transaction: each
 * statement runs in whatever the connection has (its auto-commit unless the
 * caller started one). A failed write raises db::DatabaseError whose text is
 * the database's message, CR LF and the statement (secret values masked).
 *
 * An entity derives from TDataObject alone (single inheritance), so the
 * object and its declared fields share one address. Objects are neither
 * copied nor moved: every member's change callback refers to its object.
 */
namespace zel::persist {

using meta::TMemberType;

enum class TDataState { dsNone, dsPendingUpdate };

class TDataObject;

/// Fills the condition under which an object's row may be written by
/// UPDATE OR INSERT (the store server's check); an empty one passes.
using TOnPostValidate = std::function<void(TDataObject &object, expr::TValueExpression &condition)>;

/// The name that a field goes by in a result row or a filter (join lists);
/// the empty text means the default (the column).
using NameProvider = std::function<std::string(const meta::FieldMeta &field)>;

class TDataObject : public meta::TObjectBase {
public:
    /// A null connection is allowed: the object can be filled and converted
    /// to JSON but executes nothing.
    explicit TDataObject(db::Connection *connection = nullptr);
    ~TDataObject() override;
    TDataObject(const TDataObject &) = delete;
    TDataObject &operator=(const TDataObject &) = delete;

    /// No fields, no table; every entity's declaration replaces it.
    static const meta::ClassMeta &Meta();
    virtual const meta::ClassMeta &GetMeta() const { return Meta(); }

    /// Writes the row (when the class has a table), its details and child
    /// objects; then clears the members' changed flags and the pending state.
    virtual void Post();
    /// Deletes the row by its Primary columns, whatever the reference mode;
    /// the object keeps its values.
    virtual void Delete();
    /// Loads the row selected by the Reference columns (by the Primary ones
    /// when the reference mode is off), from their current values. A missing
    /// row loads nothing; a failure raises the database's message alone.
    virtual void Open();

    /// The reference mode (on from creation): UPDATE OR INSERT in Post and
    /// the Reference columns as the key of Open.
    void UsingReference(bool useReference) { m_useRef = useReference; }
    bool GetUsingReference() const { return m_useRef; }
    /// Sets the validation on this object and on its direct children (the
    /// items of its "Items" list, else the elements of its object arrays).
    void AddOnPostValidate(TOnPostValidate callback);

    /// Gives the object, and the objects of its lists and arrays, recursively,
    /// the connection (not owned).
    virtual void SetConnection(db::Connection *connection);
    db::Connection *GetConnection() const { return m_connection; }

    TDataState GetDataState() const { return m_dataState; }

    /// The declared fields as formatted JSON; `root` names the root key.
    std::string ToJson(const std::string &root = {}) const;
    /// A new object of class T, without a connection, read from JSON; null
    /// when the text is no JSON or does not map onto T.
    template <class T>
    static std::unique_ptr<T> FromJson(std::string_view text, const json::TFormatSettings &settings = {})
    {
        auto object = std::make_unique<T>();
        return fillFromJson(*object, text, settings) ? std::move(object) : nullptr;
    }

    // Generic access, used by the lists and by tests.

    /// Names every member "name:" followed by the provider's answer (the
    /// field's name when it answers empty or there is none) and hooks it to
    /// this object's change callback. Done before every statement; do it
    /// yourself before building a filter on an object of your own.
    void InitNullables(const NameProvider &provider = {});
    /// True when every Primary member has a value (or there is none).
    bool HasPrimaryKeyValue();
    /// Rebuilds the column map and answers one statement's text without
    /// executing it.
    std::string StatementText(TBuildState state);
    /// "SELECT <every column> FROM <table>", without a condition.
    std::string SelectAllText();
    /// The column map of the last statement (rendered literals included).
    const TColumnMap &ColumnMap() const { return m_map; }
    /// Loads the current row of a result into the members, each from the
    /// column the provider names (the field's column by default).
    void AssignFromDataSet(const db::ResultSet &rows, const NameProvider &provider = {});
    /// Qualifies every column with the table (TABLE.COLUMN): the template
    /// object of a join list.
    void SetIsJoin(bool isJoin) { m_isJoin = isJoin; }

    /// The object's address as its declared fields take it.
    void *Self() { return dynamic_cast<void *>(this); }
    const void *Self() const { return dynamic_cast<const void *>(this); }

protected:
    /// Build and execute one statement each; they answer the text.
    virtual std::string DoSelect();
    virtual std::string DoInsert();
    virtual std::string DoUpdate();
    virtual std::string DoDelete();
    virtual std::string DoUpdateOrInsert();

    void MapProperties();

private:
    static bool fillFromJson(TDataObject &object, std::string_view text, const json::TFormatSettings &settings);
    void execWrite(TBuildState state);
    void execSelect(const std::string &sql);
    void postChildren();
    bool validatePost();
    void setValidate(TOnPostValidate callback) { m_onPostValidate = std::move(callback); }

    db::Connection *m_connection = nullptr;
    TColumnMap m_map;
    TDataState m_dataState = TDataState::dsPendingUpdate;
    bool m_useRef = true;
    bool m_isJoin = false;
    bool m_hooked = false;  // members named and hooked to the change callback
    TOnPostValidate m_onPostValidate;
};

/// Stores a value read from a row (or a JSON value) in a member: a null or
/// empty value leaves text, integer, date, time, double and Boolean members
/// as they are; timestamps and byte arrays take it (and lose their value).
void AssignValue(NullableBase &member, const expr::TValue &value);

/// Registers AssignValue as the JSON mapper's nullable accessor: programs
/// call it once at start-up, before their threads; FromJson does it too.
void InstallJsonAccessor();

} // namespace zel::persist

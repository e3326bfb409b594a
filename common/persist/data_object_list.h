#pragma once

#include "common/db/connection.h"
#include "common/meta/object_list.h"
#include "common/persist/data_object.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// TDataObjectList<T>: the rows of T's table that match a filter written over
// the members of a T, loaded as T objects:
//
//   TPesProduto lista(&connection);
//   lista.SetLimit(100);                          // FIRST 100, this query only
//   lista.Table([](TProduto &p, expr::TValueExpression &filter) {
//       filter = p.Descricao.StartingWith("arroz") && (p.Ativo == "T");
//   });
//   for (TProduto *p : lista.ToArray()) ...
//
// The filter's text is upper-cased whole (literals included: 'arroz' is sent
// as 'ARROZ'). A list is a TDataObject itself: a class derived from a list
// that declares a table is an entity whose rows own detail rows (the sale
// header and its items):
//
//   ZEL_DECLARE_DERIVED_FIELDS(TMovimento, TDataObjectList<TMovimentoItem>, ZEL_TMOVIMENTO_FIELDS,
//                              .table = "MOVIMENTO", .baseRoles = {{"Items", meta::Detail}})
//
// Its Post writes the header, then every pending item with the header's
// first Primary value in the items' Foreign members; its Open loads the
// header, then the items whose first Foreign column equals that value.
//
// TDataObjectList<T1, T2> and TDataObjectList<T1, T2, T3> load T1 rows with
// the matching rows of one or two more tables in one SELECT with LEFT JOINs;
// Join0() (and Join1()) hold the joined rows, index-aligned with Items.
namespace zel::persist {

/// The owning list of a persistent list's items.
template <class T>
using TDataObjectItems = meta::TObjectList<T>;

/// The filter text as it reaches the database: upper-cased whole, whatever
/// the locale (ASCII, Latin-1 and Latin Extended-A letters).
std::string UpperFilterText(std::string_view text);

namespace detail {
/// Members named "TABLE.Property" (a join list's filter objects).
NameProvider QualifiedNames(const meta::ClassMeta &meta);
/// Longest identifier (alias) Firebird 3 takes, in bytes.
inline constexpr std::size_t kMaxIdentifierBytes = 31;
/// The alias of a joined column: "TABLE$COLUMN" upper case when it fits in
/// an identifier; otherwise its first bytes, "$" and a hash of the whole
/// name, so that it fits and stays distinct from the other columns.
std::string JoinedColumnAlias(const std::string &table, const std::string &column);
/// Result columns under their joined-column aliases (a join list's joined rows).
NameProvider AliasedColumns(const meta::ClassMeta &meta);
/// Appends ` "TABLE"."COLUMN" <alias>, ` for every column of a class.
void AppendJoinedColumns(std::string &text, const meta::ClassMeta &meta);
/// Removes the last comma of a text (the blank after it stays).
void RemoveLastComma(std::string &text);
/// The first column with the role, upper case; empty when none has it.
std::string FirstColumn(const meta::ClassMeta &meta, meta::TMemberType role);
/// "LEFT JOIN T ON "T"."c" = "M"."m" "
std::string LeftJoin(const std::string &table, const std::string &column, const std::string &mainTable,
                     const std::string &mainColumn);
/// "SELECT cols<extra>FROM TABLE <join>WHERE condition", FIRST n after SELECT when limit > 0.
std::string QueryText(const std::string &selectAll, const std::string &table, const std::string &extraColumns,
                      const std::string &joinClause, const std::string &condition, int limit);
/// The detail condition "FOREIGN = value".
std::string DetailCondition(const std::string &foreignColumn, const NullableBase &primary);
} // namespace detail

template <class T1, class T2 = void, class T3 = void>
class TDataObjectList;

#define ZEL_TDATAOBJECTLIST_FIELDS(F) F(TDataObjectItems<T>, Items, meta::None)

template <class T>
class TDataObjectList<T, void, void> : public TDataObject {
    ZEL_DECLARE_FIELDS(TDataObjectList, ZEL_TDATAOBJECTLIST_FIELDS)

public:
    using ItemType = T;
    /// Fills the condition from a fresh T whose members name their columns.
    using TOnTable = std::function<void(T &object, expr::TValueExpression &condition)>;

    explicit TDataObjectList(db::Connection *connection = nullptr) : TDataObject(connection) {}

    /// Runs a query; the rows found are appended to Items.
    void Table(const TOnTable &filter)
    {
        auto probe = std::make_unique<T>();
        probe->InitNullables();
        expr::TValueExpression condition;
        filter(*probe, condition);
        probe.reset();
        LoadWhere(UpperFilterText(condition.ToString()));
    }

    std::size_t Count() const { return Items.Count(); }
    /// Range-checked access (std::out_of_range).
    T &operator[](std::size_t index) { return *item(index); }
    const T &operator[](std::size_t index) const { return *const_cast<TDataObjectList *>(this)->item(index); }
    /// Replaces an item; the caller takes the old one.
    std::unique_ptr<T> SetItem(std::size_t index, std::unique_ptr<T> object)
    {
        item(index);
        return Items.Replace(index, std::move(object));
    }
    /// The items in list order.
    std::vector<T *> ToArray() const
    {
        std::vector<T *> out;
        for (const auto &p : Items)
            out.push_back(p.get());
        return out;
    }

    /// A new item with the list's connection, appended; nothing is written.
    T &Add() { return Items.Add(create<T>()); }
    /// Removes the item at index and hands it to the caller; its row stays.
    std::unique_ptr<T> Delete(std::size_t index)
    {
        item(index);
        return Items.Extract(index);
    }
    /// When the very object is in the list: deletes its row, frees it and
    /// removes it; otherwise nothing.
    void Delete(T &object)
    {
        const auto index = Items.IndexOf(&object);
        if (index < 0)
            return;
        object.Delete();
        Items.Extract(static_cast<std::size_t>(index));
    }
    /// Deletes the list's own row (an entity derived from a list).
    void Delete() override { TDataObject::Delete(); }

    /// Row limit of the next query only; 0 or less: none.
    void SetLimit(int limit) { m_limit = limit; }
    int GetLimite() const { return m_limit; }

    /// The list's own row, then its detail rows (when every Primary member
    /// has a value and a field is declared Detail), in the database's order.
    void Open() override
    {
        TDataObject::Open();
        if (!HasPrimaryKeyValue())
            return;
        const meta::ClassMeta &meta = GetMeta();
        const auto detail = std::find_if(meta.Fields().begin(), meta.Fields().end(),
                                         [](const meta::FieldMeta &f) { return f.Has(TMemberType::Detail); });
        if (detail == meta.Fields().end())
            return;
        const auto primary = std::find_if(meta.Fields().begin(), meta.Fields().end(), [](const meta::FieldMeta &f) {
            return f.kind == meta::FieldKind::Nullable && f.Has(TMemberType::Primary);
        });
        if (primary == meta.Fields().end())
            return;
        LoadWhere(detail::DetailCondition(detail::FirstColumn(T::Meta(), TMemberType::Foreign),
                                          primary->GetNullable(Self())));
    }

    /// The text of the last query (FIRST and joins included).
    const std::string &LastQuery() const { return m_lastQuery; }

protected:
    /// The joined columns and the LEFT JOIN clauses; false for a plain list.
    virtual bool GetJoin(std::string &extraColumns, std::string &joinClause) { return false; }
    /// Called for each loaded row after its T is appended (join lists load
    /// the joined objects here).
    virtual void DoAssignDataFromDataSet(const db::ResultSet &rows) {}

    /// Loads the rows of T's table matching a condition (a trusted text:
    /// made by the filter printer or the detail rule) and appends them.
    void LoadWhere(const std::string &condition)
    {
        std::string extraColumns, joinClause;
        const bool isJoin = GetJoin(extraColumns, joinClause);
        std::string selectAll;
        {
            auto templateObject = create<T>();
            templateObject->SetIsJoin(isJoin);
            selectAll = templateObject->SelectAllText();
        }
        m_lastQuery = detail::QueryText(selectAll, T::Meta().Table(), extraColumns, joinClause, condition, m_limit);
        m_limit = -1;  // one query only, also when it fails
        db::Connection *connection = GetConnection();
        if (!connection)
            return;
        db::ResultSet rows = connection->execute(m_lastQuery);
        for (rows.first(); !rows.eof(); rows.next()) {
            auto object = create<T>();
            object->AssignFromDataSet(rows);
            Items.Add(std::move(object));
            DoAssignDataFromDataSet(rows);
        }
    }

    /// A new object with the list's connection.
    template <class X>
    std::unique_ptr<X> create() const
    {
        auto object = std::make_unique<X>();
        object->SetConnection(GetConnection());
        return object;
    }

private:
    T *item(std::size_t index)
    {
        if (index >= Items.Count())
            throw std::out_of_range("Argument out of range");
        return Items.Item(index);
    }

    int m_limit = -1;
    std::string m_lastQuery;
};

/// A list of T1 rows with the matching T2 row of each (LEFT JOIN on T2's
/// first Reference column = T1's first Reference column).
template <class T1, class T2>
class TDataObjectList<T1, T2, void> : public TDataObjectList<T1> {
public:
    using TOnTable = std::function<void(T1 &, T2 &, expr::TValueExpression &)>;
    using TDataObjectList<T1>::TDataObjectList;
    using TDataObjectList<T1>::Table;

    /// Runs a query over both tables; each member prints as "TABLE"."COLUMN".
    void Table(const TOnTable &filter)
    {
        auto a = std::make_unique<T1>();
        auto b = std::make_unique<T2>();
        a->InitNullables(detail::QualifiedNames(T1::Meta()));
        b->InitNullables(detail::QualifiedNames(T2::Meta()));
        expr::TValueExpression condition;
        filter(*a, *b, condition);
        a.reset();
        b.reset();
        this->LoadWhere(UpperFilterText(condition.ToString()));
    }

    /// The joined rows, row i beside Items row i.
    const TDataObjectItems<T2> &Join0() const { return m_join0; }

protected:
    bool GetJoin(std::string &extraColumns, std::string &joinClause) override
    {
        extraColumns = ", ";
        detail::AppendJoinedColumns(extraColumns, T2::Meta());
        detail::RemoveLastComma(extraColumns);
        joinClause = detail::LeftJoin(T2::Meta().Table(), detail::FirstColumn(T2::Meta(), TMemberType::Reference),
                                      T1::Meta().Table(), detail::FirstColumn(T1::Meta(), TMemberType::Reference));
        return true;
    }
    void DoAssignDataFromDataSet(const db::ResultSet &rows) override
    {
        auto object = this->template create<T2>();
        object->AssignFromDataSet(rows, detail::AliasedColumns(T2::Meta()));
        m_join0.Add(std::move(object));
    }

private:
    TDataObjectItems<T2> m_join0;
};

/// A list of T1 rows with the matching T2 and T3 rows: each joined on its
/// first Foreign column (else its first Reference column) = T1's first
/// Reference column (else its first Primary column).
template <class T1, class T2, class T3>
class TDataObjectList : public TDataObjectList<T1, T2> {
public:
    using TOnTable = std::function<void(T1 &, T2 &, T3 &, expr::TValueExpression &)>;
    using TDataObjectList<T1, T2>::TDataObjectList;
    using TDataObjectList<T1, T2>::Table;

    void Table(const TOnTable &filter)
    {
        auto a = std::make_unique<T1>();
        auto b = std::make_unique<T2>();
        auto c = std::make_unique<T3>();
        a->InitNullables(detail::QualifiedNames(T1::Meta()));
        b->InitNullables(detail::QualifiedNames(T2::Meta()));
        c->InitNullables(detail::QualifiedNames(T3::Meta()));
        expr::TValueExpression condition;
        filter(*a, *b, *c, condition);
        a.reset();
        b.reset();
        c.reset();
        this->LoadWhere(UpperFilterText(condition.ToString()));
    }

    const TDataObjectItems<T3> &Join1() const { return m_join1; }

protected:
    bool GetJoin(std::string &extraColumns, std::string &joinClause) override
    {
        using detail::FirstColumn;
        std::string mainColumn = FirstColumn(T1::Meta(), TMemberType::Reference);
        if (mainColumn.empty())
            mainColumn = FirstColumn(T1::Meta(), TMemberType::Primary);
        const auto joinColumn = [](const meta::ClassMeta &m) {
            std::string column = FirstColumn(m, TMemberType::Foreign);
            return column.empty() ? FirstColumn(m, TMemberType::Reference) : column;
        };
        extraColumns = ", ";
        detail::AppendJoinedColumns(extraColumns, T2::Meta());
        detail::AppendJoinedColumns(extraColumns, T3::Meta());
        detail::RemoveLastComma(extraColumns);
        joinClause = detail::LeftJoin(T2::Meta().Table(), joinColumn(T2::Meta()), T1::Meta().Table(), mainColumn) + " "
                     + detail::LeftJoin(T3::Meta().Table(), joinColumn(T3::Meta()), T1::Meta().Table(), mainColumn);
        return true;
    }
    void DoAssignDataFromDataSet(const db::ResultSet &rows) override
    {
        TDataObjectList<T1, T2>::DoAssignDataFromDataSet(rows);
        auto object = this->template create<T3>();
        object->AssignFromDataSet(rows, detail::AliasedColumns(T3::Meta()));
        m_join1.Add(std::move(object));
    }

private:
    TDataObjectItems<T3> m_join1;
};

} // namespace zel::persist

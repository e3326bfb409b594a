#pragma once

#include "common/expr/filter.h"
#include "common/util/datetime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// Nullable<T>: one column of an entity. Holds the value, whether it has one
// (the type's default value counts as none, i.e. SQL NULL), whether it
// changed since the flag was last cleared, the column name ("name:" followed
// by the column) and a change callback the owning object sets.
//
// Its comparison operators build filter nodes instead of comparing:
//   produto.Codigo == "123"    // TBooleanExpression printing ("Codigo" = '123')
// Comparing two values is the named method Equals().
namespace zel {

using TBytes = expr::TBytes;

enum class NullableKind { String, Integer, Int64, Date, Time, DateTime, Double, Boolean, Bytes };

/// The head every instance shares, for code that handles any column without
/// knowing its type (the persistence, the JSON mapper).
class NullableBase {
public:
    virtual ~NullableBase() = default;

    const std::string &GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    /// The name without the "name:" prefix (the column itself).
    std::string ColumnName() const;
    bool GetHasValue() const { return m_hasValue; }
    bool GetChanged() const { return m_changed; }

    virtual NullableKind Kind() const = 0;
    /// The value when there is one, else the type's default (as GetValue).
    virtual expr::TValue GetValueAsTValue() const = 0;
    /// The stored value, without looking at the has-value flag.
    virtual expr::TValue RawValue() const = 0;
    /// Converts a generic value and assigns it with SetValue's rules; an
    /// empty value assigns the default. Raises expr::EInvalidCast (or
    /// std::invalid_argument for text that is no number or date) when the
    /// value does not convert.
    virtual void SetValueFromTValue(const expr::TValue &value) = 0;
    /// Empties the callback and the name, clears both flags and the value.
    virtual void Reset() = 0;

    friend void NullableSetOnChange(NullableBase &field, std::function<void()> callback)
    {
        field.m_onChange = std::move(callback);
    }
    friend const std::string &NullableGetName(const NullableBase &field) { return field.m_name; }
    friend bool NullableGetChanged(const NullableBase &field) { return field.m_changed; }
    friend void NullableSetChanged(NullableBase &field, bool flag) { field.m_changed = flag; }
    /// Sets has-value and changed both to flag (stores a zero instead of NULL).
    friend void NullableSetState(NullableBase &field, bool flag)
    {
        field.m_hasValue = flag;
        field.m_changed = flag;
    }

protected:
    NullableBase() = default;
    // A copy takes the name and the flags, never the callback: the callback
    // belongs to the object that owns the original.
    NullableBase(const NullableBase &other)
        : m_name(other.m_name), m_hasValue(other.m_hasValue), m_changed(other.m_changed) {}
    NullableBase &operator=(const NullableBase &) = delete;

    expr::ExprPtr columnNode() const;
    void notify() const
    {
        if (m_changed && m_onChange)
            m_onChange();
    }

    std::function<void()> m_onChange;
    std::string m_name;
    bool m_hasValue = false;
    bool m_changed = false;
};

namespace detail {

template <class T>
struct NullableTraits;

#define ZEL_NULLABLE_TRAITS(Type, KindName)                                                    \
    template <>                                                                                \
    struct NullableTraits<Type> {                                                              \
        static constexpr NullableKind kind = NullableKind::KindName;                           \
        static expr::TValue toValue(const Type &v);                                            \
        static Type fromValue(const expr::TValue &v);                                          \
        static bool isDefault(const Type &v);                                                  \
        static bool same(const Type &a, const Type &b);                                        \
    };
ZEL_NULLABLE_TRAITS(std::string, String)
ZEL_NULLABLE_TRAITS(std::int32_t, Integer)
ZEL_NULLABLE_TRAITS(std::int64_t, Int64)
ZEL_NULLABLE_TRAITS(TDate, Date)
ZEL_NULLABLE_TRAITS(TTime, Time)
ZEL_NULLABLE_TRAITS(TDateTime, DateTime)
ZEL_NULLABLE_TRAITS(double, Double)
ZEL_NULLABLE_TRAITS(bool, Boolean)
ZEL_NULLABLE_TRAITS(TBytes, Bytes)
#undef ZEL_NULLABLE_TRAITS

} // namespace detail

template <class T>
class Nullable final : public NullableBase {
    using Traits = detail::NullableTraits<T>;

public:
    using ValueType = T;

    Nullable() = default;
    explicit Nullable(const T &value) { SetValue(value); }
    Nullable(const Nullable &other) : NullableBase(other), m_value(other.m_value) {}

    /// Whole-record assignment: takes value and flags only. The receiver
    /// keeps its own name and callback, and the callback does not fire.
    Nullable &operator=(const Nullable &other)
    {
        m_value = other.m_value;
        m_hasValue = other.m_hasValue;
        m_changed = other.m_changed;
        return *this;
    }
    /// Same as SetValue.
    Nullable &operator=(const T &value)
    {
        SetValue(value);
        return *this;
    }

    void Reset() override
    {
        m_onChange = nullptr;
        m_name.clear();
        m_hasValue = false;
        m_changed = false;
        m_value = T{};
    }

    /// The stored value as an SQL literal (texts quoted, dates as in filters).
    std::string ToQuotedStr() const { return expr::ValueToSql(Traits::toValue(m_value)); }

    /// Value comparison: equal values when both have one, else true exactly
    /// when neither has a value.
    bool Equals(const Nullable &other) const
    {
        if (m_hasValue && other.m_hasValue)
            return Traits::same(GetValue(), other.GetValue());
        return !m_hasValue && !other.m_hasValue;
    }

    T GetValue() const { return m_hasValue ? m_value : T{}; }
    const T &InternalGetValue() const { return m_value; }
    T GetValueOrDefault() const { return GetValueOrDefault(T{}); }
    T GetValueOrDefault(const T &fallback) const { return m_hasValue ? m_value : fallback; }

    /// The default value leaves the field without a value; a different value
    /// raises the changed flag (never lowers it); the callback fires after
    /// every assignment made while the field is marked as changed.
    void SetValue(const T &value)
    {
        m_hasValue = !Traits::isDefault(value);
        if (!Traits::same(m_value, value))
            m_changed = true;
        m_value = value;
        notify();
    }

    NullableKind Kind() const override { return Traits::kind; }
    expr::TValue GetValueAsTValue() const override { return Traits::toValue(GetValue()); }
    expr::TValue RawValue() const override { return Traits::toValue(m_value); }
    void SetValueFromTValue(const expr::TValue &value) override { SetValue(Traits::fromValue(value)); }

    /// The bare column (without "name:"), for ORDER BY items and POSITION.
    operator expr::TValueExpression() const { return expr::TValueExpression::BareColumn(ColumnName()); }

    friend expr::TBooleanExpression operator==(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::Equal, r.m_value); }
    friend expr::TBooleanExpression operator==(const Nullable &l, const T &r) { return l.cmp(expr::BinaryOperator::Equal, r); }
    friend expr::TBooleanExpression operator!=(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::NotEqual, r.m_value); }
    friend expr::TBooleanExpression operator!=(const Nullable &l, const T &r) { return l.cmp(expr::BinaryOperator::NotEqual, r); }
    friend expr::TBooleanExpression operator>(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::GreaterThan, r.m_value); }
    friend expr::TBooleanExpression operator>(const Nullable &l, const T &r) { return l.cmp(expr::BinaryOperator::GreaterThan, r); }
    friend expr::TBooleanExpression operator>=(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::GreaterThanOrEqual, r.m_value); }
    friend expr::TBooleanExpression operator>=(const Nullable &l, const T &r) { return l.cmp(expr::BinaryOperator::GreaterThanOrEqual, r); }
    friend expr::TBooleanExpression operator<(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::LessThan, r.m_value); }
    friend expr::TBooleanExpression operator<=(const Nullable &l, const Nullable &r) { return l.cmp(expr::BinaryOperator::LessThanOrEqual, r.m_value); }

    /// Column in the raw values of the given fields.
    expr::TBooleanExpression In(const std::vector<Nullable> &values) const
    {
        expr::TValue::Array items;
        for (const auto &v : values)
            items.push_back(Traits::toValue(v.m_value));
        return listNode(std::move(items));
    }
    /// Column in the values of the given fields; a field without a value
    /// stands as NULL.
    expr::TBooleanExpression InList(const std::vector<Nullable> &values) const
    {
        expr::TValue::Array items;
        for (const auto &v : values)
            items.push_back(v.m_hasValue ? Traits::toValue(v.m_value) : expr::TValue());
        return listNode(std::move(items));
    }
    expr::TBooleanExpression StartingWith(const std::string &text) const
    {
        return expr::TBooleanExpression(
            expr::MakeBinary(expr::BinaryOperator::StartingWith, columnNode(), expr::MakeConstant(expr::TValue(text))));
    }
    expr::TBooleanExpression Containing(const std::string &text) const
    {
        return expr::TBooleanExpression(
            expr::MakeBinary(expr::BinaryOperator::Containing, columnNode(), expr::MakeConstant(expr::TValue(text))));
    }

private:
    expr::TBooleanExpression cmp(expr::BinaryOperator op, const T &right) const
    {
        return expr::TBooleanExpression(expr::MakeBinary(op, columnNode(), expr::MakeConstant(Traits::toValue(right))));
    }
    expr::TBooleanExpression listNode(expr::TValue::Array items) const
    {
        auto list = std::make_shared<expr::TArrayExpression>(expr::MakeConstant(expr::TValue(std::move(items))));
        return expr::TBooleanExpression(expr::MakeBinary(expr::BinaryOperator::In, columnNode(), std::move(list)));
    }

    T m_value{};
};

using NullableString = Nullable<std::string>;
using NullableInteger = Nullable<std::int32_t>;
using NullableInt64 = Nullable<std::int64_t>;
using NullableDate = Nullable<TDate>;
using NullableTime = Nullable<TTime>;
using NullableDateTime = Nullable<TDateTime>;
using NullableDouble = Nullable<double>;
using NullableBoolean = Nullable<bool>;
using NullableBytes = Nullable<TBytes>;

namespace detail {
template <class A, class B>
concept ComparesToBool = requires(const A &a, const B &b) {
    { a == b } -> std::convertible_to<bool>;
};
template <class A>
concept TestableAsBool = requires(const A &a) { a ? 1 : 0; };
} // namespace detail

// A mistaken `if (a == b)` on fields must not compile: comparisons are filters.
static_assert(!detail::ComparesToBool<NullableInteger, NullableInteger>);
static_assert(!detail::ComparesToBool<NullableString, std::string>);
static_assert(!detail::TestableAsBool<decltype(std::declval<NullableDate>() >= TDate())>);

} // namespace zel

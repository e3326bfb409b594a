#pragma once

#include "common/expr/expression.h"

#include <concepts>
#include <string>
#include <vector>

// The two value types that filter code writes with: a condition
// (TBooleanExpression) and a value or column (TValueExpression). Their
// operators build nodes instead of computing; nothing here converts to bool,
// so a comparison can't be used by mistake as a test.
//
//   using namespace zel::expr;
//   TValueExpression filter = (produto.Codigo == "123") && (produto.Ativo == "T");
//   filter.OrderBy({produto.Descricao}, true);
//   filter.ToString();  // (("Codigo" = '123') and ("Ativo" = 'T')) order by Descricao desc
namespace zel::expr {

class TBooleanExpression {
public:
    /// Wraps a condition node (must not be null).
    explicit TBooleanExpression(ExprPtr node);
    /// A Boolean constant; only bool itself converts, not ints or pointers.
    template <std::same_as<bool> B>
    TBooleanExpression(B value) : TBooleanExpression(MakeConstant(TValue(value))) {}

    const ExprPtr &Expression() const { return m_expression; }
    std::string ToString() const { return m_expression->ToString(); }
    CompiledFunction Compile() const { return m_expression->Compile(); }
    TValue Execute() const { return m_expression->Execute(); }

    /// Evaluates the condition in memory (named on purpose: no conversion to bool).
    bool Evaluate() const { return Execute().AsBoolean(); }
    std::function<bool()> ToPredicate() const;

    friend TBooleanExpression operator&&(const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return binary(BinaryOperator::LogicalAnd, l, r);
    }
    friend TBooleanExpression operator||(const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return binary(BinaryOperator::LogicalOr, l, r);
    }
    friend TBooleanExpression operator^(const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return binary(BinaryOperator::LogicalExclusiveOr, l, r);
    }
    friend TBooleanExpression operator==(const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return binary(BinaryOperator::Equal, l, r);
    }
    friend TBooleanExpression operator!=(const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return binary(BinaryOperator::NotEqual, l, r);
    }
    friend TBooleanExpression operator!(const TBooleanExpression &v)
    {
        return TBooleanExpression(std::make_shared<TLogicalNotExpression>(v.m_expression));
    }
    friend TBooleanExpression operator-(const TBooleanExpression &v)
    {
        return TBooleanExpression(std::make_shared<TNegativeExpression>(v.m_expression));
    }

private:
    static TBooleanExpression binary(BinaryOperator op, const TBooleanExpression &l, const TBooleanExpression &r)
    {
        return TBooleanExpression(MakeBinary(op, l.m_expression, r.m_expression));
    }
    ExprPtr m_expression;
};

class TValueExpression {
public:
    /// No node: prints "(none)" and evaluates to the empty value.
    TValueExpression() = default;
    explicit TValueExpression(ExprPtr node) : m_expression(std::move(node)) {}
    TValueExpression(std::int32_t v) : m_expression(MakeConstant(TValue(v))) {}
    TValueExpression(std::int64_t v) : m_expression(MakeConstant(TValue(v))) {}
    TValueExpression(double v) : m_expression(MakeConstant(TValue(v))) {}
    TValueExpression(long double v) : m_expression(MakeConstant(TValue(v))) {}
    /// Texts are always values, never columns, whatever they begin with.
    TValueExpression(const char *v) : m_expression(MakeConstant(TValue(v))) {}
    TValueExpression(std::string v) : m_expression(MakeConstant(TValue(std::move(v)))) {}
    /// The form in which a filter callback hands back its condition.
    TValueExpression(const TBooleanExpression &condition) : m_expression(condition.Expression()) {}

    /// Constant arrays (the right side of "in").
    static TValueExpression FromArray(const std::vector<std::int32_t> &values);
    static TValueExpression FromArray(const std::vector<double> &values);
    static TValueExpression FromArray(const std::vector<std::string> &values);
    /// A column printed as "Name" (filters), or bare (ORDER BY items).
    static TValueExpression Column(std::string name);
    static TValueExpression BareColumn(std::string name);

    const ExprPtr &Expression() const { return m_expression; }
    const std::vector<std::string> &OrderByItems() const { return m_orderBy; }
    bool Decreasing() const { return m_decreasing; }

    /// WHERE text, then " order by a,b[ desc]" when an order is set;
    /// "(none)" without a node.
    std::string ToString() const;
    CompiledFunction Compile() const;
    TValue Execute() const;
    long double AsExtended() const { return Execute().AsExtended(); }
    std::int64_t AsInt64() const;

    /// Sets the ORDER BY list: each item is evaluated and must give a text
    /// (a column, a conditional, a POSITION call); a number raises EInvalidCast.
    TValueExpression &OrderBy(const std::vector<TValueExpression> &items, bool decreasing = false);

    TBooleanExpression In(const TValueExpression &list) const;
    TBooleanExpression StartingWith(const std::string &text) const;
    TBooleanExpression Containing(const std::string &text) const;
    static TValueExpression IntDivide(const TValueExpression &l, const TValueExpression &r);

    /// The POSITION call of `sub` inside `str`, for sort orders. Pass the
    /// searched word as a plain text (it prints as a quoted literal) and the
    /// column as a Nullable or BareColumn.
    static TValueExpression Position(const TValueExpression &sub, const TValueExpression &str);
    static TValueExpression IfThen(const TBooleanExpression &condition, const TValueExpression &ifTrue,
                                   const TValueExpression &ifFalse);

    friend TValueExpression operator+(const TValueExpression &l, const TValueExpression &r)
    {
        return arith(BinaryOperator::Addition, l, r);
    }
    friend TValueExpression operator-(const TValueExpression &l, const TValueExpression &r)
    {
        return arith(BinaryOperator::Subtraction, l, r);
    }
    friend TValueExpression operator*(const TValueExpression &l, const TValueExpression &r)
    {
        return arith(BinaryOperator::Multiplication, l, r);
    }
    friend TValueExpression operator/(const TValueExpression &l, const TValueExpression &r)
    {
        return arith(BinaryOperator::Division, l, r);
    }
    friend TValueExpression operator%(const TValueExpression &l, const TValueExpression &r)
    {
        return arith(BinaryOperator::Modulus, l, r);
    }
    friend TValueExpression operator-(const TValueExpression &v)
    {
        return TValueExpression(std::make_shared<TNegativeExpression>(v.node()));
    }
    friend TBooleanExpression operator==(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::Equal, l, r);
    }
    friend TBooleanExpression operator!=(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::NotEqual, l, r);
    }
    friend TBooleanExpression operator<(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::LessThan, l, r);
    }
    friend TBooleanExpression operator<=(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::LessThanOrEqual, l, r);
    }
    friend TBooleanExpression operator>(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::GreaterThan, l, r);
    }
    friend TBooleanExpression operator>=(const TValueExpression &l, const TValueExpression &r)
    {
        return compare(BinaryOperator::GreaterThanOrEqual, l, r);
    }

private:
    // The node, or an empty constant for a value expression without one.
    ExprPtr node() const;
    static TValueExpression arith(BinaryOperator op, const TValueExpression &l, const TValueExpression &r)
    {
        return TValueExpression(MakeBinary(op, l.node(), r.node()));
    }
    static TBooleanExpression compare(BinaryOperator op, const TValueExpression &l, const TValueExpression &r)
    {
        return TBooleanExpression(MakeBinary(op, l.node(), r.node()));
    }

    ExprPtr m_expression;
    std::vector<std::string> m_orderBy;
    bool m_decreasing = false;
};

// A filter must never be usable as a bool.
static_assert(!std::is_constructible_v<bool, TBooleanExpression>);
static_assert(!std::is_constructible_v<bool, TValueExpression>);

} // namespace zel::expr

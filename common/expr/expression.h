#pragma once

#include "common/expr/value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Expression trees: filters and sort orders written as ordinary C++
// expressions (see filter.h), printed as Firebird SQL or evaluated in memory.
// Nodes are immutable and shared; a tree can be printed on any thread.
namespace zel::expr {

class IExpression;
using ExprPtr = std::shared_ptr<const IExpression>;
using CompiledFunction = std::function<TValue()>;

/// Options of one print call. Binary nodes are enclosed in parentheses
/// except inside the three parts of a conditional.
struct PrintContext {
    bool wrapBinaryExpressions = true;
};

/// Gives column nodes a value while evaluating (for example a row's members
/// when a condition is checked against an object). Empty when unknown.
using ColumnResolver = std::function<std::optional<TValue>(const std::string &column)>;

struct EvalContext {
    const ColumnResolver *columns = nullptr;
};

/// Raised when a node that has no value in memory (starting with,
/// containing) is compiled or evaluated.
class EExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IExpression : public std::enable_shared_from_this<IExpression> {
public:
    virtual ~IExpression() = default;

    /// SQL text (Firebird dialect) with binary nodes in parentheses.
    std::string ToString() const { return ToString(PrintContext{}); }
    virtual std::string ToString(const PrintContext &context) const = 0;

    /// Evaluates the node; operands are evaluated again on every call.
    virtual TValue Evaluate(const EvalContext &context) const = 0;

    /// A function that evaluates the node on each call; it keeps the node alive.
    CompiledFunction Compile() const;
    TValue Execute() const { return Evaluate(EvalContext{}); }
};

/// A constant value; its SQL form depends on its exact type.
class TConstantExpression : public IExpression {
public:
    explicit TConstantExpression(TValue value) : m_value(std::move(value)) {}
    const TValue &Value() const { return m_value; }
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    TValue m_value;
};

/// A column named by the program itself (never by input). Quoted columns
/// print as "Codigo" or "PRODUTO"."DESCRICAO" (filters); bare columns print
/// the name as it stands (ORDER BY items, POSITION operands). Both evaluate to
/// the name, or to the resolver's value when one is given.
class TColumnExpression : public IExpression {
public:
    enum class Style { Quoted, Bare };
    TColumnExpression(std::string name, Style style) : m_name(std::move(name)), m_style(style) {}
    const std::string &Name() const { return m_name; }
    Style GetStyle() const { return m_style; }
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    std::string m_name;
    Style m_style;
};

/// A named placeholder whose value can be replaced; prints its name.
class TParameterExpression : public IExpression {
public:
    explicit TParameterExpression(std::string name) : m_name(std::move(name)) {}
    const std::string &Name() const { return m_name; }
    TValue Value() const;
    void SetValue(TValue value) const;
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    mutable TValue m_value;
};

class TUnaryExpression : public IExpression {
public:
    explicit TUnaryExpression(ExprPtr operand) : m_expression(std::move(operand)) {}
    const ExprPtr &Expression() const { return m_expression; }

protected:
    ExprPtr m_expression;
};

/// "(-x)"; "(-(x))" when x starts with a minus or is a bare binary node.
class TNegativeExpression : public TUnaryExpression {
public:
    using TUnaryExpression::TUnaryExpression;
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;
};

/// "not x"; "not (x)" when x is a bare "and" or "or".
class TLogicalNotExpression : public TUnaryExpression {
public:
    using TUnaryExpression::TUnaryExpression;
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;
};

/// The operand's array value as an SQL list "(a,b)"; evaluates to that array.
class TArrayExpression : public TUnaryExpression {
public:
    using TUnaryExpression::TUnaryExpression;
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;
};

enum class BinaryOperator {
    Addition, Subtraction, Multiplication, Division, IntegerDivision, Modulus,
    LogicalAnd, LogicalExclusiveOr, LogicalOr,
    Equal, NotEqual, LessThan, LessThanOrEqual, GreaterThan, GreaterThanOrEqual,
    In, StartingWith, Containing,
};

/// The SQL word of an operator ("+", "div", "and", "starting with", ...).
const char *OperatorWord(BinaryOperator op);

/// "left word right", in parentheses while the print context says so.
class TBinaryExpression : public IExpression {
public:
    TBinaryExpression(BinaryOperator op, ExprPtr left, ExprPtr right)
        : m_operator(op), m_left(std::move(left)), m_right(std::move(right)) {}
    BinaryOperator Operator() const { return m_operator; }
    const ExprPtr &Left() const { return m_left; }
    const ExprPtr &Right() const { return m_right; }
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    BinaryOperator m_operator;
    ExprPtr m_left, m_right;
};

/// "IIF(test, ifTrue, ifFalse)" with the parts printed without the binary
/// parentheses, except around an operand that Firebird would otherwise
/// group differently; evaluates to that text.
class TConditionalExpression : public IExpression {
public:
    TConditionalExpression(ExprPtr test, ExprPtr ifTrue, ExprPtr ifFalse)
        : m_test(std::move(test)), m_ifTrue(std::move(ifTrue)), m_ifFalse(std::move(ifFalse)) {}
    const ExprPtr &IfFalse() const { return m_ifFalse; }
    const ExprPtr &IfTrue() const { return m_ifTrue; }
    const ExprPtr &Test() const { return m_test; }
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    ExprPtr m_test, m_ifTrue, m_ifFalse;
};

/// " POSITION(UPPER(sub), UPPER(str)) " (the blanks are part of the text);
/// each operand prints as SQL, so a text constant is a quoted literal and a
/// bare column its name. Evaluates to that text.
class TPositionExpression : public IExpression {
public:
    TPositionExpression(ExprPtr sub, ExprPtr str) : m_sub(std::move(sub)), m_str(std::move(str)) {}
    const ExprPtr &Sub() const { return m_sub; }
    const ExprPtr &Str() const { return m_str; }
    std::string ToString(const PrintContext &context) const override;
    using IExpression::ToString;
    TValue Evaluate(const EvalContext &context) const override;

private:
    ExprPtr m_sub, m_str;
};

/// Value equality of the equality node: ordinals exactly, floating point
/// with a tolerance at the wider operand's precision, texts ordinally.
bool TValueEquals(const TValue &left, const TValue &right);

/// SQL text of a single value as a constant prints it.
std::string ValueToSql(const TValue &value);

// Node factories.
inline ExprPtr MakeConstant(TValue value)
{
    return std::make_shared<TConstantExpression>(std::move(value));
}
inline ExprPtr MakeBinary(BinaryOperator op, ExprPtr left, ExprPtr right)
{
    return std::make_shared<TBinaryExpression>(op, std::move(left), std::move(right));
}

} // namespace zel::expr

// Evaluation of expression nodes in memory.
#include "common/expr/expression.h"

#include "common/expr/text_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel::expr {

namespace {

using I64 = std::int64_t;
using U64 = std::uint64_t;

// Integer results wrap around on overflow instead of being undefined.
I64 wrapAdd(I64 a, I64 b) { return static_cast<I64>(static_cast<U64>(a) + static_cast<U64>(b)); }
// Subtracting in unsigned arithmetic makes the wrap defined: 0 minus the lowest I64 gives the
// lowest I64 again, which negation and division by -1 rely on.
I64 wrapSub(I64 a, I64 b) { return static_cast<I64>(static_cast<U64>(a) - static_cast<U64>(b)); }
I64 wrapMul(I64 a, I64 b) { return static_cast<I64>(static_cast<U64>(a) * static_cast<U64>(b)); }

bool bothOrdinal(const TValue &l, const TValue &r) { return TValueIsOrdinal(l) && TValueIsOrdinal(r); }
bool bothNumeric(const TValue &l, const TValue &r) { return TValueIsNumeric(l) && TValueIsNumeric(r); }
// Lets an empty operand take part in a numeric comparison; with a text on either side the
// comparison goes by text instead.
bool bothScalarOrEmpty(const TValue &l, const TValue &r)
{
    return TValueIsScalarOrEmpty(l) && TValueIsScalarOrEmpty(r);
}

// Variant-style equality used by "in": numbers by value, texts by text, a
// text against a number through the text's numeric reading.
bool variantEquals(const TValue &a, const TValue &b)
{
    // Settled first, so that the readings below never see an empty value: it equals only another
    // empty one.
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    // Exact, with no tolerance: the doubles 1.0 and 1.0000000000001 differ here, while
    // TValueEquals takes them as equal.
    if (TValueIsScalar(a) && TValueIsScalar(b))
        return a.AsExtended() == b.AsExtended();
    if (TValueIsString(a) && TValueIsString(b))
        return a.GetString() == b.GetString();
    // Puts the text first whichever side it came from. When neither operand is a text, the check
    // below answers false.
    const TValue &text = TValueIsString(a) ? a : b;
    const TValue &other = TValueIsString(a) ? b : a;
    if (!TValueIsString(text) || !TValueIsScalar(other))
        return false;
    // A text that does not read as a number matches no number, rather than raising an error.
    const auto number = ParseNumberText(text.GetString());
    return number && static_cast<long double>(*number) == other.AsExtended();
}

// The order matters: std::max picks the wider of two precisions, so the enumerators must go from
// narrowest to widest.
enum class Precision { Single, Double, Extended };

Precision precisionOf(const TValue &v)
{
    if (TValueIsSingle(v))
        return Precision::Single;
    if (TValueIsDouble(v))
        return Precision::Double;
    if (TValueIsOrdinal(v))
        return Precision::Single;  // an ordinal does not widen the comparison
    // Every other kind of scalar gets the strictest tolerance.
    return Precision::Extended;
}

bool sameWithTolerance(long double a, long double b, long double resolution)
{
    // The tolerance grows with the smaller magnitude but never falls below the resolution itself.
    // With 1e-4, the values 1000 and 1000.05 get 0.1 and are equal; near zero the margin stays
    // 0.0001, so 0.00001 and 0.00005 are equal too.
    const long double epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * resolution, resolution);
    return std::fabs(a - b) <= epsilon;
}

} // namespace

bool TValueEquals(const TValue &l, const TValue &r)
{
    if (TValueIsScalar(l) && TValueIsScalar(r)) {
        // Whole numbers skip the tolerance: 1000000 and 1000001 must differ, yet the
        // single-precision margin at that size would be 100.
        if (bothOrdinal(l, r))
            return l.AsInt64() == r.AsInt64();
        // The wider operand decides, so a single against a double is held to the double's
        // tolerance, and so is an ordinal against a double.
        const Precision p = std::max(precisionOf(l), precisionOf(r));
        switch (p) {
        case Precision::Single:
            return sameWithTolerance(static_cast<float>(l.AsExtended()), static_cast<float>(r.AsExtended()), 1e-4L);
        case Precision::Double:
            return sameWithTolerance(static_cast<double>(l.AsExtended()), static_cast<double>(r.AsExtended()),
                                     1e-12L);
        case Precision::Extended:
            return sameWithTolerance(l.AsExtended(), r.AsExtended(), 1e-16L);
        }
    }
    // Texts equal only texts here: "5" against the number 5 falls through to false, although "in"
    // would match them.
    if (TValueIsString(l) && TValueIsString(r))
        return l.GetString() == r.GetString();
    if (l.Kind() == TValueKind::Empty && r.Kind() == TValueKind::Empty)
        return true;
    // Arrays and byte arrays live in storage of their own: never the same.
    return false;
}

TValue TConstantExpression::Evaluate(const EvalContext &) const
{
    return m_value;
}

TValue TColumnExpression::Evaluate(const EvalContext &context) const
{
    // The resolver may be absent or an empty function, and calling an empty std::function would
    // throw. In both cases, and when the resolver does not know the column, the result is the name
    // as a text.
    if (context.columns && *context.columns) {
        if (auto v = (*context.columns)(m_name))
            return *v;
    }
    return TValue(m_name);
}

TValue TParameterExpression::Evaluate(const EvalContext &) const
{
    // Read again on each evaluation, so a function compiled earlier sees the value set last.
    return Value();
}

TValue TNegativeExpression::Evaluate(const EvalContext &context) const
{
    const TValue v = m_expression->Evaluate(context);
    // Ordinals stay integers instead of passing through floating point; the lowest I64 wraps to
    // itself.
    if (TValueIsOrdinal(v))
        return TValue(wrapSub(0, v.AsInt64()));
    if (TValueIsNumeric(v))
        return TValue(-v.AsExtended());
    return TValue();
}

TValue TLogicalNotExpression::Evaluate(const EvalContext &context) const
{
    return TValue(!m_expression->Evaluate(context).AsBoolean());
}

TValue TArrayExpression::Evaluate(const EvalContext &context) const
{
    // The list's own values, so that "x in (...)" can be evaluated too.
    return m_expression->Evaluate(context);
}

TValue TBinaryExpression::Evaluate(const EvalContext &context) const
{
    // Refused before the operands are evaluated, so this error comes ahead of any they might
    // raise. It also catches such a node nested in a tree, since Compile checks only the root.
    if (m_operator == BinaryOperator::StartingWith || m_operator == BinaryOperator::Containing)
        throw EExpressionError(std::string("Expressão sem valor em memória: ") + OperatorWord(m_operator));
    // Both sides are evaluated before the operator is looked at, so "and" and "or" do not
    // short-circuit: with x = 0, "x <> 0 and 10 / x > 1" still raises EDivByZero.
    const TValue l = m_left->Evaluate(context);
    const TValue r = m_right->Evaluate(context);
    switch (m_operator) {
    case BinaryOperator::Addition:
        // The order of the tests sets the result's type: two ordinals add as integers, 7 + 0.5 as
        // floating point, and any other pair is joined as text.
        if (bothOrdinal(l, r))
            return TValue(wrapAdd(l.AsInt64(), r.AsInt64()));
        if (bothNumeric(l, r))
            return TValue(l.AsExtended() + r.AsExtended());
        return TValue(l.ToText() + r.ToText());
    case BinaryOperator::Subtraction:
        if (bothOrdinal(l, r))
            return TValue(wrapSub(l.AsInt64(), r.AsInt64()));
        if (bothNumeric(l, r))
            return TValue(l.AsExtended() - r.AsExtended());
        return TValue();
    case BinaryOperator::Multiplication:
        if (bothOrdinal(l, r))
            return TValue(wrapMul(l.AsInt64(), r.AsInt64()));
        if (bothNumeric(l, r))
            return TValue(l.AsExtended() * r.AsExtended());
        return TValue();
    case BinaryOperator::Division:
        // The quotient is floating point even for two ordinals: 7 / 2 gives 3.5, where integer
        // division gives 3.
        if (TValueIsScalar(l) && TValueIsScalar(r)) {
            if (r.AsExtended() == 0)
                throw EDivByZero();
            return TValue(l.AsExtended() / r.AsExtended());
        }
        return TValue();
    case BinaryOperator::IntegerDivision:
    case BinaryOperator::Modulus: {
        if (!bothOrdinal(l, r))
            return TValue();
        const I64 a = l.AsInt64(), b = r.AsInt64();
        // Must come before the division below, since an integer division or remainder by zero is
        // undefined in C++.
        if (b == 0)
            throw EDivByZero();
        if (b == -1)  // the one quotient that overflows wraps like the others
            return TValue(m_operator == BinaryOperator::IntegerDivision ? wrapSub(0, a) : I64{0});
        // Both truncate toward zero, and the remainder takes the sign of the left operand: -7 div
        // 2 is -3 and -7 mod 2 is -1.
        return TValue(m_operator == BinaryOperator::IntegerDivision ? a / b : a % b);
    }
    case BinaryOperator::LogicalAnd:
        return TValue(l.AsBoolean() && r.AsBoolean());
    case BinaryOperator::LogicalOr:
        return TValue(l.AsBoolean() || r.AsBoolean());
    case BinaryOperator::LogicalExclusiveOr:
        return TValue(l.AsBoolean() != r.AsBoolean());
    case BinaryOperator::Equal:
        return TValue(TValueEquals(l, r));
    case BinaryOperator::NotEqual:
        if (bothScalarOrEmpty(l, r))
            return TValue(l.AsExtended() != r.AsExtended());
        return TValue(l.ToText() != r.ToText());
    case BinaryOperator::LessThan:
        // Numbers compare by value, but one text operand turns both into texts: "10" against 9 is
        // less, because '1' sorts before '9'.
        if (bothScalarOrEmpty(l, r))
            return TValue(l.AsExtended() < r.AsExtended());
        return TValue(l.ToText() < r.ToText());
    case BinaryOperator::LessThanOrEqual:
        if (bothScalarOrEmpty(l, r))
            return TValue(l.AsExtended() <= r.AsExtended());
        return TValue(l.ToText() <= r.ToText());
    case BinaryOperator::GreaterThan:
        if (bothScalarOrEmpty(l, r))
            return TValue(l.AsExtended() > r.AsExtended());
        return TValue(l.AsString() > r.AsString());
    case BinaryOperator::GreaterThanOrEqual:
        if (bothScalarOrEmpty(l, r))
            return TValue(l.AsExtended() >= r.AsExtended());
        return TValue(l.AsString() >= r.AsString());
    case BinaryOperator::In: {
        // The right side must already be a list; a single value is an error, not a list of one.
        if (r.Kind() != TValueKind::Array && r.Kind() != TValueKind::Bytes)
            throw EInvalidCast();
        // The kind is known by now, so this concerns a list that counts as empty: the answer is no
        // value rather than false.
        if (r.IsEmpty())
            return TValue();
        if (r.Kind() == TValueKind::Bytes) {
            // Bytes are matched as numbers, the same way listSql prints them, so each is widened
            // to an integer first.
            for (auto byte : r.GetBytes())
                if (variantEquals(l, TValue(static_cast<std::int32_t>(byte))))
                    return TValue(true);
            return TValue(false);
        }
        for (const auto &item : r.GetArray())
            if (variantEquals(l, item))
                return TValue(true);
        return TValue(false);
    }
    // Already refused at the top; named here so that the switch covers the whole enumeration.
    case BinaryOperator::StartingWith:
    case BinaryOperator::Containing:
        break;
    }
    return TValue();
}

TValue TConditionalExpression::Evaluate(const EvalContext &) const
{
    // No branch is chosen and the context goes unused: the test is not evaluated, and the result
    // is the SQL text itself.
    return TValue(ToString());
}

TValue TPositionExpression::Evaluate(const EvalContext &) const
{
    return TValue(ToString());
}

} // namespace zel::expr

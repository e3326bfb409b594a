/*
 * Prints expression trees as Firebird SQL and turns a node into a callable function. Printing goes
 * down from a node to its operands, and the PrintContext handed along says whether binary nodes
 * enclose themselves. Where they do not, the precedence helpers decide which operands need
 * parentheses to keep the tree's grouping. Constants and lists get their text from ValueToSql and
 * listSql, which call each other for nested values.
 */
#include "common/expr/expression.h"

#include "common/expr/text_format.h"

namespace zel::expr {

namespace {

std::string quotedIdentifier(std::string_view name)
{
    return QuotedSqlText(name, '"');
}

// An element of an SQL list: texts quoted, no value as NULL.
std::string listItemSql(const TValue &v)
{
    if (v.Kind() == TValueKind::Empty)
        return "NULL";
    return ValueToSql(v);
}

// Expects a byte or array value, which its callers make sure of. The bytes 1, 2 and 3 give
// "(1,2,3)"; a list without items gives "()".
std::string listSql(const TValue &v)
{
    std::string out = "(";
    if (v.Kind() == TValueKind::Bytes) {
        for (std::size_t i = 0; i < v.GetBytes().size(); ++i)
            out += (i ? "," : "") + std::to_string(v.GetBytes()[i]);
    } else {
        const auto &items = v.GetArray();
        for (std::size_t i = 0; i < items.size(); ++i)
            out += (i ? "," : "") + listItemSql(items[i]);
    }
    return out + ")";
}

} // namespace

CompiledFunction IExpression::Compile() const
{
    // Requires that a shared_ptr already owns the node; on a node created on the stack this throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    // Nodes without a value in memory yield no function.
    if (auto *b = dynamic_cast<const TBinaryExpression *>(this);
        b && (b->Operator() == BinaryOperator::StartingWith || b->Operator() == BinaryOperator::Containing))
        throw EExpressionError(std::string("Expressão sem valor em memória: ") + OperatorWord(b->Operator()));
    // Only the root was checked above, so an operator without a value deeper in the tree raises
    // its error when the function is called. The context carries no resolver, so columns evaluate
    // to their names.
    return [self] { return self->Evaluate(EvalContext{}); };
}

std::string ValueToSql(const TValue &v)
{
    switch (v.Kind()) {
    case TValueKind::Empty:
        return "NULL";
    case TValueKind::String:
        return QuotedSqlText(v.GetString());
    case TValueKind::Bytes:
    case TValueKind::Array:
        return listSql(v);
    case TValueKind::Date:
        return "'" + SqlDateText(v.GetDate()) + "'";
    case TValueKind::Time:
        return "'" + SqlTimeText(v.GetTime()) + "'";
    case TValueKind::DateTime:
        return "'" + SqlDateTimeText(v.GetDateTime()) + "'";
    // Printed without quotes, so a new kind whose text needs them must get a case of its own.
    default:
        return v.ToText();
    }
}

std::string TConstantExpression::ToString(const PrintContext &) const
{
    return ValueToSql(m_value);
}

std::string TColumnExpression::ToString(const PrintContext &) const
{
    // The name goes into the SQL unquoted and unchecked.
    if (m_style == Style::Bare)
        return m_name;
    const auto dot = m_name.find('.');
    if (dot == std::string::npos)
        return quotedIdentifier(m_name);
    // TABLE.COLUMN: only the first two pieces count.
    const std::string_view rest = std::string_view(m_name).substr(dot + 1);
    // "A.B.C" prints as "A"."B". Without a second dot, find gives npos and substr keeps the whole
    // rest.
    return quotedIdentifier(std::string_view(m_name).substr(0, dot)) + "."
           + quotedIdentifier(rest.substr(0, rest.find('.')));
}

TValue TParameterExpression::Value() const
{
    // The copy is made under the lock, so a SetValue on another thread cannot change it halfway.
    std::lock_guard lock(m_mutex);
    return m_value;
}

// Const because trees share their nodes as pointers to const; the value and its mutex are mutable
// so that it can be replaced inside a finished tree.
void TParameterExpression::SetValue(TValue value) const
{
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
}

std::string TParameterExpression::ToString(const PrintContext &) const
{
    return m_name;
}

namespace {

// How tightly Firebird binds each operator, loosest first; operands that
// are neither binary nor "not" never need parentheses.
constexpr int kOrPrecedence = 1;
constexpr int kAndPrecedence = 2;
// Between "and" and the comparisons: "not A = 1" negates the whole comparison without parentheses,
// while "not (A and B)" needs them.
constexpr int kNotPrecedence = 3;
constexpr int kComparisonPrecedence = 4;
constexpr int kAdditivePrecedence = 5;
constexpr int kMultiplicativePrecedence = 6;
// Higher than every operator, so an operand of this level is never enclosed for the sake of
// grouping.
constexpr int kOperandPrecedence = 100;

int precedence(BinaryOperator op)
{
    switch (op) {
    case BinaryOperator::LogicalOr:
    case BinaryOperator::LogicalExclusiveOr: return kOrPrecedence;
    case BinaryOperator::LogicalAnd: return kAndPrecedence;
    case BinaryOperator::Addition:
    case BinaryOperator::Subtraction: return kAdditivePrecedence;
    case BinaryOperator::Multiplication:
    case BinaryOperator::Division:
    case BinaryOperator::IntegerDivision:
    case BinaryOperator::Modulus: return kMultiplicativePrecedence;
    // Besides the comparison signs this takes in "in", "starting with" and "containing".
    default: return kComparisonPrecedence;
    }
}

// Operators whose right operand of the same kind can lose its parentheses. Subtraction is not one:
// 10 - (5 - 2) is 7, but 10 - 5 - 2 is 3.
bool associative(BinaryOperator op)
{
    return op == BinaryOperator::LogicalOr || op == BinaryOperator::LogicalAnd || op == BinaryOperator::Addition
           || op == BinaryOperator::Multiplication;
}

// The precedence an operand shows to its parent as printed: a binary node
// that wraps itself in parentheses is a plain operand.
int printedPrecedence(const IExpression &operand, const PrintContext &context)
{
    if (const auto *binary = dynamic_cast<const TBinaryExpression *>(&operand))
        return context.wrapBinaryExpressions ? kOperandPrecedence : precedence(binary->Operator());
    if (dynamic_cast<const TLogicalNotExpression *>(&operand))
        return kNotPrecedence;
    // The remaining nodes print as one unit, such as a name, a literal, a call or a negation in
    // its own parentheses.
    return kOperandPrecedence;
}

std::string enclosed(const std::string &text)
{
    return "(" + text + ")";
}

} // namespace

std::string TNegativeExpression::ToString(const PrintContext &context) const
{
    std::string operand = m_expression->ToString(context);
    // "--" would start a comment, and a bare binary operand would lose the
    // sign to its first term.
    if (operand.starts_with('-') || printedPrecedence(*m_expression, context) != kOperandPrecedence)
        operand = enclosed(operand);
    // The outer parentheses keep the sign away from whatever precedes it. They also let negations
    // nest without extra ones: the inner text starts with "(", giving "(-(-x))".
    return "(-" + operand + ")";
}

std::string TLogicalNotExpression::ToString(const PrintContext &context) const
{
    const std::string operand = m_expression->ToString(context);
    // While binary nodes wrap themselves they count as plain operands, so no second pair is added
    // here.
    return "not " + (printedPrecedence(*m_expression, context) < kNotPrecedence ? enclosed(operand) : operand);
}

std::string TArrayExpression::ToString(const PrintContext &) const
{
    // Evaluated without a resolver, so the operand must hold its list itself; a column would give
    // its name as a text and raise EInvalidCast.
    const TValue v = m_expression->Execute();
    if (v.Kind() != TValueKind::Array && v.Kind() != TValueKind::Bytes)
        throw EInvalidCast();
    return listSql(v);
}

const char *OperatorWord(BinaryOperator op)
{
    // There is no default case, so a compiler can warn when an operator is added without a word;
    // the "?" below answers only values outside the enumeration.
    switch (op) {
    case BinaryOperator::Addition: return "+";
    case BinaryOperator::Subtraction: return "-";
    case BinaryOperator::Multiplication: return "*";
    case BinaryOperator::Division: return "/";
    case BinaryOperator::IntegerDivision: return "div";
    case BinaryOperator::Modulus: return "mod";
    case BinaryOperator::LogicalAnd: return "and";
    case BinaryOperator::LogicalExclusiveOr: return "xor";
    case BinaryOperator::LogicalOr: return "or";
    case BinaryOperator::Equal: return "=";
    case BinaryOperator::NotEqual: return "<>";
    case BinaryOperator::LessThan: return "<";
    case BinaryOperator::LessThanOrEqual: return "<=";
    case BinaryOperator::GreaterThan: return ">";
    case BinaryOperator::GreaterThanOrEqual: return ">=";
    case BinaryOperator::In: return "in";
    case BinaryOperator::StartingWith: return "starting with";
    case BinaryOperator::Containing: return "containing";
    }
    return "?";
}

std::string TBinaryExpression::ToString(const PrintContext &context) const
{
    // Inside a conditional the binary nodes print bare; an operand then
    // keeps parentheses where Firebird would otherwise group it otherwise
    // ("(A = 1 or B = 2) and C = 3"), and only there.
    const int own = precedence(m_operator);
    const auto operandText = [&](const ExprPtr &operand, bool right) {
        const std::string text = operand->ToString(context);
        // With wrapping on, binary operands count as plain and are not enclosed twice, but a "not"
        // under a comparison or arithmetic still is, as it binds more loosely.
        const int shown = printedPrecedence(*operand, context);
        bool needs = shown < own;
        if (shown == own) {
            const auto *binary = dynamic_cast<const TBinaryExpression *>(operand.get());
            const bool sameAssociative = binary && binary->Operator() == m_operator && associative(m_operator);
            // At equal precedence a comparison is enclosed on either side, since comparisons do
            // not chain: "(A = B) = C". Other operators group from the left, so only a right
            // operand is at risk: A - (B - C) keeps its parentheses, (A - B) - C prints as "A - B
            // - C", and A + (B + C) loses them because addition is associative.
            needs = own == kComparisonPrecedence || (right && !sameAssociative);
        }
        return needs ? enclosed(text) : text;
    };
    std::string text = operandText(m_left, false) + " " + OperatorWord(m_operator) + " " + operandText(m_right, true);
    return context.wrapBinaryExpressions ? enclosed(text) : text;
}

std::string TConditionalExpression::ToString(const PrintContext &) const
{
    // Replaces the caller's context, and the binary nodes below pass it on, so the whole of each
    // part prints without automatic wrapping. The commas already separate the parts.
    const PrintContext parts{.wrapBinaryExpressions = false};
    return "IIF(" + m_test->ToString(parts) + ", " + m_ifTrue->ToString(parts) + ", " + m_ifFalse->ToString(parts)
           + ")";
}

std::string TPositionExpression::ToString(const PrintContext &context) const
{
    // UPPER on both sides makes the search ignore case. In Firebird the result is the 1-based
    // place of the first text within the second, or 0 when it does not occur.
    return " POSITION(UPPER(" + m_sub->ToString(context) + "), UPPER(" + m_str->ToString(context) + ")) ";
}

} // namespace zel::expr

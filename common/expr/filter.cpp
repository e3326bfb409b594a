/*
 * Turns filter operands into shared expression nodes and hands evaluation, compiling and printing
 * to the root node. TBooleanExpression refuses a null node when it is built, so its methods use
 * the node unchecked. TValueExpression may lack one, and node() then supplies an empty constant,
 * so operators still get a valid operand. The order list belongs to the TValueExpression object
 * rather than the tree, so combining expressions does not carry it along.
 */
#include "common/expr/filter.h"

#include <cmath>
#include <stdexcept>

namespace zel::expr {

namespace {

// Each element becomes its own TValue, and the whole list forms one constant under a
// TArrayExpression. An empty vector gives an array without items.
template <class T>
TValueExpression arrayOf(const std::vector<T> &values)
{
    TValue::Array items;
    items.reserve(values.size());
    for (const auto &v : values)
        items.emplace_back(v);
    return TValueExpression(std::make_shared<TArrayExpression>(MakeConstant(TValue(std::move(items)))));
}

} // namespace

TBooleanExpression::TBooleanExpression(ExprPtr node) : m_expression(std::move(node))
{
    // The member is tested because the parameter has already been moved from.
    if (!m_expression)
        throw std::invalid_argument("TBooleanExpression without a condition");
}

std::function<bool()> TBooleanExpression::ToPredicate() const
{
    // Compiled once here; each call of the predicate only reruns fn. A result that AsBoolean can't
    // convert, such as a text, throws at that call.
    auto fn = Compile();
    return [fn] { return fn().AsBoolean(); };
}

TValueExpression TValueExpression::FromArray(const std::vector<std::int32_t> &values)
{
    return arrayOf(values);
}

TValueExpression TValueExpression::FromArray(const std::vector<double> &values)
{
    return arrayOf(values);
}

TValueExpression TValueExpression::FromArray(const std::vector<std::string> &values)
{
    return arrayOf(values);
}

TValueExpression TValueExpression::Column(std::string name)
{
    return TValueExpression(std::make_shared<TColumnExpression>(std::move(name), TColumnExpression::Style::Quoted));
}

TValueExpression TValueExpression::BareColumn(std::string name)
{
    return TValueExpression(std::make_shared<TColumnExpression>(std::move(name), TColumnExpression::Style::Bare));
}

ExprPtr TValueExpression::node() const
{
    return m_expression ? m_expression : MakeConstant(TValue());
}

std::string TValueExpression::ToString() const
{
    if (!m_expression)
        return "(none)";
    std::string text = m_expression->ToString();
    // Without items the direction is not printed either, even if m_decreasing is set.
    if (m_orderBy.empty())
        return text;
    text += " order by ";
    for (std::size_t i = 0; i < m_orderBy.size(); ++i)
        text += (i ? "," : "") + m_orderBy[i];
    if (m_decreasing)
        text += " desc";
    return text;
}

CompiledFunction TValueExpression::Compile() const
{
    if (!m_expression)
        return [] { return TValue(); };
    return m_expression->Compile();
}

TValue TValueExpression::Execute() const
{
    return m_expression ? m_expression->Execute() : TValue();
}

std::int64_t TValueExpression::AsInt64() const
{
    const TValue v = Execute();
    // Ordinals skip the floating-point path, which could round large 64-bit values where long
    // double is no wider than double. Fractions are cut toward zero: 2.7 gives 2 and -2.7 gives
    // -2.
    if (TValueIsOrdinal(v))
        return v.AsInt64();
    return static_cast<std::int64_t>(std::trunc(v.AsExtended()));
}

TValueExpression &TValueExpression::OrderBy(const std::vector<TValueExpression> &items, bool decreasing)
{
    // Collected in a local first, so an item that throws leaves the previous order untouched.
    // Items are evaluated now, not when printing, and an empty list clears the order.
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto &item : items)
        texts.push_back(item.Execute().AsString());
    m_orderBy = std::move(texts);
    m_decreasing = decreasing;
    return *this;
}

TBooleanExpression TValueExpression::In(const TValueExpression &list) const
{
    return compare(BinaryOperator::In, *this, list);
}

TBooleanExpression TValueExpression::StartingWith(const std::string &text) const
{
    return compare(BinaryOperator::StartingWith, *this, TValueExpression(text));
}

TBooleanExpression TValueExpression::Containing(const std::string &text) const
{
    return compare(BinaryOperator::Containing, *this, TValueExpression(text));
}

TValueExpression TValueExpression::IntDivide(const TValueExpression &l, const TValueExpression &r)
{
    return arith(BinaryOperator::IntegerDivision, l, r);
}

TValueExpression TValueExpression::Position(const TValueExpression &sub, const TValueExpression &str)
{
    return TValueExpression(std::make_shared<TPositionExpression>(sub.node(), str.node()));
}

TValueExpression TValueExpression::IfThen(const TBooleanExpression &condition, const TValueExpression &ifTrue,
                                          const TValueExpression &ifFalse)
{
    return TValueExpression(
        std::make_shared<TConditionalExpression>(condition.Expression(), ifTrue.node(), ifFalse.node()));
}

} // namespace zel::expr

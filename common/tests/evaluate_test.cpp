/*
 * Evaluates small expression trees in memory, with no database, and checks what comes out. A tree
 * is built first and run later, through Execute, through Evaluate with a column resolver, or as a
 * predicate made from it. The table compares results with Identical and not with the language's
 * own equality, which is loose: there 1 equals '1'. The later tests cover expressions that
 * evaluate to their own SQL text, errors, and values that come from outside the tree.
 */
#include "common/expr/filter.h"
#include "common/nullable/nullable.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::expr;

TValueExpression value(TValue v)
{
    return TValueExpression(MakeConstant(std::move(v)));
}

// Goes straight to MakeBinary, so the table can pair an operator with constants of different
// kinds, or with two empty values.
TValueExpression binary(BinaryOperator op, TValue l, TValue r)
{
    return TValueExpression(MakeBinary(op, MakeConstant(std::move(l)), MakeConstant(std::move(r))));
}

struct EvalCase {
    const char *name;
    TValueExpression expression;
    TValue expected;
};

TEST(ExpressionEvaluation, FollowsTheValueRules)
{
    using B = BinaryOperator;
    const TValue ints = TValue::Array{TValue(1), TValue(2), TValue(3)};
    // Division with / gives a fraction, while div cuts toward zero and mod takes the sign of the
    // left side: -7 div 2 is -3 and -7 mod 2 is -1, since -3 * 2 - 1 = -7. Doubles 1e-13 apart
    // still count as equal, but single 0.1 differs from double 0.1 by about 1.5e-9, so those two
    // do not. Looking in an empty list gives an empty value, not false.
    const std::vector<EvalCase> cases = {
        {"7 + 2", value(7) + value(2), TValue(std::int64_t{9})},
        {"7 - 2", value(7) - value(2), TValue(std::int64_t{5})},
        {"7 * 2", value(7) * value(2), TValue(std::int64_t{14})},
        {"7 / 2", value(7) / value(2), TValue(3.5L)},
        {"7 div 2", TValueExpression::IntDivide(7, 2), TValue(std::int64_t{3})},
        {"7 mod 2", value(7) % value(2), TValue(std::int64_t{1})},
        {"-7 div 2", TValueExpression::IntDivide(-7, 2), TValue(std::int64_t{-3})},
        {"-7 mod 2", value(-7) % value(2), TValue(std::int64_t{-1})},
        {"int + double", value(1) + value(0.5), TValue(1.5L)},
        {"text + int", value("A") + value(1), TValue("A1")},
        {"text - int is empty", value("A") - value(1), TValue()},
        {"negative", -value(4), TValue(std::int64_t{-4})},
        {"wraps on overflow", value(std::int64_t{INT64_MAX}) + value(1), TValue(std::int64_t{INT64_MIN})},
        {"1 < 2", binary(B::LessThan, 1, 2), TValue(true)},
        {"2 < 1", binary(B::LessThan, 2, 1), TValue(false)},
        {"a < b", binary(B::LessThan, "a", "b"), TValue(true)},
        {"b < a", binary(B::LessThan, "b", "a"), TValue(false)},
        {"b >= a", binary(B::GreaterThanOrEqual, "b", "a"), TValue(true)},
        {"1 <> '1' by text", binary(B::NotEqual, 1, "1"), TValue(false)},
        {"1 = 1.0", binary(B::Equal, 1, 1.0), TValue(true)},
        {"single 0.1 = single 0.1", binary(B::Equal, 0.1f, 0.1f), TValue(true)},
        {"single 0.1 = double 0.1", binary(B::Equal, 0.1f, 0.1), TValue(false)},
        {"double within 1e-12", binary(B::Equal, 1.0, 1.0 + 1e-13), TValue(true)},
        {"a = A", binary(B::Equal, "a", "A"), TValue(false)},
        {"empty = empty", binary(B::Equal, TValue(), TValue()), TValue(true)},
        {"not (1 = 1)", TValueExpression(!(value(1) == value(1))), TValue(false)},
        {"1 xor 0", binary(B::LogicalExclusiveOr, true, false), TValue(true)},
        {"2 in (1,2,3)", binary(B::In, 2, ints), TValue(true)},
        {"4 in (1,2,3)", binary(B::In, 4, ints), TValue(false)},
        {"x in ()", binary(B::In, 2, TValue::Array{}), TValue()},
        {"2 in list node", value(2).In(TValueExpression::FromArray(std::vector<std::int32_t>{1, 2})), TValue(true)},
        {"no node", TValueExpression(), TValue()},
    };
    for (const auto &c : cases) {
        const TValue got = c.expression.Execute();
        EXPECT_TRUE(got.Identical(c.expected))
            << c.name << ": got kind " << static_cast<int>(got.Kind()) << " " << got.ToText();
    }
}

TEST(ExpressionEvaluation, ConditionalAndPositionEvaluateToTheirText)
{
    NullableString descricao;
    descricao.SetName("name:Descricao");
    const auto position = TValueExpression::Position("cafe", descricao);
    // No branch is chosen when this runs: the result is the whole conditional as SQL text, because
    // the position itself is just text here.
    const auto iif = TValueExpression::IfThen(position > 0, position, 999);
    EXPECT_EQ(iif.Execute().AsString(), iif.ToString());
    EXPECT_EQ(position.Execute().AsString(), " POSITION(UPPER('cafe'), UPPER(Descricao)) ");
    EXPECT_EQ(TValueExpression(descricao).Execute().AsString(), "Descricao");
}

TEST(ExpressionEvaluation, ReportsDefinedErrors)
{
    EXPECT_THROW(TValueExpression::IntDivide(1, 0).Execute(), EDivByZero);
    EXPECT_THROW((value(1) % value(0)).Execute(), EDivByZero);
    // Ordering text against a number throws, although the table above shows that <> between 1 and
    // '1' gives an answer.
    EXPECT_THROW(binary(BinaryOperator::GreaterThan, "a", 1).Execute(), EInvalidCast);
    EXPECT_THROW(TValueExpression::Column("A").StartingWith("x").Compile(), EExpressionError);
    EXPECT_THROW(TValueExpression::Column("A").Containing("x").Execute(), EExpressionError);
}

TEST(ExpressionEvaluation, ColumnsTakeResolvedValues)
{
    NullableInteger quantidade;
    quantidade.SetName("name:Quantidade");
    // The field has a name but was given no value, so the 5 must come from the resolver: 5 > 2 and
    // 5 <= 10.
    const auto condition = quantidade > 2 && quantidade <= NullableInteger(10);
    // Asked for the bare column name, without the "name:" prefix. The context is given its
    // address, so it must outlive the evaluation.
    const ColumnResolver columns = [](const std::string &name) -> std::optional<TValue> {
        if (name == "Quantidade")
            return TValue(5);
        return std::nullopt;
    };
    EXPECT_TRUE(condition.Expression()->Evaluate(EvalContext{&columns}).AsBoolean());
}

TEST(ExpressionEvaluation, CompiledFunctionSeesParameterChanges)
{
    // The test keeps a share of the parameter node that the tree also holds. The predicate is made
    // once, before any value is set, and must read the node again on each call: 5 > 3 holds, then
    // 1 > 3 does not.
    auto arg = std::make_shared<TParameterExpression>("Arg1");
    const auto predicate = TBooleanExpression(MakeBinary(BinaryOperator::GreaterThan, arg, MakeConstant(3)))
                               .ToPredicate();
    arg->SetValue(5);
    EXPECT_TRUE(predicate());
    arg->SetValue(1);
    EXPECT_FALSE(predicate());
    EXPECT_EQ(TValueExpression(arg).ToString(), "Arg1");
}

} // namespace

/*
 * Checks the nullable field types: when a field counts as having a value, when it counts as
 * changed, when its callback runs, and what a copy takes along. Value and change flag are separate
 * states, so a field can be changed and yet hold no value.
 */
#include "common/nullable/nullable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zel;

TEST(Nullable, DefaultValuesMeanNoValue)
{
    NullableInteger i;
    i.SetValue(0);
    NullableString s;
    s.SetValue("");
    NullableBoolean b;
    b.SetValue(false);
    NullableDouble d;
    d.SetValue(0.0);
    NullableDateTime dt;
    dt.SetValue(TDateTime(0.0));
    NullableBytes bytes;
    bytes.SetValue({});
    const std::vector<const NullableBase *> fields = {&i, &s, &b, &d, &dt, &bytes};
    for (const auto *f : fields)
        EXPECT_FALSE(f->GetHasValue()) << static_cast<int>(f->Kind());

    i.SetValue(3);
    EXPECT_TRUE(i.GetHasValue());
    // Going from 3 back to 0 removes the value but still counts as a change.
    i.SetValue(0);
    EXPECT_FALSE(i.GetHasValue());
    EXPECT_TRUE(i.GetChanged());
}

TEST(Nullable, ChangeFlagAndCallbackFollowAssignments)
{
    NullableString s;
    s.SetValue("abc");
    // Clears the flag left by the first assignment, since an equal value is only ignored while the
    // field is unchanged.
    NullableSetChanged(s, false);
    int calls = 0;
    NullableSetOnChange(s, [&] { ++calls; });

    s.SetValue("abc");  // same text on an unchanged field
    EXPECT_FALSE(s.GetChanged());
    EXPECT_EQ(calls, 0);
    s.SetValue("xyz");
    EXPECT_TRUE(s.GetChanged());
    EXPECT_EQ(calls, 1);
    s.SetValue("xyz");  // same text again while changed: fires again
    EXPECT_EQ(calls, 2);
    s.SetValue("");
    EXPECT_TRUE(s.GetChanged());
    EXPECT_FALSE(s.GetHasValue());
    EXPECT_EQ(calls, 3);
}

TEST(Nullable, StateDefaultsAndEquality)
{
    NullableDouble zero;
    // Forces the state, so that 0.0 counts as a real value, which SetValue(0.0) would not give.
    NullableSetState(zero, true);
    EXPECT_TRUE(zero.GetHasValue());
    EXPECT_TRUE(zero.GetChanged());

    NullableDate date;
    EXPECT_EQ(date.GetValue().value, 0.0);
    EXPECT_EQ(date.GetValueOrDefault(TDate(45356)).value, 45356);

    NullableString a, b, lower("a"), upper("A");
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(lower));
    EXPECT_FALSE(lower.Equals(upper));
    EXPECT_TRUE(lower.Equals(NullableString("a")));

    NullableString column;
    column.SetName("name:PRODUTO.DESCRICAO");
    // The "name:" prefix marks a column name and is dropped when the expression is evaluated.
    EXPECT_EQ(expr::TValueExpression(column).Execute().AsString(), "PRODUTO.DESCRICAO");
    EXPECT_EQ(NullableString("O'Brien").ToQuotedStr(), "'O''Brien'");

    column.Reset();
    EXPECT_EQ(column.GetName(), "");
}

TEST(Nullable, GenericAccessConvertsValues)
{
    NullableInteger i;
    i.SetValueFromTValue(expr::TValue(42.0));
    EXPECT_EQ(i.GetValue(), 42);
    NullableDate d;
    d.SetValueFromTValue(expr::TValue("05/03/2024"));
    EXPECT_EQ(d.GetValue().value, EncodeDate(2024, 3, 5));
    NullableDouble n;
    EXPECT_THROW(n.SetValueFromTValue(expr::TValue("abc")), std::invalid_argument);
    EXPECT_TRUE(i.RawValue().Identical(expr::TValue(42)));
}

// An entity-like owner whose members report changes to it.
struct Owner {
    NullableInteger Id;
    int changes = 0;
    Owner()
    {
        // The callback holds this, so it may only run while the owner is alive.
        Id.SetName("name:Id");
        NullableSetOnChange(Id, [this] { ++changes; });
    }
};

TEST(Nullable, CopyFromAnotherObjectTakesValueAndFlagsOnly)
{
    Owner receiver;
    NullableInteger copied;
    {
        auto source = std::make_unique<Owner>();
        source->Id.SetValue(5);
        receiver.Id = source->Id;
        copied = source->Id;
        NullableInteger constructed(source->Id);
        EXPECT_EQ(constructed.GetName(), "name:Id");
        source.reset();  // the source's callback is gone from here on
        // Had the copy taken the callback along, this would write into the destroyed owner.
        constructed.SetValue(8);
    }
    EXPECT_EQ(receiver.changes, 0);  // the assignment itself does not fire
    EXPECT_EQ(receiver.Id.GetValue(), 5);
    EXPECT_TRUE(receiver.Id.GetChanged());
    EXPECT_EQ(receiver.Id.GetName(), "name:Id");

    // The receiver kept its own callback, which counts this one change; the set on copied reaches
    // no owner.
    receiver.Id.SetValue(7);
    copied.SetValue(9);
    EXPECT_EQ(receiver.changes, 1);
}

} // namespace

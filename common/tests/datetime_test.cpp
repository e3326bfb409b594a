/*
 * Checks date-times held as days since 30 December 1899 with the time as a fraction of the day,
 * and their conversion to Unix seconds.
 */
#include "common/util/datetime.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, EncodesAndDecodesAroundTheEpochAndLeapDays)
{
    EXPECT_EQ(zel::EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(zel::EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(zel::EncodeDate(2024, 2, 29), 45351.0);
    // The last millisecond of a day shows whether rounding the fraction spills into the next day.
    const auto p = zel::DecodeDateTime(zel::EncodeDate(2024, 2, 29) + zel::EncodeTime(23, 59, 59, 999));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
    EXPECT_THROW(zel::EncodeDate(2023, 2, 29), std::invalid_argument);
    EXPECT_THROW(zel::EncodeTime(24, 0, 0), std::invalid_argument);
}

TEST(DateTime, UnixRoundTrip)
{
    EXPECT_EQ(zel::DateTimeToUnix(zel::UnixToDateTime(1700000000)), 1700000000);
    EXPECT_EQ(zel::UnixToDateTime(0), 25569.0);
}

} // namespace

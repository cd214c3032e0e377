#include "containers/clampedCast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(ClampedCast, TruncatesClampsAndMapsNaNToZero)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        std::int32_t i32;
        std::int64_t i64;
        std::uint16_t u16;
    };
    const Case cases[] = {
        {12.7, 12, 12, 12},
        {-3.2, -3, -3, 0},
        {2147483647.9, 2147483647, 2147483647, 65535},
        {2147483648.0, 2147483647, 2147483648, 65535},
        {-2147483648.5, -2147483647 - 1, -2147483648, 0},
        {3e38, 2147483647, INT64_MAX, 65535},
        {9.3e18, 2147483647, INT64_MAX, 65535},
        {-9.3e18, INT32_MIN, INT64_MIN, 0},
        {inf, INT32_MAX, INT64_MAX, 65535},
        {-inf, INT32_MIN, INT64_MIN, 0},
        {nan, 0, 0, 0},
        {65535.5, 65535, 65535, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(clampedCast<std::int32_t>(c.v), c.i32);
        EXPECT_EQ(clampedCast<std::int64_t>(c.v), c.i64);
        EXPECT_EQ(clampedCast<std::uint16_t>(c.v), c.u16);
    }
    EXPECT_EQ(clampedCast<int>(3e38f), INT32_MAX);
    EXPECT_EQ(clampedCast<int>(std::numeric_limits<float>::quiet_NaN()), 0);
}

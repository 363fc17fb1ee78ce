// Text building: reports and statements are appended piece by piece and
// must never be cut, however long the pieces are.
#include "front.h"
#include "run.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

TEST(AppendFormat, HoldsLongTextInFull)
{
    std::string text(40000, 'a');
    append_format(text, "%s|%5i|%7o", std::string(70000, 'b').c_str(), 42, 8u);
    ASSERT_EQ(text.size(), 40000u + 70000u + 1 + 5 + 1 + 7);
    EXPECT_EQ(text.substr(110000), "|   42|     10");
}

TEST(AppendFormat, KeepsEmbeddedNulFromCharConversion)
{
    std::string text = string_format("[%c]", '\0');
    EXPECT_EQ(text, std::string("[\0]", 3));
}

} // namespace

namespace {

std::string fast_f(double v)
{
    std::string s;
    append_fixed(s, v);
    return s;
}

TEST(AppendFixed, WritesWhatPrintfWrites)
{
    const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.0000005, 0.0000015, 0.0000025,
                            1.0000005, 2.5e-7, 4.9e-7, 5e-7, 5.1e-7, -5e-7, 0.1, 0.7 - 0.3,
                            123456.7890125, 9007199254740991.0, 81145939231900.8125, 1e15,
                            1e16, 1e22, 1e23, 1.7976931348623157e308, -1.7976931348623157e308,
                            4.9406564584124654e-324, 2.2250738585072014e-308, INFINITY,
                            -INFINITY, NAN, -NAN, 5328004.5, -5120900.0};
    for (double v : edges)
        EXPECT_EQ(fast_f(v), testrun::printf_f(v)) << v;

    // Random bit patterns cover every exponent; scaled ones the usual range
    // of coordinates, where rounding at the sixth decimal matters most.
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> coordinate(-2e7, 2e7);
    for (int i = 0; i < 200000; i++) {
        uint64_t bits = rng();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        ASSERT_EQ(fast_f(any), testrun::printf_f(any)) << bits;
        double c = coordinate(rng);
        ASSERT_EQ(fast_f(c), testrun::printf_f(c)) << c;
        double tie = std::floor(c * 1e7) / 1e7 + 5e-7; // near a rounding tie
        ASSERT_EQ(fast_f(tie), testrun::printf_f(tie)) << tie;
    }
}

} // namespace

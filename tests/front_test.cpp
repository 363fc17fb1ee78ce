// Text building: reports and statements are appended piece by piece and
// must never be cut, however long the pieces are.
#include "front.h"

#include <gtest/gtest.h>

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

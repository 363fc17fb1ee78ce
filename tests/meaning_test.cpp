// What a run keeps of PROJ's answers: a bounded number of texts, however
// many distinct texts its sets have, with the same answers after a text has
// been let go as before.
#include "meaning.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string wgs84_named(int n)
{
    return "GEOGCS[\"GCS_WGS_1984_" + std::to_string(n) +
           "\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
           "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
}

TEST(Meaning, HeldTextsStayBoundedAndAnswersStayTheSame)
{
    load_proj();
    const std::string first = wgs84_named(0);
    identification before = identify(first);
    ASSERT_TRUE(before.found);
    size_t most = 0;
    for (int n = 1; n <= 300; n++) {
        // Texts PROJ reads (the same system under other names) and texts
        // it cannot read, as a folder of many exports would give.
        EXPECT_TRUE(same_meaning(first, wgs84_named(n))) << n;
        identify("G[" + std::to_string(n) + "]");
        most = std::max(most, texts_held());
    }
    EXPECT_LE(most, 256u);
    identification after = identify(first);
    EXPECT_EQ(after.auth_name, before.auth_name);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.confidence, before.confidence);
    EXPECT_FALSE(identify("G[1]").found);
}

} // namespace

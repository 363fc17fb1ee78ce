// Set names, coordinate-system texts, file opening and the aggregate box.
#include "driver.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(BaseName, DropsOnlyATrailingShp)
{
    const std::pair<std::string, std::string> cases[] = {
        {"roads", "roads"},         {"roads.shp", "roads"},     {"roads.dbf", "roads.dbf"},
        {".shp", ""},               {"shp", "shp"},             {"a.shp.shp", "a.shp"},
        {"roads.SHP", "roads.SHP"}, {"dir.shp/x", "dir.shp/x"}, {"", ""},
    };
    for (const auto &[name, base] : cases)
        EXPECT_EQ(base_name(name), base) << name;
}

struct prj_case {
    std::string bytes;
    std::string text;
};

TEST(ProjectionText, EndsAtTheLastBracketAndFirstNul)
{
    std::string big(projection_read_size - 1, 'x');
    const prj_case cases[] = {
        {"", ""},
        {"no bracket at all\n", ""},
        {"A[B]\n", "A[B]"},
        {"A[B]]]  trailing\r\n", "A[B]]]"},
        {"A[B]C[D]", "A[B]C[D]"},
        {std::string("A[\0B]", 5), "A["},
        {"]", "]"},
        // Only the first 2049 bytes count: a bracket just inside is kept, one
        // just outside is not seen.
        {big + "]", big + "]"},
        {big + "x]", ""},
        {"[a]" + big + "]", "[a]"},
    };
    for (const prj_case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(read_projection_text({reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                         c.bytes.size()}),
                  c.text);
    }
}

TEST(FoldBox, FirstSetIsTakenWholeLaterOnesWidenIt)
{
    bounding_box a;
    fold_box(a, {.xmax = 10, .ymax = 10, .zmin = NAN, .zmax = 1}, true);
    fold_box(a,
             {.xmin = -5, .ymin = 2, .xmax = 5, .ymax = 20, .zmin = -1, .zmax = 2, .mmin = NAN,
              .mmax = NAN},
             false);
    EXPECT_EQ(a.xmin, -5);
    EXPECT_EQ(a.xmax, 10);
    EXPECT_EQ(a.ymin, 0);
    EXPECT_EQ(a.ymax, 20);
    // A NaN already in the aggregate is never replaced; a NaN in a set never
    // replaces a number.
    EXPECT_TRUE(std::isnan(a.zmin));
    EXPECT_EQ(a.zmax, 2);
    EXPECT_EQ(a.mmin, 0);
    EXPECT_EQ(a.mmax, 0);
}

} // namespace

// Set names, coordinate-system texts, file opening and the aggregate box.
#include "driver.h"
#include "fixture.h"
#include "headers.h"
#include "names.h"
#include "run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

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
        // A UTF-8 byte order mark is no part of the text; one inside it is.
        {"\xEF\xBB\xBF" "A[B]", "A[B]"},
        {"A[\xEF\xBB\xBF]", "A[\xEF\xBB\xBF]"},
        {"\xEF\xBB\xBF", ""},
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
    fold_box(a, {.xmax = 10, .ymax = 10, .zmax = 1}, true);
    fold_box(a, {.xmin = -5, .ymin = 2, .xmax = 5, .ymax = 20, .zmin = -1, .zmax = 2}, false);
    EXPECT_EQ(a.xmin, -5);
    EXPECT_EQ(a.xmax, 10);
    EXPECT_EQ(a.ymin, 0);
    EXPECT_EQ(a.ymax, 20);
    EXPECT_EQ(a.zmin, -1);
    EXPECT_EQ(a.zmax, 2);
}

// A NaN anywhere makes that value of the aggregate NaN, whichever set comes
// first, and it is the first value found not finite.
TEST(FoldBox, NanStaysWhateverTheOrder)
{
    const bounding_box plain{.xmin = 1, .ymin = 1, .xmax = 2, .ymax = 2};
    const bounding_box odd{.xmin = 0, .ymin = NAN, .xmax = 3, .ymax = INFINITY};
    for (bool odd_first : {true, false}) {
        SCOPED_TRACE(odd_first);
        bounding_box a;
        fold_box(a, odd_first ? odd : plain, true);
        fold_box(a, odd_first ? plain : odd, false);
        EXPECT_EQ(a.xmin, 0);
        EXPECT_TRUE(std::isnan(a.ymin));
        EXPECT_EQ(a.xmax, 3);
        EXPECT_EQ(a.ymax, INFINITY);
        const char *field = nullptr;
        double value = 0;
        ASSERT_TRUE(first_unbounded(a, field, value));
        EXPECT_STREQ(field, "ymin");
        EXPECT_TRUE(std::isnan(value));
    }
    const char *field = nullptr;
    double value = 0;
    EXPECT_FALSE(first_unbounded(plain, field, value));
}

} // namespace

namespace {

// A folder's names are sorted in runs of a size the test sets small, through
// a temporary file in $TMPDIR; the order is the names' byte order all the
// same.
TEST(FolderSets, SortedRunsGoToTmpdirAndKeepByteOrder)
{
    testrun::temp_dir dir;
    std::filesystem::create_directory(dir / "many");
    std::filesystem::create_directory(dir / "tmp");
    std::vector<std::string> bases;
    const int count = 1000; // sixteen runs and more
    for (int i = 0; i < count; i++) {
        // Names whose order differs from the order of the file names with
        // their extension: "s1-x" sorts after "s1" but "s1-x.shp" before
        // "s1.shp".
        std::string base = "s" + std::to_string((i * 7919) % count) + (i % 3 ? "" : "-x");
        bases.push_back(dir / ("many/" + base));
        fixture::write_file(dir / ("many/" + base + (i % 2 ? ".shp" : ".SHP")), "");
    }
    std::sort(bases.begin(), bases.end());
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    folder_sets folder(dir / "many", 64);
    unsetenv("TMPDIR");
    bool spilled_in_tmpdir = false;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.rfind(dir / "tmp/pelvorn-sort-", 0) == 0)
            spilled_in_tmpdir = true;
    }
    EXPECT_TRUE(spilled_in_tmpdir);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "unlinked at once";
    std::vector<std::string> got;
    set_name set;
    while (folder.next(set))
        got.push_back(set.base);
    EXPECT_EQ(got, bases);
}

} // namespace

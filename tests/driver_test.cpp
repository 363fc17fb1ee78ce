// Set names, coordinate-system texts, file opening and the aggregate box.
#include "driver.h"
#include "run.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        header_source f = source_from_bytes(c.bytes);
        EXPECT_EQ(read_projection_text(f), c.text);
    }
}

TEST(OpenHeaderFile, RefusesWhatCannotBeReadAsAFile)
{
    testrun::temp_dir dir;
    std::string file = dir / "ok.shp";
    std::FILE *w = std::fopen(file.c_str(), "wb");
    std::fputs("abc", w);
    std::fclose(w);
    std::string subdir = dir / "d.shp";
    mkdir(subdir.c_str(), 0755);
    std::string fifo = dir / "p.shp";
    mkfifo(fifo.c_str(), 0644);
    std::string loop = dir / "loop.shp";
    symlink(loop.c_str(), loop.c_str());

    header_source s;
    EXPECT_EQ(open_header_source(file, s), 0);
    EXPECT_GE(s.fd, 0);
    EXPECT_EQ(std::string(s.buf.begin(), s.buf.end()), "abc");
    EXPECT_TRUE(s.at_end) << "a short first read is the whole file";
    if (s.fd >= 0)
        close(s.fd);
    for (const std::string &p : {subdir, fifo, loop, dir / "missing.shp", std::string()}) {
        SCOPED_TRACE(p);
        header_source refused;
        EXPECT_NE(open_header_source(p, refused), 0);
        EXPECT_EQ(refused.fd, -1);
    }
    // A device that reads like a file is read like one.
    header_source zero;
    open_header_source("/dev/zero", zero);
    EXPECT_GE(zero.fd, 0);
    EXPECT_EQ(zero.buf.size(), 4096u);
    if (zero.fd >= 0)
        close(zero.fd);
}

TEST(FoldBox, FirstSetIsTakenWholeLaterOnesWidenIt)
{
    run_state st;
    st.set_count = 1;
    fold_box(st, {0, 10, 0, 10, NAN, 1, 0, 0});
    st.set_count = 2;
    fold_box(st, {-5, 5, 2, 20, -1, 2, NAN, NAN});
    EXPECT_EQ(st.aggregate.xmin, -5);
    EXPECT_EQ(st.aggregate.xmax, 10);
    EXPECT_EQ(st.aggregate.ymin, 0);
    EXPECT_EQ(st.aggregate.ymax, 20);
    // A NaN already in the aggregate is never replaced; a NaN in a set never
    // replaces a number.
    EXPECT_TRUE(std::isnan(st.aggregate.zmin));
    EXPECT_EQ(st.aggregate.zmax, 2);
    EXPECT_EQ(st.aggregate.mmin, 0);
    EXPECT_EQ(st.aggregate.mmax, 0);
}

} // namespace

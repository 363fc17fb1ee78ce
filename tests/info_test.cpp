// Header reports end to end: sets written by the fixture writer into a fresh
// directory, the program run there, every stream compared byte for byte.
#include "fixture.h"
#include "run.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sys/stat.h>

namespace {

const std::string &sep = testrun::separator();

fixture::shape_set plain_set(const std::string &prj)
{
    fixture::shape_set s;
    s.shp.box = {.xmax = 100, .ymax = 50};
    s.dbf.fields = {{"NAME", 'C', 20, 0}};
    if (!prj.empty())
        s.prj = prj;
    return s;
}

// A .prj that starts with a UTF-8 byte order mark holds the same system
// as one without: the sets agree, group together, and PROJ identifies it.
TEST(Info, ByteOrderMarkIsNoPartOfTheText)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(fixture::utm33n_prj));
    fixture::write_set(dir / "b", plain_set(std::string("\xEF\xBB\xBF") + fixture::utm33n_prj));
    testrun::result r = testrun::info_in(dir, {"a", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testrun::count(r.out, "\nCoordinate system info from b.prj ...\n\n" + std::string(fixture::utm33n_prj) +
                                        "\n"),
              1u)
        << r.out;
    EXPECT_EQ(r.out.find("differ"), std::string::npos);
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result grouped = testrun::pelvorn({"-o", "info", "-g", "-m", "-j", "-f", "a", "b"}, opt);
    EXPECT_EQ(grouped.status, 0) << grouped.err;
    EXPECT_EQ(testrun::count(grouped.out, "\"set_numbers\":[1,2]"), 1u) << grouped.out;
    // Each set's, and the group's own.
    EXPECT_EQ(testrun::count(grouped.out, "\"identified\":{\"auth_name\":\"EPSG\",\"code\":\"32633\""), 3u) << grouped.out;
}

TEST(Info, OneSetPrintsFourReportsInOrder)
{
    testrun::temp_dir dir;
    fixture::shape_set s = plain_set("PROJCS[\"A\",UNIT[\"m\",1]]\r\n\r\n");
    s.shp.box = {.xmin = -3, .ymin = 2.25, .xmax = 100, .ymax = 60.125};
    s.shp.file_length = 138;
    s.shp.shape_type = 3;
    s.shx = s.shp;
    s.shx->file_length = 58;
    s.shx->box.xmin = -1; // the index box is reported, never aggregated
    s.dbf.record_count = 2;
    s.dbf.record_length = 58;
    s.dbf.fields = {{"NAME", 'C', 40, 0}, {"LEN", 'N', 12, 3}, {"LONGNAME_XX", 'C', 5, 8}};
    fixture::write_set(dir / "roads", s);

    std::string box = "Bounding box ymin          = 2.250000\n"
                      "Bounding box xmax          = 100.000000\n"
                      "Bounding box ymax          = 60.125000\n"
                      "Bounding box zmin          = 0.000000\n"
                      "Bounding box zmax          = 0.000000\n"
                      "Bounding box mmin          = 0.000000\n"
                      "Bounding box mmax          = 0.000000\n";
    std::string expected = sep +
                           "\nHeader info from roads.dbf ...\n\n"
                           "File code                  = 3\n"
                           "Year                       = 126\n"
                           "Month                      = 12\n"
                           "Day                        = 14\n"
                           "Number of records          = 2\n"
                           "Number of bytes in header  = 129\n"
                           "Number of bytes in record  = 58\n"
                           "Number of fields           = 3\n"
                           "\n"
                           " Field            fnam    ftyp    flen    fdec\n"
                           "\n"
                           "     1            NAME       C      40       0\n"
                           "     2             LEN       N      12       3\n"
                           "     3     LONGNAME_XX       C       5       8\n"
                           "\n"
                           "\nHeader info from roads.shp ...\n\n"
                           "File code                  = 9994\n"
                           "File length (16-bit words) = 138\n"
                           "Version                    = 1000\n"
                           "Shape type                 = 3\n"
                           "\n"
                           "Bounding box xmin          = -3.000000\n" +
                           box +
                           "\n"
                           "\nHeader info from roads.shx ...\n\n"
                           "File code                  = 9994\n"
                           "File length (16-bit words) = 58\n"
                           "Version                    = 1000\n"
                           "Shape type                 = 3\n"
                           "\n"
                           "Bounding box xmin          = -1.000000\n" +
                           box +
                           "\n"
                           "\nCoordinate system info from roads.prj ...\n\n"
                           "PROJCS[\"A\",UNIT[\"m\",1]]\n" +
                           sep;
    for (const char *name : {"roads", "roads.shp"}) {
        testrun::result r = testrun::info_in(dir, {name});
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Info, OneSetWithoutProjectionHasNoWarning)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    testrun::result r = testrun::info_in(dir, {"a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string tail = "\nCoordinate system UNKNOWN ... file a.prj not found.\n" + sep;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

std::string aggregate(int sets, const std::string &box_lines)
{
    return "\nAggregate bounding box for " + std::to_string(sets) + " shapefiles ...\n\n" +
           box_lines + "\n" + sep;
}

const std::string union_box = "Bounding box xmin          = -20.000000\n"
                              "Bounding box ymin          = 0.000000\n"
                              "Bounding box xmax          = 100.000000\n"
                              "Bounding box ymax          = 75.500000\n"
                              "Bounding box zmin          = -1.000000\n"
                              "Bounding box zmax          = 0.000000\n"
                              "Bounding box mmin          = 0.000000\n"
                              "Bounding box mmax          = 9.000000\n";

// Several sets: which texts their .prj files hold decides what follows the
// last set's reports. Sets a and b have boxes whose union is union_box.
struct several_case {
    std::string name;
    std::vector<std::string> prj; // one per set; "" for no .prj file
    std::string input;
    std::string tail; // expected end of standard output
};

TEST(Info, SeveralSetsAgreeDifferOrLackTexts)
{
    // The warning names the sets without a .prj file, and the verdict the
    // first set whose system differs and the first set's.
    const std::string warn_some = "\nWARNING: Coordinate system UNKNOWN for 1 of 3 shapefiles.\n"
                                  "\nSets without a .prj file: b.shp.\n";
    const std::string warn_all = "\nWARNING: Coordinate system UNKNOWN for all 2 shapefiles.\n";
    const std::string question = "\nDo you want to continue? (y/n) \n";
    auto differ = [](const std::string &later, const std::string &first) {
        return "\nCoordinate system of " + later + " differs from that of " + first + ".\n" +
               "\nShapefile data in different coordinate systems ... exiting.\n"
               "With -g, each coordinate system is answered on its own.\n" + sep;
    };
    const several_case cases[] = {
        {"equal texts", {"G[1]", "G[1]"}, "", aggregate(2, union_box)},
        {"equal but for what follows the bracket", {"G[1]\n", "G[1]  \r\n"}, "",
         aggregate(2, union_box)},
        {"second differs", {"G[1]", "G[2]"}, "", "G[2]\n" + sep + differ("b.prj (G[2])", "a.prj (G[1])")},
        {"missing then two different", {"", "G[1]", "G[2]"}, "",
         "G[2]\n" + sep + differ("c.prj (G[2])", "b.prj (G[1])")},
        // A .prj without a bracket holds an empty text, which is a text of
        // its own: the verdict is the same in either order.
        {"no text, then a text", {"no bracket", "G[1]"}, "",
         "G[1]\n" + sep + differ("b.prj (G[1])", "a.prj (an empty text)")},
        {"a text, then no text", {"G[1]", "no bracket"}, "",
         " ...\n\n\n" + sep + differ("b.prj (an empty text)", "a.prj (G[1])")},
        {"named systems", {"PROJCS[\"Local A\",X]", "PROJCS[\"Local B\",X]"}, "",
         "X]\n" + sep + differ("b.prj (Local B)", "a.prj (Local A)")},
        {"one of three missing, yes", {"G[1]", "", "G[1]"}, "y", warn_some + question + sep +
             aggregate(3, union_box)},
        {"one of three missing, Y after blanks", {"G[1]", "", "G[1]"}, " \t\r\n\n Yes",
         warn_some + question + sep + aggregate(3, union_box)},
        {"one of three missing, no", {"G[1]", "", "G[1]"}, "n\n", warn_some + question + sep},
        {"one of three missing, end of input", {"G[1]", "", "G[1]"}, "", warn_some + question + sep},
        {"one of three missing, blanks then end", {"G[1]", "", "G[1]"}, "  \n\n",
         warn_some + question + sep},
        {"none has a text, yes", {"", ""}, "y\n", warn_all + question + sep + aggregate(2, union_box)},
        {"none has a text, other letter", {"", ""}, "x", warn_all + question + sep},
    };
    for (const several_case &c : cases) {
        SCOPED_TRACE(c.name);
        testrun::temp_dir dir;
        std::vector<std::string> names;
        for (size_t i = 0; i < c.prj.size(); i++) {
            fixture::shape_set s = plain_set(c.prj[i]);
            if (i == 0)
                s.shp.box = {.xmin = -20, .xmax = 10, .ymax = 75.5, .zmin = -1, .mmax = 9};
            std::string name = std::string(1, static_cast<char>('a' + i));
            fixture::write_set(dir / name, s);
            names.push_back(name);
        }
        testrun::result r = testrun::info_in(dir, names, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
        // Every set is reported in full before anything is decided.
        EXPECT_EQ(testrun::count(r.out, "\nHeader info from "), 3 * c.prj.size());
    }
}

// The aggregate box is the same whatever the order of the sets: a NaN stays
// NaN, and a main file that holds no shapes (its header alone, whose box is
// zero by convention) takes no part.
TEST(Info, AggregateDoesNotDependOnTheOrderOfSets)
{
    testrun::temp_dir dir;
    fixture::shape_set a = plain_set("G[1]");
    a.shp.box = {.xmin = 5, .ymin = 6, .xmax = 100, .ymax = 50};
    fixture::write_set(dir / "a", a);
    fixture::shape_set lost = a;
    lost.shp.box = {.xmin = 10, .ymin = NAN, .xmax = 20, .ymax = 30};
    fixture::write_set(dir / "lost", lost);
    fixture::shape_set empty = a;
    empty.shp.file_length = 50;
    empty.shp.box = {.xmin = -1000, .ymin = -1000, .xmax = 1000, .ymax = 1000};
    fixture::write_set(dir / "empty", empty);
    const std::string expected = "Bounding box xmin          = 5.000000\n"
                                 "Bounding box ymin          = nan\n"
                                 "Bounding box xmax          = 100.000000\n"
                                 "Bounding box ymax          = 50.000000\n";
    for (const std::vector<std::string> &order :
         {std::vector<std::string>{"a", "lost", "empty"}, {"lost", "empty", "a"},
          {"empty", "a", "lost"}}) {
        SCOPED_TRACE(order.front());
        testrun::result r = testrun::info_in(dir, order);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nAggregate bounding box for 3 shapefiles ...\n\n" + expected),
                  std::string::npos)
            << r.out.substr(r.out.find("Aggregate"));
    }
    // A NaN with its sign bit set is spelled as the set's own report spells
    // it, whichever set comes first.
    fixture::shape_set negative = a;
    negative.shp.box = {.xmin = 10, .ymin = -NAN, .xmax = 20, .ymax = 30};
    fixture::write_set(dir / "negative", negative);
    for (const std::vector<std::string> &order :
         {std::vector<std::string>{"a", "negative"}, {"negative", "a"}}) {
        SCOPED_TRACE(order.front());
        testrun::result r = testrun::info_in(dir, order);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nHeader info from negative.shp ...\n"), std::string::npos);
        EXPECT_NE(r.out.find("Bounding box ymin          = -nan\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nAggregate bounding box for 2 shapefiles ...\n\n"
                             "Bounding box xmin          = 5.000000\n"
                             "Bounding box ymin          = -nan\n"),
                  std::string::npos);
    }
    // Sets that all hold no shapes leave the aggregate at zero.
    fixture::write_set(dir / "empty2", empty);
    testrun::result r = testrun::info_in(dir, {"empty", "empty2"});
    EXPECT_NE(r.out.find("\nAggregate bounding box for 2 shapefiles ...\n\n"
                         "Bounding box xmin          = 0.000000\n"
                         "Bounding box ymin          = 0.000000\n"
                         "Bounding box xmax          = 0.000000\n"),
              std::string::npos);
}

TEST(Info, YesTypedAsAWordLeavesItsRestForTheNextQuestion)
{
    // Only one question exists in an info run, so the rest is simply unread;
    // the answer is yes and the run goes on to the aggregate.
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    fixture::write_set(dir / "b", plain_set(""));
    testrun::result r = testrun::info_in(dir, {"a", "b"}, "yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nAggregate bounding box for 2 shapefiles ...\n"), std::string::npos);
}

TEST(Info, QuestionIsShownBeforeTheAnswerIsRead)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    fixture::write_set(dir / "b", plain_set("G[1]"));
    testrun::options opt;
    opt.cwd = dir.path();
    opt.input = "n";
    opt.input_after = "Do you want to continue? (y/n) ";
    opt.timeout_seconds = 20;
    testrun::result r = testrun::pelvorn({"-o", "info", "-f", "a", "b"}, opt);
    EXPECT_FALSE(r.timed_out) << "the question never reached standard output";
    EXPECT_EQ(r.status, 0);
}

// Answered at a terminal while the output goes to a file: the question is
// shown on the terminal too (standard error), and the output is unchanged.
TEST(Info, QuestionShownOnTheTerminalWhenOutputIsNot)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    fixture::write_set(dir / "b", plain_set("G[1]"));
    testrun::options opt;
    opt.cwd = dir.path();
    opt.input = "y\n";
    opt.input_after = "Do you want to continue? (y/n) ";
    opt.timeout_seconds = 20;
    testrun::result r = testrun::run_on_terminal(testrun::pelvorn_shell() + "-o info -f a b >out.txt", opt);
    EXPECT_FALSE(r.timed_out) << "the question never reached the terminal";
    EXPECT_EQ(r.status, 0);
    testrun::result direct = testrun::info_in(dir, {"a", "b"}, "y\n");
    std::string written = fixture::read_file(dir / "out.txt");
    EXPECT_EQ(written, direct.out);
}

// A long run whose reports go to a file keeps one progress line on the
// terminal, erased at the end; the reports are unchanged. (Runs whose
// standard error is no terminal, as every other test's, never show it.)
TEST(Info, ProgressLineOnTheTerminalAfterASecond)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set("G[1]"));
    fixture::write_set(dir / "b", plain_set("G[1]"));
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result r = testrun::run_on_terminal("(printf 'a\\n'; sleep 1.5; printf 'b\\n') | " +
                                                     testrun::pelvorn_shell() + "-o info -y -l - >out.txt",
                                                 opt);
    EXPECT_EQ(r.status, 0);
    // The line is redrawn at most every 100 ms: under load, once more.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("(\rReading sets: [12]\x1b\\[K)+\r\x1b\\[K")))
        << r.out;
    EXPECT_EQ(r.out.rfind("\rReading sets: 1\x1b[K", 0), 0u);
    std::string written = fixture::read_file(dir / "out.txt");
    EXPECT_EQ(written, testrun::info_in(dir, {"a", "b"}).out);
}

// The warning names the first sets without a .prj file and counts the rest.
TEST(Info, WarningNamesTheSetsWithoutText)
{
    testrun::temp_dir dir;
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'h'; c++) {
        names.push_back(std::string(1, c));
        fixture::write_set(dir / names.back(), plain_set(c == 'a' ? "G[1]" : ""));
    }
    testrun::result r = testrun::info_in(dir, names, "n");
    EXPECT_NE(r.out.find("\nWARNING: Coordinate system UNKNOWN for 7 of 8 shapefiles.\n"
                         "\nSets without a .prj file: b.shp, c.shp, d.shp, e.shp, f.shp and 2 "
                         "more.\n"
                         "\nDo you want to continue? (y/n) \n"),
              std::string::npos)
        << r.out;
}

// A malformed attribute table ends the run before anything of its set but
// the separator is printed; earlier sets stay printed.
struct bad_dbf_case {
    std::string name;
    std::string bytes;
    std::string err;
};

TEST(Info, MalformedAttributeTables)
{
    fixture::dbf_fields two;
    two.fields = {{"A", 'C', 1, 0}, {"B", 'N', 2, 0}};
    fixture::dbf_fields no_end = two;
    no_end.terminator = false;
    fixture::dbf_fields negative = two;
    negative.header_length = -31;
    fixture::dbf_fields short_length = two;
    short_length.header_length = 32;
    // The messages name no file: the line after them does.
    const std::string synch = "\nOut of synch error reading .dbf header.\nFile: bad.dbf.\n";
    const std::string alloc = "\nMemory allocation for fnam array failed.\nFile: bad.dbf.\n";
    const bad_dbf_case cases[] = {
        {"terminator missing", fixture::dbf_header_bytes(no_end), synch},
        {"terminator misplaced", fixture::dbf_header_bytes(no_end) + " \x0D", synch},
        {"truncated inside a descriptor", fixture::dbf_header_bytes(two).substr(0, 70), synch},
        {"truncated inside the header length", fixture::dbf_header_bytes(two).substr(0, 9), synch},
        {"truncated before the header length", fixture::dbf_header_bytes(two).substr(0, 8), alloc},
        {"empty", "", alloc},
        {"negative count", fixture::dbf_header_bytes(negative), alloc},
        {"header length 32", fixture::dbf_header_bytes(short_length), alloc},
    };
    for (const bad_dbf_case &c : cases) {
        SCOPED_TRACE(c.name);
        testrun::temp_dir dir;
        fixture::write_set(dir / "good", plain_set("G[1]"));
        fixture::write_set(dir / "bad", plain_set("G[1]"));
        fixture::write_file(dir / "bad.dbf", c.bytes);
        testrun::result r = testrun::info_in(dir, {"good", "bad"});
        testrun::result alone = testrun::info_in(dir, {"bad"});
        EXPECT_EQ(alone.out, sep);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        std::string good_only = testrun::info_in(dir, {"good"}).out;
        EXPECT_EQ(r.out, good_only);
    }
}

TEST(Info, ZeroFieldsPrintTheHeadingAlone)
{
    testrun::temp_dir dir;
    fixture::shape_set s = plain_set("");
    s.dbf.fields.clear();
    fixture::write_set(dir / "a", s);
    testrun::result r = testrun::info_in(dir, {"a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Number of fields           = 0\n\n"
                         " Field            fnam    ftyp    flen    fdec\n\n\n"
                         "\nHeader info from a.shp"),
              std::string::npos)
        << r.out;
}

TEST(Info, NulTypeByteDoesNotCutTheReport)
{
    testrun::temp_dir dir;
    fixture::shape_set s = plain_set("");
    s.dbf.fields = {{"ODD", '\0', 3, 0}, {"NEXT", 'N', 4, 1}};
    fixture::write_set(dir / "a", s);
    testrun::result r = testrun::info_in(dir, {"a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("     1             ODD       \0       3       0\n"
                                     "     2            NEXT       N       4       1\n",
                                     94)),
              std::string::npos);
}

TEST(Info, FilesThatCannotBeOpened)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    fixture::write_set(dir / "dir", plain_set(""));
    std::remove((dir / "dir.shx").c_str());
    mkdir((dir / "dir.shx").c_str(), 0755);
    fixture::write_set(dir / "nodbf", plain_set(""));
    std::remove((dir / "nodbf.dbf").c_str());
    // A file that exists and cannot be read says why on a line of its own;
    // one that exists under no spelling names each spelling looked for.
    auto under_neither = [](const std::string &base, const std::string &lower, const std::string &upper) {
        return base + lower + ".\nFile: " + base + lower + " (No such file or directory).\nFile: " + base + upper +
               " (No such file or directory)";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"dir", "dir.shx.\nFile: dir.shx (Is a directory)"},
        {"nodbf", under_neither("nodbf", ".dbf", ".DBF")},
        {"missing.shp", under_neither("missing", ".shp", ".SHP")},
        {"gone.dbf", under_neither("gone", ".shp", ".SHP")},
        {".shp", under_neither("", ".shp", ".SHP")},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        testrun::result r = testrun::info_in(dir, {"a", name});
        EXPECT_EQ(r.err, "\nFile open failed for file " + text + ".\n");
        EXPECT_EQ(r.status, 1);
        // The failing set's separator stands where a lone set's closing one
        // would: nothing of the failing set follows it.
        EXPECT_EQ(r.out, testrun::info_in(dir, {"a"}).out);
    }
}

// A file whose header gives another length than the file has: a copy cut
// short reports like a whole one but for a warning, a longer file gets a
// note, and an attribute table's end-of-file mark (0x1A) is no extra byte.
// The attribute tables hold 3 records of 21 bytes after a 65-byte header
// (128 bytes), or, where the file's first read does not reach their last
// byte, 1000 records (21065 bytes).
struct length_case {
    std::string base;
    int file;                 // which file is changed: 0 .shp, 1 .shx, 2 .dbf
    int32_t records;          // of the attribute table
    int32_t file_length;      // of the changed main or index header, in 16-bit words
    long size;                // the changed file's size on disk
    int last;                 // its last byte, where set (-1: as written)
    std::string added;        // what the reports gain; empty for a whole set
};

TEST(Info, FilesNotAsLongAsTheirHeadersSay)
{
    testrun::temp_dir dir;
    const std::string prj = "GEOGCS[\"WGS 84\"]";
    const length_case cases[] = {
        {"cut", 0, 0, 23098, 160, -1, "\nWARNING: cut.shp is cut short: 160 bytes of the 46196 its header gives.\n"},
        {"header_alone", 0, 0, 50, 100, -1, ""},
        {"long_index", 1, 1, 54, 120, -1, "\nNote: long_index.shx is longer than its header gives: 120 bytes, not 108.\n"},
        {"table_whole", 2, 3, 0, 128, -1, ""},
        {"table_marked", 2, 3, 0, 129, 0x1A, ""},
        {"table_extra", 2, 3, 0, 129, 0, "\nNote: table_extra.dbf is longer than its header gives: 129 bytes, not 128.\n"},
        {"table_marked_twice", 2, 3, 0, 130, 0x1A,
         "\nNote: table_marked_twice.dbf is longer than its header gives: 130 bytes, not 128.\n"},
        {"table_cut", 2, 3, 0, 100, -1, "\nWARNING: table_cut.dbf is cut short: 100 bytes of the 128 its header gives.\n"},
        {"large_marked", 2, 1000, 0, 21066, 0x1A, ""},
        {"large_extra", 2, 1000, 0, 21066, ' ',
         "\nNote: large_extra.dbf is longer than its header gives: 21066 bytes, not 21065.\n"},
    };
    std::vector<std::string> bases;
    std::string all_added;
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.base);
        fixture::shape_set s = plain_set(prj);
        s.dbf.record_count = c.records;
        s.dbf.record_length = 21;
        // An index of a record a shape, so the brief view warns of nothing else.
        s.shx = s.shp;
        s.shx->file_length = 50 + 4 * c.records;
        if (c.file == 0)
            s.shp.file_length = c.file_length;
        if (c.file == 1)
            s.shx->file_length = c.file_length;
        fixture::write_set(dir / c.base, s);
        std::string whole = testrun::info_in(dir, {c.base}).out;
        const char *suffix[] = {".shp", ".shx", ".dbf"};
        std::string path = dir / (c.base + suffix[c.file]);
        std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));
        if (c.last >= 0) {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.size - 1);
            f.put(static_cast<char>(c.last));
        }
        // The set's reports, then the added line, then the closing separator.
        testrun::result r = testrun::info_in(dir, {c.base});
        ASSERT_GE(whole.size(), sep.size());
        EXPECT_EQ(r.out, whole.substr(0, whole.size() - sep.size()) + c.added + sep);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        bases.push_back(c.base);
        all_added += c.added;
    }
    // A main file shorter than its header: its length field read as zero
    // says nothing, the header's own 100 bytes are what it lacks.
    fixture::write_set(dir / "stub", plain_set(prj));
    std::filesystem::resize_file(dir / "stub.shp", 20);
    testrun::result stub = testrun::info_in(dir, {"stub"});
    EXPECT_NE(stub.out.find("\nFile length (16-bit words) = 0\n"), std::string::npos) << stub.out;
    EXPECT_EQ(stub.out.substr(stub.out.find("\nWARNING")),
              "\nWARNING: stub.shp is cut short: 20 bytes of the 100 its header gives.\n" + sep);

    // Read in one run (in batches, where the kernel offers them), each set
    // says the same; in the brief view and with -j too.
    testrun::result r = testrun::info_in(dir, bases);
    EXPECT_EQ(r.status, 0) << r.err;
    std::regex added_line("\n(WARNING|Note): [^\n]*\n");
    std::string found;
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), added_line), end; m != end; ++m)
        found += m->str();
    EXPECT_EQ(found, all_added);
    testrun::options opt;
    opt.cwd = dir.path();
    std::vector<std::string> args = {"-o", "info", "-b", "-f"};
    args.insert(args.end(), bases.begin(), bases.end());
    testrun::result brief = testrun::pelvorn(args, opt);
    EXPECT_NE(brief.out.find("0 records, \"WGS 84\", x 0 to 100, y 0 to 50, code page none named; WARNING: cut.shp is "
                             "cut short: 160 bytes of the 46196 its header gives\n"),
              std::string::npos)
        << brief.out;
    EXPECT_NE(brief.out.find("; note: large_extra.dbf is longer than its header gives: 21066 bytes, not 21065\n"),
              std::string::npos)
        << brief.out;
    EXPECT_EQ(testrun::count(brief.out, "; WARNING: "), 2u) << brief.out;
    EXPECT_EQ(testrun::count(brief.out, "; note: "), 4u) << brief.out;
    args[2] = "-j";
    testrun::result json = testrun::pelvorn(args, opt);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"lengths\":[{\"file\":\"shp\",\"size\":160,\"header_size\":46196,\"cut_short\":true}]}\n"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"lengths\":[{\"file\":\"dbf\",\"size\":130,\"header_size\":128,\"cut_short\":false}]}\n"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(testrun::count(json.out, "\"lengths\""), 6u) << json.out;
}

TEST(Info, CombinedStreamKeepsTheOrderOfEvents)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", plain_set(""));
    testrun::options opt;
    opt.cwd = dir.path();
    opt.combined = true;
    testrun::result r = testrun::pelvorn({"-o", "info", "-f", "a", "missing"}, opt);
    EXPECT_EQ(r.status, 1);
    std::string expected_end = sep + "\nFile open failed for file missing.shp.\nFile: missing.shp (No such file or "
                                     "directory).\nFile: missing.SHP (No such file or directory).\n";
    ASSERT_GE(r.out.size(), expected_end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected_end.size()), expected_end);
    EXPECT_EQ(r.out.find("\nHeader info from a.dbf"), sep.size());
}

} // namespace

// The ways sets are named: by base name, by any of their files in any
// letter case, by a folder that stands for its sets, and by a list file or
// standard input. Each form must give exactly the reports that naming the
// same sets one by one gives, and a name that worked before still means
// what it meant.
#include "fixture.h"
#include "run.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Writes the set with upper-case extensions, as tools on Windows do.
void write_upper(const std::string &base, const fixture::shape_set &s)
{
    fixture::write_set(base, s);
    for (const char *ext : {"shp", "shx", "dbf", "prj"}) {
        std::string lower = base + "." + ext, upper = lower;
        for (size_t i = upper.size() - 3; i < upper.size(); i++)
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
        if (fs::exists(lower))
            fs::rename(lower, upper);
    }
}

struct naming : testing::Test {
    testrun::temp_dir dir;
    void SetUp() override
    {
        fs::create_directory(dir / "terra");
        fixture::write_set(dir / "terra/lux", fixture::set_at(1, "G[1]"));
        fixture::write_set(dir / "terra/a-b", fixture::set_at(2, "G[1]"));
        write_upper(dir / "terra/ZED", fixture::set_at(3, "G[1]"));
        fixture::write_set(dir / "terra/no_prj", fixture::set_at(4, nullptr));
        fixture::write_file(dir / "terra/notes.txt", "not a set");
        fs::create_directory(dir / "terra/sub.shp"); // a folder, not a set
        fixture::write_set(dir / "terra/sub.shp/deep", fixture::set_at(5, "G[1]"));
    }

    testrun::result run(const std::vector<std::string> &args, const std::string &input = "")
    {
        testrun::options opt;
        opt.cwd = dir.path();
        opt.input = input;
        return testrun::pelvorn(args, opt);
    }
};

// The same reports, whichever way the sets are named.
TEST_F(naming, EveryFormGivesTheReportsOfTheSetsItNames)
{
    // In byte order of the set names: upper case sorts first, "a-b" before
    // "lux"; the folder's subfolder and other files are no sets.
    const std::vector<std::string> one_by_one{"terra/ZED", "terra/a-b", "terra/lux", "terra/no_prj"};
    testrun::result expected_info = run({"-o", "info", "-f", "terra/ZED", "terra/a-b", "terra/lux",
                                         "terra/no_prj"},
                                        "y");
    ASSERT_EQ(expected_info.status, 0) << expected_info.err;
    ASSERT_NE(expected_info.out.find("\nHeader info from terra/ZED.DBF ...\n"), std::string::npos)
        << "upper-case files are found, and the report names them as they are";
    ASSERT_NE(expected_info.out.find("\nCoordinate system info from terra/ZED.PRJ ...\n"),
              std::string::npos);

    fixture::write_file(dir / "list.txt", "terra/ZED\nterra/a-b.dbf\r\n\nterra/lux.SHX\nterra/no_prj.shp\n");
    const struct {
        const char *form;
        std::vector<std::string> args;
        std::string input;
    } forms[] = {
        {"folder", {"-o", "info", "-f", "terra"}, "y"},
        {"folder with a slash", {"-o", "info", "-f", "terra/"}, "y"},
        {"files of any kind and case", {"-o", "info", "-f", "terra/ZED.SHP", "terra/a-b.dbf",
                                        "terra/lux.Prj", "terra/no_prj.shx"}, "y"},
        {"list file", {"-o", "info", "-y", "-l", "list.txt"}, ""},
        {"list on standard input", {"-o", "info", "-y", "-l", "-"},
         "terra/ZED\nterra/a-b\nterra/lux\nterra/no_prj\n"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.form);
        testrun::result r = run(f.args, f.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected_info.out);
    }
    // A list and names after -f together: the list's names come first.
    fixture::write_file(dir / "two.txt", "terra/ZED\nterra/a-b\n");
    testrun::result both = run({"-o", "info", "-l", "two.txt", "-f", "terra/lux", "terra/no_prj"}, "y");
    EXPECT_EQ(both.out, expected_info.out);
}

// What worked before still means what it meant: a name ending in .dbf
// whose set is named with that ending, a name that is both a set and a
// folder.
TEST_F(naming, NamesThatWorkedBeforeKeepTheirMeaning)
{
    fixture::write_set(dir / "odd.dbf", fixture::set_at(7, "G[7]"));
    fixture::write_set(dir / "odd", fixture::set_at(8, "G[8]"));
    testrun::result r = run({"-o", "info", "-f", "odd.dbf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nHeader info from odd.dbf.dbf ...\n"), std::string::npos);

    fixture::write_set(dir / "terra", fixture::set_at(9, "G[9]"));
    testrun::result set = run({"-o", "info", "-f", "terra"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("\nCoordinate system info from terra.prj ...\n\nG[9]\n"),
              std::string::npos);
    EXPECT_EQ(set.out.find("terra/"), std::string::npos) << "the set, not the folder";
}

// Any of a set's files names it, so a glob names each set four times: each
// set is read once, where it was first named, whatever names reached it.
TEST_F(naming, SetNamedTwiceIsReadOnce)
{
    testrun::result once = run({"-o", "info", "-y", "-f", "terra/a-b", "terra/lux", "terra/ZED"});
    ASSERT_EQ(once.status, 0) << once.err;
    const std::vector<std::string> forms[] = {
        {"terra/a-b.dbf", "terra/a-b.prj", "terra/a-b.shp", "terra/a-b.shx", "terra/lux.dbf",
         "terra/lux.shp", "terra/ZED.DBF", "terra/ZED.SHP", "./terra/lux", "terra//a-b", ".//terra/lux",
         "terra/./ZED", "./terra/.//a-b.dbf"},
        {"terra/a-b", "terra/lux.shx", "terra/ZED.PRJ", "terra/a-b.SHP", "terra/lux"},
    };
    for (const auto &names : forms) {
        SCOPED_TRACE(names.front());
        std::vector<std::string> args{"-o", "info", "-y", "-f"};
        args.insert(args.end(), names.begin(), names.end());
        testrun::result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, once.out);
    }
    // A folder and a set of it, in either order: the set once.
    testrun::result folder = run({"-o", "info", "-y", "-f", "terra"});
    for (const auto &names : {std::vector<std::string>{"terra", "terra/lux"},
                              std::vector<std::string>{"terra/lux", "terra"}}) {
        std::vector<std::string> args{"-o", "info", "-y", "-f"};
        args.insert(args.end(), names.begin(), names.end());
        testrun::result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Aggregate bounding box for 4 shapefiles"), std::string::npos) << r.out;
    }
    EXPECT_NE(folder.out.find("Aggregate bounding box for 4 shapefiles"), std::string::npos);
}

TEST_F(naming, WhatNamesNoSetFails)
{
    // The lines that name each spelling a missing file was looked for under.
    auto tried = [](std::initializer_list<const char *> names) {
        std::string lines;
        for (const char *n : names)
            lines += std::string("\nFile: ") + n + " (No such file or directory).";
        return lines + "\n";
    };
    fs::create_directory(dir / "empty");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", "info", "-f", "empty"}, "\nNo shapefile sets in folder empty.\n"},
        {{"-o", "info", "-f", "nowhere"}, "\nFile open failed for file nowhere.shp." + tried({"nowhere.shp", "nowhere.SHP"})},
        {{"-o", "info", "-f", "nowhere.DBF"}, "\nFile open failed for file nowhere.shp." + tried({"nowhere.shp", "nowhere.SHP"})},
        // A file found under no spelling is named in lower case, however
        // the name spelled it; the lines after say which spellings were
        // looked for, in their order.
        {{"-o", "info", "-f", "nowhere.SHP"}, "\nFile open failed for file nowhere.shp." + tried({"nowhere.SHP", "nowhere.shp"})},
        {{"-o", "info", "-f", "nowhere.Shp"},
         "\nFile open failed for file nowhere.shp." + tried({"nowhere.Shp", "nowhere.shp", "nowhere.SHP"})},
        {{"-o", "info", "-l", "missing-list.txt"}, "\nFile open failed for file missing-list.txt.\n"},
        {{"-o", "info", "-l", "terra"}, "\nFile open failed for file terra.\nFile: terra (Is a directory).\n"},
        // A line that cannot name a file is not read on without end.
        {{"-o", "info", "-l", "/dev/zero"},
         "\nLine 1 of list file /dev/zero is too long to name a file.\n"},
        {{"-o", "info", "-l", "long.txt"}, "\nLine 2 of list file long.txt is too long to name a file.\n"},
        {{"-o", "info", "-l", "nul.txt"},
         "\nLine 3 of list file nul.txt holds a NUL byte, which no file name can.\n"},
    };
    fixture::write_file(dir / "long.txt", "terra/lux\n" + std::string(5000, 'a') + "\n");
    fixture::write_file(dir / "nul.txt", std::string("terra/lux\n\nterra/lux\0x\n", 23));
    for (const auto &[args, err] : cases) {
        SCOPED_TRACE(args.back());
        testrun::result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
    }
}

// A folder holds any number of sets, handed out in the byte order of their
// names; the reports are those of the same names listed in that order. (The
// sort through a temporary file past one run of names is driver_test's
// FolderSets, with a run size it sets small.)
TEST_F(naming, LargeFolderKeepsByteOrder)
{
    fs::create_directory(dir / "many");
    const size_t count = 3000;
    fixture::shape_set s = fixture::set_at(1, "G[1]");
    std::string shp = fixture::shape_header_bytes(s.shp), dbf = fixture::dbf_header_bytes(s.dbf);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++) {
        // Names whose order differs from the order of the file names with
        // their extension: "s1-..." sorts after "s1" but "s1-x.shp" before "s1.shp".
        std::string name = "s" + std::to_string((i * 7919) % count) + (i % 3 ? "" : "-x");
        names.push_back(name);
        for (const char *ext : {".shp", ".shx"})
            fixture::write_file(dir / ("many/" + name + ext), shp);
        fixture::write_file(dir / ("many/" + name + ".dbf"), dbf);
        fixture::write_file(dir / ("many/" + name + ".prj"), "G[1]");
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string &n : names)
        list += "many/" + n + "\n";
    fixture::write_file(dir / "sorted.txt", list);
    testrun::result by_folder = run({"-o", "info", "-f", "many"});
    testrun::result by_list = run({"-o", "info", "-l", "sorted.txt"});
    EXPECT_EQ(by_folder.status, 0) << by_folder.err;
    EXPECT_EQ(by_list.status, 0) << by_list.err;
    EXPECT_TRUE(by_folder.out == by_list.out) << "the folder's order is the names' byte order";
    EXPECT_NE(by_folder.out.find("Aggregate bounding box for " + std::to_string(count) + " shapefiles"),
              std::string::npos);
}

// Whether a name without an extension is a folder is decided where its
// set is read; the folder's sets still take its place among the names, and
// a set named both before and after is read where it was first named: the
// reports are those of the same sets named by their files in that order.
TEST_F(naming, AFolderAmongNamesTakesItsPlace)
{
    std::vector<std::string> c;
    for (int i = 0; i < 150; i++) {
        c.push_back("c" + std::to_string(1000 + i));
        fixture::write_set(dir / c.back(), fixture::set_at(i, "G[1]"));
    }
    fs::create_directory(dir / "x");
    fixture::write_set(dir / "x/only", fixture::set_at(9, "G[1]"));
    const std::vector<std::string> terra{"terra/ZED.SHP", "terra/a-b.shp", "terra/lux.shp", "terra/no_prj.shp"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    auto files = [](std::vector<std::string> names) {
        for (std::string &n : names)
            n += ".shp";
        return names;
    };
    std::vector<std::string> first(c.begin(), c.begin() + 70), second(c.begin() + 70, c.begin() + 140);
    const struct {
        const char *what;
        std::vector<std::string> names, sets;
        bool tree;
    } cases[] = {
        {"among sets", {c[0], "terra", c[1], "terra/lux"}, join({{c[0] + ".shp"}, terra, {c[1] + ".shp"}}), false},
        {"two folders", {"terra", c[0], "x"}, join({terra, {c[0] + ".shp", "x/only.shp"}}), false},
        {"its main file named after it", {"x", "x.shp"}, {"x/only.shp", "x.shp"}, false},
        {"past a batch", join({first, {"terra"}, second, {"terra/a-b"}}), join({files(first), terra, files(second)}),
         false},
        {"after many names again", join({{"terra", c[5]}, std::vector<std::string>(300, c[5]), {"terra/ZED", c[6]}}),
         join({terra, {c[5] + ".shp", c[6] + ".shp"}}), false},
        {"a tree", {c[0], "terra", "terra/sub.shp/deep"}, join({{c[0] + ".shp"}, terra, {"terra/sub.shp/deep.shp"}}),
         true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string list;
        for (const std::string &n : k.names)
            list += n + "\n";
        fixture::write_file(dir / "names.txt", list);
        std::vector<std::string> named{"-o", "info", "-y", "-l", "names.txt"}, one_by_one{"-o", "info", "-y", "-f"};
        if (k.tree) {
            named.insert(named.begin(), "-r");
            one_by_one.insert(one_by_one.begin(), "-r");
        }
        one_by_one.insert(one_by_one.end(), k.sets.begin(), k.sets.end());
        testrun::result r = run(named), expected = run(one_by_one);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(r.out == expected.out) << r.out.substr(0, 2000);
        const std::string &first_set = k.sets.front();
        EXPECT_NE(r.out.find(first_set.substr(0, first_set.size() - 4) + "."), std::string::npos);
    }
}

} // namespace

namespace {

// With -r a folder stands for the sets of its whole tree, in byte order of
// their paths under it (archives in it included); without, for its top
// level only, as before.
TEST(Trees, AFolderStandsForItsWholeTreeInByteOrder)
{
    testrun::temp_dir dir;
    for (const char *base : {"t/b/x", "t/a/y", "t/top", "t/a/deeper/z", "t/a.b/w", "t/A/v"}) {
        fs::create_directories(fs::path(dir / base).parent_path());
        fixture::write_set(dir / base, fixture::set_at(1, "G[1]"));
    }
    fixture::write_file(dir / "t/a/deeper/notes.txt", "not a set");
    testrun::options opt;
    opt.cwd = dir.path();
    // Byte order of the paths: "A/" < "a.b/" < "a/" < "b/" < "top".
    testrun::result named = testrun::pelvorn(
        {"-o", "info", "-j", "-f", "t/A/v", "t/a.b/w", "t/a/deeper/z", "t/a/y", "t/b/x", "t/top"}, opt);
    testrun::result tree = testrun::pelvorn({"-o", "info", "-j", "-r", "-f", "t"}, opt);
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.out, named.out);
    testrun::result top = testrun::pelvorn({"-o", "info", "-j", "-f", "t"}, opt);
    testrun::result top_named = testrun::pelvorn({"-o", "info", "-j", "-f", "t/top"}, opt);
    EXPECT_EQ(top.out, top_named.out);
    // A folder whose tree holds no set.
    fs::create_directories(dir / "empty/sub");
    testrun::result none = testrun::pelvorn({"-o", "info", "-r", "-f", "empty"}, opt);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "\nNo shapefile sets in folder empty.\n");
}

// A link back up the tree would walk it for ever, and a second link to a
// folder would read its sets twice: either ends the run with the folder's
// name; so does a folder of the tree that cannot be read.
TEST(Trees, LoopsAndUnreadableFoldersEndTheWalk)
{
    testrun::temp_dir dir;
    fs::create_directories(dir / "t/sub");
    fixture::write_set(dir / "t/sub/x", fixture::set_at(1, "G[1]"));
    fs::create_directory_symlink("..", dir / "t/sub/up");
    testrun::options opt;
    opt.cwd = dir.path();
    testrun::result loop = testrun::pelvorn({"-o", "info", "-r", "-f", "t"}, opt);
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, "\nFolder t/sub/up is a folder walked already, reached again through a link: "
                        "a tree is walked once.\n");
    // The folder stands where its sets would, before t/sub/x: as a set
    // that cannot be read, it leaves its separator.
    EXPECT_EQ(loop.out, testrun::separator());
    testrun::result loop_json = testrun::pelvorn({"-o", "info", "-j", "-r", "-f", "t"}, opt);
    EXPECT_EQ(loop_json.status, 1);
    EXPECT_EQ(loop_json.err, loop.err);
    EXPECT_EQ(loop_json.out, "");
    // Without -r the link is not followed.
    EXPECT_EQ(testrun::pelvorn({"-o", "info", "-f", "t/sub"}, opt).status, 0);

    fs::remove(dir / "t/sub/up");
    fs::create_directories(dir / "t/locked");
    chmod(dir.path().c_str(), 0755);
    for (const char *f : {"t", "t/sub"})
        chmod((dir / f).c_str(), 0755);
    REQUIRE_REACHABLE(dir.path());
    chmod((dir / "t/locked").c_str(), 0);
    std::vector<std::string> command = testrun::pelvorn_command();
    command.insert(command.end(), {"-o", "info", "-r", "-f", "t"});
    testrun::result locked = testrun::run(testrun::unprivileged(command), opt);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "\nFile open failed for file t/locked.\nFile: t/locked (Permission denied).\n");
    chmod((dir / "t/locked").c_str(), 0755);
}

} // namespace

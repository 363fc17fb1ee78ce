// The brief view (-b): one line a set, whose fields are those of the
// set's full reports, and a folder of many systems on one screen.
#include "fixture.h"
#include "run.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

namespace {

// What the full reports say of each set, by its main file.
struct reported {
    // Values stay as the text printed, so each check decides whether to compare text or numbers.
    // An empty prj means that no coordinate system report was found for the set.
    std::string records, shape_type, xmin, ymin, xmax, ymax, zmin, zmax, prj;
};

// Reads the reports in one pass, with main naming the .shp report that the current lines belong
// to, or empty outside one. It relies on the order of the reports: a set's table comes before its
// main file, and its coordinate system after.
std::map<std::string, reported> parse_full(const std::string &out)
{
    std::map<std::string, reported> sets;
    std::string dbf_records;
    std::istringstream in(out);
    std::string line, main;
    // Takes what follows the first "= ". The line has to hold one: otherwise npos + 2 wraps to 1
    // and the result is the line less its first character.
    auto value = [](const std::string &l) { return l.substr(l.find("= ") + 2); };
    while (std::getline(in, line)) {
        if (std::regex_match(line, std::regex("Header info from .*\\.(dbf|DBF) \\.\\.\\."))) {
            std::getline(in, line); // blank
            // The record count is the fifth line after the blank one; the four before it are read
            // and dropped.
            for (int i = 0; i < 5; i++)
                std::getline(in, line);
            // Held back because the set has no entry yet; the .shp header that follows makes one
            // and takes the count.
            dbf_records = value(line); // Number of records
        } else if (std::smatch m; std::regex_match(line, m, std::regex("Header info from (.*\\.(shp|SHP)) \\.\\.\\."))) {
            // The key is the whole path with its extension, in the case the file has, which is
            // also how a brief line names the set.
            main = m[1];
            sets[main].records = dbf_records;
        } else if (line.rfind("Header info from ", 0) == 0) {
            // With main empty, the shape type and bounding box lines that follow are passed over
            // and cannot replace those of the .shp.
            main.clear(); // the index's report
        } else if (!main.empty() && line.rfind("Shape type", 0) == 0) {
            sets[main].shape_type = value(line);
        } else if (!main.empty() && line.rfind("Bounding box ", 0) == 0) {
            // "Bounding box " is 13 characters long, so the next four are the field's name, such
            // as "xmin". Other fields end up with a null pointer below and are skipped.
            std::string field = line.substr(13, 4);
            reported &r = sets[main];
            std::string *into = field == "xmin" ? &r.xmin : field == "ymin" ? &r.ymin : field == "xmax" ? &r.xmax
                              : field == "ymax" ? &r.ymax : field == "zmin" ? &r.zmin : field == "zmax" ? &r.zmax
                                                                                                    : nullptr;
            if (into)
                *into = value(line);
        } else if (line.rfind("Coordinate system info from ", 0) == 0) {
            // The prefix is 28 characters and the tail 8, so "Coordinate system info from
            // in/roads.prj ..." leaves "in/roads".
            std::string prj_main = line.substr(28, line.size() - 28 - 8); // " ..." and ".prj"
            std::getline(in, line);
            std::getline(in, line);
            // The key's extension may be .shp or .SHP, so the names are compared without their
            // last four characters instead of being looked up.
            for (auto &[name, r] : sets)
                if (name.substr(0, name.size() - 4) == prj_main)
                    r.prj = line;
        }
    }
    return sets;
}

// Lets two spellings of one value, such as 12.50 and 12.5, compare equal. Text that does not start
// with a number, an empty field included, throws and so fails the test.
double number(const std::string &text)
{
    return std::stod(text);
}

// An index that holds a record a shape: eight bytes each after its header.
fixture::shape_set indexed(fixture::shape_set s, int32_t shapes)
{
    // The index header starts as a copy of the main file's, so shape type and box have to be set
    // before this is called.
    s.shx = s.shp;
    // Lengths in a shapefile header count 16-bit words: 50 for the 100-byte header and 4 for each
    // index entry. Twelve shapes give 98 words, or 196 bytes.
    s.shx->file_length = 50 + 4 * shapes;
    return s;
}

TEST(Brief, EachSetsLineSaysWhatItsReportsSay)
{
    testrun::temp_dir dir;
    std::string d = dir / "inbox";
    std::filesystem::create_directories(d);
    // A polygon set with heights, UTF-8 by its .cpg.
    fixture::shape_set roads = fixture::set_at(500000.5, fixture::utm33n_prj);
    roads.shp.shape_type = 15;
    roads.shp.box.zmin = -3.25;
    roads.shp.box.zmax = 1200;
    roads.dbf.record_count = 12;
    fixture::write_set(d + "/roads", indexed(roads, 12));
    fixture::write_file(d + "/roads.cpg", "UTF-8\r\n");
    // Lines with ESRI's language driver byte, no .cpg, and an index that
    // counts other shapes than the table has records.
    fixture::shape_set rivers = fixture::set_at(12.125, fixture::lambert93_prj);
    rivers.shp.shape_type = 3;
    rivers.dbf.record_count = 7;
    fixture::write_set(d + "/rivers", indexed(rivers, 6));
    std::string dbf = fixture::read_file(d + "/rivers.dbf");
    dbf[29] = static_cast<char>(0x57);
    fixture::write_file(d + "/rivers.dbf", dbf);
    // Upper-case files without a coordinate system or a code page.
    fixture::shape_set wells = fixture::set_at(-7.5, nullptr);
    wells.dbf.record_count = 1;
    fixture::write_set(d + "/WELLS", indexed(wells, 1));
    for (auto [lower, upper] : {std::pair{"shp", "SHP"}, {"shx", "SHX"}, {"dbf", "DBF"}})
        std::filesystem::rename(d + "/WELLS." + lower, d + "/WELLS." + upper);

    testrun::result full = testrun::run(testrun::pelvorn(), {"-o", "info", "-y", "-f", d});
    testrun::result brief = testrun::run(testrun::pelvorn(), {"-o", "info", "-y", "-b", "-f", d});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_EQ(brief.err, "");
    std::map<std::string, reported> sets = parse_full(full.out);
    ASSERT_EQ(sets.size(), 3u) << full.out;

    const std::map<std::string, std::string> type_names = {{"1", "Point"}, {"3", "PolyLine"}, {"15", "PolygonZ"}};
    const std::map<std::string, std::string> code_pages = {
        {"roads", "UTF-8 (.cpg)"}, {"rivers", "CP1252 (language driver 0x57)"}, {"WELLS", "none named"}};
    std::regex line_form(R"(Set (\d+): (.*), (\w+), (\d+) records?, (.*), x (\S+) to (\S+), y (\S+) to (\S+)(, z (\S+) to (\S+))?, code page (.*?)(; WARNING: (.*))?)");
    std::istringstream lines(brief.out);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line) && !line.empty()) {
        SCOPED_TRACE(line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form));
        EXPECT_EQ(std::stoi(m[1]), ++seen);
        ASSERT_TRUE(sets.count(m[2])) << m[2];
        const reported &r = sets[m[2]];
        std::string base = std::filesystem::path(m[2].str()).stem();
        EXPECT_EQ(m[3].str(), type_names.at(r.shape_type));
        EXPECT_EQ(m[4].str(), r.records);
        EXPECT_EQ(number(m[6]), number(r.xmin));
        EXPECT_EQ(number(m[7]), number(r.xmax));
        EXPECT_EQ(number(m[8]), number(r.ymin));
        EXPECT_EQ(number(m[9]), number(r.ymax));
        if (number(r.zmin) != 0 || number(r.zmax) != 0) {
            EXPECT_EQ(number(m[11]), number(r.zmin));
            EXPECT_EQ(number(m[12]), number(r.zmax));
        } else {
            EXPECT_FALSE(m[10].matched);
        }
        if (r.prj.empty())
            EXPECT_EQ(m[5].str(), "no coordinate system (no .prj)");
        else
            EXPECT_NE(r.prj.find("PROJCS[" + m[5].str()), std::string::npos) << r.prj;
        EXPECT_EQ(m[13].str(), code_pages.at(base));
        if (base == "rivers")
            EXPECT_EQ(m[15].str(), d + "/rivers.shx indexes 6 shapes");
        else
            EXPECT_FALSE(m[14].matched);
    }
    EXPECT_EQ(seen, 3);
    // The run's answer follows: the verdict, asked as without -b.
    EXPECT_NE(brief.out.find("\nShapefile data in different coordinate systems ... exiting.\n"
                             "With -g, each coordinate system is answered on its own.\n"),
              std::string::npos);
    EXPECT_EQ(brief.out.find("------"), std::string::npos);
}

// A loader's inbox of 18 sets in 16 systems, one of them without a .prj,
// by meaning and in groups: every set and every group's answer on one
// screen.
TEST(Brief, EighteenSetsInManySystemsFitOneScreen)
{
    testrun::temp_dir dir;
    // Each system's data where that system is used, so none is warned of.
    const std::vector<std::tuple<int, double, double>> systems = {
        {2056, 2600000, 1200000}, {2154, 650000, 6860000},  {3035, 4300000, 3000000}, {3857, 1000000, 6000000},
        {4326, 10, 50},           {25832, 500000, 5500000}, {25833, 400000, 5800000}, {26918, 500000, 4500000},
        {27700, 400000, 300000},  {28992, 150000, 450000},  {31467, 3500000, 5500000}, {32618, 500000, 4500000},
        {32631, 500000, 5300000}, {32632, 500000, 5300000}, {32633, 450000, 5330000},
    };
    // The query returns its texts by ascending srid, and prj[k] is paired with systems[k] by
    // position, so the table above must stay in ascending order.
    std::string srids;
    for (const auto &[srid, x, y] : systems)
        srids += (srids.empty() ? "" : ", ") + std::to_string(srid);
    testrun::result texts = testrun::run({"/usr/bin/sqlite3", PELVORN_EPSG_DB,
                                          "SELECT srtext FROM spatial_references WHERE srid IN (" + srids +
                                              ") ORDER BY srid"});
    ASSERT_EQ(texts.status, 0) << texts.err;
    std::vector<std::string> prj;
    std::istringstream in(texts.out);
    for (std::string t; std::getline(in, t);)
        prj.push_back(t);
    // One line a text is assumed; a system missing from the database or a text with a line break
    // in it would shift the pairs, and stops the test here.
    ASSERT_EQ(prj.size(), systems.size());
    std::string inbox = dir / "inbox";
    std::filesystem::create_directories(inbox);
    for (size_t i = 0; i < 18; i++) {
        // Sets 15 and 16 share a system with sets 0 and 1; set 17 has no .prj.
        size_t k = i < 15 ? i : i - 15;
        fixture::shape_set s = fixture::set_at(0, i < 17 ? prj[k].c_str() : nullptr);
        auto [srid, x, y] = systems[k];
        // Replaces the box set_at made with one of 10 by 10 units inside the system's own area.
        // Set 17 has k = 2 and so borrows the box of 3035.
        s.shp.box = {x, y, x + 10, y + 10};
        // Numbering from 100 keeps the names at three digits, so name order is number order and
        // set100 is expected as Set 1.
        fixture::write_set(inbox + "/set" + std::to_string(100 + i), indexed(s, 0));
    }
    testrun::result r = testrun::run(testrun::pelvorn(), {"-o", "info", "-y", "-b", "-g", "-m", "-f", inbox});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    // The 18 set lines leave at most 21 for the groups' answers and everything else.
    EXPECT_LT(lines, 40u) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    // Fifteen systems, and one more group for the set without a .prj.
    EXPECT_NE(r.out.find("Answers for 16 groups:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n16 groups answered ... exiting.\n"), std::string::npos) << r.out;
    for (size_t i = 0; i < 18; i++)
        EXPECT_NE(r.out.find("Set " + std::to_string(i + 1) + ": " + inbox + "/set" + std::to_string(100 + i) + ".shp, "),
                  std::string::npos);
}

TEST(Brief, IsAViewOfTheTextReportsOnly)
{
    // The test makes no set named "a": the refusal has to come from the options alone.
    testrun::result r = testrun::run(testrun::pelvorn(), {"-o", "info", "-b", "-j", "-f", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("\n-b is a view of the text reports, which -j replaces.\n\nUsage:", 0), 0u) << r.err;
}

// What a file holds that is no value: the NULs a writer pads a .cpg with,
// and a measure of "no data" (below -10^38), which the full reports print
// as the header holds it.
TEST(Brief, SaysNoDataAndDropsPadding)
{
    testrun::temp_dir dir;
    const double no_data = -1.7976931348623157e308;
    const struct {
        const char *base;
        double mmin, mmax;
        std::string cpg;
        const char *line_end; // after the y range
    } cases[] = {
        {"a", no_data, no_data, std::string("UTF-8\0\0\0", 8), ", m no data, code page UTF-8 (.cpg)"},
        {"b", no_data, 7.5, std::string("\0 CP1252\r\n\0", 11), ", m no data to 7.5, code page CP1252 (.cpg)"},
        {"c", -2, -1e38, "65001", ", m -2 to -99999999999999997748809823456034029568, code page 65001 (.cpg)"},
    };
    std::string expected;
    for (const auto &c : cases) {
        fixture::shape_set s = indexed(fixture::set_at(1, nullptr), 0);
        s.shp.shape_type = 23;
        s.shp.box.mmin = c.mmin;
        s.shp.box.mmax = c.mmax;
        fixture::write_set(dir / c.base, s);
        fixture::write_file(dir / (std::string(c.base) + ".cpg"), c.cpg);
        expected += "Set " + std::to_string(&c - cases + 1) + ": " + dir / c.base + ".shp, PolyLineM, 0 records, " +
                    "no coordinate system (no .prj), x 1 to 11, y 1 to 11" + c.line_end + "\n";
    }
    testrun::result r = testrun::run(testrun::pelvorn(), {"-o", "info", "-b", "-y", "-f", dir / "a", dir / "b", dir / "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    // The aggregate leaves "no data" out of its measure range.
    EXPECT_NE(r.out.find("\nAggregate box of 3 sets: x 1 to 11, y 1 to 11, m -2 to 7.5\n"), std::string::npos) << r.out;
    // The full reports keep the header's value.
    testrun::result full = testrun::run(testrun::pelvorn(), {"-o", "info", "-f", dir / "a"});
    EXPECT_NE(full.out.find("\nBounding box mmin          = -1797693134862315"), std::string::npos) << full.out;
}

// Only a run that shows it reads a set's .cpg, or one whose attribute table
// names a code page the .cpg may contradict.
TEST(Brief, OnlyABriefRunReadsTheCodePage)
{
    testrun::temp_dir dir;
    fixture::write_set(dir / "a", fixture::set_at(1, fixture::utm33n_prj));
    fixture::write_file(dir / "a.cpg", "UTF-8");
    {
        fixture::write_set(dir / "b", fixture::set_at(1, fixture::utm33n_prj));
        fixture::write_file(dir / "b.cpg", "UTF-8");
        std::string dbf = fixture::read_file(dir / "b.dbf");
        dbf[29] = static_cast<char>(0x57);
        fixture::write_file(dir / "b.dbf", dbf);
        testrun::options opt;
        opt.env = {"ASAN_OPTIONS=detect_leaks=0"};
        testrun::result r = testrun::run("/usr/bin/strace", {"-f", "-o", "trace=openat,open", "-o", dir / "trace.txt",
                                                             testrun::pelvorn(), "-o", "info", "-f", dir / "b"},
                                         opt);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(fixture::read_file(dir / "trace.txt").find("b.cpg"), std::string::npos);
    }
    for (bool brief : {false, true}) {
        std::vector<std::string> args = {"-f", "-o", "trace=openat,open", "-o", dir / "trace.txt", testrun::pelvorn(),
                                         "-o", "info", "-f", dir / "a"};
        if (brief)
            args.insert(args.end() - 2, "-b");
        // LeakSanitizer cannot run under a tracer.
        testrun::options opt;
        opt.env = {"ASAN_OPTIONS=detect_leaks=0"};
        testrun::result r = testrun::run("/usr/bin/strace", args, opt);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string trace = fixture::read_file(dir / "trace.txt");
        EXPECT_EQ(trace.find("a.cpg") != std::string::npos, brief) << trace;
    }
}

// A .cpg that names another code page than the attribute table's language
// driver byte is said in every view; one that agrees, or either alone, is
// not.
TEST(Brief, ACodePageThatDisagreesIsSaidInEveryView)
{
    const struct {
        const char *cpg; // nullptr: none
        unsigned char driver;
        const char *says; // what the .cpg and the byte name where they disagree
    } cases[] = {
        {"UTF-8", 0x57, "UTF-8, the language driver byte of s.dbf (0x57) CP1252"},
        {"OEM 850\r\n", 0x57, "CP850, the language driver byte of s.dbf (0x57) CP1252"},
        {"1252", 0x02, "CP1252, the language driver byte of s.dbf (0x02) CP850"},
        {"ANSI 1252", 0x57, nullptr},
        {"ISO-8859-1", 0x57, nullptr},
        {"UTF-8", 0x00, nullptr},
        {nullptr, 0x57, nullptr},
        {"CP850", 0x02, nullptr},
        {"KOI8-R", 0x57, nullptr},
    };
    testrun::temp_dir dir;
    testrun::options opt;
    opt.cwd = dir.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.cpg ? c.cpg : "no .cpg") << " " << int(c.driver));
        std::filesystem::remove(dir / "s.cpg");
        fixture::write_set(dir / "s", fixture::set_at(1, fixture::utm33n_prj));
        if (c.cpg)
            fixture::write_file(dir / "s.cpg", c.cpg);
        std::string dbf = fixture::read_file(dir / "s.dbf");
        dbf[29] = static_cast<char>(c.driver);
        fixture::write_file(dir / "s.dbf", dbf);
        testrun::result full = testrun::pelvorn({"-o", "info", "-f", "s"}, opt);
        testrun::result brief = testrun::pelvorn({"-o", "info", "-b", "-f", "s"}, opt);
        testrun::result json = testrun::pelvorn({"-o", "info", "-j", "-f", "s"}, opt);
        ASSERT_EQ(full.status, 0) << full.err;
        bool disagree = c.says != nullptr;
        std::string says = disagree ? c.says : "";
        EXPECT_EQ(full.out.find("\nWARNING: The .cpg names " + says) != std::string::npos, disagree) << full.out;
        EXPECT_EQ(brief.out.find("; WARNING: the .cpg names " + says) != std::string::npos, disagree) << brief.out;
        EXPECT_EQ(json.out.find(",\"code_pages\":{\"cpg\":") != std::string::npos, disagree) << json.out;
        if (disagree) {
            EXPECT_NE(json.out.find(",\"language_driver\":" + std::to_string(c.driver) + ","), std::string::npos)
                << json.out;
        }
    }
}

} // namespace

// Runs over hundreds of sets, where the files of later sets are opened ahead
// of the reports on a second thread: the output must be exactly what the
// sets give one at a time, a failing set must end the run at that set, and
// running short of descriptors must change nothing.
#include "fixture.h"
#include "run.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

const std::string &sep = testrun::separator();
constexpr size_t many = 700;

// Reports of hundreds of sets run to megabytes, too large for the test
// framework's own diff of two strings; the first difference says enough.
void expect_same_text(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return;
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    size_t from = at < 200 ? 0 : at - 200;
    ADD_FAILURE() << "texts of " << actual.size() << " and " << expected.size()
                  << " bytes differ from byte " << at << "\nactual:   ..."
                  << actual.substr(from, 400) << "\nexpected: ..." << expected.substr(from, 400);
}

// The good sets differ in box, field list and header size; "wide" has an
// attribute header larger than the first block read, so the rest of it is
// read from a file that may have been opened on the other thread.
void write_good_sets(const testrun::temp_dir &dir)
{
    fixture::shape_set a;
    a.shp.box = {0, 100, 0, 50, 0, 0, 0, 0};
    a.dbf.fields = {{"NAME", 'C', 20, 0}};
    a.prj = fixture::utm33n_prj;
    fixture::write_set(dir / "a", a);

    fixture::shape_set b = a;
    b.shp.box = {-250.5, 10, 20, 75.25, -3, 9, 0, 1};
    b.shp.shape_type = 11;
    b.dbf.record_count = 17;
    b.dbf.fields = {{"ID", 'N', 9, 0}, {"VALUE", 'F', 19, 11}, {"WHEN", 'D', 8, 0}};
    fixture::write_set(dir / "b", b);

    fixture::shape_set wide = a;
    wide.shp.box = {5, 6, -40, 7, 0, 0, 0, 0};
    wide.dbf.fields.clear();
    for (int i = 0; i < 300; i++)
        wide.dbf.fields.push_back({"F" + std::to_string(i), 'N', 10, 2});
    fixture::write_set(dir / "wide", wide);
}

std::vector<std::string> good_names(size_t n)
{
    const std::string cycle[] = {"a", "b", "wide", "a.shp", "b"};
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++)
        names.push_back(cycle[i % std::size(cycle)]);
    return names;
}

// A set's own report as a run over that set alone prints it: its separator
// and reports, without the separator that closes the run.
std::string report_alone(const testrun::temp_dir &dir, const std::string &name)
{
    testrun::result r = testrun::info_in(dir, {name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_GE(r.out.size(), sep.size());
    EXPECT_EQ(r.out.substr(r.out.size() - sep.size()), sep) << name;
    return r.out.substr(0, r.out.size() - sep.size());
}

std::string reports_alone(const testrun::temp_dir &dir, const std::vector<std::string> &names)
{
    std::map<std::string, std::string> alone;
    std::string text;
    for (const std::string &name : names) {
        if (!alone.count(name))
            alone[name] = report_alone(dir, name);
        text += alone[name];
    }
    return text;
}

// The closing part of a run over names: the aggregate box of the three good
// sets as a short run prints it, for the number of sets given.
std::string aggregate_part(const testrun::temp_dir &dir, size_t sets)
{
    testrun::result r = testrun::info_in(dir, {"a", "b", "wide"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string tail = r.out.substr(r.out.find("\nAggregate bounding box"));
    const std::string three = "for 3 shapefiles";
    size_t at = tail.find(three);
    EXPECT_NE(at, std::string::npos);
    tail.replace(at, three.size(), "for " + std::to_string(sets) + " shapefiles");
    return sep + tail;
}

TEST(ManySets, ReportEachSetExactlyAsItsOwnRunDoes)
{
    testrun::temp_dir dir;
    write_good_sets(dir);
    std::vector<std::string> names = good_names(many);
    testrun::result r = testrun::info_in(dir, names);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_same_text(r.out, reports_alone(dir, names) + aggregate_part(dir, many));
}

struct broken_case {
    const char *what;
    std::function<void(const testrun::temp_dir &)> make; // writes the set "broken"
};

TEST(ManySets, EndAtTheFirstSetThatFailsAsItsOwnRunDoes)
{
    fixture::shape_set base;
    base.shp.box = {0, 1, 0, 1, 0, 0, 0, 0};
    base.dbf.fields = {{"NAME", 'C', 20, 0}};
    const broken_case cases[] = {
        {"no .shp", [&](const testrun::temp_dir &) {}},
        {"no .shx",
         [&](const testrun::temp_dir &d) {
             fixture::write_set(d / "broken", base);
             std::remove((d / "broken.shx").c_str());
         }},
        {"no .dbf",
         [&](const testrun::temp_dir &d) {
             fixture::write_set(d / "broken", base);
             std::remove((d / "broken.dbf").c_str());
         }},
        {".shp is a directory",
         [&](const testrun::temp_dir &d) {
             fixture::write_set(d / "broken", base);
             std::remove((d / "broken.shp").c_str());
             mkdir((d / "broken.shp").c_str(), 0755);
         }},
        {"descriptors out of step with the header length",
         [&](const testrun::temp_dir &d) {
             fixture::shape_set s = base;
             s.dbf.header_length = 32 * 3 + 1;
             fixture::write_set(d / "broken", s);
         }},
    };
    for (const broken_case &c : cases) {
        SCOPED_TRACE(c.what);
        testrun::temp_dir dir;
        write_good_sets(dir);
        c.make(dir);
        std::vector<std::string> names = good_names(300);
        std::string before = reports_alone(dir, names);
        names.push_back("broken");
        std::vector<std::string> after = good_names(400);
        names.insert(names.end(), after.begin(), after.end());

        testrun::result alone = testrun::info_in(dir, {"broken"});
        ASSERT_EQ(alone.status, 1) << alone.out;
        testrun::result r = testrun::info_in(dir, names);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, alone.err);
        expect_same_text(r.out, before + alone.out);
    }
}

// However few descriptors the process may hold, the run reports what it
// reports with plenty: the read-ahead gives way to the sets being reported.
// Whether the opening thread has taken the last descriptors just as the main
// thread needs one depends on timing, so each limit runs a few times.
TEST(ManySets, DescriptorLimitChangesNothing)
{
    testrun::temp_dir dir;
    write_good_sets(dir);
    std::vector<std::string> names = good_names(many);
    std::string expected = reports_alone(dir, names) + aggregate_part(dir, many);
    for (int limit : {12, 12, 12, 12, 12, 16, 16, 24, 24, 40, 64}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> args{"-c", "ulimit -n \"$0\" && exec \"$@\"",
                                      std::to_string(limit), testrun::pelvorn(),
                                      "-o", "info", "-f"};
        args.insert(args.end(), names.begin(), names.end());
        testrun::options opt;
        opt.cwd = dir.path();
        testrun::result r = testrun::run("/bin/sh", args, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_same_text(r.out, expected);
    }
}

} // namespace

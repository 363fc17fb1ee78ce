// Runs over hundreds of sets, whose files are opened and read in batches
// ahead of the reports where the kernel allows: the output must be exactly
// what the sets give one at a time, a failing set must end the run at that
// set, the way of reading must never show, and running short of descriptors
// or processes must change nothing.
#include "fixture.h"
#include "run.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <linux/io_uring.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
// attribute header larger than the first read of a file, so the rest of it
// is read in a second step.
void write_good_sets(const testrun::temp_dir &dir)
{
    fixture::shape_set a;
    a.shp.box = {.xmax = 100, .ymax = 50};
    a.dbf.fields = {{"NAME", 'C', 20, 0}};
    a.prj = fixture::utm33n_prj;
    fixture::write_set(dir / "a", a);

    fixture::shape_set b = a;
    b.shp.box = {.xmin = -250.5, .ymin = 20, .xmax = 10, .ymax = 75.25,
                 .zmin = -3, .zmax = 9, .mmax = 1};
    b.shp.shape_type = 11;
    b.dbf.record_count = 17;
    b.dbf.fields = {{"ID", 'N', 9, 0}, {"VALUE", 'F', 19, 11}, {"WHEN", 'D', 8, 0}};
    fixture::write_set(dir / "b", b);

    fixture::shape_set wide = a;
    wide.shp.box = {.xmin = 5, .ymin = -40, .xmax = 6, .ymax = 7};
    wide.dbf.fields.clear();
    for (int i = 0; i < 300; i++)
        wide.dbf.fields.push_back({"F" + std::to_string(i), 'N', 10, 2});
    fixture::write_set(dir / "wide", wide);
    for (int i = 0; i < 1000; i++)
        std::filesystem::create_directory_symlink(".", dir / ("s" + std::to_string(i)));
}

// The good sets named many times over, each time by another path (s7/a is
// the set a through the link s7 to the folder itself), so that every name is
// a set of its own: a set named twice is read once. from numbers the first
// path, so that two lists of names never share one.
std::vector<std::string> good_names(size_t n, size_t from = 0)
{
    const std::string cycle[] = {"a", "b", "wide", "a.shp", "b"};
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++)
        names.push_back("s" + std::to_string(from + i) + "/" + cycle[i % std::size(cycle)]);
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

// Returns report with the paths of the set base given the folder prefix.
std::string with_prefix(std::string report, const std::string &base, const std::string &prefix)
{
    for (const char *before : {" from ", " file "}) {
        std::string from = before + base + ".", to = before + prefix + base + ".";
        for (size_t at = report.find(from); at != std::string::npos;
             at = report.find(from, at + to.size()))
            report.replace(at, from.size(), to);
    }
    return report;
}

// The reports of the names, each as its set alone prints it (run once a set
// and given each name's folder).
std::string reports_alone(const testrun::temp_dir &dir, const std::vector<std::string> &names)
{
    std::map<std::string, std::string> alone;
    std::string text;
    for (const std::string &name : names) {
        size_t slash = name.find('/');
        std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        std::string set = name.substr(prefix.size());
        if (!alone.count(set))
            alone[set] = report_alone(dir, set);
        std::string base = set.size() > 4 && set.ends_with(".shp") ? set.substr(0, set.size() - 4) : set;
        text += prefix.empty() ? alone[set] : with_prefix(alone[set], base, prefix);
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
    base.shp.box = {.xmax = 1, .ymax = 1};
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
        std::vector<std::string> after = good_names(400, 300);
        names.insert(names.end(), after.begin(), after.end());

        testrun::result alone = testrun::info_in(dir, {"broken"});
        ASSERT_EQ(alone.status, 1) << alone.out;
        testrun::result r = testrun::info_in(dir, names);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, alone.err);
        expect_same_text(r.out, before + alone.out);
    }
}

// Runs pelvorn -o info on names in dir through a shell that first runs
// setup (a ulimit), as the given command.
testrun::result run_limited(const testrun::temp_dir &dir, const std::string &setup,
                            std::vector<std::string> command,
                            const std::vector<std::string> &names)
{
    command.insert(command.begin(), {"/bin/bash", "-c", setup + " && exec \"$@\"", "bash"});
    command.insert(command.end(), {"-o", "info", "-f"});
    command.insert(command.end(), names.begin(), names.end());
    testrun::options opt;
    opt.cwd = dir.path();
    // The leak check of a sanitizer build needs a thread of its own.
    opt.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return testrun::run(command, opt);
}

// However few descriptors the process may hold, the run reports what it
// reports with plenty: batches use slots of their own, and reading one file
// at a time needs one descriptor.
TEST(ManySets, DescriptorLimitChangesNothing)
{
    testrun::temp_dir dir;
    write_good_sets(dir);
    std::vector<std::string> names = good_names(many);
    std::string expected = reports_alone(dir, names) + aggregate_part(dir, many);
    for (int limit : {5, 8, 12, 16, 64}) {
        SCOPED_TRACE(limit);
        testrun::result r = run_limited(dir, "ulimit -n " + std::to_string(limit),
                                        testrun::pelvorn_command(), names);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_same_text(r.out, expected);
    }
}

// A process that may start no thread (a container at its limit) still
// reads every set: the kernel's helpers for batched reads are threads too.
TEST(ManySets, ProcessLimitChangesNothing)
{
    testrun::temp_dir dir;
    chmod(dir.path().c_str(), 0755);
    REQUIRE_REACHABLE(dir.path());
    write_good_sets(dir);
    std::vector<std::string> names = good_names(many);
    std::string expected = reports_alone(dir, names) + aggregate_part(dir, many);
    testrun::result r =
        run_limited(dir, "ulimit -u 1", testrun::unprivileged(testrun::pelvorn_command()), names);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_same_text(r.out, expected);
}

// Where the kernel refuses io_uring, whatever its reason, the run reads one
// file at a time and prints the same bytes, failures included.
TEST(ManySets, RefusedBatchesReadTheSameBytes)
{
    testrun::temp_dir dir;
    write_good_sets(dir);
    fixture::shape_set no_prj;
    no_prj.dbf.fields = {{"ID", 'N', 9, 0}};
    fixture::write_set(dir / "bare", no_prj);
    fixture::write_set(dir / "folder", no_prj);
    std::filesystem::remove(dir / "folder.shx");
    std::filesystem::create_directory(dir / "folder.shx");
    std::vector<std::string> names = good_names(200);
    names.insert(names.begin() + 70, "bare");
    std::vector<std::string> failing = names;
    failing.insert(failing.begin() + 130, "folder");
    for (const auto &run_names : {names, failing}) {
        testrun::result batched = testrun::info_in(dir, run_names, "y");
        for (const char *refusal : {"ENOSYS", "EPERM", "EACCES"}) {
            SCOPED_TRACE(refusal);
            std::vector<std::string> command{NO_URING_BINARY, refusal, testrun::pelvorn(),
                                             "-o", "info", "-f"};
            command.insert(command.end(), run_names.begin(), run_names.end());
            testrun::options opt;
            opt.cwd = dir.path();
            opt.input = "y";
            testrun::result plain = testrun::run(command, opt);
            EXPECT_EQ(plain.status, batched.status);
            EXPECT_EQ(plain.err, batched.err);
            expect_same_text(plain.out, batched.out);
        }
    }
}

// A profile may allow a ring to be set up and refuse its use: then every
// submission fails, permanently or with an error that asks to try again.
// Either way the run reads one file at a time and prints the same bytes;
// none hangs and none ends on the refusal.
TEST(ManySets, RefusedSubmissionsReadTheSameBytes)
{
    testrun::temp_dir dir;
    write_good_sets(dir);
    std::vector<std::string> names = good_names(150);
    testrun::result batched = testrun::info_in(dir, names);
    ASSERT_EQ(batched.status, 0) << batched.err;
    for (const char *refusal : {"EPERM", "ENOSYS", "EACCES", "EINVAL", "ENOMEM", "EFAULT", "EBADF",
                                "EAGAIN", "EBUSY", "EINTR"}) {
        SCOPED_TRACE(refusal);
        std::vector<std::string> command{NO_URING_BINARY, "--enter", refusal, testrun::pelvorn(),
                                         "-o", "info", "-f"};
        command.insert(command.end(), names.begin(), names.end());
        testrun::options opt;
        opt.cwd = dir.path();
        opt.timeout_seconds = 30;
        testrun::result plain = testrun::run(command, opt);
        EXPECT_FALSE(plain.timed_out);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.err, "");
        expect_same_text(plain.out, batched.out);
    }
}

// Where the kernel offers io_uring, the sets' files are opened through it,
// and the run makes no open of its own for them; where it does not (an old
// kernel, a seccomp profile), each file is opened by itself.
TEST(ManySets, BatchesAreUsedWhereTheKernelOffersThem)
{
    io_uring_params params{};
    long ring = syscall(__NR_io_uring_setup, 4, &params);
    bool offered = ring >= 0;
    if (offered)
        close(static_cast<int>(ring));
    testrun::temp_dir dir;
    write_good_sets(dir);
    std::vector<std::string> command{"/usr/bin/strace", "-f", "-qq", "-e",
                                     "trace=openat,io_uring_setup", "-o", dir / "trace",
                                     testrun::pelvorn(), "-o", "info", "-f"};
    for (const std::string &name : good_names(20))
        command.push_back(name);
    testrun::options opt;
    opt.cwd = dir.path();
    // The leak check of a sanitizer build does not work under a tracer.
    opt.env = {"ASAN_OPTIONS=detect_leaks=0"};
    testrun::result r = testrun::run(command, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string trace = fixture::read_file(dir / "trace");
    bool own_opens = trace.find("wide.dbf\", O_RDONLY") != std::string::npos;
    EXPECT_EQ(own_opens, !offered) << (offered ? "io_uring is offered" : "io_uring is refused")
                                   << "\n" << trace;
}

} // namespace

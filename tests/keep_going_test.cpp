// -k: a tree holding every kind of set that cannot be read is answered in
// one run. Each bad set is named with its file and reason, the readable sets
// are reported exactly as they are alone, the status is 2; without -k the
// run ends at the first bad set with its message.
#include "catalogue_db.h"
#include "fixture.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const char *const wgs84 = fixture::wgs84_prj;

fixture::shape_set set_at(double x, const char *prj = wgs84)
{
    return fixture::set_at(x, prj);
}

struct keep_going : testing::Test {
    testrun::temp_dir dir;
    testrun::options opt;
    // The readable sets of the tree, in the order the tree names them.
    const std::vector<std::string> good = {"t/a", "t/c", "t/sub/e", "t/z"};

    void SetUp() override
    {
        opt.cwd = dir.path();
        fs::create_directories(dir / "t/sub");
        fixture::write_set(dir / "t/a", set_at(0));
        fixture::write_set(dir / "t/c", set_at(20));
        fixture::write_set(dir / "t/sub/e", set_at(40, nullptr));
        fixture::write_set(dir / "t/z", set_at(60));
        // An index missing; an attribute table missing.
        fixture::write_set(dir / "t/b1", set_at(1));
        fs::remove(dir / "t/b1.shx");
        fixture::write_set(dir / "t/b2", set_at(2));
        fs::remove(dir / "t/b2.dbf");
        // A terminator of 0x0A, as some writers put there; a header whose
        // length runs past the file.
        fixture::shape_set lf = set_at(3);
        lf.dbf.terminator = false;
        fixture::write_set(dir / "t/b3", lf);
        fixture::write_file(dir / "t/b3.dbf", fixture::read_file(dir / "t/b3.dbf") + "\x0A");
        fixture::shape_set past = set_at(4);
        past.dbf.header_length = 32 * 40 + 33;
        fixture::write_set(dir / "t/b4", past);
        // A .prj that cannot be read.
        fixture::write_set(dir / "t/b5", set_at(5, nullptr));
        fs::create_directory(dir / "t/b5.prj");
        // A portal's archive of documents alone, and a file that is no
        // archive at all.
        fixture::write_file(dir / "t/docs.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        fixture::write_file(dir / "t/fake.zip", "no archive at all");
        // A link to a folder walked already.
        fs::create_directory_symlink("..", dir / "t/sub/up");
    }

    testrun::result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-o", "info"});
        return testrun::pelvorn(args, opt);
    }
};

const std::string bad_sets_said = "\nFile open failed for file t/b1.shx.\n"
                                   "File: t/b1.shx (No such file or directory).\n"
                                   "File: t/b1.SHX (No such file or directory).\n"
                                   "\nFile open failed for file t/b2.dbf.\n"
                                   "File: t/b2.dbf (No such file or directory).\n"
                                   "File: t/b2.DBF (No such file or directory).\n"
                                   "\nOut of synch error reading .dbf header.\nFile: t/b3.dbf.\n"
                                   "\nOut of synch error reading .dbf header.\nFile: t/b4.dbf.\n"
                                   "\nFile open failed for file t/b5.prj.\nFile: t/b5.prj (Is a directory).\n"
                                   "\nNo shapefile sets in archive t/docs.zip.\n"
                                   "\nArchive t/fake.zip cannot be read: Not a zip archive.\n"
                                   "\nFolder t/sub/up is a folder walked already, reached again through a link: a "
                                   "tree is walked once.\n"
                                   "\n8 sets could not be read.\n";

TEST_F(keep_going, EveryBadSetIsNamedAndTheRestAreAnswered)
{
    testrun::result kept = run({"-y", "-r", "-k", "-f", "t"});
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(kept.err, bad_sets_said);
    // The readable sets, as named alone: the bad ones take no part in the
    // reports, the warning or the aggregate.
    std::vector<std::string> alone{"-y", "-f"};
    alone.insert(alone.end(), good.begin(), good.end());
    testrun::result each = run(alone);
    EXPECT_EQ(each.status, 0) << each.err;
    EXPECT_EQ(kept.out, each.out);
    EXPECT_NE(kept.out.find("WARNING: Coordinate system UNKNOWN for 1 of 4 shapefiles."), std::string::npos);

    // Grouped: the bad sets are in no group, and keep their numbers.
    testrun::result grouped = run({"-r", "-g", "-k", "-f", "t"});
    EXPECT_EQ(grouped.status, 2);
    EXPECT_EQ(grouped.err, bad_sets_said);
    EXPECT_NE(grouped.out.find("Group 1 of 2: 3 shapefiles (sets 1, 7 and 12)"), std::string::npos) << grouped.out;
    EXPECT_NE(grouped.out.find("Group 2 of 2: 1 shapefile (set 10) without a coordinate system"), std::string::npos);
}

// Without -k the run ends at the first bad set, with its message and the
// line that names its file where the message does not.
TEST_F(keep_going, WithoutItTheFirstBadSetEndsTheRun)
{
    fs::remove_all(dir / "t/b1.shp");
    fs::remove_all(dir / "t/b2.shp");
    testrun::result r = run({"-r", "-f", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nOut of synch error reading .dbf header.\nFile: t/b3.dbf.\n");
}

// With -j every line is an object: a set, a bad set with its file, message
// and reason, and the final object with the count.
TEST_F(keep_going, JsonGivesEachBadSetAnObject)
{
    testrun::result r = run({"-y", "-j", "-r", "-k", "-f", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, bad_sets_said);
    fixture::write_file(dir / "out.jsonl", r.out);
    testrun::result checked = testrun::run(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "objects = [json.loads(line) for line in open(sys.argv[1])]\n"
         "bad = [o for o in objects if 'error' in o]\n"
         "sets = [o for o in objects if 'dbf' in o]\n"
         "final = objects[-1]\n"
         "assert len(bad) == 8, bad\n"
         "assert [o['set'] for o in sets] == [1, 7, 10, 12], sets\n"
         "assert bad[4] == {'set': 6, 'file': 't/b5.prj', 'error': 'File open failed for file t/b5.prj.',"
         " 'reason': 'Is a directory'}, bad[4]\n"
         "assert bad[2]['file'] == 't/b3.dbf' and bad[2]['reason'] is None, bad[2]\n"
         "assert final['sets'] == 4 and final['unreadable'] == 8, final\n"
         "print('ok')\n",
         dir / "out.jsonl"});
    EXPECT_EQ(checked.out, "ok\n") << checked.err << r.out;
}

// check answers for the sets it read and says so; create makes nothing
// while sets are left out.
TEST_F(keep_going, CreateRefusesAndCheckSaysWhatItLeavesOut)
{
    testdb::catalogue cat(testdb::kind::sqlite, dir.path());
    fs::remove_all(dir / "t/sub");
    testrun::result created = testdb::run_on(cat, "create", dir.path(), {"t"}, {"-y", "-k"});
    EXPECT_EQ(created.status, 1);
    EXPECT_TRUE(created.err.ends_with("\n7 sets could not be read: create makes nothing while sets are left out, "
                                      "since what it makes must hold them too.\n"))
        << created.err;
    EXPECT_EQ(created.out.find("INSERT"), std::string::npos);
    // With -j the sets that were read are followed by the final object,
    // which says why nothing was made.
    testrun::result json = testdb::run_on(cat, "create", dir.path(), {"t"}, {"-y", "-k", "-j"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, created.err);
    std::string last = json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("{\"sets\":3,", 0), 0u) << json.out;
    EXPECT_TRUE(last.ends_with(",\"unreadable\":7,\"outcome\":\"sets left out\"}\n")) << last;
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");

    testrun::result checked = testdb::run_on(cat, "check", dir.path(), {"t"}, {"-y", "-k"});
    EXPECT_EQ(checked.status, 2);
    EXPECT_NE(checked.out.find("\nThe answer leaves out the 7 sets that could not be read.\n"), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find("\nNo qualified spatial references found ... exiting.\n"), std::string::npos);
}

} // namespace

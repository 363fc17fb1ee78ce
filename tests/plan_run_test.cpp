// -o plan and -o load -i against a real PostGIS, on the mixed inbox: the
// plan is what load does, set by set; a reviewed plan loads what it says
// and nothing else; a plan with a line that is wrong, a set that changed
// or a srid the target lacks loads nothing.
#include "catalogue_db.h"
#include "plan.h"
#include "run.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using testrun::load_line_of;
using testrun::member;

const char *const own_system =
    "PROJCS[\"Own_Conic\",GEOGCS[\"GCS_Own\",DATUM[\"D_Own\",SPHEROID[\"Own\",6378000.0,290.0]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],"
    "PARAMETER[\"False_Easting\",123456.0],PARAMETER[\"False_Northing\",654321.0],PARAMETER["
    "\"Central_Meridian\",7.7],PARAMETER[\"Standard_Parallel_1\",41.1],PARAMETER[\"Standard_Parallel_2\","
    "43.3],PARAMETER[\"Latitude_Of_Origin\",42.2],UNIT[\"Meter\",1.0]]";

class plan_run : public testing::Test {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(testdb::kind::postgres);
        db = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                        "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                        "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
        testdb::shell("cd " + dir.path() + " && /usr/bin/python3 " PELVORN_SOURCE_DIR
                      "/tests/support/make_inbox.py inbox");
    }

    testrun::result pelvorn(const std::string &op, const std::vector<std::string> &rest,
                            const testdb::catalogue *target = nullptr)
    {
        target = target ? target : db.get();
        std::vector<std::string> args{"-o", op};
        for (const std::string &a : target->args())
            args.push_back(a);
        args.insert(args.end(), rest.begin(), rest.end());
        testrun::options opt;
        opt.cwd = dir.path();
        for (const std::string &e : target->env())
            opt.env.push_back(e);
        return testrun::pelvorn(args, opt);
    }

    // The plan of the inbox, as written and as read back.
    std::vector<plan::numbered_line> plan_of_inbox(std::string &text, const testdb::catalogue *target = nullptr)
    {
        testrun::result r = pelvorn("plan", {"-r", "-f", "inbox"}, target);
        // A set that cannot be read makes the status 2, as it does for load.
        EXPECT_EQ(r.status, 2) << r.err;
        text = r.out;
        auto read = plan::read_plan(r.out, "plan");
        EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message) << r.out;
        return read.ok() ? *read : std::vector<plan::numbered_line>();
    }

    void write_plan(const std::vector<plan::numbered_line> &lines)
    {
        plan::group g;
        for (const plan::numbered_line &n : lines)
            g.lines.push_back(n.line);
        std::ofstream(dir / "plan.tsv") << plan::write_plan({g});
    }

    std::string relations() const
    {
        return db->query("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace") + " relations, " +
               db->query("SELECT count(*) FROM spatial_ref_sys") + " systems";
    }

    // A set in a system of its own, which no registry holds.
    void add_own_set()
    {
        ASSERT_EQ(::mkdir((dir / "inbox/own").c_str(), 0755), 0);
        for (const char *ext : {".shp", ".shx", ".dbf"})
            std::ofstream(dir / "inbox/own/own" + ext)
                << std::ifstream(dir / "inbox/plain/rivers" + ext, std::ios::binary).rdbuf();
        std::ofstream(dir / "inbox/own/own.prj") << own_system;
    }

    bool exists(const std::string &path) const
    {
        struct stat st;
        return ::stat((dir / path).c_str(), &st) == 0;
    }

    testrun::temp_dir dir;
    std::unique_ptr<testdb::catalogue> db;
};

plan::line *line_of(std::vector<plan::numbered_line> &lines, const std::string &file)
{
    for (plan::numbered_line &n : lines)
        if (n.line.file == file)
            return &n.line;
    ADD_FAILURE() << "no line of " << file;
    static plan::line none;
    return &none;
}

// The plan of a mixed inbox, a set in a system of its own among them, is
// what load then does with it: the same sets loaded, into the same tables,
// under the same srids (a "new" one made by the load), and the same sets
// not loaded; writing the plan made nothing in the target.
TEST_F(plan_run, PlanIsWhatLoadDoes)
{
    add_own_set();
    std::string before = relations(), text;
    std::vector<plan::numbered_line> lines = plan_of_inbox(text);
    EXPECT_EQ(relations(), before);
    ASSERT_EQ(lines.size(), 12u) << text;

    struct expected_line {
        const char *file;
        plan::action action;
        const char *srid; // as the plan writes it
        const char *code;
    };
    const expected_line expected[] = {
        {"inbox/plain/places.shp", plan::action::load, "2154", "EPSG:2154"},
        {"inbox/other/places.shp", plan::action::load, "2154", "EPSG:2154"},
        {"inbox/mixed/mixed.shp", plan::action::load, "2154", "EPSG:2154"},
        {"inbox/plain/rivers.shp", plan::action::load, "32633", "EPSG:32633"},
        {"inbox/UPPER/ROADS.SHP", plan::action::load, "32633", "EPSG:32633"},
        {"inbox/-dash.shp", plan::action::load, "4326", "EPSG:4326"},
        {"inbox/latin/latin.shp", plan::action::load, "4326", "EPSG:4326"},
        {"inbox/portal.zip/sub/zipped.shp", plan::action::load, "4326", "EPSG:4326"},
        {"inbox/own/own.shp", plan::action::load, "new", ""},
        // Its box lies in degrees, and within no projected sibling's.
        {"inbox/noprj/noprj.shp", plan::action::review, "4326", "EPSG:4326"},
        // The candidate at 60 %, filled in for a person to take or not.
        {"inbox/partial/partial.shp", plan::action::review, "", "EPSG:32618"},
        {"inbox/broken/broken.dbf", plan::action::skip, "", ""},
    };
    testrun::result load = pelvorn("load", {"-r", "-j", "-y", "-f", "inbox"});
    EXPECT_EQ(load.status, 2) << load.err;
    for (const expected_line &e : expected) {
        SCOPED_TRACE(e.file);
        const plan::line &l = *line_of(lines, e.file);
        EXPECT_EQ(l.action, e.action) << l.note;
        EXPECT_EQ(l.fresh ? "new" : l.srid ? std::to_string(l.srid) : "", e.srid);
        EXPECT_EQ(l.code, e.code);
        EXPECT_FALSE(l.write_prj);
        EXPECT_EQ(l.fingerprint.empty(), e.action == plan::action::skip);
        std::string done = load_line_of(load.out, e.file);
        ASSERT_NE(done, "") << load.out;
        if (l.action != plan::action::load) {
            EXPECT_EQ(member(done, "outcome"), "not loaded") << done;
            continue;
        }
        EXPECT_EQ(member(done, "outcome"), "loaded") << done;
        EXPECT_EQ(member(done, "table"), l.table);
        if (l.fresh)
            EXPECT_EQ(db->query("SELECT auth_name FROM spatial_ref_sys WHERE srid = " + member(done, "srid")), "NULL")
                << "not a row of the load's own";
        else
            EXPECT_EQ(member(done, "srid"), std::to_string(l.srid));
    }
    EXPECT_EQ(line_of(lines, "inbox/partial/partial.shp")->confidence, 60);
    EXPECT_EQ(line_of(lines, "inbox/latin/latin.shp")->encoding, "CP850");
    // The groups' comments stand above their sets.
    EXPECT_NE(text.find("\n# group 3: RGF93 v1 / Lambert-93 (EPSG:2154), 3 sets\ninbox/"), std::string::npos)
        << text;
}

// On a first run and on a rerun, the plan says what load then does: a set
// loaded before and unchanged is held in its table (skip), one whose files
// changed is not loaded, its old table left alone (skip, with the statement
// that drops it), and a new one is loaded into the table the plan names.
TEST_F(plan_run, PlanIsWhatLoadDoesOnARerun)
{
    auto plan_and_load = [&](const std::string &step) -> std::vector<std::string> {
        SCOPED_TRACE(step);
        testrun::result planned = pelvorn("plan", {"-f", "inbox/plain"});
        EXPECT_EQ(planned.status, 0) << planned.err;
        auto lines = plan::read_plan(planned.out, "plan");
        if (!lines.ok()) {
            ADD_FAILURE() << planned.out;
            return {};
        }
        testrun::result loaded = pelvorn("load", {"-j", "-f", "inbox/plain"});
        std::vector<std::string> said;
        for (const plan::numbered_line &n : *lines) {
            const plan::line &l = n.line;
            std::string done = load_line_of(loaded.out, l.file);
            SCOPED_TRACE(done + " " + l.note);
            EXPECT_EQ(member(done, "table"), l.table);
            bool held = l.note.rfind("held in " + l.table, 0) == 0;
            bool changed = l.note.find("; to load it: DROP TABLE \"public\".\"" + l.table + "\";") != std::string::npos;
            said.push_back(l.file + " " + (l.action == plan::action::load ? "load" : held ? "held" : changed ? "changed" : "skip") +
                           " " + member(done, "outcome"));
        }
        std::sort(said.begin(), said.end());
        return said;
    };
    std::vector<std::string> expected{"inbox/plain/places.shp load loaded", "inbox/plain/rivers.shp load loaded"};
    EXPECT_EQ(plan_and_load("first run"), expected);
    // places changes; a set new to the folder comes.
    testdb::shell("cd " + dir.path() + "/inbox && for f in other/places.*; do cp $f plain/; done && "
                  "for f in plain/rivers.*; do cp $f plain/brooks.${f#*.}; done");
    expected = {"inbox/plain/brooks.shp load loaded", "inbox/plain/places.shp changed not loaded",
                "inbox/plain/rivers.shp held held"};
    EXPECT_EQ(plan_and_load("rerun"), expected);
}

// A reviewed plan loads what it says and nothing else: a set turned to
// skip is not loaded, one without a .prj turned to load is loaded under the
// srid suggested, with its .prj written from the registry's ESRI text, and
// the set in a system of its own under the srid its load makes.
TEST_F(plan_run, LoadsWhatThePlanSaysAndNothingElse)
{
    add_own_set();
    std::string systems = db->query("SELECT count(*) FROM spatial_ref_sys");
    std::string text;
    std::vector<plan::numbered_line> lines = plan_of_inbox(text);
    line_of(lines, "inbox/plain/rivers.shp")->action = plan::action::skip;
    plan::line &noprj = *line_of(lines, "inbox/noprj/noprj.shp");
    noprj.action = plan::action::load;
    noprj.write_prj = true;
    write_plan(lines);

    testrun::result r = pelvorn("load", {"-j", "-y", "-i", "plan.tsv"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // The one row made is the own system's.
    EXPECT_EQ(db->query("SELECT count(*) - " + systems + " FROM spatial_ref_sys"), "1");
    const std::string own = member(load_line_of(r.out, "inbox/own/own.shp"), "srid");
    EXPECT_EQ(db->query("SELECT count(*) FROM spatial_ref_sys WHERE srid = " + own + " AND auth_name IS NULL"), "1");
    size_t loaded = 0;
    for (const plan::numbered_line &n : lines) {
        SCOPED_TRACE(n.line.file);
        std::string done = load_line_of(r.out, n.line.file);
        bool table = db->query("SELECT to_regclass('public.\"" + n.line.table + "\"') IS NOT NULL") == "t";
        if (n.line.action != plan::action::load) {
            EXPECT_EQ(done, "") << "a set the plan does not load is not named";
            EXPECT_FALSE(table && n.line.file != "inbox/broken/broken.dbf");
            continue;
        }
        loaded++;
        EXPECT_EQ(member(done, "outcome"), "loaded") << done;
        EXPECT_EQ(member(done, "table"), n.line.table);
        ASSERT_TRUE(table);
        EXPECT_EQ(db->query("SELECT srid FROM geometry_columns WHERE f_table_name = '" + n.line.table + "'"),
                  n.line.fresh ? own : std::to_string(n.line.srid));
    }
    EXPECT_EQ(loaded, 9u);
    std::stringstream prj;
    prj << std::ifstream(dir / "inbox/noprj/noprj.prj").rdbuf();
    EXPECT_EQ(prj.str().rfind("GEOGCS[\"GCS_WGS_1984\",DATUM[", 0), 0u) << prj.str();
}

// A name with a tab, a line end and a backslash, in a folder whose name
// begins with '#', goes through the plan's text and back to the same file,
// which loads.
TEST_F(plan_run, AnyNameSurvivesThePlan)
{
    const std::string odd = "#odd/odd\tname\n\\x41";
    ASSERT_EQ(::mkdir((dir / "#odd").c_str(), 0755), 0);
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"})
        std::ofstream(dir / odd + ext) << std::ifstream(dir / "inbox/plain/rivers" + ext, std::ios::binary).rdbuf();
    testrun::result planned = pelvorn("plan", {"-f", "#odd"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.out.find("\n\\x23odd/odd\\tname\\n\\\\x41.shp\t"), std::string::npos) << planned.out;
    std::ofstream(dir / "plan.tsv") << planned.out;
    auto read = plan::read_plan(planned.out, "plan");
    ASSERT_TRUE(read.ok() && read->size() == 1u) << planned.out;
    const plan::line &l = (*read)[0].line;
    EXPECT_EQ(l.file, odd + ".shp");
    testrun::result r = pelvorn("load", {"-i", "plan.tsv"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(db->query("SELECT srid FROM geometry_columns WHERE f_table_name = '" + l.table + "'"), "32633");
    EXPECT_EQ(db->query("SELECT count(*) FROM \"" + l.table + "\""), "2");
}

// Into a GeoPackage, whose catalogue lacks the systems a load adds: the
// plan names them new, and the plan's load makes and uses them; the
// sets already loaded are held.
TEST_F(plan_run, AGeoPackageLoadsThePlan)
{
    testdb::catalogue gpkg(dir / "target.gpkg");
    ASSERT_EQ(pelvorn("load", {"-f", "inbox/-dash.shp"}, &gpkg).status, 0);
    std::string text;
    std::vector<plan::numbered_line> lines = plan_of_inbox(text, &gpkg);
    // The set loaded before is held: the plan skips it; turned to load,
    // the load finds it held.
    plan::line &dash = *line_of(lines, "inbox/-dash.shp");
    EXPECT_EQ(dash.action, plan::action::skip);
    EXPECT_EQ(dash.note, "held in " + dash.table + ": load loads nothing");
    dash.action = plan::action::load;
    EXPECT_TRUE(line_of(lines, "inbox/plain/rivers.shp")->fresh) << text;
    EXPECT_EQ(line_of(lines, "inbox/latin/latin.shp")->srid, 4326);
    plan::line &noprj = *line_of(lines, "inbox/noprj/noprj.shp");
    noprj.action = plan::action::load;
    noprj.write_prj = true;
    write_plan(lines);
    testrun::result r = pelvorn("load", {"-j", "-y", "-i", "plan.tsv"}, &gpkg);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(member(load_line_of(r.out, "inbox/-dash.shp"), "outcome"), "held");
    const struct {
        const char *table, *srs_id;
    } layers[] = {{"rivers", "32633"}, {"roads", "32633"}, {"places_2", "2154"}, {"noprj", "4326"}, {"zipped", "4326"}};
    for (const auto &l : layers) {
        SCOPED_TRACE(l.table);
        EXPECT_EQ(gpkg.query(std::string("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = '") + l.table +
                             "'"),
                  l.srs_id);
    }
    EXPECT_TRUE(exists("inbox/noprj/noprj.prj"));
    EXPECT_EQ(gpkg.query("SELECT count(*) FROM gpkg_geometry_columns"), "9");
}

// A plan that is wrong anywhere loads nothing, makes no row and writes
// nothing, and says the line.
TEST_F(plan_run, AWrongPlanLoadsNothing)
{
    // Its system's row is not made either, -y or not.
    add_own_set();
    std::string text;
    std::vector<plan::numbered_line> lines = plan_of_inbox(text);
    // Each case's plan also asks for a .prj on a line that is right.
    plan::line &noprj = *line_of(lines, "inbox/noprj/noprj.shp");
    noprj.action = plan::action::load;
    noprj.write_prj = true;
    // The plan as written anew, one group without a comment: its lines are
    // numbered from 2.
    auto number_of = [&](const std::string &file) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].line.file == file)
                return static_cast<int>(i) + 2;
        return 0;
    };
    struct wrong_plan {
        const char *file; // of the line that is wrong
        std::function<void(plan::line &)> edit;
        std::function<void()> meanwhile; // to the files after the plan
        std::string message;
    };
    const wrong_plan cases[] = {
        {"inbox/plain/places.shp", [](plan::line &l) { l.srid = 999999; }, {}, "the target holds no srid 999999"},
        {"inbox/plain/places.shp", [](plan::line &l) { l.table = "rivers"; }, {},
         "the table rivers is on line " + std::to_string(number_of("inbox/plain/rivers.shp")) + " already"},
        {"inbox/portal.zip/sub/zipped.shp", [](plan::line &l) { l.write_prj = true; }, {},
         "A .prj is never written inside an archive.\nFile: inbox/portal.zip/sub/zipped.shp."},
        {"inbox/noprj/noprj.shp",
         [](plan::line &l) {
             l.srid = 0;
             l.fresh = true;
         },
         {}, "write_prj yes with srid new: a system the load makes comes from the set's own .prj"},
        // Last: the change stays.
        {"inbox/plain/places.shp", {}, [&] { std::ofstream(dir / "inbox/plain/places.dbf", std::ios::app) << "more"; },
         "the files of inbox/plain/places.shp changed since the plan was written"},
    };
    std::string before = relations();
    for (const wrong_plan &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<plan::numbered_line> edited = lines;
        if (c.edit)
            c.edit(*line_of(edited, c.file));
        write_plan(edited);
        if (c.meanwhile)
            c.meanwhile();
        testrun::result r = pelvorn("load", {"-y", "-i", "plan.tsv"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, "\nPlan plan.tsv line " + std::to_string(number_of(c.file)) + ": " + c.message + ".\n");
        EXPECT_EQ(relations(), before);
        EXPECT_FALSE(exists("inbox/noprj/noprj.prj"));
    }
    // A line the reader refuses: an unknown action.
    std::string typo = text;
    size_t at = typo.find("\tload\tno\t");
    ASSERT_NE(at, std::string::npos);
    typo.replace(at, 5, "\tlaod");
    std::ofstream(dir / "plan.tsv") << typo;
    testrun::result r = pelvorn("load", {"-i", "plan.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": unknown action \"laod\" (load, skip or review).\n"), std::string::npos) << r.err;
    EXPECT_EQ(relations(), before);
}

} // namespace

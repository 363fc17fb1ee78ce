// -o load through the program, against a real PostGIS: a mixed inbox
// loaded set by set, each under the srid create would find or make, each
// in a table of its own; what cannot be loaded is said with why; a load
// that fails leaves nothing; a run ended by a signal leaves no partial
// table and no child.
#include "catalogue_db.h"
#include "run.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testrun::load_line_of;
using testrun::member;

// A loadable set as the inbox's maker lists it.
struct loadable {
    std::string file;
    std::string srid;
    std::string records;
};

class load_run : public testing::Test {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(testdb::kind::postgres);
        db = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                        "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
                                        "GRANT CREATE ON SCHEMA public TO pelvorn_trusted;");
    }

    // Writes the mixed inbox and returns its loadable sets.
    std::vector<loadable> make_inbox()
    {
        std::istringstream listed(testdb::shell("cd " + dir.path() + " && /usr/bin/python3 " PELVORN_SOURCE_DIR
                                                "/tests/support/make_inbox.py inbox"));
        std::vector<loadable> sets;
        std::string line;
        while (std::getline(listed, line)) {
            std::istringstream fields(line);
            loadable s;
            std::getline(fields, s.file, '\t');
            std::getline(fields, s.srid, '\t');
            std::getline(fields, s.records, '\t');
            sets.push_back(s);
        }
        return sets;
    }

    testrun::result load(const std::vector<std::string> &sets, const std::vector<std::string> &extra = {},
                         testrun::options opt = {})
    {
        return testdb::run_on(*db, "load", dir.path(), sets, extra, opt);
    }

    bool exists(const std::string &table) const
    {
        return db->query("SELECT to_regclass('public.\"" + table + "\"') IS NOT NULL") == "t";
    }

    testrun::temp_dir dir;
    std::unique_ptr<testdb::catalogue> db;
};

// What the test asks a target in its own SQL; TABLE stands for a table's
// name.
struct target_sql {
    const char *name;
    const char *srid_of;   // the srid its geometry column is registered with
    const char *type_of;   // the geometry type registered
    const char *key;       // the key in record order
    const char *invented;  // counts the systems that are no registry's entry
    const char *relations; // counts the tables
};

const target_sql targets[] = {
    {"PostGIS", "SELECT srid FROM geometry_columns WHERE f_table_name = 'TABLE'",
     "SELECT type FROM geometry_columns WHERE f_table_name = 'TABLE'", "gid",
     "SELECT count(*) FROM spatial_ref_sys WHERE auth_srid IS DISTINCT FROM srid",
     "SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace"},
    {"GeoPackage", "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 'TABLE'",
     "SELECT geometry_type_name FROM gpkg_geometry_columns WHERE table_name = 'TABLE'", "fid",
     "SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id > 0 AND (organization <> 'EPSG' OR "
     "organization_coordsys_id <> srs_id)",
     "SELECT count(*) FROM sqlite_master"},
};

std::string sql_for(const char *sql, const std::string &table)
{
    std::string text = sql;
    size_t at = text.find("TABLE");
    return at == std::string::npos ? text : text.replace(at, 5, table);
}

// Into PostGIS and into a GeoPackage the load makes: each loadable set in
// its own table with the right srid and rows, the others said with why,
// no srid invented; a second run finds every set held and changes nothing.
TEST_F(load_run, MixedInboxEachSetInItsTableUnderItsSrid)
{
    std::vector<loadable> sets = make_inbox();
    ASSERT_EQ(sets.size(), 8u);
    testdb::catalogue gpkg(dir / "new.gpkg");
    for (const target_sql &t : targets) {
        SCOPED_TRACE(t.name);
        const testdb::catalogue &target = t.name[0] == 'P' ? *db : gpkg;
        std::string invented = &target == db.get() ? target.query(t.invented) : "0";
        testrun::result r = testdb::run_on(target, "load", dir.path(), {"inbox"}, {"-r", "-j", "-y"});
        EXPECT_EQ(r.status, 2) << r.err;

        std::vector<std::string> tables;
        for (const loadable &s : sets) {
            SCOPED_TRACE(s.file);
            std::string line = load_line_of(r.out, s.file);
            ASSERT_NE(line, "") << r.out;
            EXPECT_EQ(member(line, "outcome"), "loaded") << line;
            EXPECT_EQ(member(line, "srid"), s.srid);
            EXPECT_EQ(member(line, "rows"), s.records);
            std::string table = member(line, "table");
            ASSERT_NE(table, "");
            EXPECT_EQ(std::count(tables.begin(), tables.end(), table), 0) << "two sets in one table";
            tables.push_back(table);
            EXPECT_EQ(target.query("SELECT count(*) FROM \"" + table + "\""), s.records);
            EXPECT_EQ(target.query(sql_for(t.srid_of, table)), s.srid);
        }
        // The sets that are not loaded, each with why and what would load it.
        struct unloaded_case {
            const char *file;
            const char *reason;
            const char *remedy;
        };
        const unloaded_case unloaded[] = {
            {"inbox/noprj/noprj.shp", "no .prj file", "a .prj file beside it"},
            {"inbox/partial/partial.shp", "EPSG:32618 at 60 % only", "-a 60 takes EPSG:32618"},
            {"inbox/broken/broken.dbf", "File open failed", "its files whole and readable"},
        };
        for (const unloaded_case &c : unloaded) {
            SCOPED_TRACE(c.file);
            std::string line = load_line_of(r.out, c.file);
            ASSERT_NE(line, "") << r.out;
            EXPECT_EQ(member(line, "outcome"), "not loaded");
            EXPECT_NE(member(line, "reason").find(c.reason), std::string::npos) << line;
            EXPECT_NE(member(line, "remedy").find(c.remedy), std::string::npos) << line;
        }
        // The set that cannot be read is one object, its load's.
        const std::string broken = "\"file\":\"inbox/broken/broken.dbf\"";
        size_t objects = 0;
        for (size_t at = r.out.find(broken); at != std::string::npos; at = r.out.find(broken, at + 1))
            objects++;
        EXPECT_EQ(objects, 1u) << r.out;
        EXPECT_NE(r.out.find("{\"sets\":11,\"loaded\":8,\"held\":0,\"failed\":0,\"not_loaded\":3,\"rows\":18,"),
                  std::string::npos)
            << r.out;
        // The record marked deleted is left out, and said.
        EXPECT_EQ(member(load_line_of(r.out, "inbox/-dash.shp"), "deleted"), "1");
        // Every system is a registry's entry: none was invented, not even
        // for the partial match.
        EXPECT_EQ(target.query(t.invented), invented);

        // The DOS Latin-1 text, recoded from its .cpg; the polygons and
        // multipolygons, all multipolygons.
        EXPECT_EQ(target.query(std::string("SELECT name FROM latin ORDER BY ") + t.key), "Zürich\nGenève");
        EXPECT_EQ(target.query(sql_for(t.type_of, "mixed")), "MULTIPOLYGON");

        // A second identical run: every set loaded is held in its table,
        // and nothing changes; the others are said again.
        std::string relations = target.query(t.relations);
        testrun::result again = testdb::run_on(target, "load", dir.path(), {"inbox"}, {"-r", "-j", "-y"});
        EXPECT_EQ(again.status, 2) << again.err;
        for (size_t i = 0; i < sets.size(); i++) {
            SCOPED_TRACE(sets[i].file);
            std::string line = load_line_of(again.out, sets[i].file);
            EXPECT_EQ(member(line, "outcome"), "held") << line;
            EXPECT_EQ(member(line, "table"), tables[i]);
            EXPECT_EQ(member(line, "rows"), sets[i].records);
        }
        EXPECT_NE(again.out.find("{\"sets\":11,\"loaded\":0,\"held\":8,\"failed\":0,\"not_loaded\":3,\"rows\":0,"),
                  std::string::npos)
            << again.out;
        EXPECT_EQ(target.query(t.relations), relations);
        EXPECT_EQ(target.query(t.invented), invented);
    }
}

// A set whose files changed since its load is not loaded again: its
// table is left alone, and the report gives the statement that drops it.
TEST_F(load_run, AChangedSetLeavesItsTableAlone)
{
    make_inbox();
    testrun::result first = load({"inbox/plain"});
    ASSERT_EQ(first.status, 0) << first.err;
    testdb::shell("cd " + dir.path() + "/inbox && for f in other/places.*; do cp $f plain/; done");
    testrun::result r = load({"inbox/plain"}, {"-j"});
    EXPECT_EQ(r.status, 2) << r.err;
    std::string line = load_line_of(r.out, "inbox/plain/places.shp");
    EXPECT_EQ(member(line, "outcome"), "not loaded") << r.out;
    EXPECT_EQ(member(line, "table"), "places");
    EXPECT_NE(member(line, "remedy").find("DROP TABLE"), std::string::npos) << line;
    EXPECT_EQ(member(load_line_of(r.out, "inbox/plain/rivers.shp"), "outcome"), "held");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.places"), "3");
    EXPECT_FALSE(exists("places_2"));
}

// The text views say each set's outcome, and the summary; a set with no
// system at all of a registry gets a srid of its own, as create gives it.
TEST_F(load_run, TextViewsAndASystemOfOnesOwn)
{
    make_inbox();
    std::ofstream(dir / "inbox/plain/rivers.prj")
        << "PROJCS[\"Own_Conic\",GEOGCS[\"GCS_Own\",DATUM[\"D_Own\",SPHEROID[\"Own\",6378000.0,290.0]],"
           "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic\"],"
           "PARAMETER[\"False_Easting\",123456.0],PARAMETER[\"False_Northing\",654321.0],PARAMETER["
           "\"Central_Meridian\",7.7],PARAMETER[\"Standard_Parallel_1\",41.1],PARAMETER[\"Standard_Parallel_2\","
           "43.3],PARAMETER[\"Latitude_Of_Origin\",42.2],UNIT[\"Meter\",1.0]]";
    struct view_case {
        const char *view;
        const char *set;
        const char *summary;
    };
    // The second run, in the full view, finds every set held, and the row
    // the first made for the system of one's own.
    const view_case views[] = {
        {"-b", "Set 9 (inbox/plain/places.shp) loaded into table places_2, srid 2154: 3 rows in ",
         "\n11 sets: 8 loaded, 3 not loaded; 18 rows loaded in "},
        {"", "Set 9 (inbox/plain/places.shp) held: table places_2 holds it already, srid 2154, 3 rows; nothing loaded.",
         "\n11 sets: 0 loaded, 8 held, 3 not loaded; 0 rows loaded in "},
    };
    std::string before = db->query("SELECT count(*) FROM spatial_ref_sys");
    for (const view_case &c : views) {
        SCOPED_TRACE(c.view);
        std::vector<std::string> extra{"-r", "-y"};
        if (*c.view)
            extra.push_back(c.view);
        testrun::result r = load({"inbox"}, extra);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find(c.set), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Set 6 (inbox/noprj/noprj.shp) not loaded: it has no .prj file"), std::string::npos);
        std::string srid = db->query("SELECT srid FROM geometry_columns WHERE f_table_name = 'rivers'");
        EXPECT_EQ(db->query("SELECT count(*) FROM spatial_ref_sys WHERE srid = " + srid + " AND srtext LIKE "
                            "'%Own_Conic%'"),
                  "1");
        EXPECT_NE(r.out.find("Set 10 (inbox/plain/rivers.shp) " + std::string(*c.view ? "loaded" : "held") +
                             (*c.view ? " into table rivers, srid " : ": table rivers holds it already, srid ") +
                             srid),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(std::stoi(db->query("SELECT count(*) FROM spatial_ref_sys")), std::stoi(before) + 1);
}

// SQL that gives each new table whose name begins with prefix a trigger
// running body before each row it takes: an event trigger of the test's.
std::string on_new_tables(const std::string &prefix, const std::string &body)
{
    return "CREATE FUNCTION public." + prefix + "_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body +
           " RETURN NEW; END $$;"
           "CREATE FUNCTION public." + prefix + "_give() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
           "DECLARE r record; BEGIN "
           "FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE command_tag = 'CREATE TABLE' LOOP "
           "IF r.object_identity LIKE 'public." + prefix + "%' THEN "
           "EXECUTE format('CREATE TRIGGER t BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION public." + prefix +
           "_row()', r.object_identity); END IF; END LOOP; END $$;"
           "CREATE EVENT TRIGGER " + prefix + "_give ON ddl_command_end WHEN TAG IN ('CREATE TABLE') "
           "EXECUTE FUNCTION public." + prefix + "_give();";
}

TEST_F(load_run, ALoadThatFailsHalfwayLeavesNoTable)
{
    make_inbox();
    // The copy fails halfway through.
    testdb::pg_exec(db->name(),
                    on_new_tables("trapped", "IF NEW.gid = 3 THEN RAISE EXCEPTION 'trapped at row %', NEW.gid; END IF;"));
    testdb::shell("cd " + dir.path() + "/inbox/mixed && for f in mixed.*; do cp $f trapped.${f#*.}; done");
    testrun::result r = load({"inbox/mixed"}, {"-j"});
    EXPECT_EQ(r.status, 2) << r.err;
    std::string trapped = load_line_of(r.out, "inbox/mixed/trapped.shp");
    EXPECT_EQ(member(trapped, "outcome"), "failed") << r.out;
    EXPECT_NE(member(trapped, "reason").find("trapped at row 3"), std::string::npos) << trapped;
    EXPECT_FALSE(exists("trapped"));
    EXPECT_EQ(member(load_line_of(r.out, "inbox/mixed/mixed.shp"), "outcome"), "loaded");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.mixed"), "3");
}

// The processes a process started, as /proc lists them.
std::vector<int> children_of(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> pids;
    int child;
    while (in >> child)
        pids.push_back(child);
    return pids;
}

// Each load of a table named slow* waits at its first row, so the run is
// ended by SIGTERM while its loads are under way.
TEST_F(load_run, SigtermEndsTheLoadsUnderWayAndKeepsNone)
{
    make_inbox();
    // The server looks for a client gone while a statement runs, so the
    // stalled loads' transactions end as soon as their children do.
    testdb::pg_exec("postgres", "ALTER DATABASE " + db->name() + " SET client_connection_check_interval = '100ms'");
    testdb::pg_exec(db->name(), on_new_tables("slow", "PERFORM pg_sleep(60);"));
    testdb::shell("cd " + dir.path() + "/inbox/plain && for f in places.*; do cp $f slow1.${f#*.}; cp $f slow2.${f#*.}; done");
    auto sleeping = [&] {
        return db->query("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = "
                         "current_database()");
    };
    std::vector<int> children;
    testrun::options opt;
    opt.input_after = "Loading 4 sets";
    opt.before_input = [&](int pid) {
        // Both slow loads are waiting in the server.
        for (int i = 0; i < 200; i++) {
            if (sleeping() == "2" && exists("places") && exists("rivers"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        children = children_of(pid);
        ::kill(pid, SIGTERM);
    };
    opt.timeout_seconds = 30;
    testrun::result r = load({"inbox/plain"}, {"-T", "4"}, opt);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_GE(children.size(), 2u) << "the two slow loads were under way";
    for (int child : children) {
        struct stat info;
        EXPECT_NE(::stat(("/proc/" + std::to_string(child)).c_str(), &info), 0) << "child " << child << " runs on";
    }
    EXPECT_NE(r.out.find("Loads ended by signal 15: 2 under way rolled back"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(inbox/plain/slow1.shp) failed"), std::string::npos) << r.out;
    // Their connections are gone, their transactions with them.
    for (int i = 0; i < 100 && sleeping() != "0"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sleeping(), "0");
    EXPECT_FALSE(exists("slow1"));
    EXPECT_FALSE(exists("slow2"));
    // Those that ended before the signal are kept.
    EXPECT_EQ(db->query("SELECT count(*) FROM public.places"), "3");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.rivers"), "2");
}

// A load whose child committed but was ended before it said so: the
// report asks the target, and says it loaded, its table kept.
TEST_F(load_run, ASignalAfterACommitReportsTheLoadLoaded)
{
    make_inbox();
    testdb::shell("cd " + dir.path() + "/inbox/plain && for f in places.*; do cp $f slow.${f#*.}; done");
    testdb::catalogue gpkg(dir / "new.gpkg");
    for (const testdb::catalogue *target : {db.get(), &gpkg}) {
        SCOPED_TRACE(target == db.get() ? "PostGIS" : "GeoPackage");
        testrun::options opt;
        opt.env = {"PELVORN_TEST_PAUSE_AFTER_COMMIT=slow"};
        opt.input_after = "Loading 3 sets";
        opt.before_input = [&](int pid) {
            // Every load has committed; slow's child waits before its word.
            // (A GeoPackage being written is locked, or has no history yet.)
            for (int i = 0; i < 200; i++) {
                try {
                    if (target->query("SELECT count(*) FROM pelvorn_loads") == "3")
                        break;
                } catch (const std::exception &) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::kill(pid, SIGTERM);
        };
        opt.timeout_seconds = 30;
        testrun::result r = testdb::run_on(*target, "load", dir.path(), {"inbox/plain"}, {"-y"}, opt);
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
        EXPECT_NE(r.out.find("(inbox/plain/slow.shp) loaded into "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" slow, srid 2154: 3 rows in "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Loads ended by signal 15: 0 under way rolled back"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n3 sets: 3 loaded; 8 rows loaded in "), std::string::npos) << r.out;
        EXPECT_EQ(target->query("SELECT count(*) FROM slow"), "3");
    }
}

// Loads that take more than a second, with the reports going to a file,
// keep one progress line on the terminal, erased at the end.
TEST_F(load_run, ProgressLineOnTheTerminal)
{
    make_inbox();
    testdb::pg_exec(db->name(), on_new_tables("slow", "IF NEW.gid = 1 THEN PERFORM pg_sleep(1.5); END IF;"));
    testdb::shell("cd " + dir.path() + "/inbox/plain && for f in places.*; do cp $f slow.${f#*.}; done");
    testrun::options opt;
    opt.cwd = dir.path();
    std::string command = "PGUSER=pelvorn_trusted " + testrun::pelvorn_shell() + "-o load -D " + db->name() +
                          " -s " + testdb::pg_server() + " -f inbox/plain >out.txt";
    testrun::result r = testrun::run_on_terminal(command, opt);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\rLoading: 2 of 3 sets, 1 under way, 5 rows\x1b[K"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\x1b[K") << "the line is erased";
    std::ifstream written(dir / "out.txt");
    std::string report((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("3 sets: 3 loaded; 8 rows loaded in "), std::string::npos) << report;
    EXPECT_EQ(report.find("Loading:"), std::string::npos);
}

// A member whose name holds a backslash, which GDAL reads as a slash, so
// that it would open another file of the archive for it: not loaded, and
// said; the archive's other set loads.
TEST_F(load_run, AMemberGdalCannotOpenIsNotLoaded)
{
    make_inbox();
    testdb::shell("cd " + dir.path() + " && /usr/bin/python3 -c \"\n"
                  "import zipfile\n"
                  "with zipfile.ZipFile('odd.zip', 'w') as z:\n"
                  "    for s in ('shp', 'shx', 'dbf', 'prj'):\n"
                  "        z.write('inbox/plain/places.' + s, 'dir\\\\\\\\places.' + s)\n"
                  "        z.write('inbox/plain/rivers.' + s, 'ok/rivers.' + s)\n"
                  "    z.write('inbox/plain/rivers.prj', 'dir/places.prj')\n\"");
    testrun::result r = load({"odd.zip"}, {"-j"});
    EXPECT_EQ(r.status, 2) << r.err;
    std::string odd = load_line_of(r.out, "odd.zip/dir\\\\places.shp");
    EXPECT_EQ(member(odd, "outcome"), "not loaded") << r.out;
    EXPECT_NE(member(odd, "reason").find("GDAL reads a backslash in a member's name as a slash"), std::string::npos)
        << odd;
    EXPECT_EQ(member(load_line_of(r.out, "odd.zip/ok/rivers.shp"), "outcome"), "loaded") << r.out;
}

// The password that connected the run, given with -p or typed at the
// prompt, logs the loads in too, not only the run's session.
TEST_F(load_run, APasswordLogsTheLoadsIn)
{
    make_inbox();
    db->exec("GRANT CREATE ON SCHEMA public TO pelvorn_login; GRANT SELECT ON public.spatial_ref_sys TO pelvorn_login;");
    std::vector<std::string> args{"-o", "load", "-D", db->name(), "-s", testdb::pg_server(), "-u", "pelvorn_login"};
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PGPASSWORD", "PGPASSFILE=/nonexistent"};
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed at the prompt" : "-p");
        db->exec("DROP TABLE IF EXISTS public.places, public.rivers, public.pelvorn_loads");
        testrun::result r;
        if (!typed) {
            std::vector<std::string> with_p = args;
            with_p.insert(with_p.end(), {"-p", "correct horse battery", "-f", "inbox/plain"});
            r = testrun::pelvorn(with_p, opt);
        } else {
            std::string command = testrun::pelvorn_shell();
            for (const std::string &a : args)
                command += "'" + a + "' ";
            command += "-f inbox/plain";
            testrun::options on_terminal = opt;
            on_terminal.input = "correct horse battery\n";
            on_terminal.input_after = "Password for user pelvorn_login: ";
            r = testrun::run_on_terminal(command, on_terminal);
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(db->query("SELECT tableowner FROM pg_tables WHERE tablename IN ('places', 'rivers') GROUP BY 1"),
                  "pelvorn_login");
    }
}

// A set whose file name holds a byte that is not UTF-8 (a Latin-1 name, as
// zips made on Windows hold): into either target it loads, its history row
// and its table's comment name it with the byte escaped, and a rerun finds
// it held.
TEST_F(load_run, ANameThatIsNotUtf8LoadsAndIsHeld)
{
    make_inbox();
    testdb::shell("cd " + dir.path() + "/inbox/plain && for f in places.*; do cp $f \"$(printf 'caf\\351')\".${f#*.}; done");
    testdb::catalogue gpkg(dir / "new.gpkg");
    const struct {
        const testdb::catalogue *target;
        const char *comment; // the table's comment, as the target gives it
    } cases[] = {
        {db.get(), "SELECT obj_description('public.caf_'::regclass)"},
        {&gpkg, "SELECT description FROM gpkg_contents WHERE table_name = 'caf_'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target == db.get() ? "PostGIS" : "GeoPackage");
        testrun::result r = testdb::run_on(*c.target, "load", dir.path(), {"inbox/plain"}, {"-b", "-y"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(c.target->query("SELECT count(*) FROM caf_"), "3");
        EXPECT_EQ(c.target->query("SELECT set_name FROM pelvorn_loads WHERE table_name = 'caf_'"),
                  "inbox/plain/caf\\xE9.shp");
        EXPECT_EQ(c.target->query(c.comment), "The set inbox/plain/caf\\xE9.shp, loaded by pelvorn");
        testrun::result again = testdb::run_on(*c.target, "load", dir.path(), {"inbox/plain"}, {"-b", "-y"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("3 sets: 0 loaded, 3 held;"), std::string::npos) << again.out;
        EXPECT_EQ(c.target->query("SELECT count(*) FROM pelvorn_loads"), "3");
    }
}

// load takes a spatial database: the program's own catalogue is refused
// before any set is read.
TEST_F(load_run, TheProgramsOwnCatalogueIsRefused)
{
    make_inbox();
    testdb::catalogue own(testdb::kind::sqlite, dir.path());
    testrun::result r = testdb::run_on(own, "load", dir.path(), {"inbox/plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("holds no layers: load takes a GeoPackage (-D FILE.gpkg, made when it does not exist) or a "
                         "PostGIS database (-D DATABASE -s SERVER)."),
              std::string::npos)
        << r.err;
}

} // namespace

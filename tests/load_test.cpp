// The load engine against the reference loader: each set loaded by the
// engine holds what shp2pgsql -D -I | psql loads from it (the same columns
// and types, the same values and geometry per gid, the srid given, a
// spatial index), on every shape type with its Z and M variants and every
// .dbf field type; and a load that fails at any point, or is let go before
// it ends, leaves no table.
#include "catalogue_db.h"
#include "fixture.h"
#include "load.h"
#include "run.h"
#include "shape.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The srid the loads are given: no .prj of the sets names it.
constexpr int srid = 2056;

// A file of /proc, empty when its process has gone meanwhile.
std::string proc_file(const std::string &path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return text;
}

class engine : public testing::Test {
  protected:
    void SetUp() override
    {
        REQUIRE_DATABASE(testdb::kind::postgres);
        testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + dir.path());
        db = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                        "GRANT SELECT ON public.spatial_ref_sys TO pelvorn_trusted;");
        ASSERT_EQ(load::prepare(target()), std::nullopt);
    }

    load::destination target(const sqlrt::credentials *c = &trusted) const
    {
        load::destination d;
        d.server.database = db->name();
        d.server.server = testdb::pg_server();
        d.server.has_server = true;
        d.server.writes = true;
        d.credentials = c;
        return d;
    }

    // set: a name in the folder, or a path of GDAL's (/vsizip/...).
    load::request request_for(const std::string &set, const std::string &table, int64_t expected = -1,
                              const std::string &encoding = "UTF-8")
    {
        load::request r;
        r.set = set[0] == '/' ? set : dir / (set + ".shp");
        r.srid = srid;
        r.encoding = encoding; // by default what pyshp wrote, and what shp2pgsql reads by default
        r.name = r.set;
        r.table = table;
        r.expected_rows = expected;
        return r;
    }

    result<load::loaded> load(const std::string &set, const std::string &table, int64_t expected = -1,
                              const std::string &encoding = "UTF-8")
    {
        return load::load_set(request_for(set, table, expected, encoding), target());
    }

    // The same set through the reference loader, the pipe's failure seen.
    void reference_load(const std::string &set, const std::string &table, const std::string &encoding = "UTF-8")
    {
        testdb::shell("bash -o pipefail -c 'shp2pgsql -D -I -s " + std::to_string(srid) + " -W " + encoding + " " +
                      dir / (set + ".shp") + " " + table + " 2>/dev/null | psql -X -q -v ON_ERROR_STOP=1 -h " +
                      testdb::pg_socket() + " -p " + testdb::pg_port() + " -U postgres -d " + db->name() +
                      " >/dev/null'");
    }

    bool exists(const std::string &relation) const
    {
        return db->query("SELECT to_regclass('public." + relation + "') IS NOT NULL") == "t";
    }

    static constexpr sqlrt::credentials trusted{"pelvorn_trusted", nullptr};
    testrun::temp_dir dir;
    std::unique_ptr<testdb::catalogue> db;
};

struct set_case {
    const char *set;
    int64_t rows; // the records, deleted ones aside
};

// zn: Z sets whose measures are all the no-data value, which GDAL by itself
// would read as having none.
const set_case sets[] = {
    {"points", 3},       {"pointsz", 3},      {"pointsm", 3},       {"pointszn", 3},
    {"multipoints", 4},  {"multipointsz", 4}, {"multipointsm", 4},  {"multipointszn", 4},
    {"lines", 4},        {"linesz", 4},       {"linesm", 4},        {"lineszn", 4},
    {"polygons", 4},     {"polygonsz", 4},    {"polygonsm", 4},     {"polygonszn", 4},
};

TEST_F(engine, LoadsWhatTheReferenceLoaderLoads)
{
    for (const set_case &c : sets) {
        SCOPED_TRACE(c.set);
        std::string ours = std::string("got_") + c.set, theirs = std::string("ref_") + c.set;
        reference_load(c.set, theirs);
        result<load::loaded> got = load(c.set, ours, c.rows);
        ASSERT_TRUE(got.ok()) << failure_text(got.error());
        EXPECT_EQ(got->rows, c.rows);
        EXPECT_GT(got->seconds, 0.0) << "the child's time did not come back";

        auto columns = [&](const std::string &table) {
            return db->query("SELECT attname, format_type(atttypid, atttypmod), attnotnull FROM pg_attribute "
                             "WHERE attrelid = 'public." + table + "'::regclass AND attnum > 0 AND NOT "
                             "attisdropped ORDER BY attnum");
        };
        EXPECT_EQ(columns(ours), columns(theirs));
        EXPECT_NE(columns(ours).find("geom|geometry("), std::string::npos) << columns(ours);

        auto rows = [&](const std::string &table) {
            return db->query("SELECT to_jsonb(t) - 'geom', encode(ST_AsEWKB(ST_Normalize(geom)), 'hex') FROM "
                             "public." + table + " t ORDER BY gid");
        };
        std::string expected = rows(theirs);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n') + 1, c.rows);
        EXPECT_EQ(rows(ours), expected);

        auto registered = [&](const std::string &table) {
            return db->query("SELECT type, coord_dimension, srid FROM geometry_columns WHERE "
                             "f_table_name = '" + table + "' AND f_geometry_column = 'geom'");
        };
        EXPECT_EQ(registered(ours), registered(theirs));
        EXPECT_NE(registered(ours).find("|" + std::to_string(srid)), std::string::npos) << registered(ours);
        EXPECT_EQ(db->query("SELECT count(*) FROM pg_indexes WHERE tablename = '" + ours +
                            "' AND indexdef LIKE '%USING gist (geom)%'"),
                  "1");
    }
}

// A member of a zip archive loads as the set it holds; text in the encoding
// the caller names is recoded from it.
TEST_F(engine, ArchivesAndEncodings)
{
    auto rows = [&](const std::string &table) {
        return db->query("SELECT to_jsonb(t) - 'geom', encode(ST_AsEWKB(ST_Normalize(geom)), 'hex') FROM "
                         "public." + table + " t ORDER BY gid");
    };
    reference_load("points", "ref_points");
    result<load::loaded> got = load("/vsizip/" + dir / "inbox.zip/sub/points.shp", "zipped", 3);
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(rows("zipped"), rows("ref_points"));

    reference_load("cp1252", "ref_cp1252", "WINDOWS-1252");
    got = load("cp1252", "cp1252", 3, "CP1252");
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(rows("cp1252"), rows("ref_cp1252"));
    EXPECT_EQ(db->query("SELECT name FROM public.cp1252 WHERE gid = 1"), "€uro œuvre");
}

// The history tells a rerun what a table already holds: the same set,
// still whole, is held; another version of it is changed, and left alone;
// a recorded table that no longer holds its rows, or that is gone, does not
// keep the set from loading again.
TEST_F(engine, TheHistory)
{
    load::request r;
    r.set = dir / "points.shp";
    r.name = "inbox/points.shp";
    r.srid = srid;
    r.encoding = "UTF-8";
    r.expected_rows = 3;
    auto load_into = [&](const std::string &table) {
        r.table = table;
        result<load::loaded> got = load::load_set(r, target());
        EXPECT_TRUE(got.ok()) << failure_text(got.error());
        return got.ok() ? *got : load::loaded{};
    };
    load::loaded first = load_into("first");
    EXPECT_EQ(first.how, load::ending::loaded);
    EXPECT_EQ(first.table, "first");
    EXPECT_EQ(first.fingerprint.size(), 64u);
    EXPECT_EQ(first.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos) << first.fingerprint;
    EXPECT_EQ(db->query("SELECT obj_description('public.first'::regclass, 'pg_class')"),
              "The set inbox/points.shp, loaded by pelvorn");
    std::string row = "public|first|inbox/points.shp|" + first.fingerprint + "|2056|3";
    EXPECT_EQ(db->query("SELECT table_schema, table_name, set_name, fingerprint, srid, rows FROM "
                        "public.pelvorn_loads WHERE loaded <= now()"),
              row);

    load::loaded again = load_into("second");
    EXPECT_EQ(again.how, load::ending::held);
    EXPECT_EQ(again.table, "first");
    EXPECT_EQ(again.rows, 3);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    EXPECT_FALSE(exists("second"));

    // The last record's name changed: another version of the set.
    std::string dbf = dir / "points.dbf";
    std::string bytes = fixture::read_file(dbf);
    size_t last = bytes.rfind("last");
    ASSERT_NE(last, std::string::npos);
    bytes[last + 3] = 'S';
    fixture::write_file(dbf, bytes);
    load::loaded changed = load_into("second");
    EXPECT_EQ(changed.how, load::ending::changed);
    EXPECT_EQ(changed.table, "first");
    EXPECT_EQ(changed.drop, "DROP TABLE \"public\".\"first\";");
    EXPECT_NE(changed.fingerprint, first.fingerprint);
    EXPECT_FALSE(exists("second"));
    EXPECT_EQ(db->query("SELECT count(*) FROM public.pelvorn_loads"), "1");

    // Dropped as it was told: the new version loads.
    db->exec(changed.drop);
    load::loaded second = load_into("second");
    EXPECT_EQ(second.how, load::ending::loaded);
    EXPECT_EQ(db->query("SELECT name FROM public.second WHERE gid = 3"), "lasS");

    // A recorded table that lost a row holds the set no longer.
    db->exec("DELETE FROM public.second WHERE gid = 1");
    load::loaded third = load_into("third");
    EXPECT_EQ(third.how, load::ending::loaded);
    EXPECT_EQ(third.table, "third");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.third"), "3");
}

// The fingerprint is the set's content, wherever it lies and whenever its
// files were written; what a load reads from it (shapes, records, the
// system, the encoding) changes it.
TEST(Fingerprint, OfASet)
{
    testrun::temp_dir dir;
    testdb::shell("/usr/bin/python3 " PELVORN_SOURCE_DIR "/tests/support/make_load_sets.py " + dir.path());
    result<std::string> base = load::fingerprint(dir / "points.shp");
    ASSERT_TRUE(base.ok()) << failure_text(base.error());

    std::filesystem::create_directory(dir / "copy");
    for (const char *ext : {".shp", ".shx", ".dbf"})
        std::filesystem::copy_file(dir / (std::string("points") + ext), dir / (std::string("copy/POINTS") + ext));
    std::filesystem::last_write_time(dir / "copy/POINTS.dbf", std::filesystem::file_time_type{});
    for (const std::string &same : {dir / "copy/POINTS.shp", "/vsizip/" + dir / "inbox.zip/sub/points.shp"}) {
        SCOPED_TRACE(same);
        result<std::string> got = load::fingerprint(same);
        ASSERT_TRUE(got.ok()) << failure_text(got.error());
        EXPECT_EQ(*got, *base);
    }

    struct change {
        const char *name;
        const char *file;
        std::function<void(std::string &)> edit;
    };
    const change changes[] = {
        {"a system", "copy/POINTS.prj", [](std::string &b) { b = "GEOGCS[\"x\"]"; }},
        {"an encoding", "copy/POINTS.cpg", [](std::string &b) { b = "UTF-8"; }},
        {"a record's byte", "copy/POINTS.dbf", [](std::string &b) { b[b.size() - 2] ^= 1; }},
        {"a byte more", "copy/POINTS.dbf", [](std::string &b) { b += ' '; }},
        {"a shape's byte", "copy/POINTS.shp", [](std::string &b) { b[b.size() - 1] ^= 1; }},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.file;
        std::string bytes = std::filesystem::exists(path) ? fixture::read_file(path) : "";
        std::string kept = bytes;
        c.edit(bytes);
        fixture::write_file(path, bytes);
        result<std::string> got = load::fingerprint(dir / "copy/POINTS.shp");
        ASSERT_TRUE(got.ok()) << failure_text(got.error());
        EXPECT_NE(*got, *base);
        if (kept.empty())
            std::filesystem::remove(path);
        else
            fixture::write_file(path, kept);
    }
    result<std::string> none = load::fingerprint(dir / "nowhere.shp");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, failure_kind::input);
}

// A trigger the event trigger gives each new table raises at the third row:
// the copy fails halfway through.
const char *const trap_sql = R"(
CREATE FUNCTION public.trap() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.gid = 3 THEN
        RAISE EXCEPTION 'trapped at row %', NEW.gid;
    END IF;
    RETURN NEW;
END $$;
CREATE FUNCTION public.give_trap() RETURNS event_trigger LANGUAGE plpgsql AS $$
DECLARE
    r record;
    postgis text := (SELECT extnamespace::regnamespace::text FROM pg_catalog.pg_extension WHERE extname = 'postgis');
BEGIN
    FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE command_tag = 'CREATE TABLE' LOOP
        IF r.object_identity LIKE 'public.trapped%' THEN
            EXECUTE format('CREATE TRIGGER trap BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION public.trap()',
                           r.object_identity);
        END IF;
        -- Columns the checks must refuse, though every row goes in.
        IF r.object_identity LIKE 'public.unsrided%' THEN
            EXECUTE format('ALTER TABLE %s ALTER COLUMN geom TYPE %s.geometry(MultiPolygon)', r.object_identity,
                           postgis);
        END IF;
        IF r.object_identity LIKE 'public.loose%' THEN
            EXECUTE format('ALTER TABLE %s ALTER COLUMN geom TYPE %s.geometry', r.object_identity, postgis);
        END IF;
    END LOOP;
END $$;
CREATE EVENT TRIGGER give_trap ON ddl_command_end WHEN TAG IN ('CREATE TABLE')
    EXECUTE FUNCTION public.give_trap();
CREATE TABLE public.taken (id int);
INSERT INTO public.taken VALUES (1);
)";

TEST_F(engine, ALoadThatFailsLeavesNoTable)
{
    testdb::pg_exec(db->name(), trap_sql);
    struct failure_case {
        const char *name;
        const char *set;
        const char *table;
        int64_t expected;
        const char *reason;
    };
    const failure_case cases[] = {
        {"raised halfway", "polygons", "trapped", -1, "trapped at row 3"},
        {"records missing", "points", "miscounted", 4, "the table holds 3 rows where the set has 4 records"},
        {"name in use", "lines", "taken", -1, "relation \"taken\" already exists"},
        {"no such set", "nowhere", "unread", -1, "nowhere.shp"},
        {"main file cut short", "cut", "cut", -1, "Error in fread()"},
        {"a column of no srid", "polygons", "unsrided", -1, "the table's geometry column has srid 0, not 2056"},
        {"a column of any type", "polygons", "loose", -1, "the table's geometry column is not of type"},
    };
    // The polygons again, their main file ending inside the first record:
    // GDAL reads every record, each without its shape, and says why.
    for (const char *ext : {".shp", ".shx", ".dbf"})
        std::filesystem::copy_file(dir / (std::string("polygons") + ext), dir / (std::string("cut") + ext));
    std::filesystem::resize_file(dir / "cut.shp", 400);
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        result<load::loaded> got = load(c.set, c.table, c.expected);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind, failure_kind::input);
        EXPECT_NE(got.error().reason.find(c.reason), std::string::npos) << failure_text(got.error());
        if (std::string(c.table) == "taken") {
            EXPECT_EQ(db->query("SELECT * FROM public.taken"), "1");
            continue;
        }
        EXPECT_FALSE(exists(c.table));
        EXPECT_FALSE(exists(std::string(c.table) + "_gid_seq"));
    }
    // The failures left the database as they found it: the next load lands,
    // and GDAL was loaded by the loads' children alone.
    result<load::loaded> got = load("polygons", "after");
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(got->rows, 4);
    EXPECT_EQ(load::gdal_present(), std::nullopt);
    EXPECT_EQ(proc_file("/proc/self/maps").find("libgdal"), std::string::npos);
}

// What the processes the test process started show of themselves: their
// command lines and environments, NUL bytes made spaces.
std::string children_shown()
{
    std::string shown;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = proc_file(entry.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid())
            continue;
        for (const char *part : {"cmdline", "environ"})
            shown += proc_file(entry.path() / part) + "\n";
    }
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    return shown;
}

// A load under way shows its password nowhere another user could read it;
// however it ends before it finishes (its owner lets it go, its child is
// sent SIGTERM, its owner's process dies), its transaction ends with it:
// no table, no history row.
TEST_F(engine, ALoadUnderWay)
{
    testdb::pg_exec(db->name(), R"(
CREATE FUNCTION public.stall() RETURNS event_trigger LANGUAGE plpgsql AS $$
BEGIN PERFORM pg_sleep(30); END $$;
CREATE EVENT TRIGGER stall ON ddl_command_end WHEN TAG IN ('CREATE INDEX') EXECUTE FUNCTION public.stall();
)");
    // The server looks for its client during a statement, so a client that
    // is gone ends the statement, and its transaction, within moments.
    testdb::pg_exec("postgres", "ALTER DATABASE " + db->name() + " SET client_connection_check_interval = '100ms'");
    db->exec("GRANT CREATE ON SCHEMA public TO pelvorn_login");
    db->exec("GRANT SELECT, INSERT ON public.pelvorn_loads TO pelvorn_login");
    std::string password = "correct horse battery";
    sqlrt::credentials c{"pelvorn_login", password.c_str()};
    auto busy = [&] {
        return db->query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                         "usename = 'pelvorn_login' AND query LIKE 'CREATE INDEX%'");
    };
    auto await = [&](const char *count, std::chrono::seconds most) {
        auto from = std::chrono::steady_clock::now();
        while (busy() != count && std::chrono::steady_clock::now() - from < most)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return busy() == count;
    };
    enum class end { let_go, killed, owner_gone };
    for (end how : {end::let_go, end::killed, end::owner_gone}) {
        SCOPED_TRACE(static_cast<int>(how));
        load::request r;
        r.set = dir / "points.shp";
        r.srid = srid;
        r.name = r.set;
        r.table = "abandoned";
        auto started = std::chrono::steady_clock::now();
        if (how == end::owner_gone) {
            // The owner is a process of its own, which dies as a run killed
            // with SIGKILL does: nothing of it ends the child.
            pid_t owner = ::fork();
            ASSERT_GE(owner, 0);
            if (owner == 0) {
                result<load::run> run = load::start(r, target(&c));
                if (!run.ok())
                    ::_exit(1);
                for (;;)
                    ::pause();
            }
            ASSERT_TRUE(await("1", std::chrono::seconds(20))) << "the load never reached its index";
            ::kill(owner, SIGKILL);
            ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
        } else {
            result<load::run> run = load::start(r, target(&c));
            ASSERT_TRUE(run.ok()) << failure_text(run.error());
            ASSERT_TRUE(await("1", std::chrono::seconds(20))) << "the load never reached its index";
            if (how == end::let_go) {
                std::string shown = children_shown();
                EXPECT_NE(shown.find("load_test"), std::string::npos) << "no child seen: " << shown;
                EXPECT_EQ(shown.find(password), std::string::npos) << shown;
            } else {
                ::kill(run->process(), SIGTERM);
                result<load::loaded> got = run->wait();
                ASSERT_FALSE(got.ok());
                EXPECT_NE(got.error().reason.find("signal 15"), std::string::npos) << failure_text(got.error());
            }
        }
        EXPECT_TRUE(await("0", std::chrono::seconds(10))) << "the load's child still holds its connection";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
        EXPECT_FALSE(exists("abandoned"));
        EXPECT_EQ(db->query("SELECT count(*) FROM public.pelvorn_loads"), "0");
    }
}

// Workers load set after set, GDAL loaded once in each: the loads land as
// load_set's do, in as many processes as ran at once; a worker killed in a
// load ends that load alone, rolled back, and the next load has another.
TEST_F(engine, Workers)
{
    // The server looks for its client during a statement: a worker killed
    // in one ends it (a setting of the sessions that begin after it).
    testdb::pg_exec("postgres", "ALTER DATABASE " + db->name() + " SET client_connection_check_interval = '100ms'");
    load::workers pool(target(), 2);
    auto request = [&](const std::string &set, const std::string &table) {
        load::request r = request_for(set, table);
        r.name = set;
        return r;
    };
    std::set<pid_t> processes;
    const char *const loads[] = {"points", "lines", "polygons", "multipointsz"};
    for (size_t i = 0; i < std::size(loads); i += 2) {
        std::vector<load::run> runs;
        for (size_t k = i; k < i + 2; k++) {
            result<load::run> run = pool.start(request(loads[k], std::string("w_") + loads[k]));
            ASSERT_TRUE(run.ok()) << failure_text(run.error());
            processes.insert(run->process());
            runs.push_back(std::move(*run));
        }
        result<load::run> third = pool.start(request("linesz", "w_linesz"));
        ASSERT_FALSE(third.ok()) << "a third worker was made";
        for (load::run &run : runs) {
            result<load::loaded> got = run.wait();
            ASSERT_TRUE(got.ok()) << failure_text(got.error());
            EXPECT_EQ(got->how, load::ending::loaded);
        }
    }
    EXPECT_EQ(processes.size(), 2u);
    EXPECT_EQ(db->query("SELECT count(*) FROM public.w_points"), "3");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.w_multipointsz"), "4");
    EXPECT_EQ(db->query("SELECT count(*) FROM public.pelvorn_loads"), "4");

    // A set held is said by a worker as by load_set.
    result<load::run> again = pool.start(request("points", "w_again"));
    ASSERT_TRUE(again.ok()) << failure_text(again.error());
    result<load::loaded> held = again->wait();
    ASSERT_TRUE(held.ok()) << failure_text(held.error());
    EXPECT_EQ(held->how, load::ending::held);
    EXPECT_EQ(held->table, "w_points");

    // A load that fails leaves its worker to load the next.
    result<load::run> taken = pool.start(request("linesm", "w_points"));
    ASSERT_TRUE(taken.ok()) << failure_text(taken.error());
    pid_t worker = taken->process();
    result<load::loaded> refused = taken->wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().reason.find("already exists"), std::string::npos) << failure_text(refused.error());
    result<load::run> next = pool.start(request("linesm", "w_linesm"));
    ASSERT_TRUE(next.ok()) << failure_text(next.error());
    EXPECT_EQ(next->process(), worker);
    ASSERT_TRUE(next->wait().ok());
    EXPECT_EQ(db->query("SELECT count(*) FROM public.w_linesm"), "4");

    testdb::pg_exec(db->name(), R"(
CREATE FUNCTION public.stall() RETURNS event_trigger LANGUAGE plpgsql AS $$
BEGIN PERFORM pg_sleep(30); END $$;
CREATE EVENT TRIGGER stall ON ddl_command_end WHEN TAG IN ('CREATE INDEX') EXECUTE FUNCTION public.stall();
)");
    auto busy = [&] {
        return db->query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                         "state = 'active' AND query LIKE 'CREATE INDEX%'");
    };
    result<load::run> stalled = pool.start(request("linesz", "w_killed"));
    ASSERT_TRUE(stalled.ok()) << failure_text(stalled.error());
    pid_t killed = stalled->process();
    auto from = std::chrono::steady_clock::now();
    while (busy() != "1" && std::chrono::steady_clock::now() - from < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(busy(), "1") << "the load never reached its index";
    ::kill(killed, SIGTERM);
    result<load::loaded> got = stalled->wait();
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().reason.find("signal 15"), std::string::npos) << failure_text(got.error());
    from = std::chrono::steady_clock::now();
    while (busy() != "0" && std::chrono::steady_clock::now() - from < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(busy(), "0") << "the killed load's statement goes on";
    EXPECT_FALSE(exists("w_killed"));
    db->exec("DROP EVENT TRIGGER stall");
    result<load::run> after = pool.start(request("polygonsz", "w_after"));
    ASSERT_TRUE(after.ok()) << failure_text(after.error());
    EXPECT_NE(after->process(), killed);
    got = after->wait();
    ASSERT_TRUE(got.ok()) << failure_text(got.error());
    EXPECT_EQ(db->query("SELECT count(*) FROM public.w_after"), "4");
}

std::vector<unsigned char> bytes_of_hex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// GDAL's ISO WKB becomes EWKB with the srid on the outer geometry alone and
// the dimensions as flags on each; bytes that are no whole geometry (cut
// short anywhere, with bytes left over, big-endian, nested past reason)
// give nothing, and no read strays past them.
TEST(Ewkb, FromIsoWkb)
{
    const std::string one = "000000000000F03F", two = "0000000000000040", three = "0000000000000840";
    struct ewkb_case {
        const char *name;
        std::string iso, ewkb;
    };
    const ewkb_case cases[] = {
        {"point", "0101000000" + one + two, "0101000020E6100000" + one + two},
        {"point zm", "01B90B0000" + one + two + three + one, "01010000E0E6100000" + one + two + three + one},
        {"multipoint m", "01D4070000" "01000000" "01D1070000" + one + two + three,
         "0104000060E6100000" "01000000" "0101000040" + one + two + three},
        {"multipolygon", "0106000000" "01000000" "0103000000" "01000000" "04000000" + one + one + one + two +
                             two + two + one + one,
         "0106000020E6100000" "01000000" "0103000000" "01000000" "04000000" + one + one + one + two + two +
             two + one + one},
    };
    for (const ewkb_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> iso = bytes_of_hex(c.iso);
        std::string out = "kept";
        ASSERT_TRUE(load::append_ewkb_hex(out, iso.data(), iso.size(), 4326));
        EXPECT_EQ(out, "kept" + c.ewkb);
        // Every shorter run of its bytes is refused, and so is one more.
        for (size_t n = 0; n < iso.size(); n++) {
            std::vector<unsigned char> cut(iso.begin(), iso.begin() + static_cast<long>(n));
            out = "kept";
            EXPECT_FALSE(load::append_ewkb_hex(out, cut.data(), cut.size(), 4326)) << n;
            EXPECT_EQ(out, "kept");
        }
        iso.push_back(0);
        EXPECT_FALSE(load::append_ewkb_hex(out, iso.data(), iso.size(), 4326));
    }
    std::string nested;
    for (int i = 0; i < 64; i++)
        nested += "0107000000" "01000000";
    const std::string refused[] = {
        "0001000000" + std::string(32, '0'),       // big-endian
        "0108000000" + one + two,                    // no such type
        "0101100000" + one + two,                    // no such dimensions
        "0102000000" "FFFFFFFF" + one + two,         // more points than bytes
        nested + "0101000000" + one + two,           // collections 64 deep
    };
    for (const std::string &hex : refused) {
        SCOPED_TRACE(hex.substr(0, 40));
        std::vector<unsigned char> bytes = bytes_of_hex(hex);
        std::string out;
        EXPECT_FALSE(load::append_ewkb_hex(out, bytes.data(), bytes.size(), 4326));
        EXPECT_EQ(out, "");
    }
}

} // namespace

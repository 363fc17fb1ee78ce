// Catalogue faults during create: a read-only file, another writer holding
// the lock, the server going away while the question waits. Each ends with
// a clear SQL error report and status 1, and the catalogue holds either the
// whole new row or nothing.
#include "catalogue_db.h"
#include "fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testdb::kind;

const std::string question = "Do you want to execute the INSERT statement? (y/n) ";

struct faults : testing::Test {
    testrun::temp_dir dir;
    void SetUp() override
    {
        chmod(dir.path().c_str(), 0755);
        fixture::shape_set s;
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        fixture::write_set(dir / "a", s);
    }
};

TEST_F(faults, ReadOnlyEmbeddedCatalogue)
{
    REQUIRE_REACHABLE(dir.path());
    testdb::catalogue cat(kind::sqlite, dir.path(), "INSERT INTO spatial_references (srid) VALUES (4);");
    chmod(cat.name().c_str(), 0444);
    std::vector<std::string> command = testrun::pelvorn_command();
    command.insert(command.end(), {"-o", "create", "-D", cat.name(), "-f", "a"});
    testrun::options opt;
    opt.cwd = dir.path();
    opt.input = "y";
    testrun::result r = testrun::run(testrun::unprivileged(command), opt);
    EXPECT_EQ(r.status, 1);
    // The report names the file and the way to a catalogue one may write.
    EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n    -8: attempt to write a readonly database\n\n"
                     "    -8: the catalogue file " + cat.name() + " cannot be written: make a "
                     "catalogue of your own from it with pelvorn-make-catalogue --from " +
                     cat.name() + " my-catalogue.db\n");
    EXPECT_NE(r.out.find(question), std::string::npos);
    EXPECT_EQ(cat.query("SELECT srid FROM spatial_references"), "4");
}

TEST_F(faults, EmbeddedCatalogueLockedByAnotherWriter)
{
    testdb::catalogue cat(kind::sqlite, dir.path());
    sqlite3 *other = nullptr;
    sqlite3_open(cat.name().c_str(), &other);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO spatial_references (srid) VALUES (77);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    testrun::options opt;
    opt.input = "y";
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n    -7: database is locked\n");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

TEST_F(faults, ServerCatalogueLockedByAnotherWriter)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    std::string host = testdb::pg_socket(), port = testdb::pg_port();
    const char *keys[] = {"host", "port", "dbname", "user", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), cat.name().c_str(), "postgres", nullptr};
    PGconn *other = PQconnectdbParams(keys, values, 0);
    PQclear(PQexec(other, "BEGIN; LOCK TABLE spatial_references IN EXCLUSIVE MODE"));
    testrun::options opt;
    opt.input = "y";
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n    -7: canceling statement due to lock timeout\n");
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

// A server that stops answering in the middle of the INSERT (its backend
// frozen) ends the run within a bounded time with the connection-lost
// report, which cannot say whether the row will land.
TEST_F(faults, FrozenServerEndsTheRunInBoundedTime)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    int backend = 0;
    testrun::options opt;
    opt.input = "y";
    opt.input_after = question;
    // The connect timeout's floor of 10 seconds is the answer wait.
    opt.env = {"PGCONNECT_TIMEOUT=2"};
    opt.before_input = [&](int) {
        backend = std::stoi(cat.query("SELECT pid FROM pg_stat_activity WHERE datname = '" +
                                      cat.name() + "' AND application_name = 'pelvorn'"));
        kill(backend, SIGSTOP);
    };
    auto started = std::chrono::steady_clock::now();
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    auto took = std::chrono::steady_clock::now() - started;
    if (backend > 0)
        kill(backend, SIGCONT);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n    -2: the server sent nothing for 10 seconds; "
                     "the statement may or may not have taken effect\n");
    EXPECT_EQ(r.out.find("inserted"), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(faults, ServerStoppedBetweenQuestionAndInsert)
{
    REQUIRE_DATABASE(kind::postgres);
    // A server of its own, since this one is stopped part way.
    const std::string script = PELVORN_SOURCE_DIR "/scripts/pg-server";
    std::string env = testdb::shell(script + " start");
    auto value = [&](const std::string &name) { return testdb::pg_setting(env, name); };
    std::string pgdir = value("PELVORN_PG_DIR"), port = value("PELVORN_PG_PORT");
    std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -h " + pgdir + " -p " + port + " -U postgres ";
    testdb::shell(psql + "-d postgres -c 'CREATE DATABASE cat'");
    testdb::shell(psql + "-d cat -f " PELVORN_SOURCE_DIR "/catalogue/spatial_references.sql");

    testrun::options opt;
    opt.cwd = dir.path();
    opt.input = "y";
    opt.input_after = question;
    opt.env = {"PGUSER=postgres"};
    opt.before_input = [&](int) { testdb::shell(script + " stop-server " + pgdir); };
    testrun::result r = testrun::pelvorn(
        {"-o", "create", "-D", "cat", "-s", pgdir + ":" + port, "-f", "a"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("\nEXEC SQL error ...\n\n    -2: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("inserted"), std::string::npos);

    testdb::shell(script + " start-server " + pgdir);
    EXPECT_EQ(testdb::shell(psql + "-d cat -t -A -c 'SELECT count(*) FROM spatial_references'"), "0\n");
    testdb::shell(script + " stop " + pgdir);
}

// Another connection holding a read transaction (a GIS with the file open,
// a check running) blocks the COMMIT of a rollback-journal file: create
// waits it out for the busy timeout before anything is reported, and then
// fails with nothing stored. In WAL mode a reader blocks no COMMIT, and the
// row lands. A GeoPackage GDAL made is a rollback-journal file too.
TEST_F(faults, ReaderHoldingTheFileIsWaitedOutBeforeTheReport)
{
    testdb::catalogue plain(kind::sqlite, dir.path());
    testdb::catalogue wal(kind::sqlite, dir.path(), "PRAGMA journal_mode = WAL;");
    fixture::write_point_set(dir / "p", {{"NAME", 'C', 20, 0}}, {{1, 2, {"a"}}, {3, 4, {"b"}}},
                             fixture::utm33n_prj);
    testdb::shell("ogr2ogr -f GPKG " + (dir / "held.gpkg") + " " + (dir / "p.shp") + " -a_srs EPSG:32633 2>&1");
    testdb::catalogue gpkg(dir / "held.gpkg");
    const struct {
        const char *what;
        const testdb::catalogue *cat;
        const char *count;
        bool kept;
    } cases[] = {
        {"rollback journal", &plain, "SELECT count(*) FROM spatial_references", false},
        {"GeoPackage", &gpkg, "SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id >= 100000", false},
        {"WAL", &wal, "SELECT count(*) FROM spatial_references", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sqlite3 *reader = nullptr;
        ASSERT_EQ(sqlite3_open(c.cat->name().c_str(), &reader), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // By text: the set's system is in neither catalogue. Text from
        // one, JSON from another: each waits the busy timeout.
        for (const char *json : {c.cat == &gpkg ? "-j" : ""}) {
            std::vector<std::string> extra{"-y"};
            if (*json)
                extra.push_back(json);
            auto started = std::chrono::steady_clock::now();
            testrun::result r = testdb::run_on(*c.cat, "create", dir.path(), {"p"}, extra);
            auto took = std::chrono::steady_clock::now() - started;
            if (c.kept) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find(*json ? "\"outcome\":\"inserted\"" : " inserted ... exiting."),
                          std::string::npos);
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n    -7: database is locked\n");
            EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
            // The busy timeout the manual states.
            EXPECT_GE(took, std::chrono::milliseconds(4900));
            EXPECT_LT(took, std::chrono::seconds(10));
        }
        sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        EXPECT_EQ(c.cat->query(c.count), c.kept ? "1" : "0");
    }
}

// A deferred constraint trigger that raises would fail the COMMIT after the
// report said "inserted": it is made to raise before the report.
TEST_F(faults, DeferredTriggerRaisesBeforeTheReport)
{
    REQUIRE_DATABASE(kind::postgres);
    auto pg = testdb::catalogue::copy_of(
        "pelvorn_postgis", dir.path(),
        "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;"
        "CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$;"
        "CREATE CONSTRAINT TRIGGER late AFTER INSERT ON public.spatial_ref_sys DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION public.refuse();");
    fixture::shape_set own;
    own.shp.box = {.xmax = 100, .ymax = 50};
    own.prj = "PROJCS[\"Own\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
                                            "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM["
                                            "\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
                                            "\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",0.0],PARAMETER["
                                            "\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",11.0],"
                                            "PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
                                            "UNIT[\"Meter\",1.0]]";
    fixture::write_set(dir / "own", own);
    for (const char *json : {"", "-j"}) {
        std::vector<std::string> extra{"-y"};
        if (*json)
            extra.push_back(json);
        testrun::result r = testdb::run_on(*pg, "create", dir.path(), {"own"}, extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nEXEC SQL error ...\n\n  -937: (P0001) - refused at commit\n");
        EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
    }
    EXPECT_EQ(pg->query("SELECT count(*) FROM spatial_ref_sys WHERE srid > 900913"), "0");
}

// A COMMIT that fails (here the write of an SQLite file's log, which a file
// size limit of 0 refuses, while another connection keeps the log and its
// index in place so nothing is written before the COMMIT) is said in the
// stream the report would have gone to, and no report names the row.
TEST_F(faults, CommitThatFailsIsSaidAndNothingReportsTheRow)
{
    testdb::catalogue cat(kind::sqlite, dir.path(), "PRAGMA journal_mode = WAL;");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(cat.name().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM spatial_references", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char *json : {"", "-j"}) {
        SCOPED_TRACE(json);
        std::vector<std::string> command{"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$@\"", "sh"};
        for (const std::string &word : testrun::pelvorn_command())
            command.push_back(word);
        command.insert(command.end(), {"-o", "create", "-y"});
        if (*json)
            command.push_back(json);
        for (const std::string &a : cat.args())
            command.push_back(a);
        command.insert(command.end(), {"-f", "a"});
        testrun::options opt;
        opt.cwd = dir.path();
        testrun::result r = testrun::run(command, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("\nEXEC SQL error ...\n\n", 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
        if (*json) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\\{\"srid\":1,\"reason\":\"[^\"]+\",\"outcome\":\"not kept\"\\}\n$")))
                << r.out;
            EXPECT_EQ(testrun::schema_problems(r.out), "");
        } else {
            EXPECT_NE(r.out.find("\nSRID 1 was not kept: "), std::string::npos) << r.out;
            EXPECT_TRUE(r.out.ends_with(".\n"));
        }
    }
    sqlite3_close(other);
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
}

// Whether the process pid has the file path open.
bool holds_open(int pid, const std::string &path)
{
    std::error_code e;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e))
        if (std::filesystem::read_symlink(fd.path(), e) == path)
            return true;
    return false;
}

// A signal that arrives while a create waits for the creators' lock (here
// another writer of the file holds it) ends the run by that signal once the
// lock is had, before anything is inserted; one that arrives after the
// INSERT (here while a trigger of the server's table sleeps) undoes the
// row, and the run says so and ends by the signal.
TEST_F(faults, SignalBeforeTheCommitUndoesTheRow)
{
    std::vector<kind> kinds{kind::sqlite};
    if (std::string why; testdb::postgres_ready(why) || testdb::server_required())
        kinds.push_back(kind::postgres);
    for (kind k : kinds) {
        REQUIRE_DATABASE(k);
        SCOPED_TRACE(testdb::name_of(k));
        bool server = k == kind::postgres;
        testdb::catalogue cat(k, dir.path(),
                              server ? "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                                       "$$BEGIN PERFORM pg_sleep(1); RETURN NEW; END$$;"
                                       "CREATE TRIGGER slow BEFORE INSERT ON spatial_references FOR EACH ROW "
                                       "EXECUTE FUNCTION slow();"
                                     : "");
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sqlite3 *file = nullptr;
            if (!server) {
                ASSERT_EQ(sqlite3_open(cat.name().c_str(), &file), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(file, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            testrun::options opt;
            opt.before_input = [&](int pid) {
                // On the server the trigger's sleep is seen; of the file, the
                // run has it open, and a moment later waits for the lock.
                bool waiting = false;
                for (int i = 0; i < 500 && !waiting; i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    waiting = server ? cat.query("SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                                 cat.name() + "' AND application_name = 'pelvorn' AND "
                                                 "wait_event = 'PgSleep'") == "1"
                                     : holds_open(pid, cat.name());
                }
                EXPECT_TRUE(waiting);
                if (!server)
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                kill(pid, signal);
                if (file) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    sqlite3_exec(file, "ROLLBACK", nullptr, nullptr, nullptr);
                }
            };
            testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {"-y"}, opt);
            sqlite3_close(file);
            EXPECT_EQ(r.status, 128 + signal);
            EXPECT_EQ(r.err, server ? "\nSRID 1 was not kept: interrupted.\n" : "");
            EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
            EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "0");
        }
    }
}

// Killed at any moment, a create never leaves a report of a row that is not
// in the catalogue (a row no report names is allowed); against a spatial
// database, the same create run again names the row it left as held, and
// never adds a second. Runs of different systems go in parallel, each
// killed after a random delay within a run's length.
TEST_F(faults, KilledAtAnyMomentNoReportWithoutItsRow)
{
    REQUIRE_DATABASE(kind::postgres);
#ifdef __SANITIZE_ADDRESS__
    const int runs_per_kind = 16; // a sample: each run is slower
#else
    const int runs_per_kind = 70;
#endif
    constexpr int parallel = 8;
    const std::vector<fixture::dbf_field> fields{{"NAME", 'C', 20, 0}};
    std::vector<std::string> texts;
    for (int i = 0; i < runs_per_kind; i++) {
        texts.push_back(fixture::own_tm_prj(10 + i / 64.0));
        fixture::write_point_set(dir / ("k" + std::to_string(i)), fields, {{450000, 4950000, {"a"}}}, texts.back());
    }
    testdb::catalogue own(kind::sqlite, dir.path());
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;");
    fixture::write_point_set(dir / "g", fields, {{1, 2, {"a"}}}, fixture::utm33n_prj);
    testdb::shell("ogr2ogr -f GPKG " + (dir / "kill.gpkg") + " " + (dir / "g.shp") + " -a_srs EPSG:32633 2>&1");
    testdb::catalogue gpkg(dir / "kill.gpkg");
    const struct {
        const char *what;
        const testdb::catalogue *cat;
        const char *table, *added, *srid, *text; // added: the condition of the rows create adds
        bool held_on_rerun;
    } kinds[] = {
        {"own", &own, "spatial_references", "true", "srid", "srtext", false},
        {"GeoPackage", &gpkg, "gpkg_spatial_ref_sys", "srs_id >= 100000", "srs_id", "definition", true},
        {"PostGIS", pg.get(), "spatial_ref_sys", "srid > 900913", "srid", "srtext", true},
    };
    std::mt19937 random(std::random_device{}());
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        auto create = [&](int i, testrun::options opt) {
            return testdb::run_on(*k.cat, "create", dir.path(), {"k" + std::to_string(i)}, {"-y"}, opt);
        };
        // A run's length, from one that is not killed: its row stays.
        auto started = std::chrono::steady_clock::now();
        testrun::result whole = create(0, {});
        ASSERT_EQ(whole.status, 0) << whole.err;
        int span_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()) +
                      5;
        std::vector<testrun::result> results(runs_per_kind);
        std::vector<int> delays(runs_per_kind);
        for (int &d : delays)
            d = std::uniform_int_distribution<int>(0, span_ms)(random);
        for (int first = 1; first < runs_per_kind; first += parallel) {
            std::vector<std::thread> batch;
            for (int i = first; i < std::min(first + parallel, runs_per_kind); i++)
                batch.emplace_back([&, i] {
                    testrun::options opt;
                    opt.before_input = [&, i](int pid) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delays[static_cast<size_t>(i)]));
                        kill(pid, SIGKILL);
                    };
                    results[static_cast<size_t>(i)] = create(i, opt);
                });
            for (std::thread &t : batch)
                t.join();
        }
        // A run killed in its COMMIT leaves a file's journal behind, which
        // the next connection that may write rolls back; the checks below
        // open the file read-only, which cannot.
        if (k.cat->type() == kind::sqlite)
            k.cat->exec("SELECT count(*) FROM sqlite_master");
        int killed = 0;
        for (int i = 1; i < runs_per_kind; i++) {
            const testrun::result &r = results[static_cast<size_t>(i)];
            killed += r.status == 128 + SIGKILL;
            std::smatch m;
            if (!std::regex_search(r.out, m, std::regex("\nSRID ([0-9]+) inserted \\.\\.\\. exiting\\.\n")))
                continue;
            // A GeoPackage keeps the system as GDAL writes it, with the
            // set's own central meridian.
            std::ostringstream meridian;
            meridian << 10 + i / 64.0;
            std::string holds = k.cat->type() == kind::sqlite && std::string(k.table) == "gpkg_spatial_ref_sys"
                                    ? std::string(k.text) + " LIKE '%\"central_meridian\"," + meridian.str() + "]%'"
                                    : std::string(k.text) + " = '" + texts[static_cast<size_t>(i)] + "'";
            EXPECT_EQ(k.cat->query("SELECT count(*) FROM " + std::string(k.table) + " WHERE " + k.srid + " = " +
                                   m[1].str() + " AND " + holds),
                      "1")
                << "set k" << i << " reported srid " << m[1].str() << " that the catalogue does not hold";
        }
        EXPECT_GT(killed, 0);
        if (!k.held_on_rerun)
            continue;
        // Again, unkilled: a row that was left is named, never made twice.
        for (int i = 1; i < runs_per_kind; i++) {
            testrun::result again = create(i, {});
            EXPECT_EQ(again.status, 0) << again.err;
            bool inserted = again.out.find(" inserted ... exiting.\n") != std::string::npos;
            bool held = again.out.find(" in this catalogue already: nothing to create ... exiting.\n") != std::string::npos;
            EXPECT_TRUE(inserted != held) << again.out;
            if (results[static_cast<size_t>(i)].out.find(" inserted ... exiting.\n") != std::string::npos) {
                EXPECT_TRUE(held) << "set k" << i << ": " << again.out;
            }
        }
        EXPECT_EQ(k.cat->query("SELECT count(*) FROM " + std::string(k.table) + " WHERE " + k.added),
                  std::to_string(runs_per_kind));
    }
}

// The way out each kind of catalogue prints when create may not write it,
// run as printed: a copy of one's own of an embedded catalogue, a writable
// copy of a GeoPackage, the grant of a server's table.
TEST_F(faults, PrintedRemediesWork)
{
    REQUIRE_REACHABLE(dir.path());
    // The unprivileged user makes its copies beside the originals, with the
    // maker as installed (a copy it can reach).
    chmod(dir.path().c_str(), 0777);
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::copy_file(PELVORN_MAKE_CATALOGUE, dir / "bin/pelvorn-make-catalogue");
    fixture::write_point_set(dir / "p", {{"NAME", 'C', 20, 0}}, {{1, 2, {"a"}}, {3, 4, {"b"}}},
                             fixture::utm33n_prj);
    testdb::catalogue own(kind::sqlite, dir.path());
    testdb::shell("ogr2ogr -f GPKG " + (dir / "gis.gpkg") + " " + (dir / "p.shp") + " -a_srs EPSG:32633 2>&1");
    for (const std::string &file : {own.name(), dir / "gis.gpkg"})
        chmod(file.c_str(), 0444);
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin"};
    auto create = [&](const std::string &catalogue) {
        std::vector<std::string> command = testrun::pelvorn_command();
        command.insert(command.end(), {"-o", "create", "-y", "-D", catalogue, "-f", "p"});
        return testrun::run(testrun::unprivileged(command), opt);
    };
    const std::regex remedy("pelvorn-make-catalogue --from [^ ]+ [^ \n]+");
    for (const std::string &file : {own.name(), dir / "gis.gpkg"}) {
        SCOPED_TRACE(file);
        testrun::result refused = create(file);
        EXPECT_EQ(refused.status, 1);
        std::smatch way;
        ASSERT_TRUE(std::regex_search(refused.err, way, remedy)) << refused.err;
        testrun::result copied = testrun::run(testrun::unprivileged({"/bin/sh", "-c", way.str()}), opt);
        ASSERT_EQ(copied.status, 0) << way.str() << "\n" << copied.err;
        std::string copy = dir / way.str().substr(way.str().rfind(' ') + 1);
        testrun::result created = create(copy);
        EXPECT_EQ(created.status, 0) << created.err;
        EXPECT_NE(created.out.find(" inserted ... exiting."), std::string::npos);
    }
    // The copy of a GeoPackage is one still: GDAL reads the row added.
    EXPECT_NE(testdb::shell("ogrinfo -so " + (dir / "my-copy.gpkg") + " p 2>&1").find("Layer name: p"),
              std::string::npos);

    if (std::string why; !testdb::postgres_ready(why) && !testdb::server_required())
        return;
    REQUIRE_DATABASE(kind::postgres);
    auto pg = testdb::catalogue::copy_of("pelvorn_postgis", dir.path(),
                                         "GRANT SELECT ON public.spatial_ref_sys TO pelvorn_trusted;");
    testrun::result refused = testdb::run_on(*pg, "create", dir.path(), {"p"}, {"-y"});
    EXPECT_EQ(refused.status, 1);
    const std::string grant = "GRANT SELECT, INSERT ON public.spatial_ref_sys TO pelvorn_trusted;";
    EXPECT_TRUE(refused.err.ends_with("    -8: role pelvorn_trusted may not add rows to public.spatial_ref_sys: "
                                      "its owner can allow it with " + grant + "\n"))
        << refused.err;
    pg->exec(grant);
    testrun::result created = testdb::run_on(*pg, "create", dir.path(), {"p"}, {"-y"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find(" inserted ... exiting."), std::string::npos);
}

} // namespace

// Catalogue faults during create: a read-only file, another writer holding
// the lock, the server going away while the question waits. Each ends with
// a clear SQL error report and status 1, and the catalogue holds either the
// whole new row or nothing.
#include "catalogue_db.h"
#include "fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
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

} // namespace

// A catalogue on a replicated PostgreSQL cluster: a primary that takes
// writes and a streaming hot standby that serves reads. -s takes a list of
// servers; check prefers a standby, create always writes to the primary,
// and a create with no primary up fails at once. The test command starts
// the primary (the tests' usual server) and a standby of it.
#include "catalogue_db.h"
#include "fixture.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <arpa/inet.h>
#include <memory>
#include <regex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testdb::kind;

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string standby_server()
{
    return env("PELVORN_PG_STANDBY_SOCKET") + ":" + env("PELVORN_PG_STANDBY_PORT");
}

// Waits until the standby has replayed all the primary has written so far.
void wait_for_standby(const std::string &primary, const std::string &standby)
{
    std::string lsn = testdb::pg_query(primary, "postgres", "SELECT pg_current_wal_lsn()");
    for (int i = 0; i < 200; i++) {
        if (testdb::pg_query(standby, "postgres",
                             "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the standby did not catch up with " << lsn;
}

const char *const real_row = "INSERT INTO spatial_references VALUES (50, 'fifty', NULL, NULL, "
                             "-10, -10, 1, -1, 1, -1, 1, 'G[1]');";

struct cluster : testing::Test {
    testrun::temp_dir dir;
    void SetUp() override
    {
        REQUIRE_DATABASE(kind::postgres);
        if (env("PELVORN_PG_STANDBY_PORT").empty()) {
            if (testdb::server_required())
                FAIL() << "PELVORN_PG_STANDBY_SOCKET and _PORT are not set: no standby "
                          "(bash scripts/test starts one)";
            GTEST_SKIP() << "no standby (bash scripts/test starts one)";
        }
        fixture::shape_set s;
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        s.prj = "G[1]";
        fixture::write_set(dir / "a", s);
    }

    testrun::result run(const testdb::catalogue &cat, const std::string &op,
                        const std::string &servers, const std::vector<std::string> &extra = {},
                        const std::vector<std::string> &env_extra = {})
    {
        std::vector<std::string> args{"-o", op, "-D", cat.name(), "-s", servers};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-f", "a"});
        testrun::options opt;
        opt.cwd = dir.path();
        opt.env = {"PGUSER=pelvorn_trusted"};
        opt.env.insert(opt.env.end(), env_extra.begin(), env_extra.end());
        return testrun::pelvorn(args, opt);
    }
};

// check through the list is answered by the standby: with its replay
// paused, a row new on the primary is not seen; caught up, the output is
// the primary's own.
TEST_F(cluster, CheckIsServedByTheStandby)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    std::string primary = testdb::pg_server(), standby = standby_server();
    wait_for_standby(primary, standby);
    testrun::result alone = run(cat, "check", primary);
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (const std::string &list : {standby + "," + primary, primary + "," + standby}) {
        SCOPED_TRACE(list);
        testrun::result r = run(cat, "check", list);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, alone.out);
    }

    ASSERT_EQ(testdb::pg_query(standby, "postgres", "SELECT pg_wal_replay_pause()"), "");
    cat.exec("INSERT INTO spatial_references VALUES (60, 'sixty', NULL, NULL, -10, -10, 1, -1, 1, "
             "-1, 1, 'G[1]')");
    testrun::result from_primary = run(cat, "check", primary);
    testrun::result from_list = run(cat, "check", primary + "," + standby);
    testdb::pg_query(standby, "postgres", "SELECT pg_wal_replay_resume()");
    EXPECT_NE(from_primary.out.find("\n2 qualified spatial references found"), std::string::npos);
    EXPECT_NE(from_list.out.find("\nOne qualified spatial reference found"), std::string::npos)
        << "the standby, which has not seen the new row, answered";
    // The user's own choice of server wins.
    testrun::result chosen = run(cat, "check", standby + "," + primary, {},
                                 {"PGTARGETSESSIONATTRS=primary"});
    EXPECT_NE(chosen.out.find("\n2 qualified spatial references found"), std::string::npos);
}

// create through the list writes to the primary, whatever the order; the
// row reaches the standby, and check there finds it.
TEST_F(cluster, CreateWritesToThePrimary)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    std::string primary = testdb::pg_server(), standby = standby_server();
    wait_for_standby(primary, standby);
    testrun::result r = run(cat, "create", standby + "," + primary, {"-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nSRID 51 inserted ... exiting.\n"), std::string::npos);
    wait_for_standby(primary, standby);
    EXPECT_EQ(testdb::pg_query(standby, cat.name(),
                               "SELECT srid FROM spatial_references ORDER BY srid"),
              "50\n51");
    testrun::result found = run(cat, "check", standby);
    EXPECT_NE(found.out.find("\n2 qualified spatial references found"), std::string::npos);
}

// A libpq service file names the cluster, as the manual shows it: with
// PGSERVICE set, -D alone names a database of the service's servers. check
// answers as through -s, create writes to the primary though the file names
// the standby first, -s on the command line wins over the file, and a file
// of the name -D gives is still the catalogue file.
TEST_F(cluster, AServiceNamesTheServers)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    std::string primary = testdb::pg_server(), standby = standby_server();
    wait_for_standby(primary, standby);
    auto host = [](const std::string &s) { return s.substr(0, s.rfind(':')); };
    auto port = [](const std::string &s) { return s.substr(s.rfind(':') + 1); };
    fixture::write_file(dir / "pg_service.conf", "[catalogue]\nhost=" + host(standby) + "," + host(primary) +
                                                     "\nport=" + port(standby) + "," + port(primary) +
                                                     "\n[nowhere]\nhost=/nonexistent\nport=1\n");
    auto with_service = [&](const std::string &service, std::vector<std::string> args) {
        args.insert(args.end(), {"-f", "a"});
        testrun::options opt;
        opt.cwd = dir.path();
        opt.env = {"PGUSER=pelvorn_trusted", "PGSERVICEFILE=" + dir / "pg_service.conf", "PGSERVICE=" + service};
        return testrun::pelvorn(args, opt);
    };
    const testrun::result alone = run(cat, "check", primary);
    ASSERT_EQ(alone.status, 0) << alone.err;
    testrun::result checked = with_service("catalogue", {"-o", "check", "-D", cat.name()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, alone.out);
    testrun::result chosen = with_service("nowhere", {"-o", "check", "-D", cat.name(), "-s", primary});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, alone.out);

    testdb::catalogue file(kind::sqlite, dir.path(), real_row);
    const testrun::result file_alone = testdb::run_on(file, "check", dir.path(), {"a"});
    testrun::result file_checked = with_service("nowhere", {"-o", "check", "-D", file.name()});
    EXPECT_EQ(file_checked.status, 0) << file_checked.err;
    EXPECT_EQ(file_checked.out, file_alone.out);

    testrun::result created = with_service("catalogue", {"-o", "create", "-y", "-D", cat.name()});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("\nSRID 51 inserted ... exiting.\n"), std::string::npos) << created.out;
    EXPECT_EQ(testdb::pg_query(primary, cat.name(), "SELECT srid FROM spatial_references ORDER BY srid"),
              "50\n51");
}

// Two creates racing through the list both reach the primary, where they
// take turns: a trigger that takes a second makes the second wait for the
// first, which holds the creators' lock, and then find the identifier it
// planned taken: it shows the statement of the next one, which runs.
TEST_F(cluster, RacingCreatesNeverShareAnIdentifier)
{
    testdb::catalogue cat(kind::postgres, dir.path(),
                          "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$BEGIN PERFORM pg_sleep(1); RETURN NEW; END$$;"
                          "CREATE TRIGGER slow BEFORE INSERT ON spatial_references FOR EACH ROW "
                          "EXECUTE FUNCTION slow();");
    std::string list = standby_server() + "," + testdb::pg_server();
    testrun::result first, second;
    std::thread a([&] { first = run(cat, "create", list, {"-y"}); });
    second = run(cat, "create", list, {"-y"});
    a.join();
    EXPECT_EQ(cat.query("SELECT srid, count(*) FROM spatial_references GROUP BY srid ORDER BY srid"), "1|1\n2|1");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    std::string both = first.out + second.out;
    EXPECT_NE(both.find("\nSRID 1 inserted ... exiting.\n"), std::string::npos) << both;
    EXPECT_NE(both.find("\nSRID 2 inserted ... exiting.\n"), std::string::npos) << both;
}

// A create against a standby is told that the server is a standby and that
// a create needs the primary: no grant would make it write.
TEST_F(cluster, CreateOnAStandbyIsToldToUseThePrimary)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    std::string primary = testdb::pg_server(), standby = standby_server();
    wait_for_standby(primary, standby);
    testrun::result r = run(cat, "create", standby, {"-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the server is a standby, which takes no writes: create needs the primary of its "
                         "cluster"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("GRANT"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("inserted"), std::string::npos) << r.out;
    EXPECT_EQ(cat.query("SELECT count(*) FROM spatial_references"), "1");
}

// Lists that name no server well give a clear report, never a crash.
TEST_F(cluster, BadListsAreReported)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    std::string refused;
    for (int i = 0; i < 100; i++)
        refused += (i ? "," : "") + std::string("127.0.0.1:1");
    const std::pair<std::string, std::string> cases[] = {
        {testdb::pg_server() + ",," + testdb::pg_server(), "    -1: server 2 of the list \""},
        {"," + testdb::pg_server(), "    -1: server 1 of the list \""},
        {"localhost:post," + testdb::pg_server(),
         "    -1: the port \"post\" of server \"localhost:post\" is not a number"},
        {refused, "    -1: no server of the list accepts the connection\n\n    -1: connection to "
                  "server at \"127.0.0.1\", port 1 failed: Connection refused"},
    };
    for (const auto &[list, err] : cases) {
        SCOPED_TRACE(list.substr(0, 40));
        testrun::result r = run(cat, "check", list);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("\nEXEC SQL error ...\n\n" + err, 0), 0u) << r.err;
    }
}

// A listening socket on the loopback that never accepts: a server that
// takes the connection and never says a word.
struct silent_server {
    int fd = -1;
    std::string address;
    silent_server()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~silent_server() { close(fd); }
};

// A list is walked once within one deadline for the whole attempt, not one
// timeout a server (twice over, for check), and each server that refuses is
// named once.
TEST_F(cluster, ListIsWalkedOnceWithinOneDeadline)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    std::vector<std::unique_ptr<silent_server>> silent;
    std::string list;
    for (int i = 0; i < 6; i++) {
        silent.push_back(std::make_unique<silent_server>());
        list += (i ? "," : "") + silent.back()->address;
    }
    for (const char *op : {"check", "create"}) {
        SCOPED_TRACE(op);
        auto started = std::chrono::steady_clock::now();
        testrun::result r = run(cat, op, list + "," + testdb::pg_server(), {"-y"},
                                {"PGCONNECT_TIMEOUT=3"});
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(8)) << "one deadline of 3 seconds for the list";
        EXPECT_EQ(r.status, 1);
        // How many servers the deadline leaves untried depends on how the
        // machine's load shares out the 3 seconds: one or more.
        EXPECT_TRUE(std::regex_search(r.err, std::regex("\\n    -1: [1-9][0-9]* more servers? of the list not "
                                                        "tried: the connect timeout of 3 seconds was spent\\n")))
            << r.err;
    }

    // A server of its own share gives way to the next within the deadline.
    testrun::result found = run(cat, "check", silent[0]->address + "," + testdb::pg_server(), {},
                                {"PGCONNECT_TIMEOUT=10"});
    EXPECT_EQ(found.status, 0) << found.err;

    testrun::result refused = run(cat, "check", "127.0.0.1:1,127.0.0.1:2");
    EXPECT_EQ(refused.status, 1);
    for (const char *port : {"port 1 failed", "port 2 failed"}) {
        size_t at = refused.err.find(port);
        EXPECT_NE(at, std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find(port, at + 1), std::string::npos) << "named once\n"
                                                                    << refused.err;
    }
}

// With the primary down, check still works from the standby, and create
// fails at once with the connect report, leaving the standby unchanged. A
// cluster of its own, since its primary is stopped.
TEST_F(cluster, PrimaryDown)
{
    const std::string script = PELVORN_SOURCE_DIR "/scripts/pg-server";
    std::string p = testdb::shell(script + " start");
    std::string primary_dir = testdb::pg_setting(p, "PELVORN_PG_DIR");
    std::string s = testdb::shell(script + " start-standby " + primary_dir);
    std::string standby_dir = testdb::pg_setting(s, "PELVORN_PG_STANDBY_DIR");
    std::string primary = primary_dir + ":" + testdb::pg_setting(p, "PELVORN_PG_PORT");
    std::string standby = standby_dir + ":" + testdb::pg_setting(s, "PELVORN_PG_STANDBY_PORT");
    std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -h " + primary_dir + " -p " +
                       testdb::pg_setting(p, "PELVORN_PG_PORT") + " -U postgres ";
    testdb::shell(psql + "-d postgres -c 'CREATE DATABASE cat'");
    testdb::shell(psql + "-d cat -f " PELVORN_SOURCE_DIR "/catalogue/spatial_references.sql -c \"" +
          real_row + "\"");
    wait_for_standby(primary, standby);
    testdb::shell(script + " stop-server " + primary_dir);

    std::string list = primary + "," + standby;
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PGUSER=postgres", "PGCONNECT_TIMEOUT=5"};
    testrun::result check = testrun::pelvorn({"-o", "check", "-D", "cat", "-s", list, "-f", "a"}, opt);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("\nOne qualified spatial reference found"), std::string::npos);

    auto started = std::chrono::steady_clock::now();
    testrun::result create =
        testrun::pelvorn({"-o", "create", "-y", "-D", "cat", "-s", list, "-f", "a"}, opt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err.rfind("\nEXEC SQL error ...\n\n    -1: no server of the list accepts writes\n\n"
                               "    -1: connection to server on socket",
                               0),
              0u)
        << create.err;
    EXPECT_EQ(create.out.find("INSERT"), std::string::npos) << "nothing is asked";
    EXPECT_EQ(testdb::pg_query(standby, "cat", "SELECT count(*) FROM spatial_references"), "1");
    testdb::shell(script + " stop " + standby_dir);
    testdb::shell(script + " stop " + primary_dir);
}

} // namespace

// Opening the catalogue session through the program: every way a connect
// can fail gives the exact SQL error report and status 1, after the set
// reports, and a password never shows.
#include "catalogue_db.h"
#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testdb::kind;

const std::string &sep = testrun::separator();

std::string sql_error(const std::string &entries)
{
    return "\nEXEC SQL error ...\n\n" + entries + "\n";
}

struct session : testing::Test {
    testrun::temp_dir dir;
    std::string reports; // what info prints for the set
    void SetUp() override
    {
        fixture::shape_set s;
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        fixture::write_set(dir / "a", s);
        testrun::options opt;
        opt.cwd = dir.path();
        reports = testrun::pelvorn({"-o", "info", "-f", "a"}, opt).out;
    }
    testrun::result run(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        testrun::options opt;
        opt.cwd = dir.path();
        opt.env = std::move(env);
        std::vector<std::string> all = args;
        all.push_back("-f");
        all.push_back("a");
        return testrun::pelvorn(all, opt);
    }
};

TEST_F(session, EmbeddedCatalogueFailures)
{
    testdb::catalogue no_table(kind::sqlite, dir.path(), "CREATE TABLE other (x INTEGER);", false);
    testdb::catalogue good(kind::sqlite, dir.path());
    fixture::write_file(dir / "notes.txt", "this is not a database, just some text\n");
    mkdir((dir / "folder.db").c_str(), 0755);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", "check", "-D", no_table.name()}, "    -1: no such table: spatial_references"},
        {{"-o", "check", "-D", good.name(), "-u", "alice", "-p", "s3cret-pw"},
         "    -9: the embedded catalogue cannot check a user name and password; leave out -u and "
         "-p"},
    };
    for (const auto &[args, entries] : cases) {
        SCOPED_TRACE(args[3]);
        testrun::result r = run(args);
        EXPECT_EQ(r.out, reports);
        EXPECT_EQ(r.err, sql_error(entries));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("s3cret-pw"), std::string::npos);
    }
    // A file that does not exist is said first, by name, with what -s is for.
    for (const char *op : {"check", "create"}) {
        testrun::result missing = run({"-o", op, "-D", "missing.db"});
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "\nCatalogue file missing.db does not exist: -D names an existing "
                               "SQLite file (pelvorn-make-catalogue makes one), or with -s SERVER "
                               "a PostgreSQL database.\n");
        EXPECT_EQ(missing.status, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
    // So is a file that is no SQLite file at all (an attribute table for a
    // set, a text shorter than SQLite's header, which SQLite takes for an
    // empty database), in the connect's words, then named.
    fixture::write_file(dir / "x.db", "x");
    for (const auto &[name, entry] : {std::pair<std::string, std::string>{"notes.txt", "file is not a database"},
                                      {"a.dbf", "file is not a database"},
                                      {"x.db", "no such table: spatial_references"}}) {
        SCOPED_TRACE(name);
        testrun::result other = run({"-o", "check", "-D", name});
        EXPECT_EQ(other.out, "");
        EXPECT_EQ(other.err,
                  sql_error("    -1: " + entry + "\nFile: " + name + " (neither a catalogue nor a GeoPackage)."));
        EXPECT_EQ(other.status, 1);
    }
    // So is one that cannot be opened as a file: a folder, a path through a
    // file; the system's reason follows.
    for (const auto &[name, reason] : {std::pair<std::string, std::string>{"folder.db", "Is a directory"},
                                       {"a.shp/x.db", "Not a directory"}}) {
        testrun::result refused = run({"-o", "create", "-D", name});
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "\nCatalogue file " + name + " cannot be opened: -D names an existing SQLite file "
                               "(pelvorn-make-catalogue makes one), or with -s SERVER a PostgreSQL database.\nFile: " +
                                   name + " (" + reason + ").\n");
        EXPECT_EQ(refused.status, 1);
    }
}

// A GeoPackage is made by GDAL, not by the program's catalogue maker: a
// missing one names what makes it, whatever the letter case of its suffix.
TEST_F(session, MissingGeoPackageNamesWhatMakesOne)
{
    for (const std::string name : {"inbox.gpkg", "My Inbox.GPKG"}) {
        SCOPED_TRACE(name);
        testrun::result missing = run({"-o", "create", "-D", name});
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "\nCatalogue file " + name + " does not exist: -D names an existing GeoPackage "
                               "(ogr2ogr -f GPKG " + (name == "inbox.gpkg" ? name : "'" + name + "'") +
                                   " SET.shp makes one from a set), or with -s SERVER a PostgreSQL database.\n");
        EXPECT_EQ(missing.status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir / name));
    }
}

TEST_F(session, ServerConnectFailures)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    testdb::catalogue no_table(kind::postgres, dir.path(), "", false);
    const std::string socket = "connection to server on socket \"" + testdb::pg_socket() +
                               "/.s.PGSQL." + testdb::pg_port() + "\" failed: ";
    struct connect_case {
        std::vector<std::string> args;
        std::string entries;
    };
    const connect_case cases[] = {
        {{"-o", "check", "-D", "no_such_db", "-s", testdb::pg_server()},
         "    -1: " + socket + "FATAL:  database \"no_such_db\" does not exist"},
        {{"-o", "check", "-D", cat.name(), "-s", testdb::pg_server(), "-u", "pelvorn_login", "-p",
          "wrong-Pa55word"},
         "    -1: " + socket + "FATAL:  password authentication failed for user \"pelvorn_login\""},
        {{"-o", "create", "-D", cat.name(), "-s", "127.0.0.1:" + testdb::pg_port(), "-u", "nobody",
          "-p", "wrong-Pa55word"},
         "    -1: connection to server at \"127.0.0.1\", port " + testdb::pg_port() +
             " failed: FATAL:  password authentication failed for user \"nobody\""},
        {{"-o", "check", "-D", cat.name(), "-s", "127.0.0.1:1"},
         "    -1: connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
         "\tIs the server running on that host and accepting TCP/IP connections?"},
        // As on the embedded catalogue: a database without the table is one
        // the run cannot connect to.
        {{"-o", "check", "-D", no_table.name(), "-s", testdb::pg_server()},
         "    -1: relation \"public.spatial_references\" does not exist"},
        // A database name is only ever a name, never connection options.
        {{"-o", "check", "-D", "dbname=postgres user=postgres", "-s", testdb::pg_server()},
         "    -1: " + socket + "FATAL:  database \"dbname=postgres user=postgres\" does not exist"},
    };
    for (const connect_case &c : cases) {
        SCOPED_TRACE(c.args[3]);
        testrun::result r = run(c.args, {"PGUSER=pelvorn_trusted"});
        EXPECT_EQ(r.out, reports);
        EXPECT_EQ(r.err, sql_error(c.entries));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("wrong-Pa55word"), std::string::npos);
        EXPECT_EQ(r.out.find("wrong-Pa55word"), std::string::npos);
    }
}

// A user without -p: the password comes from libpq's own sources, or the
// user types it on the terminal, unseen; without a terminal the connect
// fails as libpq reports it.
TEST_F(session, PasswordFromLibpqOrTheTerminal)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    std::vector<std::string> args{"-o", "check", "-D", cat.name(), "-s", testdb::pg_server(),
                                  "-u", "pelvorn_login"};
    testrun::result from_env = run(args, {"PGPASSWORD=correct horse battery", "PGPASSFILE=/nonexistent"});
    EXPECT_EQ(from_env.err, "");
    EXPECT_EQ(from_env.status, 0);

    testrun::result none = run(args, {"PGPASSFILE=/nonexistent"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no password supplied"), std::string::npos) << none.err;

    std::string command = testrun::pelvorn_shell();
    for (const std::string &a : args)
        command += "'" + a + "' ";
    command += "-f a";
    testrun::options opt;
    opt.cwd = dir.path();
    opt.env = {"PGPASSFILE=/nonexistent"};
    opt.input = "correct horse battery\n";
    opt.input_after = "Password for user pelvorn_login: ";
    testrun::result typed = testrun::run_on_terminal(command, opt);
    EXPECT_EQ(typed.status, 0) << typed.out;
    EXPECT_NE(typed.out.find("No qualified spatial references found ... exiting."), std::string::npos)
        << typed.out;
    EXPECT_EQ(typed.out.find("correct horse"), std::string::npos) << "typed without echo";
}

TEST_F(session, ServerConnectsWithAndWithoutCredentials)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    const std::vector<std::string> logins[] = {
        {"-s", testdb::pg_server()},
        {"-s", "127.0.0.1:" + testdb::pg_port(), "-u", "pelvorn_login", "-p",
         "correct horse battery"},
        {"-s", testdb::pg_socket(), "-u", "pelvorn_login", "-p", "correct horse battery"},
    };
    for (const std::vector<std::string> &login : logins) {
        SCOPED_TRACE(login[1]);
        std::vector<std::string> args{"-o", "check", "-D", cat.name()};
        args.insert(args.end(), login.begin(), login.end());
        testrun::result r =
            run(args, {"PGUSER=pelvorn_trusted", "PGPORT=" + testdb::pg_port()});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\nNo qualified spatial references found ... exiting.\n"),
                  std::string::npos);
        EXPECT_EQ(r.out.find("correct horse"), std::string::npos);
    }
}

// Returns whether the process's memory holds text anywhere it can be read.
// Mappings of a gigabyte or more are a sanitizer's shadow, not data.
bool memory_holds(int pid, const std::string &text)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    constexpr unsigned long chunk = 1 << 20, too_large = 1ul << 30;
    std::string line, bytes;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            to - from >= too_large || line.find("[vvar") != std::string::npos)
            continue;
        // Chunks overlap by the text's length, so no match is cut in two.
        for (unsigned long at = from; at < to; at += chunk) {
            unsigned long end = std::min(to, at + chunk + text.size());
            bytes.assign(end - at, '\0');
            mem.clear();
            mem.seekg(static_cast<std::streamoff>(at));
            mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<size_t>(mem.gcount()));
            if (bytes.find(text) != std::string::npos)
                return true;
        }
    }
    return false;
}

// While create waits at its question, the password is nowhere: not in the
// argument list that ps shows, not in the process's memory. (The role here
// sends its password in the clear, so the client library needs no copy of
// its own; with SCRAM, libpq keeps one inside its authentication state until
// the connection closes, out of the program's reach.)
TEST_F(session, PasswordIsGoneOnceConnected)
{
    REQUIRE_DATABASE(kind::postgres);
    testdb::catalogue cat(kind::postgres, dir.path());
    const std::string password = "staple of the clear text";
    std::string seen;
    bool in_memory = true, user_in_memory = false;
    testrun::options opt;
    opt.cwd = dir.path();
    opt.input = "n";
    opt.input_after = "(y/n) ";
    opt.before_input = [&](int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        in_memory = memory_holds(pid, password);
        user_in_memory = memory_holds(pid, "pelvorn_cleartext");
    };
    testrun::result r = testrun::pelvorn({"-o", "create", "-D", cat.name(), "-s", testdb::pg_server(),
                                          "-u", "pelvorn_cleartext", "-p", password, "-f", "a"},
                                         opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(seen.find("pelvorn_cleartext"), std::string::npos) << "the argument list was read";
    EXPECT_EQ(seen.find(password), std::string::npos);
    EXPECT_TRUE(user_in_memory) << "the memory was read";
    EXPECT_FALSE(in_memory);
}

} // namespace

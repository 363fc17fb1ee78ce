/*
 * Creates throwaway SQLite files or PostgreSQL databases for tests, runs SQL in them, and starts
 * the program under test against them. A catalogue's constructor picks a name, builds the database
 * and runs the table, index and extra SQL in one batch; exec and query then open a new connection
 * per call, and the destructor removes whatever name_ refers to. PostgreSQL connections are opened
 * by pg_open_on, with the address read from the environment unless the caller passes a server.
 * run_on adds a catalogue's arguments and environment to those of the test.
 */
#include "catalogue_db.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testdb {

std::string name_of(kind k)
{
    return k == kind::sqlite ? "sqlite" : "postgres";
}

static std::string env_or_empty(const char *name)
{
    const char *v = std::getenv(name);
    // getenv gives null for an unset variable, which std::string cannot be built from. Unset and
    // set-but-empty therefore look alike to callers.
    return v ? v : "";
}

bool server_required()
{
    // The test is for non-empty text, not for a truth value, so CI=false still makes the server
    // required.
    return !env_or_empty("PELVORN_REQUIRE_PG").empty() || !env_or_empty("CI").empty();
}

std::string pg_socket()
{
    return env_or_empty("PELVORN_PG_SOCKET");
}

std::string pg_port()
{
    return env_or_empty("PELVORN_PG_PORT");
}

std::string pg_server()
{
    return pg_socket() + ":" + pg_port();
}

// Connects as postgres to db on a server given as socket:port.
static PGconn *pg_open_on(const std::string &server, const std::string &db)
{
    // Splitting at the last colon keeps a path with colons whole: "/tmp/a:b:5433" gives host
    // "/tmp/a:b" and port "5433". Both must stay named strings, because the arrays below hold
    // pointers into them.
    std::string host = server.substr(0, server.rfind(':')), port = server.substr(server.rfind(':') + 1);
    const char *keys[] = {"host", "port", "dbname", "user", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), db.c_str(), "postgres", nullptr};
    // The caller owns the connection and must pass it to PQfinish even when connecting failed.
    return PQconnectdbParams(keys, values, 0);
}

static PGconn *pg_open(const std::string &db)
{
    return pg_open_on(pg_server(), db);
}

bool postgres_ready(std::string &why)
{
    // Checked before connecting, because libpq replaces an empty host or port with its defaults
    // and could reach a server other than the test one.
    if (pg_socket().empty() || pg_port().empty()) {
        why = "PELVORN_PG_SOCKET and PELVORN_PG_PORT are not set: no PostgreSQL test server "
              "(bash scripts/test starts one)";
        return false;
    }
    PGconn *c = pg_open("postgres");
    bool ok = PQstatus(c) == CONNECTION_OK;
    // The message belongs to the connection, so it is copied before PQfinish frees it. On success
    // why is left as it was.
    if (!ok)
        why = std::string("PostgreSQL test server not reachable: ") + PQerrorMessage(c);
    PQfinish(c);
    return ok;
}

std::string shell(const std::string &command)
{
    std::string out;
    // The pipe carries standard output; error output is not captured unless the command redirects
    // it.
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // EXPECT_EQ records the failure without leaving the function, so the caller still gets the
    // output.
    EXPECT_EQ(pclose(p), 0) << command << "\n" << out;
    return out;
}

std::string pg_setting(const std::string &settings, const std::string &name)
{
    std::string key = name + "=";
    size_t from = settings.find(key);
    if (from == std::string::npos)
        return "";
    from += key.size();
    // The value ends at a space or newline: in "A=1 B=22", B starts at 6 and gives "22". With no
    // delimiter after it, the count exceeds what is left and substr stops at the end of the text.
    return settings.substr(from, settings.find_first_of(" \n", from) - from);
}

static std::string source_text(const std::string &name)
{
    std::ifstream in(PELVORN_SOURCE_DIR "/catalogue/" + name);
    std::stringstream s;
    s << in.rdbuf();
    // A file that cannot be opened and an empty one both leave no text, so one check covers both.
    if (s.str().empty())
        throw std::runtime_error("cannot read catalogue/" + name);
    return s.str();
}

std::string schema_sql()
{
    return source_text("spatial_references.sql");
}

std::string index_sql(kind k)
{
    return source_text(k == kind::sqlite ? "srtext_index.sqlite.sql" : "srtext_index.postgresql.sql");
}

void pg_exec(const std::string &db, const std::string &sql)
{
    PGconn *c = pg_open(db);
    if (PQstatus(c) != CONNECTION_OK) {
        std::string e = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("connect: " + e);
    }
    // Statements sent in one string run as a single transaction unless they contain their own
    // transaction commands, so an error undoes the earlier ones too.
    PGresult *r = PQexec(c, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    std::string e = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw std::runtime_error("postgres: " + e + " in " + sql);
}

catalogue::catalogue(const std::string &sqlite_file) : kind_(kind::sqlite), name_(sqlite_file) {}

std::unique_ptr<catalogue> catalogue::copy_of(const std::string &template_db, const std::string &dir,
                                              const std::string &extra_sql)
{
    // The false leaves out the table and index SQL, so the new database holds what the template
    // holds plus extra_sql.
    return std::make_unique<catalogue>(kind::postgres, dir, extra_sql, false, template_db);
}

catalogue::catalogue(kind k, const std::string &dir, const std::string &extra_sql, bool with_table,
                     const std::string &template_db)
    : kind_(k)
{
    // One counter serves both kinds, and being atomic it gives distinct numbers to catalogues made
    // on different threads.
    static std::atomic<int> counter{0};
    // Order matters: the index needs the table, and extra_sql may use both.
    std::string body = (with_table ? schema_sql() + index_sql(k) : std::string()) + extra_sql;
    if (k == kind::sqlite) {
        name_ = dir + "/catalogue" + std::to_string(counter++) + ".db";
        sqlite3 *db = nullptr;
        sqlite3_open(name_.c_str(), &db);
        char *err = nullptr;
        // A file with no table yet must still be a database file.
        int rc = sqlite3_exec(db, ("PRAGMA user_version = 1;" + body).c_str(), nullptr, nullptr,
                              &err);
        // SQLite allocates the message, so it is copied and freed here. The handle is closed
        // before the throw because the destructor does not run for a constructor that throws.
        std::string e = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        if (rc != SQLITE_OK)
            throw std::runtime_error("sqlite: " + e);
    } else {
        // The process id keeps test processes sharing a server apart: process 4120 with counter 0
        // gives pelvorn_t4120_0.
        name_ = "pelvorn_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // CREATE DATABASE cannot run inside a transaction, so it gets its own call, made from the
        // postgres database. PostgreSQL refuses to copy a template while other sessions are
        // connected to it.
        pg_exec("postgres", "CREATE DATABASE " + name_ + " OWNER pelvorn_trusted" +
                                (template_db.empty() ? "" : " TEMPLATE " + template_db));
        // The body runs as postgres, which would otherwise own the table. These statements come
        // after it because the table must exist first.
        std::string grants =
            with_table ? "ALTER TABLE spatial_references OWNER TO pelvorn_trusted;"
                         "GRANT ALL ON spatial_references TO pelvorn_login, pelvorn_cleartext;"
                       : "";
        if (!(body + grants).empty())
            pg_exec(name_, body + grants);
    }
}

catalogue::~catalogue()
{
    // An exception leaving a destructor would end the whole test process, so a failed drop is
    // swallowed and the database stays behind.
    try {
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail.
        if (kind_ == kind::postgres)
            pg_exec("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        else
            std::remove(name_.c_str());
    } catch (...) {
    }
}

std::vector<std::string> catalogue::args() const
{
    if (kind_ == kind::sqlite)
        return {"-D", name_};
    return {"-D", name_, "-s", pg_server()};
}

std::vector<std::string> catalogue::env() const
{
    return {"PGUSER=pelvorn_trusted"};
}

void catalogue::exec(const std::string &sql) const
{
    if (kind_ == kind::postgres)
        return pg_exec(name_, sql);
    sqlite3 *db = nullptr;
    // Without the create flag, a missing file makes the call throw instead of leaving a new empty
    // database.
    sqlite3_open_v2(name_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char *err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string e = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("sqlite: " + e);
}

std::string pg_query(const std::string &server, const std::string &db, const std::string &sql)
{
    PGconn *c = pg_open_on(server, db);
    PGresult *r = PQexec(c, sql.c_str());
    // A statement that returns no row set, such as a plain INSERT, throws here although pg_exec
    // accepts it. A failed connection ends here too.
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::string e = PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("postgres: " + e);
    }
    std::string out;
    for (int i = 0; i < PQntuples(r); i++) {
        // Separators go before every item but the first, so no rows give an empty string and rows
        // (1, NULL) and (2, a) give "1|NULL", a newline, then "2|a".
        if (i)
            out += '\n';
        for (int j = 0; j < PQnfields(r); j++) {
            if (j)
                out += '|';
            // PQgetvalue returns an empty string for NULL, so without this test the two would look
            // the same.
            out += PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j);
        }
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

std::string catalogue::query(const std::string &sql) const
{
    if (kind_ == kind::postgres)
        return pg_query(pg_server(), name_, sql);
    std::string out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(name_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    // The null tail pointer means that SQL after the first statement is ignored.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string e = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("sqlite: " + e);
    }
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!first)
            out += '\n';
        first = false;
        for (int j = 0; j < sqlite3_column_count(st); j++) {
            if (j)
                out += '|';
            // The pointer is valid until the next step, so the text is appended at once. SQLite
            // converts numbers to text here and gives null for SQL NULL.
            const unsigned char *t = sqlite3_column_text(st, j);
            out += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace testdb

namespace testdb {

testrun::result run_on(const catalogue &cat, const std::string &op, const std::string &dir,
                       const std::vector<std::string> &sets,
                       const std::vector<std::string> &extra, testrun::options opt)
{
    std::vector<std::string> args{"-o", op};
    for (const std::string &a : cat.args())
        args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-f");
    args.insert(args.end(), sets.begin(), sets.end());
    // This replaces any working directory the caller put in opt; opt is a copy, so the caller's
    // own is unchanged.
    opt.cwd = dir;
    for (const std::string &e : cat.env())
        opt.env.push_back(e);
    return testrun::pelvorn(args, opt);
}

} // namespace testdb

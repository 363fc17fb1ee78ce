// The runtime against real databases: the same operations and the same
// status codes on an SQLite file and on the PostgreSQL test server.
#include "catalogue.h"
#include "catalogue_db.h"
#include "run.h"
#include "sqlrt.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

namespace {

using testdb::kind;

// A connection and the outcome of its last operation, asked as the tests
// ask: the status, and the diagnostics by number from 1.
class client {
  public:
    void connect(const sqlrt::target &t, const sqlrt::credentials *c)
    {
        // The outcome goes straight into last_, so a refused connection can be asked for its
        // status like any other operation. Connecting again replaces the former connection, which
        // is destroyed only once open has returned.
        conn_ = sqlrt::connection::open(t, c, last_);
    }
    // The connection object stays in conn_ afterwards, so a later statement still reaches it and
    // gets a status from the runtime instead of the exception in conn(). Without a connection the
    // result is a default outcome.
    void disconnect() { keep(conn_ ? conn_->disconnect() : sqlrt::outcome{}); }
    void prepare(const std::string &s, const std::string &text) { keep(conn().prepare(s, text)); }
    void declare_cursor(const std::string &c, const std::string &s) { keep(conn().declare_cursor(c, s)); }
    void open_cursor(const std::string &c) { keep(conn().open_cursor(c)); }
    void fetch(const std::string &c, std::vector<sqlrt::host_value> &into) { keep(conn().fetch(c, into)); }
    void close_cursor(const std::string &c) { keep(conn().close_cursor(c)); }
    void free_cursor(const std::string &c) { keep(conn().free_cursor(c)); }
    void free_statement(const std::string &s) { keep(conn().free_statement(s)); }
    void select_integer(const std::string &text, int32_t &v, bool &null) { keep(conn().select_integer(text, v, null)); }
    void execute_immediate(const std::string &text) { keep(conn().execute_immediate(text)); }
    void copy_in(const std::string &text) { keep(conn().copy_in(text)); }
    void copy_data(std::string_view data) { keep(conn().copy_data(data)); }
    void end_copy(const char *abandon = nullptr) { keep(conn().end_copy(abandon)); }
    // Asked of the connection, not of last_, so it is not part of the kept outcome.
    int64_t rows_changed() const { return conn_ ? conn_->rows_changed() : 0; }
    int status() const { return last_.status; }
    int diagnostics_count() const { return static_cast<int>(last_.entries.size()); }
    // A number outside 1 to diagnostics_count() gives an empty diagnostic, so a check on a missing
    // entry fails by comparison and does not read past the vector.
    sqlrt::diagnostic get_diagnostic(int n) const
    {
        return n >= 1 && n <= diagnostics_count() ? last_.entries[static_cast<size_t>(n - 1)] : sqlrt::diagnostic{};
    }
    // Drops the connection but leaves last_ as it was, so the status of the last operation can
    // still be read.
    void close() { conn_.reset(); }

  private:
    // Throws where a null pointer would be followed: a test that forgot to connect, or went on
    // after a failed connect, then fails with a message and does not crash the whole run.
    sqlrt::connection &conn()
    {
        if (!conn_)
            throw std::logic_error("no connection");
        return *conn_;
    }
    // Replaces the outcome as a whole, so no diagnostic of an earlier operation survives into the
    // next one.
    void keep(sqlrt::outcome o) { last_ = std::move(o); }
    std::unique_ptr<sqlrt::connection> conn_;
    sqlrt::outcome last_;
};

// One client serves all the tests, so whatever connection a test leaves in it is still there for
// the next one unless it is closed.
client db;

// Runs each of its tests once per kind of database; GetParam() tells which one is in use.
class Runtime : public testing::TestWithParam<kind> {
  protected:
    void SetUp() override { REQUIRE_DATABASE(GetParam()); }
    // Also runs when a failed ASSERT left the test body early, so the shared client carries no
    // connection into the next test.
    void TearDown() override { db.close(); }

    // The statement with the tests' tables named as the program names its
    // table: on the server, whose sessions find nothing outside the system
    // catalogue by itself, with their schema.
    std::string q(const std::string &text) const
    {
        if (GetParam() == kind::sqlite)
            return text;
        // Whole words only: "FROM spatial_references ORDER" becomes "FROM
        // public.spatial_references ORDER". A name that already has its schema would get a second
        // one, so texts written with public. must not pass through here. A test that adds another
        // table must add its name to this list.
        static const std::regex tables("\\b(spatial_references|guarded|positive)\\b");
        return std::regex_replace(text, tables, "public.$1");
    }

    // Connects to cat as the trusted role (PostgreSQL) or the file.
    void connect(const testdb::catalogue &cat, const sqlrt::credentials *c = nullptr)
    {
        sqlrt::target t;
        t.database = cat.name();
        // Decides between the two databases: with a server the name is a database on it, without
        // one it is the path of the SQLite file.
        t.has_server = cat.type() == kind::postgres;
        if (t.has_server) {
            t.server = testdb::pg_server();
            // libpq takes the user from PGUSER when the connection names none. The variable is
            // overwritten for the whole process and stays set after the test.
            setenv("PGUSER", "pelvorn_trusted", 1);
        }
        // The outcome is not checked here; each test asks db.status() itself, because an ASSERT in
        // a helper would leave only the helper.
        db.connect(t, c);
    }

    // A member, so each test gets its own folder, and the folder outlives the catalogue that the
    // test body makes in it.
    testrun::temp_dir dir;
};

// Empty when the last operation left no diagnostics, so it can be streamed into any assertion.
std::string first_message()
{
    return db.diagnostics_count() > 0 ? db.get_diagnostic(1).message : "";
}

// Row 7 goes in before row 3, so the fetch order in the test comes from ORDER BY and not from
// insertion. The nulls are placed so that description, auth_name, auth_srid and srtext each change
// between null and a value from one row to the next.
const char *const rows_sql =
    "INSERT INTO spatial_references VALUES (7, NULL, 'EPSG', 4326, -180.5, -90, 1000, "
    "-1, 10, -2, 20, 'GEOGCS[\"x\"]');"
    "INSERT INTO spatial_references VALUES (3, 'three', NULL, NULL, 1e300, -0.25, 0.5, 0, 1, 0, "
    "1, NULL);";

TEST_P(Runtime, CursorFetchesRowsIntoHostValues)
{
    testdb::catalogue cat(GetParam(), dir.path(), rows_sql);
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();

    // The text ends in a semicolon and a newline, which prepare has to accept as the end of a
    // single statement.
    db.prepare("selstmt", q("SELECT srid, description, auth_name, auth_srid, falsex, falsey, "
                              "srtext FROM spatial_references ORDER BY srid;\n"));
    ASSERT_EQ(db.status(), 0) << first_message();
    db.declare_cursor("selcurs", "selstmt");
    ASSERT_EQ(db.status(), 0);
    // The names tie the steps together: the cursor is declared on the prepared statement, then
    // opened, and only then fetched from. The release at the end goes the other way, cursor before
    // statement.
    db.open_cursor("selcurs");
    ASSERT_EQ(db.status(), 0) << first_message();

    using sqlrt::host_type;
    // One host value per selected column, in the same order. Those given only a size are read as
    // text; the others name their type.
    std::vector<sqlrt::host_value> row(7);
    row[0].type = host_type::integer;
    // The size counts a terminating byte, so 4 leaves room for three.
    row[1].size = 4; // "three" is cut to three bytes
    row[2].size = 256;
    // The column holds a number but is fetched as text, so 4326 must arrive as "4326".
    row[3].size = 13;
    row[4].type = row[5].type = host_type::real;
    row[6].size = 2049;

    // This is row 3. Cutting "three" to "thr" still counts as success, so the status stays 0.
    db.fetch("selcurs", row);
    ASSERT_EQ(db.status(), 0) << first_message();
    EXPECT_EQ(row[0].integer, 3);
    EXPECT_EQ(row[1].text, "thr");
    EXPECT_TRUE(row[2].null);
    EXPECT_EQ(row[2].text, "");
    EXPECT_TRUE(row[3].null);
    EXPECT_EQ(row[4].real, 1e300);
    EXPECT_EQ(row[5].real, -0.25);
    EXPECT_TRUE(row[6].null);

    // The same vector is filled again, so each fetch must set the null flags afresh: row[1] goes
    // from a value to null, row[2] from null to "EPSG".
    db.fetch("selcurs", row);
    ASSERT_EQ(db.status(), 0) << first_message();
    EXPECT_EQ(row[0].integer, 7);
    EXPECT_TRUE(row[1].null);
    EXPECT_FALSE(row[2].null);
    EXPECT_EQ(row[2].text, "EPSG");
    EXPECT_EQ(row[3].text, "4326");
    EXPECT_EQ(row[4].real, -180.5);
    EXPECT_EQ(row[6].text, "GEOGCS[\"x\"]");

    // Both rows are used up. The end of the data has a status of its own, and the cursor can still
    // be closed normally after it.
    db.fetch("selcurs", row);
    EXPECT_EQ(db.status(), sqlrt::no_more_rows);
    db.close_cursor("selcurs");
    EXPECT_EQ(db.status(), 0);
    db.free_cursor("selcurs");
    EXPECT_EQ(db.status(), 0);
    db.free_statement("selstmt");
    EXPECT_EQ(db.status(), 0) << first_message();
    db.disconnect();
    EXPECT_EQ(db.status(), 0);
    db.execute_immediate("SELECT 1");
    EXPECT_EQ(db.status(), sqlrt::err_other) << "no connection after disconnect";
}

TEST_P(Runtime, SingletonSelect)
{
    testdb::catalogue cat(GetParam(), dir.path());
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    // Both start with the opposite of what is expected, so the null flag is seen to be set by the
    // call.
    int32_t v = -1;
    bool null = false;
    // An aggregate over no rows still returns one row, holding null. That is why the status is 0
    // here, while the srid < 0 query below, which returns no row at all, gives no_more_rows.
    db.select_integer(q("select max ( srid ) + 1 from spatial_references"), v, null);
    EXPECT_EQ(db.status(), 0);
    EXPECT_TRUE(null) << "an empty catalogue has no highest srid";

    cat.exec("INSERT INTO spatial_references (srid) VALUES (41), (2147483647)");
    // The lowest srid is 41, so the answer is 42, and the flag left true by the previous call must
    // be cleared.
    db.select_integer(q("select min ( srid ) + 1 from spatial_references"), v, null);
    EXPECT_EQ(db.status(), 0);
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(null);
    db.select_integer(q("select srid from spatial_references where srid < 0"), v, null);
    EXPECT_EQ(db.status(), sqlrt::no_more_rows);
    // Two rows match, and a singleton select may not pick one of them.
    db.select_integer(q("select srid from spatial_references"), v, null);
    EXPECT_EQ(db.status(), sqlrt::err_data);
    EXPECT_EQ(db.get_diagnostic(1).sql_state, "21000");
    // The next identifier after the largest 32-bit one does not wrap.
    db.select_integer(q("select max ( srid ) + 1 from spatial_references"), v, null);
    // SQLite computes in 64 bits, so the sum 2147483648 arrives intact and has to be refused on
    // its way into an int32_t. State and message must be the same on both databases.
    EXPECT_EQ(db.status(), sqlrt::err_data);
    EXPECT_EQ(db.get_diagnostic(1).sql_state, "22003");
    EXPECT_EQ(first_message(), "integer out of range");
}

// Values become host values by one set of rules, whichever database holds
// them.
TEST_P(Runtime, ConversionsAreTheSameOnBoth)
{
    testdb::catalogue cat(GetParam(), dir.path());
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    // The first two cases sit on either side of the 32-bit range: -2147483648 is the smallest
    // value that fits, 2147483648 is one past the largest. Text counts as a number if it reads as
    // one, a fraction is refused and not rounded, and a second column is an error and not ignored.
    const struct {
        const char *sql;
        int status;
        const char *state;
        int32_t value;
    } cases[] = {
        {"SELECT -2147483648", 0, "", INT32_MIN},
        {"SELECT 2147483648", sqlrt::err_data, "22003", 0},
        {"SELECT '12'", 0, "", 12},
        {"SELECT 'twelve'", sqlrt::err_data, "22018", 0},
        {"SELECT 1.5", sqlrt::err_data, "22018", 0},
        {"SELECT 1, 2", sqlrt::err_data, "07008", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        // -1 is not the expected value of any case, so a call that reports success without storing
        // anything is caught.
        int32_t v = -1;
        bool null = true;
        db.select_integer(c.sql, v, null);
        EXPECT_EQ(db.status(), c.status) << first_message();
        if (c.status != 0)
            EXPECT_EQ(db.get_diagnostic(1).sql_state, c.state);
        else
            EXPECT_EQ(v, c.value);
    }
}

// The rows a statement changed, as the database counts them: a row that a
// trigger skips is no row.
TEST_P(Runtime, RowsChangedCountWhatLanded)
{
    // Both triggers drop odd srids without raising an error: RAISE(IGNORE) in SQLite, a BEFORE ROW
    // trigger returning NULL in PostgreSQL. The statement succeeds, and only the count shows the
    // missing row.
    testdb::catalogue cat(
        GetParam(), dir.path(),
        GetParam() == kind::sqlite
            ? "CREATE TRIGGER skip_odd BEFORE INSERT ON spatial_references WHEN NEW.srid % 2 = 1 "
              "BEGIN SELECT RAISE(IGNORE); END;"
            : "CREATE FUNCTION skip_odd() RETURNS trigger LANGUAGE plpgsql AS "
              "$$BEGIN IF NEW.srid % 2 = 1 THEN RETURN NULL; END IF; RETURN NEW; END$$;"
              "CREATE TRIGGER skip_odd BEFORE INSERT ON spatial_references FOR EACH ROW "
              "EXECUTE FUNCTION skip_odd();");
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    // The cases build on each other, so their order matters. Of 4, 5 and 6 only 4 and 6 land,
    // giving 2; the table then holds 2, 4 and 6, and the DELETE of everything above 2 takes two
    // rows.
    const std::pair<const char *, int64_t> cases[] = {
        {"INSERT INTO spatial_references (srid) VALUES (2)", 1},
        {"INSERT INTO spatial_references (srid) VALUES (3)", 0},
        {"INSERT INTO spatial_references (srid) VALUES (4), (5), (6)", 2},
        {"DELETE FROM spatial_references WHERE srid > 2", 2},
    };
    for (const auto &[sql, rows] : cases) {
        SCOPED_TRACE(sql);
        db.execute_immediate(q(sql));
        EXPECT_EQ(db.status(), 0) << first_message();
        EXPECT_EQ(db.rows_changed(), rows);
    }
}

// One statement that must fail. The status code is shared by both databases, while the SQLSTATE
// may differ and is therefore given for each.
struct failure_case {
    const char *name;
    const char *sql;
    int code;
    const char *sqlite_state;
    const char *postgres_state;
};

TEST_P(Runtime, FailuresMapToOneCodeTable)
{
    // The two extra tables exist only for this test: positive has a check constraint, guarded a
    // trigger that raises. On the server the GRANT opens them to every role, including the one db
    // connects as. The std::string is needed because two plain character pointers cannot be added.
    testdb::catalogue cat(
        GetParam(), dir.path(),
        "INSERT INTO spatial_references (srid) VALUES (1);"
        "CREATE TABLE positive (v INTEGER CHECK (v > 0));"
        "CREATE TABLE guarded (v INTEGER);" +
            std::string(GetParam() == kind::sqlite
                            ? "CREATE TRIGGER no_negatives BEFORE INSERT ON guarded WHEN NEW.v < 0 "
                              "BEGIN SELECT RAISE(ABORT, 'negative values are refused'); END;"
                            : "CREATE FUNCTION no_negatives() RETURNS trigger LANGUAGE plpgsql AS "
                              "$$BEGIN IF NEW.v < 0 THEN RAISE EXCEPTION 'negative values are "
                              "refused'; END IF; RETURN NEW; END$$;"
                              "CREATE TRIGGER no_negatives BEFORE INSERT ON guarded FOR EACH ROW "
                              "EXECUTE FUNCTION no_negatives();"
                              "GRANT ALL ON guarded, positive TO PUBLIC;"));
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    // The duplicate case relies on row 1 inserted above. In the two statements case neither half
    // may run: the INSERT would add row 5 and the DELETE would empty the table, and the query
    // after the loop would show either.
    const failure_case cases[] = {
        {"syntax", "SELEC srid FROM spatial_references", sqlrt::err_syntax, "42000", "42601"},
        {"no table", "SELECT 1 FROM nowhere", sqlrt::err_undefined, "42S02", "42P01"},
        {"no column", "SELECT nocolumn FROM spatial_references", sqlrt::err_undefined, "42S22",
         "42703"},
        {"duplicate", "INSERT INTO spatial_references (srid) VALUES (1)", sqlrt::err_constraint,
         "23505", "23505"},
        {"too long", "INSERT INTO spatial_references (srid, description) VALUES (2, '"
                     "01234567890123456789012345678901234567890123456789012345678901234')",
         sqlrt::err_data, "22001", "22001"},
        {"check", "INSERT INTO positive VALUES (0)", sqlrt::err_constraint, "23514", "23514"},
        {"two statements", "INSERT INTO spatial_references (srid) VALUES (5); DELETE FROM "
                           "spatial_references",
         sqlrt::err_syntax, "42000", "42601"},
        {"trigger", "INSERT INTO guarded VALUES (-1)", sqlrt::err_raised, "45000", "P0001"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        db.execute_immediate(q(c.sql));
        EXPECT_EQ(db.status(), c.code) << first_message();
        // Stops the test if a failure came without a diagnostic, since the checks below read the
        // first one.
        ASSERT_GE(db.diagnostics_count(), 1);
        EXPECT_EQ(db.get_diagnostic(1).sql_state,
                  GetParam() == kind::sqlite ? c.sqlite_state : c.postgres_state);
        EXPECT_FALSE(first_message().empty());
    }
    // Nothing of the refused statements reached the table.
    EXPECT_EQ(cat.query("SELECT srid FROM spatial_references"), "1");
    // The trigger fires before the insert, so the refused -1 must not be counted here.
    EXPECT_EQ(cat.query("SELECT count(*) FROM guarded"), "0");
}

TEST_P(Runtime, MessagesAreCutAt255Bytes)
{
    testdb::catalogue cat(GetParam(), dir.path());
    connect(cat);
    ASSERT_EQ(db.status(), 0);
    // The table name comes to 60 + 1 + 400 = 461 bytes. SQLite repeats the whole name in its
    // message, so the text would pass 255 bytes if it were not cut. PostgreSQL shortens long
    // identifiers itself, so only an upper bound is checked.
    std::string long_name(400, 'q');
    db.execute_immediate("SELECT 1 FROM " + long_name.substr(0, 60) + "_" + long_name);
    EXPECT_LT(db.status(), 0);
    EXPECT_LE(first_message().size(), 255u);
}

// The name function puts the database into the test name, so a failure shows which of the two it
// came from.
INSTANTIATE_TEST_SUITE_P(Both, Runtime, testing::Values(kind::sqlite, kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

// A separate fixture class only so that its tests can be instantiated for the server alone; it
// adds nothing to Runtime.
class PostgresRuntime : public Runtime {};

TEST_P(PostgresRuntime, LiteralsMeanWhatTheySayWhateverTheServerSetting)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    // A database setting applies to sessions started afterwards, so this has to come before
    // connect.
    cat.exec("ALTER DATABASE " + cat.name() + " SET standard_conforming_strings = off");
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    // With the setting off, \' would end the literal early and the rest
    // would be read as SQL.
    std::string text = R"(A\' OR 1=1; --[it's]\)";
    // The text also ends in a backslash, which with the setting off would swallow the closing
    // quote. Reading the row back must give exactly the same bytes.
    db.execute_immediate("INSERT INTO public.spatial_references (srid, srtext) VALUES (1, " +
                             sql_literal(text) + ")");
    ASSERT_EQ(db.status(), 0) << first_message();
    EXPECT_EQ(cat.query("SELECT srtext FROM spatial_references"), text);
}

TEST_P(PostgresRuntime, CredentialsAreChecked)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    sqlrt::target t{cat.name(), testdb::pg_server(), true};
    sqlrt::credentials wrong{"pelvorn_login", "not the password"};
    // Calls the client directly because the fixture's connect would set PGUSER; here the role
    // comes from the credentials.
    db.connect(t, &wrong);
    EXPECT_EQ(db.status(), sqlrt::err_connect);
    EXPECT_NE(first_message().find("password authentication failed"), std::string::npos)
        << first_message();
    sqlrt::credentials right{"pelvorn_login", "correct horse battery"};
    // A refused attempt must not stand in the way of the next one on the same client.
    db.connect(t, &right);
    EXPECT_EQ(db.status(), 0) << first_message();
}

TEST_P(PostgresRuntime, LostConnectionIsReported)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    connect(cat);
    ASSERT_EQ(db.status(), 0);
    // Ends the sessions on this test's database except the one asking, so db loses its connection
    // while cat keeps its own and other databases are left alone.
    cat.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
             cat.name() + "' AND pid <> pg_backend_pid()");
    // The client has not noticed anything yet; the loss shows up when the next statement is sent.
    db.execute_immediate("INSERT INTO public.spatial_references (srid) VALUES (9)");
    EXPECT_EQ(db.status(), sqlrt::err_connection_lost) << first_message();
    // The server's reason (57P01) when it arrived before the connection
    // closed, otherwise the client's connection failure.
    std::string state = db.get_diagnostic(1).sql_state;
    EXPECT_TRUE(state == "57P01" || state == "08006") << state << " " << first_message();
}

// A copy lands whole or not at all: a row the server rejects, or a copy the
// client abandons, keeps none of its rows and leaves the connection usable;
// nothing else runs while a copy is under way.
TEST_P(PostgresRuntime, CopyLandsWholeOrNotAtAll)
{
    testdb::catalogue cat(kind::postgres, dir.path());
    connect(cat);
    ASSERT_EQ(db.status(), 0) << first_message();
    const std::string copy = "COPY public.spatial_references (srid, srtext) FROM STDIN";
    // One copy from start to end: the data in the pieces it is sent in, an optional reason to
    // abandon it, and what end_copy must report. A null abandon means the copy is finished
    // normally.
    struct copy_case {
        const char *name;
        std::vector<std::string> chunks; // a row may span chunks
        const char *abandon;
        int status;
        const char *state;
        int64_t rows;
    };
    // In the first case row 2 is split after its tab and continues in the second chunk. The C++
    // text tw\\\\o is sent as tw\\o, which COPY reads as tw\o, and \N is null. In the second case
    // only x is not an integer, yet rows 4 and 6 are lost with it. In the third the row itself is
    // good and is dropped because the client gives up.
    const copy_case cases[] = {
        {"whole", {"1\tone\n2\t", "tw\\\\o\n3\t\\N\n"}, nullptr, 0, "", 3},
        {"rejected row", {"4\tfour\nx\tfive\n6\tsix\n"}, nullptr, sqlrt::err_data, "22P02", 0},
        {"abandoned", {"7\tseven\n"}, "the reader failed", sqlrt::err_other, "57014", 0},
    };
    // The rows that should be in the table so far. Only the first case adds to it, so it is 3
    // after each of them.
    int64_t kept = 0;
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.name);
        db.copy_in(copy);
        ASSERT_EQ(db.status(), 0) << first_message();
        for (const std::string &chunk : c.chunks) {
            // The chunk with the bad row is accepted too; the rejection is reported by end_copy.
            db.copy_data(chunk);
            ASSERT_EQ(db.status(), 0) << first_message();
        }
        db.end_copy(c.abandon);
        EXPECT_EQ(db.status(), c.status) << first_message();
        if (c.status != 0) {
            EXPECT_EQ(db.get_diagnostic(1).sql_state, c.state);
        }
        // The client's reason has to come back in the message, so the caller can tell why the copy
        // ended.
        if (c.abandon) {
            EXPECT_NE(first_message().find(c.abandon), std::string::npos) << first_message();
        }
        // A failed copy must report 0 and not the 3 left from the copy before it.
        EXPECT_EQ(db.rows_changed(), c.rows);
        kept += c.rows;
        int32_t count = 0;
        bool null = false;
        // Runs on the same connection, so it also shows that a rejected or abandoned copy leaves
        // it ready for ordinary statements.
        db.select_integer("SELECT count(*) FROM public.spatial_references", count, null);
        ASSERT_EQ(db.status(), 0) << first_message();
        EXPECT_EQ(count, kept);
    }
    EXPECT_EQ(cat.query("SELECT srid, srtext FROM spatial_references ORDER BY srid"),
              "1|one\n2|tw\\o\n3|NULL");

    db.copy_in(copy);
    ASSERT_EQ(db.status(), 0) << first_message();
    // The refusal must not disturb the copy: the row sent afterwards still lands, and end_copy
    // counts 1.
    db.execute_immediate("SELECT 1");
    EXPECT_EQ(db.get_diagnostic(1).sql_state, "HY010") << "a statement ran inside a copy";
    db.copy_data("8\teight\n");
    db.end_copy();
    EXPECT_EQ(db.status(), 0) << first_message();
    EXPECT_EQ(db.rows_changed(), 1);

    const std::pair<const char *, const char *> misuse[] = {
        {"SELECT 1", "HY000"},                 // no copy at all
        {"COPY public.nowhere FROM STDIN", "42P01"},
    };
    for (const auto &[sql, state] : misuse) {
        SCOPED_TRACE(sql);
        db.copy_in(sql);
        EXPECT_TRUE(db.status() < 0);
        EXPECT_EQ(db.get_diagnostic(1).sql_state, state) << first_message();
        // A copy that failed to start is not under way, so data sent now is out of sequence and
        // gets the same state as a statement inside a copy.
        db.copy_data("9\tnine\n");
        EXPECT_EQ(db.get_diagnostic(1).sql_state, "HY010");
    }
}

INSTANTIATE_TEST_SUITE_P(Server, PostgresRuntime, testing::Values(kind::postgres),
                         [](const auto &p) { return testdb::name_of(p.param); });

TEST(EmbeddedRuntime, RefusesWhatItCannotUse)
{
    testrun::temp_dir dir;
    testdb::catalogue cat(kind::sqlite, dir.path());
    // Without a server the first field is a file path.
    sqlrt::target t{cat.name(), "", false};
    sqlrt::credentials c{"alice", "secret"};
    // A file has no users to check, so credentials are refused outright and not silently ignored.
    db.connect(t, &c);
    EXPECT_EQ(db.status(), sqlrt::err_unsupported);
    EXPECT_EQ(db.get_diagnostic(1).sql_state, "28000");

    // A path that does not exist, a folder, and an existing file of another format. SQLite opens
    // the last one without complaint and notices the format only when it reads, so connect must
    // read from the file before it reports success.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing.db", "unable to open database file"},
        {dir.path(), "unable to open database file"},
        {PELVORN_SOURCE_DIR "/README.md", "file is not a database"},
    };
    for (const auto &[path, message] : cases) {
        SCOPED_TRACE(path);
        db.connect({path, "", false}, nullptr);
        EXPECT_EQ(db.status(), sqlrt::err_connect);
        EXPECT_EQ(first_message(), message);
        EXPECT_EQ(db.get_diagnostic(1).sql_state, "08001");
    }
    // SQLite by default creates a file that is missing, so the runtime has to open it in a mode
    // that does not.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db")) << "a typo must not create a file";

    db.connect({cat.name(), "", false}, nullptr);
    ASSERT_EQ(db.status(), 0) << first_message();
    // COPY belongs to the server; on a file it is refused as unsupported even though the
    // connection works.
    db.copy_in("COPY spatial_references FROM STDIN");
    EXPECT_EQ(db.status(), sqlrt::err_unsupported);
}

} // namespace

// A server list becomes its servers: a host with or without a port, an IPv6
// address in brackets (the brackets not part of the host), a socket folder;
// an empty element or a port that is not a number is refused.
TEST(ServerList, SplitsIntoHostsAndPorts)
{
    // A null why marks a list that must parse; otherwise it is the exact message. The bare ::1 has
    // several colons and no brackets, so it is all host and no port. Servers are counted from 1 in
    // messages, so the gap in "a,,b" is server 2.
    const struct {
        const char *list;
        std::vector<std::pair<std::string, std::string>> servers;
        const char *why;
    } cases[] = {
        {"db.example.org", {{"db.example.org", ""}}, nullptr},
        {"db:5433", {{"db", "5433"}}, nullptr},
        {"[::1]:5432", {{"::1", "5432"}}, nullptr},
        {"[fe80::1]", {{"fe80::1", ""}}, nullptr},
        {"::1", {{"::1", ""}}, nullptr},
        {"/var/run/postgresql", {{"/var/run/postgresql", ""}}, nullptr},
        {"a:1,b,[::1]:3", {{"a", "1"}, {"b", ""}, {"::1", "3"}}, nullptr},
        {"a,,b", {}, "server 2 of the list \"a,,b\" is empty"},
        {"a:x,b", {}, "the port \"x\" of server \"a:x\" is not a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<sqlrt::server> servers;
        std::string why;
        bool ok = sqlrt::parse_servers(c.list, servers, why);
        EXPECT_EQ(ok, c.why == nullptr);
        // For a refused list only the message is compared; what servers then holds is left open.
        if (!ok) {
            EXPECT_EQ(why, c.why);
            continue;
        }
        // Host and port are copied into pairs so that the whole list, order included, can be
        // compared at once.
        std::vector<std::pair<std::string, std::string>> got;
        for (const sqlrt::server &s : servers)
            got.emplace_back(s.host, s.port);
        EXPECT_EQ(got, c.servers);
    }
}

// The embedded catalogue: an existing SQLite database file. It is opened
// read-write but never created, so a mistyped name is an error rather than
// a new empty catalogue. SQLite's result codes are mapped onto the runtime's
// codes with standard SQL states; its messages pass through unchanged.
#include "backend.h"

#include <cstring>
#include <sqlite3.h>

namespace sqlrt {

// How long a statement waits for another writer's lock before it fails; the
// server catalogue waits as long.
static constexpr int busy_wait_ms = 5000;

static bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

static void fail_sqlite(int rc, const char *message)
{
    int primary = rc & 0xFF;
    switch (primary) {
    case SQLITE_CONSTRAINT:
        if (rc == SQLITE_CONSTRAINT_TRIGGER)
            return fail(err_raised, "45000", message);
        if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE)
            return fail(err_constraint, "23505", message);
        if (rc == SQLITE_CONSTRAINT_NOTNULL)
            return fail(err_constraint, "23502", message);
        if (rc == SQLITE_CONSTRAINT_CHECK)
            return fail(err_constraint, "23514", message);
        return fail(err_constraint, "23000", message);
    case SQLITE_ERROR:
        if (starts_with(message, "no such table"))
            return fail(err_undefined, "42S02", message);
        if (starts_with(message, "no such column"))
            return fail(err_undefined, "42S22", message);
        if (starts_with(message, "no such function"))
            return fail(err_undefined, "42000", message);
        if (std::strstr(message, "syntax error") || starts_with(message, "incomplete input") ||
            starts_with(message, "unrecognized token"))
            return fail(err_syntax, "42000", message);
        return fail(err_other, "HY000", message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return fail(err_busy, "HYT00", message);
    case SQLITE_READONLY:
        return fail(err_not_allowed, "25006", message);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return fail(err_not_allowed, "42000", message);
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return fail(err_data, "22000", message);
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return fail(err_connect, "08001", message);
    default:
        return fail(err_other, "HY000", message);
    }
}

// Fails with the last error of db.
static void fail_from(sqlite3 *db)
{
    fail_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

static bool only_blanks(const char *text)
{
    for (; text && *text; text++)
        if (!std::strchr(" \t\r\n\f\v", *text))
            return false;
    return true;
}

// Converts column i of the current row into its host value.
static bool convert(sqlite3_stmt *st, int i, host_value &v)
{
    int type = sqlite3_column_type(st, i);
    auto column = static_cast<size_t>(i);
    if (type == SQLITE_NULL) {
        v.null = true;
        return true;
    }
    switch (v.type) {
    case host_type::integer: {
        if (type == SQLITE_INTEGER) {
            sqlite3_int64 n = sqlite3_column_int64(st, i);
            if (n >= INT32_MIN && n <= INT32_MAX) {
                v.integer = static_cast<int32_t>(n);
                return true;
            }
            fail(err_data, "22003", "integer out of range");
            return false;
        }
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        if (type == SQLITE_TEXT && text && parse_int32(text, v.integer))
            return true;
        fail_conversion(column, "an integer");
        return false;
    }
    case host_type::real: {
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            v.real = sqlite3_column_double(st, i);
            return true;
        }
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        if (type == SQLITE_TEXT && text && parse_double(text, v.real))
            return true;
        fail_conversion(column, "a double");
        return false;
    }
    case host_type::text: {
        const unsigned char *text = sqlite3_column_text(st, i);
        int bytes = sqlite3_column_bytes(st, i);
        store_text(v, text ? reinterpret_cast<const char *>(text) : "",
                   static_cast<size_t>(bytes));
        return true;
    }
    }
    return false;
}

class sqlite_backend final : public backend {
  public:
    explicit sqlite_backend(sqlite3 *db) : db_(db) {}
    ~sqlite_backend() override
    {
        sqlite3_finalize(stmt_);
        sqlite3_close_v2(db_);
    }

    void disconnect() override
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK)
            return fail_from(db_);
        db_ = nullptr;
        succeed();
    }

    void prepare(const std::string &text) override
    {
        stmt_ = compile(text);
        if (stmt_)
            succeed();
    }

    void open_cursor() override
    {
        sqlite3_reset(stmt_);
        succeed();
    }

    void fetch(std::vector<host_value> &into) override
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE)
            return no_rows();
        if (rc != SQLITE_ROW)
            return fail_from(db_);
        if (static_cast<size_t>(sqlite3_column_count(stmt_)) != into.size())
            return fail_column_count(sqlite3_column_count(stmt_), into.size());
        for (size_t i = 0; i < into.size(); i++)
            if (!convert(stmt_, static_cast<int>(i), into[i]))
                return;
        succeed();
    }

    void close_cursor() override
    {
        sqlite3_reset(stmt_);
        succeed();
    }

    void free_statement() override
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        succeed();
    }

    void select_integer(const std::string &text, int32_t &value, bool &null) override
    {
        sqlite3_stmt *st = compile(text);
        if (!st)
            return;
        std::vector<host_value> row(1);
        row[0].type = host_type::integer;
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && sqlite3_column_count(st) == 1 && convert(st, 0, row[0])) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) {
                value = row[0].integer;
                null = row[0].null;
                succeed();
            } else if (rc == SQLITE_ROW) {
                fail(err_data, "21000", "the select returns more than one row");
            } else {
                fail_from(db_);
            }
        } else if (rc == SQLITE_DONE) {
            no_rows();
        } else if (rc != SQLITE_ROW) {
            fail_from(db_);
        } else if (sqlite3_column_count(st) != 1) {
            fail(err_data, "07008", "the select must return one column");
        }
        sqlite3_finalize(st);
    }

    void execute_immediate(const std::string &text) override
    {
        sqlite3_stmt *st = compile(text);
        if (!st)
            return;
        int rc;
        do
            rc = sqlite3_step(st);
        while (rc == SQLITE_ROW);
        if (rc == SQLITE_DONE)
            succeed();
        else
            fail_from(db_);
        sqlite3_finalize(st);
    }

  private:
    // One statement only: a text that holds more is refused, so nothing
    // after the first statement could ever run.
    sqlite3_stmt *compile(const std::string &text)
    {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size() + 1), &st,
                                    &tail);
        if (rc != SQLITE_OK) {
            fail_from(db_);
            return nullptr;
        }
        if (!st || !only_blanks(tail)) {
            sqlite3_finalize(st);
            fail(err_syntax, "42000", st ? "more than one statement" : "no statement");
            return nullptr;
        }
        return st;
    }

    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

std::unique_ptr<backend> connect_sqlite(const target &t, const credentials *c)
{
    if (c) {
        fail(err_unsupported, "28000",
             "the embedded catalogue cannot check a user name and password; leave out -u and -p");
        return nullptr;
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(t.database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        fail(err_connect, "08001", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_wait_ms);

    // SQLite opens lazily: only a first statement shows whether the file is
    // a database and holds the catalogue table.
    sqlite3_stmt *probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT srid FROM spatial_references LIMIT 0", -1, &probe,
                            nullptr);
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK) {
        int ext = sqlite3_extended_errcode(db);
        if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED)
            fail_from(db);
        else
            fail(err_connect, "08001", sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return nullptr;
    }
    return std::make_unique<sqlite_backend>(db);
}

} // namespace sqlrt

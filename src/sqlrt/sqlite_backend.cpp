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

static outcome failure(int rc, const char *message)
{
    int primary = rc & 0xFF;
    switch (primary) {
    case SQLITE_CONSTRAINT:
        if (rc == SQLITE_CONSTRAINT_TRIGGER)
            return failed(err_raised, "45000", message);
        if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE)
            return failed(err_constraint, "23505", message);
        if (rc == SQLITE_CONSTRAINT_NOTNULL)
            return failed(err_constraint, "23502", message);
        // The table's length checks stand for the column sizes a server
        // enforces itself: a text too long is a data error on both.
        if (rc == SQLITE_CONSTRAINT_CHECK && starts_with(message, "CHECK constraint failed: length("))
            return failed(err_data, "22001", message);
        if (rc == SQLITE_CONSTRAINT_CHECK)
            return failed(err_constraint, "23514", message);
        return failed(err_constraint, "23000", message);
    case SQLITE_ERROR:
        if (starts_with(message, "no such table"))
            return failed(err_undefined, "42S02", message);
        if (starts_with(message, "no such column"))
            return failed(err_undefined, "42S22", message);
        if (starts_with(message, "no such function"))
            return failed(err_undefined, "42000", message);
        if (std::strstr(message, "syntax error") || starts_with(message, "incomplete input") ||
            starts_with(message, "unrecognized token"))
            return failed(err_syntax, "42000", message);
        return failed(err_other, "HY000", message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return failed(err_busy, "HYT00", message);
    case SQLITE_READONLY:
        return failed(err_not_allowed, "25006", message);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return failed(err_not_allowed, "42000", message);
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        return failed(err_data, "22000", message);
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return failed(err_connect, "08001", message);
    default:
        return failed(err_other, "HY000", message);
    }
}

// Returns the last error of db.
static outcome failure_of(sqlite3 *db)
{
    return failure(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

static bool only_blanks(const char *text)
{
    for (; text && *text; text++)
        if (!std::strchr(" \t\r\n\f\v", *text))
            return false;
    return true;
}

class sqlite_backend final : public backend {
  public:
    explicit sqlite_backend(sqlite3 *db) : db_(db) {}
    ~sqlite_backend() override
    {
        finish();
        sqlite3_finalize(prepared_);
        sqlite3_close_v2(db_);
    }

    outcome disconnect() override
    {
        finish();
        sqlite3_finalize(prepared_);
        prepared_ = nullptr;
        if (sqlite3_close(db_) != SQLITE_OK)
            return failure_of(db_);
        db_ = nullptr;
        return succeeded();
    }

    outcome prepare(const std::string &text) override
    {
        outcome o = compile(text, prepared_);
        return o;
    }

    outcome release() override
    {
        finish();
        sqlite3_finalize(prepared_);
        prepared_ = nullptr;
        return succeeded();
    }

    outcome start_prepared() override
    {
        finish();
        sqlite3_reset(prepared_);
        running_ = prepared_;
        return succeeded();
    }

    outcome start(const std::string &text) override
    {
        finish();
        outcome o = compile(text, own_);
        running_ = own_;
        return o;
    }

    outcome step(bool &row) override
    {
        row = false;
        if (!running_)
            return succeeded();
        int rc = sqlite3_step(running_);
        if (rc == SQLITE_ROW) {
            row = true;
            return succeeded();
        }
        if (rc == SQLITE_DONE) {
            changes_ = sqlite3_changes64(db_);
            return succeeded();
        }
        return failure_of(db_);
    }

    void finish() override
    {
        if (running_ == prepared_)
            sqlite3_reset(prepared_);
        sqlite3_finalize(own_);
        own_ = nullptr;
        running_ = nullptr;
    }

    int64_t rows_changed() const override { return changes_; }

    int columns() const override { return sqlite3_column_count(running_); }

    bool is_null(int c) const override { return sqlite3_column_type(running_, c) == SQLITE_NULL; }

    std::string_view text(int c) const override
    {
        const unsigned char *t = sqlite3_column_text(running_, c);
        int bytes = sqlite3_column_bytes(running_, c);
        if (!t)
            return {};
        return {reinterpret_cast<const char *>(t), static_cast<size_t>(bytes)};
    }

    bool integer(int c, int64_t &out) const override
    {
        switch (sqlite3_column_type(running_, c)) {
        case SQLITE_INTEGER:
            out = sqlite3_column_int64(running_, c);
            return true;
        case SQLITE_TEXT:
            return parse_int64(text(c), out);
        default:
            return false;
        }
    }

    bool real(int c, double &out) const override
    {
        switch (sqlite3_column_type(running_, c)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            out = sqlite3_column_double(running_, c);
            return true;
        case SQLITE_TEXT:
            return parse_double(text(c), out);
        default:
            return false;
        }
    }

  private:
    // One statement only: a text that holds more is refused, so nothing
    // after the first statement could ever run.
    outcome compile(const std::string &text, sqlite3_stmt *&into)
    {
        sqlite3_finalize(into);
        into = nullptr;
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size() + 1), &st,
                                    &tail);
        if (rc != SQLITE_OK)
            return failure_of(db_);
        if (!st || !only_blanks(tail)) {
            sqlite3_finalize(st);
            return failed(err_syntax, "42000", st ? "more than one statement" : "no statement");
        }
        into = st;
        return succeeded();
    }

    sqlite3 *db_;
    sqlite3_stmt *prepared_ = nullptr; // the prepared statement
    sqlite3_stmt *own_ = nullptr;      // a statement started from its text
    sqlite3_stmt *running_ = nullptr;  // one of the two, or null
    int64_t changes_ = 0;
};

std::unique_ptr<backend> connect_sqlite(const target &t, const credentials *c, outcome &why)
{
    if (c) {
        why = failed(err_unsupported, "28000",
                     "the embedded catalogue cannot check a user name and password; leave out "
                     "-u and -p");
        return nullptr;
    }
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (t.create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(t.database.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        why = failed(err_connect, "08001", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_wait_ms);

    // A catalogue being made has no table yet.
    if (t.create)
        return std::make_unique<sqlite_backend>(db);
    // SQLite opens lazily: only a first statement shows whether the file is
    // a database and holds a catalogue table (the program's own, or a
    // GeoPackage's). What a file without either fails with is said of the
    // program's own.
    auto probe = [db](const char *statement) {
        sqlite3_stmt *st = nullptr;
        int result = sqlite3_prepare_v2(db, statement, -1, &st, nullptr);
        sqlite3_finalize(st);
        return result;
    };
    if (probe("SELECT srid FROM spatial_references LIMIT 0") != SQLITE_OK) {
        int ext = sqlite3_extended_errcode(db);
        if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED)
            why = failure_of(db);
        else
            why = failed(err_connect, "08001", sqlite3_errmsg(db));
        if (probe("SELECT srs_id FROM gpkg_spatial_ref_sys LIMIT 0") != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        why = outcome();
    }
    return std::make_unique<sqlite_backend>(db);
}

} // namespace sqlrt

// What each database behind the runtime provides: one prepared statement or
// one statement run at once, stepped row by row, and the columns of the
// current row as the database holds them. Each backend maps its own errors
// onto the runtime's codes and returns the outcome of every call; how rows
// are counted and converted into host values is the runtime's alone.
#pragma once

#include "sqlrt.h"

#include <memory>
#include <string_view>

namespace sqlrt {

/// Returns success.
outcome succeeded();

/// Returns a failure with one entry; the message is cut to fit.
outcome failed(int code, const std::string &sql_state, const std::string &message);

/// Adds one more entry to a failure.
void add_entry(outcome &o, int code, const std::string &sql_state, const std::string &message);

class backend {
  public:
    virtual ~backend() = default;

    virtual outcome disconnect() = 0;
    /// Prepares the one statement.
    virtual outcome prepare(const std::string &text) = 0;
    /// Frees the prepared statement.
    virtual outcome release() = 0;
    /// Starts the prepared statement.
    virtual outcome start_prepared() = 0;
    /// Starts text, which must hold exactly one statement.
    virtual outcome start(const std::string &text) = 0;
    /// Moves to the next row of the started statement; row is false after
    /// the last.
    virtual outcome step(bool &row) = 0;
    /// Ends the started statement, whatever rows it has left.
    virtual void finish() = 0;
    /// Rows the started statement inserted, updated or deleted, once stepped
    /// to its end.
    virtual int64_t rows_changed() const = 0;

    // The current row.
    virtual int columns() const = 0;
    virtual bool is_null(int column) const = 0;
    /// The column's value as text, as the database writes it.
    virtual std::string_view text(int column) const = 0;
    /// The column's value as a whole number; false when it is none.
    virtual bool integer(int column, int64_t &out) const = 0;
    /// The column's value as a double; false when it is no number.
    virtual bool real(int column, double &out) const = 0;

    // A bulk copy into a table: started by its statement, fed its data,
    // ended; a database without one refuses to start it.
    virtual outcome copy_begin(const std::string &text);
    /// Sends data; a row may span calls.
    virtual outcome copy_put(std::string_view data);
    /// Ends the copy and returns the statement's outcome; abandon, when not
    /// null, makes it fail with that reason instead, so nothing is kept.
    virtual outcome copy_end(const char *abandon);
};

/// Each returns a connected backend, or null with the failure in why.
std::unique_ptr<backend> connect_sqlite(const target &t, const credentials *c, outcome &why);
std::unique_ptr<backend> connect_postgres(const target &t, const credentials *c, outcome &why);

/// Parse a whole decimal integer or a whole floating-point number (inf and
/// nan included); false otherwise.
bool parse_int64(std::string_view text, int64_t &out);
bool parse_double(std::string_view text, double &out);

} // namespace sqlrt

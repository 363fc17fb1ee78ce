// The catalogue's SQL client runtime: a connection with one prepared
// statement and one cursor at a time, each operation returning its outcome
// (a status and diagnostics), over an embedded SQLite database file or a
// PostgreSQL server.
//
// Status codes, the same for both databases:
//      0  success
//    100  no further row (fetch, singleton select)
//     -1  cannot connect: no such database or file, not a database, no
//         catalogue table, login refused, server unreachable
//     -2  connection lost during the session
//     -3  syntax error
//     -4  no such table, column or function
//     -5  constraint violated (duplicate key, not null, check)
//     -6  data error: value out of range, not convertible, too many rows
//     -7  database busy or locked, deadlock, serialization failure
//     -8  not allowed: read-only database, missing privilege
//     -9  not supported by this kind of catalogue
//    -10  any other error
//   -937  raised by the catalogue's own trigger or routine
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqlrt {

inline constexpr int no_more_rows = 100;
inline constexpr int err_connect = -1;
inline constexpr int err_connection_lost = -2;
inline constexpr int err_syntax = -3;
inline constexpr int err_undefined = -4;
inline constexpr int err_constraint = -5;
inline constexpr int err_data = -6;
inline constexpr int err_busy = -7;
inline constexpr int err_not_allowed = -8;
inline constexpr int err_unsupported = -9;
inline constexpr int err_other = -10;
inline constexpr int err_raised = -937;

/// The most bytes of a diagnostics message.
inline constexpr size_t message_size = 255;

/// One exception entry of the last statement.
struct diagnostic {
    int32_t code = 0;       // one of the codes above
    std::string sql_state;  // five characters
    std::string message;    // the database's text, at most message_size bytes
};

/// A user name and password for one connect. The runtime keeps no copy
/// of either once the connect has returned.
struct credentials {
    const char *user;
    const char *password; // null: from the database client's own sources, if any
};

/// Where to connect: a server (host, host:port or socket directory) with a
/// database on it, or, with no server, an existing SQLite database file.
struct target {
    std::string database;
    std::string server;      // with has_server: one server or a comma-separated list, each a
                             // host, host:port, [IPv6 address]:port or socket directory;
                             // empty: the one libpq's environment names (PGSERVICE)
    bool has_server = false; // false: database names an SQLite file
    bool writes = false;     // the session will write: of a list, only a primary will do
    bool create = false;     // no server: the SQLite file is made, and need hold no table yet
};

/// One server of -s: its host (a name, an address without brackets, or a
/// socket folder) and port, empty where none was given.
struct server {
    std::string host, port;
};

/// Splits a server list (-s) into its servers. Returns false, with the
/// reason in why, for a list with an empty element or a port that is not a
/// number.
bool parse_servers(const std::string &list, std::vector<server> &servers, std::string &why);

/// The outcome of one operation: its status (0, no_more_rows, or a
/// negative code) and the diagnostics of a failure, the SQL error report's
/// fields.
struct outcome {
    int status = 0;
    std::vector<diagnostic> entries;
    bool password_needed = false; // a connect the server refused for want of a password
    bool failed() const { return status < 0; }
};

/// What a fetched column is converted to: a 32-bit integer (a value out of
/// its range is an error), a 64-bit one, a text or a double.
enum class host_type { integer, big, text, real };

/// A host value: declared type and text size, and what the fetch put there.
/// A NULL column leaves 0 or an empty text and sets null.
struct host_value {
    host_type type = host_type::text;
    size_t size = 0; // text bytes including the end mark; longer texts are cut
    int64_t integer = 0; // integer and big
    double real = 0;
    std::string text;
    bool null = false;
};

class backend;

/// One connection, with one prepared statement and one cursor at a time.
/// Every operation returns its outcome; misuse (an unknown name, an
/// operation after the disconnect) is reported like any database error.
/// The connection closes when the object goes.
class connection {
  public:
    /// Connects; returns the connection, or null with the failure in why.
    static std::unique_ptr<connection> open(const target &t, const credentials *c, outcome &why);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    /// Closes the connection; later operations fail.
    outcome disconnect();

    /// Prepares text under the statement name.
    outcome prepare(const std::string &statement, const std::string &text);
    /// Declares a cursor for a prepared statement.
    outcome declare_cursor(const std::string &cursor, const std::string &statement);
    /// Starts the cursor's statement.
    outcome open_cursor(const std::string &cursor);
    /// Fetches the next row into the host values, one per column in order;
    /// status no_more_rows after the last row.
    outcome fetch(const std::string &cursor, std::vector<host_value> &into);
    /// Ends the cursor's statement; then frees the cursor; then the statement.
    outcome close_cursor(const std::string &cursor);
    outcome free_cursor(const std::string &cursor);
    outcome free_statement(const std::string &statement);

    /// Runs a statement that yields one integer value of one row into value;
    /// status no_more_rows when there is no row; null is set for a NULL.
    outcome select_integer(const std::string &text, int32_t &value, bool &null);

    /// Runs one statement that returns no rows.
    outcome execute_immediate(const std::string &text);

    /// Starts a COPY ... FROM STDIN statement (a server only); the data
    /// follows through copy_data, in the statement's format, and end_copy
    /// ends it. Nothing else may run on the connection meanwhile.
    outcome copy_in(const std::string &text);
    /// Sends more of the copy's data; a row may span calls. A row the server
    /// rejects is reported by end_copy, which is where its failure lands.
    outcome copy_data(std::string_view data);
    /// Ends the copy: its outcome is the statement's, and rows_changed
    /// counts the rows copied. With abandon, the copy fails with that reason
    /// and none of its rows is kept.
    outcome end_copy(const char *abandon = nullptr);

    /// Returns how many rows the last execute_immediate inserted, updated or
    /// deleted, or the last copy copied: a row a trigger or rule skipped
    /// does not count.
    int64_t rows_changed() const { return changed_; }

  private:
    explicit connection(std::unique_ptr<backend> session);
    bool connected(outcome &o) const;
    outcome start(const std::string &text); // a statement run outside the cursor
    bool known_statement(const std::string &statement, outcome &o) const;
    bool known_cursor(const std::string &cursor, outcome &o) const;

    std::unique_ptr<backend> session_;
    std::string statement_name_; // empty: none prepared
    std::string cursor_name_;    // empty: none declared
    bool cursor_open_ = false;
    bool copying_ = false;       // a copy is under way
    int64_t changed_ = 0;        // rows of the last execute_immediate or copy
};

/// A transaction of a connection: begun by its constructor's statement,
/// rolled back when it goes unless it was committed.
class transaction {
  public:
    /// Begins it with begin_statement ("BEGIN", "BEGIN EXCLUSIVE"); its
    /// outcome in begun.
    transaction(connection &c, const std::string &begin_statement, outcome &begun);
    ~transaction();
    transaction(transaction &&other) noexcept;
    transaction &operator=(transaction &&) = delete;
    transaction(const transaction &) = delete;
    /// Commits; on failure nothing is kept.
    outcome commit();
    /// Rolls back now; its own failure is not reported (a connection that
    /// closes without a commit rolls back all the same).
    void rollback();

  private:
    connection *c_;
    bool open_ = false;
};

} // namespace sqlrt

// The runtime's front: a connection, the names of its one statement and
// cursor, and the rules that hold for both databases: how many rows and
// columns a statement must give and how a column becomes a host value.
// Misuse (an operation without a connection, an unknown name) is reported
// like any database error, so a caller only ever tests the outcome.
#include "backend.h"

#include <charconv>
#include <cstring>

namespace sqlrt {

// No row is an outcome of its own, not an error text: the status is non-zero, so select_integer
// skips its conversion just as it does after a failure.
static outcome no_rows()
{
    outcome o;
    o.status = no_more_rows;
    return o;
}

// Stores text into a host text value: cut at its first NUL and to size - 1.
static void store_text(host_value &v, std::string_view text)
{
    // The cut counts bytes: with size 5, "abcdef" has n = 6, more than 4, and is stored as "abcd".
    // A size of 0 means no limit, and testing it first keeps size - 1 from wrapping around.
    size_t n = strnlen(text.data(), text.size());
    if (v.size > 0 && n > v.size - 1)
        n = v.size - 1;
    v.text.assign(text.data(), n);
}

static outcome convert(const backend &b, int column, host_value &v)
{
    // A null is a success whatever the host type; the value itself stays at the zero or empty text
    // that convert_row put there.
    if (b.is_null(column)) {
        v.null = true;
        return succeeded();
    }
    // Columns count from 0 in the backend but from 1 in messages, so column 0 is reported as
    // "value of column 1".
    std::string which = "value of column " + std::to_string(column + 1);
    switch (v.type) {
    case host_type::integer: {
        int64_t n;
        if (!b.integer(column, n))
            return failed(err_data, "22018", which + " cannot be converted to an integer");
        // The backend reads 64 bits, so the narrower host type is checked here: 2147483647 passes,
        // 2147483648 gives 22003. The big type below takes the full range.
        if (n < INT32_MIN || n > INT32_MAX)
            return failed(err_data, "22003", "integer out of range");
        v.integer = n;
        return succeeded();
    }
    case host_type::big:
        if (!b.integer(column, v.integer))
            return failed(err_data, "22018", which + " cannot be converted to an integer");
        return succeeded();
    case host_type::real:
        if (!b.real(column, v.real))
            return failed(err_data, "22018", which + " cannot be converted to a double");
        return succeeded();
    case host_type::text:
        store_text(v, b.text(column));
        return succeeded();
    }
    return failed(err_other, "HY000", "unknown host type");
}

// Converts the current row into the host values, one per column.
static outcome convert_row(const backend &b, std::vector<host_value> &into)
{
    // Clearing comes before any check, so a failed fetch can't leave the previous row's values
    // behind. Type and size describe the caller's variable and are kept.
    for (host_value &v : into) {
        v.integer = 0;
        v.real = 0;
        v.text.clear();
        v.null = false;
    }
    // The count must match exactly, which also keeps the loop below from asking the backend for a
    // column that doesn't exist.
    if (static_cast<size_t>(b.columns()) != into.size())
        return failed(err_data, "07008",
                      "the statement returns " + std::to_string(b.columns()) + " columns, " +
                          std::to_string(into.size()) + " expected");
    for (size_t i = 0; i < into.size(); i++) {
        outcome o = convert(b, static_cast<int>(i), into[i]);
        if (o.status != 0)
            return o;
    }
    return succeeded();
}

connection::connection(std::unique_ptr<backend> session) : session_(std::move(session)) {}

connection::~connection() = default;

std::unique_ptr<connection> connection::open(const target &t, const credentials *c, outcome &why)
{
    // Set first because connect_sqlite leaves it untouched on its plain success path.
    why = succeeded();
    std::unique_ptr<backend> session = t.has_server ? connect_postgres(t, c, why) : connect_sqlite(t, c, why);
    if (!session)
        return nullptr;
    return std::unique_ptr<connection>(new connection(std::move(session)));
}

bool connection::connected(outcome &o) const
{
    if (session_)
        return true;
    o = failed(err_other, "08003", "no connection is open");
    return false;
}

outcome connection::disconnect()
{
    outcome o;
    if (!connected(o))
        return o;
    o = session_->disconnect();
    // The session is dropped even when disconnecting failed; its destructor then releases what is
    // left, and later calls get 08003.
    session_.reset();
    statement_name_.clear();
    cursor_name_.clear();
    cursor_open_ = false;
    return o;
}

outcome connection::prepare(const std::string &statement, const std::string &text)
{
    outcome o;
    if (!connected(o))
        return o;
    // There is room for one statement: even the same name is refused until free_statement has
    // cleared it.
    if (!statement_name_.empty())
        return failed(err_other, "07000", "statement " + statement_name_ + " is already prepared");
    o = session_->prepare(text);
    if (o.status == 0)
        statement_name_ = statement;
    return o;
}

bool connection::known_statement(const std::string &statement, outcome &o) const
{
    if (!connected(o))
        return false;
    // With nothing prepared the stored name is empty, so an empty argument would match it; the
    // second test rules that out.
    if (statement != statement_name_ || statement.empty()) {
        o = failed(err_other, "26000", "statement " + statement + " is not prepared");
        return false;
    }
    return true;
}

outcome connection::declare_cursor(const std::string &cursor, const std::string &statement)
{
    outcome o;
    if (!known_statement(statement, o))
        return o;
    // Declaring only records the name, and a second declaration replaces it. The database is first
    // involved in open_cursor.
    cursor_name_ = cursor;
    return succeeded();
}

bool connection::known_cursor(const std::string &cursor, outcome &o) const
{
    if (!connected(o))
        return false;
    if (cursor != cursor_name_ || cursor.empty()) {
        o = failed(err_other, "34000", "cursor " + cursor + " is not declared");
        return false;
    }
    return true;
}

outcome connection::open_cursor(const std::string &cursor)
{
    outcome o;
    if (!known_cursor(cursor, o))
        return o;
    // The SQLite backend resets the prepared statement here, so reopening a cursor starts again at
    // the first row.
    o = session_->start_prepared();
    cursor_open_ = o.status == 0;
    return o;
}

outcome connection::fetch(const std::string &cursor, std::vector<host_value> &into)
{
    outcome o;
    if (!known_cursor(cursor, o))
        return o;
    if (!cursor_open_)
        return failed(err_other, "24000", "cursor " + cursor + " is not open");
    bool row = false;
    o = session_->step(row);
    // A step that succeeds without a row is the end of the result and becomes no_more_rows; an
    // error from the step passes through unchanged.
    if (o.status == 0)
        o = row ? convert_row(*session_, into) : no_rows();
    return o;
}

outcome connection::close_cursor(const std::string &cursor)
{
    outcome o;
    if (!known_cursor(cursor, o))
        return o;
    // Ends the run but keeps the prepared statement, so the cursor can be opened again without a
    // new prepare.
    session_->finish();
    cursor_open_ = false;
    return succeeded();
}

outcome connection::free_cursor(const std::string &cursor)
{
    outcome o;
    if (!known_cursor(cursor, o))
        return o;
    cursor_name_.clear();
    return succeeded();
}

outcome connection::free_statement(const std::string &statement)
{
    outcome o;
    if (!known_statement(statement, o))
        return o;
    o = session_->release();
    statement_name_.clear();
    return o;
}

outcome connection::start(const std::string &text)
{
    outcome o;
    if (!connected(o))
        return o;
    // execute_immediate and select_integer come through here too, so this one test keeps them out
    // while a copy runs.
    if (copying_)
        return failed(err_other, "HY010", "a copy is under way");
    return session_->start(text);
}

outcome connection::copy_in(const std::string &text)
{
    // Reset before the checks, so a refused call doesn't leave an earlier statement's count
    // standing.
    changed_ = 0;
    outcome o;
    if (!connected(o))
        return o;
    if (copying_)
        return failed(err_other, "HY010", "a copy is under way");
    // The cursor shares the session with the copy, so its run is ended first; a later fetch
    // reports 24000 until the cursor is opened again.
    if (cursor_open_) {
        session_->finish();
        cursor_open_ = false;
    }
    o = session_->copy_begin(text);
    copying_ = o.status == 0;
    return o;
}

outcome connection::copy_data(std::string_view data)
{
    outcome o;
    if (!connected(o))
        return o;
    if (!copying_)
        return failed(err_other, "HY010", "no copy is under way");
    return session_->copy_put(data);
}

outcome connection::end_copy(const char *abandon)
{
    changed_ = 0;
    outcome o;
    if (!connected(o))
        return o;
    if (!copying_)
        return failed(err_other, "HY010", "no copy is under way");
    // Cleared before the backend call, so the copy counts as over even if ending it fails, and
    // other statements are accepted again.
    copying_ = false;
    o = session_->copy_end(abandon);
    if (o.status == 0)
        changed_ = session_->rows_changed();
    return o;
}

// A singleton select gives exactly one row of exactly one column.
outcome connection::select_integer(const std::string &text, int32_t &value, bool &null)
{
    value = 0;
    null = false;
    outcome o = start(text);
    if (o.status != 0)
        return o;
    bool row = false;
    o = session_->step(row);
    if (o.status == 0 && !row)
        o = no_rows();
    // A vector of one value makes convert_row insist on exactly one column.
    std::vector<host_value> one(1);
    one[0].type = host_type::integer;
    if (o.status == 0)
        o = convert_row(*session_, one);
    if (o.status == 0) {
        // The first row is converted before this step, which moves the statement off it. A second
        // row turns the result into error 21000, and value and null keep their 0 and false.
        o = session_->step(row);
        if (o.status == 0 && row)
            o = failed(err_data, "21000", "the select returns more than one row");
    }
    session_->finish();
    if (o.status == 0) {
        value = static_cast<int32_t>(one[0].integer);
        null = one[0].null;
    }
    return o;
}

outcome connection::execute_immediate(const std::string &text)
{
    changed_ = 0;
    outcome o = start(text);
    if (o.status != 0)
        return o;
    // Starts as true so that the loop steps at least once. Rows are discarded, and the statement
    // is run to its end because the SQLite backend takes its change count only there.
    bool row = true;
    while (o.status == 0 && row)
        o = session_->step(row);
    if (o.status == 0)
        changed_ = session_->rows_changed();
    session_->finish();
    return o;
}

// Keeps a pointer to the connection, which must therefore outlive the transaction. If the begin
// statement fails, open_ stays false and the destructor sends nothing.
transaction::transaction(connection &c, const std::string &begin_statement, outcome &begun) : c_(&c)
{
    begun = c.execute_immediate(begin_statement);
    open_ = !begun.failed();
}

transaction::transaction(transaction &&other) noexcept : c_(other.c_), open_(other.open_)
{
    // Only one of the two objects may end the transaction; without this the moved-from one would
    // roll it back when destroyed.
    other.open_ = false;
}

transaction::~transaction()
{
    rollback();
}

outcome transaction::commit()
{
    if (!open_)
        return failed(err_other, "25000", "no transaction is open");
    // Cleared so that the destructor doesn't send a ROLLBACK after the COMMIT.
    open_ = false;
    return c_->execute_immediate("COMMIT");
}

void transaction::rollback()
{
    if (!open_)
        return;
    open_ = false;
    // The outcome is dropped, since the destructor that calls this has no way to report it.
    c_->execute_immediate("ROLLBACK");
}

} // namespace sqlrt

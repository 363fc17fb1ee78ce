// The runtime's front: the outcome of the last operation, the one
// connection, the names of the one statement and cursor, and the rules that
// hold for both databases: how many rows and columns a statement must give
// and how a column becomes a host value. Misuse (an operation without a
// connection, an unknown name) is reported like any database error, so a
// caller only ever tests the status.
#include "backend.h"

#include <charconv>
#include <cstring>

namespace sqlrt {

static outcome last;
static std::unique_ptr<backend> session;
static std::string statement_name; // empty: none prepared
static std::string cursor_name;    // empty: none declared
static bool cursor_open = false;
static int64_t changed = 0;        // rows of the last execute_immediate

outcome succeeded()
{
    return {};
}

void add_entry(outcome &o, int code, const std::string &sql_state, const std::string &message)
{
    o.entries.push_back({code, sql_state, message.substr(0, message_size)});
}

outcome failed(int code, const std::string &sql_state, const std::string &message)
{
    outcome o;
    o.status = code;
    add_entry(o, code, sql_state, message);
    return o;
}

static outcome no_rows()
{
    outcome o;
    o.status = no_more_rows;
    return o;
}

bool parse_int64(std::string_view text, int64_t &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_double(std::string_view text, double &out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Stores text into a host text value: cut at its first NUL and to size - 1.
static void store_text(host_value &v, std::string_view text)
{
    size_t n = strnlen(text.data(), text.size());
    if (v.size > 0 && n > v.size - 1)
        n = v.size - 1;
    v.text.assign(text.data(), n);
}

static outcome convert(const backend &b, int column, host_value &v)
{
    if (b.is_null(column)) {
        v.null = true;
        return succeeded();
    }
    std::string which = "value of column " + std::to_string(column + 1);
    switch (v.type) {
    case host_type::integer: {
        int64_t n;
        if (!b.integer(column, n))
            return failed(err_data, "22018", which + " cannot be converted to an integer");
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
    for (host_value &v : into) {
        v.integer = 0;
        v.real = 0;
        v.text.clear();
        v.null = false;
    }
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

int status()
{
    return last.status;
}

int diagnostics_count()
{
    return static_cast<int>(last.entries.size());
}

diagnostic get_diagnostic(int i)
{
    if (i < 1 || i > diagnostics_count())
        return {};
    return last.entries[static_cast<size_t>(i - 1)];
}

static bool connected()
{
    if (session)
        return true;
    last = failed(err_other, "08003", "no connection is open");
    return false;
}

void connect(const target &t, const credentials *c)
{
    if (session) {
        last = failed(err_other, "08002", "a connection is already open");
        return;
    }
    last = succeeded();
    session = t.has_server ? connect_postgres(t, c, last) : connect_sqlite(t, c, last);
}

bool password_needed()
{
    return last.password_needed;
}

void disconnect()
{
    if (!connected())
        return;
    last = session->disconnect();
    session.reset();
    statement_name.clear();
    cursor_name.clear();
    cursor_open = false;
}

void prepare(const std::string &statement, const std::string &text)
{
    if (!connected())
        return;
    if (!statement_name.empty()) {
        last = failed(err_other, "07000", "statement " + statement_name + " is already prepared");
        return;
    }
    last = session->prepare(text);
    if (last.status == 0)
        statement_name = statement;
}

static bool known_statement(const std::string &statement)
{
    if (!connected())
        return false;
    if (statement != statement_name || statement.empty()) {
        last = failed(err_other, "26000", "statement " + statement + " is not prepared");
        return false;
    }
    return true;
}

void declare_cursor(const std::string &cursor, const std::string &statement)
{
    if (!known_statement(statement))
        return;
    cursor_name = cursor;
    last = succeeded();
}

static bool known_cursor(const std::string &cursor)
{
    if (!connected())
        return false;
    if (cursor != cursor_name || cursor.empty()) {
        last = failed(err_other, "34000", "cursor " + cursor + " is not declared");
        return false;
    }
    return true;
}

void open_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    last = session->start_prepared();
    cursor_open = last.status == 0;
}

void fetch(const std::string &cursor, std::vector<host_value> &into)
{
    if (!known_cursor(cursor))
        return;
    if (!cursor_open) {
        last = failed(err_other, "24000", "cursor " + cursor + " is not open");
        return;
    }
    bool row = false;
    last = session->step(row);
    if (last.status == 0)
        last = row ? convert_row(*session, into) : no_rows();
}

void close_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    session->finish();
    cursor_open = false;
    last = succeeded();
}

void free_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    cursor_name.clear();
    last = succeeded();
}

void free_statement(const std::string &statement)
{
    if (!known_statement(statement))
        return;
    last = session->release();
    statement_name.clear();
}

// A singleton select gives exactly one row of exactly one column.
void select_integer(const std::string &text, int32_t &value, bool &null)
{
    value = 0;
    null = false;
    if (!connected())
        return;
    last = session->start(text);
    if (last.status != 0)
        return;
    bool row = false;
    last = session->step(row);
    if (last.status == 0 && !row)
        last = no_rows();
    std::vector<host_value> one(1);
    one[0].type = host_type::integer;
    if (last.status == 0)
        last = convert_row(*session, one);
    if (last.status == 0) {
        last = session->step(row);
        if (last.status == 0 && row)
            last = failed(err_data, "21000", "the select returns more than one row");
    }
    session->finish();
    if (last.status == 0) {
        value = static_cast<int32_t>(one[0].integer);
        null = one[0].null;
    }
}

void execute_immediate(const std::string &text)
{
    changed = 0;
    if (!connected())
        return;
    last = session->start(text);
    if (last.status != 0)
        return;
    bool row = true;
    while (last.status == 0 && row)
        last = session->step(row);
    if (last.status == 0)
        changed = session->rows_changed();
    session->finish();
}

int64_t rows_changed()
{
    return changed;
}

} // namespace sqlrt

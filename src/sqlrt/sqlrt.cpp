// The runtime's front: the outcome of the last operation, the one
// connection, and the names of the one statement and cursor. Misuse (an
// operation without a connection, an unknown name) is reported like any
// database error, so a caller only ever tests the status.
#include "backend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sqlrt {

static outcome last;
static std::unique_ptr<backend> session;
static std::string statement_name; // empty: none prepared
static std::string cursor_name;    // empty: none declared
static bool cursor_open = false;

void succeed()
{
    last.status = 0;
    last.entries.clear();
}

void no_rows()
{
    last.status = no_more_rows;
    last.entries.clear();
}

void add_entry(int code, const std::string &sql_state, const std::string &message)
{
    last.entries.push_back({code, sql_state, message.substr(0, message_size)});
}

void fail(int code, const std::string &sql_state, const std::string &message)
{
    last.status = code;
    last.entries.clear();
    add_entry(code, sql_state, message);
}

void credentials::release()
{
    // volatile stores so the wipe is not optimised away as a dead write.
    for (std::string *s : {&user, &password}) {
        volatile char *p = s->data();
        for (size_t i = 0; i < s->size(); i++)
            p[i] = 0;
        s->clear();
    }
}

void store_text(host_value &v, const char *text, size_t length)
{
    size_t n = strnlen(text, length);
    if (v.size > 0 && n > v.size - 1)
        n = v.size - 1;
    v.text.assign(text, n);
}

bool parse_int32(const char *text, int32_t &out)
{
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parse_double(const char *text, double &out)
{
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

void fail_conversion(size_t column, const char *what)
{
    fail(err_data, "22018",
         "value of column " + std::to_string(column + 1) + " cannot be converted to " + what);
}

void fail_column_count(int columns, size_t expected)
{
    fail(err_data, "07008",
         "the statement returns " + std::to_string(columns) + " columns, " +
             std::to_string(expected) + " expected");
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
    fail(err_other, "08003", "no connection is open");
    return false;
}

void connect(const target &t, const credentials *c)
{
    if (session) {
        fail(err_other, "08002", "a connection is already open");
        return;
    }
    session = t.has_server ? connect_postgres(t, c) : connect_sqlite(t, c);
    if (session)
        succeed();
}

void disconnect()
{
    if (!connected())
        return;
    session->disconnect();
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
        fail(err_other, "07000", "statement " + statement_name + " is already prepared");
        return;
    }
    session->prepare(text);
    if (last.status == 0)
        statement_name = statement;
}

static bool known_statement(const std::string &statement)
{
    if (!connected())
        return false;
    if (statement != statement_name || statement.empty()) {
        fail(err_other, "26000", "statement " + statement + " is not prepared");
        return false;
    }
    return true;
}

void declare_cursor(const std::string &cursor, const std::string &statement)
{
    if (!known_statement(statement))
        return;
    cursor_name = cursor;
    succeed();
}

static bool known_cursor(const std::string &cursor)
{
    if (!connected())
        return false;
    if (cursor != cursor_name || cursor.empty()) {
        fail(err_other, "34000", "cursor " + cursor + " is not declared");
        return false;
    }
    return true;
}

void open_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    session->open_cursor();
    cursor_open = last.status == 0;
}

void fetch(const std::string &cursor, std::vector<host_value> &into)
{
    if (!known_cursor(cursor))
        return;
    if (!cursor_open) {
        fail(err_other, "24000", "cursor " + cursor + " is not open");
        return;
    }
    for (host_value &v : into) {
        v.integer = 0;
        v.real = 0;
        v.text.clear();
        v.null = false;
    }
    session->fetch(into);
}

void close_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    session->close_cursor();
    cursor_open = false;
}

void free_cursor(const std::string &cursor)
{
    if (!known_cursor(cursor))
        return;
    cursor_name.clear();
    succeed();
}

void free_statement(const std::string &statement)
{
    if (!known_statement(statement))
        return;
    session->free_statement();
    statement_name.clear();
}

void select_integer(const std::string &text, int32_t &value, bool &null)
{
    value = 0;
    null = false;
    if (connected())
        session->select_integer(text, value, null);
}

void execute_immediate(const std::string &text)
{
    if (connected())
        session->execute_immediate(text);
}

} // namespace sqlrt

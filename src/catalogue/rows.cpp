// How the catalogue's statements run: the cursor loop and the singleton
// select, each returning the SQL error report of a failure, built here in
// one place from the runtime's outcome.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

// Entries are written in the outcome's order. The extra text comes last, under the outcome's own
// status rather than the code of an entry.
failure sql_failure(const sqlrt::outcome &o, const std::string &extra)
{
    std::string text = "EXEC SQL error ...\n\n";
    for (size_t i = 0; i < o.entries.size(); i++) {
        const sqlrt::diagnostic &d = o.entries[i];
        std::string message = d.message.substr(0, sqlrt::message_size);
        if (d.code == sqlrt::err_raised)
            append_format(text, "%6d: (%s) - %s", d.code, d.sql_state.c_str(), message.c_str());
        else
            append_format(text, "%6d: %s", d.code, message.c_str());
        // The blank line goes between entries only, so the report never ends in one.
        if (i + 1 < o.entries.size())
            text += "\n\n";
    }
    if (!extra.empty())
        append_format(text, "\n\n%6d: %s", o.status, extra.c_str());
    return failure{failure_kind::run, text, {}, {}, false};
}

// The vector v is one buffer that every fetch refills, so each must read or copy what it needs
// before it returns.
result<int> fetch_rows(session &s, const std::string &statement, std::vector<sqlrt::host_value> &v,
                       const std::function<void()> &each)
{
    sqlrt::connection &c = *s.conn;
    sqlrt::outcome o = c.prepare("selstmt", statement);
    if (!o.failed())
        o = c.declare_cursor("selcurs", "selstmt");
    if (!o.failed())
        o = c.open_cursor("selcurs");
    if (o.failed())
        return sql_failure(o);
    int found = 0;
    for (;;) {
        o = c.fetch("selcurs", v);
        if (o.failed())
            return sql_failure(o);
        // The end of the rows is tested before each runs, so v is never handed on without a new
        // row in it.
        if (o.status == sqlrt::no_more_rows)
            break;
        each();
        found++;
    }
    // Each step runs only if the one before succeeded, so o still holds the first failure.
    o = c.close_cursor("selcurs");
    if (!o.failed())
        o = c.free_cursor("selcurs");
    if (!o.failed())
        o = c.free_statement("selstmt");
    if (o.failed())
        return sql_failure(o);
    return found;
}

result<int32_t> select_one(session &s, const std::string &statement, bool &none)
{
    int32_t value = 0;
    bool null = false;
    sqlrt::outcome o = s.conn->select_integer(statement, value, null);
    if (o.failed())
        return sql_failure(o);
    // A NULL counts as none: max ( srid ) + 1 over an empty table gives NULL, and
    // plan_spatial_reference then starts at 1.
    none = null || o.status == sqlrt::no_more_rows;
    return value;
}

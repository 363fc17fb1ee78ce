// check: list the catalogue rows that can hold the aggregate box. Rows are
// printed as they arrive, so a failure part way leaves the earlier ones
// printed.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <utility>
#include <vector>

namespace {

// Host values in select order, with the text sizes the catalogue columns
// are read into (end mark included).
enum column { srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits,
              falsem, munits, srtext, column_count };

std::vector<sqlrt::host_value> host_values()
{
    using sqlrt::host_type;
    std::vector<sqlrt::host_value> v(column_count);
    v[srid].type = host_type::integer;
    v[description].size = 65;
    v[auth_name].size = 256;
    v[auth_srid].size = 13;
    for (int c : {falsex, falsey, xyunits, falsez, zunits, falsem, munits})
        v[static_cast<size_t>(c)].type = host_type::real;
    v[srtext].size = 2049;
    return v;
}

// Appends the row report to text, which the caller reuses from row to row
// so that its room is already there.
void append_row(std::string &text, const std::vector<sqlrt::host_value> &v)
{
    append_format(text, "srid        = %d\n"
                         "description = %s\n"
                         "auth_name   = %s\n"
                         "auth_srid   = %s\n"
                         "falsex      = %lf\n"
                         "falsey      = %lf\n"
                         "xyunits     = %lf\n"
                         "falsez      = %lf\n"
                         "zunits      = %lf\n"
                         "falsem      = %lf\n"
                         "munits      = %lf\n"
                         "srtext      = %s\n",
                         v[srid].integer, v[description].text.c_str(), v[auth_name].text.c_str(),
                         v[auth_srid].text.c_str(), v[falsex].real, v[falsey].real,
                         v[xyunits].real, v[falsez].real, v[zunits].real, v[falsem].real,
                         v[munits].real, v[srtext].text.c_str());
}

// Appends a host text value as JSON: null for NULL.
void append_json_text(std::string &out, const sqlrt::host_value &v)
{
    if (v.null)
        out += "null";
    else
        append_json_string(out, v.text);
}

// Appends the row as a JSON object: a member of the final object's
// references, separated by a comma from the one before.
void append_row_json(std::string &out, const std::vector<sqlrt::host_value> &v, bool first)
{
    out += first ? "{\"srid\":" : ",{\"srid\":";
    append_decimal(out, v[srid].integer);
    const std::pair<const char *, column> texts[] = {
        {",\"description\":", description}, {",\"auth_name\":", auth_name}, {",\"auth_srid\":", auth_srid}};
    append_labelled(out, texts, [&](std::string &o, column c) {
        append_json_text(o, v[static_cast<size_t>(c)]);
    });
    const std::pair<const char *, column> numbers[] = {
        {",\"falsex\":", falsex}, {",\"falsey\":", falsey}, {",\"xyunits\":", xyunits},
        {",\"falsez\":", falsez}, {",\"zunits\":", zunits}, {",\"falsem\":", falsem},
        {",\"munits\":", munits}};
    append_labelled(out, numbers, [&](std::string &o, column c) {
        const sqlrt::host_value &x = v[static_cast<size_t>(c)];
        if (x.null)
            o += "null";
        else
            append_json_number(o, x.real);
    });
    out += ",\"srtext\":";
    append_json_text(out, v[srtext]);
    out += '}';
}

} // namespace

void search_spatial_references(const run_state &st)
{
    if (st.meaning_auth.empty())
        refuse_invalid_utf8(st.first_projection_text);
    std::string statement =
        build_search_statement(st.aggregate, st.first_projection_text, catalogue_table(st),
                               st.meaning_auth, st.meaning_code);
    // By meaning, a text PROJ could not name with confidence is searched for
    // as it is written; say so, since the user asked for more.
    if (st.by_meaning && !st.json && st.meaning_auth.empty() && !st.first_projection_text.empty())
        print_message("Coordinate system not identified with %d %% confidence: searching by its "
                      "text.",
                      identified_from);
    if (st.json) {
        std::string start = ",\"statement\":";
        append_json_string(start, statement);
        start += ",\"references\":[";
        write_output(start);
    } else {
        print_message("Checking for qualified spatial references ...\n\n%s", statement.c_str());
        print_separator();
    }

    sqlrt::prepare("selstmt", statement);
    check_sql_status();
    sqlrt::declare_cursor("selcurs", "selstmt");
    check_sql_status();
    sqlrt::open_cursor("selcurs");
    check_sql_status();

    std::vector<sqlrt::host_value> row = host_values();
    const std::string heading = "Qualified spatial reference ...\n\n";
    std::string report;
    int found = 0;
    for (;;) {
        sqlrt::fetch("selcurs", row);
        check_sql_status();
        if (sqlrt::status() == sqlrt::no_more_rows)
            break;
        if (st.json) {
            report.clear();
            append_row_json(report, row, found == 0);
            write_output(report);
        } else {
            report = heading;
            append_row(report, row);
            print_text(report);
            print_separator();
        }
        found++;
    }

    if (st.json)
        write_output(found ? "],\"outcome\":\"found\"}\n" : "],\"outcome\":\"none found\"}\n");
    else if (found == 0)
        print_message("No qualified spatial references found ... exiting.");
    else if (found == 1)
        print_message("One qualified spatial reference found ... exiting.");
    else
        print_message("%d qualified spatial references found ... exiting.", found);
    if (!st.json)
        print_separator();

    sqlrt::close_cursor("selcurs");
    check_sql_status();
    sqlrt::free_cursor("selcurs");
    check_sql_status();
    sqlrt::free_statement("selstmt");
    check_sql_status();
    close_session();
    end_run(0);
}

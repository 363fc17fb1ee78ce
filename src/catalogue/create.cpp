// create: derive a new spatial reference from the aggregate box, show its
// INSERT statement, and run it only when the user says yes. The statement
// shown is the statement run.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <utility>

// The identifier of the first reference in an empty catalogue.
static constexpr int32_t first_srid = 1;

// Returns the data's range on an axis named by unheld_axis.
static std::pair<double, double> axis_range(const bounding_box &b, const char *axis)
{
    switch (axis[0]) {
    case 'x':
        return {b.xmin, b.xmax};
    case 'y':
        return {b.ymin, b.ymax};
    case 'z':
        return {b.zmin, b.zmax};
    default:
        return {b.mmin, b.mmax};
    }
}

// The members that close the run's final JSON object: the statement, the
// new reference as computed (the catalogue stores the statement's
// six-decimal values), whether it was inserted, and the outcome.
static std::string reference_json(const std::string &statement, int32_t srid,
                                  const new_reference &r, const std::string &projection,
                                  bool inserted)
{
    std::string out = ",\"statement\":";
    append_json_string(out, statement);
    out += ",\"reference\":{\"srid\":";
    append_decimal(out, srid);
    const std::pair<const char *, double> values[] = {
        {",\"falsex\":", r.falsex}, {",\"falsey\":", r.falsey}, {",\"xyunits\":", r.xyunits},
        {",\"falsez\":", r.falsez}, {",\"zunits\":", r.zunits}, {",\"falsem\":", r.falsem},
        {",\"munits\":", r.munits}};
    append_labelled(out, values, append_json_number);
    out += ",\"srtext\":";
    append_json_string(out, projection.empty() ? "UNKNOWN" : projection);
    out += inserted ? "},\"inserted\":true,\"outcome\":\"inserted\"}\n"
                    : "},\"inserted\":false,\"outcome\":\"not inserted\"}\n";
    return out;
}

// Returns text as one word of a shell command: as it stands when it holds
// nothing the shell would read otherwise, else in single quotes.
static std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789._/-+,:@") == std::string::npos)
        return text;
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Undoes the transaction under way. Its own failure is not reported: the
// run is ending on a failure already, and a connection that closes without a
// commit rolls back all the same.
static void rollback()
{
    sqlrt::execute_immediate("ROLLBACK");
}

void create_spatial_reference(const run_state &st)
{
    // What the catalogue cannot hold is refused before anything is asked of
    // it, rather than left for it to refuse in its own words.
    // A box whose minimum lies above its maximum is no range at all; say so
    // rather than call it too wide.
    for (const char *axis : {"x", "y", "z", "m"}) {
        auto [low, high] = axis_range(st.aggregate, axis);
        if (low > high)
            fatal_error("Bounding box %s range from %f to %f is reversed: its minimum is above "
                        "its maximum.",
                        axis, low, high);
    }
    new_reference reference = compute_reference(st.aggregate);
    if (const char *axis = unheld_axis(st.aggregate, reference)) {
        auto [low, high] = axis_range(st.aggregate, axis);
        fatal_error("Bounding box %s range from %f to %f is too wide for a spatial reference.",
                    axis, low, high);
    }
    size_t characters = text_characters(st.first_projection_text);
    if (characters > srtext_size)
        fatal_error("Coordinate system text of %zu characters is longer than the %zu the "
                    "catalogue holds.",
                    characters, srtext_size);
    refuse_invalid_utf8(st.first_projection_text);

    const std::string table = catalogue_table(st);
    int32_t srid = 0;
    bool none = false;
    // A catalogue that came with the program is a file of its package: it
    // is read, never written; the user makes a copy of their own.
    if (!st.server) {
        int32_t id = 0;
        sqlrt::select_integer("PRAGMA application_id", id, none);
        check_sql_status();
        if (id == reference_catalogue_id)
            fatal_error("Catalogue %s is a reference that comes with pelvorn: create does not "
                        "write into it.\nMake a catalogue of your own from it and create in "
                        "that one:\n\n    pelvorn-make-catalogue --from %s my-catalogue.db",
                        st.database, shell_word(st.database).c_str());
    }
    // A highest srid of 2147483647 makes the next one overflow; both
    // databases report that as an error rather than wrapping it.
    sqlrt::select_integer("select max ( srid ) + 1 from " + table, srid, none);
    check_sql_status();
    if (none || sqlrt::status() == sqlrt::no_more_rows)
        srid = first_srid;

    std::string statement =
        build_insert_statement(srid, reference, st.first_projection_text, table);
    if (!st.json)
        print_message("INSERT statement to create new spatial reference ...\n\n%s",
                      statement.c_str());
    bool go = ask_yes_no(st, "Do you want to execute the INSERT statement? (y/n) ");
    if (!st.json)
        print_separator();
    if (!go) {
        if (st.json) {
            write_output(reference_json(statement, srid, reference, st.first_projection_text, false));
        } else {
            print_message("INSERT statement not executed ... exiting.");
            print_separator();
        }
        close_session();
        end_run(0);
    }

    // The row and the report that names it land together or not at all: the
    // INSERT runs in a transaction that is committed only once the report is
    // out, so a reader that has gone or a full disk leaves the catalogue as
    // it was, and a run killed in between commits nothing.
    sqlrt::execute_immediate("BEGIN");
    check_sql_status();
    sqlrt::execute_immediate(statement);
    check_sql_status();
    // A trigger or rule may drop the row, or put it under another srid or in
    // another table, without an error: what counts is what the catalogue
    // holds under the srid now.
    int64_t changed = sqlrt::rows_changed();
    int32_t stored = 0;
    bool null = false;
    sqlrt::select_integer("SELECT srid FROM " + table + " WHERE srid = " + std::to_string(srid),
                          stored, null);
    check_sql_status();
    if (sqlrt::status() == sqlrt::no_more_rows || stored != srid) {
        rollback();
        if (changed == 0)
            report_sql_failure(sqlrt::err_other,
                               "the INSERT statement inserted no row: a trigger or rule of the "
                               "catalogue dropped it");
        report_sql_failure(sqlrt::err_other,
                           "the catalogue holds no row with srid " + std::to_string(srid) +
                               " after the INSERT statement: a trigger or rule of the catalogue "
                               "stored it elsewhere");
    }
    if (st.json) {
        write_output(reference_json(statement, srid, reference, st.first_projection_text, true));
    } else {
        print_message("SRID %d inserted ... exiting.", srid);
        print_separator();
    }
    if (!output_delivered()) {
        rollback();
        end_write_failed();
    }
    sqlrt::execute_immediate("COMMIT");
    check_sql_status();
    close_session();
    end_run(0);
}

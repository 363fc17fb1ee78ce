// create: derive a new spatial reference from the aggregate box and, when
// the user says yes, insert it. The statement shown is the statement run;
// the row lands in a transaction that the caller commits only once the
// report that names it is out.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <utility>
#include <vector>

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

std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789._/-+,:@") == std::string::npos)
        return text;
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

static failure refusal(std::string message)
{
    return failure{failure_kind::run, std::move(message), {}, {}, false};
}

// What the catalogue cannot hold is refused before anything is asked of
// it, rather than left for it to refuse in its own words.
fault reference_refusal(const bounding_box &box, const std::string &projection)
{
    // A box whose minimum lies above its maximum is no range at all; say so
    // rather than call it too wide.
    for (const char *axis : {"x", "y", "z", "m"}) {
        auto [low, high] = axis_range(box, axis);
        if (low > high)
            return refusal(string_format("Bounding box %s range from %f to %f is reversed: its minimum is above "
                                         "its maximum.",
                                         axis, low, high));
    }
    new_reference reference = compute_reference(box);
    if (const char *axis = unheld_axis(box, reference)) {
        auto [low, high] = axis_range(box, axis);
        return refusal(string_format("Bounding box %s range from %f to %f is too wide for a spatial reference.",
                                     axis, low, high));
    }
    return text_refusal(projection, srtext_size);
}

fault text_refusal(const std::string &projection, size_t size)
{
    size_t characters = text_characters(projection);
    if (characters > size)
        return refusal(string_format("Coordinate system text of %zu characters is longer than the %zu the "
                                     "catalogue holds.",
                                     characters, size));
    return utf8_refusal(projection);
}

reference_plan plan_spatial_reference(const options &opt, const bounding_box &box,
                                      const std::string &projection)
{
    if (fault f = reference_refusal(box, projection))
        end_with(*f);
    reference_plan plan;
    plan.values = compute_reference(box);
    plan.srtext = projection.empty() ? "UNKNOWN" : projection;

    const std::string table = catalogue_table(opt);
    bool none = false;
    // A catalogue that came with the program is a file of its package: it
    // is read, never written; the user makes a copy of their own.
    if (!opt.server) {
        int32_t id = 0;
        sqlrt::select_integer("PRAGMA application_id", id, none);
        check_sql_status();
        if (id == reference_catalogue_id)
            fatal_error("Catalogue %s is a reference that comes with pelvorn: create does not "
                        "write into it.\nMake a catalogue of your own from it and create in "
                        "that one:\n\n    pelvorn-make-catalogue --from %s my-catalogue.db",
                        opt.database, shell_word(opt.database).c_str());
    }
    // A highest srid of 2147483647 makes the next one overflow; both
    // databases report that as an error rather than wrapping it.
    sqlrt::select_integer("select max ( srid ) + 1 from " + table, plan.srid, none);
    check_sql_status();
    if (none || sqlrt::status() == sqlrt::no_more_rows)
        plan.srid = first_srid;
    plan.statement = build_insert_statement(plan.srid, plan.values, projection, table);
    return plan;
}

void insert_spatial_reference(const options &opt, const reference_plan &plan)
{
    insert_checked(opt, plan.statement, plan.srid, "srid");
}

// Returns name as an SQL identifier: as it stands when it is a plain
// lower-case name, else in double quotes.
static std::string sql_identifier(const std::string &name)
{
    if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos &&
        !(name[0] >= '0' && name[0] <= '9'))
        return name;
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The role the session logged in as.
static std::string session_role()
{
    std::vector<sqlrt::host_value> v(1);
    v[0].size = 256;
    std::string role;
    fetch_rows("SELECT current_user", v, [&] { role = v[0].text; });
    return role;
}

// Ends the run for an INSERT the catalogue did not allow, with the
// database's words and what makes the catalogue writable for its kind: a
// copy of one's own of an embedded catalogue, a writable copy of a
// GeoPackage (whose own permissions are its owner's to change), the grant
// the owner of a server's table can give.
[[noreturn]] static void refuse_unwritable(const options &opt)
{
    std::string report = format_sql_error();
    int code = sqlrt::status();
    std::string way;
    if (!opt.server && opt.catalogue == catalogue_kind::geopackage) {
        way = "the GeoPackage " + std::string(opt.database) +
              " cannot be written: make a writable copy with pelvorn-make-catalogue --from " +
              shell_word(opt.database) + " my-copy.gpkg and create in that one, or ask its owner for "
              "write access";
    } else if (!opt.server) {
        way = "the catalogue file " + std::string(opt.database) +
              " cannot be written: make a catalogue of your own from it with "
              "pelvorn-make-catalogue --from " + shell_word(opt.database) + " my-catalogue.db";
    } else {
        // The failed statement ended the transaction's use.
        rollback_insert();
        std::string table = catalogue_table(opt), role = session_role();
        way = "role " + role + " may not add rows to " + table + ": its owner can allow it with GRANT " +
              "SELECT, INSERT ON " + table + " TO " + sql_identifier(role) + ";";
    }
    fatal_error("EXEC SQL error ...\n\n%s\n\n%6d: %s", report.c_str(), code, way.c_str());
}

void insert_checked(const options &opt, const std::string &statement, int32_t srid, const char *id_column)
{
    // What could make the COMMIT fail must happen before the report that
    // names the row. In an SQLite file with a rollback journal, COMMIT needs
    // a lock that any reader's shared lock blocks (a GIS with the file open,
    // a check running): the exclusive lock is taken here, waiting out
    // readers for the busy timeout, so COMMIT has nothing left to wait for.
    // In WAL mode readers never block COMMIT and EXCLUSIVE is IMMEDIATE.
    sqlrt::execute_immediate(opt.server ? "BEGIN" : "BEGIN EXCLUSIVE");
    check_sql_status();
    sqlrt::execute_immediate(statement);
    // A catalogue the user may not write: say which, and the way out.
    if (sqlrt::status() == sqlrt::err_not_allowed)
        refuse_unwritable(opt);
    check_sql_status();
    int64_t changed = sqlrt::rows_changed();
    // A deferred constraint trigger would raise only at COMMIT, after the
    // report: it is made to raise now.
    if (opt.server) {
        sqlrt::execute_immediate("SET CONSTRAINTS ALL IMMEDIATE");
        check_sql_status();
    }
    // A trigger or rule may drop the row, or put it under another srid or in
    // another table, without an error: what counts is what the catalogue
    // holds under the srid now.
    int32_t stored = 0;
    bool null = false;
    sqlrt::select_integer("SELECT " + std::string(id_column) + " FROM " + catalogue_table(opt) + " WHERE " +
                              id_column + " = " + std::to_string(srid),
                          stored, null);
    check_sql_status();
    if (sqlrt::status() != sqlrt::no_more_rows && stored == srid)
        return;
    rollback_insert();
    if (changed == 0)
        report_sql_failure(sqlrt::err_other,
                           "the INSERT statement inserted no row: a trigger or rule of the "
                           "catalogue dropped it");
    report_sql_failure(sqlrt::err_other,
                       "the catalogue holds no row with " + std::string(id_column) + " " + std::to_string(srid) +
                           " after the INSERT statement: a trigger or rule of the catalogue "
                           "stored it elsewhere");
}

bool commit_insert(std::string &why)
{
    sqlrt::execute_immediate("COMMIT");
    if (sqlrt::status() >= 0)
        return true;
    sqlrt::diagnostic first = sqlrt::get_diagnostic(1);
    why = first.message.empty() ? "the COMMIT failed" : first.message;
    return false;
}

void report_last_sql_error()
{
    report_sql_error();
}

void rollback_insert()
{
    sqlrt::execute_immediate("ROLLBACK");
}

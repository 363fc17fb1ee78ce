// create: derive a new spatial reference from the aggregate box and, when
// the user says yes, insert it. The statement shown is the statement run;
// the row lands in a transaction that the caller commits only once the
// report that names it is out, and that rolls back if it is not.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <utility>
#include <vector>

// The identifier of the first reference in an empty catalogue.
static constexpr int32_t first_srid = 1;

result<reference_plan> plan_spatial_reference(session &s, const bounding_box &box, const std::string &projection)
{
    if (fault f = reference_refusal(box, projection))
        return *f;
    reference_plan plan;
    plan.values = compute_reference(box);
    plan.srtext = projection.empty() ? "UNKNOWN" : projection;
    bool none = false;
    // A catalogue that came with the program is a file of its package: it
    // is read, never written; the user makes a copy of their own.
    if (!s.on_server) {
        result<int32_t> id = select_one(s, "PRAGMA application_id", none);
        if (!id)
            return id.error();
        if (*id == reference_catalogue_id)
            return failure{failure_kind::run,
                           "Catalogue " + s.database + " is a reference that comes with pelvorn: create does not "
                           "write into it.\nMake a catalogue of your own from it and create in that one:\n\n"
                           "    pelvorn-make-catalogue --from " + shell_word(s.database) + " my-catalogue.db",
                           {}, {}, false};
    }
    // A highest srid of 2147483647 makes the next one overflow; both
    // databases report that as an error rather than wrapping it.
    result<int32_t> next = select_one(s, "select max ( srid ) + 1 from " + s.table, none);
    if (!next)
        return next.error();
    plan.srid = none ? first_srid : *next;
    plan.statement = build_insert_statement(plan.srid, plan.values, projection, s.table);
    return plan;
}

pending_row::pending_row(std::unique_ptr<sqlrt::transaction> t) : t_(std::move(t)) {}
pending_row::pending_row(pending_row &&) noexcept = default;
pending_row::~pending_row() = default;

bool pending_row::commit(std::string &why, failure &report)
{
    sqlrt::outcome o = t_->commit();
    if (!o.failed())
        return true;
    why = o.entries.empty() ? "the COMMIT failed" : o.entries.front().message;
    report = sql_failure(o);
    return false;
}

void pending_row::rollback()
{
    t_->rollback();
}

result<pending_row> insert_spatial_reference(session &s, const reference_plan &plan)
{
    return insert_checked(s, plan.statement, plan.srid, "srid");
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
static std::string session_role(session &s)
{
    std::vector<sqlrt::host_value> v(1);
    v[0].size = 256;
    std::string role;
    result<int> rows = fetch_rows(s, "SELECT current_user", v, [&] { role = v[0].text; });
    return rows ? role : std::string("the login");
}

// The SQL error report of an INSERT the catalogue did not allow, with what
// makes the catalogue writable for its kind: a copy of one's own of an
// embedded catalogue, a writable copy of a GeoPackage (whose own
// permissions are its owner's to change), the grant the owner of a server's
// table can give. The transaction has ended its use: the role is asked
// after it.
static failure unwritable(session &s, const sqlrt::outcome &refused, sqlrt::transaction &t)
{
    std::string way;
    if (!s.on_server && s.kind == catalogue_kind::geopackage) {
        way = "the GeoPackage " + s.database +
              " cannot be written: make a writable copy with pelvorn-make-catalogue --from " + shell_word(s.database) +
              " my-copy.gpkg and create in that one, or ask its owner for write access";
    } else if (!s.on_server) {
        way = "the catalogue file " + s.database +
              " cannot be written: make a catalogue of your own from it with pelvorn-make-catalogue --from " +
              shell_word(s.database) + " my-catalogue.db";
    } else {
        t.rollback();
        std::string role = session_role(s);
        way = "role " + role + " may not add rows to " + s.table + ": its owner can allow it with GRANT " +
              "SELECT, INSERT ON " + s.table + " TO " + sql_identifier(role) + ";";
    }
    return sql_failure(refused, way);
}

// An SQL error report of one entry the program itself found.
static failure found_failure(const std::string &message)
{
    sqlrt::outcome o;
    o.status = sqlrt::err_other;
    o.entries.push_back({sqlrt::err_other, "HY000", message});
    return sql_failure(o);
}

result<pending_row> insert_checked(session &s, const std::string &statement, int64_t srid, const char *id_column)
{
    sqlrt::connection &c = *s.conn;
    // What could make the COMMIT fail must happen before the report that
    // names the row. In an SQLite file with a rollback journal, COMMIT needs
    // a lock that any reader's shared lock blocks (a GIS with the file open,
    // a check running): the exclusive lock is taken here, waiting out
    // readers for the busy timeout, so COMMIT has nothing left to wait for.
    // In WAL mode readers never block COMMIT and EXCLUSIVE is IMMEDIATE.
    sqlrt::outcome o;
    auto t = std::make_unique<sqlrt::transaction>(c, s.on_server ? "BEGIN" : "BEGIN EXCLUSIVE", o);
    if (o.failed())
        return sql_failure(o);
    o = c.execute_immediate(statement);
    // A catalogue the user may not write: say which, and the way out.
    if (o.status == sqlrt::err_not_allowed)
        return unwritable(s, o, *t);
    if (o.failed())
        return sql_failure(o);
    int64_t changed = c.rows_changed();
    // A deferred constraint trigger would raise only at COMMIT, after the
    // report: it is made to raise now.
    if (s.on_server) {
        o = c.execute_immediate("SET CONSTRAINTS ALL IMMEDIATE");
        if (o.failed())
            return sql_failure(o);
    }
    // A trigger or rule may drop the row, or put it under another srid or in
    // another table, without an error: what counts is what the catalogue
    // holds under the srid now.
    bool none = false;
    result<int32_t> stored = select_one(s, "SELECT " + std::string(id_column) + " FROM " + s.table + " WHERE " +
                                               id_column + " = " + std::to_string(srid),
                                           none);
    if (!stored)
        return stored.error();
    if (!none && *stored == srid)
        return pending_row(std::move(t));
    if (changed == 0)
        return found_failure("the INSERT statement inserted no row: a trigger or rule of the catalogue dropped it");
    return found_failure("the catalogue holds no row with " + std::string(id_column) + " " + std::to_string(srid) +
                         " after the INSERT statement: a trigger or rule of the catalogue stored it elsewhere");
}

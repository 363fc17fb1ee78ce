// create: derive a new spatial reference from the aggregate box and, when
// the user says yes, insert it. The statement shown is the statement run;
// the row lands in a transaction that the caller commits before the report
// that names it, so no report names a row the catalogue may not hold.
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

fault insert_spatial_reference(session &s, pending_row &row, const reference_plan &plan)
{
    return insert_checked(s, row, plan.statement, plan.srid, "srid");
}

result<pending_row> begin_create(session &s)
{
    sqlrt::connection &c = *s.conn;
    // What could make the COMMIT fail must happen before it is tried, and
    // what the creators of one catalogue read and write must not
    // interleave. In an SQLite file with a rollback journal, COMMIT needs a
    // lock that any reader's shared lock blocks (a GIS with the file open,
    // a check running): the exclusive lock is taken first, waiting out
    // readers and other creators for the busy timeout, so the search and
    // the next srid that follow are the ones the INSERT meets and COMMIT has
    // nothing left to wait for. In WAL mode readers never block COMMIT and
    // EXCLUSIVE is IMMEDIATE.
    sqlrt::outcome o;
    auto t = std::make_unique<sqlrt::transaction>(c, s.on_server ? "BEGIN" : "BEGIN EXCLUSIVE", o);
    if (o.failed())
        return sql_failure(o);
    // On a server the creators take turns on a lock of the transaction keyed
    // on the table: LOCK TABLE in a mode that excludes other writers needs
    // UPDATE rights, which a login that may only add rows lacks. The wait
    // is bounded by the session's lock timeout.
    if (s.on_server) {
        o = c.execute_immediate("SELECT pg_catalog.pg_advisory_xact_lock(" + sql_literal(s.table) +
                                "::pg_catalog.regclass::pg_catalog.oid::pg_catalog.int8)");
        if (o.failed())
            return sql_failure(o);
    }
    return pending_row(std::move(t));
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

// Whether the server answers the question of one boolean with true; false
// when it cannot be asked.
static bool server_says(session &s, const char *question)
{
    std::vector<sqlrt::host_value> v(1);
    v[0].size = 8;
    std::string answer;
    result<int> rows = fetch_rows(s, question, v, [&] { answer = v[0].text; });
    return rows && answer == "t";
}

// The SQL error report of an INSERT the catalogue did not allow, with what
// makes the catalogue writable for its kind: a copy of one's own of an
// embedded catalogue, a writable copy of a GeoPackage (whose own
// permissions are its owner's to change), the primary of a standby, the
// grant the owner of a server's table can give. The transaction has ended
// its use: the server is asked after it.
static failure unwritable(session &s, const sqlrt::outcome &refused, pending_row &row)
{
    std::string way;
    // No grant lets a login write where every transaction is read-only.
    bool read_only = !refused.entries.empty() && refused.entries.front().sql_state == "25006";
    if (!s.on_server && s.kind == catalogue_kind::geopackage) {
        way = "the GeoPackage " + s.database +
              " cannot be written: make a writable copy with pelvorn-make-catalogue --from " + shell_word(s.database) +
              " my-copy.gpkg and create in that one, or ask its owner for write access";
    } else if (!s.on_server) {
        way = "the catalogue file " + s.database +
              " cannot be written: make a catalogue of your own from it with pelvorn-make-catalogue --from " +
              shell_word(s.database) + " my-catalogue.db";
    } else if (read_only) {
        row.rollback();
        if (server_says(s, "SELECT pg_catalog.pg_is_in_recovery()"))
            way = "the server is a standby, which takes no writes: create needs the primary of its cluster "
                  "(with -s, the list of the cluster's servers)";
        else
            way = "the server is read-only for this login (default_transaction_read_only is on): create needs a "
                  "login or server that takes writes";
    } else {
        row.rollback();
        std::string role = session_role(s);
        way = "role " + role + " may not add rows to " + s.table + ": its owner can allow it with GRANT " +
              "SELECT, INSERT ON " + s.table + " TO " + sql_identifier(role) + ";";
    }
    return sql_failure(refused, way);
}

failure found_failure(const std::string &message)
{
    sqlrt::outcome o;
    o.status = sqlrt::err_other;
    o.entries.push_back({sqlrt::err_other, "HY000", message});
    return sql_failure(o);
}

fault insert_checked(session &s, pending_row &row, const std::string &statement, int64_t srid, const char *id_column)
{
    sqlrt::connection &c = *s.conn;
    sqlrt::outcome o = c.execute_immediate(statement);
    // A catalogue the user may not write: say which, and the way out.
    if (o.status == sqlrt::err_not_allowed)
        return unwritable(s, o, row);
    if (o.failed())
        return sql_failure(o);
    int64_t changed = c.rows_changed();
    // A deferred constraint trigger would raise only at COMMIT, after the
    // checks here: it is made to raise now.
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
        return {};
    if (changed == 0)
        return found_failure("the INSERT statement inserted no row: a trigger or rule of the catalogue dropped it");
    return found_failure("the catalogue holds no row with " + std::string(id_column) + " " + std::to_string(srid) +
                         " after the INSERT statement: a trigger or rule of the catalogue stored it elsewhere");
}

// The catalogues spatial databases keep of their coordinate systems:
// PostGIS's spatial_ref_sys and GeoPackage's gpkg_spatial_ref_sys. create
// adds a row for a system the catalogue lacks, as the database's own tools
// would.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <vector>

// Whether the catalogue holds a row under srid.
static result<bool> srid_taken(session &s, int64_t srid)
{
    bool none = false;
    result<int32_t> rows = select_one(s, "SELECT count(*) FROM " + s.table + " WHERE " + s.traits->srid + " = " +
                                             std::to_string(srid),
                                      none);
    if (!rows)
        return rows.error();
    return *rows > 0;
}

// The next srid after the highest in the users' range; or why there is none.
static result<int32_t> next_srid(session &s)
{
    const kind_traits &t = *s.traits;
    bool none = false;
    result<int32_t> highest =
        select_one(s, "SELECT max(" + std::string(t.srid) + ") FROM " + s.table + " WHERE " + t.srid + " BETWEEN " +
                          std::to_string(t.first_srid) + " AND " + std::to_string(t.last_srid),
                   none);
    if (!highest)
        return highest.error();
    int32_t top = none ? t.first_srid - 1 : *highest;
    if (top >= t.last_srid)
        return failure{failure_kind::run,
                       string_format("The %s catalogue has no srid left in the range it leaves to users (%d to %d).",
                                     t.title, t.first_srid, t.last_srid),
                       {}, {}, false};
    return top + 1;
}

// A registry's code that is a whole number a catalogue id holds.
static bool integer_code(const std::string &code, int32_t &value)
{
    if (code.empty() || code.size() > 9 || code.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(code);
    return true;
}

result<system_plan> plan_system_row(session &s, const std::string &projection, const std::string &auth_name,
                                    const std::string &auth_code, const std::string &proj4text,
                                    const bounding_box &box, const entry_row_texts *entry)
{
    const kind_traits &t = *s.traits;
    bool by_entry = entry && !auth_name.empty() && !entry->wkt1.empty();
    if (fault f = system_row_refusal(s.kind, projection, ""))
        return *f;
    system_plan plan;
    plan.name = quoted_system_name(projection);
    plan.auth_name = auth_name;
    plan.auth_srid = auth_code;
    plan.srtext = projection;
    plan.proj4text = proj4text;
    // The middle of the data, where a usable system must give a place.
    plan.probe_x = box.xmin + (box.xmax - box.xmin) / 2;
    plan.probe_y = box.ymin + (box.ymax - box.ymin) / 2;
    int32_t code = 0;
    bool registry_row = by_entry && integer_code(auth_code, code);
    result<bool> code_taken = registry_row ? srid_taken(s, code) : result<bool>(true);
    if (!code_taken)
        return code_taken.error();
    if (s.kind == catalogue_kind::geopackage && registry_row) {
        // As GDAL writes the row of a registry's system: its code as the
        // srs_id when that is free (else the next after the highest, from
        // 100000), the entry's name, its WKT1 as GDAL writes it, and its
        // WKT2 where the table keeps one.
        plan.srid = code;
        if (*code_taken) {
            result<int32_t> next = next_srid(s);
            if (!next)
                return next.error();
            plan.srid = *next;
        }
        plan.name = entry->name;
        plan.srtext = entry->wkt1;
        std::string srid = std::to_string(plan.srid);
        bool wkt2 = !s.conn->execute_immediate("SELECT definition_12_063 FROM " + s.table + " WHERE 1 = 0").failed() &&
                    !entry->wkt2.empty();
        plan.statement = "INSERT INTO " + s.table + " (" + t.all_columns + (wkt2 ? ", definition_12_063" : "") +
                         ") VALUES (" + sql_literal(plan.name) + ", " + srid + ", " + sql_literal(auth_name) + ", " +
                         auth_code + ", " + sql_literal(plan.srtext) + ", NULL" +
                         (wkt2 ? ", " + sql_literal(entry->wkt2) : std::string()) + ")";
        return plan;
    }
    // PostGIS ships the EPSG registry below 900000: a table trimmed of the
    // entry gets it back under its own code, with the registry's texts, as
    // PostGIS would have it.
    if (s.kind == catalogue_kind::postgis && registry_row && auth_name == "EPSG" && code < t.first_srid &&
        !*code_taken) {
        plan.srid = code;
        plan.srtext = entry->wkt1;
        plan.proj4text = entry->proj4;
    } else {
        result<int32_t> next = next_srid(s);
        if (!next)
            return next.error();
        plan.srid = *next;
    }
    if (fault f = system_row_refusal(s.kind, projection, plan.proj4text))
        return *f;
    std::string srid = std::to_string(plan.srid);
    if (s.kind == catalogue_kind::geopackage) {
        // GDAL's own rows of systems without an entry of a registry with
        // whole-number codes: organization NONE, the srs_id as its code,
        // and the definition GDAL writes of the text, where the caller has
        // it, so that GDAL finds this row for a layer of the system.
        plan.auth_name.clear();
        plan.auth_srid.clear();
        if (auth_name.empty() && entry && !entry->wkt1.empty())
            plan.srtext = entry->wkt1;
        plan.statement = "INSERT INTO " + s.table + " (" + t.all_columns + ") VALUES (" + sql_literal(plan.name) + ", " +
                         srid + ", 'NONE', " + srid + ", " + sql_literal(plan.srtext) + ", NULL)";
    } else {
        plan.statement = "INSERT INTO " + s.table + " (" + t.all_columns + ") VALUES (" + srid + ", " +
                         (auth_name.empty() ? "NULL" : sql_literal(auth_name)) + ", " +
                         (auth_name.empty() ? "NULL" : auth_code) + ", " + sql_literal(plan.srtext) + ", " +
                         (plan.proj4text.empty() ? "NULL" : sql_literal(plan.proj4text)) + ")";
    }
    return plan;
}

fault insert_system_row(session &s, pending_row &row, const system_plan &plan)
{
    if (fault f = insert_checked(s, row, plan.statement, plan.srid, s.traits->srid); f || s.kind != catalogue_kind::postgis)
        return f;
    sqlrt::connection &c = *s.conn;
    // What loading under the new srid will ask of PostGIS, asked now: a row
    // whose system PROJ cannot set up on the server (a file or grid it
    // lacks, a text it cannot read) fails here, and is not kept. The point
    // goes to a srid of the table, as a load does, so PostGIS reads the new
    // row itself: a transform into a PROJ string would give NULL for a row
    // without one instead of failing. PostGIS's functions stand in the
    // schema of its table, named here, and look up spatial_ref_sys by the
    // search path, which the session keeps to the system catalogue: for
    // this one statement public comes after it.
    sqlrt::outcome o = c.execute_immediate("SET LOCAL search_path = pg_catalog, public, pg_temp");
    if (o.failed())
        return sql_failure(o);
    const std::string lost = "PostGIS cannot use the new row: ST_Transform from srid " + std::to_string(plan.srid);
    int32_t placed = 0;
    bool none = false;
    o = c.select_integer("SELECT (public.ST_Transform(public.ST_SetSRID(public.ST_MakePoint(" +
                             string_format("%.17g::float8, %.17g::float8", plan.probe_x, plan.probe_y) + "), " +
                             std::to_string(plan.srid) + "), 4326) IS NOT NULL)::int4",
                         placed, none);
    if (o.failed())
        return sql_failure(o, lost + " fails, so the row is not kept");
    if (none || placed != 1)
        return found_failure(lost + " gives no point, so the row is not kept");
    o = c.execute_immediate("SET LOCAL search_path = pg_catalog, pg_temp");
    if (o.failed())
        return sql_failure(o);
    return {};
}
